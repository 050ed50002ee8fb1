#pragma once

#include <cstdint>

namespace vorlenka {

// digits times ten to the power, formed exactly and rounded once to a 64-bit
// significand (to nearest, halves to even). A product far beyond the range of
// a double gives infinity, one far below it zero.
long double decimal_value(std::uint64_t digits, int power);

}  // namespace vorlenka
