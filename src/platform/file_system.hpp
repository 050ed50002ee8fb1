#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/failure.hpp"

namespace vorlenka::platform {

// The operating system's own handle of an open file.
#ifdef _WIN32
using NativeHandle = void*;  // a HANDLE
#else
using NativeHandle = int;  // a file descriptor
#endif

// What the file services know of a path without opening it. Symbolic links
// are followed: the facts are those of the final target.
struct FileFacts {
  bool exists = false;
  bool regular = false;   // a plain file: not a directory, device, fifo or socket
  bool writable = false;  // this user may write it: it is not read-only, and access is granted
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

inline bool same_file(const FileFacts& a, const FileFacts& b) {
  return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

enum class Access { read_only, write_only };
enum class Lock { shared, exclusive };

// An open file. Every operation returns Failure::none or the failure that the
// fatal report names. Destroying the handle closes the file and releases its lock.
class OpenFile {
 public:
  virtual ~OpenFile() = default;
  [[nodiscard]] virtual Failure size(std::int64_t& bytes) = 0;
  // The device and inode of the open file, to compare with what a name reaches now.
  [[nodiscard]] virtual Failure identity(FileFacts& facts) = 0;
  // Reads up to into.size() bytes at offset (0-based); fewer only at the end of the file.
  [[nodiscard]] virtual Failure read_at(std::int64_t offset, std::span<std::uint8_t> into,
                                        std::size_t& got) = 0;
  // Writes all of bytes at offset (0-based).
  [[nodiscard]] virtual Failure write_at(std::int64_t offset,
                                         std::span<const std::uint8_t> bytes) = 0;
  // Copies length bytes of source, from source_offset on, to offset of this
  // file; in the kernel where it can. A source shorter than that is
  // "Path/File access error": it is not the file that was measured.
  [[nodiscard]] virtual Failure copy_from(OpenFile& source, std::int64_t source_offset,
                                          std::int64_t length, std::int64_t offset) = 0;
  // The system's handle of the file, for the calls of the layer that opened
  // it; none for a file of another kind, which is reached through the calls
  // above alone.
  virtual std::optional<NativeHandle> native_handle() const { return std::nullopt; }
};

// How a complete new file takes its name.
enum class Placement {
  replace,      // whatever holds the name now is replaced, in one step
  create_only,  // only while the name is free; a name taken meanwhile is "Permission denied"
};

// A new file being written for an output. It has no name, or none that any
// user looks for, until it is published; destroying it unpublished throws it
// away. From before it exists until it is published or thrown away, the
// signals that would end the process are held back.
class NewFile : public OpenFile {
 public:
  // Gives the new file the permission bits, owner, group and extended
  // attributes of the old one, as far as this user may set them, and no
  // others. An old file that these file services did not open is
  // "Path/File access error".
  [[nodiscard]] virtual Failure take_metadata_of(OpenFile& old) = 0;
  // Makes what was written durable, then gives the file the name it was made
  // for: where it took the metadata of an old file, only while that name still
  // leads to it ("Permission denied" otherwise). A platform that can makes the
  // name durable too before it returns.
  //
  // old is the file that holds the name now, locked, or none. It is handed
  // over, lock and all: a platform that replaces no name whose file is open
  // (Windows) closes it just before the name is taken; the others keep it
  // until the new file goes, published or not.
  [[nodiscard]] virtual Failure publish(Placement placement, std::unique_ptr<OpenFile> old) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Finds the path that a typed name means. The typed spelling wins when it
  // exists; otherwise each component is matched case-blind (letters only)
  // against its directory, and a unique match is taken. A missing last
  // component keeps its typed spelling. "/" and "\" both separate directories.
  [[nodiscard]] virtual Failure resolve(std::string_view typed_name, std::string& path) = 0;

  // The file that path ends at once its symbolic links are followed, as the
  // operating system follows them: path itself when it is no link, or names no
  // file yet. A link that leads to no file, or that the system will not
  // follow, is "Path/File access error".
  [[nodiscard]] virtual Failure final_target(const std::string& path, std::string& target) = 0;

  // Facts of a resolved path; a missing file is not a failure (exists is false).
  [[nodiscard]] virtual Failure facts(const std::string& path, FileFacts& facts) = 0;

  // Opens an existing file and takes a non-blocking lock on it; a lock held
  // elsewhere is a sharing violation, "Permission denied".
  [[nodiscard]] virtual Failure open(const std::string& path, Access access, Lock lock,
                                     std::unique_ptr<OpenFile>& file) = 0;

  // Starts the new file that is to take the name path (a final target), in
  // the directory of path, with the permissions of a new file.
  [[nodiscard]] virtual Failure create_new(const std::string& path,
                                           std::unique_ptr<NewFile>& file) = 0;
};

}  // namespace vorlenka::platform
