#include "platform/posix/posix_key_wait.hpp"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace vorlenka::platform {

namespace {

constexpr int pause_milliseconds = 200;
// The bytes of one key (an arrow or function key, a UTF-8 letter) or of a
// paste follow each other within milliseconds.
constexpr int key_gap_milliseconds = 50;
constexpr auto longest_key = std::chrono::milliseconds(500);
constexpr int most_reads = 1000;  // of input typed ahead, before the rest is flushed

// The terminal's settings before the key wait and during it, for the signal
// handlers.
termios settings_before_wait{};
termios settings_while_waiting{};

void raw_mode_if_in_foreground() {
  // In the background, setting the modes would stop the process; the read
  // stops it instead, and the continue that follows sets them.
  if (terminal_in_foreground()) {
    (void)tcsetattr(STDIN_FILENO, TCSANOW, &settings_while_waiting);
  }
}

void restore_terminal_and_end(int signal_number) {
  (void)tcsetattr(STDIN_FILENO, TCSANOW, &settings_before_wait);
  (void)signal(signal_number, SIG_DFL);
  (void)raise(signal_number);
}

void restore_terminal_and_stop(int signal_number) {
  const int saved_errno = errno;
  (void)tcsetattr(STDIN_FILENO, TCSANOW, &settings_before_wait);
  (void)signal(signal_number, SIG_DFL);
  sigset_t stop;
  (void)sigemptyset(&stop);
  (void)sigaddset(&stop, signal_number);
  (void)sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  (void)raise(signal_number);  // the process stops here until it is continued
  (void)signal(signal_number, restore_terminal_and_stop);
  raw_mode_if_in_foreground();
  errno = saved_errno;
}

void raw_mode_again(int /*signal_number*/) {
  const int saved_errno = errno;
  raw_mode_if_in_foreground();
  errno = saved_errno;
}

struct Handler {
  int signal_number;
  void (*handle)(int);
};

// Signals that end the process restore the terminal first; a stop from outside
// restores it too, and a continue sets raw mode again.
constexpr std::array<Handler, 6> handlers{{
    {SIGINT, restore_terminal_and_end},
    {SIGTERM, restore_terminal_and_end},
    {SIGHUP, restore_terminal_and_end},
    {SIGQUIT, restore_terminal_and_end},
    {SIGTSTP, restore_terminal_and_stop},
    {SIGCONT, raw_mode_again},
}};

// A signal the process was started to ignore stays ignored.
struct sigaction catch_unless_ignored(const Handler& handler) {
  struct sigaction previous {};
  (void)sigaction(handler.signal_number, nullptr, &previous);
  if (previous.sa_handler != SIG_IGN) {
    struct sigaction action {};
    action.sa_handler = handler.handle;
    (void)sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    (void)sigaction(handler.signal_number, &action, nullptr);
  }
  return previous;
}

sigset_t handled_signals() {
  sigset_t set;
  (void)sigemptyset(&set);
  for (const Handler& handler : handlers) {
    (void)sigaddset(&set, handler.signal_number);
  }
  return set;
}

// Puts the terminal in raw mode for as long as it lives, and back as it was,
// also when a signal ends or stops the process meanwhile. Ctrl-C, Ctrl-Z,
// Ctrl-S and Ctrl-Q are keys like any other.
class RawMode {
 public:
  explicit RawMode(const termios& settings) {
    settings_before_wait = settings;
    settings_while_waiting = settings;
    cfmakeraw(&settings_while_waiting);
    settings_while_waiting.c_cc[VMIN] = 1;
    settings_while_waiting.c_cc[VTIME] = 0;
    for (std::size_t i = 0; i < handlers.size(); ++i) {
      previous_[i] = catch_unless_ignored(handlers[i]);
    }
    (void)tcsetattr(STDIN_FILENO, TCSANOW, &settings_while_waiting);
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  ~RawMode() {
    // A signal meanwhile takes effect once the terminal is restored.
    const sigset_t handled = handled_signals();
    sigset_t before{};
    (void)sigprocmask(SIG_BLOCK, &handled, &before);
    (void)tcsetattr(STDIN_FILENO, TCSANOW, &settings_before_wait);
    for (std::size_t i = 0; i < handlers.size(); ++i) {
      (void)sigaction(handlers[i].signal_number, &previous_[i], nullptr);
    }
    (void)sigprocmask(SIG_SETMASK, &before, nullptr);
  }

 private:
  std::array<struct sigaction, handlers.size()> previous_{};
};

bool input_waiting(int timeout_milliseconds) {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  return poll(&input, 1, timeout_milliseconds) > 0;
}

// Reads what is waiting into the buffer; 0 at an end of input or when the
// terminal cannot be read, negative when a signal came first.
ssize_t read_waiting(std::array<char, 256>& buffer) {
  const ssize_t got = read(STDIN_FILENO, buffer.data(), buffer.size());
  if (got < 0) {
    return errno == EINTR ? -1 : 0;
  }
  return got;
}

// In the terminal's line mode, an end of input typed ahead of the wait (as a
// program feeding a pseudo-terminal sends when its own input ends) reads as an
// empty read, after the complete lines typed before it.
bool end_of_input_typed_ahead(const termios& settings) {
  if ((settings.c_lflag & static_cast<tcflag_t>(ICANON)) == 0) {
    return false;
  }
  std::array<char, 256> line{};
  for (int reads = 0; reads < most_reads && input_waiting(0); ++reads) {
    if (read_waiting(line) == 0) {
      return true;
    }
  }
  return false;
}

// Drops the key presses typed ahead of the wait; true when the terminal's end
// of input character, typed once raw mode was set, was among them.
bool discard_typed_ahead(const termios& settings) {
  const bool line_mode = (settings.c_lflag & static_cast<tcflag_t>(ICANON)) != 0 &&
                         settings.c_cc[VEOF] != _POSIX_VDISABLE;
  const auto end_of_input = static_cast<char>(settings.c_cc[VEOF]);
  std::array<char, 256> keys{};
  for (int reads = 0; reads < most_reads && input_waiting(0); ++reads) {
    const ssize_t got = read_waiting(keys);
    if (got == 0) {
      return true;
    }
    if (line_mode && got > 0 &&
        std::memchr(keys.data(), end_of_input, static_cast<std::size_t>(got)) != nullptr) {
      return true;
    }
  }
  (void)tcflush(STDIN_FILENO, TCIFLUSH);
  return false;
}

void read_first_byte_of_key() {
  char key = 0;
  ssize_t got = 0;
  do {
    got = read(STDIN_FILENO, &key, 1);
  } while (got < 0 && errno == EINTR);
  // An end of input (a closed terminal) ends the wait as a key press does.
}

void discard_rest_of_key() {
  const auto deadline = std::chrono::steady_clock::now() + longest_key;
  std::array<char, 256> rest{};
  while (std::chrono::steady_clock::now() < deadline && input_waiting(key_gap_milliseconds)) {
    if (read_waiting(rest) == 0) {
      break;
    }
  }
  (void)tcflush(STDIN_FILENO, TCIFLUSH);
}

}  // namespace

bool terminal_in_foreground() {
  // Not the controlling terminal (-1), or one without a foreground group (0).
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  return foreground <= 0 || foreground == getpgrp();
}

void wait_for_key_press() {
  termios settings{};
  if (tcgetattr(STDIN_FILENO, &settings) != 0) {
    read_first_byte_of_key();
    return;
  }
  if (end_of_input_typed_ahead(settings)) {
    return;
  }
  const RawMode raw(settings);
  (void)poll(nullptr, 0, pause_milliseconds);
  if (discard_typed_ahead(settings)) {
    return;
  }
  read_first_byte_of_key();
  discard_rest_of_key();
}

}  // namespace vorlenka::platform
