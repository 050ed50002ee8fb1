/*
 * Masks the ending signals while a shared count of live instances is above zero.
 */
#include "platform/interrupts.hpp"

#include <signal.h>

namespace vorlenka::platform {

namespace {

int holders = 0;  // the program runs in one thread

sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

DeferredInterrupts::DeferredInterrupts() {
  // Two nested instances take the count through 1, 2, 1, 0, so only the outer one changes the
  // mask.
  if (holders++ == 0) {
    const sigset_t set = ending_signals();
    (void)sigprocmask(SIG_BLOCK, &set, nullptr);
  }
}

DeferredInterrupts::~DeferredInterrupts() {
  if (--holders == 0) {
    const sigset_t set = ending_signals();
    (void)sigprocmask(SIG_UNBLOCK, &set, nullptr);
  }
}

}  // namespace vorlenka::platform
