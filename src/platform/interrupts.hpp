#pragma once

namespace vorlenka::platform {

// Holds back the signals that ask the process to end (SIGINT, SIGTERM,
// SIGHUP) for as long as any instance lives, so that a file being written is
// either completed or taken back before the process ends. A signal that came
// meanwhile takes effect when the last instance goes.
class DeferredInterrupts {
 public:
  DeferredInterrupts();
  DeferredInterrupts(const DeferredInterrupts&) = delete;
  DeferredInterrupts& operator=(const DeferredInterrupts&) = delete;
  ~DeferredInterrupts();
};

}  // namespace vorlenka::platform
