#include "platform/linux/linux_console.hpp"

#include <limits.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/linux/linux_failures.hpp"
#include "platform/linux/linux_interrupts.hpp"
#include "platform/linux/linux_key_wait.hpp"

namespace vorlenka::platform {

namespace {

// The device and inode of the plain file a standard stream is, if it is one.
FileFacts plain_file_on(int stream) {
  FileFacts facts;
  struct stat status {};
  // A terminal, a pipe or a closed stream leaves exists false, so same_file never matches it.
  if (fstat(stream, &status) != 0 || !S_ISREG(status.st_mode)) {
    return facts;
  }
  facts.exists = true;
  facts.regular = true;
  facts.device = static_cast<std::uint64_t>(status.st_dev);
  facts.inode = static_cast<std::uint64_t>(status.st_ino);
  return facts;
}

// While signals are held, the text goes in pieces that a pipe with room
// takes at once, so that no write blocks where a signal could not end it.
void write_all(int fd, std::string_view bytes) {
  const bool held = ending_signals_held();
  while (!bytes.empty()) {
    std::size_t piece = bytes.size();
    if (held) {
      wait_to_write(fd);
      piece = std::min<std::size_t>(piece, PIPE_BUF);
    }
    const ssize_t written = ::write(fd, bytes.data(), piece);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;  // a failed console write is lost; the run goes on
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

int width_of_terminal(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) != 0) {
    return 0;
  }
  return size.ws_col;
}

// Only the character classes are taken from the user's settings; the
// process's own locale stays as it is.
locale_t user_character_classes() {
  return newlocale(LC_CTYPE_MASK, "", locale_t{});
}

}  // namespace

LinuxConsole::LinuxConsole()
    : output_is_terminal_(isatty(STDOUT_FILENO) == 1),
      input_is_terminal_(isatty(STDIN_FILENO) == 1),
      error_is_terminal_(isatty(STDERR_FILENO) == 1),
      terminal_width_(output_is_terminal_ ? width_of_terminal(STDOUT_FILENO) : 0),
      user_characters_(output_is_terminal_ ? user_character_classes() : locale_t{}) {}

LinuxConsole::~LinuxConsole() {
  if (user_characters_ != locale_t{}) {
    freelocale(user_characters_);
  }
}

void LinuxConsole::write(std::string_view bytes) {
  write_all(STDOUT_FILENO, bytes);
}

void LinuxConsole::write_error_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  write_all(STDERR_FILENO, line);
}

FileFacts LinuxConsole::output_file() const {
  return plain_file_on(STDOUT_FILENO);
}

FileFacts LinuxConsole::error_file() const {
  return plain_file_on(STDERR_FILENO);
}

int LinuxConsole::display_width(char32_t code_point) const {
  if (user_characters_ == locale_t{}) {
    return -1;
  }
  // wcwidth goes by the calling thread's locale, so the user's is put in for this one call and the
  // previous one put back.
  const locale_t own = uselocale(user_characters_);
  const int width = wcwidth(static_cast<wchar_t>(code_point));
  (void)uselocale(own);
  return width;
}

bool LinuxConsole::input_in_foreground() const {
  return terminal_in_foreground();
}

void LinuxConsole::wait_for_key() {
  wait_for_key_press();
}

std::string LinuxConsole::system_error_text(std::uint32_t number) const {
  return errno_text(number);
}

}  // namespace vorlenka::platform
