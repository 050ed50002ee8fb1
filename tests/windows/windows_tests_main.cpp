// GoogleTest's main, and a child mode for the tests that need a process to end
// abruptly: --abandon-new-file NAME starts a new file for the output NAME,
// writes to it and ends the process with status 3, running no destructor.
#include <gtest/gtest.h>
#include <windows.h>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--abandon-new-file") == 0) {
    return abandon_new_file(argv[2]);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
