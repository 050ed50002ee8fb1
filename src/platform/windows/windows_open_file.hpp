#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "platform/file_system.hpp"

namespace vorlenka::platform {

// A Win32 handle, closed when it goes.
class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle& operator=(Handle&& other) noexcept;
  ~Handle() { close(); }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  void close();

 private:
  HANDLE handle_;
};

// The facts of an open handle: its volume and file index, kind and attributes.
Failure facts_of_handle(HANDLE handle, FileFacts& facts);

// What tells one file's contents from another's: its volume and file index,
// its size and its last write time.
struct FileStamp {
  std::uint32_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t size = 0;
  std::uint64_t last_write = 0;

  bool operator==(const FileStamp&) const = default;
};

Failure stamp_of_handle(HANDLE handle, FileStamp& stamp);

// An open file on Windows: ReadFile and WriteFile at explicit offsets.
class WindowsOpenFile final : public OpenFile {
 public:
  // opened: the file's stamp when it was opened and locked, if taken.
  explicit WindowsOpenFile(Handle handle, std::optional<FileStamp> opened = std::nullopt)
      : handle_(std::move(handle)), opened_(opened) {}

  Failure size(std::int64_t& bytes) override;
  Failure identity(FileFacts& facts) override;
  Failure read_at(std::int64_t offset, std::span<std::uint8_t> into, std::size_t& got) override;
  Failure write_at(std::int64_t offset, std::span<const std::uint8_t> bytes) override;
  // Through reads and writes, from a file of any kind.
  Failure copy_from(OpenFile& source, std::int64_t source_offset, std::int64_t length,
                    std::int64_t offset) override;
  std::optional<NativeHandle> native_handle() const override { return handle(); }

  HANDLE handle() const { return handle_.get(); }
  const std::optional<FileStamp>& stamp_when_opened() const { return opened_; }
  // Closes the file before its owner goes.
  void close() { handle_.close(); }

 private:
  Handle handle_;
  std::optional<FileStamp> opened_;
};

}  // namespace vorlenka::platform
