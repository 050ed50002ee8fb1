#include "platform/linux/linux_temporaries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/linux/linux_failures.hpp"
#include "platform/shared/temporary_names.hpp"

namespace vorlenka::platform {

namespace {

constexpr int temporary_attempts = 100;
constexpr mode_t private_mode = 0600;  // until it takes its final access, just before its name
constexpr TemporaryPattern pattern{".vlk", "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ",
                                   6, ""};

// A live run writes its temporary all along; one untouched this long is a
// killed run's, even where the lock of a run on another machine is not seen.
constexpr time_t stale_after_seconds = time_t{60} * 60;
// A kill between the link and the unlink that give a temporary its final
// name leaves it with two, and the other name keeps the data.
constexpr nlink_t most_links_of_a_leftover = 2;

bool untouched_for_long(const struct stat& status) {
  timespec now{};
  return clock_gettime(CLOCK_REALTIME, &now) == 0 &&
         now.tv_sec - status.st_mtim.tv_sec >= stale_after_seconds;
}

// The lock goes when the open file is closed, so a killed run cannot keep it; LOCK_NB makes a held
// lock fail at once instead of waiting.
bool locked_now(const Descriptor& file) {
  return retrying([&] { return ::flock(file.get(), LOCK_EX | LOCK_NB); }) == 0;
}

// Removes a temporary file that a killed run left: one of our names, a plain
// file of this user's, untouched for an hour, with no live run holding its lock.
void remove_if_stale(int directory, const char* name) {
  const Descriptor file{
      ::openat(directory, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK)};
  struct stat status {};
  if (!file.valid() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_uid != ::geteuid() || status.st_nlink > most_links_of_a_leftover ||
      !untouched_for_long(status) || !locked_now(file) ||
      !name_leads_to(directory, name, file.get())) {
    return;
  }
  (void)::unlinkat(directory, name, 0);
}

}  // namespace

std::uint64_t temporary_name_seed() {
  timespec now{};
  (void)clock_gettime(CLOCK_REALTIME, &now);
  // Nanoseconds stay below 2^30, so the process id from bit 32 up does not overlap them: id 5 and
  // 7 ns give 21474836487.
  return static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(::getpid()) << 32U);
}

std::string temporary_name() {
  return temporary_name(pattern);
}

bool name_leads_to(int directory, const char* name, int fd) {
  struct stat named {};
  struct stat held {};
  return ::fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &held) == 0 &&
         named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

Failure create_temporary(int directory, std::string& name, Descriptor& file) {
  for (int attempt = 0; attempt < temporary_attempts; ++attempt) {
    name = temporary_name();
    int error = 0;
    file = open_descriptor(
        [&] {
          return ::openat(directory, name.c_str(),
                          O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW,
                          private_mode);
        },
        error);
    if (error != 0 && error != EEXIST) {
      return failure_from_errno(error, Operation::create);
    }
    if (file.valid()) {
      if (locked_now(file) && name_leads_to(directory, name.c_str(), file.get())) {
        return Failure::none;
      }
      // No other run's clean-up takes a fresh file, so this one is left to no one else.
      (void)::unlinkat(directory, name.c_str(), 0);
    }
  }
  file = Descriptor{};
  return Failure::path_file_access_error;
}

void remove_stale_temporaries(int directory, const std::string& own) {
  // Opened anew because closedir closes the descriptor it reads through, and directory must stay
  // open for the caller.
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
    if (pattern.matches(entry->d_name) && own != entry->d_name) {
      remove_if_stale(directory, entry->d_name);
    }
  }
  ::closedir(listing);
}

}  // namespace vorlenka::platform
