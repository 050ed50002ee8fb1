#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/failure.hpp"

namespace vorlenka {

// Reads the longest beginning of text that forms a number: decimal (sign,
// digits with at most one point, an E or D exponent; blanks, tabs, LF and CR
// ignored inside) or radix (&H hexadecimal, &O or & octal), with an optional
// type suffix % & ! #. Text with no number at its start reads as 0.
// Fails with "Overflow" or "Type mismatch"; number then means nothing.
Stop read_number(std::string_view text, double& number);

// The same, also giving how many characters of text the number took: the
// blanks before it, its prefix, digits, exponent and type suffix, but not the
// blanks after its last character.
Stop read_number(std::string_view text, double& number, std::size_t& length);

// Rounds to the nearest whole number, halves to the even neighbour; fails
// with "Overflow" when the rounded value is outside the signed 32-bit range.
Stop round_to_int32(double value, std::int32_t& whole);

}  // namespace vorlenka
