#pragma once

#include <cstdint>
#include <string>

namespace vorlenka::platform {

// The signals, 1 to 64, whose default action ends the process and that can
// be held back: all but SIGKILL, the stop and continue signals, SIGCHLD,
// SIGURG and SIGWINCH. SIGPIPE and SIGXFSZ are among them though the process
// ignores them. Bit n-1 stands for signal n, as the kernel counts them, so
// that 32 and 33, which the C library keeps to itself, are there too.
std::uint64_t ending_signals();

// Whether the ending signals are held back now.
bool ending_signals_held();

// The named new file that a run ended inside the held window takes away
// first: its directory, and its name there, which may change meanwhile and
// is empty while there is none. A null name forgets it.
void discard_when_ended(int directory, const std::string* name);

// Waits until fd takes a write of up to PIPE_BUF bytes without blocking.
// While the ending signals are held, one that comes during the wait (or came
// before it) ends the run at once, by that signal: nothing the run holds
// back is worth waiting on a console that nobody reads.
void wait_to_write(int fd);

}  // namespace vorlenka::platform
