#include "platform/shared/deferred_interrupts.hpp"

#include <windows.h>

namespace vorlenka::platform {

namespace {

int holders = 0;  // changed by the program's one thread only
// Signalled while nothing is held back.
HANDLE released = nullptr;
// Set by the handler's thread as soon as an event comes.
LONG interrupted = 0;

// Ends the process as Windows' default handler does, with the same exit code
// for every event (Wine's default handler gives 0 for some).
[[noreturn]] void end_interrupted() {
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

// Runs in a thread of its own when Ctrl-C, Ctrl-Break or the closing of the
// console window comes. It notes the event, waits until nothing is held back,
// and ends the process, should the program's thread not have ended it first.
BOOL WINAPI hold_back(DWORD /*event*/) {
  (void)InterlockedExchange(&interrupted, 1);
  (void)WaitForSingleObject(released, INFINITE);
  end_interrupted();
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

// An event that came while held ends the process here, in the program's own
// thread: the program says nothing more, so that no line is cut where the
// handler's thread would end it midway. The flag is read after the release,
// so that a handler that noted its event before is never missed.
DeferredInterrupts::~DeferredInterrupts() {
  if (--holders == 0) {
    (void)SetEvent(released);
    if (InterlockedCompareExchange(&interrupted, 0, 0) != 0) {
      end_interrupted();
    }
  }
}

}  // namespace vorlenka::platform
