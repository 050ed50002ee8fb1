#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlenka::platform {

// Where the last part of a path begins: just after its last separator, or 0
// for a bare name.
template <typename Char>
std::size_t last_part_at(std::basic_string_view<Char> path,
                         std::basic_string_view<Char> separators) {
  const std::size_t separator = path.find_last_of(separators);
  return separator == std::basic_string_view<Char>::npos ? 0 : separator + 1;
}

// The directory of a "/"-separated path as system calls take it: "." for a
// bare name, "/" for a name in the root, else all before the last "/".
inline std::string directory_of(std::string_view path) {
  const std::size_t last_part = last_part_at(path, std::string_view{"/"});
  if (last_part == 0) {
    return ".";
  }
  return last_part == 1 ? "/" : std::string{path.substr(0, last_part - 1)};
}

// The last part of a "/"-separated path: the name within its directory.
inline std::string last_part_of(std::string_view path) {
  return std::string{path.substr(last_part_at(path, std::string_view{"/"}))};
}

}  // namespace vorlenka::platform
