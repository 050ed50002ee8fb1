#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tape/tape_items.hpp"

namespace vorlenka {

// What the loader loads with one LOAD "" each, in tape order: a loading
// screen, a CODE item where its header says, or a CODE item at 49152 that a
// 128K pages into one of its banks while it loads.
enum class LoadKind : std::uint8_t { screen, code, bank };

struct LoadStep {
  LoadKind kind = LoadKind::code;
  int bank = 0;  // a bank step's bank, 0 to 7
};

// The one BASIC line of a loader:
//   10 CLEAR clear: <a statement per step> [POKE 23739,244:] RANDOMIZE USR run
// with, per step,
//   screen: LOAD "" SCREEN$ : POKE 23739,111:
//   code:   LOAD "" CODE :
//   bank N: POKE 23388,16+N: OUT 32765,16+N: LOAD "" CODE : POKE 23388,16: OUT 32765,16:
// and the POKE 23739,244 when a screen was loaded. CLEAR is left out below
// 23999, where BASIC has no room to move RAMTOP.
struct LoaderLine {
  std::optional<std::int64_t> clear;
  std::vector<LoadStep> steps;
  std::int64_t run = 0;
};

// The lowest address that the loader keeps: the Spectrum's RAMTOP can be
// moved no lower.
inline constexpr std::int64_t lowest_clear = 23999;

// The system variables, the loader and its workspace: code that a loader
// loads must stay out of system_variables_start to loader_area_end.
inline constexpr std::int64_t system_variables_start = 23552;
inline constexpr std::int64_t loader_area_end = 24000;

// Whether length bytes loaded at the address would overwrite that area.
constexpr bool overlaps_loader_area(std::int64_t address, std::int64_t length) {
  return length > 0 && address < loader_area_end && address + length > system_variables_start;
}

// Where BASIC keeps the program that a PROGRAM item loads.
inline constexpr std::int64_t basic_program_start = 23755;

// The first address above the loader that BASIC leaves alone while the
// loader runs: its program from basic_program_start on, and behind it the
// workspace of LOAD's two headers and the calculator; loader_area_end for
// every loader short enough.
inline constexpr std::int64_t loader_workspace = 100;
std::int64_t loader_memory_end(const LoaderLine& line);

// The line of the loader that loads one CODE item (after a loading screen,
// with_screen) and runs it: CLEAR just below the item.
LoaderLine code_loader(std::int64_t load_address, std::int64_t run_address, bool with_screen);

// The BASIC program of the loader: its one line, numbered 10, as BASIC stores it.
TapeBytes loader_program(const LoaderLine& line);

// A PROGRAM item of the loader's program that starts itself at its line.
TapeBytes loader_item(const TapeName& tape_name, const LoaderLine& line);

}  // namespace vorlenka
