#include "tape/basic_loader.hpp"

#include <algorithm>
#include <string>

namespace vorlenka {

namespace {

constexpr std::int32_t autostart_line = 10;

namespace token {
constexpr std::uint8_t clear = 0xFD;
constexpr std::uint8_t load = 0xEF;
constexpr std::uint8_t code = 0xAF;
constexpr std::uint8_t randomize = 0xF9;
constexpr std::uint8_t usr = 0xC0;
constexpr std::uint8_t screen = 0xAA;
constexpr std::uint8_t poke = 0xF4;
constexpr std::uint8_t out = 0xDF;
}  // namespace token

// The low byte of the upper screen's output routine, in the channel table
// where both ROMs put it: 111 points it at a RET, so that no header line
// overprints the picture, and 244 puts back the ROM's own routine.
constexpr std::int64_t screen_output_low = 23739;
constexpr std::int64_t silent_output = 111;
constexpr std::int64_t rom_output = 244;

// The 128K's memory port, and the value that keeps the 48K BASIC ROM in with
// bank 0 at 49152. 128 BASIC pages memory from BANKM after each ROM call, so
// the loader writes BANKM as well as the port: an OUT alone is undone while
// LOAD "" CODE runs.
constexpr std::int64_t memory_port = 32765;
constexpr std::int64_t bank_m = 23388;
constexpr std::int64_t rom_48_with_bank_0 = 16;

void put_word(TapeBytes& bytes, std::int64_t value) {
  const auto field = word(value);
  bytes.insert(bytes.end(), field.begin(), field.end());
}

// A number in a line: its digits as typed, then the hidden small-integer form
// that BASIC reads when it runs the line.
void put_number(TapeBytes& line, std::int64_t value) {
  for (const char digit : std::to_string(value)) {
    line.push_back(static_cast<std::uint8_t>(digit));
  }
  line.insert(line.end(), {0x0E, 0x00, 0x00});
  put_word(line, value);
  line.push_back(0x00);
}

// POKE address,value: or OUT port,value:
void put_two_numbers(TapeBytes& text, std::uint8_t keyword, std::int64_t first,
                     std::int64_t second) {
  text.push_back(keyword);
  put_number(text, first);
  text.push_back(',');
  put_number(text, second);
  text.push_back(':');
}

void put_page(TapeBytes& text, std::int64_t value) {
  put_two_numbers(text, token::poke, bank_m, value);
  put_two_numbers(text, token::out, memory_port, value);
}

void put_step(TapeBytes& text, const LoadStep& step) {
  switch (step.kind) {
    case LoadKind::screen:
      text.insert(text.end(), {token::load, '"', '"', token::screen, ':'});
      put_two_numbers(text, token::poke, screen_output_low, silent_output);
      break;
    case LoadKind::code:
      text.insert(text.end(), {token::load, '"', '"', token::code, ':'});
      break;
    case LoadKind::bank:
      put_page(text, rom_48_with_bank_0 + step.bank);
      text.insert(text.end(), {token::load, '"', '"', token::code, ':'});
      put_page(text, rom_48_with_bank_0);
      break;
  }
}

bool loads_a_screen(const LoaderLine& line) {
  for (const LoadStep& step : line.steps) {
    if (step.kind == LoadKind::screen) {
      return true;
    }
  }
  return false;
}

}  // namespace

LoaderLine code_loader(std::int64_t load_address, std::int64_t run_address, bool with_screen) {
  LoaderLine line{.clear = load_address - 1, .steps = {}, .run = run_address};
  if (with_screen) {
    line.steps.push_back({.kind = LoadKind::screen});
  }
  line.steps.push_back({.kind = LoadKind::code});
  return line;
}

TapeBytes loader_program(const LoaderLine& line) {
  TapeBytes text;
  if (line.clear && *line.clear >= lowest_clear) {
    text.push_back(token::clear);
    put_number(text, *line.clear);
    text.push_back(':');
  }
  for (const LoadStep& step : line.steps) {
    put_step(text, step);
  }
  if (loads_a_screen(line)) {
    put_two_numbers(text, token::poke, screen_output_low, rom_output);
  }
  text.insert(text.end(), {token::randomize, token::usr});
  put_number(text, line.run);
  text.push_back(0x0D);
  // The line number is stored high byte first, the length of its text low byte first.
  const auto number = word(autostart_line);
  TapeBytes program{number[1], number[0]};
  put_word(program, static_cast<std::int64_t>(text.size()));
  program.insert(program.end(), text.begin(), text.end());
  return program;
}

std::int64_t loader_memory_end(const LoaderLine& line) {
  const auto program_end =
      basic_program_start + static_cast<std::int64_t>(loader_program(line).size());
  return std::max(loader_area_end, program_end + loader_workspace);
}

TapeBytes loader_item(const TapeName& tape_name, const LoaderLine& line) {
  const TapeBytes program = loader_program(line);
  const auto length = static_cast<std::int64_t>(program.size());
  return item(program_header(tape_name, length, autostart_line), program);
}

}  // namespace vorlenka
