#include "platform/linux/linux_file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <utility>
#include <vector>

#include "platform/linux/linux_links.hpp"
#include "platform/linux/linux_new_file.hpp"
#include "platform/linux/linux_open_file.hpp"

namespace vorlenka::platform {

namespace {

bool is_writable_by_someone(mode_t mode) {
  return (mode & 0222) != 0;
}

bool directory_exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

// The failure for errno after a call on path; a missing file whose directory is
// missing too is reported as the missing directory.
Failure failure_at(const std::string& path, Operation operation) {
  const Failure failure = failure_from_errno(errno, operation);
  if (failure == Failure::file_not_found && !directory_exists(directory_of(path))) {
    return Failure::path_not_found;
  }
  return failure;
}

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

std::vector<std::string_view> components_of(std::string_view name) {
  std::vector<std::string_view> components;
  while (!name.empty()) {
    const std::size_t slash = name.find('/');
    const std::string_view component = name.substr(0, slash);
    if (!component.empty()) {
      components.push_back(component);
    }
    name = slash == std::string_view::npos ? std::string_view{} : name.substr(slash + 1);
  }
  return components;
}

std::string joined(const std::string& directory, std::string_view name) {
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
  if (::lstat(entry.c_str(), &status) == 0) {
    return Failure::none;
  }
  if (errno != ENOENT) {
    return failure_from_errno(errno, Operation::look_up);
  }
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

Failure resolve_components(const std::string& name, std::string& path) {
  const std::vector<std::string_view> components = components_of(name);
  std::string resolved = name.starts_with('/') ? "/" : "";
  for (std::size_t i = 0; i < components.size(); ++i) {
    std::string entry;
    if (const Failure failure = find_entry(resolved, components[i], entry);
        failure != Failure::none) {
      return failure;
    }
    if (i + 1 < components.size()) {
      if (const Failure failure = check_directory(entry); failure != Failure::none) {
        return failure;
      }
    }
    resolved = std::move(entry);
  }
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
  std::from_chars(digits.data(), digits.data() + digits.size(), delay);
  return delay > 0 ? delay : 0;
#endif
}

int open_flags_for(Access access) {
  switch (access) {
    case Access::read_only:
      return O_RDONLY;
    case Access::write_only:
      return O_WRONLY;
    case Access::read_write:
      return O_RDWR;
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

// Writable by this user, judged as the kernel would judge an open for writing.
// A read-only file system counts as writable here: the new file that would
// be made on it is refused, as "Permission denied".
bool writable_by_user(const std::string& path, mode_t mode) {
  return is_writable_by_someone(mode) &&
         (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 || errno == EROFS);
}

}  // namespace

std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

LinuxFileSystem::LinuxFileSystem() : write_delay_ms_(write_delay_from_environment()) {}

Failure LinuxFileSystem::resolve(std::string_view typed_name, std::string& path) {
  if (typed_name.empty()) {
    return Failure::bad_file_name;
  }
  const std::string name = with_forward_slashes(typed_name);
  struct stat status {};
  if (::lstat(name.c_str(), &status) == 0) {
    path = name;
    return Failure::none;
  }
  if (errno == ENAMETOOLONG) {
    return Failure::bad_file_name;
  }
  return resolve_components(name, path);
}

Failure LinuxFileSystem::facts(const std::string& path, FileFacts& facts) {
  facts = FileFacts{};
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return errno == ENOENT ? Failure::none : failure_from_errno(errno, Operation::look_up);
  }
  facts.exists = true;
  facts.regular = S_ISREG(status.st_mode);
  facts.read_only = !is_writable_by_someone(status.st_mode);
  facts.writable = writable_by_user(path, status.st_mode);
  facts.device = static_cast<std::uint64_t>(status.st_dev);
  facts.inode = static_cast<std::uint64_t>(status.st_ino);
  return Failure::none;
}

Failure LinuxFileSystem::final_target(const std::string& path, std::string& target) {
  return kernel_final_target(path, target);
}

Failure LinuxFileSystem::open(const std::string& path, Access access, Lock lock,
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
  const int flags = open_flags_for(access) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  Descriptor descriptor{retrying([&] { return ::open(path.c_str(), flags); })};
  if (!descriptor.valid()) {
    return failure_at(path, Operation::open);
  }
  if (const Failure failure = check_opened(descriptor, access); failure != Failure::none) {
    return failure;
  }
  if (const Failure failure = take_lock(descriptor, lock); failure != Failure::none) {
    return failure;
  }
  file = std::make_unique<LinuxOpenFile>(std::move(descriptor), write_delay_ms_);
  return Failure::none;
}

Failure LinuxFileSystem::create_new(const std::string& path, std::unique_ptr<NewFile>& file) {
  return LinuxNewFile::create(path, write_delay_ms_, file);
}

}  // namespace vorlenka::platform
