#pragma once

#include <utility>

#include "platform/file_system.hpp"
#include "platform/linux/linux_descriptor.hpp"

namespace vorlenka::platform {

// An open file on Linux: pread(2), pwrite(2) and copy_file_range(2).
class LinuxOpenFile final : public OpenFile {
 public:
  explicit LinuxOpenFile(Descriptor descriptor) : descriptor_(std::move(descriptor)) {}

  Failure size(std::int64_t& bytes) override;
  Failure identity(FileFacts& facts) override;
  Failure read_at(std::int64_t offset, std::span<std::uint8_t> into, std::size_t& got) override;
  Failure write_at(std::int64_t offset, std::span<const std::uint8_t> bytes) override;
  // From a file of another kind, or where the kernel will not copy, the
  // bytes go through a buffer.
  Failure copy_from(OpenFile& source, std::int64_t source_offset, std::int64_t length,
                    std::int64_t offset) override;
  std::optional<NativeHandle> native_handle() const override { return fd(); }

  int fd() const { return descriptor_.get(); }

 private:
  Descriptor descriptor_;
};

}  // namespace vorlenka::platform
