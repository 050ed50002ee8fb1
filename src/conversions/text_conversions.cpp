/*
 * Turns an argument list into one command line, splits such a line again, and writes whole numbers
 * in decimal. command_tail joins, trims and then upper-cases, and the trim shifts the recorded
 * breaks with the text, so they index both typed and text. arguments_between_blanks works without
 * breaks and cuts at each blank.
 */
#include "conversions/text_conversions.hpp"

#include <algorithm>

namespace vorlenka {

namespace {

void join_with_single_blanks(Arguments arguments, CommandTail& tail) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) {
      tail.breaks.push_back(tail.typed.size());
      tail.typed += ' ';
    }
    tail.typed += arguments[i];
  }
}

// Leading empty or all-blank arguments vanish with the blanks, breaks and all.
void drop_leading_blanks(CommandTail& tail) {
  const std::size_t start = std::min(tail.typed.find_first_not_of(' '), tail.typed.size());
  tail.typed.erase(0, start);
  // For the arguments "", "a b" and "c", typed is " a b c" with breaks 0 and 4; start is 1, so 0
  // is dropped and 4 becomes 3.
  std::erase_if(tail.breaks, [start](std::size_t at) { return at < start; });
  for (std::size_t& at : tail.breaks) {
    at -= start;
  }
}

std::string upper_case(std::string_view typed) {
  std::string text(typed);
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - ('a' - 'A'));
    }
  }
  return text;
}

}  // namespace

CommandTail command_tail(Arguments arguments) {
  CommandTail tail;
  join_with_single_blanks(arguments, tail);
  drop_leading_blanks(tail);
  tail.text = upper_case(tail.typed);
  return tail;
}

std::vector<std::string_view> arguments_between_blanks(std::string_view typed_tail) {
  typed_tail = typed_tail.substr(0, typed_tail.find('\0'));
  std::vector<std::string_view> arguments;
  // Adjacent blanks give an empty piece between them, and an empty text gives one empty piece.
  for (;;) {
    const auto blank = typed_tail.find(' ');
    arguments.push_back(typed_tail.substr(0, blank));
    if (blank == std::string_view::npos) {
      return arguments;
    }
    typed_tail.remove_prefix(blank + 1);
  }
}

std::string format_number(std::int64_t number) {
  // The magnitude is unsigned so that the most negative number is written in full.
  const bool negative = number < 0;
  std::uint64_t magnitude =
      negative ? ~static_cast<std::uint64_t>(number) + 1 : static_cast<std::uint64_t>(number);
  std::string digits;
  // The test comes last so that 0 still yields one digit.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  return negative ? "-" + digits : digits;
}

}  // namespace vorlenka
