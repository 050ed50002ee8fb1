/*
 * Reads, writes and copies at explicit offsets of an open descriptor, and takes the snapshot by
 * which a locked file is later recognised. Whoever holds the lock calls note_locked, which stores
 * what facts_now reports for the descriptor; a later facts_now on the file's name is compared with
 * that by shows_locked_file. Transfers check their range first, then loop over short counts until
 * done. Copying lets the kernel move the bytes and hands whatever remains to a buffered copy where
 * it refuses.
 */
#include "platform/linux/linux_open_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/linux_failures.hpp"
#include "platform/shared/block_copy.hpp"
#include "platform/shared/file_offsets.hpp"

namespace vorlenka::platform {

namespace {

// The casts from 64-bit offsets to off_t below lose nothing because of this.
static_assert(sizeof(off_t) == sizeof(std::int64_t), "offsets of 64 bits");

// Large enough that a tape of any size moves in a few calls.
constexpr std::int64_t copy_chunk = std::int64_t{1} << 30;

// copy_file_range refuses some pairs of files (other file systems, older
// kernels, special files); those are copied through a buffer instead.
bool kernel_copy_refused(int error) {
  return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP ||
         error == EBADF || error == EPERM || error == ETXTBSY;
}

// Reads into the whole span, or up to the end of the file.
Failure read_fully(int fd, std::int64_t offset, std::span<std::uint8_t> into, std::size_t& got) {
  got = 0;
  // The additions of offset and got below rely on this check.
  if (!fits_after(offset, into.size())) {
    return Failure::bad_record_number;
  }
  while (got < into.size()) {
    const ssize_t count = retrying([&] {
      return ::pread(fd, into.data() + got, into.size() - got,
                     static_cast<off_t>(offset) + static_cast<off_t>(got));
    });
    if (count < 0) {
      return failure_from_errno(errno, Operation::read);
    }
    // The end of the file is no failure: 10 bytes asked for at offset 4 of a 9-byte file give 5,
    // then 0, and got stays 5. A caller that needs them all must compare got itself.
    if (count == 0) {
      break;
    }
    got += static_cast<std::size_t>(count);
  }
  return Failure::none;
}

}  // namespace

// Returns 0 or an errno value, and leaves facts untouched on error. With an empty name, directory
// is itself the descriptor described, of whatever type. A link is described as itself, so one put
// in the file's place shows another inode.
int facts_now(int directory, const char* name, LockedFacts& facts) {
  const int flags = AT_SYMLINK_NOFOLLOW | AT_STATX_FORCE_SYNC | (*name == '\0' ? AT_EMPTY_PATH : 0);
  struct statx status {};
  if (::statx(directory, name, flags, STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME,
              &status) != 0) {
    if (errno != ENOSYS) {
      return errno;
    }
    struct stat old_status {};  // a kernel before statx
    // The sync flag belongs to statx; fstatat would reject it as invalid.
    if (::fstatat(directory, name, &old_status, flags & ~AT_STATX_FORCE_SYNC) != 0) {
      return errno;
    }
    facts = LockedFacts{true,
                        old_status.st_dev,
                        old_status.st_ino,
                        static_cast<std::uint64_t>(old_status.st_size),
                        old_status.st_mtim.tv_sec,
                        static_cast<std::uint32_t>(old_status.st_mtim.tv_nsec),
                        old_status.st_ctim.tv_sec,
                        static_cast<std::uint32_t>(old_status.st_ctim.tv_nsec)};
    return 0;
  }
  // The device is joined from its two halves so that it compares equal to an st_dev.
  facts = LockedFacts{true,
                      makedev(status.stx_dev_major, status.stx_dev_minor),
                      status.stx_ino,
                      status.stx_size,
                      status.stx_mtime.tv_sec,
                      status.stx_mtime.tv_nsec,
                      status.stx_ctime.tv_sec,
                      status.stx_ctime.tv_nsec};
  return 0;
}

// Facts that were not taken match nothing, not even each other. The change time is compared too,
// so a new mode or link count on the same inode counts as a difference, even with size and
// modification time unchanged.
bool shows_locked_file(const LockedFacts& facts, const LockedFacts& locked) {
  return facts.taken && locked.taken && facts.device == locked.device &&
         facts.inode == locked.inode && facts.size == locked.size &&
         facts.modified_seconds == locked.modified_seconds &&
         facts.modified_nanoseconds == locked.modified_nanoseconds &&
         facts.changed_seconds == locked.changed_seconds &&
         facts.changed_nanoseconds == locked.changed_nanoseconds;
}

Failure LinuxOpenFile::note_locked() {
  if (const int error = facts_now(fd(), "", locked_); error != 0) {
    return failure_from_errno(error, Operation::read);
  }
  return Failure::none;
}

Failure LinuxOpenFile::size(std::int64_t& bytes) {
  struct stat status {};
  if (::fstat(fd(), &status) != 0) {
    return failure_from_errno(errno, Operation::read);
  }
  bytes = status.st_size;
  return Failure::none;
}

// Leaves writable at its default, since nothing here tests it.
Failure LinuxOpenFile::identity(FileFacts& facts) {
  struct stat status {};
  if (::fstat(fd(), &status) != 0) {
    return failure_from_errno(errno, Operation::read);
  }
  facts = FileFacts{};
  facts.exists = true;
  facts.regular = S_ISREG(status.st_mode);
  facts.device = static_cast<std::uint64_t>(status.st_dev);
  facts.inode = static_cast<std::uint64_t>(status.st_ino);
  return Failure::none;
}

Failure LinuxOpenFile::read_at(std::int64_t offset, std::span<std::uint8_t> into,
                               std::size_t& got) {
  return read_fully(fd(), offset, into, got);
}

// A failure partway leaves the bytes already written in the file.
Failure LinuxOpenFile::write_at(std::int64_t offset, std::span<const std::uint8_t> bytes) {
  if (!fits_after(offset, bytes.size())) {
    return Failure::bad_record_number;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t count = retrying([&] {
      return ::pwrite(fd(), bytes.data() + done, bytes.size() - done,
                      static_cast<off_t>(offset) + static_cast<off_t>(done));
    });
    if (count < 0) {
      return failure_from_errno(errno, Operation::write);
    }
    // Without this, a call that makes no progress would repeat forever.
    if (count == 0) {
      return Failure::disk_full;
    }
    done += static_cast<std::size_t>(count);
  }
  return Failure::none;
}

Failure LinuxOpenFile::copy_from(OpenFile& source, std::int64_t source_offset, std::int64_t length,
                                 std::int64_t offset) {
  if (!copy_fits(source_offset, length, offset)) {
    return Failure::bad_record_number;
  }
  const std::optional<NativeHandle> handle = source.native_handle();
  if (!handle) {
    return copy_in_blocks(source, source_offset, length, *this, offset);
  }
  const int from = *handle;
  // The kernel advances in and out by the bytes it copied, and leaves both descriptors' own
  // positions alone. A length of 2.5 GiB takes at least three rounds: 1, 1 and 0.5 GiB.
  auto in = static_cast<off_t>(source_offset);
  auto out = static_cast<off_t>(offset);
  std::int64_t left = length;
  while (left > 0) {
    const auto chunk = static_cast<std::size_t>(std::min(left, copy_chunk));
    const ssize_t count =
        retrying([&] { return ::copy_file_range(from, &in, fd(), &out, chunk, 0); });
    const int error = count < 0 ? errno : 0;
    if (error != 0 && kernel_copy_refused(error)) {
      // A refusal may come after some chunks went through; in, out and left then describe just the
      // rest, so nothing is copied twice.
      return copy_in_blocks(source, in, left, *this, out);
    }
    if (error != 0) {
      return failure_from_errno(error, Operation::write);
    }
    if (count == 0) {
      return Failure::path_file_access_error;  // the source ended early
    }
    left -= count;
  }
  return Failure::none;
}

}  // namespace vorlenka::platform
