#include "cli/address_text.hpp"

#include <cstddef>

namespace vorlenka {

namespace {

constexpr std::int32_t beyond_16_bits = 65536;
// read_number examines at most this many characters of a number.
constexpr std::size_t max_number_length = 255;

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
    value = value * 16 + digit;
    if (value > beyond_16_bits) {
      value = beyond_16_bits;
    }
  }
  return value;
}

// Walks the characters of a number as read_number takes them.
class NumberScan {
 public:
  explicit NumberScan(std::string_view text) : text_(text) {}

  std::size_t end() const { return end_; }

  // The radix form behind its prefix: a sign, the digits, a type suffix.
  void radix_number(unsigned base) {
    take_sign_at(end_);
    while (is_radix_digit(at(end_), base)) {
      take_at(end_);
    }
    take_suffix_at(end_);
  }

  // The decimal form, in which blanks, tabs, LF and CR inside count for nothing:
  // a sign, digits with one point, an exponent, a type suffix.
  void decimal_number() {
    take_sign_at(next());
    bool point = false;
    for (char c = at(next()); is_digit(c) || (c == '.' && !point); c = at(next())) {
      point = point || c == '.';
      take_at(next());
    }
    const char mark = at(next());
    if (mark == 'E' || mark == 'e' || mark == 'D' || mark == 'd') {
      take_at(next());
      take_sign_at(next());
      while (is_digit(at(next()))) {
        take_at(next());
      }
    }
    take_suffix_at(next());
  }

 private:
  static bool is_radix_digit(char c, unsigned base) {
    const int digit = hex_digit(c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c);
    return digit >= 0 && static_cast<unsigned>(digit) < base;
  }
  static bool is_ignored(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  char at(std::size_t position) const { return position < text_.size() ? text_[position] : '\0'; }
  // Where the next character of a decimal number stands, past what it ignores.
  std::size_t next() const {
    std::size_t position = end_;
    while (position < text_.size() && is_ignored(text_[position])) {
      ++position;
    }
    return position;
  }
  void take_at(std::size_t position) { end_ = position + 1; }
  void take_sign_at(std::size_t position) {
    if (at(position) == '+' || at(position) == '-') {
      take_at(position);
    }
  }
  void take_suffix_at(std::size_t position) {
    const char c = at(position);
    if (c == '%' || c == '&' || c == '!' || c == '#') {
      take_at(position);
    }
  }

  std::string_view text_;
  std::size_t end_ = 0;  // one past the number's last character
};

}  // namespace

std::optional<std::int32_t> assembler_hex_value(std::string_view text) {
  const std::string_view value = trimmed(text);
  if (value.starts_with("0X")) {
    return hex_digits_value(value.substr(2));
  }
  if (value.starts_with('$') || value.starts_with('#')) {
    return hex_digits_value(value.substr(1));
  }
  if (value.size() >= 2 && is_digit(value.front()) && value.back() == 'H') {
    return hex_digits_value(value.substr(0, value.size() - 1));
  }
  return std::nullopt;
}

bool nothing_after_number(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size() &&
         (text[start] == ' ' || text[start] == '\t' || text[start] == '\n')) {
    ++start;
  }
  // The radix prefix: "&", then H for hexadecimal or O (or nothing) for octal.
  std::size_t prefix = 0;
  unsigned radix = 8;
  if (start < text.size() && text[start] == '&') {
    prefix = 1;
    const char letter = start + 1 < text.size() ? text[start + 1] : '\0';
    if (letter == 'H' || letter == 'h' || letter == 'O' || letter == 'o') {
      prefix = 2;
      radix = letter == 'H' || letter == 'h' ? 16 : 8;
    }
  }
  NumberScan scan(text.substr(start + prefix, max_number_length));
  if (prefix > 0) {
    scan.radix_number(radix);
  } else {
    scan.decimal_number();
  }
  return trimmed(text.substr(start + prefix + scan.end())).empty();
}

}  // namespace vorlenka
