// read_number on arbitrary bytes. It ends only by returning a finite value or
// by "Overflow" / "Type mismatch"; leading blanks, a trailing terminator and
// the case of letters change nothing; and where the text is a plain decimal
// or radix number, the result is the one that the number's digits give.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.hpp"
#include "conversions/number_conversions.hpp"

namespace {

using vorlenka::Failure;

[[noreturn]] void broken(std::string_view what, std::string_view text) {
  std::fprintf(stderr, "read_number invariant broken: %.*s\ntext (%zu bytes): \"%.*s\"\n",
               static_cast<int>(what.size()), what.data(), text.size(),
               static_cast<int>(text.size()), text.data());
  std::abort();
}

// The value read, or the failure raised.
struct Outcome {
  double value = 0.0;
  Failure failure = Failure::none;

  bool operator==(const Outcome& other) const {
    // Bit for bit, so that -0 and +0 differ.
    return failure == other.failure && std::memcmp(&value, &other.value, sizeof value) == 0;
  }
};

Outcome outcome_of(std::string_view text) {
  Outcome outcome;
  const vorlenka::Stop stop = vorlenka::read_number(text, outcome.value);
  if (stop && !stop.failed()) {
    broken("the reading ended the run without a failure", text);
  }
  if (stop.failed()) {
    // Nothing is stored when the reading fails.
    outcome = {0.0, stop.failure()};
  }
  return outcome;
}

constexpr std::size_t window = 255;  // characters of a number that are examined

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_leading_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

std::string_view without_leading_blanks(std::string_view text) {
  while (!text.empty() && is_leading_blank(text.front())) {
    text.remove_prefix(1);
  }
  return text;
}

int radix_digit(char c, int radix) {
  int value = -1;
  if (is_digit(c)) {
    value = c - '0';
  } else if (c >= 'A' && c <= 'F') {
    value = c - 'A' + 10;
  } else if (c >= 'a' && c <= 'f') {
    value = c - 'a' + 10;
  }
  return value < radix ? value : -1;
}

bool in_int16(std::int64_t v) {
  return v >= -32768 && v <= 32767;
}

bool in_int32(std::int64_t v) {
  return v >= INT32_MIN && v <= INT32_MAX;
}

// A radix number ("&" seen): its digits give U, the sign V; below 65536 and
// without a following "&" it is a 16-bit number, else a 32-bit one. Digits
// beyond 32 bits have no fixed result, but must not give an address.
void check_radix(std::string_view original, std::string_view text, const Outcome& got) {
  text.remove_prefix(1);
  int radix = 8;
  if (!text.empty() && (text[0] == 'H' || text[0] == 'h')) {
    radix = 16;
    text.remove_prefix(1);
  } else if (!text.empty() && (text[0] == 'O' || text[0] == 'o')) {
    text.remove_prefix(1);
  }
  text = text.substr(0, window);
  std::size_t i = 0;
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    ++i;
  }
  std::uint64_t magnitude = 0;
  for (; i < text.size() && radix_digit(text[i], radix) >= 0; ++i) {
    magnitude = magnitude * static_cast<std::uint64_t>(radix) +
                static_cast<std::uint64_t>(radix_digit(text[i], radix));
    if (magnitude > UINT32_MAX) {
      if (got.failure == Failure::none && got.value >= 1 && got.value <= 65535) {
        broken("a radix number beyond 32 bits gave a value that is an address", original);
      }
      return;
    }
  }
  const char next = i < text.size() ? text[i] : '\0';
  const auto pattern = static_cast<std::uint32_t>(negative ? 0 - magnitude : magnitude);
  const std::int64_t value = pattern <= 0xFFFFU && next != '&' ? static_cast<std::int16_t>(pattern)
                                                               : static_cast<std::int32_t>(pattern);
  Outcome expected{static_cast<double>(value), Failure::none};
  if (next == '%' && !in_int16(value)) {
    expected = {0.0, Failure::type_mismatch};
  }
  if (!(got == expected)) {
    broken("radix number read wrongly", original);
  }
}

// A whole number of any size, for exact values of decimal numbers.
class Natural {
 public:
  explicit Natural(std::uint64_t value) {
    for (; value != 0; value >>= 32) {
      limbs_.push_back(static_cast<std::uint32_t>(value));
    }
  }

  void multiply(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : limbs_) {
      carry += std::uint64_t{limb} * factor;
      limb = static_cast<std::uint32_t>(carry);
      carry >>= 32;
    }
    if (carry != 0) {
      limbs_.push_back(static_cast<std::uint32_t>(carry));
    }
  }
  void double_it() { multiply(2); }

  // *this -= other, for other <= *this.
  void subtract(const Natural& other) {
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
      std::int64_t d = std::int64_t{limbs_[i]} - borrow -
                       (i < other.limbs_.size() ? std::int64_t{other.limbs_[i]} : 0);
      borrow = d < 0 ? 1 : 0;
      limbs_[i] = static_cast<std::uint32_t>(d + (borrow << 32));
    }
    trim();
  }

  std::size_t bit_length() const {
    if (limbs_.empty()) {
      return 0;
    }
    std::size_t bits = 32 * (limbs_.size() - 1);
    for (std::uint32_t top = limbs_.back(); top != 0; top >>= 1) {
      ++bits;
    }
    return bits;
  }
  bool bit(std::size_t i) const {
    return i / 32 < limbs_.size() && ((limbs_[i / 32] >> (i % 32)) & 1U) != 0;
  }
  bool any_bit_below(std::size_t i) const {
    for (std::size_t b = 0; b < i; ++b) {
      if (bit(b)) {
        return true;
      }
    }
    return false;
  }

  friend int compare(const Natural& a, const Natural& b) {
    if (a.limbs_.size() != b.limbs_.size()) {
      return a.limbs_.size() < b.limbs_.size() ? -1 : 1;
    }
    for (std::size_t i = a.limbs_.size(); i-- > 0;) {
      if (a.limbs_[i] != b.limbs_[i]) {
        return a.limbs_[i] < b.limbs_[i] ? -1 : 1;
      }
    }
    return 0;
  }

 private:
  void trim() {
    while (!limbs_.empty() && limbs_.back() == 0) {
      limbs_.pop_back();
    }
  }
  std::vector<std::uint32_t> limbs_;
};

// counted * 10^power rounded to a 64-bit significand (halves to even), then
// to a double: the value of a decimal number as it should be read.
double decimal_value(std::uint64_t counted, int power) {
  Natural scaled(counted);
  std::uint64_t significand = 0;
  int binary_exponent = 0;
  const bool round_up = [&] {
    if (power >= 0) {
      for (int k = 0; k < power; ++k) {
        scaled.multiply(10);
      }
      const std::size_t length = scaled.bit_length();
      const std::size_t dropped = length > 64 ? length - 64 : 0;
      for (std::size_t b = length; b-- > dropped;) {
        significand = significand << 1 | (scaled.bit(b) ? 1U : 0U);
      }
      binary_exponent = static_cast<int>(dropped);
      return dropped > 0 && scaled.bit(dropped - 1) &&
             (scaled.any_bit_below(dropped - 1) || (significand & 1U) != 0);
    }
    Natural divisor(1);
    for (int k = 0; k < -power; ++k) {
      divisor.multiply(10);
    }
    // Brings the quotient into [1, 2).
    while (compare(scaled, divisor) < 0) {
      scaled.double_it();
      --binary_exponent;
    }
    for (Natural twice = divisor; twice.double_it(), compare(scaled, twice) >= 0;) {
      divisor = twice;
      ++binary_exponent;
    }
    for (int b = 0; b < 64; ++b) {
      const bool one = compare(scaled, divisor) >= 0;
      if (one) {
        scaled.subtract(divisor);
      }
      significand = significand << 1 | (one ? 1U : 0U);
      scaled.double_it();  // twice the remainder
    }
    binary_exponent -= 63;
    const int half = compare(scaled, divisor);
    return half > 0 || (half == 0 && (significand & 1U) != 0);
  }();
  long double magnitude = static_cast<long double>(significand);
  if (round_up) {
    magnitude += 1.0L;  // exact, or 2^64: exact as well
  }
  return static_cast<double>(std::ldexp(magnitude, binary_exponent));
}

// A decimal number without blanks inside: sign, digits with at most one point,
// an exponent of up to three digits, then any type suffix. The first 18
// significant digits count and later ones count as zeros; the exact value is
// rounded to a 64-bit significand and then to a double.
void check_plain_decimal(std::string_view text, const Outcome& got) {
  if (text.size() > window || text.find_first_of(" \t\n\r") != std::string_view::npos) {
    return;
  }
  std::size_t i = 0;
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    ++i;
  }
  std::string digits;
  int fraction_digits = 0;
  bool point = false;
  for (; i < text.size() && (is_digit(text[i]) || (text[i] == '.' && !point)); ++i) {
    if (text[i] == '.') {
      point = true;
    } else {
      digits += text[i];
      fraction_digits += point ? 1 : 0;
    }
  }
  bool exponent_mark = false;
  int exponent = 0;
  if (i < text.size() && std::string_view("EeDd").find(text[i]) != std::string_view::npos) {
    exponent_mark = true;
    ++i;
    const bool exponent_negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
      ++i;
    }
    for (int exponent_digits = 0; i < text.size() && is_digit(text[i]); ++i, ++exponent_digits) {
      if (exponent_digits == 3) {
        return;
      }
      exponent = exponent * 10 + (text[i] - '0');
    }
    exponent = exponent_negative ? -exponent : exponent;
  }
  const char suffix = i < text.size() ? text[i] : '\0';

  const auto first_significant = digits.find_first_not_of('0');
  const std::string significant =
      first_significant == std::string::npos ? "" : digits.substr(first_significant);
  const auto counted_digits = std::min<std::size_t>(significant.size(), 18);
  std::int64_t counted = 0;
  for (std::size_t d = 0; d < counted_digits; ++d) {
    counted = counted * 10 + (significant[d] - '0');
  }
  const int power =
      static_cast<int>(significant.size() - counted_digits) - fraction_digits + exponent;

  const bool whole = !digits.empty() && !point && !exponent_mark && power == 0;
  const std::int64_t whole_value = negative ? -counted : counted;
  Outcome expected;
  if ((suffix == '%' && !(whole && in_int16(whole_value))) ||
      (suffix == '&' && !(whole && in_int32(whole_value)))) {
    expected.failure = Failure::type_mismatch;
  } else if (counted != 0) {
    const double magnitude = decimal_value(static_cast<std::uint64_t>(counted), power);
    if (magnitude >= DBL_MAX) {
      expected.failure = Failure::overflow;
    } else {
      expected.value = negative ? -magnitude : magnitude;
    }
  }
  if (!(got == expected)) {
    broken("decimal number read wrongly", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const Outcome got = outcome_of(text);

  if (got.failure != Failure::none && got.failure != Failure::overflow &&
      got.failure != Failure::type_mismatch) {
    broken("a failure other than Overflow or Type mismatch", text);
  }
  if (got.failure == Failure::none && !(std::fabs(got.value) < DBL_MAX)) {
    broken("a value that is NaN, infinite or the largest double", text);
  }

  if (!(outcome_of(" \t\n" + text) == got)) {
    broken("leading blanks changed the outcome", text);
  }
  if (!(outcome_of(text + ",") == got)) {
    broken("a character that ends every number changed the outcome", text);
  }
  std::string upper = text;
  for (char& c : upper) {
    c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  }
  if (!(outcome_of(upper) == got)) {
    broken("the case of letters changed the outcome", text);
  }

  const std::string_view number = without_leading_blanks(text);
  if (!number.empty() && number.front() == '&') {
    check_radix(text, number, got);
  } else {
    check_plain_decimal(number, got);
  }
  return 0;
}
