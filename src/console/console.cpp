/*
 * Lays out text for standard output while keeping count of the column, and turns messages and the
 * fatal report into lines on standard error once the run is quiet. A text goes through put_text,
 * which measures it, breaks the line if needed and splits it into characters; put_character and
 * put_glyph append these to a byte buffer and move state_.column. The public method then hands the
 * buffer to the port in one write. The streams and the width are examined once, in the
 * constructor.
 */
#include "console/console.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "console/messages.hpp"
#include "conversions/utf8.hpp"

namespace vorlenka {

namespace {

constexpr std::string_view line_end = "\r\n";
constexpr int default_width = 80;
constexpr int tab_stop = 8;

// A width of zero or less counts as unknown and gives 80; a very wide terminal is held to 255, so
// 300 becomes 255.
int clamped_width(int columns) {
  if (columns <= 0) {
    return default_width;
  }
  return std::min(columns, 255);
}

// Fills the digits from the right, four bits at a time, so short values keep their leading zeros:
// 348 gives "015C". Bits above the lowest 16 are dropped.
std::string hex4(std::uint32_t value) {
  constexpr std::string_view digits = "0123456789ABCDEF";
  std::string text(4, '0');
  for (int i = 3; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = digits[value & 0xFU];
    value >>= 4U;
  }
  return text;
}

}  // namespace

ConsoleState console_state_of(const platform::ConsolePort& port) {
  ConsoleState state;
  state.output_is_console = port.output_is_terminal();
  state.input_is_console = port.input_is_terminal();
  state.error_is_console = port.error_is_terminal();
  // Redirected output has a fixed width, so its line breaks do not depend on the terminal the run
  // was started from.
  state.line_width = state.output_is_console ? clamped_width(port.terminal_width()) : default_width;
  state.column = 0;
  return state;
}

std::string failure_location(const std::source_location& where) {
  // The "segment" identifies the source file, the "offset" the line in it. Only
  // the file's own name counts, so that every build gives the same location.
  const std::string_view path = where.file_name();
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path is kept.
  const std::string_view file = path.substr(path.find_last_of('/') + 1);
  std::uint32_t file_hash = 0;
  for (const char c : file) {
    // Masking at each step keeps the product far below 32 bits. The name "ab" gives 97 * 31 + 98 =
    // 3105, shown as 0C21.
    file_hash = (file_hash * 31U + static_cast<unsigned char>(c)) & 0xFFFFU;
  }
  return hex4(file_hash) + ":" + hex4(where.line() & 0xFFFFU);
}

// The port is held by reference and must outlive the console.
Console::Console(platform::ConsolePort& port) : port_(port), state_(console_state_of(port)) {}

void Console::write_text(std::string_view text) {
  if (state_.quiet) {
    return;
  }
  std::string bytes;
  put_text(text, bytes);
  port_.write(bytes);
}

// An empty text still gives a line end, which write_message uses for its empty line.
void Console::write_line(std::string_view text) {
  if (state_.quiet) {
    return;
  }
  std::string bytes;
  put_text(text, bytes);
  put_line_end(bytes);
  port_.write(bytes);
}

void Console::write_echo(std::string_view text) {
  write_text(state_.output_is_console ? safe_for_terminal(text) : std::string(text));
}

void Console::put_text(std::string_view text, std::string& bytes) {
  // The comparison is signed: it also holds when the column is already past
  // the line's width.
  const long length = columns_of(text);
  // With 70 of 80 columns used, a text of 10 columns stays and one of 12 moves to the next line.
  // At column 0 there is nothing to gain by a break, so a longer text starts where it is.
  if (state_.column > 0 && length > state_.line_width - state_.column) {
    put_line_end(bytes);
  }
  while (!text.empty()) {
    const ScreenCharacter character = screen_character_at(text);
    // Single bytes may be control characters and need put_character; a longer character goes out
    // whole, so that a wrap cannot split its bytes.
    if (character.length == 1) {
      put_character(text.front(), bytes);
    } else {
      put_glyph(text.substr(0, character.length), character.columns, bytes);
    }
    text.remove_prefix(character.length);
  }
}

Console::ScreenCharacter Console::screen_character_at(std::string_view text) const {
  // Redirected, and for a byte that is no part of a UTF-8 character, every
  // byte is a character of one column.
  const Utf8Character character =
      state_.output_is_console ? multibyte_character_at(text) : Utf8Character{};
  // The length must be at least 1, or the loops that remove each character from the text would not
  // end.
  if (character.length == 0) {
    return {1, 1};
  }
  // A width of 0 is kept as it is; a negative one is replaced, so a three-byte character that
  // cannot be shown counts three columns.
  const int width = port_.display_width(character.code_point);
  // A character the terminal cannot show counts its bytes, as if undecoded.
  return {character.length, width < 0 ? static_cast<int>(character.length) : width};
}

long Console::columns_of(std::string_view text) const {
  long columns = 0;
  while (!text.empty()) {
    const ScreenCharacter character = screen_character_at(text);
    columns += character.columns;
    text.remove_prefix(character.length);
  }
  return columns;
}

// Either of '\n' and '\r' gives a complete line end, so a text holding both in a row ends two
// lines.
void Console::put_character(char c, std::string& bytes) {
  switch (c) {
    case '\n':
    case '\r':
      put_line_end(bytes);
      return;
    case '\v':
    case '\f':
      bytes += c;
      state_.column = 0;
      return;
    case '\t':
      if (state_.output_is_console) {
        // On the screen a tab is the blanks up to the next tab stop.
        const int blanks = tab_stop - state_.column % tab_stop;
        // The count is fixed before the loop because each blank moves the column: from column 10
        // it is 6 blanks, from column 8 it is 8.
        for (int i = 0; i < blanks; ++i) {
          put_character(' ', bytes);
        }
      } else {
        bytes += c;
        // The tab stays one byte in a file, but the column moves as on a screen: 10 becomes 16.
        state_.column = (state_.column / tab_stop + 1) * tab_stop;
      }
      return;
    default:
      put_glyph(std::string_view(&c, 1), 1, bytes);
  }
}

// At column 79 of 80 a two-column glyph wraps and a one-column glyph still fits. The test for
// column 0 avoids an empty line before a glyph wider than the whole line. Redirected text is not
// broken here, so the column can pass the width.
void Console::put_glyph(std::string_view glyph, int columns, std::string& bytes) {
  // The screen wraps between characters: one that would reach beyond the
  // line's width starts the next line.
  if (state_.output_is_console && state_.column > 0 &&
      state_.column + columns > state_.line_width) {
    put_line_end(bytes);
  }
  bytes += glyph;
  state_.column += columns;
}

void Console::put_line_end(std::string& bytes) {
  bytes += line_end;
  state_.column = 0;
}

// Quiet, the empty line is dropped, since each message is to be one line.
void Console::write_message(const messages::Message& message) {
  if (state_.quiet) {
    write_error_line(message.text);
    return;
  }
  write_line(message.text);
  if (message.after == messages::After::empty_line) {
    write_line("");
  }
}

// With an empty subject, the plain overload makes the quiet decision itself.
void Console::write_message(const messages::Message& message, std::string_view subject) {
  if (state_.quiet && !subject.empty()) {
    write_error_line(echo_on_error(subject) + ": " + std::string(message.text));
    return;
  }
  write_message(message);
}

void Console::write_echoed_message(std::string_view text) {
  if (state_.quiet) {
    write_error_line(echo_on_error(text));
    return;
  }
  write_line(state_.output_is_console ? safe_for_terminal(text) : std::string(text));
}

// Not quiet, the pieces are written in turn and each may wrap on its own; quiet, they are joined
// first to stay one line.
void Console::write_message(std::string_view start, std::string_view echoed,
                            const messages::Message& end) {
  if (state_.quiet) {
    write_error_line(std::string(start) + echo_on_error(echoed) + std::string(end.text));
    return;
  }
  write_text(start);
  write_echo(echoed);
  write_message(end);
}

void Console::write_error_line(std::string_view text) {
  // For a text of blanks alone the search gives npos, and nothing but the program's name is
  // written.
  const std::size_t kept = text.find_last_not_of(' ');
  std::string line(messages::error_line_start);
  line += text.substr(0, kept == std::string_view::npos ? 0 : kept + 1);
  port_.write_error_line(line);
}

// Standard error is tested on its own, because it can be a terminal while standard output is
// redirected, or the other way round.
std::string Console::echo_on_error(std::string_view text) const {
  return state_.error_is_console ? safe_for_terminal(text) : std::string(text);
}

std::string Console::system_reason(Failure failure) const {
  if (failure.system_error() == 0) {
    return "";
  }
  const std::string text = port_.system_error_text(failure.system_error());
  // An empty system text adds nothing, rather than a pair of empty parentheses.
  return text.empty() ? "" : " (" + echo_on_error(text) + ")";
}

void Console::write_fatal_report(Failure failure, const std::source_location& where,
                                 std::string_view subject) {
  if (state_.quiet) {
    const std::string named = subject.empty() ? "" : echo_on_error(subject) + ": ";
    write_error_line(named + std::string(failure_text(failure)) + system_reason(failure));
    return;
  }
  // The leading line end takes the report off a line begun earlier. These bytes bypass
  // put_line_end, so the column is reset by hand below.
  std::string report(line_end);
  report += failure_text(failure);
  report += " in module VORLENKA at address ";
  report += failure_location(where);
  report += line_end;
  port_.write(report);
  state_.column = 0;
}

void Console::wait_for_key_if_console() {
  // A background job does not wait: the key it waits for would be the shell's.
  if (state_.quiet || !state_.output_is_console || !state_.input_is_console ||
      !port_.input_in_foreground()) {
    return;
  }
  port_.write(std::string(line_end) + std::string(messages::key_wait));
  port_.wait_for_key();
  port_.write(line_end);
}

}  // namespace vorlenka
