/*
 * Turns a flag and a payload into the bytes of a tape block, and reads a block's size back from
 * its length word. block() draws its bytes from BlockParts in tape order, because last() is right
 * only after the payload has passed through.
 */
#include "tape/tape_blocks.hpp"

namespace vorlenka {

std::array<std::uint8_t, word_size> word(std::int64_t value) {
  return {static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>((value >> 8) & 0xFF)};
}

std::int64_t word_value(std::uint8_t low, std::uint8_t high) {
  return low | (high << 8U);
}

std::int64_t block_size_at(std::uint8_t low, std::uint8_t high) {
  const std::int64_t rest = word_value(low, high);
  // A word of 0x13, 0x00 counts 19 bytes and gives 21; a word of 0 or 1 gives 0.
  return rest < least_block ? 0 : length_word_size + rest;
}

std::uint8_t checksum(std::uint8_t flag, std::span<const std::uint8_t> payload) {
  std::uint8_t sum = flag;
  for (const std::uint8_t byte : payload) {
    sum ^= byte;
  }
  return sum;
}

std::array<std::uint8_t, block_front_size> block_front(std::uint8_t flag,
                                                       std::int64_t payload_length) {
  const auto length = word(flag_size + payload_length + checksum_size);
  return {length[0], length[1], flag};
}

std::span<const std::uint8_t> BlockParts::payload(std::span<const std::uint8_t> bytes) {
  // The running sum goes in as the flag, so a payload passed in several pieces gives the same
  // checksum as one passed whole.
  sum_ = checksum(sum_, bytes);
  return bytes;
}

TapeBytes block(std::uint8_t flag, std::span<const std::uint8_t> payload) {
  BlockParts parts(flag, static_cast<std::int64_t>(payload.size()));
  // Byte by byte: GCC 12's bounds warnings misread a range insert here.
  TapeBytes bytes;
  bytes.reserve(static_cast<std::size_t>(block_size(static_cast<std::int64_t>(payload.size()))));
  for (const std::uint8_t byte : parts.front()) {
    bytes.push_back(byte);
  }
  for (const std::uint8_t byte : parts.payload(payload)) {
    bytes.push_back(byte);
  }
  bytes.push_back(parts.last()[0]);
  return bytes;
}

}  // namespace vorlenka
