#include "platform/linux/linux_interrupts.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <initializer_list>

#include "platform/shared/deferred_interrupts.hpp"

namespace vorlenka::platform {

namespace {

constexpr long kernel_set_size = sizeof(std::uint64_t);

int holders = 0;                     // the program runs in one thread
std::uint64_t mask_before_hold = 0;  // what was blocked already, to put back as it was

constexpr std::uint64_t bit(int signal_number) {
  return std::uint64_t{1} << static_cast<unsigned>(signal_number - 1);
}

// The kernel's own mask call, which takes every signal it is given.
void set_kernel_mask(int how, const std::uint64_t* set, std::uint64_t* before) {
  (void)::syscall(SYS_rt_sigprocmask, how, set, before, kernel_set_size);
}

}  // namespace

std::uint64_t ending_signals() {
  std::uint64_t set = ~std::uint64_t{0};
  for (const int kept :
       {SIGKILL, SIGSTOP, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGCHLD, SIGURG, SIGWINCH}) {
    set &= ~bit(kept);
  }
  return set;
}

// Every ending signal is held back. The mask is set through the system call
// itself: the C library would leave 32 and 33 out. A fault (SIGSEGV and the
// like) raised by the program itself still ends it at once, as the kernel
// forces it through; held back are the ones sent from outside.
DeferredInterrupts::DeferredInterrupts() {
  if (holders++ == 0) {
    const std::uint64_t set = ending_signals();
    set_kernel_mask(SIG_BLOCK, &set, &mask_before_hold);
  }
}

DeferredInterrupts::~DeferredInterrupts() {
  if (--holders == 0) {
    set_kernel_mask(SIG_SETMASK, &mask_before_hold, nullptr);
  }
}

}  // namespace vorlenka::platform
