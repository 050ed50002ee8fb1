/*
 * Vets an output that already exists, then builds its replacement as a stream of appended bytes.
 * Both write and copy_in first bring in the old contents, then place their bytes at written_, the
 * offset where the next ones go. Small writes wait in gathered_, so finish must follow the last
 * write or they never reach the file.
 */
#include "platform/shared/replacement_parts.hpp"

#include <utility>

namespace vorlenka::platform {

namespace {

// Writes of up to this much are gathered; larger ones go out at once.
constexpr std::size_t gathered_at_most = std::size_t{1} << 16;
constexpr std::size_t written_at_once = std::size_t{1} << 12;

}  // namespace

Failure check_existing_output(const FileFacts& output, const ReplacementRequest& request) {
  if (!output.regular) {
    return Failure::path_file_access_error;
  }
  for (const FileFacts& input : request.inputs) {
    if (same_file(output, input)) {
      return Failure::file_already_open;
    }
  }
  // Tested after the inputs, so a read-only output that is also an input reports
  // file_already_open.
  if (!output.writable && !request.append) {
    return Failure::path_file_access_error;
  }
  return Failure::none;
}

Failure ReplacementContents::write(std::span<const std::uint8_t> bytes) {
  if (const Failure failure = bring_in_old_contents(); failure != Failure::none) {
    return failure;
  }
  // With 65000 bytes gathered, a write of 1000 would pass 65536, so the 65000 go out first and the
  // 1000 start a new gathering. A write of 65536 or more therefore finds gathered_ empty below and
  // cannot overtake earlier bytes.
  if (gathered_.size() + bytes.size() > gathered_at_most) {
    if (const Failure failure = finish(); failure != Failure::none) {
      return failure;
    }
  }
  // A large write with nothing before it gathered goes out as it is, uncopied.
  if (bytes.size() >= gathered_at_most || (gathered_.empty() && bytes.size() >= written_at_once)) {
    if (const Failure failure = file_.write_at(written_, bytes); failure != Failure::none) {
      return failure;
    }
    written_ += static_cast<std::int64_t>(bytes.size());
    return Failure::none;
  }
  gathered_.insert(gathered_.end(), bytes.begin(), bytes.end());
  return Failure::none;
}

Failure ReplacementContents::copy_in(OpenFile& source, std::int64_t length) {
  if (length == 0) {
    return Failure::none;
  }
  if (const Failure failure = bring_in_old_contents(); failure != Failure::none) {
    return failure;
  }
  // Gathered bytes come before the copied ones; left in memory they would land after them.
  if (const Failure failure = finish(); failure != Failure::none) {
    return failure;
  }
  if (const Failure failure = file_.copy_from(source, 0, length, written_);
      failure != Failure::none) {
    return failure;
  }
  written_ += length;
  return Failure::none;
}

Failure ReplacementContents::finish() {
  if (gathered_.empty()) {
    return Failure::none;
  }
  if (const Failure failure = file_.write_at(written_, gathered_); failure != Failure::none) {
    return failure;
  }
  written_ += static_cast<std::int64_t>(gathered_.size());
  gathered_.clear();
  return Failure::none;
}

Failure ReplacementContents::bring_in_old_contents() {
  if (std::exchange(old_brought_in_, true) || old_length_ == 0 || old_ == nullptr) {
    return Failure::none;
  }
  if (const Failure failure = file_.copy_from(*old_, 0, old_length_, 0); failure != Failure::none) {
    return failure;
  }
  // New bytes continue behind the old: 300 old bytes put the first write at offset 300.
  written_ = old_length_;
  return Failure::none;
}

}  // namespace vorlenka::platform
