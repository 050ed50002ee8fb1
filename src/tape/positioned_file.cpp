/*
 * Serves single bytes through two buffers of 256 KiB, one for reading and one for a run of
 * consecutive writes. Positions become 0-based offsets first, and the buffers work with offsets
 * alone. The two are independent: a read does not look at waiting writes, and the last run reaches
 * the file only through flush().
 */
#include "tape/positioned_file.hpp"

#include <limits>

namespace vorlenka {

namespace {

constexpr std::size_t buffer_size = std::size_t{256} * 1024;
constexpr std::int64_t last_position = std::numeric_limits<std::int32_t>::max();

// Positions are 1-based signed 32-bit numbers; anything else cannot be reached.
std::int64_t offset_of(std::int64_t position) {
  if (position < 1 || position > last_position) {
    raise_failure(Failure::bad_record_number);
  }
  return position - 1;
}

}  // namespace

PositionedFile::PositionedFile(std::unique_ptr<platform::OpenFile> file) : file_(std::move(file)) {}

std::int32_t PositionedFile::length() {
  std::int64_t bytes = 0;
  check(file_->size(bytes));
  // A length beyond the 32-bit range is reported as the largest one, which
  // every later check refuses.
  return static_cast<std::int32_t>(std::min(bytes, last_position));
}

std::uint8_t PositionedFile::read_byte_at(std::int64_t position) {
  const std::int64_t offset = offset_of(position);
  // The buffer is refilled from the missed offset on, so reading forward refills once per buffer,
  // while reading backward refills for every byte.
  if (offset < read_start_ || offset >= read_start_ + static_cast<std::int64_t>(read_count_)) {
    fill_read_buffer(offset);
  }
  return read_buffer_[static_cast<std::size_t>(offset - read_start_)];
}

void PositionedFile::fill_read_buffer(std::int64_t offset) {
  read_buffer_.resize(buffer_size);
  read_start_ = offset;
  read_count_ = 0;
  check(file_->read_at(offset, read_buffer_, read_count_));
  if (read_count_ == 0) {
    raise_failure(Failure::bad_record_number);  // the position lies past the end
  }
}

void PositionedFile::write_byte_at(std::int64_t position, std::uint8_t byte) {
  const std::int64_t offset = offset_of(position);
  const bool follows_buffer =
      offset == write_start_ + static_cast<std::int64_t>(write_buffer_.size());
  // After bytes at positions 1 to 3, a byte at position 10 has offset 9, not 0 + 3, so the three
  // are written out and a new run starts at 9.
  if (!write_buffer_.empty() && (!follows_buffer || write_buffer_.size() == buffer_size)) {
    flush();
  }
  if (write_buffer_.empty()) {
    write_buffer_.reserve(buffer_size);
    write_start_ = offset;
  }
  write_buffer_.push_back(byte);
}

void PositionedFile::flush() {
  if (write_buffer_.empty()) {
    return;
  }
  const Failure failure = file_->write_at(write_start_, write_buffer_);
  // The run is dropped before the result is checked, so the next flush() does not write it again.
  write_start_ += static_cast<std::int64_t>(write_buffer_.size());
  write_buffer_.clear();
  check(failure);
}

}  // namespace vorlenka
