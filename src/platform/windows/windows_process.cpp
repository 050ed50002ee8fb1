#include "platform/process.hpp"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/windows/windows_console.hpp"
#include "platform/windows/windows_file_system.hpp"
#include "platform/windows/windows_text.hpp"

namespace vorlenka::platform {

namespace {

// Puts the C runtime's standard streams in binary mode, so that nothing
// written through them turns CR LF into CR CR LF. Runs before the members of
// Pieces are made.
bool prepare_process() {
  (void)_setmode(_fileno(stdin), _O_BINARY);
  (void)_setmode(_fileno(stdout), _O_BINARY);
  (void)_setmode(_fileno(stderr), _O_BINARY);
  return true;
}

}  // namespace

struct Process::Pieces {
  bool prepared = prepare_process();
  std::vector<std::string> texts;  // each argument in UTF-8, as typed
  std::vector<std::string_view> arguments;
  WindowsConsole console;
  WindowsFileSystem files;
};

// wmain gives the arguments in UTF-16, whatever the code page.
Process::Process(int argc, NativeChar** argv) : pieces_(std::make_unique<Pieces>()) {
  for (int i = 1; i < argc; ++i) {
    pieces_->texts.push_back(utf8_of(argv[i]));
  }
  pieces_->arguments.assign(pieces_->texts.begin(), pieces_->texts.end());
  hand_out(pieces_->arguments, pieces_->console, pieces_->files);
}

Process::~Process() = default;

}  // namespace vorlenka::platform
