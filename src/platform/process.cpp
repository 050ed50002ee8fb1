/*
 * Prepares a process: it takes the arguments after the program's name, fills closed standard
 * streams and turns two fatal output signals into write errors.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace vorlenka::platform {

std::vector<std::string_view> arguments_of(int argc, const char* const* argv) {
  return argc > 1 ? std::vector<std::string_view>(argv + 1, argv + argc)
                  : std::vector<std::string_view>();
}

void open_missing_standard_streams() {
  // Goes upwards, so that lower numbers are already taken when open picks one.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // open gives the lowest free descriptor, which is this one.
      if (::open("/dev/null", O_RDWR | O_NOCTTY) != fd) {
        ::_exit(2);
      }
    }
  }
}

void ignore_signals_of_output() {
  (void)std::signal(SIGPIPE, SIG_IGN);
  (void)std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace vorlenka::platform
