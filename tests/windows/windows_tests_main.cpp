// GoogleTest's main, and child modes for the tests that need a process to end
// abruptly or a console to interrupt:
//   --abandon-new-file NAME: starts a new file for the output NAME, writes to it
//     and ends the process with status 3, running no destructor;
//   --ctrl-c-while-writing NAME publish|abandon: starts a new file for NAME, has
//     Ctrl-C sent to the console, writes the new file and publishes it or throws
//     it away, saying so on standard output; the Ctrl-C is to end the process
//     then, before it says "continued".
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/windows/windows_file_system.hpp"

namespace {

int abandon_new_file(const char* output) {
  vorlenka::platform::WindowsFileSystem files;
  std::unique_ptr<vorlenka::platform::NewFile> file;
  const std::uint8_t bytes[] = {1, 2, 3};
  if (files.create_new(output, file) != vorlenka::Failure::none ||
      file->write_at(0, bytes) != vorlenka::Failure::none) {
    return 1;
  }
  ExitProcess(3);
}

int ctrl_c_while_writing(const char* output, bool publish) {
  vorlenka::platform::WindowsFileSystem files;
  std::unique_ptr<vorlenka::platform::NewFile> file;
  const std::uint8_t bytes[] = {'n', 'e', 'w'};
  if (files.create_new(output, file) != vorlenka::Failure::none) {
    return 1;
  }
  if (GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) == FALSE) {
    return 4;  // no console to interrupt
  }
  Sleep(300);  // the console's handler runs meanwhile, in a thread of its own
  if (file->write_at(0, bytes) != vorlenka::Failure::none ||
      (publish &&
       file->publish(vorlenka::platform::Placement::replace) != vorlenka::Failure::none)) {
    return 1;
  }
  std::puts(publish ? "published" : "discarded");
  (void)std::fflush(stdout);
  file.reset();
  Sleep(3000);
  std::puts("continued");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--abandon-new-file") == 0) {
    return abandon_new_file(argv[2]);
  }
  if (argc == 4 && std::strcmp(argv[1], "--ctrl-c-while-writing") == 0) {
    return ctrl_c_while_writing(argv[2], std::strcmp(argv[3], "publish") == 0);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
