#include "platform/linux/linux_new_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/linux/linux_failures.hpp"
#include "platform/linux/linux_interrupts.hpp"
#include "platform/linux/linux_links.hpp"
#include "platform/linux/linux_metadata.hpp"
#include "platform/linux/linux_open.hpp"
#include "platform/linux/linux_temporaries.hpp"
#include "platform/shared/paths.hpp"

namespace vorlenka::platform {

namespace {

// Another run may replace the output between our look at it and our lock;
// each time, the file the name now reaches is locked instead.
constexpr int lock_attempts = 100;
// The fresh names tried for an unnamed file that is to replace the output.
constexpr int link_attempts = 100;
// A new file's until it takes its final access: a named temporary's, and an
// unnamed one's that is to take an old file's, whose access may be narrower
// than any the file system lets it be given.
constexpr mode_t private_mode = 0600;
// An unnamed file for a missing output takes what any new file there gets
// from the kernel itself: this less the umask, or the directory's default ACL.
constexpr mode_t new_file_mode = 0666;
constexpr decltype(statfs::f_type) fuse_magic = 0x65735546;

bool unnamed_files_refused(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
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

// Two spellings of one name on a case-blind FUSE file system are two inodes
// to the kernel, each with a cache of its own: what a run wrote through one
// is not in the other's cache. The old contents to be copied are read from
// the file system itself there.
void forget_cached_contents(int fd) {
  struct statfs file_system {};
  if (::fstatfs(fd, &file_system) == 0 && file_system.f_type == fuse_magic) {
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  }
}

mode_t current_umask() {
  const mode_t mask = ::umask(0);
  (void)::umask(mask);
  return mask;
}

// Writable by this user, judged as the kernel would judge an open for
// writing. A read-only file system counts as writable here: the new file
// that would be made on it is refused, as "Permission denied".
bool writable_by_user(int directory, const char* name, mode_t mode) {
  return is_writable_by_someone(mode) &&
         (::faccessat(directory, name, W_OK, AT_EACCESS) == 0 || errno == EROFS);
}

FileFacts facts_of(const struct stat& status, bool writable) {
  FileFacts facts;
  facts.exists = true;
  facts.regular = S_ISREG(status.st_mode);
  facts.writable = writable;
  facts.device = static_cast<std::uint64_t>(status.st_dev);
  facts.inode = static_cast<std::uint64_t>(status.st_ino);
  return facts;
}

}  // namespace

LinuxReplacement::LinuxReplacement()
    // Held back from before the new file exists, so that no signal can leave it behind.
    : interrupts_(std::make_unique<DeferredInterrupts>()) {}

LinuxReplacement::~LinuxReplacement() {
  keep_when_ended(&temporary_name_);
  if (!temporary_name_.empty()) {
    (void)::unlinkat(directory_.get(), temporary_name_.c_str(), 0);
  }
}

Failure LinuxReplacement::begin(const ReplacementRequest& request,
                                std::unique_ptr<Replacement>& replacement) {
  std::unique_ptr<LinuxReplacement> made(new LinuxReplacement());
  FollowedPath followed;
  if (const Failure failure = follow_links(request.path, followed); failure != Failure::none) {
    return failure;
  }
  made->directory_ = std::move(followed.directory);
  made->directory_path_ = std::move(followed.directory_path);
  made->name_ = std::move(followed.name);
  if (const Failure failure = made->exclusion_.take(made->directory_.get(), made->name_);
      failure != Failure::none) {
    return failure;
  }
  if (const Failure failure = made->lock_output(request); failure != Failure::none) {
    return failure;
  }
  if (made->refusal_ == Failure::none) {
    if (const Failure failure = made->create_new_file(); failure != Failure::none) {
      return failure;
    }
  }
  if (request.append && made->old_) {
    // As the file system told it under the lock, not as the kernel may still keep it.
    made->old_length_ = static_cast<std::int64_t>(made->old_->as_locked().size);
    forget_cached_contents(made->old_->fd());
  }
  if (made->file_) {
    made->contents_ =
        std::make_unique<ReplacementContents>(*made->file_, made->old_.get(), made->old_length_);
  }
  replacement = std::move(made);
  return Failure::none;
}

Failure LinuxReplacement::lock_output(const ReplacementRequest& request) {
  for (int attempt = 0; attempt < lock_attempts; ++attempt) {
    bool missing = false;
    struct stat named {};
    if (const Failure failure = look_at_output(request, missing, named); failure != Failure::none) {
      return failure;
    }
    placement_ = placement_for(request.append, !missing);
    if (missing) {
      return Failure::none;
    }
    if (const Failure failure = open_output(request.append, named); failure != Failure::none) {
      return failure;
    }
    if (old_) {
      return Failure::none;
    }
  }
  return Failure::permission_denied;
}

// The output as its name shows it now, checked against the request.
Failure LinuxReplacement::look_at_output(const ReplacementRequest& request, bool& missing,
                                         struct stat& named) {
  const char* name = name_.c_str();
  refusal_ = Failure::none;
  if (::fstatat(directory_.get(), name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
    missing = errno == ENOENT;
    return missing ? Failure::none : failure_from_errno(errno, Operation::look_up);
  }
  if (S_ISLNK(named.st_mode)) {
    return Failure::permission_denied;  // a link put in its place since it was followed
  }
  const bool writable =
      S_ISREG(named.st_mode) && writable_by_user(directory_.get(), name, named.st_mode);
  if (const Failure failure = check_existing_output(facts_of(named, writable), request);
      failure != Failure::none) {
    return failure;
  }
  refusal_ = writable ? Failure::none : Failure::path_file_access_error;
  return Failure::none;
}

// Opens and locks the output that named showed. Appending reads the old
// contents; replacing needs only the lock and the metadata, so a file this
// user may write but not read is replaced too. Leaves old_ empty where the
// name led elsewhere by the time the lock was held.
Failure LinuxReplacement::open_output(bool append, const struct stat& named) {
  // O_NONBLOCK: should a fifo take the file's place meanwhile, opening it must not hang.
  const int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
  const int directory = directory_.get();
  int error = 0;
  Descriptor opened =
      open_descriptor([&] { return ::openat(directory, name_.c_str(), O_RDONLY | flags); }, error);
  if (error == EACCES && !append) {
    opened = open_descriptor([&] { return ::openat(directory, name_.c_str(), O_WRONLY | flags); },
                             error);
  }
  if (error == ENOENT || error == ELOOP) {
    return Failure::none;  // gone or replaced by a link meanwhile: looked at again
  }
  if (error != 0) {
    return failure_from_errno(error, Operation::open);
  }
  if (retrying([&] { return ::flock(opened.get(), LOCK_EX | LOCK_NB); }) != 0) {
    return failure_from_errno(errno, Operation::lock);
  }
  LinuxOpenFile old(std::move(opened));
  if (const Failure failure = old.note_locked(); failure != Failure::none) {
    return failure;
  }
  if (old.as_locked().device != named.st_dev || old.as_locked().inode != named.st_ino) {
    return Failure::none;
  }
  old_ = std::make_unique<LinuxOpenFile>(std::move(old));
  if (name_shows_locked_output() != Failure::none) {
    old_.reset();
  }
  return Failure::none;
}

// The one rule of the replacement: the output's name must still show the
// file that was locked, as it was then. It may have been reached through a
// link that was swapped in after the output was looked at, or moved away,
// replaced or written to by another program (or another machine) since it
// was locked: the new tape then takes no name. The name is compared with
// what the file was when locked, not with the open file now, which some file
// systems answer by name.
Failure LinuxReplacement::name_shows_locked_output() const {
  if (!old_) {
    return Failure::none;
  }
  LockedFacts named;
  if (facts_now(directory_.get(), name_.c_str(), named) != 0 ||
      !shows_locked_file(named, old_->as_locked())) {
    return Failure::permission_denied;
  }
  return Failure::none;
}

Failure LinuxReplacement::create_new_file() {
  const int directory = directory_.get();
  int error = 0;
  const mode_t mode = old_ ? private_mode : new_file_mode;
  Descriptor made = open_descriptor(
      [&] { return ::openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode); }, error);
  if (unnamed_files_refused(error)) {
    if (const Failure failure = create_temporary(directory, temporary_name_, made);
        failure != Failure::none) {
      return failure;
    }
    named_temporary_ = true;
    discard_when_ended(directory, &temporary_name_);
    remove_stale_temporaries(directory, temporary_name_);
  } else if (error != 0) {
    return failure_from_errno(error, Operation::create);
  }
  file_ = std::make_unique<LinuxOpenFile>(std::move(made));
  if (!named_temporary_) {
    return Failure::none;
  }
  struct stat output {};
  const bool exists = ::fstatat(directory, name_.c_str(), &output, 0) == 0;
  return check_private(exists ? &output : nullptr);
}

// A named temporary is meant to be the user's alone while it is written; a
// file system that gives it more (bindfs --create-with-perms) may have it
// only where the output it will replace is as open already.
Failure LinuxReplacement::check_private(const struct stat* output) const {
  struct stat status {};
  if (::fstat(file_->fd(), &status) != 0) {
    return failure_from_errno(errno, Operation::create);
  }
  if ((status.st_mode & ~private_mode & 0777) == 0 || output == nullptr) {
    return Failure::none;  // a new output gets what any new file there gets
  }
  return no_wider_than(file_->fd(), *output);
}

std::int64_t LinuxReplacement::old_length() const {
  return old_length_;
}

Failure LinuxReplacement::write(std::span<const std::uint8_t> bytes) {
  return refusal_ != Failure::none ? refusal_ : contents_->write(bytes);
}

Failure LinuxReplacement::copy_in(OpenFile& source, std::int64_t length) {
  if (length == 0) {
    return Failure::none;  // nothing is written, so nothing can be refused yet
  }
  return refusal_ != Failure::none ? refusal_ : contents_->copy_in(source, length);
}

Failure LinuxReplacement::commit() {
  if (refusal_ != Failure::none) {
    return refusal_;
  }
  if (const Failure failure = contents_->finish(); failure != Failure::none) {
    return failure;
  }
  // The old file's metadata goes on last: a write by a user without the
  // right to keep them clears the set-id bits and file capabilities.
  if (old_) {
    if (const Failure failure = take_metadata(); failure != Failure::none) {
      return failure;
    }
  } else if (named_temporary_) {
    if (const Failure failure =
            give_new_file_access(directory_.get(), directory_path_, file_->fd(), current_umask());
        failure != Failure::none) {
      return failure;
    }
  }
  if (const Failure failure = durable(file_->fd()); failure != Failure::none) {
    return failure;
  }
  if (const Failure failure = name_shows_locked_output(); failure != Failure::none) {
    return failure;
  }
  if (const Failure failure = exclusion_.check_held(); failure != Failure::none) {
    return failure;
  }
  const Failure failure = named_temporary_ ? publish_temporary() : publish_unnamed();
  if (failure != Failure::none) {
    return failure;
  }
  if (named_temporary_) {
    // Now the output, it is no temporary that a clean-up must leave alone.
    (void)::flock(file_->fd(), LOCK_UN);
  }
  return flush_directory();
}

Failure LinuxReplacement::take_metadata() {
  // Where the file system answers for an open file by its name (bindfs), the
  // metadata read after the name went elsewhere is another file's, or fails.
  if (const Failure moved = name_shows_locked_output(); moved != Failure::none) {
    return moved;
  }
  const Failure failure = copy_access(old_->fd(), file_->fd());
  if (failure != Failure::none && name_shows_locked_output() != Failure::none) {
    return Failure::permission_denied;
  }
  if (failure != Failure::none) {
    return failure;
  }
  struct stat old_status {};
  if (::fstat(old_->fd(), &old_status) != 0) {
    return failure_from_errno(errno, Operation::read);
  }
  return no_wider_than(file_->fd(), old_status);
}

Failure LinuxReplacement::flush_directory() const {
  const int error = error_of(retrying([&] { return ::fsync(directory_.get()); }));
  if (error == EBADF) {
    // A directory this user may not read: the whole file system is flushed instead.
    const int whole = error_of(::syncfs(file_->fd()));
    return whole == 0 ? Failure::none : failure_from_errno(whole, Operation::write);
  }
  return error == 0 || nothing_to_flush(error) ? Failure::none
                                               : failure_from_errno(error, Operation::write);
}

// Links the unnamed file in by its descriptor. Kernels before 6.10 allow
// that only to the privileged: for others the file is linked through the
// link /proc gives the open file itself, which leads to the file, not to a
// path read back from it.
Failure LinuxReplacement::link_unnamed_as(const std::string& name) {
  int error = error_of(::linkat(file_->fd(), "", directory_.get(), name.c_str(), AT_EMPTY_PATH));
  if (error == ENOENT || error == EPERM) {
    const std::string self = "/proc/self/fd/" + std::to_string(file_->fd());
    error = error_of(
        ::linkat(AT_FDCWD, self.c_str(), directory_.get(), name.c_str(), AT_SYMLINK_FOLLOW));
  }
  if (error == 0) {
    return Failure::none;
  }
  return error == EEXIST ? Failure::permission_denied
                         : failure_from_errno(error, Operation::rename);
}

Failure LinuxReplacement::publish_unnamed() {
  // A missing output takes the file in one link; a name taken meanwhile is
  // replaced as any other, unless it must not be.
  if (!old_ || placement_ == Placement::create_only) {
    const Failure failure = link_unnamed_as(name_);
    if (failure != Failure::permission_denied || placement_ == Placement::create_only) {
      return failure;
    }
  }
  // A link cannot replace a name: the file is linked under a fresh name and
  // renamed over the output.
  for (int attempt = 0; attempt < link_attempts; ++attempt) {
    const std::string candidate = temporary_name();
    const Failure failure = link_unnamed_as(candidate);
    if (failure == Failure::none) {
      temporary_name_ = candidate;
      return publish_temporary();
    }
    if (failure != Failure::permission_denied) {
      return failure;
    }
  }
  return Failure::path_file_access_error;
}

Failure LinuxReplacement::publish_temporary() {
  const int directory = directory_.get();
  const char* from = temporary_name_.c_str();
  const char* to = name_.c_str();
  int error = placement_ == Placement::replace
                  ? error_of(::renameat(directory, from, directory, to))
                  : error_of(::renameat2(directory, from, directory, to, RENAME_NOREPLACE));
  bool temporary_left = false;
  if (placement_ == Placement::create_only && (error == EINVAL || error == ENOSYS)) {
    // No such rename here: a link, which fails on a taken name too.
    error = error_of(::linkat(directory, from, directory, to, 0));
    temporary_left = error == 0 && ::unlinkat(directory, from, 0) != 0;
  }
  if (error != 0) {
    return error == EEXIST ? Failure::permission_denied
                           : failure_from_errno(error, Operation::rename);
  }
  if (!temporary_left) {
    temporary_name_.clear();  // else going, the replacement tries once more to take it away
  }
  return Failure::none;
}

}  // namespace vorlenka::platform
