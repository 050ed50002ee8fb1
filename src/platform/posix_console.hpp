/*
 * Terminal queries are answered from values taken once at construction; writing and the key wait
 * are separate calls.
 */
#pragma once

#include "platform/console_port.hpp"

namespace vorlenka::platform {

// Standard output and input of the process.
class PosixConsole final : public ConsolePort {
 public:
  PosixConsole();
  void write(std::string_view bytes) override;
  bool output_is_terminal() const override { return output_is_terminal_; }
  bool input_is_terminal() const override { return input_is_terminal_; }
  int terminal_width() const override { return terminal_width_; }
  void wait_for_key() override;

 private:
  // Must stay declared before terminal_width_, whose initializer reads it.
  bool output_is_terminal_;
  bool input_is_terminal_;
  // 0 when output is no terminal or its size cannot be read.
  int terminal_width_;
};

}  // namespace vorlenka::platform
