#pragma once

#include <utility>

#include "platform/file_system.hpp"
#include "platform/linux/linux_file_system.hpp"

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

// An open file on Linux: pread(2), pwrite(2) and copy_file_range(2).
class LinuxOpenFile final : public OpenFile {
 public:
  LinuxOpenFile(Descriptor descriptor, int write_delay_ms)
      : descriptor_(std::move(descriptor)), write_delay_ms_(write_delay_ms) {}

  Failure size(std::int64_t& bytes) override;
  Failure identity(FileFacts& facts) override;
  Failure read_at(std::int64_t offset, std::span<std::uint8_t> into, std::size_t& got) override;
  Failure write_at(std::int64_t offset, std::span<const std::uint8_t> bytes) override;
  Failure copy_from(OpenFile& source, std::int64_t source_offset, std::int64_t length,
                    std::int64_t offset) override;

  int fd() const { return descriptor_.get(); }

 private:
  Failure copy_through_buffer(int from, std::int64_t from_offset, std::int64_t length,
                              std::int64_t offset);

  Descriptor descriptor_;
  int write_delay_ms_;
};

}  // namespace vorlenka::platform
