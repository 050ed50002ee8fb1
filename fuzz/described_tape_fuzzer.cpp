// A whole run with -t in-process, on an arbitrary description among a fixed
// set of in-memory files. Checks what any described run may leave behind:
// - it ends with exit status 0 or 1 (no file operation fails here);
// - status 1: every line after the banner is a problem, "d.txt:<line>: ...",
//   in line order within the description's lines, and no file changed;
// - status 0: only out.tap changed, and it is a chain of whole blocks with
//   every checksum right but those of blocks copied from a tape file.
//
// Input: the description's bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/driver.hpp"
#include "support/captured_console.hpp"
#include "support/memory_file_system.hpp"

namespace {

using vorlenka::ExitStatus;
using vorlenka::testing::Bytes;
using vorlenka::testing::CapturedConsole;
using vorlenka::testing::lines_of;
using vorlenka::testing::MemoryFileSystem;

constexpr std::size_t banner_lines = 3;

[[noreturn]] void broken(std::string_view what) {
  std::fprintf(stderr, "described run invariant broken: %.*s\n", static_cast<int>(what.size()),
               what.data());
  std::abort();
}

// A tape file whose checksums are wrong on purpose: copied, they stay so.
const Bytes odd_tape = {0x03, 0x00, 0xFF, 0x01, 0x02};

MemoryFileSystem described_files(const std::uint8_t* data, std::size_t size) {
  MemoryFileSystem files;
  files.add_file("d.txt", Bytes(data, data + size));
  files.add_file("a.bin", {0x3E, 0x04, 0xD3, 0xFE, 0xC9});
  files.add_file("s.scr", Bytes(6912, 0x55));
  files.add_file("b.bin", Bytes(16384, 0x0B));
  files.add_file("t.tap", odd_tape);
  files.add_directory("D");
  files.add_file("out.tap", {0xAA});
  return files;
}

std::size_t line_count(const std::uint8_t* data, std::size_t size) {
  std::size_t lines = size == 0 ? 0 : 1;
  for (std::size_t i = 0; i + 1 < size; ++i) {
    lines += data[i] == '\n' ? 1 : 0;
  }
  return lines;
}

void check_problems(const std::vector<std::string>& lines, std::size_t description_lines) {
  if (lines.size() <= banner_lines) {
    broken("status 1 without a problem");
  }
  unsigned long previous = 0;
  for (std::size_t i = banner_lines; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (!line.starts_with("d.txt:")) {
      broken("a line after the banner that is no problem of the description");
    }
    char* end = nullptr;
    const unsigned long number = std::strtoul(line.c_str() + 6, &end, 10);
    if (end == line.c_str() + 6 || std::string_view(end).substr(0, 2) != ": " || number == 0 ||
        number > description_lines || number < previous) {
      broken("a problem whose line number is not in line order within the description");
    }
    previous = number;
  }
}

// The blocks of a tape copied from t.tap are the only ones whose checksums may be wrong.
void check_tape(const Bytes& tape) {
  std::size_t at = 0;
  while (at < tape.size()) {
    if (at + 2 > tape.size()) {
      broken("the tape ends inside a length word");
    }
    const std::size_t length = tape[at] + (std::size_t{tape[at + 1]} << 8U);
    if (length < 2 || at + 2 + length > tape.size()) {
      broken("a block that is not whole");
    }
    const Bytes block(tape.begin() + static_cast<std::ptrdiff_t>(at),
                      tape.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
    std::uint8_t sum = 0;
    for (std::size_t i = 2; i < block.size(); ++i) {
      sum = static_cast<std::uint8_t>(sum ^ block[i]);
    }
    if (sum != 0 && block != odd_tape) {
      broken("a block with a wrong checksum that no tape file holds");
    }
    at += 2 + length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemoryFileSystem files = described_files(data, size);
  const std::vector<std::string> names = files.file_names();
  CapturedConsole console;
  const ExitStatus status = vorlenka::run_program("d.txt out.tap -t", console, files);
  if (status != ExitStatus::normal && status != ExitStatus::error) {
    broken("a described run that ended other than normally or with an error");
  }
  if (files.file_names() != names || files.new_files_open() != 0) {
    broken("a described run that made or left a file of its own");
  }
  if (files.contents("d.txt") != Bytes(data, data + size)) {
    broken("the description changed");
  }
  if (status == ExitStatus::error) {
    check_problems(lines_of(console.output), line_count(data, size));
    if (files.contents("out.tap") != Bytes{0xAA}) {
      broken("a refused description changed the output");
    }
    return 0;
  }
  check_tape(files.contents("out.tap"));
  return 0;
}
