#pragma once

#include <string>
#include <string_view>

namespace vorlenka::platform {

// Names reach the Windows file services in UTF-16 and the rest of the program
// in UTF-8, so that a name makes the same tape bytes and console text as on
// other systems.

// False when text is not valid UTF-8; wide is then left empty.
bool wide_of(std::string_view text, std::wstring& wide);

// Unpaired surrogates become U+FFFD.
std::string utf8_of(std::wstring_view wide);

}  // namespace vorlenka::platform
