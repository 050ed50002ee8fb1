#pragma once

#include <memory>
#include <string_view>

#include "common/run_settings.hpp"
#include "console/console.hpp"
#include "platform/file_system.hpp"
#include "tape/file_names.hpp"

namespace vorlenka {

// The input file, open from its measuring to the end of the run.
struct InputFile {
  LocatedFile location;
  std::unique_ptr<platform::OpenFile> file;
};

// Opens the input for reading and sets input_length. A missing input is
// "File not found": it is never created.
Stop open_input(RunSettings& settings, platform::FileSystem& files, InputFile& input);

// True when the named file can be read and is not a tape image: a chain of
// blocks, each a two-byte length (low byte first, at least 2) and that many
// bytes, ending at the end of the file. An empty file is a tape image. A
// file that is missing or cannot be read is none of this: false.
bool is_readable_non_tape(platform::FileSystem& files, std::string_view typed_name);

// Writes the output: any earlier contents (append), the prepend file, the
// loader (run), the header block and the data block; closes every file and, verbose, reports
// each stage. Ends the run with the failure of the first operation that
// fails, leaving the output as it was.
Stop write_tape_image(const RunSettings& settings, InputFile input, platform::FileSystem& files,
                      Console& console);

}  // namespace vorlenka
