#pragma once

#include <string_view>

#include "files/measured_file.hpp"
#include "platform/file_system.hpp"

namespace vorlenka {

// True when the named file can be read and is not a tape image: a chain of
// blocks, each a two-byte length (low byte first, at least 2) and that many
// bytes, ending at the end of the file. An empty file is a tape image. A
// file that is missing or cannot be read is none of this: false.
bool is_readable_non_tape(platform::FileSystem& files, std::string_view typed_name);

// Whether the open file is a tape image, as above; a failure to read it ends the run.
Stop check_tape_image(MeasuredFile& file, bool& tape);

}  // namespace vorlenka
