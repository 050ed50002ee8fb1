#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.hpp"
#include "platform/shared/replacement_parts.hpp"

namespace vorlenka::testing {

using Bytes = std::vector<std::uint8_t>;

// File services in memory, for running the whole program in-process. Every
// call to it or to one of its open files counts as one operation, and any
// single operation can be made to fail with any failure number.
class MemoryFileSystem final : public platform::FileSystem {
 public:
  struct Node {
    Bytes bytes;
    bool regular = true;
    bool read_only = false;
    bool writable_by_user = true;  // false: another user's file this one may only read
    std::uint32_t mode = 0644;
    std::uint64_t inode = 0;
    std::optional<std::int64_t> reported_size;   // a pseudo-file's size, whatever it holds
    std::optional<Bytes> bytes_after_measuring;  // what it holds once its size is told
    int measurings_before_change = 0;            // times the size is told before that
    int shared_locks = 0;
    bool exclusive_lock = false;
  };

  MemoryFileSystem();

  void add_file(const std::string& path, Bytes bytes, bool read_only = false);
  void add_directory(const std::string& path);
  void add_hard_link(const std::string& existing, const std::string& link);
  void add_symlink(const std::string& link, const std::string& target);
  void lock_elsewhere(const std::string& path);  // a lock held by another process
  void set_mode(const std::string& path, std::uint32_t mode);
  // The file tells this size, as a pseudo-file does, whatever it holds.
  void report_size(const std::string& path, std::int64_t size);
  // The file changes to these bytes just after its size is told the given time.
  void change_after_measuring(const std::string& path, Bytes bytes, int measuring = 1);
  void deny_writes(const std::string& path);  // another user's file, not read-only
  // Another run puts a new file of these bytes and mode in path's place
  // between the next exclusive open of path and its lock, as its publish would.
  void replace_at_lock(const std::string& path, Bytes bytes, std::uint32_t mode);
  // Another program appends these bytes to path where it is, just before the
  // next exclusive open of path.
  void append_at_lock(const std::string& path, Bytes bytes);
  bool exists(const std::string& path) const;
  Bytes contents(const std::string& path) const;
  std::uint32_t mode(const std::string& path) const;
  std::size_t new_files_open() const { return new_files_open_; }
  std::vector<std::string> file_names() const;

  // Makes operation number `operation` (counting from 1) fail with `failure`.
  void fail_operation(std::size_t operation, Failure failure);
  std::size_t operations() const { return operations_; }

  Failure resolve(std::string_view typed_name, std::string& path) override;
  Failure facts(const std::string& path, platform::FileFacts& facts) override;
  Failure open(const std::string& path, platform::Access access, platform::Lock lock,
               std::unique_ptr<platform::OpenFile>& file) override;
  Failure begin_replacement(const platform::ReplacementRequest& request,
                            std::unique_ptr<platform::Replacement>& replacement) override;

  // What a replacement does when it is committed or rolled back.
  Failure place(const std::string& path, std::shared_ptr<Node> node, platform::Placement placement);
  void new_file_gone() { --new_files_open_; }

  // Counts one operation; gives the failure injected at it, if any.
  Failure next_operation();

 private:
  // The existing output as the lock found it, or nothing for a missing one.
  struct LockedOutput {
    std::unique_ptr<platform::OpenFile> old;
    platform::Placement placement = platform::Placement::replace;
    Failure refusal = Failure::none;  // appending to a file this user may not write
    std::int64_t old_length = 0;      // append mode: old contents to copy in front
  };
  Failure lock_output(const platform::ReplacementRequest& request, const std::string& path,
                      LockedOutput& locked);
  Failure final_target(const std::string& path, std::string& target);
  std::shared_ptr<Node> node_of(const std::string& path) const;
  std::string followed(const std::string& path) const;
  bool directory_exists(const std::string& path) const;
  std::unique_ptr<platform::OpenFile> new_handle(std::shared_ptr<Node> node, bool writable,
                                                 platform::Lock lock);

  std::map<std::string, std::shared_ptr<Node>> files_;
  std::map<std::string, std::string> links_;
  std::set<std::string> directories_;
  std::uint64_t next_inode_ = 1;
  std::size_t new_files_open_ = 0;
  std::size_t operations_ = 0;
  std::optional<std::pair<std::size_t, Failure>> injected_;
  std::map<std::string, std::shared_ptr<Node>> replacements_at_lock_;
  std::map<std::string, Bytes> appends_at_lock_;
};

}  // namespace vorlenka::testing
