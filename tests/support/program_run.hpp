#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/driver.hpp"
#include "support/captured_console.hpp"
#include "support/expected_output.hpp"
#include "support/memory_file_system.hpp"

namespace vorlenka::testing {

struct RunOutcome {
  ExitStatus status;
  std::string output;              // every byte written to standard output
  std::vector<std::string> lines;  // the output split at its line ends
  std::string errors;              // every line written to standard error
};

// Runs the whole program in-process on the typed command tail.
inline RunOutcome run_program_on(MemoryFileSystem& files, std::string_view tail,
                                 CapturedConsole console = {}) {
  const ExitStatus status = run_program(tail, console, files);
  return {status, console.output, lines_of(console.output), console.errors};
}

// Runs the whole program in-process on the argument list.
inline RunOutcome run_program_on(MemoryFileSystem& files, Arguments arguments,
                                 CapturedConsole console = {}) {
  const ExitStatus status = run_program(arguments, console, files);
  return {status, console.output, lines_of(console.output), console.errors};
}

// The lines after the banner's.
inline std::vector<std::string> after_banner(const RunOutcome& outcome) {
  if (outcome.lines.size() < banner_lines.size()) {
    return {};
  }
  return {outcome.lines.begin() + banner_lines.size(), outcome.lines.end()};
}

}  // namespace vorlenka::testing
