#include "platform/process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <vector>

#include "platform/linux/linux_console.hpp"
#include "platform/linux/linux_file_system.hpp"

namespace vorlenka::platform {

namespace {

// Puts /dev/null on any of descriptors 0, 1 and 2 that is closed, so that no
// file the run opens can take the place of a standard stream.
void open_missing_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // open gives the lowest free descriptor, which is this one.
      if (::open("/dev/null", O_RDWR | O_NOCTTY) != fd) {
        ::_exit(2);
      }
    }
  }
}

// Signals that must not end a run: a closed console pipe loses text only,
// and a file size limit is met as a full disk.
void ignore_signals_of_output() {
  (void)std::signal(SIGPIPE, SIG_IGN);
  (void)std::signal(SIGXFSZ, SIG_IGN);
}

// Runs before the members of Pieces are made, so that none of them can be
// given a standard stream's descriptor.
bool prepare_process() {
  open_missing_standard_streams();
  ignore_signals_of_output();
  return true;
}

}  // namespace

struct Process::Pieces {
  bool prepared = prepare_process();
  std::vector<std::string_view> arguments;
  LinuxConsole console;
  LinuxFileSystem files;
};

Process::Process(int argc, NativeChar** argv) : pieces_(std::make_unique<Pieces>()) {
  pieces_->arguments.reserve(argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
  for (int i = 1; i < argc; ++i) {
    pieces_->arguments.emplace_back(argv[i]);
  }
  hand_out(pieces_->arguments, pieces_->console, pieces_->files);
}

Process::~Process() = default;

}  // namespace vorlenka::platform
