/*
 * Pins the byte layout of a tape block with tables of literal bytes: a two-byte length word, a
 * flag, the payload and a checksum. The word and the checksum are checked alone before the whole
 * block that contains them. The same sample, flag 0xFF around 0x61 0x62 0x63, is expected both
 * from block and from BlockParts, which holds the two ways of making a block to one layout.
 */
#include "tape/tape_blocks.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vorlenka {
namespace {

using Bytes = std::vector<std::uint8_t>;

template <typename Array>
Bytes bytes_of(const Array& array) {
  return Bytes(array.begin(), array.end());
}

TEST(TapeBlocks, AWordIsLowByteFirst) {
  const struct {
    std::int64_t value;
    Bytes bytes;
  } cases[] = {{0, {0x00, 0x00}},     {255, {0xFF, 0x00}},   {256, {0x00, 0x01}},
               {49152, {0x00, 0xC0}}, {65535, {0xFF, 0xFF}}, {65536, {0x00, 0x00}}};
  for (const auto& c : cases) {
    EXPECT_EQ(bytes_of(word(c.value)), c.bytes) << c.value;
    // 65536 keeps only its low 16 bits, 00 00, and would read back as 0, so it is left out of the
    // round trip.
    if (c.value <= 65535) {
      EXPECT_EQ(word_value(c.bytes[0], c.bytes[1]), c.value) << c.value;
    }
  }
}

TEST(TapeBlocks, TheChecksumIsTheFlagAndThePayloadExclusiveOred) {
  const struct {
    std::uint8_t flag;
    Bytes payload;
    std::uint8_t checksum;
  } cases[] = {
      {0x00, {}, 0x00},
      {0xFF, {}, 0xFF},
      {0xFF, {0x61, 0x62, 0x63}, 0x9F},
      {0xFF, {0x0F, 0xF0}, 0x00},
      {0x00,
       {0x03, 0x41, 0x42, 0x43, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x03, 0x00, 0x00, 0xC0,
        0x00, 0x80},
       0x20},
  };
  for (const auto& c : cases) {
    // The flag counts too: 0x61 ^ 0x62 ^ 0x63 is 0x60, and with the flag 0xFF it is 0x9F. Without
    // a payload the checksum equals the flag.
    EXPECT_EQ(checksum(c.flag, c.payload), c.checksum) << c.payload.size();
  }
}

// The length word counts the flag and the checksum around the payload.
TEST(TapeBlocks, ABlockIsItsLengthWordFlagPayloadAndChecksum) {
  const struct {
    std::uint8_t flag;
    Bytes payload;
    Bytes block;
  } cases[] = {
      {0xFF, {}, {0x02, 0x00, 0xFF, 0xFF}},
      {0x00, {}, {0x02, 0x00, 0x00, 0x00}},
      {0xFF, {0x61, 0x62, 0x63}, {0x05, 0x00, 0xFF, 0x61, 0x62, 0x63, 0x9F}},
      {0x00, {0x01}, {0x03, 0x00, 0x00, 0x01, 0x01}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(block(c.flag, c.payload), c.block) << c.payload.size();
    EXPECT_EQ(bytes_of(block_front(c.flag, static_cast<std::int64_t>(c.payload.size()))),
              Bytes(c.block.begin(), c.block.begin() + 3))
        << c.payload.size();
    // The size adds the length word's own 2 bytes, which that word leaves out: 3 payload bytes
    // give the word 5 and the size 7.
    EXPECT_EQ(block_size(static_cast<std::int64_t>(c.payload.size())),
              static_cast<std::int64_t>(c.block.size()));
  }
}

TEST(TapeBlocks, TheLengthWordHoldsAtMostA65533BytePayload) {
  const struct {
    std::int64_t payload_length;
    Bytes front;
    bool fits;
  } cases[] = {
      {0, {0x02, 0x00, 0xFF}, true},
      {256, {0x02, 0x01, 0xFF}, true},
      {65533, {0xFF, 0xFF, 0xFF}, true},
      {65534, {}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fits_in_block(c.payload_length), c.fits) << c.payload_length;
    // 65533 + 2 fills the word at 65535. One byte more would wrap it to 0, so no front is asked
    // for there.
    if (c.fits) {
      EXPECT_EQ(bytes_of(block_front(data_flag, c.payload_length)), c.front) << c.payload_length;
    }
  }
  EXPECT_EQ(least_block, 2);
  EXPECT_EQ(largest_block, 65535);
}

// A writer streams the parts: the front before any payload byte is known,
// the payload in pieces of any size, and the checksum of what passed.
TEST(TapeBlocks, ABlockStreamedInPartsIsTheWholeBlock) {
  const struct {
    std::uint8_t flag;
    std::vector<Bytes> pieces;
    Bytes front;
    std::uint8_t last;
  } cases[] = {
      {0xFF, {}, {0x02, 0x00, 0xFF}, 0xFF},
      {0xFF, {Bytes{0x61, 0x62, 0x63}}, {0x05, 0x00, 0xFF}, 0x9F},
      {0xFF, {Bytes{0x61}, Bytes{}, Bytes{0x62, 0x63}}, {0x05, 0x00, 0xFF}, 0x9F},
      {0x00, {Bytes{0x0F}, Bytes{0xF0}}, {0x04, 0x00, 0x00}, 0xFF},
  };
  for (const auto& c : cases) {
    // The front carries the length word, so the pieces must be summed before BlockParts is made.
    std::int64_t length = 0;
    for (const Bytes& piece : c.pieces) {
      length += static_cast<std::int64_t>(piece.size());
    }
    BlockParts parts(c.flag, length);
    Bytes streamed = bytes_of(parts.front());
    EXPECT_EQ(streamed, c.front);
    for (const Bytes& piece : c.pieces) {
      const std::span<const std::uint8_t> passed = parts.payload(piece);
      // The same address shows that payload hands back the caller's own bytes, not a copy.
      EXPECT_EQ(passed.data(), piece.data());
      streamed.insert(streamed.end(), passed.begin(), passed.end());
    }
    // The checksum covers the block only once each piece has gone through payload: flag 0x00, then
    // 0x0F and 0xF0, gives 0xFF.
    EXPECT_EQ(bytes_of(parts.last()), Bytes{c.last});
    streamed.push_back(parts.last()[0]);
    EXPECT_EQ(streamed.size(), c.front.size() + static_cast<std::size_t>(length) + 1);
  }
}

// A reader follows the chain: each length word tells where the next one is.
TEST(TapeBlocks, ALengthWordTellsTheBlocksSizeOnTheTape) {
  const struct {
    std::uint8_t low;
    std::uint8_t high;
    std::int64_t size;
  } cases[] = {{0x00, 0x00, 0},  {0x01, 0x00, 0},     {0x02, 0x00, 4},
               {0x13, 0x00, 21}, {0x02, 0xC0, 49156}, {0xFF, 0xFF, 65537}};
  for (const auto& c : cases) {
    // The size is the word plus its own 2 bytes, so 0x13 (19) gives 21. A word below 2 has no room
    // for flag and checksum and gives 0.
    EXPECT_EQ(block_size_at(c.low, c.high), c.size) << int{c.low} << " " << int{c.high};
  }
}

}  // namespace
}  // namespace vorlenka
