#pragma once

#include <cstdint>

namespace vorlenka::platform {

// The signals, 1 to 64, whose default action ends the process and that can
// be held back: all but SIGKILL, the stop and continue signals, SIGCHLD,
// SIGURG and SIGWINCH. SIGPIPE and SIGXFSZ are among them though the process
// ignores them. Bit n-1 stands for signal n, as the kernel counts them, so
// that 32 and 33, which the C library keeps to itself, are there too.
std::uint64_t ending_signals();

}  // namespace vorlenka::platform
