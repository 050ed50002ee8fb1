/*
 * Converts Windows paths between the form a user types and the long form, and rejects full paths
 * that exceed the length limits. The work is on strings alone; the one system call needed,
 * resolving a name to a full path, comes in as a function.
 */
#include "platform/shared/windows_paths.hpp"

#include <algorithm>

#include "platform/shared/paths.hpp"

namespace vorlenka::platform {

namespace {

constexpr std::wstring_view long_unc_prefix = L"\\\\?\\UNC\\";
constexpr std::wstring_view unc_prefix = L"\\\\";

}  // namespace

std::wstring long_form(const std::wstring& full) {
  if (full.starts_with(long_prefix) || full.starts_with(L"\\\\.\\")) {
    return full;
  }
  // Comes after the test above because those prefixes also begin with two backslashes. Here
  // \\server\share becomes \\?\UNC\server\share.
  if (full.starts_with(unc_prefix)) {
    return std::wstring{long_unc_prefix} + full.substr(unc_prefix.size());
  }
  return std::wstring{long_prefix} + full;
}

Failure full_path_for_services(const std::wstring& name, const FullPathName& full_path_name,
                               std::wstring& full) {
  if (name.starts_with(long_prefix)) {
    full = name;
  } else {
    std::wstring given;
    if (const Failure failure = full_path_name(name, given); failure != Failure::none) {
      return failure;
    }
    full = long_form(given);
  }
  // As on other systems, where the name is too long for the file services.
  return full.size() > longest_path || has_overlong_part(full) ? Failure::bad_file_name
                                                               : Failure::none;
}

std::wstring without_long_prefix(const std::wstring& path) {
  // The longer prefix is tried first, since it begins with the shorter one: \\?\UNC\server\share
  // would otherwise come out as UNC\server\share.
  if (path.starts_with(long_unc_prefix)) {
    return std::wstring{unc_prefix} + path.substr(long_unc_prefix.size());
  }
  if (path.starts_with(long_prefix)) {
    return path.substr(long_prefix.size());
  }
  return path;
}

bool has_overlong_part(std::wstring_view path) {
  while (!path.empty()) {
    const std::size_t separator = path.find_first_of(L"\\/");
    // With no separator left, find_first_of gives npos, the largest size, so the minimum is the
    // length of the last part. 255 units pass, 256 do not.
    if (std::min(separator, path.size()) > longest_part) {
      return true;
    }
    path.remove_prefix(separator == std::wstring_view::npos ? path.size() : separator + 1);
  }
  return false;
}

std::wstring directory_prefix_of(const std::wstring& full) {
  return full.substr(0, last_part_at(std::wstring_view{full}, std::wstring_view{L"\\/"}));
}

}  // namespace vorlenka::platform
