#include "platform/linux/linux_links.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string_view>

#include "platform/linux/linux_descriptor.hpp"

namespace vorlenka::platform {

namespace {

// Where the kernel has the file open: the name /proc gives its descriptor.
Failure path_of(const Descriptor& file, std::string& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(file.get());
  std::array<char, 4096> name{};
  const ssize_t length = ::readlink(self.c_str(), name.data(), name.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= name.size() || name[0] != '/') {
    return Failure::path_file_access_error;  // no /proc, or a path longer than it shows
  }
  path.assign(name.data(), static_cast<std::size_t>(length));
  return Failure::none;
}

}  // namespace

Failure kernel_final_target(const std::string& path, std::string& target) {
  target = path;
  const Descriptor last{
      retrying([&] { return ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY); })};
  struct stat status {};
  if (!last.valid() || ::fstat(last.get(), &status) != 0 || !S_ISLNK(status.st_mode)) {
    return Failure::none;  // no link; a name that fails is reported by the open that follows
  }
  const Descriptor file{retrying([&] { return ::open(path.c_str(), O_PATH | O_CLOEXEC); })};
  if (!file.valid()) {
    return Failure::path_file_access_error;
  }
  if (const Failure failure = path_of(file, target); failure != Failure::none) {
    return failure;
  }
  // A file without a name any more has " (deleted)" after its last one: asked
  // after the name was read, so that a file replaced just before it is seen.
  if (::fstat(file.get(), &status) != 0 || status.st_nlink == 0) {
    return Failure::path_file_access_error;
  }
  return Failure::none;
}

}  // namespace vorlenka::platform
