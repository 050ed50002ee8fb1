#include "platform/shared/deferred_interrupts.hpp"

#include <windows.h>

namespace vorlenka::platform {

namespace {

int holders = 0;  // changed by the program's one thread only
// Signalled while nothing is held back.
HANDLE released = nullptr;

// Runs in a thread of its own when Ctrl-C, Ctrl-Break or the closing of the
// console window comes. It waits until nothing is held back, then lets the
// default handler end the process.
BOOL WINAPI hold_back(DWORD /*event*/) {
  (void)WaitForSingleObject(released, INFINITE);
  return FALSE;
}

}  // namespace

// Ctrl-C, Ctrl-Break and the closing of the console window are held back.
// The handler stays once installed: taking it away while it waits would wait
// for it in turn, since the console calls its handlers under a lock.
DeferredInterrupts::DeferredInterrupts() {
  if (holders++ == 0) {
    if (released == nullptr) {
      released = CreateEventW(nullptr, TRUE, TRUE, nullptr);
      (void)SetConsoleCtrlHandler(hold_back, TRUE);
    }
    (void)ResetEvent(released);
  }
}

DeferredInterrupts::~DeferredInterrupts() {
  if (--holders == 0) {
    (void)SetEvent(released);
  }
}

}  // namespace vorlenka::platform
