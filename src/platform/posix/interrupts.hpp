#pragma once

namespace vorlenka::platform {

// Holds back the asynchronous signals that would end the process (HUP, INT,
// QUIT, TERM, USR1, USR2, ALRM, VTALRM, PROF, IO, PWR, XCPU, STKFLT and the
// real-time ones) for as long as any instance lives, so that a file being written is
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
