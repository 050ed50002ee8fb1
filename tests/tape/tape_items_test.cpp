/*
 * Checks the layer above single blocks, where a header block describes the data block that follows
 * it. A TapeName goes into a code or program header, header_payload turns that into bytes, and
 * block or item puts the framing around them. The limits on load addresses and on name length are
 * checked on their own, without building an item.
 */
#include "tape/tape_items.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/expected_output.hpp"

namespace vorlenka {
namespace {

using testing::abc_item;
using testing::Bytes;

// Frames the header as it stands on tape, so its length word and checksum are compared too: 17
// payload bytes, flag and checksum make 0x13 (19), and the word itself brings the block to 21.
Bytes code_header_block(std::string_view name, std::int64_t length, std::int64_t address) {
  return block(header_flag, header_payload(code_header(TapeName(name), length, address)));
}

TEST(TapeItems, ACodeHeaderNamesTheItemItsLengthAndLoadAddress) {
  const struct {
    std::string_view name;
    std::int64_t length, address;
    Bytes block;
  } cases[] = {
      {"ABC", 3, 49152, Bytes(abc_item.begin(), abc_item.begin() + 21)},
      // The name field is padded with blanks, or filled whole.
      {"", 0, 49152, {0x13, 0x00, 0x00, 0x03, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
                      0x20, 0x20, 0x20, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x80, 0x43}},
      {"EXAMPLE.DA", 256, 65535, {0x13, 0x00, 0x00, 0x03, 0x45, 0x58, 0x41, 0x4D, 0x50, 0x4C, 0x45,
                                  0x2E, 0x44, 0x41, 0x00, 0x01, 0xFF, 0xFF, 0x00, 0x80, 0xE1}},
      // A screen's place and size.
      {"ABC", 6912, 16384, {0x13, 0x00, 0x00, 0x03, 0x41, 0x42, 0x43, 0x20, 0x20, 0x20, 0x20,
                            0x20, 0x20, 0x20, 0x00, 0x1B, 0x00, 0x40, 0x00, 0x80, 0xB8}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code_header_block(c.name, c.length, c.address), c.block) << c.name << " " << c.length;
  }
  EXPECT_EQ(header_block_size, 21);
}

TEST(TapeItems, AProgramHeaderGivesItsLengthTwiceAndItsStartLine) {
  const auto payload = header_payload(program_header(TapeName("GAME"), 0x0124, 10));
  EXPECT_EQ(Bytes(payload.begin(), payload.end()),
            (Bytes{0x00, 0x47, 0x41, 0x4D, 0x45, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x24, 0x01,
                   0x0A, 0x00, 0x24, 0x01}));
}

TEST(TapeItems, AnItemIsItsHeaderBlockThenItsDataBlock) {
  const Bytes abc = {0x61, 0x62, 0x63};
  EXPECT_EQ(item(code_header(TapeName("ABC"), 3, 49152), abc), abc_item);
  const struct {
    std::int64_t data_length, size;
  } sizes[] = {{0, 25}, {3, 28}, {6912, 6937}, {65533, 65558}};
  for (const auto& s : sizes) {
    // The 21-byte header block, the data and the 4 bytes around it: 3 gives 28. Empty data still
    // gets its data block, hence 25.
    EXPECT_EQ(item_size(s.data_length), s.size) << s.data_length;
  }
}

// An item may end at the last address, 65535, and no further.
TEST(TapeItems, DataFitsInMemoryUpToTheLastAddress) {
  const struct {
    std::int64_t address, length;
    bool fits;
  } cases[] = {
      {49152, 16384, true}, {49152, 16385, false}, {65535, 1, true}, {65535, 2, false},
      {1, 65535, true},     {1, 65536, false},     {16384, 0, true},
  };
  for (const auto& c : cases) {
    // The sum may reach 65536, one past the last address: 49152 + 16384 fits, one byte more does
    // not.
    EXPECT_EQ(fits_in_memory(c.address, c.length), c.fits) << c.address << "+" << c.length;
  }
}

TEST(TapeItems, ATapeNameIsCutToTenBytes) {
  const struct {
    std::string_view name, text;
    bool cut;
  } cases[] = {
      {"", "", false},
      {"EXAMPLE.DA", "EXAMPLE.DA", false},
      {"EXAMPLE.DAT", "EXAMPLE.DA", true},
  };
  for (const auto& c : cases) {
    const TapeName name(c.name);
    // The text comes without the blanks that pad the header's field. Ten bytes pass whole; the
    // eleventh is dropped and reported by cut.
    EXPECT_EQ(name.text(), c.text) << c.name;
    EXPECT_EQ(name.cut(), c.cut) << c.name;
  }
}

}  // namespace
}  // namespace vorlenka
