#include "platform/linux/linux_open.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "platform/linux/linux_failures.hpp"
#include "platform/linux/linux_open_file.hpp"
#include "platform/shared/paths.hpp"

namespace vorlenka::platform {

namespace {

bool directory_exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The failure for the error of a call on path; a missing file whose directory
// is missing too is reported as the missing directory.
Failure failure_at(const std::string& path, int error, Operation operation) {
  const Failure failure = failure_from_errno(error, operation);
  if (failure == Failure::file_not_found && !directory_exists(directory_of(path))) {
    return Failure::path_not_found;
  }
  return failure;
}

int open_flags_for(Access access) {
  switch (access) {
    case Access::read_only:
      return O_RDONLY;
    case Access::write_only:
      return O_WRONLY;
  }
  return O_RDONLY;
}

// Checks that an opened descriptor is a plain file usable for the access asked.
Failure check_opened(const Descriptor& descriptor, Access access) {
  struct stat status {};
  if (::fstat(descriptor.get(), &status) != 0) {
    return failure_from_errno(errno, Operation::open);
  }
  if (!S_ISREG(status.st_mode)) {
    return Failure::path_file_access_error;
  }
  // Root ignores mode bits; a file with none for writing is read-only all the same.
  if (access != Access::read_only && !is_writable_by_someone(status.st_mode)) {
    return Failure::path_file_access_error;
  }
  return Failure::none;
}

Failure take_lock(const Descriptor& descriptor, Lock lock) {
  const int kind = lock == Lock::shared ? LOCK_SH : LOCK_EX;
  if (retrying([&] { return ::flock(descriptor.get(), kind | LOCK_NB); }) != 0) {
    return failure_from_errno(errno, Operation::lock);
  }
  return Failure::none;
}

}  // namespace

Failure open_locked(const std::string& path, Access access, Lock lock,
                    std::unique_ptr<OpenFile>& file) {
  // Looked at first so that a device, fifo or socket is never opened at all.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return failure_at(path, errno, Operation::open);
  }
  if (!S_ISREG(status.st_mode)) {
    return Failure::path_file_access_error;
  }
  // O_NONBLOCK: should a fifo take the file's place meanwhile, opening it must not hang.
  const int flags = open_flags_for(access) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int error = 0;
  Descriptor descriptor = open_descriptor([&] { return ::open(path.c_str(), flags); }, error);
  if (error != 0) {
    return failure_at(path, error, Operation::open);
  }
  if (const Failure failure = check_opened(descriptor, access); failure != Failure::none) {
    return failure;
  }
  if (const Failure failure = take_lock(descriptor, lock); failure != Failure::none) {
    return failure;
  }
  auto opened = std::make_unique<LinuxOpenFile>(std::move(descriptor));
  // What an exclusive lock holder may compare a name with later; a shared one reads alone.
  if (lock == Lock::exclusive) {
    if (const Failure failure = opened->note_locked(); failure != Failure::none) {
      return failure;
    }
  }
  file = std::move(opened);
  return Failure::none;
}

}  // namespace vorlenka::platform
