#pragma once

namespace vorlenka::platform {

// Holds back what would end the process from outside (signals; on Windows
// Ctrl-C, Ctrl-Break and the closing of the console window) for as long as
// any instance lives, so that a file being written is either completed or
// taken back before the process ends. One that came meanwhile takes effect
// when the last instance goes. Each layer defines it for its system.
class DeferredInterrupts {
 public:
  DeferredInterrupts();
  DeferredInterrupts(const DeferredInterrupts&) = delete;
  DeferredInterrupts& operator=(const DeferredInterrupts&) = delete;
  ~DeferredInterrupts();
};

}  // namespace vorlenka::platform
