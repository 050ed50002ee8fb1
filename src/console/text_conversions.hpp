#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorlenka {

// The command tail as typed, cut where the tail ends (a carriage return or a
// zero byte) and without its leading blanks.
std::string typed_tail(std::string_view raw_tail);

// The typed tail normalised: the letters a to z in upper case, every other
// byte unchanged. Position for position the same as typed_tail.
std::string command_tail(std::string_view raw_tail);

// The decimal text of a number: "-" for a negative one, no leading zeros.
std::string format_number(std::int32_t number);

}  // namespace vorlenka
