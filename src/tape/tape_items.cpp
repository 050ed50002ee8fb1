/*
 * Builds the bytes of a tape item: code_header and program_header choose the kind and the two
 * parameters, header_payload lays the fields out, and item wraps payload and data in a block each,
 * the header's block in front.
 */
#include "tape/tape_items.hpp"

#include <algorithm>

namespace vorlenka {

namespace {

constexpr std::int64_t code_parameter_2 = 0x8000;

template <std::size_t size>
std::uint8_t* put(std::uint8_t* at, const std::array<std::uint8_t, size>& bytes) {
  return std::copy(bytes.begin(), bytes.end(), at);
}

}  // namespace

ItemHeader code_header(const TapeName& name, std::int64_t data_length, std::int64_t load_address) {
  return {.kind = ItemKind::code,
          .name = name,
          .data_length = data_length,
          .parameter_1 = load_address,
          .parameter_2 = code_parameter_2};
}

ItemHeader program_header(const TapeName& name, std::int64_t program_length,
                          std::int64_t autostart_line) {
  return {.kind = ItemKind::program,
          .name = name,
          .data_length = program_length,
          .parameter_1 = autostart_line,
          .parameter_2 = program_length};
}

std::array<std::uint8_t, header_payload_size> header_payload(const ItemHeader& header) {
  std::array<std::uint8_t, header_payload_size> payload{};
  payload[0] = static_cast<std::uint8_t>(header.kind);
  std::uint8_t* const name = payload.data() + 1;
  // The field is blanked first and the text copied over it, so a shorter name ends in blanks.
  // TapeName has cut a longer one to ten bytes, which keeps the copy inside the field.
  std::fill(name, name + tape_name_length, std::uint8_t{' '});
  const std::string_view text = header.name.text();
  std::copy(text.begin(), text.end(), name);
  std::uint8_t* at = name + tape_name_length;
  // Each put returns the place behind its bytes, so the order of these calls is the order on the
  // tape.
  at = put(at, word(header.data_length));
  at = put(at, word(header.parameter_1));
  put(at, word(header.parameter_2));
  return payload;
}

TapeBytes item(const ItemHeader& header, std::span<const std::uint8_t> data) {
  TapeBytes bytes = block(header_flag, header_payload(header));
  const TapeBytes data_block = block(data_flag, data);
  bytes.insert(bytes.end(), data_block.begin(), data_block.end());
  return bytes;
}

}  // namespace vorlenka
