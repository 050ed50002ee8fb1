#include "platform/linux/linux_links.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>

#include "platform/linux/linux_failures.hpp"
#include "platform/shared/paths.hpp"

namespace vorlenka::platform {

namespace {

// The kernel's own limit of links followed in one lookup.
constexpr int most_links = 40;

// Opens the directory at path, relative to base (for a relative path).
int open_directory(int base, const std::string& path, Descriptor& directory) {
  int error = 0;
  directory = open_descriptor(
      [&] { return ::openat(base, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY); },
      error);
  if (error == EACCES) {
    directory = open_descriptor(
        [&] { return ::openat(base, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }, error);
  }
  return error;
}

std::string joined(const std::string& directory, const std::string& part) {
  if (!part.empty() && part.front() == '/') {
    return part;
  }
  return directory == "." ? part : directory + "/" + part;
}

// In a sticky directory that others may write, the kernel follows a link
// only for its owner, or when the directory's owner owns it too.
bool followed_here(int directory, const struct stat& link) {
  struct stat status {};
  if (::fstat(directory, &status) != 0) {
    return false;
  }
  const bool shared = (status.st_mode & S_ISVTX) != 0 && (status.st_mode & S_IWOTH) != 0;
  return !shared || link.st_uid == ::geteuid() || link.st_uid == status.st_uid;
}

// The text of the link name in directory.
bool text_of_link(int directory, const std::string& name, std::string& text) {
  std::array<char, 4096> buffer{};
  const ssize_t length = ::readlinkat(directory, name.c_str(), buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) {
    return false;
  }
  text.assign(buffer.data(), static_cast<std::size_t>(length));
  return true;
}

bool is_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != "..";
}

}  // namespace

Failure follow_links(const std::string& path, FollowedPath& followed) {
  followed.directory_path = directory_of(path);
  followed.name = last_part_of(path);
  if (const int error = open_directory(AT_FDCWD, followed.directory_path, followed.directory);
      error != 0) {
    return error == ENOENT || error == ENOTDIR ? Failure::path_not_found
                                               : failure_from_errno(error, Operation::create);
  }
  for (int links = 0; links <= most_links; ++links) {
    struct stat status {};
    if (::fstatat(followed.directory.get(), followed.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) !=
        0) {
      // A link that leads nowhere; any other failure is the open's that follows to report.
      return links > 0 && errno == ENOENT ? Failure::path_file_access_error : Failure::none;
    }
    if (!S_ISLNK(status.st_mode)) {
      return Failure::none;
    }
    std::string text;
    if (!followed_here(followed.directory.get(), status) ||
        !text_of_link(followed.directory.get(), followed.name, text) ||
        !is_file_name(last_part_of(text))) {
      return Failure::path_file_access_error;
    }
    if (text.find('/') != std::string::npos) {
      const std::string directory = directory_of(text);
      Descriptor next;
      if (open_directory(followed.directory.get(), directory, next) != 0) {
        return Failure::path_file_access_error;
      }
      followed.directory = std::move(next);
      followed.directory_path = joined(followed.directory_path, directory);
    }
    followed.name = last_part_of(text);
  }
  return Failure::path_file_access_error;  // too many links, or a loop
}

}  // namespace vorlenka::platform
