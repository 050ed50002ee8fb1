#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlenka {

// The arguments typed after the program's name, one text each.
using Arguments = std::span<const std::string_view>;

// The command tail: the arguments joined with single blanks, without the
// blanks at its start. Only a blank that stands between two arguments parts
// two words; a blank inside an argument belongs to its word.
struct CommandTail {
  std::string typed;                // as typed
  std::string text;                 // a to z in upper case, position for position as typed
  std::vector<std::size_t> breaks;  // where the blanks between arguments stand, in order
};

CommandTail command_tail(Arguments arguments);

// The arguments of a tail typed as one text: its pieces between blanks, up
// to a zero byte, since no argument can hold one. Views into the text.
std::vector<std::string_view> arguments_between_blanks(std::string_view typed_tail);

// The decimal text of a number: "-" for a negative one, no leading zeros.
std::string format_number(std::int64_t number);

}  // namespace vorlenka
