#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "console/console.hpp"
#include "files/measured_file.hpp"
#include "platform/file_system.hpp"
#include "tape/tape_blocks.hpp"

namespace vorlenka {

// What a run writes, and where: the item the input makes, with the loader and
// the prepend file in front of it, into the output.
struct TapeRequest {
  std::string_view output;                  // the output's name as typed
  bool append = false;                      // behind the output's old contents
  std::optional<std::string_view> prepend;  // the prepend file's name as typed
  TapeName tape_name;
  std::int32_t load_address = 0;
  std::optional<std::int32_t> run_address;  // a loader goes in front and runs the code here
  MeasuredFile* screen = nullptr;           // a loading screen, just before the item
  bool verbose = false;                     // each stage is reported
};

// Writes the output: any earlier contents (append), the prepend file, the
// loader, the screen's item, the header block and the data block of the
// input, whose length the caller has held within a data block (and the
// screen's to a screen's); closes every file and, verbose,
// reports each stage. Ends the run with the failure of the first operation
// that fails, leaving the output as it was.
Stop write_tape_image(const TapeRequest& request, MeasuredFile& input, platform::FileSystem& files,
                      Console& console);

}  // namespace vorlenka
