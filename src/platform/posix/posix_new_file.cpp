#include "platform/posix/posix_new_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>
#include <vector>

namespace vorlenka::platform {

namespace {

constexpr int temporary_attempts = 100;
constexpr mode_t new_file_mode = 0666;  // the umask takes its part

std::string name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".vlk" and six letters: short, and hidden from a plain ls.
std::string temporary_name() {
  static constexpr std::string_view letters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static std::uint64_t state = 0;
  if (state == 0) {
    timespec now{};
    (void)clock_gettime(CLOCK_REALTIME, &now);
    state = static_cast<std::uint64_t>(now.tv_nsec) ^
            (static_cast<std::uint64_t>(::getpid()) << 32U) ^ 0x9E3779B97F4A7C15ULL;
  }
  std::string name = ".vlk";
  for (int i = 0; i < 6; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    name += letters[(state >> 33U) % letters.size()];
  }
  return name;
}

bool unnamed_files_refused(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Makes a dot-named file in directory; name receives its name.
Descriptor create_temporary(int directory, std::string& name) {
  for (int attempt = 0; attempt < temporary_attempts; ++attempt) {
    name = temporary_name();
    Descriptor file{retrying([&] {
      return ::openat(directory, name.c_str(),
                      O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, new_file_mode);
    })};
    if (file.valid() || errno != EEXIST) {
      return file;
    }
  }
  errno = EEXIST;
  return Descriptor{};
}

// Errors that say a user may not set this, or that the file system keeps no
// such thing: what cannot be kept is left out. Every other error fails the run.
bool not_ours_to_set(int error) {
  return error == EPERM || error == EACCES || error == EINVAL || error == ENOTSUP ||
         error == EOPNOTSUPP;
}

// Reads a list or value whose size may change between asking for it and reading it.
template <typename Read>
ssize_t read_sized(Read read, std::vector<char>& into) {
  constexpr int attempts = 8;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    const ssize_t size = read(nullptr, 0);
    if (size < 0) {
      return size;
    }
    into.resize(static_cast<std::size_t>(size));
    const ssize_t got = read(into.data(), into.size());
    if (got >= 0) {
      into.resize(static_cast<std::size_t>(got));
      return got;
    }
    if (errno != ERANGE) {
      return got;
    }
  }
  errno = ERANGE;
  return -1;
}

Failure copy_extended_attribute(int from, int to, const char* name) {
  std::vector<char> value;
  if (read_sized([&](char* into, std::size_t size) { return ::fgetxattr(from, name, into, size); },
                 value) < 0) {
    // Gone meanwhile, or not for this user to read: nothing to keep.
    return errno == ENODATA || not_ours_to_set(errno) ? Failure::none
                                                      : failure_from_errno(errno, Operation::read);
  }
  if (::fsetxattr(to, name, value.data(), value.size(), 0) != 0 && !not_ours_to_set(errno)) {
    return failure_from_errno(errno, Operation::write);
  }
  return Failure::none;
}

// Copies every extended attribute that this user may set; ACLs are among them.
Failure copy_extended_attributes(int from, int to) {
  std::vector<char> names;
  if (read_sized([&](char* into, std::size_t size) { return ::flistxattr(from, into, size); },
                 names) < 0) {
    return not_ours_to_set(errno) ? Failure::none : failure_from_errno(errno, Operation::read);
  }
  for (std::size_t at = 0; at < names.size();) {
    const char* name = names.data() + at;
    at += std::string_view(name).size() + 1;
    if (const Failure failure = copy_extended_attribute(from, to, name); failure != Failure::none) {
      return failure;
    }
  }
  return Failure::none;
}

// Gives to the owner and group of status where this user may; the mode bits
// that must go when either cannot be kept are taken out of mode.
Failure copy_owner(int to, const struct stat& status, mode_t& mode) {
  if (::fchown(to, status.st_uid, status.st_gid) == 0) {
    return Failure::none;
  }
  if (!not_ours_to_set(errno)) {
    return failure_from_errno(errno, Operation::write);
  }
  mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  if (::fchown(to, static_cast<uid_t>(-1), status.st_gid) != 0 && !not_ours_to_set(errno)) {
    return failure_from_errno(errno, Operation::write);
  }
  return Failure::none;
}

Failure durable(int fd) {
  if (retrying([&] { return ::fsync(fd); }) == 0) {
    return Failure::none;
  }
  // Some file systems have nothing to flush and say so.
  if (errno == EINVAL || errno == EROFS) {
    return Failure::none;
  }
  return failure_from_errno(errno, Operation::write);
}

}  // namespace

PosixNewFile::PosixNewFile(std::unique_ptr<DeferredInterrupts> interrupts, Descriptor directory,
                           std::string name, std::string temporary_name, PosixOpenFile file)
    : interrupts_(std::move(interrupts)),
      directory_(std::move(directory)),
      name_(std::move(name)),
      temporary_name_(std::move(temporary_name)),
      file_(std::move(file)) {}

PosixNewFile::~PosixNewFile() {
  if (!temporary_name_.empty()) {
    (void)::unlinkat(directory_.get(), temporary_name_.c_str(), 0);
  }
}

Failure PosixNewFile::create(const std::string& path, int write_delay_ms,
                             std::unique_ptr<NewFile>& file) {
  // Held back from before the file exists, so that no signal can leave it behind.
  auto interrupts = std::make_unique<DeferredInterrupts>();
  Descriptor directory{retrying(
      [&] { return ::open(directory_of(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); })};
  if (!directory.valid()) {
    return failure_from_errno(errno, Operation::create);
  }
  std::string temporary;
  Descriptor descriptor{retrying([&] {
    return ::openat(directory.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, new_file_mode);
  })};
  if (!descriptor.valid() && unnamed_files_refused(errno)) {
    descriptor = create_temporary(directory.get(), temporary);
  }
  if (!descriptor.valid()) {
    return failure_from_errno(errno, Operation::create);
  }
  file.reset(new PosixNewFile(std::move(interrupts), std::move(directory), name_of(path),
                              std::move(temporary),
                              PosixOpenFile(std::move(descriptor), write_delay_ms)));
  return Failure::none;
}

Failure PosixNewFile::take_metadata_of(OpenFile& old) {
  const int from = dynamic_cast<PosixOpenFile&>(old).fd();
  struct stat status {};
  if (::fstat(from, &status) != 0) {
    return failure_from_errno(errno, Operation::read);
  }
  mode_t mode = status.st_mode & 07777;
  if (const Failure failure = copy_owner(file_.fd(), status, mode); failure != Failure::none) {
    return failure;
  }
  if (const Failure failure = copy_extended_attributes(from, file_.fd());
      failure != Failure::none) {
    return failure;
  }
  if (::fchmod(file_.fd(), mode) != 0) {
    return failure_from_errno(errno, Operation::write);
  }
  return Failure::none;
}

Failure PosixNewFile::publish(Placement placement) {
  if (const Failure failure = durable(file_.fd()); failure != Failure::none) {
    return failure;
  }
  return temporary_name_.empty() ? publish_unnamed(placement) : publish_temporary(placement);
}

Failure PosixNewFile::link_unnamed_as(const std::string& name) {
  const std::string self = "/proc/self/fd/" + std::to_string(file_.fd());
  if (::linkat(AT_FDCWD, self.c_str(), directory_.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    return Failure::none;
  }
  if (errno == ENOENT &&
      ::linkat(file_.fd(), "", directory_.get(), name.c_str(), AT_EMPTY_PATH) == 0) {
    return Failure::none;  // no /proc: the privileged way
  }
  return errno == EEXIST ? Failure::permission_denied
                         : failure_from_errno(errno, Operation::rename);
}

Failure PosixNewFile::publish_unnamed(Placement placement) {
  if (placement == Placement::create_only) {
    return link_unnamed_as(name_);
  }
  // A link cannot replace a name: the file is linked under a fresh name and
  // renamed over the output.
  for (int attempt = 0; attempt < temporary_attempts; ++attempt) {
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

Failure PosixNewFile::publish_temporary(Placement placement) {
  const int directory = directory_.get();
  const char* from = temporary_name_.c_str();
  const char* to = name_.c_str();
  int result = placement == Placement::replace
                   ? ::renameat(directory, from, directory, to)
                   : ::renameat2(directory, from, directory, to, RENAME_NOREPLACE);
  bool temporary_left = false;
  if (result != 0 && placement == Placement::create_only && (errno == EINVAL || errno == ENOSYS)) {
    // No such rename here: a link, which fails on a taken name too.
    result = ::linkat(directory, from, directory, to, 0);
    temporary_left = result == 0 && ::unlinkat(directory, from, 0) != 0;
  }
  if (result != 0) {
    return errno == EEXIST ? Failure::permission_denied
                           : failure_from_errno(errno, Operation::rename);
  }
  if (!temporary_left) {
    temporary_name_.clear();  // else going, the file tries once more to take it away
  }
  return Failure::none;
}

}  // namespace vorlenka::platform
