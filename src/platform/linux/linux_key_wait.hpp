#pragma once

#include <cstdint>

namespace vorlenka::platform {

// False when the terminal on standard input is the process's controlling
// terminal and another process group holds its foreground.
bool terminal_in_foreground();

// Waits for one key press on the terminal on standard input, without echo,
// after discarding what was typed ahead; an end of input typed ahead ends the
// wait at once. The whole key is taken: what the terminal sends after its first
// byte is discarded before the terminal's modes are restored.
void wait_for_key_press();

// Holds back a set of signals for as long as it lives, and tells when one of
// them comes; it stays pending, and takes effect once the mask is put back.
// The set is in the kernel's own form (see linux_interrupts.hpp); where the
// kernel's set has another form, nothing is held and descriptor() is -1. A
// signal held back already before is not watched.
class HeldSignals {
 public:
  explicit HeldSignals(std::uint64_t set);
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;
  ~HeldSignals();

  // Reads ready once one of the signals has come; -1 if none can be watched.
  int descriptor() const { return descriptor_; }

 private:
  std::uint64_t before_ = 0;
  bool held_ = false;
  int descriptor_ = -1;
};

}  // namespace vorlenka::platform
