#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "common/failure.hpp"
#include "console/messages.hpp"
#include "platform/console_port.hpp"

namespace vorlenka {

struct ConsoleState {
  bool output_is_console = false;
  bool input_is_console = false;
  int line_width = 80;
  int column = 0;  // character positions used on the current line
};

// Derives the console's state from the streams, once, before the banner.
ConsoleState console_state_of(const platform::ConsolePort& port);

// The four hexadecimal digits, colon and four digits that name a failing call.
std::string failure_location(const std::source_location& where);

// The line discipline of all console text. A text that does not fit on the
// current line goes whole to the next one; every write reaches standard
// output at once.
class Console {
 public:
  explicit Console(platform::ConsolePort& port);

  void write_text(std::string_view text);
  void write_line(std::string_view text);
  // Text that came from the user, such as a name: on a terminal, without the
  // control characters that would act on it.
  void write_echo(std::string_view text);
  // A message of the table, and the empty line after it where it has one.
  void write_message(const messages::Message& message);

  // The fatal report's lines, written outside the line discipline.
  void write_fatal_report(Failure failure, const std::source_location& where);
  // The key wait that ends a fatal report when both streams are the console.
  void wait_for_key_if_console();

  const ConsoleState& state() const { return state_; }

 private:
  // One character as the column count sees it: its bytes and its columns.
  struct ScreenCharacter {
    std::size_t length;
    int columns;
  };

  void put_text(std::string_view text, std::string& bytes);
  ScreenCharacter screen_character_at(std::string_view text) const;
  long columns_of(std::string_view text) const;
  void put_character(char c, std::string& bytes);
  void put_glyph(std::string_view glyph, int columns, std::string& bytes);
  void put_line_end(std::string& bytes);

  platform::ConsolePort& port_;
  ConsoleState state_;
};

}  // namespace vorlenka
