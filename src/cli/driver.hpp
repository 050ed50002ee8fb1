#pragma once

#include <span>
#include <string_view>

#include "common/failure.hpp"
#include "conversions/text_conversions.hpp"
#include "platform/console_port.hpp"
#include "platform/file_system.hpp"

namespace vorlenka {

// An argument as text, whatever its characters.
inline std::string_view text_of(std::string_view argument) {
  return argument;
}
template <typename Char>
std::basic_string_view<Char> text_of(const Char* argument) {
  return argument;
}

// Whether the arguments ask for a quiet run, read as the command line reads
// them (leading blank arguments dropped, the options from the third word on,
// an option by its first two characters) but without allocating anything: a
// memory that runs out before the run has read its words is then reported
// where the quiet run reports.
template <typename Argument>
bool quiet_asked(std::span<const Argument> arguments) {
  int word = 0;
  for (const Argument& argument : arguments) {
    const auto text = text_of(argument);
    using Char = typename decltype(text)::value_type;
    if (word == 0 && text.find_first_not_of(Char{' '}) == decltype(text)::npos) {
      continue;
    }
    if (word >= 2 && text.size() >= 2 && text[0] == Char{'-'} &&
        (text[1] == Char{'q'} || text[1] == Char{'Q'})) {
      return true;
    }
    ++word;
  }
  return false;
}

// One run of the program, from the banner to its end, on the arguments typed
// after the program's name. Gives the exit status.
ExitStatus run_program(Arguments arguments, platform::ConsolePort& port,
                       platform::FileSystem& files);

// The same on a tail typed as one text, each of its blanks between two arguments.
ExitStatus run_program(std::string_view typed_tail, platform::ConsolePort& port,
                       platform::FileSystem& files);

}  // namespace vorlenka
