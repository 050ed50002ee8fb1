#include "platform/process.hpp"

// What a process gives the run, the same on every system; each system's own
// file makes the pieces.
namespace vorlenka::platform {

void Process::hand_out(std::span<const std::string_view> arguments, ConsolePort& console,
                       FileSystem& files) {
  arguments_ = arguments;
  console_ = &console;
  files_ = &files;
}

std::span<const std::string_view> Process::arguments() const {
  return arguments_;
}

ConsolePort& Process::console() {
  return *console_;
}

FileSystem& Process::files() {
  return *files_;
}

}  // namespace vorlenka::platform
