#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tape/tape_blocks.hpp"

namespace vorlenka {

inline constexpr std::size_t tape_name_length = 10;

// An item's name as the tape holds it: a longer name is cut to its first
// tape_name_length bytes, here and nowhere else.
class TapeName {
 public:
  explicit TapeName(std::string_view name)
      : text_(name.substr(0, tape_name_length)), cut_(name.size() > tape_name_length) {}
  std::string_view text() const { return text_; }
  bool cut() const { return cut_; }

 private:
  std::string text_;
  bool cut_;
};

// An item is a header block, which names the item and says what its data is,
// and the data block behind it.
enum class ItemKind : std::uint8_t { program = 0, code = 3 };

struct ItemHeader {
  ItemKind kind;
  TapeName name;
  std::int64_t data_length;
  std::int64_t parameter_1;  // CODE: the load address; PROGRAM: the line it starts itself at
  std::int64_t parameter_2;  // CODE: 32768; PROGRAM: its length without variables
};

// The kind, the name and three words: the data length and the two parameters.
inline constexpr std::int64_t header_payload_size =
    1 + static_cast<std::int64_t>(tape_name_length) + 3 * word_size;
inline constexpr std::int64_t header_block_size = block_size(header_payload_size);

// The bytes an item of this data length takes on the tape.
constexpr std::int64_t item_size(std::int64_t data_length) {
  return header_block_size + block_size(data_length);
}

// The Spectrum's screen, which a loading screen fills.
inline constexpr std::int64_t screen_address = 0x4000;
inline constexpr std::int64_t screen_length = 6912;

// One past the last address of the Spectrum's memory.
inline constexpr std::int64_t memory_end = 0x10000;

// Whether data of this length, loaded at the address, ends within memory.
constexpr bool fits_in_memory(std::int64_t load_address, std::int64_t data_length) {
  return load_address + data_length <= memory_end;
}

// The header of a CODE item that loads at the address.
ItemHeader code_header(const TapeName& name, std::int64_t data_length, std::int64_t load_address);

// The header of a PROGRAM item without variables that starts itself at the line.
ItemHeader program_header(const TapeName& name, std::int64_t program_length,
                          std::int64_t autostart_line);

// The payload of the header block: kind, name, data length and both parameters.
std::array<std::uint8_t, header_payload_size> header_payload(const ItemHeader& header);

// The whole item: header block and data block.
TapeBytes item(const ItemHeader& header, std::span<const std::uint8_t> data);

}  // namespace vorlenka
