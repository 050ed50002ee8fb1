#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "common/failure.hpp"

// Windows paths as plain strings: no Windows header, so that the Linux build
// compiles and tests them too.

namespace vorlenka::platform {

// Full paths go to the file services in the long form, \\?\C:\... or
// \\?\UNC\server\share\..., which has no limit of MAX_PATH characters: only
// the system's own of 32767.
inline constexpr std::wstring_view long_prefix = L"\\\\?\\";
inline constexpr std::size_t longest_path = 32767;
// The most UTF-16 units of one part of a path, a file's or a folder's name.
inline constexpr std::size_t longest_part = 255;

// The long form of a full path as GetFullPathNameW gives it; a device path
// (\\.\NUL) and one in the long form already stay as they are.
std::wstring long_form(const std::wstring& full);

// What GetFullPathNameW makes of a name: the full path, or the failure of the call.
using FullPathName = std::function<Failure(const std::wstring& name, std::wstring& full)>;

// The full path of a name for the file services: in the long form, a name
// typed in it taken as it stands; "Bad file name" when it is too long for them.
Failure full_path_for_services(const std::wstring& name, const FullPathName& full_path_name,
                               std::wstring& full);

// The path in the form the user would type it: the long prefix taken off.
std::wstring without_long_prefix(const std::wstring& path);

// True when a part of the path is longer than any name can be.
bool has_overlong_part(std::wstring_view path);

// The part of a full path up to its last separator, that included: what a
// name in the same directory is written after.
std::wstring directory_prefix_of(const std::wstring& full);

}  // namespace vorlenka::platform
