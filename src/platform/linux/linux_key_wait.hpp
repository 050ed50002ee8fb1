#pragma once

namespace vorlenka::platform {

// False when the terminal on standard input is the process's controlling
// terminal and another process group holds its foreground.
bool terminal_in_foreground();

// Waits for one key press on the terminal on standard input, without echo,
// after discarding what was typed ahead; an end of input typed ahead ends the
// wait at once. The whole key is taken: what the terminal sends after its first
// byte is discarded before the terminal's modes are restored.
void wait_for_key_press();

}  // namespace vorlenka::platform
