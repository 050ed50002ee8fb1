#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/file_system.hpp"

namespace vorlenka {

// The new contents of the output while a run writes them. They go into a new
// file beside the output, which takes the output's place in one step when
// complete; the output itself is never written. Until commit() nothing the
// run wrote counts: an OutputFile destroyed before then leaves the output
// exactly as it was, and no file behind.
//
// An existing output is held under an exclusive lock from before it is read
// until the new file has replaced it. In append mode its contents are copied
// to the front of the new file, once everything that follows is known to fit.
class OutputFile {
 public:
  struct Request {
    std::string_view typed_name;
    bool append = false;
    platform::FileFacts input;     // the file being read, which the output must not be
    std::int64_t item_length = 0;  // the bytes of the new item, which must fit behind the rest
  };

  static Stop open(platform::FileSystem& files, const Request& request,
                   std::unique_ptr<OutputFile>& output);

  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() = default;

  // Writes the bytes behind everything written so far.
  Stop write(std::span<const std::uint8_t> bytes);
  // Copies the first length bytes of source behind everything written so far.
  Stop copy_in(platform::OpenFile& source, std::int64_t length);
  // Makes the new contents the output's.
  Stop commit();

 private:
  OutputFile(platform::FileSystem& files, std::int64_t item_length)
      : files_(files), item_length_(item_length) {}
  // Refuses, with "Bad record number", more bytes than fit before the item
  // within the 1-based signed 32-bit positions of a file.
  Stop check_room_for(std::int64_t length) const;
  Stop lock_existing(const std::string& path, const Request& request);
  Stop open_existing(const std::string& path, bool append);
  Stop start_new_file(const std::string& path);
  // In append mode the old contents go in front of the first new bytes.
  Stop bring_in_old_contents();

  platform::FileSystem& files_;
  std::int64_t item_length_;
  std::unique_ptr<platform::OpenFile> old_;  // the existing output, locked
  std::unique_ptr<platform::NewFile> new_;
  platform::Placement placement_ = platform::Placement::replace;
  std::int64_t written_ = 0;     // the length of the new contents so far
  std::int64_t old_length_ = 0;  // append mode: old contents still to copy in front
  // Appending to an output this user may not write fails at the first write.
  Failure refusal_ = Failure::none;
};

}  // namespace vorlenka
