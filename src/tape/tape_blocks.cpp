#include "tape/tape_blocks.hpp"

#include <algorithm>

namespace vorlenka {

namespace {

std::uint8_t as_byte(std::int32_t value) {
  return static_cast<std::uint8_t>(value & 0xFF);
}

constexpr std::uint8_t header_flag = 0x00;
constexpr std::uint8_t code_type = 3;
constexpr std::uint8_t header_length = 19;

}  // namespace

std::int32_t high_byte(std::int32_t value) {
  // Floor division, so that a negative value never yields a negative low byte.
  return value >= 0 ? value / 256 : -((-(value + 1)) / 256) - 1;
}

std::int32_t low_byte(std::int32_t value) {
  return value - 256 * high_byte(value);
}

HeaderBytes make_header_block(std::string_view tape_name, std::int32_t input_length,
                              std::int32_t load_address) {
  HeaderBytes header{};
  header[0] = header_length;
  header[1] = 0;
  header[2] = header_flag;
  header[3] = code_type;
  const auto name = tape_name.substr(0, tape_name_length);
  std::fill(header.begin() + 4, header.begin() + 14, std::uint8_t{' '});
  std::copy(name.begin(), name.end(), header.begin() + 4);
  header[14] = as_byte(low_byte(input_length));
  header[15] = as_byte(high_byte(input_length));
  header[16] = as_byte(low_byte(load_address));
  header[17] = as_byte(high_byte(load_address));
  header[18] = 0x00;
  header[19] = 0x80;
  return header;
}

HeaderBlock add_header_checksum(const HeaderBytes& header) {
  HeaderBlock block{};
  std::copy(header.begin(), header.end(), block.begin());
  std::uint8_t checksum = 0;
  for (std::size_t i = 2; i < header.size(); ++i) {
    checksum ^= header[i];
  }
  block[20] = checksum;
  return block;
}

DataBlockPrefix data_block_prefix(std::int32_t input_length) {
  const std::int32_t block_length = input_length + 2;
  return {as_byte(low_byte(block_length)), as_byte(high_byte(block_length)), data_flag};
}

}  // namespace vorlenka
