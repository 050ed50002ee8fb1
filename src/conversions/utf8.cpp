/*
 * Decodes multi-byte UTF-8 and uses the result to replace terminal controls.
 * multibyte_character_at takes the length and first bits from the lead byte, adds six bits per
 * continuation byte, and checks the range last. safe_for_terminal tries it at each position and
 * judges a single byte when the length is 0, so each pass consumes at least one byte and the loop
 * ends.
 */
#include "conversions/utf8.hpp"

namespace vorlenka {

namespace {

struct LeadByte {
  std::size_t length;
  char32_t payload;
  char32_t smallest;  // the smallest code point that needs this length
};

LeadByte lead_byte_of(unsigned char byte) {
  if ((byte & 0xE0U) == 0xC0U) {
    return {2, byte & 0x1FU, 0x80};
  }
  if ((byte & 0xF0U) == 0xE0U) {
    return {3, byte & 0x0FU, 0x800};
  }
  if ((byte & 0xF8U) == 0xF0U) {
    return {4, byte & 0x07U, 0x10000};
  }
  return {0, 0, 0};
}

bool is_continuation(unsigned char byte) {
  return (byte & 0xC0U) == 0x80U;
}

}  // namespace

Utf8Character multibyte_character_at(std::string_view text) {
  if (text.empty()) {
    return {};
  }
  const LeadByte lead = lead_byte_of(static_cast<unsigned char>(text.front()));
  // This also keeps the loop below from reading past the end of text.
  if (lead.length == 0 || text.size() < lead.length) {
    return {};
  }
  char32_t code_point = lead.payload;
  for (std::size_t i = 1; i < lead.length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!is_continuation(byte)) {
      return {};
    }
    code_point = (code_point << 6U) | (byte & 0x3FU);
  }
  const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
  // Overlong forms show only in the finished value: C0 AF decodes to 0x2F, below the 0x80 that two
  // bytes require.
  if (code_point < lead.smallest || code_point > 0x10FFFF || surrogate) {
    return {};
  }
  return {code_point, lead.length};
}

std::string safe_for_terminal(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  while (!text.empty()) {
    const Utf8Character character = multibyte_character_at(text);
    if (character.length > 0) {
      // A decoded character is at least 0x80 here, so this bound selects just the C1 range.
      const bool c1 = character.code_point < 0xA0;
      shown += c1 ? std::string_view("?") : text.substr(0, character.length);
      text.remove_prefix(character.length);
      continue;
    }
    const auto byte = static_cast<unsigned char>(text.front());
    const bool kept = byte == '\t' || byte == '\n' || byte == '\r';
    const bool control = (byte < 32 && !kept) || (byte >= 0x7F && byte < 0xA0);
    shown += control ? '?' : text.front();
    text.remove_prefix(1);
  }
  return shown;
}

}  // namespace vorlenka
