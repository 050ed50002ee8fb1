#pragma once

#include <cstdint>
#include <string_view>
#include <variant>
#include <vector>

#include "console/console.hpp"
#include "files/measured_file.hpp"
#include "platform/file_system.hpp"
#include "tape/tape_items.hpp"

namespace vorlenka {

// A file copied in whole, as the prepend file is: one stage.
struct CopiedFile {
  std::string_view stage;  // its text in the verbose report
  std::string_view typed_name;
};

// Bytes the tape format made before the run writes, as the loader item: one stage.
struct MadeBytes {
  std::string_view stage;
  TapeBytes bytes;
};

// The CODE item of a file the run holds open and measured, whose data is read
// as it is written. Its header is made before the output is opened, and each
// part of its blocks is a stage of its own.
struct InputItem {
  TapeName name;
  std::int32_t load_address;
  MeasuredFile& data;  // whose length the caller has held within a data block
};

// The CODE item of another file the run holds open and measured, such as the
// loading screen: made and written whole in one stage.
struct FileItem {
  std::string_view stage;
  TapeName name;
  std::int64_t load_address;
  MeasuredFile& data;  // whose length the caller has held within a data block
};

// A headerless block of a file the run holds open and measured: the flag,
// then the file's bytes. One stage.
struct FileBlock {
  std::string_view stage;
  std::uint8_t flag;
  MeasuredFile& data;  // whose length the caller has held within a block
};

// A tape image the run holds open and measured, copied in whole: one stage.
struct HeldTape {
  std::string_view stage;
  MeasuredFile& tape;
};

using TapePiece = std::variant<CopiedFile, MadeBytes, InputItem, FileItem, FileBlock, HeldTape>;

// What a run writes, and where: the pieces of the new tape, in order.
struct TapeJob {
  std::string_view output;  // the output's name as typed
  bool append = false;      // behind the output's old contents
  std::vector<TapePiece> pieces;
  bool verbose = false;    // each stage is reported
  std::string_view audio;  // the audio file's name as typed, or none: the whole tape as sound
};

// Writes the output: any earlier contents (append), then the pieces; closes
// every file and, verbose, reports each stage. With an audio file, the whole
// tape's sound goes into it too, written before the tape and published just
// after it. Ends the run with the failure of the first operation that fails,
// leaving the output and the audio file as they were.
Stop write_tape_image(const TapeJob& job, platform::FileSystem& files, Console& console);

}  // namespace vorlenka
