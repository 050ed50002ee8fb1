/*
 * Checks how a raw command tail becomes an upper-case text and an as-typed text, and how integers
 * are written in decimal.
 */
#include "console/text_conversions.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vorlenka {
namespace {

// Only leading spaces go: a leading tab and trailing spaces stay. A carriage return ends the tail,
// and bytes outside a to z, such as 0xE9, keep their value.
TEST(CommandTail, DropsLeadingBlanksAndRaisesOnlyLettersAToZ) {
  const struct {
    std::string_view raw, normalised, typed;
  } cases[] = {
      {" in.bin Out.Tap -sMyGame -a35000", "IN.BIN OUT.TAP -SMYGAME -A35000",
       "in.bin Out.Tap -sMyGame -a35000"},
      {"", "", ""},
      {"    ", "", ""},
      {"\tin out  ", "\tIN OUT  ", "\tin out  "},
      {"caf\xe9 x", "CAF\xe9 X", "caf\xe9 x"},
      {"in out\rjunk", "IN OUT", "in out"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(command_tail(c.raw), c.normalised) << c.raw;
    EXPECT_EQ(typed_tail(c.raw), c.typed) << c.raw;
  }
}

TEST(FormatNumber, WritesDecimalWithoutPaddingOrPlus) {
  EXPECT_EQ(format_number(0), "0");
  EXPECT_EQ(format_number(65535), "65535");
  EXPECT_EQ(format_number(-1), "-1");
  // The lowest value has no positive counterpart in 32 bits, so negating it first would overflow.
  EXPECT_EQ(format_number(std::numeric_limits<std::int32_t>::min()), "-2147483648");
  EXPECT_EQ(format_number(std::numeric_limits<std::int32_t>::max()), "2147483647");
}

}  // namespace
}  // namespace vorlenka
