#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "console/failure.hpp"

namespace vorlenka::platform {

// What the file services know of a path without opening it.
struct FileFacts {
  bool exists = false;
  bool regular = false;    // a plain file: not a directory, device, fifo or socket
  bool read_only = false;  // no write bit for anyone: read-only for every user, root included
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

inline bool same_file(const FileFacts& a, const FileFacts& b) {
  return a.exists && b.exists && a.device == b.device && a.inode == b.inode;
}

enum class Access { read_only, read_write };
enum class Lock { shared, exclusive };

// An open file. Every operation returns Failure::none or the failure that the
// fatal report names. Destroying the handle closes the file and releases its lock.
class OpenFile {
 public:
  virtual ~OpenFile() = default;
  [[nodiscard]] virtual Failure size(std::int64_t& bytes) = 0;
  // Reads up to into.size() bytes at offset (0-based); fewer only at the end of the file.
  [[nodiscard]] virtual Failure read_at(std::int64_t offset, std::span<std::uint8_t> into,
                                        std::size_t& got) = 0;
  // Writes all of bytes at offset (0-based).
  [[nodiscard]] virtual Failure write_at(std::int64_t offset,
                                         std::span<const std::uint8_t> bytes) = 0;
  [[nodiscard]] virtual Failure truncate(std::int64_t length) = 0;
  // Makes what was written durable before the file takes the place of another.
  [[nodiscard]] virtual Failure sync() = 0;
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

  // Creates a file that must not exist yet, for reading and writing, with the
  // permissions of a new file, locked exclusively.
  [[nodiscard]] virtual Failure create(const std::string& path,
                                       std::unique_ptr<OpenFile>& file) = 0;

  // Creates a new file of a fresh name in the directory of path, as create does;
  // temporary_path receives its name.
  [[nodiscard]] virtual Failure create_temporary_beside(const std::string& path,
                                                        std::string& temporary_path,
                                                        std::unique_ptr<OpenFile>& file) = 0;

  // Puts the file at from in the place of the one at to, in one step.
  [[nodiscard]] virtual Failure rename(const std::string& from, const std::string& to) = 0;

  [[nodiscard]] virtual Failure remove(const std::string& path) = 0;
};

}  // namespace vorlenka::platform
