#include "platform/linux/linux_exclusion.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/linux_failures.hpp"
#include "platform/linux/linux_interrupts.hpp"
#include "platform/shared/operation.hpp"

namespace vorlenka::platform {

namespace {

constexpr mode_t private_mode = 0600;
constexpr std::size_t longest_name = 255;
constexpr std::string_view lock_suffix = ".vlk-lock";
constexpr std::string_view take_suffix = ".vlk-take-";
// Runs killed while taking over a stale entry leave stale entries of the
// next level: so many in a row make the output wait for the hour rule.
constexpr int deepest_level = 16;
// An entry that another machine's run holds is judged by its age alone.
constexpr time_t stale_after_seconds = time_t{60} * 60;
// A run writes its entry the moment it has made it; one still empty this
// long after was left by a run killed in between.
constexpr time_t unwritten_after_seconds = 2;
constexpr int take_attempts = 100;
constexpr long wait_nanoseconds = 20'000'000;  // between looks at an entry still unwritten

// Who holds an entry, as its record tells.
struct Holder {
  bool told = false;  // the record could be read
  long pid = 0;
  std::string pid_namespace;
  std::string boot;
  std::string host;
};

// How making or looking at an entry failed: the error (0 for none, EEXIST
// for an entry a live run holds) and the call it came from.
struct Refusal {
  int error = 0;
  Operation operation = Operation::create;
};

// The entry as one look saw it: its record and what tells it from a newer one.
struct Seen {
  std::string record;
  ino_t inode = 0;
  timespec modified{};
};

std::uint64_t hash_of(std::string_view text, bool case_blind) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : text) {
    const char folded = case_blind && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    hash = (hash ^ static_cast<unsigned char>(folded)) * 0x100000001b3ULL;
  }
  return hash;
}

std::string hex_of(std::uint64_t value) {
  std::array<char, 17> hex{};
  (void)std::snprintf(hex.data(), hex.size(), "%016llx", static_cast<unsigned long long>(value));
  return hex.data();
}

// "." and the output's name, then the suffix; where that is too long for a
// name, the name's hash (of its letters folded, as a case-blind system would).
std::string entry_name(const std::string& output, const std::string& suffix) {
  std::string entry = "." + output + suffix;
  return entry.size() <= longest_name ? entry : ".vlk-" + hex_of(hash_of(output, true)) + suffix;
}

std::string read_small_file(const char* path) {
  const Descriptor file{::open(path, O_RDONLY | O_CLOEXEC)};
  std::array<char, 128> text{};
  const ssize_t got = file.valid() ? ::read(file.get(), text.data(), text.size() - 1) : -1;
  std::string read(text.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
  while (!read.empty() && (read.back() == '\n' || read.back() == ' ')) {
    read.pop_back();
  }
  return read;
}

// What this run writes into its entries: one line, the same for each.
std::string own_record() {
  struct stat pid_namespace {};
  (void)::stat("/proc/self/ns/pid", &pid_namespace);
  utsname host{};
  (void)::uname(&host);
  return "vorlenka pid " + std::to_string(::getpid()) + " pidns " +
         std::to_string(pid_namespace.st_ino) + " boot " +
         read_small_file("/proc/sys/kernel/random/boot_id") + " host " + host.nodename + "\n";
}

// The words of a record, split at blanks.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  while (!text.empty()) {
    const std::size_t start = text.find_first_not_of(" \n");
    if (start == std::string_view::npos) {
      break;
    }
    text.remove_prefix(start);
    const std::size_t end = std::min(text.find_first_of(" \n"), text.size());
    words.push_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  return words;
}

Holder holder_of(const std::string& record) {
  const std::vector<std::string_view> words = words_of(record);
  Holder holder;
  constexpr std::size_t record_words = 9;
  if (words.size() != record_words || words[0] != "vorlenka" || words[1] != "pid" ||
      words[3] != "pidns" || words[5] != "boot" || words[7] != "host" || !record.ends_with('\n')) {
    return holder;
  }
  const std::string_view pid = words[2];
  if (pid.empty() || pid.size() > 10 ||
      pid.find_first_not_of("0123456789") != std::string_view::npos) {
    return holder;
  }
  holder.pid = std::stol(std::string(pid));
  holder.pid_namespace = words[4];
  holder.boot = words[6];
  holder.host = words[8];
  holder.told = true;
  return holder;
}

time_t age_of(const Seen& seen) {
  timespec now{};
  (void)clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec - seen.modified.tv_sec;
}

enum class Judgement { live, stale, unwritten };

// An entry as a run leaves it when killed before its record was whole: empty,
// or the start of a record of ours.
bool is_unwritten(const std::string& record) {
  constexpr std::string_view start = "vorlenka pid ";
  return !record.ends_with('\n') && (start.starts_with(record) || record.starts_with(start));
}

// Whether the run that made the entry may still be at work; self is this run.
// A file of that name that no run made is somebody's own, and never removed.
Judgement judge(const Seen& seen, const Holder& self) {
  const Holder holder = holder_of(seen.record);
  if (!holder.told) {
    if (!is_unwritten(seen.record)) {
      return Judgement::live;
    }
    return age_of(seen) >= unwritten_after_seconds ? Judgement::stale : Judgement::unwritten;
  }
  if (holder.boot == self.boot && holder.pid_namespace == self.pid_namespace) {
    const bool gone =
        holder.pid > 0 && ::kill(static_cast<pid_t>(holder.pid), 0) != 0 && errno == ESRCH;
    return gone ? Judgement::stale : Judgement::live;
  }
  if (holder.host == self.host && holder.boot != self.boot) {
    return Judgement::stale;  // this machine booted since
  }
  return age_of(seen) >= stale_after_seconds ? Judgement::stale : Judgement::live;
}

bool same_entry(const Seen& a, const Seen& b) {
  return a.record == b.record && a.inode == b.inode && a.modified.tv_sec == b.modified.tv_sec &&
         a.modified.tv_nsec == b.modified.tv_nsec;
}

// Reads the entry called name: 0, ENOENT when there is none now, or another
// error; a link or anything but a plain file is EEXIST, an entry of someone
// else's that no run may take over.
int look_at(int directory, const std::string& name, Seen& seen) {
  const Descriptor entry{
      ::openat(directory, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
  if (!entry.valid()) {
    return errno == ELOOP ? EEXIST : errno;
  }
  struct stat status {};
  if (::fstat(entry.get(), &status) != 0) {
    return errno;
  }
  if (!S_ISREG(status.st_mode)) {
    return EEXIST;
  }
  std::array<char, 512> text{};
  const ssize_t got = ::read(entry.get(), text.data(), text.size());
  seen.record.assign(text.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
  seen.inode = status.st_ino;
  seen.modified = status.st_mtim;
  return 0;
}

// Removes an entry; once more should the first try fail, so that a passing
// fault of the file system leaves none behind.
void remove_entry(int directory, const std::string& name) {
  if (::unlinkat(directory, name.c_str(), 0) != 0 && errno != ENOENT) {
    (void)::unlinkat(directory, name.c_str(), 0);
  }
}

// Makes the entry called name, holding this run's record (EEXIST where
// there is one).
Refusal make(int directory, const std::string& name, const std::string& record, Descriptor& entry) {
  entry = Descriptor{::openat(directory, name.c_str(),
                              O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY,
                              private_mode)};
  if (!entry.valid()) {
    return {errno, Operation::create};
  }
  const ssize_t written = ::write(entry.get(), record.data(), record.size());
  if (written != static_cast<ssize_t>(record.size())) {
    const int error = written < 0 ? errno : ENOSPC;
    remove_entry(directory, name);
    entry = Descriptor{};
    return {error, Operation::write};
  }
  return {};
}

// Whether name is seen to lead to another entry than the one held, or to none.
bool leads_elsewhere(int directory, const std::string& name, const Descriptor& entry) {
  struct stat named {};
  struct stat held {};
  if (::fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT;
  }
  return ::fstat(entry.get(), &held) == 0 &&
         (named.st_dev != held.st_dev || named.st_ino != held.st_ino);
}

void wait_a_little() {
  timespec pause{0, wait_nanoseconds};
  (void)nanosleep(&pause, nullptr);
}

// No entry is needed where none can be made: the directory is not this
// user's to change, and no replacement can be made there either.
bool entries_refused(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

// An entry of the exclusion: the lock itself, or, at the next level, the
// entry that a run taking over one stale entry holds meanwhile, named after
// that very entry, so that only runs taking over the same one meet it.
class Level {
 public:
  // What a run writes into its entries, and what it tells of the run.
  struct Self {
    std::string record;
    Holder holder;
  };

  Level(const Self& self, int directory, std::string output, std::string name, int depth)
      : self_(self),
        directory_(directory),
        output_(std::move(output)),
        name_(std::move(name)),
        depth_(depth) {}
  const std::string& name() const { return name_; }

  // Makes the entry, taking over a stale one.
  Refusal take(Descriptor& entry) const {
    for (int attempt = 0; attempt < take_attempts; ++attempt) {
      const Refusal made = make(directory_, name_, self_.record, entry);
      if (made.error != EEXIST) {
        return made;
      }
      Seen seen;
      const int look = look_at(directory_, name_, seen);
      if (look == ENOENT) {
        continue;  // gone meanwhile
      }
      if (look != 0) {
        return {look, Operation::look_up};
      }
      const Judgement judgement = judge(seen, self_.holder);
      if (judgement == Judgement::live || depth_ >= deepest_level) {
        return {EEXIST, Operation::create};
      }
      if (judgement == Judgement::unwritten) {
        wait_a_little();
        continue;
      }
      if (const Refusal removed = remove_stale(seen); removed.error != 0) {
        return removed;
      }
    }
    return {EEXIST, Operation::create};
  }

 private:
  // Removes the entry seen, if it is still that one, holding the entry of
  // the next level for it: its only other remover would be its own run,
  // which is gone.
  Refusal remove_stale(const Seen& seen) const {
    const std::string instance = seen.record + std::to_string(seen.modified.tv_sec) + "." +
                                 std::to_string(seen.modified.tv_nsec);
    const Level guard(
        self_, directory_, output_,
        entry_name(output_, std::string(take_suffix) + hex_of(hash_of(name_ + instance, false))),
        depth_ + 1);
    Descriptor guard_entry;
    if (const Refusal refusal = guard.take(guard_entry); refusal.error != 0) {
      return refusal;
    }
    Seen now;
    if (look_at(directory_, name_, now) == 0 && same_entry(now, seen)) {
      remove_entry(directory_, name_);
    }
    remove_entry(directory_, guard.name_);
    return {};
  }

  const Self& self_;
  int directory_;
  std::string output_;
  std::string name_;
  int depth_;
};

}  // namespace

Exclusion::~Exclusion() {
  if (name_.empty()) {
    return;
  }
  keep_when_ended(&name_);
  if (confirmed_ || !leads_elsewhere(directory_, name_, entry_)) {
    remove_entry(directory_, name_);
  }
}

Failure Exclusion::take(int directory, const std::string& name) {
  Level::Self self;
  self.record = own_record();
  self.holder = holder_of(self.record);
  const Level lock(self, directory, name, entry_name(name, std::string(lock_suffix)), 0);
  Descriptor entry;
  const Refusal refusal = lock.take(entry);
  if (refusal.operation == Operation::create && entries_refused(refusal.error)) {
    return Failure::none;
  }
  if (refusal.error != 0) {
    return refusal.error == EEXIST ? Failure::permission_denied
                                   : failure_from_errno(refusal.error, refusal.operation);
  }
  directory_ = directory;
  name_ = lock.name();
  entry_ = std::move(entry);
  discard_when_ended(directory_, &name_);
  return Failure::none;
}

Failure Exclusion::check_held() {
  if (name_.empty()) {
    return Failure::none;
  }
  if (leads_elsewhere(directory_, name_, entry_)) {
    return Failure::permission_denied;
  }
  confirmed_ = true;
  return Failure::none;
}

}  // namespace vorlenka::platform
