#include "platform/linux/linux_file_system.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/linux/linux_failures.hpp"
#include "platform/linux/linux_lookup.hpp"
#include "platform/linux/linux_new_file.hpp"
#include "platform/linux/linux_open.hpp"

namespace vorlenka::platform {

namespace {

// Writable by this user, judged as the kernel would judge an open for writing.
// A read-only file system counts as writable here: the new file that would
// be made on it is refused, as "Permission denied".
bool writable_by_user(const std::string& path, mode_t mode) {
  return is_writable_by_someone(mode) &&
         (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 || errno == EROFS);
}

}  // namespace

Failure LinuxFileSystem::resolve(std::string_view typed_name, std::string& path) {
  return look_up_case_blind(typed_name, path);
}

Failure LinuxFileSystem::facts(const std::string& path, FileFacts& facts) {
  facts = FileFacts{};
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return errno == ENOENT ? Failure::none : failure_from_errno(errno, Operation::look_up);
  }
  facts.exists = true;
  facts.regular = S_ISREG(status.st_mode);
  facts.writable = writable_by_user(path, status.st_mode);
  facts.device = static_cast<std::uint64_t>(status.st_dev);
  facts.inode = static_cast<std::uint64_t>(status.st_ino);
  return Failure::none;
}

Failure LinuxFileSystem::open(const std::string& path, Access access, Lock lock,
                              std::unique_ptr<OpenFile>& file) {
  return open_locked(path, access, lock, file);
}

Failure LinuxFileSystem::begin_replacement(const ReplacementRequest& request,
                                           std::unique_ptr<Replacement>& replacement) {
  return LinuxReplacement::begin(request, replacement);
}

}  // namespace vorlenka::platform
