#pragma once

#include <cstdint>
#include <string_view>

namespace vorlenka {

// Reads the longest beginning of text that forms a number: decimal (sign,
// digits with at most one point, an E or D exponent; blanks, tabs, LF and CR
// ignored inside) or radix (&H hexadecimal, &O or & octal), with an optional
// type suffix % & ! #. Text with no number at its start reads as 0.
// Raises "Overflow" or "Type mismatch".
double read_number(std::string_view text);

// Rounds to the nearest whole number, halves to the even neighbour; raises
// "Overflow" when the rounded value is outside the signed 32-bit range.
std::int32_t round_to_int32(double value);

}  // namespace vorlenka
