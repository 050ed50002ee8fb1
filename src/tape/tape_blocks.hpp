#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vorlenka {

using TapeBytes = std::vector<std::uint8_t>;

// A two-byte field, low byte first, as every number on the tape is.
inline constexpr std::int64_t word_size = 2;

// A block as the tape holds it: a length word, then the flag, the payload and
// a checksum, all three of which the length word counts.
inline constexpr std::int64_t length_word_size = word_size;
inline constexpr std::int64_t flag_size = 1;
inline constexpr std::int64_t checksum_size = 1;
inline constexpr std::uint8_t header_flag = 0x00;
inline constexpr std::uint8_t data_flag = 0xFF;

// The most a length word counts, and the least a block can hold.
inline constexpr std::int64_t largest_block = 0xFFFF;
inline constexpr std::int64_t least_block = flag_size + checksum_size;

// The bytes a block of the payload's length takes on the tape, length word included.
constexpr std::int64_t block_size(std::int64_t payload_length) {
  return length_word_size + flag_size + payload_length + checksum_size;
}

// Whether the length word can count a block of this payload.
constexpr bool fits_in_block(std::int64_t payload_length) {
  return flag_size + payload_length + checksum_size <= largest_block;
}

// The word of a value from 0 to 65535.
std::array<std::uint8_t, word_size> word(std::int64_t value);

// What a length word says, from its two bytes: the length of the rest of its block.
std::int64_t word_value(std::uint8_t low, std::uint8_t high);

// The block's last byte: the flag and every payload byte, exclusive-or'ed.
std::uint8_t checksum(std::uint8_t flag, std::span<const std::uint8_t> payload);

// The bytes a block takes on the tape, its length word included, from the two
// bytes of that word; 0 when the word counts fewer bytes than a block holds.
std::int64_t block_size_at(std::uint8_t low, std::uint8_t high);

// What goes in front of a payload: the length word and the flag.
inline constexpr std::int64_t block_front_size = length_word_size + flag_size;
std::array<std::uint8_t, block_front_size> block_front(std::uint8_t flag,
                                                       std::int64_t payload_length);

// A block as a writer streams it, in three parts: the front, which the
// payload's length alone makes; the payload, whose bytes pass through it on
// their way out; and the checksum of the flag and every payload byte that
// passed. Every writer of blocks takes their bytes from here.
class BlockParts {
 public:
  BlockParts(std::uint8_t flag, std::int64_t payload_length)
      : flag_(flag), payload_length_(payload_length), sum_(flag) {}

  std::array<std::uint8_t, block_front_size> front() const {
    return block_front(flag_, payload_length_);
  }
  // The next bytes of the payload, handed back once counted into the checksum.
  std::span<const std::uint8_t> payload(std::span<const std::uint8_t> bytes);
  // The block's last byte, once the whole payload has passed.
  std::array<std::uint8_t, checksum_size> last() const { return {sum_}; }

 private:
  std::uint8_t flag_;
  std::int64_t payload_length_;
  std::uint8_t sum_;
};

// The whole block of the payload: front, payload and checksum.
TapeBytes block(std::uint8_t flag, std::span<const std::uint8_t> payload);

}  // namespace vorlenka
