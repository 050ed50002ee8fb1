#include "platform/linux/linux_metadata.hpp"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/linux/linux_failures.hpp"

namespace vorlenka::platform {

namespace {

constexpr mode_t new_file_mode = 0666;
constexpr decltype(statfs::f_type) fuse_magic = 0x65735546;

// Errors that say a user may not set this, or that the file system keeps or
// allows no such thing: what cannot be kept is left out.
bool not_ours_to_set(int error) {
  return error == EPERM || error == EACCES || error == EINVAL || error == ENOTSUP ||
         error == EOPNOTSUPP || error == ENOSYS;
}

// The ACLs are read and written through libacl; only the other extended
// attributes are copied as they are.
constexpr const char* access_acl = "system.posix_acl_access";

bool is_acl(std::string_view name) {
  return name == access_acl || name == "system.posix_acl_default";
}

struct AclFree {
  void operator()(std::remove_pointer_t<acl_t>* acl) const { (void)acl_free(acl); }
};
using Acl = std::unique_ptr<std::remove_pointer_t<acl_t>, AclFree>;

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

// The names of the extended attributes of fd but its ACLs; none where it keeps none.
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
    if (!is_acl(name)) {
      names.emplace_back(name);
    }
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

// Makes the extended attributes of to but its ACLs those of from.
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

// Gives to (whose facts are now) the owner and group of status where they
// differ and this user may; the set-id bits that must go with an owner or a
// group that cannot be kept are taken out of mode. group_kept tells whether
// to has the group of status now.
Failure copy_owner(int to, const struct stat& status, const struct stat& now, mode_t& mode,
                   bool& group_kept) {
  const bool owner_differs = now.st_uid != status.st_uid;
  group_kept = now.st_gid == status.st_gid;
  if (!owner_differs && group_kept) {
    return Failure::none;
  }
  const uid_t owner = owner_differs ? status.st_uid : static_cast<uid_t>(-1);
  const gid_t group = group_kept ? static_cast<gid_t>(-1) : status.st_gid;
  if (::fchown(to, owner, group) == 0) {
    group_kept = true;
    return Failure::none;
  }
  if (!not_ours_to_set(errno)) {
    return failure_from_errno(errno, Operation::write);
  }
  if (owner_differs) {
    mode &= ~static_cast<mode_t>(S_ISUID);
  }
  if (!group_kept && ::fchown(to, static_cast<uid_t>(-1), status.st_gid) == 0) {
    group_kept = true;
  } else if (!group_kept && !not_ours_to_set(errno)) {
    return failure_from_errno(errno, Operation::write);
  }
  if (!group_kept) {
    mode &= ~static_cast<mode_t>(S_ISGID);
  }
  return Failure::none;
}

template <typename Visit>
void for_each_entry(acl_t acl, Visit visit) {
  acl_entry_t entry = nullptr;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
       which = ACL_NEXT_ENTRY) {
    acl_tag_t tag = ACL_UNDEFINED_TAG;
    acl_permset_t permissions = nullptr;
    if (acl_get_tag_type(entry, &tag) == 0 && acl_get_permset(entry, &permissions) == 0) {
      visit(entry, tag, permissions);
    }
  }
}

// Another group than the old file's has no rights: its own entry, the named
// groups' and the mask, which bounds the named users, lose theirs.
void clear_group_rights(acl_t acl) {
  for_each_entry(acl, [](acl_entry_t entry, acl_tag_t tag, acl_permset_t permissions) {
    if (tag == ACL_GROUP_OBJ || tag == ACL_GROUP || tag == ACL_MASK) {
      (void)acl_clear_perms(permissions);
      (void)acl_set_permset(entry, permissions);
    }
  });
}

// Gives to the ACL of from. One that says no more than the mode bits takes
// away the ACL that to got from its directory instead, so that the mode
// stays to be set by itself (or kept, where it can't be).
// Whether to has an ACL that says more than its mode bits.
bool has_extended_acl(int to) {
  const Acl acl{acl_get_fd(to)};
  return acl && acl_equiv_mode(acl.get(), nullptr) != 0;
}

// Whether to's ACL is acl already.
bool has_acl(int to, acl_t acl) {
  const Acl now{acl_get_fd(to)};
  return now && acl_cmp(now.get(), acl) == 0;
}

// Gives to the ACL of from where it differs; changed tells whether it did.
// One that says no more than the mode bits takes away the ACL that to got
// from its directory instead, so that the mode stays to be set by itself
// (or kept, where it can't be).
Failure copy_acl(int from, int to, bool group_kept, bool& changed) {
  changed = false;
  const Acl acl{acl_get_fd(from)};
  if (!acl) {
    return not_ours_to_set(errno) ? Failure::none : failure_from_errno(errno, Operation::read);
  }
  if (acl_equiv_mode(acl.get(), nullptr) == 0) {
    if (!has_extended_acl(to)) {
      return Failure::none;
    }
    changed = true;
    if (::fremovexattr(to, access_acl) != 0 && errno != ENODATA && !not_ours_to_set(errno)) {
      return failure_from_errno(errno, Operation::write);
    }
    return Failure::none;
  }
  if (!group_kept) {
    clear_group_rights(acl.get());
  }
  if (has_acl(to, acl.get())) {
    return Failure::none;
  }
  changed = true;
  if (acl_set_fd(to, acl.get()) != 0 && !not_ours_to_set(errno)) {
    return failure_from_errno(errno, Operation::write);
  }
  return Failure::none;
}

Failure set_mode(int to, mode_t mode) {
  if (::fchmod(to, mode) != 0 && !not_ours_to_set(errno)) {
    return failure_from_errno(errno, Operation::write);
  }
  return Failure::none;
}

// Narrows the rights of entry to the class of mode at shift (6 owner, 3
// group, 0 other), and that class of mode to the entry's rights.
void narrow_class(acl_permset_t permissions, mode_t& mode, unsigned shift) {
  mode_t kept = 0;
  for (const acl_perm_t right : std::array<acl_perm_t, 3>{ACL_READ, ACL_WRITE, ACL_EXECUTE}) {
    if (((mode >> shift) & right) == 0) {
      (void)acl_delete_perm(permissions, right);
    }
    if (acl_get_perm(permissions, right) == 1) {
      kept |= right;
    }
  }
  mode &= (kept << shift) | ~(static_cast<mode_t>(07) << shift);
}

// What a new file made with mode under a default ACL gets, as the kernel
// works it out: the owner, mask (or group) and other entries narrowed to the
// mode, and the mode narrowed to them. False for an ACL without entries.
bool narrow_to_mode(acl_t acl, mode_t& mode) {
  acl_permset_t group = nullptr;
  acl_permset_t mask = nullptr;
  for_each_entry(acl, [&](acl_entry_t /*entry*/, acl_tag_t tag, acl_permset_t permissions) {
    if (tag == ACL_USER_OBJ) {
      narrow_class(permissions, mode, 6);
    } else if (tag == ACL_OTHER) {
      narrow_class(permissions, mode, 0);
    } else if (tag == ACL_GROUP_OBJ) {
      group = permissions;
    } else if (tag == ACL_MASK) {
      mask = permissions;
    }
  });
  acl_permset_t narrowed = mask != nullptr ? mask : group;
  if (narrowed == nullptr) {
    return false;
  }
  narrow_class(narrowed, mode, 3);
  return true;
}

// On FUSE the kernel takes the umask off a new file's mode even under a
// default ACL, and the file system beneath applies that ACL to what is left.
mode_t requested_mode(int directory, mode_t umask) {
  struct statfs file_system {};
  if (::fstatfs(directory, &file_system) == 0 && file_system.f_type != fuse_magic) {
    return new_file_mode;
  }
  return new_file_mode & ~umask;
}

// The default ACL of the directory at directory_path: read by its path, as
// given, for libacl reads a default ACL by no descriptor.
Acl default_acl_of(const std::string& directory_path) {
  return Acl{acl_get_file(directory_path.c_str(), ACL_TYPE_DEFAULT)};
}

}  // namespace

Failure copy_access(int from, int to) {
  struct stat status {};
  struct stat now {};
  if (::fstat(from, &status) != 0 || ::fstat(to, &now) != 0) {
    return failure_from_errno(errno, Operation::read);
  }
  mode_t mode = status.st_mode & 07777;
  bool group_kept = true;
  if (const Failure failure = copy_owner(to, status, now, mode, group_kept);
      failure != Failure::none) {
    return failure;
  }
  if (!group_kept) {
    mode &= ~static_cast<mode_t>(070);
  }
  bool acl_changed = false;
  if (const Failure failure = copy_acl(from, to, group_kept, acl_changed);
      failure != Failure::none) {
    return failure;
  }
  if (const Failure failure = copy_attributes(from, to); failure != Failure::none) {
    return failure;
  }
  // A change of owner or ACL may have changed the mode bits meanwhile.
  if (acl_changed || now.st_uid != status.st_uid || !group_kept || now.st_gid != status.st_gid) {
    if (::fstat(to, &now) != 0) {
      return failure_from_errno(errno, Operation::read);
    }
  }
  return (now.st_mode & 07777) == mode ? Failure::none : set_mode(to, mode);
}

Failure no_wider_than(int file, const struct stat& other) {
  struct stat status {};
  if (::fstat(file, &status) != 0) {
    return failure_from_errno(errno, Operation::read);
  }
  const mode_t rights = 0777;
  return (status.st_mode & ~other.st_mode & rights) != 0 ? Failure::path_file_access_error
                                                         : Failure::none;
}

Failure give_new_file_access(int directory, const std::string& directory_path, int to,
                             mode_t umask) {
  const Acl acl = default_acl_of(directory_path);
  mode_t mode = acl ? requested_mode(directory, umask) : new_file_mode;
  if (!acl || !narrow_to_mode(acl.get(), mode)) {
    mode = new_file_mode & ~umask;
  } else if (acl_equiv_mode(acl.get(), nullptr) != 0 && acl_set_fd(to, acl.get()) != 0 &&
             !not_ours_to_set(errno)) {
    return failure_from_errno(errno, Operation::write);
  }
  return set_mode(to, mode);
}

}  // namespace vorlenka::platform
