#pragma once

#include <cstdint>

#include "platform/shared/deferred_interrupts.hpp"

namespace vorlenka::platform {

// The signals, 1 to 64, whose default action ends the process and that can
// be held back: all but SIGKILL, the stop and continue signals, SIGCHLD,
// SIGURG and SIGWINCH. SIGPIPE and SIGXFSZ are among them though the process
// ignores them. Bit n-1 stands for signal n, as the kernel counts them, so
// that 32 and 33, which the C library keeps to itself, are there too.
std::uint64_t ending_signals();

// DeferredInterrupts holds back every ending signal. The mask is set through
// the system call itself: the C library would leave 32 and 33 out. A fault
// (SIGSEGV and the like) raised by the program itself still ends it at once,
// as the kernel forces it through; held back are the ones sent from outside.

}  // namespace vorlenka::platform
