#include "platform/linux/linux_new_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/linux/linux_failures.hpp"
#include "platform/linux/linux_interrupts.hpp"
#include "platform/linux/linux_metadata.hpp"
#include "platform/linux/linux_temporaries.hpp"
#include "platform/shared/paths.hpp"

namespace vorlenka::platform {

namespace {

// The fresh names tried for an unnamed file that is to replace the output.
constexpr int link_attempts = 100;
constexpr mode_t private_mode = 0600;  // until it takes its final access, just before its name

bool unnamed_files_refused(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// The directory to make the new file in: opened for reading where the user
// may, so that it can be flushed to the disk, otherwise as a path.
Failure open_directory(const std::string& path, Descriptor& directory) {
  int error = 0;
  directory = open_descriptor(
      [&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY); }, error);
  if (error == EACCES) {
    directory = open_descriptor(
        [&] { return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); }, error);
  }
  return error == 0 ? Failure::none : failure_from_errno(error, Operation::create);
}

mode_t current_umask() {
  const mode_t mask = ::umask(0);
  (void)::umask(mask);
  return mask;
}

// Some file systems have nothing to flush and say so.
bool nothing_to_flush(int error) {
  return error == EINVAL || error == EROFS;
}

Failure durable(int fd) {
  const int error = error_of(retrying([&] { return ::fsync(fd); }));
  return error == 0 || nothing_to_flush(error) ? Failure::none
                                               : failure_from_errno(error, Operation::write);
}

}  // namespace

LinuxNewFile::LinuxNewFile(Parts parts)
    : interrupts_(std::move(parts.interrupts)),
      directory_(std::move(parts.directory)),
      directory_path_(std::move(parts.directory_path)),
      name_(std::move(parts.name)),
      temporary_name_(std::move(parts.temporary_name)),
      umask_(parts.umask),
      named_temporary_(!temporary_name_.empty()),
      file_(std::move(parts.file)) {
  discard_when_ended(directory_.get(), &temporary_name_);
}

LinuxNewFile::~LinuxNewFile() {
  discard_when_ended(-1, nullptr);
  if (!temporary_name_.empty()) {
    (void)::unlinkat(directory_.get(), temporary_name_.c_str(), 0);
  }
}

Failure LinuxNewFile::create(const std::string& path, std::unique_ptr<NewFile>& file) {
  Parts parts;
  // Held back from before the file exists, so that no signal can leave it behind.
  parts.interrupts = std::make_unique<DeferredInterrupts>();
  parts.directory_path = directory_of(path);
  if (const Failure failure = open_directory(parts.directory_path, parts.directory);
      failure != Failure::none) {
    return failure;
  }
  const int directory = parts.directory.get();
  int error = 0;
  parts.file = open_descriptor(
      [&] { return ::openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, private_mode); },
      error);
  if (unnamed_files_refused(error)) {
    if (const Failure failure = create_temporary(directory, parts.temporary_name, parts.file);
        failure != Failure::none) {
      return failure;
    }
    remove_stale_temporaries(directory, parts.temporary_name);
  } else if (error != 0) {
    return failure_from_errno(error, Operation::create);
  }
  parts.name = last_part_of(path);
  parts.umask = current_umask();
  std::unique_ptr<LinuxNewFile> made(new LinuxNewFile(std::move(parts)));
  if (const Failure failure = made->check_private(); failure != Failure::none) {
    return failure;
  }
  file = std::move(made);
  return Failure::none;
}

// A named temporary is meant to be the user's alone while it is written; a
// file system that gives it more (bindfs --create-with-perms) may have it
// only where the output it will replace is as open already.
Failure LinuxNewFile::check_private() const {
  if (!named_temporary_) {
    return Failure::none;
  }
  struct stat status {};
  if (::fstat(file_.fd(), &status) != 0) {
    return failure_from_errno(errno, Operation::create);
  }
  if ((status.st_mode & ~private_mode & 0777) == 0) {
    return Failure::none;
  }
  struct stat output {};
  if (::fstatat(directory_.get(), name_.c_str(), &output, 0) != 0) {
    return Failure::none;  // a new output gets what any new file there gets
  }
  return no_wider_than(file_.fd(), output);
}

Failure LinuxNewFile::take_metadata_of(OpenFile& old) {
  const auto* locked = dynamic_cast<const LinuxOpenFile*>(&old);
  if (locked == nullptr || !locked->as_locked().taken) {
    return Failure::path_file_access_error;
  }
  old_as_locked_ = locked->as_locked();
  took_metadata_ = true;
  // Where the file system answers for an open file by its name (bindfs), the
  // metadata read after the name went elsewhere is another file's, or fails.
  if (const Failure moved = check_name_leads_to_old(); moved != Failure::none) {
    return moved;
  }
  const Failure failure = copy_access(locked->fd(), file_.fd());
  if (failure != Failure::none && check_name_leads_to_old() != Failure::none) {
    return Failure::permission_denied;
  }
  if (failure != Failure::none) {
    return failure;
  }
  struct stat old_status {};
  if (::fstat(locked->fd(), &old_status) != 0) {
    return failure_from_errno(errno, Operation::read);
  }
  return no_wider_than(file_.fd(), old_status);
}

Failure LinuxNewFile::publish(Placement placement, std::unique_ptr<OpenFile> old) {
  old_file_ = std::move(old);
  if (!took_metadata_) {
    if (const Failure failure =
            give_new_file_access(directory_.get(), directory_path_, file_.fd(), umask_);
        failure != Failure::none) {
      return failure;
    }
  }
  if (const Failure failure = durable(file_.fd()); failure != Failure::none) {
    return failure;
  }
  if (const Failure failure = check_name_leads_to_old(); failure != Failure::none) {
    return failure;
  }
  const Failure failure =
      temporary_name_.empty() ? publish_unnamed(placement) : publish_temporary(placement);
  if (failure != Failure::none) {
    return failure;
  }
  if (named_temporary_) {
    // Now the output, it is no temporary that a clean-up must leave alone.
    (void)::flock(file_.fd(), LOCK_UN);
  }
  return flush_directory();
}

// The old file may have been reached through a link that was swapped in
// after the output was looked at, or moved away, replaced or written to by
// another program (or another machine) since it was locked: the new tape
// then takes no name. The name is compared with what the file was when
// locked, not with the open file now, which some file systems answer by name.
Failure LinuxNewFile::check_name_leads_to_old() const {
  if (!took_metadata_) {
    return Failure::none;
  }
  LockedFacts named;
  if (facts_now(directory_.get(), name_.c_str(), named) != 0 ||
      !shows_locked_file(named, old_as_locked_)) {
    return Failure::permission_denied;
  }
  return Failure::none;
}

Failure LinuxNewFile::flush_directory() const {
  const int error = error_of(retrying([&] { return ::fsync(directory_.get()); }));
  if (error == EBADF) {
    // A directory this user may not read: the whole file system is flushed instead.
    const int whole = error_of(::syncfs(file_.fd()));
    return whole == 0 ? Failure::none : failure_from_errno(whole, Operation::write);
  }
  return error == 0 || nothing_to_flush(error) ? Failure::none
                                               : failure_from_errno(error, Operation::write);
}

Failure LinuxNewFile::link_unnamed_as(const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(file_.fd());
  int error =
      error_of(::linkat(AT_FDCWD, self.c_str(), directory_.get(), name.c_str(), AT_SYMLINK_FOLLOW));
  if (error == ENOENT) {
    // No /proc: the privileged way.
    error = error_of(::linkat(file_.fd(), "", directory_.get(), name.c_str(), AT_EMPTY_PATH));
  }
  if (error == 0) {
    return Failure::none;
  }
  return error == EEXIST ? Failure::permission_denied
                         : failure_from_errno(error, Operation::rename);
}

Failure LinuxNewFile::publish_unnamed(Placement placement) {
  if (placement == Placement::create_only) {
    return link_unnamed_as(name_);
  }
  // A link cannot replace a name: the file is linked under a fresh name and
  // renamed over the output.
  for (int attempt = 0; attempt < link_attempts; ++attempt) {
    const std::string candidate = temporary_name();
    const Failure failure = link_unnamed_as(candidate);
    if (failure == Failure::none) {
      temporary_name_ = candidate;
      return publish_temporary(placement);
    }
    if (failure != Failure::permission_denied) {
      return failure;
    }
  }
  return Failure::path_file_access_error;
}

Failure LinuxNewFile::publish_temporary(Placement placement) {
  const int directory = directory_.get();
  const char* from = temporary_name_.c_str();
  const char* to = name_.c_str();
  int error = placement == Placement::replace
                  ? error_of(::renameat(directory, from, directory, to))
                  : error_of(::renameat2(directory, from, directory, to, RENAME_NOREPLACE));
  bool temporary_left = false;
  if (placement == Placement::create_only && (error == EINVAL || error == ENOSYS)) {
    // No such rename here: a link, which fails on a taken name too.
    error = error_of(::linkat(directory, from, directory, to, 0));
    temporary_left = error == 0 && ::unlinkat(directory, from, 0) != 0;
  }
  if (error != 0) {
    return error == EEXIST ? Failure::permission_denied
                           : failure_from_errno(error, Operation::rename);
  }
  if (!temporary_left) {
    temporary_name_.clear();  // else going, the file tries once more to take it away
  }
  return Failure::none;
}

}  // namespace vorlenka::platform
