#include "platform/linux/linux_key_wait.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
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
constexpr long kernel_set_size = sizeof(std::uint64_t);

// A signal's action as the kernel holds it, copied as a whole: the C library
// refuses signals 32 and 33, so their action is set through the system call,
// as a copy of the one the library set for another signal. The handler is the
// first member on the architectures Linux runs this on.
struct KernelAction {
  alignas(16) std::array<unsigned char, 64> bytes{};
  bool is_default() const {
    void* handler = nullptr;
    std::memcpy(static_cast<void*>(&handler), bytes.data(), sizeof handler);
    return handler == nullptr;
  }
};

bool kernel_action(int signal_number, const KernelAction* action, KernelAction* previous) {
  return ::syscall(SYS_rt_sigaction, signal_number, action, previous, kernel_set_size) == 0;
}

bool library_refuses(int signal_number) {
  return signal_number < SIGRTMIN && signal_number > SIGSYS;
}

void restore_terminal_and_end(int signal_number) {
  (void)tcsetattr(STDIN_FILENO, TCSANOW, &settings_before_wait);
  const KernelAction default_action{};
  (void)kernel_action(signal_number, &default_action, nullptr);
  // Blocked while this handler runs, it ends the process as the handler returns.
  (void)kill(getpid(), signal_number);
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

// Each signal that ends the process restores the terminal first; a stop from
// outside restores it too, and a continue sets raw mode again.
using Handle = void (*)(int);
Handle handler_for(int signal_number) {
  if (signal_number == SIGTSTP) {
    return restore_terminal_and_stop;
  }
  if (signal_number == SIGCONT) {
    return raw_mode_again;
  }
  const bool ends = (ending_signals() >> static_cast<unsigned>(signal_number - 1) & 1U) != 0;
  return ends ? restore_terminal_and_end : nullptr;
}

// Catches a signal with handle, unless the process was started to ignore it
// or something else took it; previous receives what to put back.
void catch_unless_taken(int signal_number, Handle handle, KernelAction& previous,
                        const KernelAction& model) {
  if (!kernel_action(signal_number, nullptr, &previous) || !previous.is_default()) {
    return;
  }
  if (library_refuses(signal_number)) {
    (void)kernel_action(signal_number, &model, nullptr);
    return;
  }
  struct sigaction action {};
  action.sa_handler = handle;
  (void)sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  (void)sigaction(signal_number, &action, nullptr);
}

// The kernel's form of an action the library sets, taken from SIGUSR1 and
// put back at once.
KernelAction library_action_for(Handle handle) {
  KernelAction before{};
  KernelAction model{};
  (void)kernel_action(SIGUSR1, nullptr, &before);
  struct sigaction action {};
  action.sa_handler = handle;
  (void)sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  (void)sigaction(SIGUSR1, &action, nullptr);
  (void)kernel_action(SIGUSR1, nullptr, &model);
  (void)kernel_action(SIGUSR1, &before, nullptr);
  return model;
}

std::uint64_t handled_signals() {
  std::uint64_t set = 0;
  for (int signal_number = 1; signal_number <= last_signal; ++signal_number) {
    if (handler_for(signal_number) != nullptr) {
      set |= std::uint64_t{1} << static_cast<unsigned>(signal_number - 1);
    }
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
    catch_signals();
    (void)tcsetattr(STDIN_FILENO, TCSANOW, &settings_while_waiting);
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
  ~RawMode() {
    // A signal meanwhile takes effect once the terminal is restored.
    const std::uint64_t handled = handled_signals();
    std::uint64_t before = 0;
    (void)::syscall(SYS_rt_sigprocmask, SIG_BLOCK, &handled, &before, kernel_set_size);
    (void)tcsetattr(STDIN_FILENO, TCSANOW, &settings_before_wait);
    for (int signal_number = 1; signal_number <= last_signal; ++signal_number) {
      if (handler_for(signal_number) != nullptr) {
        (void)kernel_action(signal_number, &previous_[static_cast<std::size_t>(signal_number)],
                            nullptr);
      }
    }
    (void)::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &before, nullptr, kernel_set_size);
  }

 private:
  void catch_signals() {
    const KernelAction model = library_action_for(restore_terminal_and_end);
    for (int signal_number = 1; signal_number <= last_signal; ++signal_number) {
      if (const Handle handle = handler_for(signal_number); handle != nullptr) {
        catch_unless_taken(signal_number, handle,
                           previous_[static_cast<std::size_t>(signal_number)], model);
      }
    }
  }

  std::array<KernelAction, last_signal + 1> previous_{};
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
