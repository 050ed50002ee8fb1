#pragma once

#include <cstdint>
#include <string>

namespace vorlenka::platform {

// Signal sets in the kernel's own form: signal n at bit n - 1 of one 64-bit
// word, which takes 32 and 33 too (the C library keeps them out of its own
// sets). That word is the kernel's signal set on the 64-bit architectures
// (x86-64, arm64, riscv64, ppc64, s390x) and the little-endian 32-bit ones
// (i386, armhf); not on MIPS, whose set has 128 signals, where the calls
// below fail and nothing is held or watched.

// The kernel's mask call, which takes every signal it is given: 0, or -1.
int set_kernel_mask(int how, const std::uint64_t* set, std::uint64_t* before);

// A descriptor that reads the pending signals of the set, non-blocking and
// closed on exec; -1 when it cannot be had.
int signal_descriptor(std::uint64_t set);

// The signals, 1 to 64, whose default action ends the process and that can
// be held back: all but SIGKILL, the stop and continue signals, SIGCHLD,
// SIGURG and SIGWINCH. SIGPIPE and SIGXFSZ are among them though the process
// ignores them. Bit n-1 stands for signal n, as the kernel counts them, so
// that 32 and 33, which the C library keeps to itself, are there too.
std::uint64_t ending_signals();

// Whether the ending signals are held back now.
bool ending_signals_held();

// What a run ended inside the held window takes away first: the named new
// files and the exclusion entries, each by its directory and its name there,
// which may change meanwhile and is empty while there is none.
void discard_when_ended(int directory, const std::string* name);
// Forgets a name given to discard_when_ended.
void keep_when_ended(const std::string* name);

// Waits until fd takes a write of up to PIPE_BUF bytes without blocking.
// While the ending signals are held, one that comes during the wait (or came
// before it) ends the run at once, by that signal: nothing the run holds
// back is worth waiting on a console that nobody reads.
void wait_to_write(int fd);

}  // namespace vorlenka::platform
