#include "cli/driver.hpp"
#include "platform/process.hpp"

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  vorlenka::platform::Process process(argc, argv);
  return static_cast<int>(
      vorlenka::run_program(process.arguments(), process.console(), process.files()));
}
