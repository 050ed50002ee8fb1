#pragma once

#include <locale.h>

#include "platform/console_port.hpp"

namespace vorlenka::platform {

// Standard output, error and input of the process.
class LinuxConsole final : public ConsolePort {
 public:
  LinuxConsole();
  LinuxConsole(const LinuxConsole&) = delete;
  LinuxConsole& operator=(const LinuxConsole&) = delete;
  ~LinuxConsole() override;

  void write(std::string_view bytes) override;
  void write_error_line(std::string_view text) override;
  FileFacts output_file() const override;
  FileFacts error_file() const override;
  bool output_is_terminal() const override { return output_is_terminal_; }
  bool input_is_terminal() const override { return input_is_terminal_; }
  bool error_is_terminal() const override { return error_is_terminal_; }
  int terminal_width() const override { return terminal_width_; }
  int display_width(char32_t code_point) const override;
  bool input_in_foreground() const override;
  void wait_for_key() override;
  std::string system_error_text(std::uint32_t number) const override;

 private:
  bool output_is_terminal_;
  bool input_is_terminal_;
  bool error_is_terminal_;
  int terminal_width_;
  // The character classes of the user's locale, for display widths on the
  // terminal; none when output is redirected or the locale is unknown.
  locale_t user_characters_;
};

}  // namespace vorlenka::platform
