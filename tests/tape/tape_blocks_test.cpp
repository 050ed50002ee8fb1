/*
 * Compares the header block and the data block prefix that the tape code builds with literal
 * bytes, and tries the byte-splitting helpers at their edges. header_of runs the header through
 * both building steps, so its checksum is tested along with its fields.
 */
#include "tape/tape_blocks.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/expected_output.hpp"

namespace vorlenka {
namespace {

using testing::abc_item;
using testing::Bytes;

Bytes header_of(std::string_view name, std::int32_t length, std::int32_t address) {
  const HeaderBlock block = add_header_checksum(make_header_block(TapeName(name), length, address));
  return Bytes(block.begin(), block.end());
}

TEST(TapeBlocks, ThreeByteItemMatchesTheWorkedExample) {
  EXPECT_EQ(header_of("ABC", 3, 49152), Bytes(abc_item.begin(), abc_item.begin() + 21));
  const DataBlockPrefix prefix = data_block_prefix(3);
  EXPECT_EQ(Bytes(prefix.begin(), prefix.end()),
            Bytes(abc_item.begin() + 21, abc_item.begin() + 24));
}

TEST(TapeBlocks, NameFieldIsPaddedWithBlanksOrFilledWhole) {
  // The checksum is the XOR of all bytes after the length word. Ten blanks cancel out, which
  // leaves 0x03 ^ 0xC0 ^ 0x80 = 0x43.
  EXPECT_EQ(header_of("", 0, 49152),
            (Bytes{0x13, 0x00, 0x00, 0x03, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
                   0x20, 0x20, 0x20, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x80, 0x43}));
  EXPECT_EQ(header_of("EXAMPLE.DA", 256, 65535),
            (Bytes{0x13, 0x00, 0x00, 0x03, 0x45, 0x58, 0x41, 0x4D, 0x50, 0x4C, 0x45,
                   0x2E, 0x44, 0x41, 0x00, 0x01, 0xFF, 0xFF, 0x00, 0x80, 0xE1}));
}

TEST(TapeBlocks, DataBlockLengthCountsFlagAndChecksum) {
  // The length word is the input length plus 2, low byte first: 256 gives 258, stored as 02 01.
  // 65533 gives 65535, the most the word can hold.
  const struct {
    std::int32_t input_length;
    Bytes prefix;
  } cases[] = {
      {0, {0x02, 0x00, 0xFF}},
      {256, {0x02, 0x01, 0xFF}},
      {65533, {0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    const DataBlockPrefix prefix = data_block_prefix(c.input_length);
    EXPECT_EQ(Bytes(prefix.begin(), prefix.end()), c.prefix) << c.input_length;
  }
}

TEST(TapeBlocks, HighAndLowByteSplitAValue) {
  // 65536 gives a high part of 256, so high_byte does not cut its result to eight bits.
  const struct {
    std::int32_t value, high, low;
  } cases[] = {{0, 0, 0},       {255, 0, 255},     {256, 1, 0},
               {49152, 192, 0}, {65535, 255, 255}, {65536, 256, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(high_byte(c.value), c.high) << c.value;
    EXPECT_EQ(low_byte(c.value), c.low) << c.value;
  }
}

}  // namespace
}  // namespace vorlenka
