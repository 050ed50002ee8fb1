#include "platform/linux/linux_descriptor.hpp"

#include <unistd.h>

namespace vorlenka::platform {

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Descriptor::~Descriptor() {
  if (fd_ >= 0) {
    ::close(fd_);  // a failed close has nothing left to report
  }
}

}  // namespace vorlenka::platform
