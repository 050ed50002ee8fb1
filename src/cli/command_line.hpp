#pragma once

#include <string>
#include <string_view>

#include "cli/run_settings.hpp"
#include "console/console.hpp"
#include "platform/file_system.hpp"

namespace vorlenka {

// The text up to, not including, its first blank.
std::string first_word(std::string_view text);

// One word of the command line, normalised and as typed.
struct Word {
  std::string text;
  std::string typed;
};

// The part of the command tail not yet read, kept in both spellings.
class TailReader {
 public:
  TailReader(std::string_view tail, std::string_view typed) : rest_(tail), typed_rest_(typed) {}

  // Takes the first word off the rest with the one blank behind it; a second
  // blank stays and yields an empty word next time.
  Word take_word();
  const std::string& rest() const { return rest_; }

 private:
  std::string rest_;
  std::string typed_rest_;
};

// Fills the names and options of the run from the command tail, writing each
// warning; an error ends the run with its message.
Stop read_command_line(std::string_view tail, std::string_view typed, RunSettings& settings,
                       Console& console, platform::FileSystem& files);

}  // namespace vorlenka
