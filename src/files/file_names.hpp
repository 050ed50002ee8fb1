#pragma once

#include <string>
#include <string_view>

#include "platform/file_system.hpp"

namespace vorlenka {

// True when the name holds a character that no file name may hold: a
// wildcard, a control character, one of " | + , ; < = > [ ], or a colon other
// than the one after a drive letter.
bool is_bad_file_name(std::string_view name);

// A typed name as the file services found it.
struct LocatedFile {
  std::string path;
  platform::FileFacts facts;
};

// Checks the name and finds its file; a failing step ends the run with its
// failure. A missing file is not a failure here (facts.exists is false).
Stop locate_file(platform::FileSystem& files, std::string_view typed_name, LocatedFile& located);

// True when both names reach one existing file, whatever their spelling.
// A name that cannot be looked up reaches no file.
bool names_same_file(platform::FileSystem& files, std::string_view typed_a,
                     std::string_view typed_b);

}  // namespace vorlenka
