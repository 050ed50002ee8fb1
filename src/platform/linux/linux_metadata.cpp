#include "platform/linux/linux_metadata.hpp"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/linux_failures.hpp"

namespace vorlenka::platform {

namespace {

constexpr mode_t new_file_mode = 0666;
constexpr const char* access_acl = "system.posix_acl_access";
constexpr const char* default_acl = "system.posix_acl_default";

// Errors that say a user may not set this, or that the file system keeps no
// such thing: what cannot be kept is left out.
bool not_ours_to_set(int error) {
  return error == EPERM || error == EACCES || error == EINVAL || error == ENOTSUP ||
         error == EOPNOTSUPP;
}

// Reads a list or value whose size may change between asking for it and
// reading it. Gives 0, or the error of the call that failed.
template <typename Read>
int read_sized(Read read, std::vector<char>& into) {
  constexpr int attempts = 8;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    const ssize_t size = read(nullptr, 0);
    if (size <= 0) {
      const int error = size < 0 ? errno : 0;
      into.clear();
      return error;
    }
    into.resize(static_cast<std::size_t>(size));
    const ssize_t got = read(into.data(), into.size());
    if (got >= 0) {
      into.resize(static_cast<std::size_t>(got));
      return 0;
    }
    if (errno != ERANGE) {
      return errno;
    }
  }
  return ERANGE;
}

// The names of the extended attributes of fd; none where it keeps none.
Failure attribute_names(int fd, std::vector<std::string>& names) {
  std::vector<char> list;
  names.clear();
  if (const int error = read_sized(
          [&](char* into, std::size_t size) { return ::flistxattr(fd, into, size); }, list);
      error != 0) {
    return not_ours_to_set(error) ? Failure::none : failure_from_errno(error, Operation::read);
  }
  for (std::size_t at = 0; at < list.size();) {
    const std::string_view name(list.data() + at);
    names.emplace_back(name);
    at += name.size() + 1;
  }
  return Failure::none;
}

Failure copy_attribute(int from, int to, const std::string& name) {
  std::vector<char> value;
  if (const int error = read_sized(
          [&](char* into, std::size_t size) { return ::fgetxattr(from, name.c_str(), into, size); },
          value);
      error != 0) {
    // Gone meanwhile, or not for this user to read: nothing to keep.
    return error == ENODATA || not_ours_to_set(error) ? Failure::none
                                                      : failure_from_errno(error, Operation::read);
  }
  if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0 &&
      !not_ours_to_set(errno)) {
    return failure_from_errno(errno, Operation::write);
  }
  return Failure::none;
}

bool among(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& each : names) {
    if (each == name) {
      return true;
    }
  }
  return false;
}

// Makes the attributes of to those of from: an ACL that to took from its
// directory goes when from has none.
Failure copy_attributes(int from, int to) {
  std::vector<std::string> kept;
  std::vector<std::string> inherited;
  if (const Failure failure = attribute_names(from, kept); failure != Failure::none) {
    return failure;
  }
  if (const Failure failure = attribute_names(to, inherited); failure != Failure::none) {
    return failure;
  }
  for (const std::string& name : inherited) {
    if (!among(kept, name) && ::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA &&
        !not_ours_to_set(errno)) {
      return failure_from_errno(errno, Operation::write);
    }
  }
  for (const std::string& name : kept) {
    if (const Failure failure = copy_attribute(from, to, name); failure != Failure::none) {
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

// The ACL entries as the kernel stores them: a version word, then a tag, the
// permission bits and an id for each.
constexpr std::size_t acl_header = 4;
constexpr std::size_t acl_entry = 8;
enum AclTag : std::uint16_t {
  user_object = 0x01,
  group_object = 0x04,
  mask_entry = 0x10,
  other_entry = 0x20,
};

std::uint16_t word_at(const std::vector<char>& acl, std::size_t at) {
  std::uint16_t word = 0;
  std::memcpy(&word, acl.data() + at, sizeof word);
  return word;
}

void and_permissions(std::vector<char>& acl, std::size_t entry, mode_t bits) {
  const auto permissions = static_cast<std::uint16_t>(word_at(acl, entry + 2) & bits);
  std::memcpy(acl.data() + entry + 2, &permissions, sizeof permissions);
}

// What a new file made with mode under a default ACL gets, as the kernel
// works it out: the owner, mask (or group) and other entries narrowed to the
// mode, and the mode narrowed to them. False for an ACL it cannot read.
bool narrow_to_mode(std::vector<char>& acl, mode_t& mode, bool& only_mode) {
  if (acl.size() < acl_header || (acl.size() - acl_header) % acl_entry != 0) {
    return false;
  }
  std::size_t group = 0;
  std::size_t mask = 0;
  std::size_t entries = 0;
  for (std::size_t at = acl_header; at < acl.size(); at += acl_entry, ++entries) {
    const std::uint16_t tag = word_at(acl, at);
    if (tag == user_object) {
      and_permissions(acl, at, (mode >> 6U) & 7U);
      mode &= (static_cast<mode_t>(word_at(acl, at + 2)) << 6U) | ~static_cast<mode_t>(0700);
    } else if (tag == other_entry) {
      and_permissions(acl, at, mode & 7U);
      mode &= static_cast<mode_t>(word_at(acl, at + 2)) | ~static_cast<mode_t>(07);
    } else if (tag == group_object) {
      group = at;
    } else if (tag == mask_entry) {
      mask = at;
    }
  }
  const std::size_t narrowed = mask != 0 ? mask : group;
  if (narrowed == 0) {
    return false;
  }
  and_permissions(acl, narrowed, (mode >> 3U) & 7U);
  mode &= (static_cast<mode_t>(word_at(acl, narrowed + 2)) << 3U) | ~static_cast<mode_t>(070);
  only_mode = entries == 3;
  return true;
}

// The default ACL of a directory opened for reading or only as a path: 0, or
// the error of reading it.
int read_default_acl(int directory, std::vector<char>& acl) {
  const int error = read_sized(
      [&](char* into, std::size_t size) { return ::fgetxattr(directory, default_acl, into, size); },
      acl);
  if (error != EBADF) {
    return error;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(directory);
  return read_sized(
      [&](char* into, std::size_t size) {
        return ::getxattr(self.c_str(), default_acl, into, size);
      },
      acl);
}

}  // namespace

Failure copy_access(int from, int to) {
  struct stat status {};
  if (::fstat(from, &status) != 0) {
    return failure_from_errno(errno, Operation::read);
  }
  mode_t mode = status.st_mode & 07777;
  if (const Failure failure = copy_owner(to, status, mode); failure != Failure::none) {
    return failure;
  }
  if (const Failure failure = copy_attributes(from, to); failure != Failure::none) {
    return failure;
  }
  if (::fchmod(to, mode) != 0) {
    return failure_from_errno(errno, Operation::write);
  }
  return Failure::none;
}

Failure give_new_file_access(int directory, int to, mode_t umask) {
  std::vector<char> acl;
  mode_t mode = new_file_mode;
  bool only_mode = true;
  if (read_default_acl(directory, acl) != 0 || !narrow_to_mode(acl, mode, only_mode)) {
    mode = new_file_mode & ~umask;
  } else if (!only_mode && ::fsetxattr(to, access_acl, acl.data(), acl.size(), 0) != 0 &&
             !not_ours_to_set(errno)) {
    return failure_from_errno(errno, Operation::write);
  }
  if (::fchmod(to, mode) != 0) {
    return failure_from_errno(errno, Operation::write);
  }
  return Failure::none;
}

}  // namespace vorlenka::platform
