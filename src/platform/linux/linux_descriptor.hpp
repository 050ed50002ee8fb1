#pragma once

#include <cerrno>
#include <utility>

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

}  // namespace vorlenka::platform
