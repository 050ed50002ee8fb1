#include "platform/linux/linux_key_wait.hpp"

#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "platform/linux/linux_interrupts.hpp"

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

constexpr int last_signal = 64;

constexpr std::uint64_t bit(int signal_number) {
  return std::uint64_t{1} << static_cast<unsigned>(signal_number - 1);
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

// The signals that would end the process as they come, their action being the
// default one: neither ignored (as SIGPIPE is here, or one the process was
// started to ignore) nor caught. The C library tells nothing of 32 and 33,
// which it keeps for threads this program does not make, and sets none there.
std::uint64_t ending_at_default() {
  const std::uint64_t ending = ending_signals();
  std::uint64_t set = 0;
  for (int signal_number = 1; signal_number <= last_signal; ++signal_number) {
    struct sigaction action {};
    if ((ending & bit(signal_number)) != 0 &&
        (sigaction(signal_number, nullptr, &action) != 0 || action.sa_handler == SIG_DFL)) {
      set |= bit(signal_number);
    }
  }
  return set;
}

// The stop and the continue signals, caught through the C library unless the
// process was started to ignore them.
using Handle = void (*)(int);
struct StopSignal {
  int number;
  Handle handle;
};
constexpr std::array<StopSignal, 2> stop_signals = {
    {{SIGTSTP, restore_terminal_and_stop}, {SIGCONT, raw_mode_again}}};

// Puts the terminal in raw mode for as long as it lives, and back as it was,
// also when a signal ends or stops the process meanwhile. Ctrl-C, Ctrl-Z,
// Ctrl-S and Ctrl-Q are keys like any other. A signal that would end the
// process is held back, and ends the wait: it takes effect once the terminal
// is restored. A stop from outside restores the terminal too, and a continue
// sets raw mode again.
class RawMode {
 public:
  explicit RawMode(const termios& settings) : ending_(ending_at_default()) {
    settings_before_wait = settings;
    settings_while_waiting = settings;
    cfmakeraw(&settings_while_waiting);
    settings_while_waiting.c_cc[VMIN] = 1;
    settings_while_waiting.c_cc[VTIME] = 0;
    catch_stops();
    (void)tcsetattr(STDIN_FILENO, TCSANOW, &settings_while_waiting);
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  ~RawMode() {
    // A stop meanwhile takes effect once the terminal is restored.
    sigset_t stops;
    sigset_t before;
    (void)sigemptyset(&stops);
    for (const StopSignal& stop : stop_signals) {
      (void)sigaddset(&stops, stop.number);
    }
    (void)sigprocmask(SIG_BLOCK, &stops, &before);
    (void)tcsetattr(STDIN_FILENO, TCSANOW, &settings_before_wait);
    for (std::size_t i = 0; i < stop_signals.size(); ++i) {
      if (caught_[i]) {
        (void)sigaction(stop_signals[i].number, &previous_[i], nullptr);
      }
      if (sigismember(&before, stop_signals[i].number) == 1) {
        (void)sigdelset(&stops, stop_signals[i].number);
      }
    }
    (void)sigprocmask(SIG_UNBLOCK, &stops, nullptr);
  }  // ending_ goes last: a signal held back takes effect here

  // Reads ready when a signal has ended the wait; -1 when none is watched.
  int signals() const { return ending_.descriptor(); }

 private:
  void catch_stops() {
    for (std::size_t i = 0; i < stop_signals.size(); ++i) {
      if (sigaction(stop_signals[i].number, nullptr, &previous_[i]) != 0 ||
          previous_[i].sa_handler != SIG_DFL) {
        continue;
      }
      struct sigaction action {};
      action.sa_handler = stop_signals[i].handle;
      (void)sigemptyset(&action.sa_mask);
      action.sa_flags = SA_RESTART;
      caught_[i] = sigaction(stop_signals[i].number, &action, nullptr) == 0;
    }
  }

  HeldSignals ending_;
  std::array<struct sigaction, stop_signals.size()> previous_{};
  std::array<bool, stop_signals.size()> caught_{};
};

// What a wait on the terminal and the held signals ends with.
enum class Ready { input, signal, neither };

Ready wait_for(int signals, int timeout_milliseconds) {
  // poll passes over a descriptor of -1.
  std::array<pollfd, 2> watched{{{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}}};
  if (poll(watched.data(), watched.size(), timeout_milliseconds) <= 0) {
    return Ready::neither;
  }
  if (watched[1].revents != 0) {
    return Ready::signal;
  }
  return watched[0].revents != 0 ? Ready::input : Ready::neither;
}

bool input_waiting(int timeout_milliseconds) {
  return wait_for(-1, timeout_milliseconds) == Ready::input;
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

// Lets the keys typed just before the wait arrive; true when a signal ended it.
bool pause_ended_by_signal(int signals) {
  pollfd watched{signals, POLLIN, 0};
  return poll(&watched, 1, pause_milliseconds) > 0;
}

// Drops the key presses typed ahead of the wait; true when that ends the wait:
// a signal came, or the terminal's end of input character, typed once raw mode
// was set, was among them.
bool discard_typed_ahead(const termios& settings, int signals) {
  const bool line_mode = (settings.c_lflag & static_cast<tcflag_t>(ICANON)) != 0 &&
                         settings.c_cc[VEOF] != _POSIX_VDISABLE;
  const auto end_of_input = static_cast<char>(settings.c_cc[VEOF]);
  std::array<char, 256> keys{};
  for (int reads = 0; reads < most_reads; ++reads) {
    const Ready ready = wait_for(signals, 0);
    if (ready == Ready::signal) {
      return true;
    }
    if (ready != Ready::input) {
      break;
    }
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

// True when a signal came first.
bool read_first_byte_of_key(int signals) {
  Ready ready = Ready::neither;
  while (signals >= 0 && ready == Ready::neither) {
    ready = wait_for(signals, -1);
    if (ready == Ready::neither && errno != EINTR) {
      break;  // the byte is read below, as without a signal to watch
    }
  }
  if (ready == Ready::signal) {
    return true;
  }
  char key = 0;
  ssize_t got = 0;
  do {
    got = read(STDIN_FILENO, &key, 1);
  } while (got < 0 && errno == EINTR);
  // An end of input (a closed terminal) ends the wait as a key press does.
  return false;
}

void discard_rest_of_key(int signals) {
  const auto deadline = std::chrono::steady_clock::now() + longest_key;
  std::array<char, 256> rest{};
  while (std::chrono::steady_clock::now() < deadline) {
    const Ready ready = wait_for(signals, key_gap_milliseconds);
    if (ready == Ready::signal) {
      return;
    }
    if (ready != Ready::input || read_waiting(rest) == 0) {
      break;
    }
  }
  (void)tcflush(STDIN_FILENO, TCIFLUSH);
}

}  // namespace

HeldSignals::HeldSignals(std::uint64_t set) {
  if (set_kernel_mask(SIG_BLOCK, &set, &before_) != 0) {
    return;
  }
  held_ = true;
  descriptor_ = signal_descriptor(set & ~before_);
  if (descriptor_ < 0) {
    // Held back but not watched, a signal would wait for a key press.
    (void)set_kernel_mask(SIG_SETMASK, &before_, nullptr);
    held_ = false;
  }
}

HeldSignals::~HeldSignals() {
  if (descriptor_ >= 0) {
    (void)close(descriptor_);
  }
  if (held_) {
    (void)set_kernel_mask(SIG_SETMASK, &before_, nullptr);
  }
}

bool terminal_in_foreground() {
  // Not the controlling terminal (-1), or one without a foreground group (0).
  const pid_t foreground = tcgetpgrp(STDIN_FILENO);
  return foreground <= 0 || foreground == getpgrp();
}

void wait_for_key_press() {
  termios settings{};
  if (tcgetattr(STDIN_FILENO, &settings) != 0) {
    (void)read_first_byte_of_key(-1);
    return;
  }
  if (end_of_input_typed_ahead(settings)) {
    return;
  }
  const RawMode raw(settings);
  if (pause_ended_by_signal(raw.signals()) || discard_typed_ahead(settings, raw.signals()) ||
      read_first_byte_of_key(raw.signals())) {
    return;
  }
  discard_rest_of_key(raw.signals());
}

}  // namespace vorlenka::platform
