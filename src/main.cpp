#include "cli/driver.hpp"
#include "platform/posix_console.hpp"
#include "platform/posix_file_system.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
  vorlenka::platform::open_missing_standard_streams();
  vorlenka::platform::ignore_signals_of_output();
  vorlenka::platform::PosixConsole console;
  vorlenka::platform::PosixFileSystem files;
  const auto arguments = vorlenka::platform::arguments_of(argc, argv);
  return static_cast<int>(vorlenka::run_program(arguments, console, files));
}
