/*
 * Turns a typed name into a path by asking the file system for the exact spelling first and
 * reading directories only when that fails. A name that exists as typed, once its backslashes are
 * slashes, is returned at once. A missing name without a slash is matched in the current
 * directory; otherwise the path is built from left to right, each component looked up in the
 * directory resolved so far. The caller's path is written only on success, and success does not
 * mean that the file exists.
 */
#include "platform/linux/linux_lookup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

#include "platform/linux/linux_failures.hpp"

namespace vorlenka::platform {

namespace {

// Folds only the ASCII letters, whatever the locale; the bytes of a UTF-8 letter beyond ASCII must
// match exactly.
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

// Empty components drop out, so "/a//b/" gives "a" and "b"; the caller must look at leading and
// trailing slashes itself. The views point into name, which must outlive them.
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
  // An empty directory stands for the current one and adds no prefix; the root already ends in a
  // slash, so "/" and "etc" give "/etc".
  if (directory.empty()) {
    return std::string{name};
  }
  return directory.ends_with('/') ? directory + std::string{name}
                                  : directory + '/' + std::string{name};
}

// In a sticky directory anyone may plant a name that another user's typing
// would meet: an entry counts there only when it is this user's or the
// directory owner's, as the kernel trusts links there.
bool trusted_entry(const std::unique_ptr<DIR, int (*)(DIR*)>& listing, const struct stat& directory,
                   const char* name) {
  if ((directory.st_mode & S_ISVTX) == 0) {
    return true;
  }
  // The entry is examined through the open listing, and a link by its own owner, not its target's.
  // An entry that cannot be examined does not count as a match.
  struct stat status {};
  return ::fstatat(::dirfd(listing.get()), name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
         (status.st_uid == ::geteuid() || status.st_uid == directory.st_uid);
}

// The one entry of directory that equals name case-blind, or name itself when
// there is none, several, or the directory cannot be read.
std::string unique_case_blind_match(const std::string& directory, std::string_view name) {
  const std::unique_ptr<DIR, int (*)(DIR*)> listing{
      ::opendir(directory.empty() ? "." : directory.c_str()), ::closedir};
  struct stat status {};
  if (!listing || ::fstat(::dirfd(listing.get()), &status) != 0) {
    return std::string{name};
  }
  std::string match;
  int matches = 0;
  while (const dirent* entry = ::readdir(listing.get())) {
    if (same_name_case_blind(entry->d_name, name) &&
        trusted_entry(listing, status, entry->d_name)) {
      // Copied, since the next readdir may overwrite the entry.
      match = entry->d_name;
      ++matches;
    }
  }
  // With both "Readme" and "README" present, "readme" stays as typed.
  return matches == 1 ? match : std::string{name};
}

// Extends directory by the entry that name means: the typed spelling when it
// exists, otherwise a unique case-blind match.
Failure find_entry(const std::string& directory, std::string_view name, std::string& entry) {
  entry = joined(directory, name);
  struct stat status {};
  // lstat lets a link that leads nowhere count as existing.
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
    // A missing directory comes back from find_entry without failure, so it is caught here; the
    // last component may be missing. With src/main.c on disk, "SRC/Main.c" becomes "src", then
    // "src/main.c".
    if (i + 1 < components.size()) {
      if (const Failure failure = check_directory(entry); failure != Failure::none) {
        return failure;
      }
    }
    resolved = std::move(entry);
  }
  // Puts back the trailing slash lost in splitting, but does not double that of "/" alone.
  if (name.ends_with('/') && !resolved.ends_with('/')) {
    resolved += '/';
  }
  path = std::move(resolved);
  return Failure::none;
}

}  // namespace

Failure look_up_case_blind(std::string_view typed_name, std::string& path) {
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
  // Other errors go on to the component walk, which reports the one that fails.
  if (errno == ENOENT && name.find('/') == std::string::npos) {
    path = unique_case_blind_match("", name);  // the name alone was just looked up
    return Failure::none;
  }
  return resolve_components(name, path);
}

}  // namespace vorlenka::platform
