#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cli/run_settings.hpp"
#include "console/console.hpp"
#include "conversions/text_conversions.hpp"
#include "platform/file_system.hpp"

namespace vorlenka {

// Reads the command tail front to back, each word once, by a position in it.
class TailReader {
 public:
  explicit TailReader(const CommandTail& tail) : tail_(tail) {}
  explicit TailReader(CommandTail&&) = delete;  // it reads the tail where it stands

  // Takes the next word with the blank between arguments behind it. A second
  // blank there (an empty argument) stays and yields an empty word next time.
  Name take_word();
  // The part of the tail not yet read.
  std::string_view rest() const { return std::string_view(tail_.text).substr(position_); }

 private:
  const CommandTail& tail_;
  std::size_t position_ = 0;
  std::size_t next_break_ = 0;  // the first break at or after position_
};

// Whether an option word (the third word on) has the key -Q: the whole run is
// quiet, from before the first word is read.
bool asks_for_quiet(const CommandTail& tail);

// Whether an option word has the key, as typed in capitals ("-T").
bool has_option(const CommandTail& tail, std::string_view key);

// Fills the names and options of the run from the command tail, writing each
// warning; an error ends the run with its message.
Stop read_command_line(const CommandTail& tail, RunSettings& settings, Console& console,
                       platform::FileSystem& files);

// The files the command tail names, as typed, read from its words alone:
// the input, the output and every file an option names, even one that a
// later option of the same key overrides.
std::vector<std::string> named_files(const CommandTail& tail);

}  // namespace vorlenka
