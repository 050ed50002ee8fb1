#include "conversions/decimal_value.hpp"

#include <cmath>
#include <limits>
#include <vector>

namespace vorlenka {

namespace {

// Beyond these powers no 18-digit number reaches the range of a double.
constexpr int largest_power = 330;
constexpr int smallest_power = -370;
constexpr int significand_bits = 64;

// A whole number of any size, in 32-bit limbs with the lowest first.
class Natural {
 public:
  explicit Natural(std::uint64_t value) {
    limbs_.push_back(static_cast<std::uint32_t>(value));
    limbs_.push_back(static_cast<std::uint32_t>(value >> 32U));
    trim();
  }

  void multiply(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (std::uint32_t& limb : limbs_) {
      const std::uint64_t product = std::uint64_t{limb} * factor + carry;
      limb = static_cast<std::uint32_t>(product);
      carry = product >> 32U;
    }
    if (carry != 0) {
      limbs_.push_back(static_cast<std::uint32_t>(carry));
    }
  }

  // Divides by divisor, rounding down; gives whether anything remained.
  bool divide(std::uint32_t divisor) {
    std::uint64_t remainder = 0;
    for (std::size_t i = limbs_.size(); i-- > 0;) {
      const std::uint64_t part = (remainder << 32U) | limbs_[i];
      limbs_[i] = static_cast<std::uint32_t>(part / divisor);
      remainder = part % divisor;
    }
    trim();
    return remainder != 0;
  }

  void shift_left(int bits) {
    for (; bits >= 32; bits -= 32) {
      limbs_.insert(limbs_.begin(), 0);
    }
    for (; bits > 0; --bits) {
      multiply(2);
    }
  }

  int bit_length() const {
    if (limbs_.empty()) {
      return 0;
    }
    int length = static_cast<int>(limbs_.size() - 1) * 32;
    for (std::uint32_t top = limbs_.back(); top != 0; top >>= 1U) {
      ++length;
    }
    return length;
  }

  bool bit(int index) const {
    const auto limb = static_cast<std::size_t>(index / 32);
    return limb < limbs_.size() && ((limbs_[limb] >> static_cast<unsigned>(index % 32)) & 1U) != 0;
  }

  bool any_bit_below(int index) const {
    for (int i = 0; i < index; ++i) {
      if (bit(i)) {
        return true;
      }
    }
    return false;
  }

  // The bits from index up, as many as fit 64.
  std::uint64_t bits_from(int index) const {
    std::uint64_t value = 0;
    for (int i = bit_length() - 1; i >= index; --i) {
      value = (value << 1U) | (bit(i) ? 1U : 0U);
    }
    return value;
  }

 private:
  void trim() {
    while (!limbs_.empty() && limbs_.back() == 0) {
      limbs_.pop_back();
    }
  }

  std::vector<std::uint32_t> limbs_;
};

// number times two to the scale, with inexact telling that bits below number
// were lost, rounded to 64 significant bits.
long double rounded(const Natural& number, int scale, bool inexact) {
  const int dropped = std::max(0, number.bit_length() - significand_bits);
  std::uint64_t significand = number.bits_from(dropped);
  const bool half = dropped > 0 && number.bit(dropped - 1);
  const bool beyond_half = inexact || (dropped > 1 && number.any_bit_below(dropped - 1));
  if (half && (beyond_half || (significand & 1U) != 0)) {
    if (significand == std::numeric_limits<std::uint64_t>::max()) {
      return std::ldexp(1.0L, significand_bits + dropped + scale);
    }
    ++significand;
  }
  return std::ldexp(static_cast<long double>(significand), dropped + scale);
}

}  // namespace

long double decimal_value(std::uint64_t digits, int power) {
  if (digits == 0 || power < smallest_power) {
    return 0.0L;
  }
  if (power > largest_power) {
    return std::numeric_limits<long double>::infinity();
  }
  Natural number(digits);
  if (power >= 0) {
    for (int i = 0; i < power; ++i) {
      number.multiply(10);
    }
    return rounded(number, 0, false);
  }
  // Scaled up first, so that the quotient keeps more bits than the significand.
  const int scale = significand_bits + 4 * -power;
  number.shift_left(scale);
  bool inexact = false;
  for (int i = 0; i < -power; ++i) {
    inexact = number.divide(10) || inexact;
  }
  return rounded(number, -scale, inexact);
}

}  // namespace vorlenka
