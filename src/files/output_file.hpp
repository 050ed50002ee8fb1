#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
    std::vector<platform::FileFacts> inputs;  // the files being read, none of which it may be
    std::int64_t item_length = 0;  // the bytes of the new items, which must fit behind the rest
  };

  // Appending to an existing output this user may not write opens all the
  // same, as a refused output: it holds the lock, and its first write fails.
  static Stop open(platform::FileSystem& files, const Request& request,
                   std::unique_ptr<OutputFile>& output);

  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  virtual ~OutputFile() = default;

  // Each failure names the output as typed, a failed copy included.

  // Writes the bytes behind everything written so far.
  Stop write(std::span<const std::uint8_t> bytes) { return write_bytes(bytes).about(typed_name_); }
  // Copies the first length bytes of source behind everything written so far.
  Stop copy_in(platform::OpenFile& source, std::int64_t length) {
    return copy_bytes(source, length).about(typed_name_);
  }
  // Makes the new contents the output's.
  Stop commit() { return make_it_the_output().about(typed_name_); }

 protected:
  explicit OutputFile(std::string_view typed_name) : typed_name_(typed_name) {}

 private:
  virtual Stop write_bytes(std::span<const std::uint8_t> bytes) = 0;
  virtual Stop copy_bytes(platform::OpenFile& source, std::int64_t length) = 0;
  virtual Stop make_it_the_output() = 0;

  std::string typed_name_;
};

}  // namespace vorlenka
