#include "platform/linux/linux_new_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "platform/linux/linux_metadata.hpp"

namespace vorlenka::platform {

namespace {

constexpr int temporary_attempts = 100;
constexpr mode_t private_mode = 0600;  // until it takes its final access, just before its name
constexpr std::string_view temporary_prefix = ".vlk";
constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::size_t temporary_letters = 6;

std::string name_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".vlk" and six letters: short, and hidden from a plain ls.
std::string temporary_name() {
  static std::uint64_t state = 0;
  if (state == 0) {
    timespec now{};
    (void)clock_gettime(CLOCK_REALTIME, &now);
    state = static_cast<std::uint64_t>(now.tv_nsec) ^
            (static_cast<std::uint64_t>(::getpid()) << 32U) ^ 0x9E3779B97F4A7C15ULL;
  }
  std::string name{temporary_prefix};
  for (std::size_t i = 0; i < temporary_letters; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    name += letters[(state >> 33U) % letters.size()];
  }
  return name;
}

bool is_temporary_name(std::string_view name) {
  return name.size() == temporary_prefix.size() + temporary_letters &&
         name.starts_with(temporary_prefix) &&
         name.find_first_not_of(letters, temporary_prefix.size()) == std::string_view::npos;
}

bool unnamed_files_refused(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

bool locked_now(const Descriptor& file) {
  return retrying([&] { return ::flock(file.get(), LOCK_EX | LOCK_NB); }) == 0;
}

// Whether name in directory is the file open as fd, and no link.
bool name_leads_to(int directory, const char* name, int fd) {
  struct stat named {};
  struct stat held {};
  return ::fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &held) == 0 &&
         named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// Makes a dot-named file in directory and locks it; name receives its name.
// A name another run's clean-up got hold of first is left to it.
Failure create_temporary(int directory, std::string& name, Descriptor& file) {
  for (int attempt = 0; attempt < temporary_attempts; ++attempt) {
    name = temporary_name();
    file = Descriptor{retrying([&] {
      return ::openat(directory, name.c_str(),
                      O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, private_mode);
    })};
    if (!file.valid() && errno != EEXIST) {
      return failure_from_errno(errno, Operation::create);
    }
    if (file.valid() && locked_now(file) && name_leads_to(directory, name.c_str(), file.get())) {
      return Failure::none;
    }
  }
  file = Descriptor{};
  return Failure::path_file_access_error;
}

// Removes a temporary file that a killed run left: one of our names, a plain
// file of this user's, with no live run holding its lock.
void remove_if_stale(int directory, const char* name) {
  const Descriptor file{
      ::openat(directory, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK)};
  struct stat status {};
  if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_uid != ::geteuid() || status.st_nlink != 1 || !locked_now(file) ||
      !name_leads_to(directory, name, file.get())) {
    return;
  }
  (void)::unlinkat(directory, name, 0);
}

void remove_stale_temporaries(int directory, const std::string& own) {
  const int listing_fd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) {
    return;  // a directory this user may not read keeps them
  }
  DIR* listing = ::fdopendir(listing_fd);
  if (listing == nullptr) {
    ::close(listing_fd);
    return;
  }
  while (const dirent* entry = ::readdir(listing)) {
    if (is_temporary_name(entry->d_name) && own != entry->d_name) {
      remove_if_stale(directory, entry->d_name);
    }
  }
  ::closedir(listing);
}

// The directory to make the new file in: opened for reading where the user
// may, so that it can be flushed to the disk, otherwise as a path.
Failure open_directory(const std::string& path, Descriptor& directory) {
  directory = Descriptor{retrying(
      [&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY); })};
  if (!directory.valid() && errno == EACCES) {
    directory = Descriptor{
        retrying([&] { return ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC); })};
  }
  return directory.valid() ? Failure::none : failure_from_errno(errno, Operation::create);
}

mode_t current_umask() {
  const mode_t mask = ::umask(0);
  (void)::umask(mask);
  return mask;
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

LinuxNewFile::LinuxNewFile(Parts parts, int write_delay_ms)
    : interrupts_(std::move(parts.interrupts)),
      directory_(std::move(parts.directory)),
      name_(std::move(parts.name)),
      temporary_name_(std::move(parts.temporary_name)),
      umask_(parts.umask),
      named_temporary_(!temporary_name_.empty()),
      file_(std::move(parts.file), write_delay_ms) {}

LinuxNewFile::~LinuxNewFile() {
  if (!temporary_name_.empty()) {
    (void)::unlinkat(directory_.get(), temporary_name_.c_str(), 0);
  }
}

Failure LinuxNewFile::create(const std::string& path, int write_delay_ms,
                             std::unique_ptr<NewFile>& file) {
  Parts parts;
  // Held back from before the file exists, so that no signal can leave it behind.
  parts.interrupts = std::make_unique<DeferredInterrupts>();
  if (const Failure failure = open_directory(directory_of(path), parts.directory);
      failure != Failure::none) {
    return failure;
  }
  const int directory = parts.directory.get();
  parts.file = Descriptor{retrying(
      [&] { return ::openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, private_mode); })};
  if (!parts.file.valid() && unnamed_files_refused(errno)) {
    if (const Failure failure = create_temporary(directory, parts.temporary_name, parts.file);
        failure != Failure::none) {
      return failure;
    }
    remove_stale_temporaries(directory, parts.temporary_name);
  } else if (!parts.file.valid()) {
    return failure_from_errno(errno, Operation::create);
  }
  parts.name = name_of(path);
  parts.umask = current_umask();
  file.reset(new LinuxNewFile(std::move(parts), write_delay_ms));
  return Failure::none;
}

Failure LinuxNewFile::take_metadata_of(OpenFile& old) {
  auto* linux_old = dynamic_cast<LinuxOpenFile*>(&old);
  if (linux_old == nullptr) {
    return Failure::path_file_access_error;
  }
  if (const Failure failure = old.identity(old_); failure != Failure::none) {
    return failure;
  }
  took_metadata_ = true;
  return copy_access(linux_old->fd(), file_.fd());
}

Failure LinuxNewFile::publish(Placement placement) {
  if (!took_metadata_) {
    if (const Failure failure = give_new_file_access(directory_.get(), file_.fd(), umask_);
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
// after the output was looked at: the new tape then takes no name.
Failure LinuxNewFile::check_name_leads_to_old() const {
  if (!took_metadata_) {
    return Failure::none;
  }
  struct stat named {};
  if (::fstatat(directory_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
      static_cast<std::uint64_t>(named.st_dev) != old_.device ||
      static_cast<std::uint64_t>(named.st_ino) != old_.inode) {
    return Failure::permission_denied;
  }
  return Failure::none;
}

Failure LinuxNewFile::flush_directory() const {
  if (retrying([&] { return ::fsync(directory_.get()); }) == 0) {
    return Failure::none;
  }
  if (errno == EBADF) {
    // A directory this user may not read: the whole file system is flushed instead.
    return ::syncfs(file_.fd()) == 0 ? Failure::none : failure_from_errno(errno, Operation::write);
  }
  return errno == EINVAL || errno == EROFS ? Failure::none
                                           : failure_from_errno(errno, Operation::write);
}

Failure LinuxNewFile::link_unnamed_as(const std::string& name) {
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

Failure LinuxNewFile::publish_unnamed(Placement placement) {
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

Failure LinuxNewFile::publish_temporary(Placement placement) {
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
