#pragma once

#include <string_view>
#include <vector>

namespace vorlenka::platform {

// The arguments after the program's name.
std::vector<std::string_view> arguments_of(int argc, const char* const* argv);

// Puts /dev/null on any of descriptors 0, 1 and 2 that is closed, so that no
// file the run opens can take the place of a standard stream.
void open_missing_standard_streams();

// Signals that must not end a run: a closed console pipe loses text only,
// and a file size limit is met as a full disk.
void ignore_signals_of_output();

}  // namespace vorlenka::platform
