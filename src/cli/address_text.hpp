#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vorlenka {

// The value of an assembler's hexadecimal number: the whole text, but for the
// blanks and tabs around it, is 0X, $ or # and hex digits, or hex digits whose
// first is 0 to 9 and then H (upper case, as the command tail has it). The
// digits are unsigned; a value beyond 16 bits reads as 65536. Nothing for any
// other text.
std::optional<std::int32_t> assembler_hex_value(std::string_view text);

// True when nothing but blanks and tabs follows the first length characters
// of the text, which read_number took as a number.
bool nothing_after_number(std::string_view text, std::size_t length);

// The whole text as one number in any form that -a takes, rounded: nothing
// when it is no such number (or too large to read) or more follows it. Letters
// count in either case.
std::optional<std::int32_t> whole_number_value(std::string_view text);

}  // namespace vorlenka
