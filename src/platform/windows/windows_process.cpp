#include "platform/windows/windows_process.hpp"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cwchar>

#include "platform/windows/windows_text.hpp"

namespace vorlenka::platform {

std::vector<std::string> arguments_of(int argc, const wchar_t* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) {
    arguments.push_back(utf8_of(argv[i]));
  }
  return arguments;
}

void use_binary_standard_streams() {
  (void)_setmode(_fileno(stdin), _O_BINARY);
  (void)_setmode(_fileno(stdout), _O_BINARY);
  (void)_setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace vorlenka::platform
