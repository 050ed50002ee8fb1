/*
 * Keeps a tree of named nodes in maps and serves it through the platform's file interfaces, so
 * that a program can run with no disk. Names lead to shared nodes, directly or through symlinks,
 * and an open handle keeps its node alive and locked even after the name leads elsewhere. Output
 * goes to an unnamed node: begin_replacement locks the old file and makes the node, writes fill
 * it, and commit puts it under the name. One counter runs through the calls on the file system and
 * its handles, which is how a test makes a chosen step fail.
 */
#include "support/memory_file_system.hpp"

#include <algorithm>
#include <utility>

#include "platform/shared/paths.hpp"
#include "platform/shared/replacement_parts.hpp"

namespace vorlenka::testing {

namespace {

// Names are stored with forward slashes, so a typed "A\B.TAP" has to become "A/B.TAP" before any
// lookup.
std::string with_slashes(std::string_view name) {
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// Folds ASCII letters only: 'a' (97) becomes 'A' (65), and other characters compare as they are.
char folded(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// The sizes are compared first because this form of std::equal reads as many characters from b as
// a has.
bool equal_case_blind(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return folded(x) == folded(y); });
}

// An open handle on a node. The constructor takes no lock: new_handle marks the node first, and
// the destructor undoes that mark. Copying is deleted because a copy would release the same lock
// twice.
class MemoryFile final : public platform::OpenFile {
 public:
  MemoryFile(MemoryFileSystem& files, std::shared_ptr<MemoryFileSystem::Node> node, bool writable,
             platform::Lock lock)
      : files_(files), node_(std::move(node)), writable_(writable), lock_(lock) {}
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() override {
    if (lock_ == platform::Lock::exclusive) {
      node_->exclusive_lock = false;
    } else {
      --node_->shared_locks;
    }
  }

  Failure size(std::int64_t& bytes) override {
    if (const Failure f = files_.next_operation(); f != Failure::none) {
      return f;
    }
    // The size is handed out before the contents change, so the caller is left with a stale
    // figure. With a measuring of 2, the first call lowers the count to 1 and the second to 0,
    // which swaps the bytes in once.
    bytes = node_->reported_size.value_or(static_cast<std::int64_t>(node_->bytes.size()));
    if (node_->bytes_after_measuring && --node_->measurings_before_change == 0) {
      node_->bytes = *std::exchange(node_->bytes_after_measuring, std::nullopt);
    }
    return Failure::none;
  }

  Failure read_at(std::int64_t offset, std::span<std::uint8_t> into, std::size_t& got) override {
    if (const Failure f = files_.next_operation(); f != Failure::none) {
      return f;
    }
    const auto start = static_cast<std::size_t>(offset);
    // A read that starts at or past the end succeeds with got at 0, and one that crosses the end
    // is short: 4 bytes wanted at offset 8 of 10 gives 2.
    got = start >= node_->bytes.size() ? 0 : std::min(into.size(), node_->bytes.size() - start);
    std::copy_n(node_->bytes.begin() + static_cast<std::ptrdiff_t>(start), got, into.begin());
    return Failure::none;
  }

  Failure write_at(std::int64_t offset, std::span<const std::uint8_t> bytes) override {
    if (const Failure f = files_.next_operation(); f != Failure::none) {
      return f;
    }
    if (!writable_) {
      return Failure::path_file_access_error;
    }
    const auto start = static_cast<std::size_t>(offset);
    // Writing past the end fills the gap with zeros: 2 bytes at offset 6 of a 4-byte file make it
    // 8 long, with bytes 4 and 5 zero.
    if (node_->bytes.size() < start + bytes.size()) {
      node_->bytes.resize(start + bytes.size());
    }
    std::copy(bytes.begin(), bytes.end(),
              node_->bytes.begin() + static_cast<std::ptrdiff_t>(start));
    return Failure::none;
  }

  Failure identity(platform::FileFacts& facts) override {
    if (const Failure f = files_.next_operation(); f != Failure::none) {
      return f;
    }
    facts = {};
    facts.exists = true;
    facts.regular = node_->regular;
    // The device is the same for every node, so the inode alone tells two files apart.
    facts.device = 1;
    facts.inode = node_->inode;
    return Failure::none;
  }

  // Counts as one operation whatever the length. The source must be another MemoryFile, or the
  // cast throws, and the whole range must lie inside it: a short source is refused before anything
  // is written.
  Failure copy_from(platform::OpenFile& source, std::int64_t source_offset, std::int64_t length,
                    std::int64_t offset) override {
    if (const Failure f = files_.next_operation(); f != Failure::none) {
      return f;
    }
    if (!writable_) {
      return Failure::path_file_access_error;
    }
    const Bytes& from = dynamic_cast<MemoryFile&>(source).node_->bytes;
    const auto start = static_cast<std::size_t>(source_offset);
    const auto count = static_cast<std::size_t>(length);
    if (start + count > from.size()) {
      return Failure::path_file_access_error;
    }
    // The range is copied out first because source and destination may share one node, whose
    // resize would move the bytes being read.
    const Bytes copied(from.begin() + static_cast<std::ptrdiff_t>(start),
                       from.begin() + static_cast<std::ptrdiff_t>(start + count));
    auto& to = node_->bytes;
    const auto at = static_cast<std::size_t>(offset);
    if (to.size() < at + count) {
      to.resize(at + count);
    }
    std::copy(copied.begin(), copied.end(), to.begin() + static_cast<std::ptrdiff_t>(at));
    return Failure::none;
  }

  std::shared_ptr<MemoryFileSystem::Node> node() const { return node_; }

 private:
  MemoryFileSystem& files_;
  std::shared_ptr<MemoryFileSystem::Node> node_;
  bool writable_;
  platform::Lock lock_;
};

// A replacement: an unnamed node until it is committed. A refused output
// holds the old file, and fails at its first write.
class MemoryReplacement final : public platform::Replacement {
 public:
  struct Parts {
    std::string path;
    std::unique_ptr<platform::OpenFile> old;  // locked until the replacement goes
    std::shared_ptr<MemoryFileSystem::Node> node;
    platform::Placement placement = platform::Placement::replace;
    Failure refusal = Failure::none;
    std::int64_t old_length = 0;
  };
  MemoryReplacement(MemoryFileSystem& files, Parts parts)
      : files_(files),
        path_(std::move(parts.path)),
        old_(std::move(parts.old)),
        placement_(parts.placement),
        refusal_(parts.refusal),
        file_(files, std::move(parts.node), true, platform::Lock::exclusive),
        contents_(file_, old_.get(), parts.old_length) {}
  MemoryReplacement(const MemoryReplacement&) = delete;
  MemoryReplacement& operator=(const MemoryReplacement&) = delete;
  // Balances the count raised in begin_replacement, whether or not the commit took place.
  ~MemoryReplacement() override { files_.new_file_gone(); }

  std::int64_t old_length() const override { return contents_.old_length(); }
  Failure write(std::span<const std::uint8_t> bytes) override {
    return refusal_ != Failure::none ? refusal_ : contents_.write(bytes);
  }
  Failure copy_in(platform::OpenFile& source, std::int64_t length) override {
    return refusal_ != Failure::none ? refusal_ : contents_.copy_in(source, length);
  }
  // The name is given to the new node last, so a failure at any earlier step leaves the old file
  // in place. After finish, a new file costs one more operation and a replaced one costs two.
  Failure commit() override {
    if (refusal_ != Failure::none) {
      return refusal_;
    }
    if (const Failure f = contents_.finish(); f != Failure::none) {
      return f;
    }
    if (old_ != nullptr) {
      if (const Failure f = files_.next_operation(); f != Failure::none) {
        return f;
      }
      // The new node starts with the default mode, so the old file's mode is carried over before
      // the name changes hands.
      file_.node()->mode = dynamic_cast<MemoryFile&>(*old_).node()->mode;
    }
    if (const Failure f = files_.next_operation(); f != Failure::none) {
      return f;
    }
    return files_.place(path_, file_.node(), placement_);
  }

 private:
  MemoryFileSystem& files_;
  std::string path_;
  std::unique_ptr<platform::OpenFile> old_;
  platform::Placement placement_;
  Failure refusal_;
  // Declared after old_ and before contents_, because members are built in that order and
  // contents_ is given both of them.
  MemoryFile file_;
  platform::ReplacementContents contents_;
};

// Another run may replace the output between our look at it and our lock; each
// time, the file the name now reaches is locked instead.
constexpr int lock_attempts = 100;

}  // namespace

MemoryFileSystem::MemoryFileSystem() {
  directories_.insert(".");
}

void MemoryFileSystem::add_file(const std::string& path, Bytes bytes, bool read_only) {
  auto node = std::make_shared<Node>();
  node->bytes = std::move(bytes);
  node->read_only = read_only;
  node->inode = next_inode_++;
  files_[path] = node;
}

// Recorded twice: directories_ answers whether a parent exists, while the non-regular node makes
// facts report the name and open refuse it.
void MemoryFileSystem::add_directory(const std::string& path) {
  directories_.insert(path);
  auto node = std::make_shared<Node>();
  node->regular = false;
  node->inode = next_inode_++;
  files_[path] = node;
}

// Both names share one node, so bytes and locks show through either. Committing a replacement to
// one name leaves the other on the old node.
void MemoryFileSystem::add_hard_link(const std::string& existing, const std::string& link) {
  files_[link] = files_.at(existing);
}

// The target is looked up as a whole path, not relative to the link's directory, and it need not
// exist.
void MemoryFileSystem::add_symlink(const std::string& link, const std::string& target) {
  links_[link] = target;
}

void MemoryFileSystem::set_mode(const std::string& path, std::uint32_t mode) {
  files_.at(path)->mode = mode;
}

void MemoryFileSystem::report_size(const std::string& path, std::int64_t size) {
  files_.at(path)->reported_size = size;
}

void MemoryFileSystem::change_after_measuring(const std::string& path, Bytes bytes, int measuring) {
  files_.at(path)->bytes_after_measuring = std::move(bytes);
  files_.at(path)->measurings_before_change = measuring;
}

// Only facts shows this flag; open does not test it. lock_output can therefore still lock and read
// such a file, and turns the flag into a refusal.
void MemoryFileSystem::deny_writes(const std::string& path) {
  files_.at(path)->writable_by_user = false;
}

// The path must be the final name, not a symlink, since open looks it up after following links.
// The node gets its own inode now, which is how the swap is noticed later.
void MemoryFileSystem::replace_at_lock(const std::string& path, Bytes bytes, std::uint32_t mode) {
  auto node = std::make_shared<Node>();
  node->bytes = std::move(bytes);
  node->mode = mode;
  node->inode = next_inode_++;
  replacements_at_lock_[path] = std::move(node);
}

void MemoryFileSystem::append_at_lock(const std::string& path, Bytes bytes) {
  appends_at_lock_[path] = std::move(bytes);
}

std::uint32_t MemoryFileSystem::mode(const std::string& path) const {
  return files_.at(path)->mode;
}

void MemoryFileSystem::lock_elsewhere(const std::string& path) {
  files_.at(path)->exclusive_lock = true;
}

bool MemoryFileSystem::exists(const std::string& path) const {
  return files_.contains(path) || links_.contains(path);
}

Bytes MemoryFileSystem::contents(const std::string& path) const {
  return files_.at(followed(path))->bytes;
}

std::vector<std::string> MemoryFileSystem::file_names() const {
  std::vector<std::string> names;
  for (const auto& [name, node] : files_) {
    names.push_back(name);
  }
  for (const auto& [name, target] : links_) {
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The number counts from the creation of this object, not from this call. A second call replaces
// the first, so one failure at most is pending.
void MemoryFileSystem::fail_operation(std::size_t operation, Failure failure) {
  injected_ = std::make_pair(operation, failure);
}

Failure MemoryFileSystem::next_operation() {
  ++operations_;
  // The counter only rises, so the injected failure strikes once and later operations go on as
  // usual.
  if (injected_ && injected_->first == operations_) {
    return injected_->second;
  }
  return Failure::none;
}

std::string MemoryFileSystem::followed(const std::string& path) const {
  std::string target = path;
  // The limit of 40 hops ends a ring of links.
  for (int hop = 0; hop < 40 && links_.contains(target); ++hop) {
    target = links_.at(target);
  }
  return target;
}

std::shared_ptr<MemoryFileSystem::Node> MemoryFileSystem::node_of(const std::string& path) const {
  const auto found = files_.find(followed(path));
  return found == files_.end() ? nullptr : found->second;
}

bool MemoryFileSystem::directory_exists(const std::string& path) const {
  return directories_.contains(path);
}

// An exact name wins, links included. Otherwise a single match that ignores case is taken; with
// "Game.tap" and "GAME.TAP" both stored, "game.tap" matches two and stays as typed. A name with no
// single match still succeeds if its directory is known, since it may be an output yet to be made.
Failure MemoryFileSystem::resolve(std::string_view typed_name, std::string& path) {
  if (const Failure f = next_operation(); f != Failure::none) {
    return f;
  }
  path = with_slashes(typed_name);
  if (exists(path)) {
    return Failure::none;
  }
  std::vector<std::string> matches;
  for (const auto& [name, node] : files_) {
    if (equal_case_blind(name, path)) {
      matches.push_back(name);
    }
  }
  if (matches.size() == 1) {
    path = matches.front();
    return Failure::none;
  }
  const std::string directory = platform::directory_of(path);
  const bool directory_found =
      std::any_of(directories_.begin(), directories_.end(),
                  [&](const std::string& d) { return equal_case_blind(d, directory); });
  return directory_found ? Failure::none : Failure::path_not_found;
}

Failure MemoryFileSystem::facts(const std::string& path, platform::FileFacts& facts) {
  if (const Failure f = next_operation(); f != Failure::none) {
    return f;
  }
  // A missing file is a success with exists left at its default, so callers must look at the facts
  // as well as the result.
  facts = {};
  if (const auto node = node_of(path)) {
    facts.exists = true;
    facts.regular = node->regular;
    facts.writable = !node->read_only && node->writable_by_user;
    facts.device = 1;
    facts.inode = node->inode;
  }
  return Failure::none;
}

// Marks the lock that the handle's destructor will release. It does not look for conflicts, so
// open has to do that first.
std::unique_ptr<platform::OpenFile> MemoryFileSystem::new_handle(std::shared_ptr<Node> node,
                                                                 bool writable,
                                                                 platform::Lock lock) {
  if (lock == platform::Lock::exclusive) {
    node->exclusive_lock = true;
  } else {
    ++node->shared_locks;
  }
  return std::make_unique<MemoryFile>(*this, std::move(node), writable, lock);
}

Failure MemoryFileSystem::open(const std::string& path, platform::Access access,
                               platform::Lock lock, std::unique_ptr<platform::OpenFile>& file) {
  if (const Failure f = next_operation(); f != Failure::none) {
    return f;
  }
  const auto node = node_of(path);
  if (node == nullptr) {
    return Failure::file_not_found;
  }
  const bool writable = access == platform::Access::write_only;
  if (!node->regular || (writable && node->read_only)) {
    return Failure::path_file_access_error;
  }
  // Shared locks live side by side, but one of them blocks an exclusive open, and an exclusive
  // lock blocks both kinds.
  const bool locked =
      node->exclusive_lock || (lock == platform::Lock::exclusive && node->shared_locks > 0);
  if (locked) {
    return Failure::permission_denied;
  }
  // The bytes arrive before the handle is given out, so a size taken under the lock includes them.
  // A refused open returns earlier and leaves the append waiting.
  if (const auto append = appends_at_lock_.find(followed(path));
      lock == platform::Lock::exclusive && append != appends_at_lock_.end()) {
    node->bytes.insert(node->bytes.end(), append->second.begin(), append->second.end());
    appends_at_lock_.erase(append);
  }
  const auto replacement = replacements_at_lock_.find(followed(path));
  if (lock == platform::Lock::exclusive && replacement != replacements_at_lock_.end()) {
    // The file opened is locked, but the name now leads to the new one.
    files_[replacement->first] = replacement->second;
    replacements_at_lock_.erase(replacement);
  }
  file = new_handle(node, writable, lock);
  return Failure::none;
}

Failure MemoryFileSystem::final_target(const std::string& path, std::string& target) {
  if (const Failure f = next_operation(); f != Failure::none) {
    return f;
  }
  target = followed(path);
  // A link to a missing file is refused, while a plain missing name passes as a new output.
  const bool dangling = target != path && !files_.contains(target);
  return dangling ? Failure::path_file_access_error : Failure::none;
}

// Looks at the name, locks what it finds, then looks again, until both looks and the lock agree on
// one file. A round costs four operations, and append mode adds one for the size.
Failure MemoryFileSystem::lock_output(const platform::ReplacementRequest& request,
                                      const std::string& path, LockedOutput& locked) {
  for (int attempt = 0; attempt < lock_attempts; ++attempt) {
    platform::FileFacts named;
    if (const Failure f = facts(path, named); f != Failure::none) {
      return f;
    }
    // Worked out afresh each round, because the file may have appeared or gone since the last one.
    locked.placement = platform::placement_for(request.append, named.exists);
    if (!named.exists) {
      return Failure::none;
    }
    if (const Failure f = platform::check_existing_output(named, request); f != Failure::none) {
      return f;
    }
    // Read access is enough, since the old file is only held and copied from, and it lets a file
    // this user may not write be locked too.
    Failure f = open(path, platform::Access::read_only, platform::Lock::exclusive, locked.old);
    if (f != Failure::none) {
      return f;
    }
    platform::FileFacts held;
    platform::FileFacts named_now;
    if (f = locked.old->identity(held); f != Failure::none) {
      return f;
    }
    if (f = facts(path, named_now); f != Failure::none) {
      return f;
    }
    // With a replacement pending at the lock, the first look and the handle may both show inode 1
    // while the second look shows inode 2; the next round then locks inode 2.
    if (platform::same_file(held, named) && platform::same_file(held, named_now)) {
      // The refusal is stored rather than returned, so it comes out at the first write or the
      // commit.
      locked.refusal = named.writable ? Failure::none : Failure::path_file_access_error;
      return request.append ? locked.old->size(locked.old_length) : Failure::none;
    }
    // Releases the lock on the abandoned file, and leaves no old file behind if the name turns out
    // to be missing in the next round.
    locked.old.reset();
  }
  return Failure::permission_denied;
}

// Works on the final target, so a symlink survives and the file behind it is replaced. On any
// failure the lock goes with the local LockedOutput, and replacement is left untouched.
Failure MemoryFileSystem::begin_replacement(const platform::ReplacementRequest& request,
                                            std::unique_ptr<platform::Replacement>& replacement) {
  std::string path;
  if (const Failure f = final_target(request.path, path); f != Failure::none) {
    return f;
  }
  LockedOutput locked;
  if (const Failure f = lock_output(request, path, locked); f != Failure::none) {
    return f;
  }
  // Making the new file is an operation of its own, so it can fail after the old file is locked.
  if (const Failure f = next_operation(); f != Failure::none) {
    return f;
  }
  if (!directory_exists(platform::directory_of(path))) {
    return Failure::path_not_found;
  }
  auto node = std::make_shared<Node>();
  node->inode = next_inode_++;
  replacement = std::make_unique<MemoryReplacement>(
      *this, MemoryReplacement::Parts{.path = path,
                                      .old = std::move(locked.old),
                                      .node = std::move(node),
                                      .placement = locked.placement,
                                      .refusal = locked.refusal,
                                      .old_length = locked.old_length});
  ++new_files_open_;
  return Failure::none;
}

Failure MemoryFileSystem::place(const std::string& path, std::shared_ptr<Node> node,
                                platform::Placement placement) {
  // A file that took the name after lock_output found it free must not be overwritten.
  if (placement == platform::Placement::create_only && files_.contains(path)) {
    return Failure::permission_denied;
  }
  files_[path] = std::move(node);
  return Failure::none;
}

}  // namespace vorlenka::testing
