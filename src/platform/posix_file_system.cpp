/*
 * Serves files through POSIX calls: it finds the path a typed name means, and opens, creates,
 * renames and removes files. resolve corrects slashes and letter case; the other methods take
 * their path as it stands. Opening and creating both run through a Descriptor that is checked or
 * locked before it moves into a PosixOpenFile, so an early return closes it and a finished file
 * keeps its flock until it is destroyed. Errors travel in errno to failure_from_errno, which
 * chooses the Failure by the kind of call, so nothing may change errno between a failed call and
 * that translation.
 */
#include "platform/posix_file_system.hpp"

#include "platform/interrupts.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace vorlenka::platform {

namespace {

constexpr int kTemporaryAttempts = 100;
// Six letters out of 52 give about 19.8 billion names, so a collision is rare and
// kTemporaryAttempts is seldom used up.
constexpr std::size_t kTemporaryLetters = 6;
// Keeps ".<base>.XXXXXX.tmp" within the 255 bytes most file systems allow for a name.
constexpr std::size_t kTemporaryBaseMax = 200;

// Repeats a system call that a signal interrupted.
template <typename Call>
auto retrying(Call call) {
  // The call must report failure as -1 with errno set, and must be repeatable with the same
  // arguments. Any error but EINTR is returned with errno untouched.
  for (;;) {
    auto result = call();
    if (result != -1 || errno != EINTR) {
      return result;
    }
  }
}

// Owns one file descriptor, or -1 for none. It moves but does not copy, so that a single owner
// closes it.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  // The source is left with -1; otherwise both destructors would close the same number, which
  // might belong to another file by then.
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor& operator=(Descriptor&&) = delete;
  // Closing releases the flock; a failed close has nothing left to report.
  ~Descriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  bool valid() const { return fd_ >= 0; }
  int get() const { return fd_; }

 private:
  int fd_;
};

// 0222 holds the write bits of owner, group and others: 0644 leaves 0200 and counts as writable,
// 0444 leaves 0.
bool is_writable_by_someone(mode_t mode) {
  return (mode & 0222) != 0;
}

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  // For "/a.txt" the part before the slash is empty, which stat would not find, so the root is
  // named outright. "d/a.txt" gives "d".
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool directory_exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The failure for errno after a call on path; a missing file whose directory is
// missing too is reported as the missing directory.
Failure failure_at(const std::string& path, Operation operation) {
  // Translated first, because the stat in directory_exists may overwrite errno.
  const Failure failure = failure_from_errno(errno, operation);
  if (failure == Failure::file_not_found && !directory_exists(directory_of(path))) {
    return Failure::path_not_found;
  }
  return failure;
}

// Folds ASCII letters only, whatever the locale; the bytes of other UTF-8 characters must match
// exactly.
char folded(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_name_case_blind(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (folded(a[i]) != folded(b[i])) {
      return false;
    }
  }
  return true;
}

std::string with_forward_slashes(std::string_view typed_name) {
  std::string name{typed_name};
  for (char& c : name) {
    if (c == '\\') {
      c = '/';
    }
  }
  return name;
}

// Empty parts are dropped: "/a//b/" gives "a" and "b". The views point into name, which must
// outlive them.
std::vector<std::string_view> components_of(std::string_view name) {
  std::vector<std::string_view> components;
  while (!name.empty()) {
    const std::size_t slash = name.find('/');
    const std::string_view component = name.substr(0, slash);
    if (!component.empty()) {
      components.push_back(component);
    }
    // Without the npos case, npos + 1 would wrap to 0 and the last component would come round
    // forever.
    name = slash == std::string_view::npos ? std::string_view{} : name.substr(slash + 1);
  }
  return components;
}

std::string joined(const std::string& directory, std::string_view name) {
  // An empty directory means the current one; a slash put before the name would move it to the
  // root.
  if (directory.empty()) {
    return std::string{name};
  }
  return directory.ends_with('/') ? directory + std::string{name}
                                  : directory + '/' + std::string{name};
}

// The one entry of directory that equals name case-blind, or name itself when
// there is none, several, or the directory cannot be read.
std::string unique_case_blind_match(const std::string& directory, std::string_view name) {
  const std::unique_ptr<DIR, int (*)(DIR*)> listing{
      ::opendir(directory.empty() ? "." : directory.c_str()), ::closedir};
  if (!listing) {
    return std::string{name};
  }
  std::string match;
  int matches = 0;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (same_name_case_blind(entry->d_name, name)) {
      // Copied, since the next readdir may overwrite the entry. The loop goes on after a match to
      // notice a second one: with "Data" and "DATA" present, "data" stays as typed.
      match = entry->d_name;
      ++matches;
    }
  }
  return matches == 1 ? match : std::string{name};
}

// Extends directory by the entry that name means: the typed spelling when it
// exists, otherwise a unique case-blind match.
Failure find_entry(const std::string& directory, std::string_view name, std::string& entry) {
  entry = joined(directory, name);
  struct stat status {};
  // lstat rather than stat, so that a dangling symlink counts as an existing entry and keeps its
  // spelling.
  if (::lstat(entry.c_str(), &status) == 0) {
    return Failure::none;
  }
  if (errno != ENOENT) {
    return failure_from_errno(errno, Operation::look_up);
  }
  // Success does not promise that the entry exists: without a unique match the typed name is kept,
  // as a file yet to be created needs.
  entry = joined(directory, unique_case_blind_match(directory, name));
  return Failure::none;
}

Failure check_directory(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return failure_from_errno(errno, Operation::look_up);
  }
  return S_ISDIR(status.st_mode) ? Failure::none : Failure::path_not_found;
}

// Each component is looked up in the directory already corrected: with data/file.txt on disk,
// "DATA/File.txt" becomes "data", then "data/file.txt". path changes only on success.
Failure resolve_components(const std::string& name, std::string& path) {
  const std::vector<std::string_view> components = components_of(name);
  std::string resolved = name.starts_with('/') ? "/" : "";
  for (std::size_t i = 0; i < components.size(); ++i) {
    std::string entry;
    if (const Failure failure = find_entry(resolved, components[i], entry);
        failure != Failure::none) {
      return failure;
    }
    // Only the components before the last must be directories; the last may be a file or be
    // missing.
    if (i + 1 < components.size()) {
      if (const Failure failure = check_directory(entry); failure != Failure::none) {
        return failure;
      }
    }
    resolved = std::move(entry);
  }
  // components_of lost the closing slash. It is put back so that the system still takes the name
  // for a directory; a bare "/" already has it.
  if (name.ends_with('/') && !resolved.ends_with('/')) {
    resolved += '/';
  }
  path = std::move(resolved);
  return Failure::none;
}

// Only a build with test hooks reads it: the program takes no settings from the environment.
int write_delay_from_environment() {
#ifndef VORLENKA_TEST_HOOKS
  return 0;
#else
  const char* text = std::getenv("VORLENKA_TEST_WRITE_DELAY_MS");
  if (text == nullptr) {
    return 0;
  }
  int delay = 0;
  const std::string_view digits{text};
  // Without leading digits, or on overflow, from_chars leaves delay at 0; "20ms" gives 20.
  std::from_chars(digits.data(), digits.data() + digits.size(), delay);
  return delay > 0 ? delay : 0;
#endif
}

// Subtracts from the maximum instead of adding to offset, which could overflow. Were the maximum
// 1000, offset 990 would take 10 bytes but not 11.
bool fits_after(std::int64_t offset, std::size_t count) {
  return offset >= 0 &&
         count <= static_cast<std::uint64_t>(std::numeric_limits<off_t>::max() - offset);
}

class PosixOpenFile final : public OpenFile {
 public:
  // A file open for writing holds back interrupts until it is closed.
  PosixOpenFile(Descriptor descriptor, int write_delay_ms,
                std::unique_ptr<DeferredInterrupts> interrupts = nullptr)
      : interrupts_(std::move(interrupts)),
        descriptor_(std::move(descriptor)),
        write_delay_ms_(write_delay_ms) {}

  Failure size(std::int64_t& bytes) override {
    struct stat status {};
    if (::fstat(descriptor_.get(), &status) != 0) {
      return failure_from_errno(errno, Operation::read);
    }
    bytes = status.st_size;
    return Failure::none;
  }

  // Fewer bytes than asked is no failure: got tells how many came before the end of the file.
  // After a failure it counts those read before the error.
  Failure read_at(std::int64_t offset, std::span<std::uint8_t> into, std::size_t& got) override {
    got = 0;
    if (!fits_after(offset, into.size())) {
      return Failure::bad_record_number;
    }
    // One pread may give less than asked, so only 0 means the end. Asking for 100 bytes at 950 of
    // a 1000-byte file reads 50, then 0, and leaves got at 50.
    while (got < into.size()) {
      const ssize_t count = retrying([&] {
        return ::pread(descriptor_.get(), into.data() + got, into.size() - got,
                       static_cast<off_t>(offset) + static_cast<off_t>(got));
      });
      if (count < 0) {
        return failure_from_errno(errno, Operation::read);
      }
      if (count == 0) {
        break;
      }
      got += static_cast<std::size_t>(count);
    }
    return Failure::none;
  }

  Failure write_at(std::int64_t offset, std::span<const std::uint8_t> bytes) override {
    // Sleeps once for each call of write_at, not for each pwrite.
    if (write_delay_ms_ > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds{write_delay_ms_});
    }
    if (!fits_after(offset, bytes.size())) {
      return Failure::bad_record_number;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t count = retrying([&] {
        return ::pwrite(descriptor_.get(), bytes.data() + done, bytes.size() - done,
                        static_cast<off_t>(offset) + static_cast<off_t>(done));
      });
      // Parts written by earlier rounds stay in the file when a later one fails.
      if (count < 0) {
        return failure_from_errno(errno, Operation::write);
      }
      // With bytes still to write, a count of 0 would repeat the loop without progress, so it ends
      // as a full disk.
      if (count == 0) {
        return Failure::disk_full;
      }
      done += static_cast<std::size_t>(count);
    }
    return Failure::none;
  }

  // A length beyond the present end extends the file with zero bytes.
  Failure truncate(std::int64_t length) override {
    if (length < 0) {
      return Failure::bad_record_number;
    }
    if (retrying([&] { return ::ftruncate(descriptor_.get(), static_cast<off_t>(length)); }) != 0) {
      return failure_from_errno(errno, Operation::write);
    }
    return Failure::none;
  }

  Failure sync() override {
    if (retrying([&] { return ::fsync(descriptor_.get()); }) == 0) {
      return Failure::none;
    }
    // Some file systems have nothing to flush and say so.
    if (errno == EINVAL || errno == EROFS) {
      return Failure::none;
    }
    return failure_from_errno(errno, Operation::write);
  }

 private:
  // Members are destroyed in reverse order of declaration, so this one must stay above
  // descriptor_.
  std::unique_ptr<DeferredInterrupts> interrupts_;  // released after the descriptor is closed
  Descriptor descriptor_;
  int write_delay_ms_;
};

// Checks that an opened descriptor is a plain file usable for the access asked.
Failure check_opened(const Descriptor& descriptor, Access access) {
  // Asks the descriptor, not the path, so the answer is about the file really opened.
  struct stat status {};
  if (::fstat(descriptor.get(), &status) != 0) {
    return failure_from_errno(errno, Operation::open);
  }
  if (!S_ISREG(status.st_mode)) {
    return Failure::path_file_access_error;
  }
  // Root ignores mode bits; a file with none for writing is read-only all the same.
  if (access == Access::read_write && !is_writable_by_someone(status.st_mode)) {
    return Failure::path_file_access_error;
  }
  return Failure::none;
}

Failure take_lock(const Descriptor& descriptor, Lock lock) {
  const int kind = lock == Lock::shared ? LOCK_SH : LOCK_EX;
  // LOCK_NB makes a lock held elsewhere fail at once instead of waiting; failure_from_errno turns
  // that into permission_denied. A second open of the file in this same process conflicts too.
  if (retrying([&] { return ::flock(descriptor.get(), kind | LOCK_NB); }) != 0) {
    return failure_from_errno(errno, Operation::lock);
  }
  return Failure::none;
}

// Creates path only when no entry of that name exists, not even a dangling symlink.
// On failure errno tells why.
Descriptor create_exclusively(const std::string& path) {
  return Descriptor{retrying([&] {
    return ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOCTTY, 0666);
  })};
}

// Locks a file just created; one that cannot be locked is removed again.
Failure lock_created(const std::string& path, const Descriptor& descriptor) {
  // The failure is settled before unlink can change errno. Only a file this call created may be
  // passed in, since a failure deletes it.
  const Failure failure = take_lock(descriptor, Lock::exclusive);
  if (failure != Failure::none) {
    ::unlink(path.c_str());
  }
  return failure;
}

std::string random_letters(std::size_t count) {
  static constexpr std::string_view kLetters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static std::mt19937 engine{std::random_device{}()};
  // Both bounds are inclusive, hence the -1: the indexes run from 0 to 51.
  std::uniform_int_distribution<std::size_t> pick{0, kLetters.size() - 1};
  std::string letters;
  for (std::size_t i = 0; i < count; ++i) {
    letters += kLetters[pick(engine)];
  }
  return letters;
}

// Staying in the same directory lets a later rename work within one file system. "out/a.txt" may
// give "out/.a.txt.qWzKdB.tmp"; the longest name is 1 + 200 + 1 + 6 + 4 = 212 bytes.
std::string temporary_name_beside(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string directory = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base =
      path.substr(slash == std::string::npos ? 0 : slash + 1).substr(0, kTemporaryBaseMax);
  return directory + "." + base + "." + random_letters(kTemporaryLetters) + ".tmp";
}

}  // namespace

Failure failure_from_errno(int error, Operation operation) {
  if (operation == Operation::lock && (error == EWOULDBLOCK || error == EAGAIN)) {
    return Failure::permission_denied;
  }
  // ENOENT depends on the call: opening misses the file itself, while creating would have made it,
  // so there the directory is what is missing.
  const bool on_existing_file = operation == Operation::open || operation == Operation::remove ||
                                operation == Operation::rename;
  const bool makes_entry = operation == Operation::create || operation == Operation::rename;
  switch (error) {
    case ENOENT:
      return on_existing_file ? Failure::file_not_found : Failure::path_not_found;
    case ENOTDIR:
      return Failure::path_not_found;
    case ENAMETOOLONG:
      return Failure::bad_file_name;
    case ENOSPC:
    case EDQUOT:
      // A full disk or quota is reported as too_many_files when a directory entry was being made,
      // and as disk_full when data was being written.
      return makes_entry ? Failure::too_many_files : Failure::disk_full;
    case EFBIG:
      return Failure::disk_full;
    case EROFS:
      return Failure::permission_denied;
    case EIO:
      return Failure::device_io_error;
    case ENXIO:
    case ENODEV:
      return Failure::device_unavailable;
    default:
      // Errors such as EACCES, EISDIR and EEXIST end here.
      return Failure::path_file_access_error;
  }
}

PosixFileSystem::PosixFileSystem() : write_delay_ms_(write_delay_from_environment()) {}

Failure PosixFileSystem::resolve(std::string_view typed_name, std::string& path) {
  if (typed_name.empty()) {
    return Failure::bad_file_name;
  }
  const std::string name = with_forward_slashes(typed_name);
  struct stat status {};
  // A name that exists as typed is taken at once, without reading directories; only otherwise is
  // it walked part by part.
  if (::lstat(name.c_str(), &status) == 0) {
    path = name;
    return Failure::none;
  }
  if (errno == ENAMETOOLONG) {
    return Failure::bad_file_name;
  }
  return resolve_components(name, path);
}

Failure PosixFileSystem::facts(const std::string& path, FileFacts& facts) {
  facts = FileFacts{};
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    // A missing file is an answer, not a failure: facts.exists stays false.
    return errno == ENOENT ? Failure::none : failure_from_errno(errno, Operation::look_up);
  }
  facts.exists = true;
  facts.regular = S_ISREG(status.st_mode);
  facts.read_only = !is_writable_by_someone(status.st_mode);
  // Device and inode together identify a file, so two paths to one file can be recognised.
  facts.device = static_cast<std::uint64_t>(status.st_dev);
  facts.inode = static_cast<std::uint64_t>(status.st_ino);
  return Failure::none;
}

Failure PosixFileSystem::open(const std::string& path, Access access, Lock lock,
                              std::unique_ptr<OpenFile>& file) {
  // Looked at first so that a device, fifo or socket is never opened at all.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return failure_at(path, Operation::open);
  }
  if (!S_ISREG(status.st_mode)) {
    return Failure::path_file_access_error;
  }
  // O_NONBLOCK: should a fifo take the file's place meanwhile, opening it must not hang.
  const int flags =
      (access == Access::read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  // Declared before the descriptor, so that an early return closes the file first and lets
  // interrupts through afterwards.
  auto interrupts = access == Access::read_write ? std::make_unique<DeferredInterrupts>() : nullptr;
  Descriptor descriptor{retrying([&] { return ::open(path.c_str(), flags); })};
  if (!descriptor.valid()) {
    return failure_at(path, Operation::open);
  }
  // Checked again because another file may have taken the path since the stat above.
  if (const Failure failure = check_opened(descriptor, access); failure != Failure::none) {
    return failure;
  }
  if (const Failure failure = take_lock(descriptor, lock); failure != Failure::none) {
    return failure;
  }
  file = std::make_unique<PosixOpenFile>(std::move(descriptor), write_delay_ms_,
                                         std::move(interrupts));
  return Failure::none;
}

Failure PosixFileSystem::create(const std::string& path, std::unique_ptr<OpenFile>& file) {
  // Held back from before the file exists, so that no signal can leave it behind.
  auto interrupts = std::make_unique<DeferredInterrupts>();
  Descriptor descriptor = create_exclusively(path);
  // An existing name fails here with EEXIST and is left as it was.
  if (!descriptor.valid()) {
    return failure_from_errno(errno, Operation::create);
  }
  if (const Failure failure = lock_created(path, descriptor); failure != Failure::none) {
    return failure;
  }
  file = std::make_unique<PosixOpenFile>(std::move(descriptor), write_delay_ms_,
                                         std::move(interrupts));
  return Failure::none;
}

Failure PosixFileSystem::create_temporary_beside(const std::string& path,
                                                 std::string& temporary_path,
                                                 std::unique_ptr<OpenFile>& file) {
  // One hold covers all attempts; the successful one moves it into the file and returns at once.
  auto interrupts = std::make_unique<DeferredInterrupts>();
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    const std::string candidate = temporary_name_beside(path);
    Descriptor descriptor = create_exclusively(candidate);
    if (!descriptor.valid()) {
      // Only a taken name is worth another try; other errors would most likely meet the next
      // candidate too.
      if (errno == EEXIST) {
        continue;
      }
      return failure_from_errno(errno, Operation::create);
    }
    if (const Failure failure = lock_created(candidate, descriptor); failure != Failure::none) {
      return failure;
    }
    temporary_path = candidate;
    file = std::make_unique<PosixOpenFile>(std::move(descriptor), write_delay_ms_,
                                           std::move(interrupts));
    return Failure::none;
  }
  return Failure::path_file_access_error;
}

Failure PosixFileSystem::rename(const std::string& from, const std::string& to) {
  // An existing file at to is replaced. Across file systems the call fails, as it never copies.
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return failure_at(from, Operation::rename);
  }
  return Failure::none;
}

Failure PosixFileSystem::remove(const std::string& path) {
  // Removes the name only: a symlink goes without its target, and a file still open keeps its data
  // until closed.
  if (::unlink(path.c_str()) != 0) {
    return failure_at(path, Operation::remove);
  }
  return Failure::none;
}

}  // namespace vorlenka::platform
