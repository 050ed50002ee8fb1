#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// What a replacement of an output is asked to do.
struct ReplacementRequest {
  std::string path;               // the output, resolved
  bool append = false;            // the old contents go in front of the new
  std::vector<FileFacts> inputs;  // the files being read, none of which the output may be
};

// The new contents of an output while a run writes them, shaped like a lock
// file: begun on a path, written, then committed in one step. They go into a
// new file beside the output, which takes the output's place when complete;
// the output itself is never written. Destroying a replacement that was not
// committed rolls it back: the output stays exactly as it was, and nothing is
// left behind. From its beginning until it is committed or rolled back, the
// output is held against other runs on it, and the signals that would end the
// process are held back.
//
// An output that exists must be a plain file, and none of the inputs; one
// that this user may not write is refused ("Path/File access error"), except
// in append mode: that replacement begins all the same, holding the output,
// and its first write fails, so that a run finds every other fault first.
class Replacement {
 public:
  virtual ~Replacement() = default;
  // In append mode the length of the old contents, which go in front of the
  // first bytes written; otherwise 0.
  virtual std::int64_t old_length() const = 0;
  // Writes the bytes behind everything written so far.
  [[nodiscard]] virtual Failure write(std::span<const std::uint8_t> bytes) = 0;
  // Copies the first length bytes of source behind everything written so
  // far; a source shorter than that is "Path/File access error".
  [[nodiscard]] virtual Failure copy_in(OpenFile& source, std::int64_t length) = 0;
  // Gives the new file the old one's access, makes it durable and gives it
  // the output's name: only while that name still leads to the output as it
  // was when the replacement began ("Permission denied" otherwise). In append
  // mode a missing output must still be missing.
  [[nodiscard]] virtual Failure commit() = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Finds the path that a typed name means. The typed spelling wins when it
  // exists; otherwise each component is matched case-blind (letters only)
  // against its directory, and a unique match is taken. A missing last
  // component keeps its typed spelling. "/" and "\" both separate directories.
  [[nodiscard]] virtual Failure resolve(std::string_view typed_name, std::string& path) = 0;

  // Facts of a resolved path; a missing file is not a failure (exists is false).
  [[nodiscard]] virtual Failure facts(const std::string& path, FileFacts& facts) = 0;

  // Opens an existing file and takes a non-blocking lock on it; a lock held
  // elsewhere is a sharing violation, "Permission denied".
  [[nodiscard]] virtual Failure open(const std::string& path, Access access, Lock lock,
                                     std::unique_ptr<OpenFile>& file) = 0;

  // Begins the replacement of the output at path, a resolved name whose
  // links are followed to the file they lead to. A link that leads to no
  // file, or that the system will not follow, is "Path/File access error";
  // an output held by another run is "Permission denied".
  [[nodiscard]] virtual Failure begin_replacement(const ReplacementRequest& request,
                                                  std::unique_ptr<Replacement>& replacement) = 0;
};

}  // namespace vorlenka::platform
