// The whole run in-process, on an arbitrary command tail, console and set of
// in-memory files, with perhaps one file operation made to fail. Checks what
// any run may leave behind:
// - it ends with exit status 0, 1 or 2 and throws nothing else;
// - the console shows the banner, then only the program's own texts and the
//   names and numbers of the run, each written whole under the line
//   discipline, then possibly the fatal report; the output ends with a line end;
// - an end by an "Error - " message shows one last, a fatal report ends status 2,
//   and a normal end has the usage text, the finished tape, or for a lone
//   --version the package's version line alone, without the banner;
// - the files are as they were, except, on a normal end, the one output file,
//   which then holds its earlier bytes (appending), a prepend file's bytes, and
//   a well-formed CODE item with the input's bytes, behind a loader with -r
//   (and with -w, the tape's sound: a WAV file beside it);
// - a described tape (-t) has only the files checked here: as they were unless the
//   run ended normally (described_tape_fuzzer has its model).
//
// Input, from the front (missing bytes read as 0):
//   byte 0   bit 0: standard output is a terminal; bit 1: standard input is one
//   byte 1   terminal width
//   byte 2   the file operation to fail, counted from 1 (0: none)
//   byte 3   the failure number it fails with (0: none)
//   byte 4   number of files, modulo 5; per file:
//              name (index into file_names), flags (bit 0 read-only, bit 1
//              locked elsewhere, bit 2 large, bit 3 a hard link to the file
//              before), length (of a large file: index into large_lengths),
//              then the bytes of a file that is not large
//   the rest: the command tail as typed
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cli/driver.hpp"
#include "common/failure.hpp"
#include "console/messages.hpp"
#include "support/captured_console.hpp"
#include "support/memory_file_system.hpp"

namespace {

namespace messages = vorlenka::messages;
using vorlenka::ExitStatus;
using vorlenka::Failure;
using vorlenka::testing::Bytes;
using vorlenka::testing::CapturedConsole;
using vorlenka::testing::MemoryFileSystem;

// "D" is always a directory.
constexpr std::array<std::string_view, 6> file_names = {"A", "a", "B.TAP", "c.bin", "D/E", "d/f"};
// Around the limits of the fit check (default address 49152, address 1) and
// of the data block's length word, and (as a prepend file) beyond the output's write buffer.
constexpr std::array<std::size_t, 7> large_lengths = {16384, 16385,  65533, 65534,
                                                      65535, 300000, 6912};

[[noreturn]] void broken(std::string_view what) {
  std::fprintf(stderr, "run invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() {
    if (size_ == 0) {
      return 0;
    }
    --size_;
    return *data_++;
  }
  Bytes bytes(std::size_t count) {
    count = std::min(count, size_);
    Bytes taken(data_, data_ + count);
    data_ += count;
    size_ -= count;
    return taken;
  }
  std::string rest() {
    std::string taken(reinterpret_cast<const char*>(data_), size_);
    size_ = 0;
    return taken;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

// The command tail as typed: cut at NUL (a carriage return is a byte like any
// other), leading blanks dropped. File names are read from this spelling.
std::string as_typed(std::string_view raw) {
  raw = raw.substr(0, raw.find('\0'));
  const auto start = raw.find_first_not_of(' ');
  return std::string(start == std::string_view::npos ? "" : raw.substr(start));
}

// The command tail as the program reads its options: as typed, a to z in
// upper case, position for position.
std::string normalised(std::string_view raw) {
  std::string tail = as_typed(raw);
  for (char& c : tail) {
    c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  }
  return tail;
}

// The words of the tail as the command line reads them: the two names, then
// the option words while two or more characters are left.
struct Words {
  std::vector<std::string> all;  // every word, the dropped last one included
  std::vector<std::string> options;
};

std::string take_word(std::string& rest) {
  const auto blank = rest.find(' ');
  std::string word = rest.substr(0, blank);
  rest = blank == std::string::npos ? "" : rest.substr(blank + 1);
  return word;
}

Words words_of(std::string rest) {
  Words words;
  words.all.push_back(take_word(rest));
  words.all.push_back(take_word(rest));
  while (rest.size() >= 2) {
    words.options.push_back(take_word(rest));
    words.all.push_back(words.options.back());
  }
  if (!rest.empty()) {
    words.all.push_back(rest);
  }
  return words;
}

bool has_option(const Words& words, std::string_view key, std::size_t min_size = 0) {
  return std::any_of(words.options.begin(), words.options.end(), [&](const std::string& w) {
    return w.substr(0, 2) == key && w.size() >= min_size;
  });
}

// The console's line discipline, to see whether a write is a piece of text
// written whole from the current column.
// The valid multi-byte UTF-8 character at the start of a text, as RFC 3629's
// table of well-formed byte sequences gives it; length 0 when there is none.
struct Utf8Char {
  std::size_t length = 0;
  char32_t code_point = 0;
};

Utf8Char utf8_char_at(std::string_view text) {
  if (text.empty()) {
    return {};
  }
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
  if (length == 0 || text.size() < length) {
    return {};
  }
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead == 0xE0) {
    low = 0xA0;
  } else if (lead == 0xED) {
    high = 0x9F;
  } else if (lead == 0xF0) {
    low = 0x90;
  } else if (lead == 0xF4) {
    high = 0x8F;
  }
  if (byte(1) < low || byte(1) > high) {
    return {};
  }
  char32_t code_point = lead & (0xFFU >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0U) != 0x80U) {
      return {};
    }
    code_point = (code_point << 6U) | (byte(i) & 0x3FU);
  }
  return {length, code_point};
}

// A name as a terminal is shown it: every control that would act on the
// terminal (below 32 but tab, CR and LF; DEL; the C1 controls, as characters
// or as raw bytes) is a question mark.
std::string shown_on_terminal(std::string_view text) {
  std::string shown;
  while (!text.empty()) {
    const Utf8Char character = utf8_char_at(text);
    if (character.length > 0) {
      shown +=
          character.code_point < 0xA0 ? std::string_view("?") : text.substr(0, character.length);
      text.remove_prefix(character.length);
      continue;
    }
    const auto byte = static_cast<unsigned char>(text.front());
    const bool control = (byte < 32 && byte != '\t' && byte != '\r' && byte != '\n') ||
                         (byte >= 0x7F && byte < 0xA0);
    shown += control ? '?' : text.front();
    text.remove_prefix(1);
  }
  return shown;
}

struct Screen {
  const vorlenka::testing::CapturedConsole* port = nullptr;
  bool terminal = false;
  int width = 80;
  int column = 0;

  void line_end(std::string& out) {
    out += "\r\n";
    column = 0;
  }

  // On a terminal a UTF-8 character takes the columns the terminal gives it
  // (its bytes when it is not printable); every other byte takes one.
  Utf8Char character_at(std::string_view text, int& columns) const {
    const Utf8Char character = terminal ? utf8_char_at(text) : Utf8Char{};
    if (character.length == 0) {
      columns = 1;
      return {1, 0};
    }
    columns = port->display_width(character.code_point);
    if (columns < 0) {
      columns = static_cast<int>(character.length);
    }
    return character;
  }

  void put_glyph(std::string_view glyph, int columns, std::string& out) {
    if (terminal && column > 0 && column + columns > width) {
      line_end(out);
    }
    out += glyph;
    column += columns;
  }

  void put(char c, std::string& out) {
    switch (c) {
      case '\n':
      case '\r':
        line_end(out);
        return;
      case '\v':
      case '\f':
        out += c;
        column = 0;
        return;
      case '\t':
        if (terminal) {
          for (int blanks = 8 - column % 8; blanks > 0; --blanks) {
            put(' ', out);
          }
        } else {
          out += c;
          column = (column / 8 + 1) * 8;
        }
        return;
      default:
        put_glyph(std::string_view(&c, 1), 1, out);
    }
  }

  std::string render(std::string_view text, bool whole_line) {
    std::string out;
    long length = 0;
    for (std::string_view rest = text; !rest.empty();) {
      int columns = 0;
      rest.remove_prefix(character_at(rest, columns).length);
      length += columns;
    }
    if (column > 0 && length > width - column) {
      line_end(out);
    }
    for (std::string_view rest = text; !rest.empty();) {
      int columns = 0;
      const std::size_t size = character_at(rest, columns).length;
      if (size == 1) {
        put(rest.front(), out);
      } else {
        put_glyph(rest.substr(0, size), columns, out);
      }
      rest.remove_prefix(size);
    }
    if (whole_line) {
      line_end(out);
    }
    return out;
  }
};

// What stays of a text when line ends, blanks and tabs are taken out: the
// same for a piece and for any way the console writes it.
std::string skeleton(std::string_view text) {
  std::string kept;
  for (const char c : text) {
    if (c != '\r' && c != '\n' && c != ' ' && c != '\t') {
      kept += c;
    }
  }
  return kept;
}

bool is_decimal(std::string_view text) {
  if (!text.empty() && text.front() == '-') {
    text.remove_prefix(1);
  }
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         (text.size() == 1 || text.front() != '0');
}

bool is_fatal_report(std::string_view write) {
  constexpr std::string_view middle = " in module VORLENKA at address ";
  if (!write.starts_with("\r\n") || !write.ends_with("\r\n")) {
    return false;
  }
  write = write.substr(2, write.size() - 4);
  const auto at = write.find(middle);
  if (at == std::string_view::npos) {
    return false;
  }
  const std::string_view text = write.substr(0, at);
  const std::string_view location = write.substr(at + middle.size());
  bool known_text = false;
  for (int number = 1; number <= 255; ++number) {
    known_text = known_text || vorlenka::failure_text(static_cast<Failure>(number)) == text;
  }
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  return known_text && location.size() == 9 && location[4] == ':' &&
         std::all_of(location.begin(), location.begin() + 4, hex) &&
         std::all_of(location.begin() + 5, location.end(), hex);
}

// Every text the program writes, but the usage lines and the fatal report.
constexpr std::array<std::string_view, 51> program_texts = {messages::banner_title,
                                                            messages::banner_notice,
                                                            messages::same_names.text,
                                                            messages::missing_output.text,
                                                            messages::invalid_address.text,
                                                            messages::rom_address.text,
                                                            messages::prepend_without_name.text,
                                                            messages::invalid_option_start,
                                                            messages::invalid_option_end.text,
                                                            messages::prepend_conflict.text,
                                                            messages::name_truncated.text,
                                                            messages::input_empty.text,
                                                            messages::does_not_fit.text,
                                                            messages::block_too_long.text,
                                                            messages::output_not_tape.text,
                                                            messages::prepend_not_tape.text,
                                                            messages::progress_loader,
                                                            messages::screen_without_name.text,
                                                            messages::screen_conflict.text,
                                                            messages::screen_wrong_length.text,
                                                            messages::code_over_loader.text,
                                                            messages::description_conflict.text,
                                                            messages::summary_screen,
                                                            messages::progress_screen,
                                                            messages::summary_input,
                                                            messages::summary_output,
                                                            messages::summary_appending,
                                                            messages::summary_prepend,
                                                            messages::summary_tape,
                                                            messages::summary_run,
                                                            messages::progress_header,
                                                            messages::progress_checksum,
                                                            messages::progress_prepend,
                                                            messages::progress_write_header,
                                                            messages::progress_prefix,
                                                            messages::progress_data,
                                                            messages::progress_data_checksum,
                                                            messages::audio_without_name.text,
                                                            messages::audio_conflict.text,
                                                            messages::output_not_sound.text,
                                                            messages::prepend_not_sound.text,
                                                            messages::audio_too_long.text,
                                                            messages::summary_audio,
                                                            messages::progress_audio,
                                                            messages::progress_done,
                                                            messages::finished,
                                                            " (",
                                                            " bytes)",
                                                            " (load at address ",
                                                            ")",
                                                            ""};

struct Piece {
  std::string text;
  bool whole_line;
};

// Checks the console output; gives the pieces written before any fatal report.
std::vector<Piece> check_console(const CapturedConsole& console, const Words& words,
                                 ExitStatus status) {
  std::vector<std::string> texts(program_texts.begin(), program_texts.end());
  texts.insert(texts.end(), messages::usage.begin(), messages::usage.end());
  std::vector<std::string> names;
  for (const std::string& word : words.all) {
    const std::string value = word.size() > 2 ? word.substr(2) : "";
    names.insert(names.end(),
                 {word, word.substr(0, 2), value, word.substr(0, 10), value.substr(0, 10)});
  }
  if (console.output_terminal) {
    const std::size_t typed = names.size();
    for (std::size_t n = 0; n < typed; ++n) {
      names.push_back(shown_on_terminal(names[n]));
    }
  }
  // A write that could be either is taken as the program's own text: a name
  // "\n" shows as an empty line does.
  std::unordered_multimap<std::string, std::string> known_texts;
  std::unordered_multimap<std::string, std::string> known_names;
  for (std::string& text : texts) {
    std::string key = skeleton(text);
    known_texts.emplace(std::move(key), std::move(text));
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (std::string& name : names) {
    std::string key = skeleton(name);
    known_names.emplace(std::move(key), std::move(name));
  }

  Screen screen;
  screen.port = &console;
  screen.terminal = console.output_terminal;
  screen.width = console.output_terminal && console.width > 0 ? std::min(console.width, 255) : 80;
  std::vector<Piece> pieces;
  std::size_t i = 0;
  for (; i < console.writes.size() && !is_fatal_report(console.writes[i]); ++i) {
    const std::string& write = console.writes[i];
    const std::string key = skeleton(write);
    std::optional<Piece> found;
    const auto try_piece = [&](const std::string& text) {
      for (const bool whole_line : {false, true}) {
        Screen after = screen;
        if (!found && write.size() >= text.size() && after.render(text, whole_line) == write) {
          found = Piece{text, whole_line};
          screen = after;
        }
      }
    };
    for (const auto* known : {&known_texts, &known_names}) {
      const auto [first, last] = known->equal_range(key);
      for (auto it = first; it != last; ++it) {
        try_piece(it->second);
      }
    }
    if (is_decimal(key)) {
      try_piece(key);
    }
    if (!found) {
      broken("the console shows a text that is not the program's own nor a name or number");
    }
    pieces.push_back(*found);
  }

  const bool fatal = i < console.writes.size();
  if (fatal != (status == ExitStatus::failure)) {
    broken("a fatal report without exit status 2, or exit status 2 without one");
  }
  if (fatal) {
    std::vector<std::string> after(console.writes.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                   console.writes.end());
    const std::vector<std::string> key_wait = {"\r\n" + std::string(messages::key_wait), "\r\n"};
    const bool waits = console.output_terminal && console.input_terminal;
    if (after != (waits ? key_wait : std::vector<std::string>{}) ||
        console.key_waits != (waits ? 1 : 0)) {
      broken("the fatal report is not the end of the output, with the key wait on a console");
    }
  }
  if (!console.output.ends_with("\r\n")) {
    broken("the output does not end with a line end");
  }
  const std::vector<Piece> banner = {{std::string(messages::banner_title), true},
                                     {std::string(messages::banner_notice), true},
                                     {"", true}};
  if (pieces.size() < banner.size() ||
      !std::equal(banner.begin(), banner.end(), pieces.begin(), [](const Piece& a, const Piece& b) {
        return a.text == b.text && a.whole_line == b.whole_line;
      })) {
    broken("the output does not begin with the banner");
  }
  return pieces;
}

bool is_line(const Piece& piece, std::string_view text) {
  return piece.whole_line && piece.text == text;
}

// What a tail asks for that is no tape.
enum class Ask { tape, usage, version };

Ask ask_of(const std::string& tail) {
  if (tail.empty() || tail == "--HELP" || tail == "-H" || tail == "-?" || tail == "-HELP") {
    return Ask::usage;
  }
  return tail == "--VERSION" ? Ask::version : Ask::tape;
}

void check_ending(const std::vector<Piece>& pieces, const Words& words, ExitStatus status,
                  Ask ask) {
  if (status == ExitStatus::error) {
    constexpr std::array<std::string_view, 12> errors = {
        messages::same_names.text,          messages::missing_output.text,
        messages::invalid_address.text,     messages::does_not_fit.text,
        messages::block_too_long.text,      messages::screen_conflict.text,
        messages::screen_wrong_length.text, messages::code_over_loader.text,
        messages::audio_conflict.text,      messages::output_not_sound.text,
        messages::prepend_not_sound.text,   messages::audio_too_long.text};
    const Piece& last = pieces.back();
    const bool error_line = std::any_of(errors.begin(), errors.end(),
                                        [&](std::string_view text) { return is_line(last, text); });
    const bool conflict = pieces.size() >= 2 && is_line(last, "") &&
                          is_line(pieces[pieces.size() - 2], messages::prepend_conflict.text);
    if (!error_line && !conflict) {
      broken("exit status 1 without an error message last");
    }
  }
  if (ask == Ask::usage && status != ExitStatus::normal) {
    broken("an empty tail or a lone --help that does not end normally");
  }
  if (status == ExitStatus::normal && ask == Ask::usage) {
    if (pieces.size() != 3 + messages::usage.size() ||
        !std::equal(
            messages::usage.begin(), messages::usage.end(), pieces.begin() + 3,
            [](std::string_view text, const Piece& piece) { return is_line(piece, text); })) {
      broken("an empty tail without exactly the usage text");
    }
  }
  if (status == ExitStatus::normal && ask == Ask::tape && has_option(words, "-V") &&
      !is_line(pieces.back(), messages::finished)) {
    broken("a verbose run that ends normally without Finished!");
  }
}

// A quiet run: nothing on standard output and no key wait; on standard error
// lines that begin with the program's name, an error last on exit status 1
// and the fatal report last on exit status 2. (A name may hold a line feed,
// which goes out as it is: the last line is what follows the last name.)
void check_quiet(const CapturedConsole& console, ExitStatus status) {
  if (!console.output.empty() || console.key_waits != 0) {
    broken("a quiet run wrote to standard output or waited for a key");
  }
  const std::string& errors = console.errors;
  if (!errors.empty() && (!errors.starts_with(messages::error_line_start) ||
                          !errors.ends_with("\n") || errors.ends_with(" \n"))) {
    broken("a quiet run's lines are not the program's name and a trimmed message");
  }
  const std::string next_line = "\n" + std::string(messages::error_line_start);
  const std::size_t last = errors.empty() ? 0 : errors.rfind(next_line, errors.size() - 2);
  const std::string said = errors.empty()
                               ? ""
                               : errors.substr((last == std::string::npos ? 0 : last + 1) +
                                               messages::error_line_start.size());
  // An error names what it concerns in front of it, as the fatal report does.
  const auto says = [&](std::string_view start) {
    return said.starts_with(start) || said.find(": " + std::string(start)) != std::string::npos;
  };
  const bool message = said.starts_with("Warning - ") || says("Error - ");
  if ((status == ExitStatus::error && !says("Error - ")) ||
      (status == ExitStatus::failure && (said.empty() || message))) {
    broken("a quiet run that does not end with its error or its fatal report");
  }
}

using Snapshot = std::map<std::string, Bytes>;

Snapshot snapshot(const MemoryFileSystem& files) {
  Snapshot contents;
  for (const std::string& name : files.file_names()) {
    contents[name] = files.contents(name);
  }
  return contents;
}

bool starts_with(const Bytes& bytes, std::size_t at, const Bytes& part) {
  return bytes.size() - at >= part.size() &&
         std::equal(part.begin(), part.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

std::uint8_t xor_of(const Bytes& bytes, std::size_t from, std::size_t to) {
  std::uint8_t sum = 0;
  for (std::size_t i = from; i < to; ++i) {
    sum ^= bytes[i];
  }
  return sum;
}

// A CODE item at `at` that runs to the end of the file: header block, then
// data block with the bytes of one of the files before the run.
bool is_item(const Bytes& out, std::size_t at, const Snapshot& before, const Words& words) {
  if (out.size() - at < 25) {
    return false;
  }
  const std::size_t length = out.size() - at - 25;
  const auto field = [&](std::size_t offset) {
    return static_cast<std::size_t>(out[at + offset] | out[at + offset + 1] << 8);
  };
  const std::size_t address = field(16);
  if (field(0) != 19 || out[at + 2] != 0 || out[at + 3] != 3 || field(14) != length ||
      field(18) != 32768 || xor_of(out, at + 2, at + 21) != 0 || field(21) != length + 2 ||
      out[at + 23] != 0xFF || xor_of(out, at + 23, out.size()) != 0) {
    return false;
  }
  // The last byte may sit at 65535.
  if (address < 1 || address + length > 65536 || (!has_option(words, "-A") && address != 49152)) {
    return false;
  }
  std::string name(out.begin() + static_cast<std::ptrdiff_t>(at) + 4,
                   out.begin() + static_cast<std::ptrdiff_t>(at) + 14);
  name.erase(name.find_last_not_of(' ') + 1);  // names hold no blanks
  const bool known_name =
      std::any_of(words.all.begin(), words.all.end(), [&](const std::string& word) {
        return name == word.substr(0, 10) ||
               name == word.substr(std::min<std::size_t>(word.size(), 2), 10);
      });
  const bool known_data = std::any_of(before.begin(), before.end(), [&](const auto& file) {
    return file.second.size() == length && starts_with(out, at + 24, file.second);
  });
  return known_name && known_data;
}

// With -r, a PROGRAM item at `at` that starts itself at line 10: its header
// block and its data block, one BASIC line numbered 10. Gives its length, 0
// when there is none.
std::size_t loader_at(const Bytes& out, std::size_t at) {
  if (out.size() - at < 21 + 4) {
    return 0;
  }
  const auto field = [&](std::size_t offset) {
    return static_cast<std::size_t>(out[at + offset] | out[at + offset + 1] << 8);
  };
  const std::size_t length = field(14);
  const std::size_t end = at + 21 + length + 4;
  if (field(0) != 19 || out[at + 2] != 0 || out[at + 3] != 0 || field(16) != 10 ||
      field(18) != length || xor_of(out, at + 2, at + 21) != 0 || field(21) != length + 2 ||
      out.size() < end || out[at + 23] != 0xFF || xor_of(out, at + 23, end) != 0 ||
      out[at + 24] != 0 || out[at + 25] != 10 || out[end - 2] != 0x0D) {
    return 0;
  }
  return end - at;
}

// With -l, the screen's CODE item at `at`: 6912 bytes of a file at 16384.
// Gives its length, 0 when there is none.
std::size_t screen_at(const Bytes& out, std::size_t at, const Snapshot& before) {
  constexpr std::size_t length = 6912;
  if (out.size() - at < length + 25) {
    return 0;
  }
  const auto field = [&](std::size_t offset) {
    return static_cast<std::size_t>(out[at + offset] | out[at + offset + 1] << 8);
  };
  const std::size_t end = at + length + 25;
  if (field(0) != 19 || out[at + 2] != 0 || out[at + 3] != 3 || field(14) != length ||
      field(16) != 16384 || field(18) != 32768 || xor_of(out, at + 2, at + 21) != 0 ||
      field(21) != length + 2 || out[at + 23] != 0xFF || xor_of(out, at + 23, end) != 0) {
    return 0;
  }
  const bool known_data = std::any_of(before.begin(), before.end(), [&](const auto& file) {
    return file.second.size() == length && starts_with(out, at + 24, file.second);
  });
  return known_data ? length + 25 : 0;
}

// The input file's length and the load address, where the run shows them (the
// summary of -v) or the files and the command line give them.
struct Fit {
  std::optional<std::size_t> length;
  std::optional<std::size_t> address;
  bool summary_shown = false;
};

// The number the summary shows between the two texts, on the line they end.
std::optional<std::size_t> number_between(const std::vector<Piece>& pieces, std::string_view before,
                                          std::string_view after) {
  for (std::size_t i = 2; i < pieces.size(); ++i) {
    if (pieces[i - 2].text == before && !pieces[i - 2].whole_line &&
        is_decimal(pieces[i - 1].text) && pieces[i - 1].text.size() < 7 &&
        pieces[i].text == after && pieces[i].whole_line) {
      return static_cast<std::size_t>(std::stol(pieces[i - 1].text));
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> length_of_file(const Snapshot& before, std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  if (const auto exact = before.find(name); exact != before.end()) {
    return exact->second.size();
  }
  const auto folded = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  std::optional<std::size_t> length;
  int matches = 0;
  for (const auto& [file, bytes] : before) {
    if (file.size() == name.size() &&
        std::equal(file.begin(), file.end(), name.begin(),
                   [&](char a, char b) { return folded(a) == folded(b); })) {
      length = bytes.size();
      ++matches;
    }
  }
  return matches == 1 ? length : std::nullopt;
}

// typed_input is the input's name as typed: the program opens that spelling when it
// exists, else the one file that matches it case-blind.
Fit fit_of(const std::vector<Piece>& pieces, const Words& words, const std::string& typed_input,
           const Snapshot& before) {
  Fit fit;
  fit.length = number_between(pieces, " (", " bytes)");
  fit.address = number_between(pieces, " (load at address ", ")");
  fit.summary_shown = fit.length && fit.address;
  if (!fit.summary_shown) {
    fit.length = length_of_file(before, typed_input);
    fit.address = has_option(words, "-A") ? std::nullopt : std::optional<std::size_t>(49152);
  }
  return fit;
}

// "won't fit" when the item's last byte would lie beyond address 65535, else "too long" when
// its data block's length word cannot hold the data, flag and checksum: each shown if and only
// if it holds, whenever the run reached the check and the length and the address are known.
void check_fit(const std::vector<Piece>& pieces, const Fit& fit, bool written) {
  const Piece& last = pieces.back();
  const bool no_fit_shown = is_line(last, messages::does_not_fit.text);
  const bool too_long_shown = is_line(last, messages::block_too_long.text);
  const bool reached = no_fit_shown || too_long_shown || fit.summary_shown || written;
  if (!reached || !fit.length || !fit.address) {
    return;
  }
  const bool beyond_memory = *fit.address + *fit.length > 65536;
  const bool beyond_block = !beyond_memory && *fit.length + 2 > 65535;
  if (no_fit_shown != beyond_memory) {
    broken(beyond_memory ? "an item beyond address 65535 without \"won't fit\""
                         : "\"won't fit\" for an item that fits in memory");
  }
  if (too_long_shown != beyond_block) {
    broken(beyond_block ? "a data block over 65535 bytes without \"too long\""
                        : "\"too long\" for a data block that fits its length word");
  }
}

void check_files(const Snapshot& before, const Snapshot& after, const Words& words,
                 const std::map<std::string, int>& link_group, bool written) {
  std::vector<std::string> changed;
  // With -w the tape's sound goes to a file of its own as well, a WAV file.
  const bool sound = has_option(words, "-W", 3);
  const auto is_sound = [](const Bytes& bytes) {
    return bytes.size() >= 4 && std::equal(bytes.begin(), bytes.begin() + 4, "RIFF");
  };
  for (const auto& [name, bytes] : after) {
    const auto old = before.find(name);
    if ((old == before.end() || old->second != bytes) && !(sound && is_sound(bytes))) {
      changed.push_back(name);
    }
  }
  for (const auto& [name, bytes] : before) {
    if (!after.contains(name)) {
      broken("a file that was there before the run is gone");
    }
  }
  if (!written) {
    if (!changed.empty()) {
      broken("a run that did not end normally changed or left a file");
    }
    return;
  }
  // With -w the audio file is a second output: a new WAV file, beside the tape. (A -w
  // word may read as one without a name, as a byte that the command line takes for a
  // blank ends it.)
  if (has_option(words, "-W", 3)) {
    const auto is_wave = [&](const std::string& name) {
      const Bytes& bytes = after.at(name);
      return bytes.size() >= 44 && starts_with(bytes, 0, Bytes{'R', 'I', 'F', 'F'}) &&
             starts_with(bytes, 8, Bytes{'W', 'A', 'V', 'E'});
    };
    const auto audio = std::find_if(changed.begin(), changed.end(), is_wave);
    if (audio != changed.end() && changed.size() > 1) {
      changed.erase(audio);
    }
  }
  // Names of one file (hard links) all show the new contents.
  const auto group_of = [&](const std::string& name) {
    const auto found = link_group.find(name);
    return found == link_group.end() ? -1 : found->second;
  };
  if (changed.empty() ||
      (changed.size() > 1 && (group_of(changed.front()) < 0 ||
                              !std::all_of(changed.begin(), changed.end(), [&](const auto& name) {
                                return group_of(name) == group_of(changed.front()) &&
                                       after.at(name) == after.at(changed.front());
                              })))) {
    broken("a normal run did not change exactly one output file");
  }
  const Bytes& out = after.at(changed.front());
  const auto old = before.find(changed.front());
  const Bytes earlier = has_option(words, "-E") && old != before.end() ? old->second : Bytes{};
  if (!starts_with(out, 0, earlier)) {
    broken("appending changed the earlier bytes of the output");
  }
  std::vector<const Bytes*> prepends;
  static const Bytes nothing;
  if (has_option(words, "-P", 3)) {
    for (const auto& [name, bytes] : before) {
      prepends.push_back(&bytes);
    }
  } else {
    prepends.push_back(&nothing);
  }
  const bool runs = has_option(words, "-R");
  const bool screens = has_option(words, "-L", 3);
  const bool well_formed = std::any_of(prepends.begin(), prepends.end(), [&](const Bytes* p) {
    if (!starts_with(out, earlier.size(), *p)) {
      return false;
    }
    const std::size_t at = earlier.size() + p->size();
    const std::size_t loader = runs ? loader_at(out, at) : 0;
    const std::size_t screen = screens ? screen_at(out, at + loader, before) : 0;
    return (!runs || loader > 0) && (!screens || screen > 0) &&
           is_item(out, at + loader + screen, before, words);
  });
  if (!well_formed) {
    broken("the output is not its earlier bytes, a prepend file, a screen and a well-formed item");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input input(data, size);
  CapturedConsole console;
  const std::uint8_t streams = input.byte();
  console.output_terminal = (streams & 1) != 0;
  console.input_terminal = (streams & 2) != 0;
  console.width = input.byte();
  const std::uint8_t failing_operation = input.byte();
  const auto failure = static_cast<Failure>(input.byte());

  MemoryFileSystem files;
  files.add_directory("D");
  std::map<std::string, int> link_group;  // names that are one file share a number
  std::string previous;
  const int count = input.byte() % 5;
  for (int f = 0; f < count; ++f) {
    const std::string name(file_names[input.byte() % file_names.size()]);
    const std::uint8_t flags = input.byte();
    const std::uint8_t length = input.byte();
    if ((flags & 8) != 0 && !previous.empty() && previous != name) {
      files.add_hard_link(previous, name);
      link_group[name] = link_group[previous];
    } else {
      Bytes bytes;
      if ((flags & 4) != 0) {
        bytes.resize(large_lengths[length % large_lengths.size()]);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
          bytes[i] = static_cast<std::uint8_t>(i * 7 + length);
        }
      } else {
        bytes = input.bytes(length);
      }
      files.add_file(name, std::move(bytes), (flags & 1) != 0);
      link_group[name] = f;
    }
    if ((flags & 2) != 0) {
      files.lock_elsewhere(name);
    }
    previous = name;
  }
  const std::string raw_tail = input.rest();
  if (failing_operation != 0 && failure != Failure::none) {
    files.fail_operation(failing_operation, failure);
  }

  const Snapshot before = snapshot(files);
  ExitStatus status{};
  try {
    status = vorlenka::run_program(raw_tail, console, files);
  } catch (...) {
    broken("the run threw: every end of a run is a returned value");
  }
  const int code = static_cast<int>(status);
  if (code < 0 || code > 2) {
    broken("an exit status other than 0, 1 or 2");
  }

  const std::string tail = normalised(raw_tail);
  const Words words = words_of(tail);
  const Ask ask = ask_of(tail);
  // A described tape follows a model of its own (described_tape_fuzzer); here
  // only that a run which did not end normally changed no file.
  if (ask == Ask::tape && has_option(words, "-T")) {
    if ((status != ExitStatus::normal && snapshot(files) != before) ||
        files.new_files_open() != 0) {
      broken("a described run that did not end normally changed a file");
    }
    return 0;
  }
  const bool written = status == ExitStatus::normal && ask == Ask::tape;
  if (ask == Ask::version) {
    // A console narrower than the line breaks it where the line discipline does.
    std::string shown = console.output;
    std::erase(shown, '\r');
    std::erase(shown, '\n');
    if (status != ExitStatus::normal || shown != messages::version ||
        !console.output.ends_with("\r\n")) {
      broken("a lone --version without the version line alone");
    }
  } else if (ask == Ask::tape && has_option(words, "-Q")) {
    check_quiet(console, status);
  } else {
    const std::vector<Piece> pieces = check_console(console, words, status);
    check_ending(pieces, words, status, ask);
    if (ask == Ask::tape) {
      check_fit(pieces, fit_of(pieces, words, words_of(as_typed(raw_tail)).all.front(), before),
                written);
    }
  }

  check_files(before, snapshot(files), words, link_group, written);
  if (files.new_files_open() != 0) {
    broken("a new file outlived the run");
  }
  return 0;
}
