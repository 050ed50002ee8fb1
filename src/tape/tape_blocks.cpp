#include "tape/tape_blocks.hpp"

namespace vorlenka {

std::array<std::uint8_t, word_size> word(std::int64_t value) {
  return {static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>((value >> 8) & 0xFF)};
}

std::int64_t word_value(std::uint8_t low, std::uint8_t high) {
  return low | (high << 8U);
}

std::uint8_t checksum(std::uint8_t flag, std::span<const std::uint8_t> payload) {
  std::uint8_t sum = flag;
  for (const std::uint8_t byte : payload) {
    sum ^= byte;
  }
  return sum;
}

std::array<std::uint8_t, 3> block_front(std::uint8_t flag, std::int64_t payload_length) {
  const auto length = word(flag_size + payload_length + checksum_size);
  return {length[0], length[1], flag};
}

TapeBytes block(std::uint8_t flag, std::span<const std::uint8_t> payload) {
  const auto front = block_front(flag, static_cast<std::int64_t>(payload.size()));
  // Byte by byte: GCC 12's bounds warnings misread a range insert here.
  TapeBytes bytes;
  bytes.reserve(front.size() + payload.size() + checksum_size);
  for (const std::uint8_t byte : front) {
    bytes.push_back(byte);
  }
  for (const std::uint8_t byte : payload) {
    bytes.push_back(byte);
  }
  bytes.push_back(checksum(flag, payload));
  return bytes;
}

}  // namespace vorlenka
