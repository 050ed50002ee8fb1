#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/failure.hpp"
#include "platform/file_system.hpp"

namespace vorlenka::platform {

// How a complete new file takes the output's name.
enum class Placement {
  replace,      // whatever holds the name now is replaced, in one step
  create_only,  // only while the name is free; a name taken meanwhile is "Permission denied"
};

// Where the new file takes its name: appending to a missing output must not
// take a tape that another run made meanwhile.
inline Placement placement_for(bool append, bool output_exists) {
  return append && !output_exists ? Placement::create_only : Placement::replace;
}

// An existing output must be a plain file, and not an input under another
// spelling: writing it would change a file being read. One this user may not
// write is refused unless appended to, whose refusal waits for the first write.
Failure check_existing_output(const FileFacts& output, const ReplacementRequest& request);

// The contents of a replacement as they go into its new file: the old
// contents in front of the first new bytes (append mode), and small writes
// gathered, so that an item goes out in one write.
class ReplacementContents {
 public:
  // old: the output whose first old_length bytes go in front, if any.
  ReplacementContents(OpenFile& file, OpenFile* old, std::int64_t old_length)
      : file_(file), old_(old), old_length_(old_length) {}

  std::int64_t old_length() const { return old_length_; }
  Failure write(std::span<const std::uint8_t> bytes);
  Failure copy_in(OpenFile& source, std::int64_t length);
  // Writes out what is gathered; the contents are then complete in the file.
  Failure finish();

 private:
  Failure bring_in_old_contents();

  OpenFile& file_;
  OpenFile* old_;
  std::int64_t old_length_;
  bool old_brought_in_ = false;
  std::int64_t written_ = 0;  // the bytes in the file so far
  std::vector<std::uint8_t> gathered_;
};

}  // namespace vorlenka::platform
