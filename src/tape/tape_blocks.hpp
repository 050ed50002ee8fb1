#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vorlenka {

inline constexpr std::size_t tape_name_length = 10;
inline constexpr std::uint8_t data_flag = 0xFF;
inline constexpr std::int32_t screen_length = 6912;
inline constexpr std::int32_t screen_address = 16384;

// The two bytes of a value from 0 on for a two-byte field, written low byte first.
std::int32_t high_byte(std::int32_t value);
std::int32_t low_byte(std::int32_t value);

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

using HeaderBytes = std::array<std::uint8_t, 20>;
using HeaderBlock = std::array<std::uint8_t, 21>;
using DataBlockPrefix = std::array<std::uint8_t, 3>;

// The header block of a CODE item up to its checksum: length word, flag,
// type, the name padded with blanks, data length, load address and 32768.
HeaderBytes make_header_block(const TapeName& tape_name, std::int32_t input_length,
                              std::int32_t load_address);

// The header checksum covers the flag through the second parameter.
HeaderBlock add_header_checksum(const HeaderBytes& header);

// The data block's length word and flag; the data and checksum follow.
DataBlockPrefix data_block_prefix(std::int32_t input_length);

// A PROGRAM item, header block and data block, whose one BASIC line starts
// itself and runs the CODE item that follows:
//   10 CLEAR load-1: LOAD "" CODE : RANDOMIZE USR run
// without the CLEAR below address 24000, where BASIC has no room to move RAMTOP.
// With a screen, a loading screen comes first and no header line is printed
// over it:
//   10 CLEAR load-1: LOAD "" SCREEN$ : POKE 23739,111: LOAD "" CODE :
//      POKE 23739,244: RANDOMIZE USR run
std::vector<std::uint8_t> make_loader_item(const TapeName& tape_name, std::int32_t load_address,
                                           std::int32_t run_address, bool with_screen);

}  // namespace vorlenka
