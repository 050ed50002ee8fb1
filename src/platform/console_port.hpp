#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file_system.hpp"

namespace vorlenka::platform {

// Standard output, error and input as the console sees them.
class ConsolePort {
 public:
  virtual ~ConsolePort() = default;
  // Writes the bytes to standard output at once. A failed write is lost.
  virtual void write(std::string_view bytes) = 0;
  // Writes the text and the platform's line end (LF, or CR LF on Windows) to
  // standard error at once. A failed write is lost.
  virtual void write_error_line(std::string_view text) = 0;
  // The device and inode of standard output when it is a plain file;
  // exists is false for anything else (a terminal, a pipe, a device).
  virtual FileFacts output_file() const = 0;
  // The same for standard error.
  virtual FileFacts error_file() const = 0;
  virtual bool output_is_terminal() const = 0;
  virtual bool input_is_terminal() const = 0;
  virtual bool error_is_terminal() const = 0;
  // Columns of the terminal on standard output; 0 when unknown or redirected.
  virtual int terminal_width() const = 0;
  // Columns that the terminal on standard output gives one character, under
  // the user's locale; negative for a character that is not printable there.
  virtual int display_width(char32_t code_point) const = 0;
  // False while the process is a background job of the terminal on standard
  // input: it must not wait for a key there.
  virtual bool input_in_foreground() const = 0;
  // Discards waiting key presses, then waits for one key press without echo,
  // and takes the whole key: nothing of it is left for the next program.
  virtual void wait_for_key() = 0;
  // The system's own text for one of its error numbers (errno, or a Win32
  // error), on one line without a full stop; empty when it has none.
  virtual std::string system_error_text(std::uint32_t number) const = 0;
};

}  // namespace vorlenka::platform
