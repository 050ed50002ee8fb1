#include "platform/windows/windows_console.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "platform/windows/windows_failures.hpp"
#include "platform/windows/windows_open_file.hpp"

namespace vorlenka::platform {

namespace {

constexpr DWORD pause_milliseconds = 200;
// After the key: what comes within this much of the last event is the rest of
// the key or a paste, and is thrown away; the whole of it within the limit.
constexpr DWORD quiet_milliseconds = 50;
constexpr int most_quiet_waits = 40;
constexpr std::size_t write_chunk = std::size_t{1} << 16;
constexpr std::string_view line_end = "\r\n";

bool is_console(HANDLE stream) {
  DWORD mode = 0;
  return stream != nullptr && stream != INVALID_HANDLE_VALUE && GetConsoleMode(stream, &mode) != 0;
}

// The columns at which the console wraps a line; 0 when it cannot be told.
int width_of_console(HANDLE output) {
  CONSOLE_SCREEN_BUFFER_INFO screen{};
  if (GetConsoleScreenBufferInfo(output, &screen) == FALSE) {
    return 0;
  }
  return screen.dwSize.X;
}

// The UTF-16 form of a Unicode scalar value; empty for anything else.
std::wstring utf16_of(char32_t code_point) {
  if (code_point > 0x10FFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return {};
  }
  if (code_point < 0x10000) {
    return std::wstring(1, static_cast<wchar_t>(code_point));
  }
  const char32_t offset = code_point - 0x10000;
  return {static_cast<wchar_t>(0xD800 + (offset >> 10U)),
          static_cast<wchar_t>(0xDC00 + (offset & 0x3FFU))};
}

// Shift, Ctrl, Alt and the lock keys alone are no key press to go on with.
bool is_key_press(const INPUT_RECORD& record) {
  if (record.EventType != KEY_EVENT || record.Event.KeyEvent.bKeyDown == FALSE) {
    return false;
  }
  switch (record.Event.KeyEvent.wVirtualKeyCode) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
      return false;
    default:
      return true;
  }
}

// Reads key events raw: no echo, no line, and Ctrl-C comes as a key like any other.
class RawInput {
 public:
  explicit RawInput(HANDLE input) : input_(input), saved_(GetConsoleMode(input, &mode_) != 0) {
    if (saved_) {
      const DWORD cooked = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
      (void)SetConsoleMode(input_, mode_ & ~cooked);
    }
  }
  RawInput(const RawInput&) = delete;
  RawInput& operator=(const RawInput&) = delete;
  ~RawInput() {
    if (saved_) {
      (void)SetConsoleMode(input_, mode_);
    }
  }

 private:
  HANDLE input_;
  DWORD mode_ = 0;
  bool saved_;
};

// Throws away the rest of the key that ended the wait (its key-up, repeats)
// and anything typed ahead or pasted with it, until the input is quiet.
void discard_the_rest(HANDLE input) {
  for (int wait = 0; wait < most_quiet_waits; ++wait) {
    (void)FlushConsoleInputBuffer(input);
    if (WaitForSingleObject(input, quiet_milliseconds) != WAIT_OBJECT_0) {
      break;
    }
  }
  (void)FlushConsoleInputBuffer(input);
}

// The cursor's column on the console; -1 when it cannot be told.
int cursor_column(HANDLE output) {
  CONSOLE_SCREEN_BUFFER_INFO screen{};
  if (GetConsoleScreenBufferInfo(output, &screen) == FALSE) {
    return -1;
  }
  return screen.dwCursorPosition.X;
}

void write_all(HANDLE stream, bool console, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t part = std::min(bytes.size(), write_chunk);
    DWORD written = 0;
    if (WriteFile(stream, bytes.data(), static_cast<DWORD>(part), &written, nullptr) == FALSE ||
        written == 0) {
      return;  // a failed console write is lost; the run goes on
    }
    // Some consoles count characters, not bytes, of UTF-8 text: what they took is all of it.
    bytes.remove_prefix(console ? part : std::min<std::size_t>(written, part));
  }
}

// A line that fills the console's width has made the console go to the next
// line by itself: its CR LF would add a blank line, which no other terminal shows.
bool wrapped_by_itself(HANDLE console, bool line_holds_text) {
  return line_holds_text && cursor_column(console) == 0;
}

}  // namespace

WindowsConsole::WindowsConsole()
    : output_(GetStdHandle(STD_OUTPUT_HANDLE)),
      input_(GetStdHandle(STD_INPUT_HANDLE)),
      error_(GetStdHandle(STD_ERROR_HANDLE)),
      output_is_console_(is_console(output_)),
      input_is_console_(is_console(input_)),
      error_is_console_(is_console(error_)),
      width_(output_is_console_ ? width_of_console(output_) : 0) {
  if (output_is_console_ || error_is_console_) {
    code_page_before_ = GetConsoleOutputCP();
    (void)SetConsoleOutputCP(CP_UTF8);
  }
}

WindowsConsole::~WindowsConsole() {
  if (code_page_before_ != 0) {
    (void)SetConsoleOutputCP(code_page_before_);
  }
}

void WindowsConsole::write(std::string_view bytes) {
  if (!output_is_console_) {
    write_all(output_, false, bytes);
    return;
  }
  for (std::size_t end = bytes.find(line_end); end != std::string_view::npos;
       end = bytes.find(line_end)) {
    write_all(output_, true, bytes.substr(0, end));
    if (!wrapped_by_itself(output_, end > 0 || !at_line_start_)) {
      write_all(output_, true, line_end);
    }
    at_line_start_ = true;
    bytes.remove_prefix(end + line_end.size());
  }
  write_all(output_, true, bytes);
  if (!bytes.empty()) {
    at_line_start_ = false;
  }
}

void WindowsConsole::write_error_line(std::string_view text) {
  if (!error_is_console_) {
    write_all(error_, false, std::string(text) + std::string(line_end));
    return;
  }
  write_all(error_, true, text);
  if (!wrapped_by_itself(error_, !text.empty())) {
    write_all(error_, true, line_end);
  }
}

FileFacts WindowsConsole::output_file() const {
  FileFacts facts;
  if (output_is_console_ || facts_of_handle(output_, facts) != Failure::none || !facts.regular) {
    return FileFacts{};
  }
  return facts;
}

FileFacts WindowsConsole::error_file() const {
  FileFacts facts;
  if (error_is_console_ || facts_of_handle(error_, facts) != Failure::none || !facts.regular) {
    return FileFacts{};
  }
  return facts;
}

int WindowsConsole::display_width(char32_t code_point) const {
  const std::wstring character = utf16_of(code_point);
  if (character.empty()) {
    return -1;
  }
  const auto length = static_cast<int>(character.size());
  std::array<WORD, 2> kind{};
  std::array<WORD, 2> shape{};
  if (GetStringTypeW(CT_CTYPE1, character.data(), length, kind.data()) == FALSE ||
      GetStringTypeW(CT_CTYPE3, character.data(), length, shape.data()) == FALSE ||
      (kind[0] & C1_CNTRL) != 0) {
    return -1;
  }
  // A letter with its accent built in is nonspacing too, but no mark.
  if ((shape[0] & C3_NONSPACING) != 0 && (shape[0] & C3_ALPHA) == 0) {
    return 0;
  }
  // Hangul syllables carry no flag of their own.
  const bool hangul = code_point >= 0xAC00 && code_point <= 0xD7A3;
  const WORD wide = C3_FULLWIDTH | C3_IDEOGRAPH | C3_HIRAGANA | C3_KATAKANA;
  return hangul || ((shape[0] & wide) != 0 && (shape[0] & C3_HALFWIDTH) == 0) ? 2 : 1;
}

void WindowsConsole::wait_for_key() {
  const RawInput raw(input_);
  Sleep(pause_milliseconds);
  (void)FlushConsoleInputBuffer(input_);
  for (;;) {
    INPUT_RECORD record{};
    DWORD got = 0;
    // A console that cannot be read any more ends the wait as a key press does.
    if (ReadConsoleInputW(input_, &record, 1, &got) == FALSE || got == 0) {
      return;
    }
    if (is_key_press(record)) {
      discard_the_rest(input_);
      return;
    }
  }
}

std::string WindowsConsole::system_error_text(std::uint32_t number) const {
  return win32_error_text(number);
}

}  // namespace vorlenka::platform
