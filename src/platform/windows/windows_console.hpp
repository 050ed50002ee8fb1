#pragma once

#include <windows.h>

#include "platform/console_port.hpp"

namespace vorlenka::platform {

// Standard output, error and input of the process. A stream is the console
// when the console accepts GetConsoleMode on it: NUL is a character device
// too, but no console. While the output or the error stream is the console
// its code page is UTF-8, so that names appear as typed; the old code page
// comes back when the port goes.
class WindowsConsole final : public ConsolePort {
 public:
  WindowsConsole();
  WindowsConsole(const WindowsConsole&) = delete;
  WindowsConsole& operator=(const WindowsConsole&) = delete;
  ~WindowsConsole() override;

  // On the console, a CR LF right after a line that filled the width is left
  // out: the console has already gone to the next line.
  void write(std::string_view bytes) override;
  // Ends the line with CR LF; on the console, as write does.
  void write_error_line(std::string_view text) override;
  FileFacts output_file() const override;
  FileFacts error_file() const override;
  bool output_is_terminal() const override { return output_is_console_; }
  bool input_is_terminal() const override { return input_is_console_; }
  bool error_is_terminal() const override { return error_is_console_; }
  int terminal_width() const override { return width_; }
  // From the character's type as Windows knows it: 0 for a combining mark, 2
  // for a full-width, ideographic, kana or Hangul one, -1 for a control
  // character or anything that is no Unicode character.
  int display_width(char32_t code_point) const override;
  // Windows has no background jobs on a console.
  bool input_in_foreground() const override { return true; }
  // Discards what was typed ahead, waits for a key press, then discards the
  // rest of that key and all that comes with it until the input is quiet.
  void wait_for_key() override;
  std::string system_error_text(std::uint32_t number) const override;

 private:
  HANDLE output_;
  HANDLE input_;
  HANDLE error_;
  bool output_is_console_;
  bool input_is_console_;
  bool error_is_console_;
  int width_;
  UINT code_page_before_ = 0;
  bool at_line_start_ = true;  // nothing written yet on the console's current line
};

}  // namespace vorlenka::platform
