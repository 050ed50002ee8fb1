#include "tape/tape_blocks.hpp"

#include <algorithm>
#include <string>

namespace vorlenka {

namespace {

std::uint8_t as_byte(std::int32_t value) {
  return static_cast<std::uint8_t>(value & 0xFF);
}

constexpr std::uint8_t header_flag = 0x00;
constexpr std::uint8_t code_type = 3;
constexpr std::uint8_t header_length = 19;
constexpr std::uint8_t program_type = 0;
constexpr std::int32_t autostart_line = 10;
constexpr std::int32_t lowest_clear_load = 24000;

namespace token {
constexpr std::uint8_t clear = 0xFD;
constexpr std::uint8_t load = 0xEF;
constexpr std::uint8_t code = 0xAF;
constexpr std::uint8_t randomize = 0xF9;
constexpr std::uint8_t usr = 0xC0;
constexpr std::uint8_t screen = 0xAA;
constexpr std::uint8_t poke = 0xF4;
}  // namespace token

// The low byte of the upper screen's output routine, in the channel table
// where both ROMs put it: 111 points it at a RET, so that no header line
// overprints the picture, and 244 puts back the ROM's own routine.
constexpr std::int32_t screen_output_low = 23739;
constexpr std::int32_t silent_output = 111;
constexpr std::int32_t rom_output = 244;

void put_word(std::vector<std::uint8_t>& bytes, std::int32_t value) {
  bytes.push_back(as_byte(low_byte(value)));
  bytes.push_back(as_byte(high_byte(value)));
}

// A number in a line: its digits as typed, then the hidden small-integer form
// that BASIC reads when it runs the line.
void put_number(std::vector<std::uint8_t>& line, std::int32_t value) {
  for (const char digit : std::to_string(value)) {
    line.push_back(static_cast<std::uint8_t>(digit));
  }
  line.insert(line.end(), {0x0E, 0x00, 0x00});
  put_word(line, value);
  line.push_back(0x00);
}

void put_poke(std::vector<std::uint8_t>& text, std::int32_t value) {
  text.push_back(token::poke);
  put_number(text, screen_output_low);
  text.push_back(',');
  put_number(text, value);
  text.push_back(':');
}

std::vector<std::uint8_t> loader_program(std::int32_t load_address, std::int32_t run_address,
                                         bool with_screen) {
  std::vector<std::uint8_t> text;
  if (load_address >= lowest_clear_load) {
    text.push_back(token::clear);
    put_number(text, load_address - 1);
    text.push_back(':');
  }
  if (with_screen) {
    text.insert(text.end(), {token::load, '"', '"', token::screen, ':'});
    put_poke(text, silent_output);
  }
  text.insert(text.end(), {token::load, '"', '"', token::code, ':'});
  if (with_screen) {
    put_poke(text, rom_output);
  }
  text.insert(text.end(), {token::randomize, token::usr});
  put_number(text, run_address);
  text.push_back(0x0D);
  // The line number is stored high byte first, the length of its text low byte first.
  const auto length = static_cast<std::int32_t>(text.size());
  std::vector<std::uint8_t> line(4 + text.size());
  line[0] = as_byte(high_byte(autostart_line));
  line[1] = as_byte(low_byte(autostart_line));
  line[2] = as_byte(low_byte(length));
  line[3] = as_byte(high_byte(length));
  std::copy(text.begin(), text.end(), line.begin() + 4);
  return line;
}

// A block as the tape holds it: length word, flag, bytes and their checksum.
void put_block(std::vector<std::uint8_t>& tape, std::uint8_t flag,
               const std::vector<std::uint8_t>& bytes) {
  put_word(tape, static_cast<std::int32_t>(bytes.size()) + 2);
  std::uint8_t checksum = flag;
  tape.push_back(flag);
  for (const std::uint8_t byte : bytes) {
    tape.push_back(byte);
    checksum ^= byte;
  }
  tape.push_back(checksum);
}

}  // namespace

std::int32_t high_byte(std::int32_t value) {
  return value / 256;
}

std::int32_t low_byte(std::int32_t value) {
  return value - 256 * high_byte(value);
}

HeaderBytes make_header_block(const TapeName& tape_name, std::int32_t input_length,
                              std::int32_t load_address) {
  HeaderBytes header{};
  header[0] = header_length;
  header[1] = 0;
  header[2] = header_flag;
  header[3] = code_type;
  const std::string_view name = tape_name.text();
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

std::vector<std::uint8_t> make_loader_item(const TapeName& tape_name, std::int32_t load_address,
                                           std::int32_t run_address, bool with_screen) {
  const std::vector<std::uint8_t> program = loader_program(load_address, run_address, with_screen);
  const auto length = static_cast<std::int32_t>(program.size());
  std::vector<std::uint8_t> header(1 + tape_name_length, std::uint8_t{' '});
  header[0] = program_type;
  const std::string_view name = tape_name.text();
  std::copy(name.begin(), name.end(), header.begin() + 1);
  put_word(header, length);
  put_word(header, autostart_line);
  put_word(header, length);  // the program without variables: all of it
  std::vector<std::uint8_t> item;
  put_block(item, header_flag, header);
  put_block(item, data_flag, program);
  return item;
}

}  // namespace vorlenka
