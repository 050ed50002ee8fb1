/*
 * Passes the operations of a new file on to the open file that contents() returns, so that a
 * derived class supplies that file and whatever else NewFile asks of it.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/file_system.hpp"

namespace vorlenka::platform {

// A new file whose contents are an open file it holds: its reads, writes and
// copies are that file's.
class NewFileOnOpenFile : public NewFile {
 public:
  Failure size(std::int64_t& bytes) override { return contents().size(bytes); }
  Failure identity(FileFacts& facts) override { return contents().identity(facts); }
  Failure read_at(std::int64_t offset, std::span<std::uint8_t> into, std::size_t& got) override {
    return contents().read_at(offset, into, got);
  }
  Failure write_at(std::int64_t offset, std::span<const std::uint8_t> bytes) override {
    return contents().write_at(offset, bytes);
  }
  Failure copy_from(OpenFile& source, std::int64_t source_offset, std::int64_t length,
                    std::int64_t offset) override {
    return contents().copy_from(source, source_offset, length, offset);
  }
  std::optional<NativeHandle> native_handle() const override { return contents().native_handle(); }

 protected:
  // Fetched anew for each forwarded call, so a derived class must have a file to return whenever
  // one comes. The const form serves native_handle.
  virtual OpenFile& contents() = 0;
  virtual const OpenFile& contents() const = 0;
};

}  // namespace vorlenka::platform
