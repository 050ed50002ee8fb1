#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/console_port.hpp"

namespace vorlenka::testing {

// A console that keeps every write, as standard output redirected to a file
// unless told it is a terminal.
class CapturedConsole final : public platform::ConsolePort {
 public:
  void write(std::string_view bytes) override {
    output += bytes;
    writes.emplace_back(bytes);
  }
  bool output_is_terminal() const override { return output_terminal; }
  bool input_is_terminal() const override { return input_terminal; }
  int terminal_width() const override { return width; }
  void wait_for_key() override { ++key_waits; }

  std::string output;
  std::vector<std::string> writes;
  bool output_terminal = false;
  bool input_terminal = false;
  int width = 0;
  int key_waits = 0;
};

// The lines of console output, split at CR LF; a last line without its line
// end is kept as it stands.
inline std::vector<std::string> lines_of(std::string_view output) {
  std::vector<std::string> lines;
  while (!output.empty()) {
    const auto end = output.find("\r\n");
    if (end == std::string_view::npos) {
      lines.emplace_back(output);
      break;
    }
    lines.emplace_back(output.substr(0, end));
    output.remove_prefix(end + 2);
  }
  return lines;
}

}  // namespace vorlenka::testing
