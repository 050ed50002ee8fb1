#include "platform/interrupts.hpp"

#include <windows.h>

namespace vorlenka::platform {

namespace {

int holders = 0;  // changed by the program's one thread only
HANDLE released = nullptr;

// Runs in a thread of its own when Ctrl-C, Ctrl-Break or the closing of the
// console window comes. It waits until nothing is held back any more, then
// lets the default handler end the process.
BOOL WINAPI hold_back(DWORD /*event*/) {
  (void)WaitForSingleObject(released, INFINITE);
  return FALSE;
}

}  // namespace

DeferredInterrupts::DeferredInterrupts() {
  if (holders++ == 0) {
    if (released == nullptr) {
      released = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    (void)ResetEvent(released);
    (void)SetConsoleCtrlHandler(hold_back, TRUE);
  }
}

DeferredInterrupts::~DeferredInterrupts() {
  if (--holders == 0) {
    (void)SetConsoleCtrlHandler(hold_back, FALSE);
    (void)SetEvent(released);
  }
}

}  // namespace vorlenka::platform
