#include "tape/basic_loader.hpp"

#include <string>

namespace vorlenka {

namespace {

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

void put_word(TapeBytes& bytes, std::int32_t value) {
  const auto field = word(value);
  bytes.insert(bytes.end(), field.begin(), field.end());
}

// A number in a line: its digits as typed, then the hidden small-integer form
// that BASIC reads when it runs the line.
void put_number(TapeBytes& line, std::int32_t value) {
  for (const char digit : std::to_string(value)) {
    line.push_back(static_cast<std::uint8_t>(digit));
  }
  line.insert(line.end(), {0x0E, 0x00, 0x00});
  put_word(line, value);
  line.push_back(0x00);
}

void put_poke(TapeBytes& text, std::int32_t value) {
  text.push_back(token::poke);
  put_number(text, screen_output_low);
  text.push_back(',');
  put_number(text, value);
  text.push_back(':');
}

TapeBytes loader_program(std::int32_t load_address, std::int32_t run_address, bool with_screen) {
  TapeBytes text;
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
  const auto number = word(autostart_line);
  TapeBytes line{number[1], number[0]};
  put_word(line, static_cast<std::int32_t>(text.size()));
  line.insert(line.end(), text.begin(), text.end());
  return line;
}

}  // namespace

TapeBytes loader_item(const TapeName& tape_name, std::int32_t load_address,
                      std::int32_t run_address, bool with_screen) {
  const TapeBytes program = loader_program(load_address, run_address, with_screen);
  const auto length = static_cast<std::int64_t>(program.size());
  return item(program_header(tape_name, length, autostart_line), program);
}

}  // namespace vorlenka
