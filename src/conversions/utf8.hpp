#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlenka {

// A character of more than one byte, encoded in UTF-8.
struct Utf8Character {
  char32_t code_point = 0;
  std::size_t length = 0;  // its bytes; 0 when the text does not start with one
};

// The multi-byte UTF-8 character at the start of the text. A text that starts
// with a single-byte character or with bytes that are no valid encoding (cut
// short, overlong, a surrogate, beyond U+10FFFF) gives length 0.
Utf8Character multibyte_character_at(std::string_view text);

// The text with every control character a terminal would act on shown as
// "?": the bytes below 32 other than tab, CR and LF, DEL, and the C1 controls,
// both as UTF-8 characters and as raw bytes outside any valid character.
std::string safe_for_terminal(std::string_view text);

}  // namespace vorlenka
