#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/file_system.hpp"

namespace vorlenka {

// One byte read or written at an explicit 1-based position of an open file.
// The bytes are buffered, so that the number of calls to the file services
// does not grow with the file; flush() hands on what is still held.
class PositionedFile {
 public:
  explicit PositionedFile(std::unique_ptr<platform::OpenFile> file);
  PositionedFile(const PositionedFile&) = delete;
  PositionedFile& operator=(const PositionedFile&) = delete;

  // The file's length in bytes as the file services report it.
  std::int32_t length();
  std::uint8_t read_byte_at(std::int64_t position);
  void write_byte_at(std::int64_t position, std::uint8_t byte);
  void flush();

  platform::OpenFile& handle() { return *file_; }

 private:
  void fill_read_buffer(std::int64_t offset);

  std::unique_ptr<platform::OpenFile> file_;
  std::vector<std::uint8_t> read_buffer_;
  std::int64_t read_start_ = 0;
  std::size_t read_count_ = 0;
  std::vector<std::uint8_t> write_buffer_;
  std::int64_t write_start_ = 0;
};

}  // namespace vorlenka
