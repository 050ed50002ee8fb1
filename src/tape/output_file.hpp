#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_system.hpp"
#include "tape/file_names.hpp"
#include "tape/positioned_file.hpp"

namespace vorlenka {

// The output file while a new item is written into it. Nothing the run
// writes counts until commit(): an OutputFile destroyed before then leaves
// the output exactly as it was, and no temporary file behind.
//
// Replacing writes a new file beside the output and renames it over the
// output when complete; appending writes in place and, taken back, cuts the
// output to its earlier length (or removes it when the run created it).
class OutputFile {
 public:
  // Replace mode: the checks of opening the output for writing, the lock on
  // an existing output, and the new file that will take its place.
  static std::unique_ptr<OutputFile> for_replacing(platform::FileSystem& files,
                                                   const LocatedFile& output,
                                                   const platform::FileFacts& input);
  // Append mode: the output opened (or created) for writing at its end.
  static std::unique_ptr<OutputFile> for_appending(platform::FileSystem& files,
                                                   const LocatedFile& output,
                                                   const platform::FileFacts& input);

  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // The position of the first new byte.
  std::int64_t start_position() const { return earlier_length_ + 1; }
  PositionedFile& bytes() { return *bytes_; }

  // Writes out what is held and makes the new contents the output's.
  void commit();

 private:
  OutputFile(platform::FileSystem& files, std::string path);
  void take_back() noexcept;

  platform::FileSystem& files_;
  std::string path_;
  std::string temporary_path_;                // replace mode: the new file
  std::unique_ptr<platform::OpenFile> lock_;  // replace mode: holds the old output
  std::unique_ptr<PositionedFile> bytes_;
  std::int64_t earlier_length_ = 0;
  bool created_ = false;
  bool committed_ = false;
};

}  // namespace vorlenka
