/*
 * Converts between UTF-8 and UTF-16 in two calls of the Windows converter: the first only counts
 * the units needed, the second fills a string of that size. Lengths are passed explicitly, so no
 * terminating null is counted.
 */
#include "platform/windows/windows_text.hpp"

#include <windows.h>

#include <limits>

namespace vorlenka::platform {

bool wide_of(std::string_view text, std::wstring& wide) {
  wide.clear();
  // The converter fails on a length of 0, so empty text, which is valid, is answered here.
  if (text.empty()) {
    return true;
  }
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return false;
  }
  const int length = static_cast<int>(text.size());
  const int needed =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (needed <= 0) {
    return false;
  }
  wide.resize(static_cast<std::size_t>(needed));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, wide.data(),
                             needed) == needed;
}

std::string utf8_of(std::wstring_view wide) {
  // Text too long for the converter's int length gives an empty string, too.
  if (wide.empty() || wide.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return {};
  }
  const int length = static_cast<int>(wide.size());
  const int needed =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) {
    return {};
  }
  std::string text(static_cast<std::size_t>(needed), '\0');
  (void)WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, text.data(), needed, nullptr, nullptr);
  return text;
}

}  // namespace vorlenka::platform
