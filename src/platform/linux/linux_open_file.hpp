#pragma once

#include <cerrno>
#include <utility>

#include "platform/file_system.hpp"

namespace vorlenka::platform {

// A file descriptor, closed when it goes; closing releases its flock.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&& other) noexcept;
  ~Descriptor();
  bool valid() const { return fd_ >= 0; }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Repeats a system call that a signal interrupted.
template <typename Call>
auto retrying(Call call) {
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) {
      return result;
    }
  }
}

// 0 when a call that gives 0 on success succeeded, else its errno.
inline int error_of(int result) {
  return result == 0 ? 0 : errno;
}

// The descriptor that call, a system call giving one, opens; error receives
// the call's errno, or 0 when it opens.
template <typename Call>
Descriptor open_descriptor(Call call, int& error) {
  const int fd = retrying(call);
  error = fd < 0 ? errno : 0;
  return Descriptor{fd};
}

// An open file on Linux: pread(2), pwrite(2) and copy_file_range(2).
class LinuxOpenFile final : public OpenFile {
 public:
  LinuxOpenFile(Descriptor descriptor, int write_delay_ms)
      : descriptor_(std::move(descriptor)), write_delay_ms_(write_delay_ms) {}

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
  int write_delay_ms_;
};

}  // namespace vorlenka::platform
