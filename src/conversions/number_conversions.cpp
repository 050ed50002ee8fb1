#include "conversions/number_conversions.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>

#include "common/failure.hpp"
#include "conversions/decimal_value.hpp"

namespace vorlenka {
namespace {

// Longer numbers are read as if they ended here.
constexpr std::size_t max_number_length = 255;
constexpr int max_counted_digits = 18;
// Far beyond any power of ten a long double can hold; stops the exponent from overflowing an int.
constexpr int exponent_limit = 100000;

constexpr int end_of_text = -1;

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

// Value of c as a digit of the radix, or -1.
int radix_digit(int c, unsigned radix) {
  int value = -1;
  if (is_digit(c)) {
    value = c - '0';
  } else if (c >= 'A' && c <= 'F') {
    value = c - 'A' + 10;
  } else if (c >= 'a' && c <= 'f') {
    value = c - 'a' + 10;
  }
  return value >= 0 && static_cast<unsigned>(value) < radix ? value : -1;
}

bool fits_int16(std::int64_t value) {
  return value >= -32768 && value <= 32767;
}

bool fits_int32(std::int64_t value) {
  return value >= -2147483648LL && value <= 2147483647LL;
}

// Walks a number's characters, optionally passing over the blanks a decimal number may hold.
class Cursor {
 public:
  Cursor(std::string_view text, bool skip_blanks) : text_(text), skip_blanks_(skip_blanks) {}

  int peek() {
    while (skip_blanks_ && pos_ < text_.size() && is_blank(text_[pos_])) {
      ++pos_;
    }
    return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : end_of_text;
  }

  void advance() { taken_ = ++pos_; }

  // How many characters the number has taken, blanks passed over after its
  // last one not counted.
  std::size_t taken() const { return taken_; }

  // Takes a "+" or "-" if one comes next; true for "-".
  bool take_sign() {
    const int c = peek();
    if (c == '+' || c == '-') {
      advance();
    }
    return c == '-';
  }

 private:
  static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  std::string_view text_;
  bool skip_blanks_;
  std::size_t pos_ = 0;
  std::size_t taken_ = 0;
};

bool is_type_suffix(int c) {
  return c == '%' || c == '&' || c == '!' || c == '#';
}

// Takes the type suffix, if one comes next, into what the number has taken.
std::size_t length_with_suffix(Cursor& cursor) {
  if (is_type_suffix(cursor.peek())) {
    cursor.advance();
  }
  return cursor.taken();
}

Stop check_suffix(int suffix, bool fits16, bool fits32) {
  if ((suffix == '%' && !fits16) || (suffix == '&' && !fits32)) {
    return raise_failure(Failure::type_mismatch);
  }
  return {};
}

Stop read_radix_number(std::string_view digits, unsigned radix, double& number,
                       std::size_t& length) {
  Cursor cursor(digits, false);
  const bool negative = cursor.take_sign();
  std::uint32_t magnitude = 0;
  for (int d = radix_digit(cursor.peek(), radix); d >= 0; d = radix_digit(cursor.peek(), radix)) {
    const auto digit = static_cast<std::uint32_t>(d);
    if (magnitude > (std::numeric_limits<std::uint32_t>::max() - digit) / radix) {
      return raise_failure(Failure::overflow);
    }
    magnitude = magnitude * radix + digit;
    cursor.advance();
  }
  const std::uint32_t pattern = negative ? 0U - magnitude : magnitude;
  const int next = cursor.peek();
  // Below 65536 the pattern is a 16-bit number, unless an "&" asks for 32 bits.
  const std::int32_t value = pattern <= 0xFFFFU && next != '&'
                                 ? static_cast<std::int16_t>(static_cast<std::uint16_t>(pattern))
                                 : static_cast<std::int32_t>(pattern);
  number = value;
  length = length_with_suffix(cursor);
  return check_suffix(next, fits_int16(value), true);
}

// A decimal number as its text gives it, before any value is formed.
struct DecimalParts {
  bool negative = false;
  std::uint64_t counted = 0;  // the counted digits as a whole number
  int counted_digits = 0;
  int scale = 0;  // power of ten that the point and the uncounted digits give
  int exponent = 0;
  bool any_digit = false;
  bool point = false;
  bool exponent_mark = false;
  int suffix = end_of_text;  // the character after the number
  std::size_t length = 0;    // the characters taken, the suffix included

  // Digits alone: no point and no exponent mark.
  bool whole() const { return any_digit && !point && !exponent_mark; }
};

// Digits with at most one point. Leading zeros are not counted, nor digits
// beyond the counted ones, which only scale the value.
void scan_digits(Cursor& cursor, DecimalParts& parts) {
  for (int c = cursor.peek(); is_digit(c) || (c == '.' && !parts.point); c = cursor.peek()) {
    cursor.advance();
    if (c == '.') {
      parts.point = true;
      continue;
    }
    parts.any_digit = true;
    const int digit = c - '0';
    if (parts.counted_digits == 0 && digit == 0) {
      parts.scale -= parts.point ? 1 : 0;
    } else if (parts.counted_digits < max_counted_digits) {
      parts.counted = parts.counted * 10 + static_cast<std::uint64_t>(digit);
      ++parts.counted_digits;
      parts.scale -= parts.point ? 1 : 0;
    } else {
      parts.scale += parts.point ? 0 : 1;
    }
  }
}

// An E or D exponent with its sign.
void scan_exponent(Cursor& cursor, DecimalParts& parts) {
  const int c = cursor.peek();
  if (c != 'E' && c != 'e' && c != 'D' && c != 'd') {
    return;
  }
  parts.exponent_mark = true;
  cursor.advance();
  const bool negative = cursor.take_sign();
  int exponent = 0;
  for (int e = cursor.peek(); is_digit(e); e = cursor.peek()) {
    cursor.advance();
    exponent = std::min(exponent * 10 + (e - '0'), exponent_limit);
  }
  parts.exponent = negative ? -exponent : exponent;
}

DecimalParts scan_decimal(std::string_view digits) {
  Cursor cursor(digits, true);
  DecimalParts parts;
  parts.negative = cursor.take_sign();
  scan_digits(cursor, parts);
  scan_exponent(cursor, parts);
  parts.suffix = cursor.peek();
  parts.length = length_with_suffix(cursor);
  return parts;
}

// The suffix is tested before the value's overflow. A number of digits alone is whole;
// with a positive scale it has 19 digits or more and fits neither range.
Stop check_decimal_suffix(const DecimalParts& parts) {
  const bool whole = parts.whole() && parts.scale == 0;
  const std::int64_t value = parts.negative ? -static_cast<std::int64_t>(parts.counted)
                                            : static_cast<std::int64_t>(parts.counted);
  return check_suffix(parts.suffix, whole && fits_int16(value), whole && fits_int32(value));
}

Stop convert_decimal(const DecimalParts& parts, double& number) {
  number = 0.0;
  if (parts.counted == 0) {
    return {};
  }
  const long double magnitude = decimal_value(parts.counted, parts.scale + parts.exponent);
  if (!(magnitude <= static_cast<long double>(DBL_MAX))) {
    return raise_failure(Failure::overflow);
  }
  const auto result = static_cast<double>(magnitude);
  if (result >= DBL_MAX) {
    return raise_failure(Failure::overflow);
  }
  number = parts.negative ? -result : result;
  return {};
}

Stop read_decimal_number(std::string_view digits, double& number, std::size_t& length) {
  const DecimalParts parts = scan_decimal(digits);
  length = parts.length;
  VORLENKA_TRY(check_decimal_suffix(parts));
  return convert_decimal(parts, number);
}

}  // namespace

Stop read_number(std::string_view text, double& number) {
  std::size_t length = 0;
  return read_number(text, number, length);
}

Stop read_number(std::string_view text, double& number, std::size_t& length) {
  std::size_t start = 0;
  while (start < text.size() &&
         (text[start] == ' ' || text[start] == '\t' || text[start] == '\n')) {
    ++start;
  }
  if (start < text.size() && text[start] == '&') {
    ++start;
    unsigned radix = 8;
    if (start < text.size()) {
      const char letter = text[start];
      if (letter == 'H' || letter == 'h') {
        radix = 16;
        ++start;
      } else if (letter == 'O' || letter == 'o') {
        ++start;
      }
    }
    const Stop stop =
        read_radix_number(text.substr(start, max_number_length), radix, number, length);
    length += start;
    return stop;
  }
  const Stop stop = read_decimal_number(text.substr(start, max_number_length), number, length);
  length += start;
  return stop;
}

Stop round_to_int32(double value, std::int32_t& whole) {
  // Also keeps NaN and infinities away from the arithmetic below: NaN fails both comparisons,
  // so the negation must stay (De Morgan's form would let it through).
  // NOLINTNEXTLINE(readability-simplify-boolean-expr)
  if (!(value > -2147483649.0 && value < 2147483648.0)) {
    return raise_failure(Failure::overflow);
  }
  double rounded = std::floor(value);
  const double fraction = value - rounded;  // exact in this range
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(rounded, 2.0) != 0.0)) {
    rounded += 1.0;
  }
  if (rounded > 2147483647.0 || rounded < -2147483648.0) {
    return raise_failure(Failure::overflow);
  }
  whole = static_cast<std::int32_t>(rounded);
  return {};
}

}  // namespace vorlenka
