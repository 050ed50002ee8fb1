#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_names.hpp"
#include "platform/file_system.hpp"

namespace vorlenka {

// A file the run reads, as the input and the prepend file are: open under a
// shared lock and measured once, and read as exactly that many bytes. Each
// failure names the file as typed.
class MeasuredFile {
 public:
  // Opens an existing plain file and measures it. A missing file is "File not
  // found": it is never created.
  static Stop open(platform::FileSystem& files, std::string_view typed_name, MeasuredFile& file);

  std::int64_t length() const { return length_; }
  const platform::FileFacts& facts() const { return located_.facts; }
  platform::OpenFile& handle() { return *file_; }

  // Reads the whole file onto the end of bytes; it must hold its measured
  // length and no more.
  Stop read_whole(std::vector<std::uint8_t>& bytes);
  // A file holding more than its measured length (one that grew, or a
  // pseudo-file that tells no true size) is not the file that was measured.
  Stop check_nothing_beyond();
  void close() { file_.reset(); }

 private:
  Stop open_located(platform::FileSystem& files);
  Stop read_measured(std::vector<std::uint8_t>& bytes);
  Stop check_end();

  std::string typed_name_;
  LocatedFile located_;
  std::unique_ptr<platform::OpenFile> file_;
  std::int64_t length_ = 0;
};

}  // namespace vorlenka
