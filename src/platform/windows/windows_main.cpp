/*
 * Sets up the standard streams, the console and the file services, then hands the arguments to
 * run_program as one string and returns its result as the exit code.
 */
#include <string>
#include <vector>

#include "cli/driver.hpp"
#include "platform/windows/windows_console.hpp"
#include "platform/windows/windows_file_system.hpp"
#include "platform/windows/windows_process.hpp"

int wmain(int argc, wchar_t** argv) {
  vorlenka::platform::use_binary_standard_streams();
  vorlenka::platform::WindowsConsole console;
  vorlenka::platform::WindowsFileSystem files;
  const std::vector<std::string> arguments = vorlenka::platform::arguments_of(argc, argv);
  std::string tail;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // Arguments a and b give "a b".
    tail += i == 0 ? arguments[i] : ' ' + arguments[i];
  }
  return static_cast<int>(vorlenka::run_program(tail, console, files));
}
