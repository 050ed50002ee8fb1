/*
 * Prepares the command tail and writes numbers as decimal text; command_tail starts from
 * typed_tail, so the cut and the skipped blanks are the same in both.
 */
#include "console/text_conversions.hpp"

namespace vorlenka {

std::string typed_tail(std::string_view raw_tail) {
  // The length 2 is needed: without it the view would end before the zero byte and search for the
  // carriage return alone.
  const auto end = raw_tail.find_first_of(std::string_view("\r\0", 2));
  if (end != std::string_view::npos) {
    raw_tail = raw_tail.substr(0, end);
  }
  const auto start = raw_tail.find_first_not_of(' ');
  return start == std::string_view::npos ? std::string() : std::string(raw_tail.substr(start));
}

std::string command_tail(std::string_view raw_tail) {
  std::string tail = typed_tail(raw_tail);
  for (char& c : tail) {
    // Only ASCII letters change, whatever the locale, so UTF-8 bytes in names survive.
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - ('a' - 'A'));
    }
  }
  return tail;
}

std::string format_number(std::int32_t number) {
  // The magnitude is taken in 64 bits so that -2147483648 is written in full.
  std::int64_t magnitude = number;
  const bool negative = magnitude < 0;
  if (negative) {
    magnitude = -magnitude;
  }
  std::string digits;
  // Runs at least once, so 0 gives "0"; digits come lowest first, so 305 grows as "5", "05",
  // "305".
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  return negative ? "-" + digits : digits;
}

}  // namespace vorlenka
