/*
 * Checks the reading of numbers from text and the rounding of a double to a 32-bit integer. Both
 * conversions hand their value back through an argument and return a result that tests true on
 * failure, so ASSERT_FALSE means success and failure() tells the kind. The reading tests are
 * tables of text and expected value run through expect_reads(); failing texts have a table of
 * their own. Much of what looks malformed is read up to the point where it stops making sense, and
 * only overflow and a type suffix that does not match are failures.
 */
#include "conversions/number_conversions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "common/failure.hpp"

namespace vorlenka {
namespace {

struct ReadCase {
  std::string text;
  double expected;
};

struct FailCase {
  std::string text;
  Failure expected;
};

// Returns only the failure; the value read is dropped.
Failure failure_of_read(const std::string& text) {
  double value = 0.0;
  return read_number(text, value).failure();
}

void expect_reads(const std::vector<ReadCase>& cases) {
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE("text: \"" + text + "\"");
    double actual = 0.0;
    // A failure here ends the helper, so the remaining rows of that table are not tried; the trace
    // names the text at fault.
    ASSERT_FALSE(read_number(text, actual));
    EXPECT_EQ(actual, expected);
    // -0.0 == 0.0 holds, so the sign is compared separately; otherwise a negative zero would pass
    // for the +0 that "-0" must give.
    EXPECT_EQ(std::signbit(actual), std::signbit(expected));
  }
}

// An exponent letter without digits is ignored, and a second point ends the number, so "1.2.3"
// gives 1.2. Results too small for a double become 0 without a failure: "5E-324" still gives the
// smallest one, "2E-324" gives 0.
TEST(ReadNumber, DecimalForms) {
  expect_reads({
      {"", 0.0},
      {"35000", 35000.0},
      {"+35000", 35000.0},
      {"-5", -5.0},
      {"35000.5", 35000.5},
      {"16383.5", 16383.5},
      {"2147483647.5", 2147483647.5},
      {".5", 0.5},
      {"5.", 5.0},
      {"1.2.3", 1.2},
      {"1E4", 10000.0},
      {"1D4", 10000.0},
      {"1e4", 10000.0},
      {"1d-2", 0.01},
      {"1E", 1.0},
      {"1E+", 1.0},
      {"1E-", 1.0},
      {"1E-400", 0.0},
      {"5E-324", 4.9406564584124654e-324},
      {"2E-324", 0.0},
      {"1E308", 1e308},
      {"1E-99999999999999999999", 0.0},
      // A mantissa with no nonzero digit is +0, whatever the sign and exponent.
      {"-0", 0.0},
      {"-0.000E99999999999999999999", 0.0},
      {"E5", 0.0},
      {".", 0.0},
      {"-", 0.0},
  });
}

// The first character that cannot continue the number ends it, and what was read so far counts. In
// "+-5" that is the second sign, before any digit, so the result is 0.
TEST(ReadNumber, WhatEndsTheNumber) {
  expect_reads({
      {"49152XYZ", 49152.0},
      {"1,000", 1.0},
      {"0X10", 0.0},
      {"INF", 0.0},
      {"+-5", 0.0},
      {"12%xyz", 12.0},
      {"1E3E4", 1000.0},
  });
}

TEST(ReadNumber, BlanksInsideADecimalNumber) {
  expect_reads({
      {"1 2", 12.0},
      {"1\t2", 12.0},
      {"1\n2", 12.0},
      {"1\r2", 12.0},
      {"- 5", -5.0},
      {"1 E 3", 1000.0},
      {"1 . 5 E - 1", 0.15},
      {" \t\n\r 7", 7.0},
      {"1 2 %", 12.0},
  });
}

// 2^60 ends in 6976 and the next double in 7232, with the midpoint at 7104. Cut to 18 digits, the
// text ending in 7105 becomes 7100, below the midpoint, and gives 2^60. Leading zeros do not use
// up the 18 digits, but they do use up the 255 characters: 254 zeros and the "1" are read, the "2"
// is not.
TEST(ReadNumber, CountedDigitsAndPrecision) {
  expect_reads({
      // Digits after the 18th count as zeros: the full value would round up to 2^60 + 256.
      {"1152921504606847105", 1152921504606846976.0},
      {"00000000000000000000"
       "1152921504606847105",
       1152921504606846976.0},
      {"1234567890123456789", 1234567890123456780.0},
      {"0.000000000000000000001", 1e-21},
      {"000.00012500", 0.000125},
      // Rounded to a 64-bit significand first, then to double: not the nearest double.
      {"304.957414", 304.95741399999997},
      {"841534460401610326E3", 841534460401610391552.0},
      // Powers of ten beyond 10^27 are not exact in 64 bits: the product is still rounded once.
      {"581E29", 0x1.6ea99ccb6f32p+105},
      {"85E-277", 0x1.2d5a4350d30ffp-914},
      // Only 255 characters are examined, the leading blanks not among them.
      {"   " + std::string(254, '0') + "12", 1.0},
  });
}

// A value that fits 16 bits is taken as signed 16-bit: C000 is 49152, less 65536 is -16384. The
// suffix & keeps it at 49152. Larger values are signed 32-bit, so FFFFFFFF is -1. A minus after
// the prefix negates in 32 bits, which turns -FFFFFFFF into 1. Unlike in decimal numbers, a blank
// ends the digits.
TEST(ReadNumber, RadixForms) {
  expect_reads({
      {"&HC000", -16384.0},
      {"&HC000&", 49152.0},
      {"&H7FFF", 32767.0},
      {"&HFFFF", -1.0},
      {"&O177777", -1.0},
      {"&O140000", -16384.0},
      {"&140000", -16384.0},
      {"&17", 15.0},
      {"&h1f", 31.0},
      {"&o17", 15.0},
      {"&H10000", 65536.0},
      {"&HFFFFFFFF", -1.0},
      {"&HFFFFFFFF&", -1.0},
      {"&H00000000FFFFFFFF", -1.0},
      {"&H-C000", -49152.0},
      {"&H-10", -16.0},
      {"&H-FFFFFFFF", 1.0},
      {"&-10", -8.0},
      {"&H", 0.0},
      {"&9", 0.0},
      {"&", 0.0},
      {" \t\n&H10", 16.0},
      {"&H1 2", 1.0},
      {"& H10", 0.0},
      {"&O78", 7.0},
      {"&HFG", 15.0},
      {"&H" + std::string(254, '0') + "12", 1.0},
  });
}

// % takes the 16-bit range and & the 32-bit range, both ends included, while ! and # also accept
// fractions and exponents. Of these only & changes how radix digits are read: "&HC000!" stays
// -16384.
TEST(ReadNumber, AcceptedTypeSuffixes) {
  expect_reads({
      {"5%", 5.0},
      {"-32768%", -32768.0},
      {"32767%", 32767.0},
      {"00032767%", 32767.0},
      {"49152&", 49152.0},
      {"-2147483648&", -2147483648.0},
      {"2147483647&", 2147483647.0},
      {"49152!", 49152.0},
      {"49152#", 49152.0},
      {"1.5!", 1.5},
      {"1E3#", 1000.0},
      {"&HFFFF%", -1.0},
      {"&H8000%", -32768.0},
      {"&H%", 0.0},
      {"&HC000!", -16384.0},
  });
}

// % and & refuse a point or an exponent even if the value is whole, as in "1.0%". Radix digits
// overflow once they need more than 32 bits: &O40000000000 is 2^32.
TEST(ReadNumber, Failures) {
  const std::vector<FailCase> cases = {
      {"1E400", Failure::overflow},
      {"1E309", Failure::overflow},
      {"-1E309", Failure::overflow},
      {"1.7976931348623157E308", Failure::overflow},
      {"1E99999999999999999999", Failure::overflow},
      {"1E400#", Failure::overflow},
      {"1E400!", Failure::overflow},
      // The suffix is tested before the overflow.
      {"1E400%", Failure::type_mismatch},
      {"49152%", Failure::type_mismatch},
      {"32768%", Failure::type_mismatch},
      {"-32769%", Failure::type_mismatch},
      {"2147483648&", Failure::type_mismatch},
      {"-2147483649&", Failure::type_mismatch},
      {"1234567890123456789&", Failure::type_mismatch},
      {"1.0%", Failure::type_mismatch},
      {"1E2&", Failure::type_mismatch},
      {"1E%", Failure::type_mismatch},
      {"%", Failure::type_mismatch},
      // A carriage return is not skipped before the radix test: this is a suffix without digits.
      {"\r&H10", Failure::type_mismatch},
      {"&H10000%", Failure::type_mismatch},
      {"&H-8001%", Failure::type_mismatch},
      {"&H123456789", Failure::overflow},
      {"&O40000000000", Failure::overflow},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(failure_of_read(text), expected) << "text: \"" << text << "\"";
  }
}

// 35000.5 goes down to 35000 and 35001.5 up to 35002. The value just below 0.5 must give 0; adding
// 0.5 and cutting the fraction would give 1, because that sum itself rounds up to 1.0.
TEST(RoundToInt32, HalvesGoToTheEvenNeighbour) {
  const std::vector<std::pair<double, std::int32_t>> cases = {
      {0.5, 0},
      {1.5, 2},
      {2.5, 2},
      {-0.5, 0},
      {-1.5, -2},
      {-2.5, -2},
      {35000.5, 35000},
      {35001.5, 35002},
      {16383.5, 16384},
      {0.49999999999999994, 0},
      {2.5000000000000004, 3},
      {-7.4, -7},
      {2147483647.4, 2147483647},
      {-2147483648.5, -2147483648},
      {-2147483648.0, -2147483648},
  };
  for (const auto& [value, expected] : cases) {
    std::int32_t actual = 0;
    ASSERT_FALSE(round_to_int32(value, actual)) << "value: " << value;
    EXPECT_EQ(actual, expected) << "value: " << value;
  }
}

// The range is tested on the rounded value: 2147483647.5 goes to the even 2147483648 and is out,
// while -2147483648.5 goes to -2147483648 and is still in range. Infinities and NaN report
// overflow too.
TEST(RoundToInt32, OutOfRangeAfterRoundingOverflows) {
  const std::vector<double> cases = {
      2147483647.5,
      2147483648.0,
      -2147483648.5000005,
      1E11,
      -1E11,
      std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN(),
  };
  for (const double value : cases) {
    std::int32_t whole = 0;
    EXPECT_EQ(round_to_int32(value, whole).failure(), Failure::overflow) << "value: " << value;
  }
}

}  // namespace
}  // namespace vorlenka
