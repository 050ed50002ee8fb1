#include "platform/posix_console.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace vorlenka::platform {

namespace {

int width_of_terminal(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) {
    return 0;
  }
  return size.ws_col;
}

// The terminal's settings before the key wait, for a signal that ends the
// process during it.
termios settings_before_wait{};

void restore_terminal_and_end(int signal_number) {
  (void)tcsetattr(STDIN_FILENO, TCSANOW, &settings_before_wait);
  (void)signal(signal_number, SIG_DFL);
  (void)raise(signal_number);
}

// A signal the process was started to ignore stays ignored.
void catch_unless_ignored(int signal_number) {
  struct sigaction current {};
  if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) {
    (void)signal(signal_number, restore_terminal_and_end);
  }
}

// Puts the terminal in raw mode for as long as it lives, and back as it was,
// also when a signal ends the process meanwhile. Ctrl-C is a key like any other.
class RawMode {
 public:
  RawMode() : saved_(tcgetattr(STDIN_FILENO, &settings_before_wait) == 0) {
    if (!saved_) {
      return;
    }
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      catch_unless_ignored(signal_number);
    }
    termios raw = settings_before_wait;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    (void)tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  ~RawMode() {
    if (saved_) {
      (void)tcsetattr(STDIN_FILENO, TCSANOW, &settings_before_wait);
    }
  }

 private:
  bool saved_;
};

}  // namespace

PosixConsole::PosixConsole()
    : output_is_terminal_(isatty(STDOUT_FILENO) == 1),
      input_is_terminal_(isatty(STDIN_FILENO) == 1),
      terminal_width_(output_is_terminal_ ? width_of_terminal(STDOUT_FILENO) : 0) {}

void PosixConsole::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;  // a failed console write is lost; the run goes on
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void PosixConsole::wait_for_key() {
  constexpr int pause_milliseconds = 200;
  const RawMode raw;
  (void)poll(nullptr, 0, pause_milliseconds);
  (void)tcflush(STDIN_FILENO, TCIFLUSH);
  char key = 0;
  ssize_t got = 0;
  do {
    got = read(STDIN_FILENO, &key, 1);
  } while (got < 0 && errno == EINTR);
  // An end of input (a closed terminal) ends the wait as a key press does.
}

}  // namespace vorlenka::platform
