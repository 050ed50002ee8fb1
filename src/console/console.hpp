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
  bool error_is_console = false;
  // Nothing goes to standard output, and no key is waited for: each warning
  // and error is one line on standard error.
  bool quiet = false;
  int line_width = 80;
  int column = 0;  // character positions used on the current line
};

// Derives the console's state from the streams, once, before the banner.
ConsoleState console_state_of(const platform::ConsolePort& port);

// The four hexadecimal digits, colon and four digits that name a failing call.
std::string failure_location(const std::source_location& where);

// The line discipline of all console text. A text that does not fit on the
// current line goes whole to the next one; every write reaches standard
// output at once. Quiet, only the messages and the fatal report are written,
// each as one line on standard error after the program's name.
class Console {
 public:
  explicit Console(platform::ConsolePort& port);

  // From here on, the run is quiet.
  void make_quiet() { state_.quiet = true; }

  void write_text(std::string_view text);
  void write_line(std::string_view text);
  // Text that came from the user, such as a name: on a terminal, without the
  // control characters that would act on it.
  void write_echo(std::string_view text);
  // A message of the table, and the empty line after it where it has one.
  void write_message(const messages::Message& message);
  // The same, naming what it concerns (a file or word as typed) when quiet,
  // as the fatal report does; an empty subject names nothing.
  void write_message(const messages::Message& message, std::string_view subject);
  // A message of the run's own making that holds text from the user, as a
  // description's problem: one whole line, on standard error when quiet.
  void write_echoed_message(std::string_view text);
  // A message made of a fixed start, a text from the user and the message's
  // end, on one line.
  void write_message(std::string_view start, std::string_view echoed, const messages::Message& end);

  // The fatal report's lines, written outside the line discipline. Quiet, it
  // is one line naming its subject, the name of a file or word as typed, and
  // ending with the system's reason where a system call failed.
  void write_fatal_report(Failure failure, const std::source_location& where,
                          std::string_view subject = {});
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
  // One line on standard error: the program's name, then the text without
  // the blanks at its end.
  void write_error_line(std::string_view text);
  std::string echo_on_error(std::string_view text) const;
  // " (the system's text)" for a failure that a system call gave, else nothing.
  std::string system_reason(Failure failure) const;

  platform::ConsolePort& port_;
  ConsoleState state_;
};

}  // namespace vorlenka
