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
  void write_error_line(std::string_view text) override {
    errors += text;
    errors += '\n';
  }
  platform::FileFacts output_file() const override { return output_facts; }
  platform::FileFacts error_file() const override { return error_facts; }
  bool output_is_terminal() const override { return output_terminal; }
  bool input_is_terminal() const override { return input_terminal; }
  bool error_is_terminal() const override { return error_terminal; }
  int terminal_width() const override { return width; }
  // Widths as a UTF-8 terminal gives them to the kinds of character the tests
  // use: C1 controls are not printable, combining accents take no column,
  // CJK ideographs take two, everything else one.
  int display_width(char32_t code_point) const override {
    if (code_point >= 0x80 && code_point < 0xA0) {
      return -1;
    }
    if (code_point >= 0x300 && code_point < 0x370) {
      return 0;
    }
    if (code_point >= 0x4E00 && code_point < 0xA000) {
      return 2;
    }
    return 1;
  }
  bool input_in_foreground() const override { return foreground; }
  void wait_for_key() override { ++key_waits; }
  // A made-up text that shows the number it was asked for.
  std::string system_error_text(std::uint32_t number) const override {
    return number == 0 ? "" : "system error " + std::to_string(number);
  }

  std::string output;
  std::vector<std::string> writes;
  std::string errors;                // every line written to standard error
  platform::FileFacts output_facts;  // standard output is this file when it exists
  platform::FileFacts error_facts;   // and standard error this one
  bool output_terminal = false;
  bool input_terminal = false;
  bool error_terminal = false;
  int width = 0;
  bool foreground = true;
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
