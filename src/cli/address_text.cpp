/*
 * Turns typed numbers into values, or into nothing when the text is no number. The assembler's
 * hexadecimal forms are matched here in capitals; any other form is left to read_number.
 * whole_number_value ties the two together: it capitalises a copy of the text, tries hexadecimal
 * first, and falls back to read_number.
 */
#include "cli/address_text.hpp"

#include <algorithm>
#include <cstddef>
#include <string>

#include "conversions/number_conversions.hpp"

namespace vorlenka {

namespace {

constexpr std::int32_t beyond_16_bits = 65536;

bool is_blank_or_tab(char c) {
  return c == ' ' || c == '\t';
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_digit(char c) {
  if (is_digit(c)) {
    return c - '0';
  }
  return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank_or_tab(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && is_blank_or_tab(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// The value of one or more hex digits, capped just beyond 16 bits; nothing
// when any character is no hex digit.
std::optional<std::int32_t> hex_digits_value(std::string_view digits) {
  if (digits.empty()) {
    return std::nullopt;
  }
  std::int32_t value = 0;
  for (const char c : digits) {
    const int digit = hex_digit(c);
    if (digit < 0) {
      return std::nullopt;
    }
    // Capping after each digit keeps long input from overflowing: the next step reaches at most
    // 65536 * 16 + 15. FFFFF goes 15, 255, 4095, 65535, then 1048575, which becomes 65536.
    value = value * 16 + digit;
    if (value > beyond_16_bits) {
      value = beyond_16_bits;
    }
  }
  return value;
}

}  // namespace

std::optional<std::int32_t> assembler_hex_value(std::string_view text) {
  const std::string_view value = trimmed(text);
  if (value.starts_with("0X")) {
    return hex_digits_value(value.substr(2));
  }
  if (value.starts_with('$') || value.starts_with('#')) {
    return hex_digits_value(value.substr(1));
  }
  // The size test guards front() and back() against empty text. The leading digit tells numbers
  // from words: 0FACEH is 64206, FACEH is nothing.
  if (value.size() >= 2 && is_digit(value.front()) && value.back() == 'H') {
    return hex_digits_value(value.substr(0, value.size() - 1));
  }
  return std::nullopt;
}

bool nothing_after_number(std::string_view text, std::size_t length) {
  // Without std::min, a length past the end would make substr throw.
  return trimmed(text.substr(std::min(length, text.size()))).empty();
}

std::optional<std::int32_t> whole_number_value(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - ('a' - 'A'));
    }
  }
  if (const std::optional<std::int32_t> hex = assembler_hex_value(upper)) {
    return hex;
  }
  double number = 0;
  std::size_t length = 0;
  std::int32_t whole = 0;
  // A Stop that tests true is a failure. Rounding comes last, so it sees only a number that was
  // read and stands alone.
  if (read_number(upper, number, length) || length == 0 || !nothing_after_number(upper, length) ||
      round_to_int32(number, whole)) {
    return std::nullopt;
  }
  return whole;
}

}  // namespace vorlenka
