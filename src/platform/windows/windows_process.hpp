#pragma once

#include <string>
#include <vector>

namespace vorlenka::platform {

// The arguments after the program's name, each in UTF-8 as the user typed it.
std::vector<std::string> arguments_of(int argc, const wchar_t* const* argv);

// Puts the C runtime's standard streams in binary mode, so that nothing
// written through them turns CR LF into CR CR LF.
void use_binary_standard_streams();

}  // namespace vorlenka::platform
