#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.hpp"

namespace vorlenka {

// The new contents of the output, named as the user typed it, while a run
// writes them: a replacement of the output (see platform::Replacement), which
// counts only once committed. Destroyed before then, it leaves the output
// exactly as it was, and no file behind. It also keeps the output within the
// 1-based signed 32-bit positions of a file.
class OutputFile {
 public:
  struct Request {
    std::string_view typed_name;
    bool append = false;
    std::vector<platform::FileFacts> inputs;  // the files being read, none of which it may be
    std::int64_t item_length = 0;  // the bytes of the new items, which must fit behind the rest
  };

  static Stop open(platform::FileSystem& files, const Request& request,
                   std::unique_ptr<OutputFile>& output);

  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() = default;

  // Each failure names the output as typed, a failed copy included.

  // Writes the bytes behind everything written so far.
  Stop write(std::span<const std::uint8_t> bytes);
  // Copies the first length bytes of source behind everything written so far.
  Stop copy_in(platform::OpenFile& source, std::int64_t length);
  // Makes the new contents the output's; nothing more may be written after it.
  Stop commit();
  // The length of the old contents kept in front: the whole old output when
  // appending, else none.
  std::int64_t old_length() const;

 private:
  OutputFile(std::string_view typed_name, std::unique_ptr<platform::Replacement> replacement,
             std::int64_t item_length);

  std::string typed_name_;
  std::unique_ptr<platform::Replacement> replacement_;
  std::int64_t item_length_;
  std::int64_t old_length_;
  std::int64_t written_;  // the length of the new contents so far, old contents included
};

}  // namespace vorlenka
