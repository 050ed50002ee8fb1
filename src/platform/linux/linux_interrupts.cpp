#include "platform/linux/linux_interrupts.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <initializer_list>

#include "platform/linux/linux_descriptor.hpp"
#include "platform/shared/deferred_interrupts.hpp"

namespace vorlenka::platform {

namespace {

constexpr int last_signal = 64;
constexpr long kernel_set_size = sizeof(std::uint64_t);

int holders = 0;                     // the program runs in one thread
std::uint64_t mask_before_hold = 0;  // what was blocked already, to put back as it was
struct Leftover {
  int directory = -1;
  const std::string* name = nullptr;
};
// A run replaces at most a few outputs at once, each with a new file and an exclusion.
std::array<Leftover, 8> leftovers;

constexpr std::uint64_t bit(int signal_number) {
  return std::uint64_t{1} << static_cast<unsigned>(signal_number - 1);
}

// The C library tells the actions of all but 32 and 33, which it keeps to
// itself and leaves at their default.
std::uint64_t ignored_signals() {
  std::uint64_t set = 0;
  for (int signal_number = 1; signal_number <= last_signal; ++signal_number) {
    struct sigaction action {};
    if (::sigaction(signal_number, nullptr, &action) == 0 && (action.sa_flags & SA_SIGINFO) == 0 &&
        action.sa_handler == SIG_IGN) {
      set |= bit(signal_number);
    }
  }
  return set;
}

// Held signals that would end the process once let through: not the ones it
// ignores, nor the ones it was started with blocked.
std::uint64_t signals_that_end_the_run() {
  return ending_signals() & ~mask_before_hold & ~ignored_signals();
}

// The held signal ends the run now: the named new file and the exclusion go
// first, then the signal comes through as it would at the end of the window.
[[noreturn]] void end_by(int signal_number) {
  for (const Leftover& leftover : leftovers) {
    if (leftover.name != nullptr && !leftover.name->empty()) {
      (void)::unlinkat(leftover.directory, leftover.name->c_str(), 0);
    }
  }
  (void)::syscall(SYS_tgkill, ::getpid(), ::gettid(), signal_number);
  (void)set_kernel_mask(SIG_SETMASK, &mask_before_hold, nullptr);
  ::_exit(128 + signal_number);  // reached only if something catches it
}

bool writable_now(int fd) {
  pollfd out{fd, POLLOUT, 0};
  return retrying([&] { return ::poll(&out, 1, 0); }) != 0;  // ready, or a failure the write meets
}

}  // namespace

int set_kernel_mask(int how, const std::uint64_t* set, std::uint64_t* before) {
  return static_cast<int>(::syscall(SYS_rt_sigprocmask, how, set, before, kernel_set_size));
}

int signal_descriptor(std::uint64_t set) {
  return static_cast<int>(
      ::syscall(SYS_signalfd4, -1, &set, kernel_set_size, SFD_CLOEXEC | SFD_NONBLOCK));
}

std::uint64_t ending_signals() {
  std::uint64_t set = ~std::uint64_t{0};
  for (const int kept :
       {SIGKILL, SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGCHLD, SIGURG, SIGWINCH}) {
    set &= ~bit(kept);
  }
  return set;
}

bool ending_signals_held() {
  return holders > 0;
}

void discard_when_ended(int directory, const std::string* name) {
  for (Leftover& leftover : leftovers) {
    if (leftover.name == nullptr || leftover.name == name) {
      leftover = Leftover{directory, name};
      return;
    }
  }
}

void keep_when_ended(const std::string* name) {
  for (Leftover& leftover : leftovers) {
    if (leftover.name == name) {
      leftover = Leftover{};
    }
  }
}

void wait_to_write(int fd) {
  if (writable_now(fd)) {
    return;
  }
  if (!ending_signals_held()) {
    return;  // the write itself waits, and any signal ends it as usual
  }
  const std::uint64_t set = signals_that_end_the_run();
  const Descriptor signals{signal_descriptor(set)};
  if (!signals.valid()) {
    return;
  }
  std::array<pollfd, 2> waited{{{fd, POLLOUT, 0}, {signals.get(), POLLIN, 0}}};
  for (;;) {
    if (retrying([&] { return ::poll(waited.data(), waited.size(), -1); }) < 0) {
      return;
    }
    signalfd_siginfo info{};
    if ((waited[1].revents & POLLIN) != 0 &&
        ::read(signals.get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      end_by(static_cast<int>(info.ssi_signo));
    }
    if (waited[0].revents != 0) {
      return;
    }
  }
}

// Every ending signal is held back. The mask is set through the system call
// itself: the C library would leave 32 and 33 out. A fault (SIGSEGV and the
// like) raised by the program itself still ends it at once, as the kernel
// forces it through; held back are the ones sent from outside.
DeferredInterrupts::DeferredInterrupts() {
  if (holders++ == 0) {
    const std::uint64_t set = ending_signals();
    (void)set_kernel_mask(SIG_BLOCK, &set, &mask_before_hold);
  }
}

DeferredInterrupts::~DeferredInterrupts() {
  if (--holders == 0) {
    (void)set_kernel_mask(SIG_SETMASK, &mask_before_hold, nullptr);
  }
}

}  // namespace vorlenka::platform
