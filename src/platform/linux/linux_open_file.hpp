#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <utility>

#include "platform/file_system.hpp"
#include "platform/linux/linux_descriptor.hpp"

namespace vorlenka::platform {

// What a file was when its lock was taken. A name leads to that file still
// only while it shows the same device, inode, size, modification time and
// change time: some file systems give a new file an old inode number, or
// answer fstat of an open file by its name. The change time also tells of a
// writer that put the modification time back, and of a change of access
// that the new file, given the old access, would undo.
struct LockedFacts {
  bool taken = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;
  std::uint32_t modified_nanoseconds = 0;
  std::int64_t changed_seconds = 0;
  std::uint32_t changed_nanoseconds = 0;
};

// The facts of name in directory (of the file directory is, for an empty
// name), without following a last link. They are asked of the file system
// itself, not of what the kernel keeps of a FUSE or network file: a change
// made beneath a view or on another machine shows at once. Gives 0 or errno.
int facts_now(int directory, const char* name, LockedFacts& facts);

// Whether facts, taken now, show the file as it was locked.
bool shows_locked_file(const LockedFacts& facts, const LockedFacts& locked);

// An open file on Linux: pread(2), pwrite(2) and copy_file_range(2).
class LinuxOpenFile final : public OpenFile {
 public:
  explicit LinuxOpenFile(Descriptor descriptor) : descriptor_(std::move(descriptor)) {}

  Failure size(std::int64_t& bytes) override;
  Failure identity(FileFacts& facts) override;
  Failure read_at(std::int64_t offset, std::span<std::uint8_t> into, std::size_t& got) override;
  Failure write_at(std::int64_t offset, std::span<const std::uint8_t> bytes) override;
  // From a file of another kind, or where the kernel will not copy, the
  // bytes go through a buffer.
  Failure copy_from(OpenFile& source, std::int64_t source_offset, std::int64_t length,
                    std::int64_t offset) override;
  std::optional<NativeHandle> native_handle() const override { return fd(); }

  int fd() const { return descriptor_.get(); }
  // Records what the file is now, once its lock is held.
  Failure note_locked();
  const LockedFacts& as_locked() const { return locked_; }

 private:
  Descriptor descriptor_;
  LockedFacts locked_;
};

}  // namespace vorlenka::platform
