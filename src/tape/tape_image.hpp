#pragma once

#include <memory>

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

// Writes the output: any earlier contents (append), the prepend file, the
// header block and the data block; closes every file and, verbose, reports
// each stage. Ends the run with the failure of the first operation that
// fails, leaving the output as it was.
Stop write_tape_image(const RunSettings& settings, InputFile input, platform::FileSystem& files,
                      Console& console);

}  // namespace vorlenka
