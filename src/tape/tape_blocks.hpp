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

// What goes in front of a payload of this length: the length word and the flag.
std::array<std::uint8_t, 3> block_front(std::uint8_t flag, std::int64_t payload_length);

// The whole block of the payload: front, payload and checksum.
TapeBytes block(std::uint8_t flag, std::span<const std::uint8_t> payload);

}  // namespace vorlenka
