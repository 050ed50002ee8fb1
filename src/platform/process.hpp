#pragma once

#include <string>

namespace vorlenka::platform {

// The command tail: the arguments after the program's name joined with single blanks.
std::string command_tail_of(int argc, const char* const* argv);

// Signals that must not end a run: a closed console pipe loses text only,
// and a file size limit is met as a full disk.
void ignore_signals_of_output();

}  // namespace vorlenka::platform
