#include "platform/posix/interrupts.hpp"

#include <signal.h>

#include <initializer_list>

namespace vorlenka::platform {

namespace {

int holders = 0;            // the program runs in one thread
sigset_t mask_before_hold;  // what was blocked already, to put back as it was

sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                                  SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGXCPU, SIGSTKFLT}) {
    sigaddset(&set, signal_number);
  }
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
    sigaddset(&set, signal_number);
  }
  return set;
}

}  // namespace

DeferredInterrupts::DeferredInterrupts() {
  if (holders++ == 0) {
    const sigset_t set = ending_signals();
    (void)sigprocmask(SIG_BLOCK, &set, &mask_before_hold);
  }
}

DeferredInterrupts::~DeferredInterrupts() {
  if (--holders == 0) {
    (void)sigprocmask(SIG_SETMASK, &mask_before_hold, nullptr);
  }
}

}  // namespace vorlenka::platform
