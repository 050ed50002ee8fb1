/*
 * Runs the Linux file services against real files: finding names regardless of case, file facts,
 * opening with locks, replacing an output in one step, following links, positioned reads and
 * writes, error mapping and the clearing of leftovers. A fixture gives the tests a fresh directory
 * and small helpers, and derived fixtures add what one area needs. Most behaviour is checked
 * through the directory afterwards, by contents, modes and the list of entries. Where a second
 * process matters, a test forks, steers the child through pipes or its exit status, and waits for
 * it. Some tests need root and skip themselves without it.
 */
#include "platform/linux/linux_file_system.hpp"

#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/linux/linux_failures.hpp"
#include "platform/linux/linux_links.hpp"
#include "platform/linux/linux_open_file.hpp"
#include "platform/linux/linux_temporaries.hpp"

namespace vorlenka::platform {
namespace {

// The text is copied without a terminator, so "old" becomes three bytes.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

// Each test works in a directory of its own, removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X characters, so the pattern has to be a string
    // that may be changed. root_ is set only once the directory exists.
    std::string pattern = (std::filesystem::temp_directory_path() / "vorlenka-fs-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::string at(std::string_view name) const { return root_ + "/" + std::string{name}; }

  // The temporary stream is closed at the end of its statement, so the contents are on file before
  // the mode changes. That lets a file with mode 0444 be filled first, and chmod makes the mode
  // exact whatever the umask is.
  void make_file(std::string_view name, std::string_view contents = "", mode_t mode = 0644) {
    std::ofstream{at(name), std::ios::binary} << contents;
    ASSERT_EQ(::chmod(at(name).c_str(), mode), 0);
  }
  void make_directory(std::string_view name) { ASSERT_EQ(::mkdir(at(name).c_str(), 0755), 0); }

  // A missing file reads as an empty string, so tests that care about the difference also use
  // exists or entries.
  std::string contents_of(std::string_view name) const {
    std::ifstream in{at(name), std::ios::binary};
    return {std::istreambuf_iterator<char>{in}, {}};
  }
  bool exists(std::string_view name) const {
    struct stat status {};
    // lstat looks at the entry itself, so a dangling link counts as existing.
    return ::lstat(at(name).c_str(), &status) == 0;
  }
  // The order of the names is unspecified, so tests that expect several entries sort them or only
  // count them. Names that begin with a dot are listed too, which is how exclusion entries show
  // up.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator{root_}) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  LinuxFileSystem fs_;
  std::string root_;
};

// Runs a test body in the test directory as the current directory.
class InRoot {
 public:
  // As a local object of the test body it is destroyed before TearDown runs, so the process has
  // left the directory by the time that is removed.
  explicit InRoot(const std::string& root) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(root);
  }
  InRoot(const InRoot&) = delete;
  InRoot& operator=(const InRoot&) = delete;
  ~InRoot() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

// ---------------------------------------------------------------------------

class ResolveTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    make_file("Game.bin");
    // The directory holds names that differ only in case, so these tests need a file system that
    // tells case apart. EXACT and exact are typed exactly, while the twin and dup pairs are typed
    // in a spelling that equals neither.
    make_file("EXACT");
    make_file("exact");
    make_file("twin.a");
    make_file("Twin.A");
    make_directory("Sub");
    make_file("Sub/Data.TAP");
    make_directory("dup");
    make_directory("DUP");
  }
};

TEST_F(ResolveTest, FindsTheNameMeant) {
  struct Case {
    const char* typed;  // below the test directory
    const char* expected;
  };
  // An exact name wins over a case-blind match, and a last part that matches nothing, or two names
  // at once as TWIN.A does, stays as typed. Backslashes count as separators and doubled ones
  // become one, so "//SUB//DATA.TAP" turns into "/Sub/Data.TAP".
  const Case cases[] = {
      {"/Game.bin", "/Game.bin"},
      {"/GAME.BIN", "/Game.bin"},
      {"/game.BIN", "/Game.bin"},
      {"/EXACT", "/EXACT"},
      {"/exact", "/exact"},
      {"/TWIN.A", "/TWIN.A"},
      {"/SUB/DATA.TAP", "/Sub/Data.TAP"},
      {"\\SUB\\DATA.TAP", "/Sub/Data.TAP"},
      {"/Sub\\data.tap", "/Sub/Data.TAP"},
      {"//SUB//DATA.TAP", "/Sub/Data.TAP"},
      {"/sub/../GAME.BIN", "/Sub/../Game.bin"},
      {"/SUB/NEW.TAP", "/Sub/NEW.TAP"},
      {"/New.Tap", "/New.Tap"},
      {"/SUB/", "/Sub/"},
  };
  for (const Case& c : cases) {
    std::string path;
    EXPECT_EQ(fs_.resolve(root_ + c.typed, path), Failure::none) << c.typed;
    EXPECT_EQ(path, root_ + c.expected) << c.typed;
  }
}

TEST_F(ResolveTest, RefusesPathsThatCannotBeMeant) {
  struct Case {
    std::string typed;  // below the test directory
    Failure expected;
  };
  // Only the last part of a path may be missing. A directory on the way that is absent, is a plain
  // file, or matches two names as Dup does, makes the path not found. The 300 characters exceed
  // the 255 bytes that Linux file systems commonly allow for one name.
  const Case cases[] = {
      {"/NOSUCH/X.TAP", Failure::path_not_found},
      {"/nosuch/deeper/X.TAP", Failure::path_not_found},
      {"/GAME.BIN/X.TAP", Failure::path_not_found},
      {"/Game.bin/X.TAP", Failure::path_not_found},
      {"/Dup/X.TAP", Failure::path_not_found},
      {"/" + std::string(300, 'x'), Failure::bad_file_name},
      {"/SUB/" + std::string(300, 'x'), Failure::bad_file_name},
  };
  for (const Case& c : cases) {
    // The preset text shows that a refused path leaves the caller's string as it was.
    std::string path = "untouched";
    EXPECT_EQ(fs_.resolve(root_ + c.typed, path), c.expected) << c.typed;
    EXPECT_EQ(path, "untouched") << c.typed;
  }
}

// In a directory anyone may write to, a name another user planted is not taken for the
// one typed: only files of this user's or of the directory's owner match case-blind there.
TEST_F(ResolveTest, ForeignNamesInStickyDirectoriesAreNotMatched) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give files to other users";
  }
  constexpr uid_t directory_owner = 1;
  constexpr uid_t stranger = 2;
  struct Case {
    const char* planted;
    uid_t owner;
    mode_t directory_mode;
    const char* typed;
    const char* expected;
  };
  // The tests run as user 0 here, so MINE.TAP is the user's own. In the sticky directory the
  // stranger's LOADER.TAP is passed over and the typed loader.tap comes back as a new name.
  // Without the sticky bit, mode 0777, the stranger's OPEN.TAP is matched like any other.
  const Case cases[] = {
      {"Shared/LOADER.TAP", stranger, 01777, "/SHARED/loader.tap", "/Shared/loader.tap"},
      {"Shared/MINE.TAP", 0, 01777, "/SHARED/mine.tap", "/Shared/MINE.TAP"},
      {"Shared/OWNERS.TAP", directory_owner, 01777, "/SHARED/owners.tap", "/Shared/OWNERS.TAP"},
      {"Shared/OPEN.TAP", stranger, 0777, "/SHARED/open.tap", "/Shared/OPEN.TAP"},
  };
  make_directory("Shared");
  ASSERT_EQ(::chown(at("Shared").c_str(), directory_owner, 0), 0);
  for (const Case& c : cases) {
    // The mode is set by chmod for each case, since make_directory creates the directory with 0755
    // and the cases differ in the sticky bit.
    ASSERT_EQ(::chmod(at("Shared").c_str(), c.directory_mode), 0);
    make_file(c.planted);
    ASSERT_EQ(::lchown(at(c.planted).c_str(), c.owner, 0), 0);
    std::string path;
    EXPECT_EQ(fs_.resolve(root_ + c.typed, path), Failure::none) << c.planted;
    EXPECT_EQ(path, root_ + c.expected) << c.planted;
    // The planted file goes before the next case, so one candidate at a time is in the directory.
    ASSERT_EQ(::unlink(at(c.planted).c_str()), 0);
  }
}

TEST_F(ResolveTest, EmptyNameIsBadFileName) {
  std::string path;
  EXPECT_EQ(fs_.resolve("", path), Failure::bad_file_name);
}

// The result stays relative: no directory is put in front, and a typed "./" is kept.
TEST_F(ResolveTest, RelativeNamesStartAtTheCurrentDirectory) {
  const InRoot in_root{root_};
  const struct {
    const char* typed;
    const char* expected;
  } cases[] = {
      {"GAME.BIN", "Game.bin"},
      {"SUB\\DATA.TAP", "Sub/Data.TAP"},
      {"./sub/data.tap", "./Sub/Data.TAP"},
      {"NEW.TAP", "NEW.TAP"},
  };
  for (const auto& c : cases) {
    std::string path;
    EXPECT_EQ(fs_.resolve(c.typed, path), Failure::none) << c.typed;
    EXPECT_EQ(path, c.expected) << c.typed;
  }
}

// ---------------------------------------------------------------------------

class FactsTest : public TempDirTest {};

TEST_F(FactsTest, NoWriteBitForAnyoneIsNeverWritable) {
  // Root may write any file, but one that has no write bit is read-only all the same.
  const struct {
    mode_t mode;
    bool read_only;
  } cases[] = {
      {0644, false}, {0200, false}, {0020, false}, {0002, false},
      {0444, true},  {0555, true},  {0000, true},
  };
  for (const auto& c : cases) {
    // The same file is used again for each mode. Where the previous mode keeps this user from
    // writing, the stream fails without a word and only chmod takes effect, which is enough, as
    // the contents are not looked at.
    make_file("f", "x", c.mode);
    FileFacts facts;
    ASSERT_EQ(fs_.facts(at("f"), facts), Failure::none);
    EXPECT_TRUE(facts.exists) << std::oct << c.mode;
    EXPECT_TRUE(facts.regular) << std::oct << c.mode;
    // AT_EACCESS asks for the effective user, so the expected value fits whoever runs the test.
    // With mode 0020 an ordinary owner is refused by the kernel although a write bit is set, while
    // root is granted it.
    const bool kernel_grants = ::faccessat(AT_FDCWD, at("f").c_str(), W_OK, AT_EACCESS) == 0;
    EXPECT_EQ(facts.writable, !c.read_only && kernel_grants) << std::oct << c.mode;
  }
}

TEST_F(FactsTest, TellsPlainFilesFromOthers) {
  make_file("plain");
  make_directory("dir");
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("plain", at("link").c_str()), 0);
  // A link is judged by what it leads to, so one to a plain file is regular. Directories, fifos
  // and devices exist but are not regular.
  const struct {
    std::string path;
    bool regular;
  } cases[] = {
      {at("plain"), true}, {at("link"), true},   {at("dir"), false},
      {at("fifo"), false}, {"/dev/null", false},
  };
  for (const auto& c : cases) {
    FileFacts facts;
    ASSERT_EQ(fs_.facts(c.path, facts), Failure::none) << c.path;
    EXPECT_TRUE(facts.exists) << c.path;
    EXPECT_EQ(facts.regular, c.regular) << c.path;
  }
}

TEST_F(FactsTest, MissingFileIsNoFailure) {
  make_file("plain");
  ASSERT_EQ(::symlink("nowhere", at("dangling").c_str()), 0);
  for (const std::string& path : {at("missing"), at("nodir/missing"), at("dangling")}) {
    FileFacts facts;
    // Set beforehand, so the test passes only if the call itself clears it.
    facts.exists = true;
    EXPECT_EQ(fs_.facts(path, facts), Failure::none) << path;
    EXPECT_FALSE(facts.exists) << path;
  }
  FileFacts facts;
  // A plain file used as a directory is a failure, unlike the missing directory above, which
  // merely means that the file does not exist.
  EXPECT_EQ(fs_.facts(at("plain/x"), facts), Failure::path_not_found);
}

TEST_F(FactsTest, SameFileByDeviceAndInode) {
  make_file("one");
  make_file("other");
  ASSERT_EQ(::link(at("one").c_str(), at("hard").c_str()), 0);
  FileFacts one;
  FileFacts hard;
  FileFacts other;
  FileFacts missing;
  ASSERT_EQ(fs_.facts(at("one"), one), Failure::none);
  ASSERT_EQ(fs_.facts(at("hard"), hard), Failure::none);
  ASSERT_EQ(fs_.facts(at("other"), other), Failure::none);
  ASSERT_EQ(fs_.facts(at("missing"), missing), Failure::none);
  EXPECT_TRUE(same_file(one, hard));
  EXPECT_FALSE(same_file(one, other));
  // Two missing files have no identity to share, so even equal facts do not make them the same
  // file.
  EXPECT_FALSE(same_file(missing, missing));
}

// ---------------------------------------------------------------------------

class OpenTest : public TempDirTest {
 protected:
  Failure open(const std::string& path, Access access, Lock lock) {
    return fs_.open(path, access, lock, file_);
  }
  // Holds the file that was opened last, and its lock with it, until it is reset or the fixture
  // goes.
  std::unique_ptr<OpenFile> file_;
};

TEST_F(OpenTest, RefusesWhatIsNotAnOpenablePlainFile) {
  make_file("plain");
  make_file("locked", "", 0444);
  make_directory("dir");
  // Opening a fifo in the ordinary way waits for the other end, and none is ever opened here. The
  // call has to refuse it without waiting, or the test would hang.
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0666), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = at("sock");
  // A socket address has room for a short path only, 108 bytes on Linux, so a long temporary
  // directory is caught before the copy.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  // Binding is what creates the entry in the directory.
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  // A missing file and a missing directory are told apart. The file with mode 0444 is refused for
  // writing even to root, as this case runs for every user.
  const struct {
    std::string path;
    Access access;
    Failure expected;
  } cases[] = {
      {at("missing"), Access::read_only, Failure::file_not_found},
      {at("missing"), Access::write_only, Failure::file_not_found},
      {at("nodir/missing"), Access::read_only, Failure::path_not_found},
      {at("plain/x"), Access::read_only, Failure::path_not_found},
      {at("dir"), Access::read_only, Failure::path_file_access_error},
      {at("dir"), Access::write_only, Failure::path_file_access_error},
      {at("fifo"), Access::read_only, Failure::path_file_access_error},
      {at("fifo"), Access::write_only, Failure::path_file_access_error},
      {at("sock"), Access::read_only, Failure::path_file_access_error},
      {"/dev/null", Access::write_only, Failure::path_file_access_error},
      {at("locked"), Access::write_only, Failure::path_file_access_error},
      {at(std::string(300, 'x')), Access::read_only, Failure::bad_file_name},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(open(c.path, c.access, Lock::shared), c.expected) << c.path;
    EXPECT_EQ(file_, nullptr) << c.path;
  }
  ::close(sock);
}

TEST_F(OpenTest, ReadOnlyFileOpensForReading) {
  make_file("locked", "data", 0444);
  ASSERT_EQ(open(at("locked"), Access::read_only, Lock::shared), Failure::none);
  // The buffer is larger than the file, so the read ends early and reports 4 of 8 bytes.
  std::vector<std::uint8_t> into(8);
  std::size_t got = 0;
  ASSERT_EQ(file_->read_at(0, into, got), Failure::none);
  EXPECT_EQ(got, 4u);
}

TEST_F(OpenTest, HeldLockIsPermissionDenied) {
  make_file("f");
  const struct {
    Lock held;
    Lock wanted;
    Failure expected;
  } cases[] = {
      {Lock::shared, Lock::shared, Failure::none},
      {Lock::shared, Lock::exclusive, Failure::permission_denied},
      {Lock::exclusive, Lock::shared, Failure::permission_denied},
      {Lock::exclusive, Lock::exclusive, Failure::permission_denied},
  };
  // Both files are closed at the end of each round, so no lock reaches the next case.
  for (const auto& c : cases) {
    std::unique_ptr<OpenFile> holder;
    ASSERT_EQ(fs_.open(at("f"), Access::write_only, c.held, holder), Failure::none);
    // A second open is a second open file description: flock treats it as another holder.
    std::unique_ptr<OpenFile> second;
    // Only shared with shared may go together. The access asked for plays no part: the holder has
    // the file open for writing even when its lock is shared.
    EXPECT_EQ(fs_.open(at("f"), Access::read_only, c.wanted, second), c.expected);
  }
}

TEST_F(OpenTest, LockHeldByAnotherProcessIsPermissionDenied) {
  make_file("f");
  // The first pipe tells the parent that the child has tried for its lock, and the second keeps
  // the child alive and holding it until the parent is finished.
  int ready[2];
  int done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(done[1]);  // so that the parent's close is the end of the pipe
    LinuxFileSystem fs;
    std::unique_ptr<OpenFile> holder;
    const char ok = fs.open(at("f"), Access::read_only, Lock::shared, holder) == Failure::none;
    char byte = 0;
    // The read returns 0 once the last writing end of the pipe is closed, so the child needs no
    // message to leave. It ends by _exit, so it does not run on into the parent's tests.
    if (::write(ready[1], &ok, 1) != 1 || ::read(done[0], &byte, 1) < 0) {
      ::_exit(1);
    }
    ::_exit(0);
  }
  char ok = 0;
  // Waiting for this byte makes sure the child holds its lock before the parent tries.
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(open(at("f"), Access::write_only, Lock::exclusive), Failure::permission_denied);
  EXPECT_EQ(open(at("f"), Access::read_only, Lock::shared), Failure::none);
  // The parent's own shared lock has to go as well, or it would stand against the exclusive open
  // at the end.
  file_.reset();
  ::close(done[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
  // The child has been waited for, so its descriptors are closed and its lock is gone with them.
  EXPECT_EQ(open(at("f"), Access::write_only, Lock::exclusive), Failure::none);
  for (const int fd : {ready[0], ready[1], done[0]}) {
    ::close(fd);
  }
}

TEST_F(OpenTest, ClosingReleasesTheLock) {
  make_file("f");
  ASSERT_EQ(open(at("f"), Access::write_only, Lock::exclusive), Failure::none);
  file_.reset();
  EXPECT_EQ(open(at("f"), Access::write_only, Lock::exclusive), Failure::none);
}

// ---------------------------------------------------------------------------

class ReplacementTest : public TempDirTest {
 protected:
  // Leaves the failure to the caller, so tests can look at refusals, and names no input files.
  Failure begin(std::string_view name, std::unique_ptr<Replacement>& replacement,
                bool append = false) {
    const ReplacementRequest request{.path = at(name), .append = append, .inputs = {}};
    return fs_.begin_replacement(request, replacement);
  }
  // Replaces name's contents with text, or appends it.
  Failure replace(std::string_view name, std::string_view text, bool append = false) {
    // An early return destroys the replacement uncommitted, which rolls it back. After a commit it
    // is destroyed as well, so the output is free again when this returns.
    std::unique_ptr<Replacement> replacement;
    if (const Failure f = begin(name, replacement, append); f != Failure::none) {
      return f;
    }
    if (const Failure f = replacement->write(bytes_of(text)); f != Failure::none) {
      return f;
    }
    return replacement->commit();
  }
  mode_t mode_of(std::string_view name) const {
    struct stat status {};
    EXPECT_EQ(::stat(at(name).c_str(), &status), 0);
    // The mask keeps the permission bits together with set-user-ID, set-group-ID and sticky, and
    // drops the file type.
    return status.st_mode & 07777;
  }
};

TEST_F(ReplacementTest, HasNoNameUntilCommitted) {
  make_file("out.tap", "old");
  std::unique_ptr<Replacement> replacement;
  ASSERT_EQ(begin("out.tap", replacement), Failure::none);
  ASSERT_EQ(replacement->write(bytes_of("new")), Failure::none);
  // The exclusion of other runs is the one other entry meanwhile.
  std::vector<std::string> meanwhile = entries();
  std::sort(meanwhile.begin(), meanwhile.end());
  // The dot sorts first. There is no third entry, so the bytes written so far are in no file that
  // has a name.
  EXPECT_EQ(meanwhile, (std::vector<std::string>{".out.tap.vlk-lock", "out.tap"}));
  EXPECT_EQ(contents_of("out.tap"), "old");
  ASSERT_EQ(replacement->commit(), Failure::none);
  replacement.reset();
  EXPECT_EQ(entries(), std::vector<std::string>{"out.tap"});
  EXPECT_EQ(contents_of("out.tap"), "new");
}

TEST_F(ReplacementTest, RolledBackLeavesNothing) {
  make_file("out.tap", "old");
  std::unique_ptr<Replacement> replacement;
  ASSERT_EQ(begin("out.tap", replacement), Failure::none);
  ASSERT_EQ(replacement->write(bytes_of("new")), Failure::none);
  // Destroying the replacement without a commit is the way to give it up. Both the new bytes and
  // the exclusion entry have to go.
  replacement.reset();
  EXPECT_EQ(entries(), std::vector<std::string>{"out.tap"});
  EXPECT_EQ(contents_of("out.tap"), "old");
}

TEST_F(ReplacementTest, AppendsBehindTheOldContents) {
  make_file("out.tap", "old");
  std::unique_ptr<Replacement> replacement;
  ASSERT_EQ(begin("out.tap", replacement, true), Failure::none);
  // The three old bytes count as written, so "+" goes to offset 3 and "new" to offsets 4 to 6.
  EXPECT_EQ(replacement->old_length(), 3);
  ASSERT_EQ(replacement->write(bytes_of("+")), Failure::none);
  ASSERT_EQ(replacement->write(bytes_of("new")), Failure::none);
  ASSERT_EQ(replacement->commit(), Failure::none);
  EXPECT_EQ(contents_of("out.tap"), "old+new");
  // Appending to a file that does not exist is no failure and simply starts from nothing.
  EXPECT_EQ(replace("fresh.tap", "first", true), Failure::none);
  EXPECT_EQ(contents_of("fresh.tap"), "first");
}

// The output is held from the beginning: against another holder of its lock,
// and as an input of the same run.
TEST_F(ReplacementTest, RefusesAnOutputHeldOrReadOrNotWritable) {
  make_file("out.tap", "old");
  make_file("read-only.tap", "old", 0444);
  // This descriptor keeps its lock for the whole test. flock treats it as a holder apart from the
  // one the replacement opens, though both are in one process.
  const Descriptor held{::open(at("out.tap").c_str(), O_RDONLY | O_CLOEXEC)};
  ASSERT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(replace("out.tap", "new"), Failure::permission_denied);
  std::unique_ptr<OpenFile> input;
  ASSERT_EQ(fs_.open(at("read-only.tap"), Access::read_only, Lock::shared, input), Failure::none);
  FileFacts facts;
  ASSERT_EQ(input->identity(facts), Failure::none);
  // The input is closed before the replacement begins, so the refusal below comes from the listed
  // identity and not from the input's lock.
  input.reset();
  std::unique_ptr<Replacement> replacement;
  const ReplacementRequest reads_it{.path = at("read-only.tap"), .append = true, .inputs = {facts}};
  EXPECT_EQ(fs_.begin_replacement(reads_it, replacement), Failure::file_already_open);
  // Root is left out here, as it may write the file in spite of its mode. With mode 0 further down
  // the refusal is expected of root too.
  if (::geteuid() != 0) {
    EXPECT_EQ(replace("read-only.tap", "new"), Failure::path_file_access_error);
  }
  ASSERT_EQ(::chmod(at("read-only.tap").c_str(), 0), 0);
  EXPECT_EQ(replace("read-only.tap", "new"), Failure::path_file_access_error);
  // Appended to, a file this user may not write begins all the same, and refuses its first write.
  ASSERT_EQ(::chmod(at("read-only.tap").c_str(), 0444), 0);
  ASSERT_EQ(begin("read-only.tap", replacement, true), Failure::none);
  EXPECT_EQ(replacement->old_length(), 3);
  EXPECT_EQ(replacement->write(bytes_of("new")), Failure::path_file_access_error);
  // The refused write is remembered: commit gives the same failure again and the old file stays.
  EXPECT_EQ(replacement->commit(), Failure::path_file_access_error);
  replacement.reset();
  EXPECT_EQ(contents_of("out.tap"), "old");
  EXPECT_EQ(contents_of("read-only.tap"), "old");
  // Just the two files remain, so none of the refused runs left its exclusion entry behind.
  EXPECT_EQ(entries().size(), 2U);
}

TEST_F(ReplacementTest, AppendingToAMissingOutputNeverTakesANameTakenMeanwhile) {
  std::unique_ptr<Replacement> replacement;
  ASSERT_EQ(begin("out.tap", replacement, true), Failure::none);
  ASSERT_EQ(replacement->write(bytes_of("second")), Failure::none);
  // The name was free when the replacement began, so there was no old file to lock. The commit has
  // to notice by itself that somebody took the name since.
  make_file("out.tap", "first");
  EXPECT_EQ(replacement->commit(), Failure::permission_denied);
  ASSERT_EQ(begin("planted", replacement, true), Failure::none);
  // A dangling link also counts as a taken name. Writing through it would create "nowhere", which
  // is checked below.
  ASSERT_EQ(::symlink("nowhere", at("planted").c_str()), 0);
  EXPECT_EQ(replacement->commit(), Failure::permission_denied);
  replacement.reset();
  EXPECT_EQ(contents_of("out.tap"), "first");
  EXPECT_FALSE(exists("nowhere"));
  EXPECT_EQ(entries().size(), 2U);
}

TEST_F(ReplacementTest, NewNamesGetTheUmaskAndRefuseMissingDirectories) {
  // With umask 027 the usual 0666 of a new file becomes 0640. The old umask is put back before the
  // first assertion, because a failing one would return with the whole process still changed.
  const mode_t previous = ::umask(027);
  const Failure failure = replace("new.tap", "x");
  ::umask(previous);
  ASSERT_EQ(failure, Failure::none);
  EXPECT_EQ(mode_of("new.tap"), 0640U);
  EXPECT_EQ(replace("nodir/out.tap", "x"), Failure::path_not_found);
  make_file("plain");
  EXPECT_EQ(replace("plain/out.tap", "x"), Failure::path_not_found);
}

TEST_F(ReplacementTest, TakesTheModeAndExtendedAttributesOfTheOldFile) {
  make_file("out.tap", "old", 0640);
  // Not every file system takes user attributes, so the check below is made only if this one did.
  const bool has_attribute = ::setxattr(at("out.tap").c_str(), "user.origin", "tape", 4, 0) == 0;
  ASSERT_EQ(replace("out.tap", "new"), Failure::none);
  EXPECT_EQ(mode_of("out.tap"), 0640U);
  if (has_attribute) {
    // The array starts as zeros and the value has four bytes, so it can be compared as a
    // terminated string.
    char value[8] = {};
    EXPECT_EQ(::getxattr(at("out.tap").c_str(), "user.origin", value, sizeof value), 4);
    EXPECT_EQ(std::string_view(value), "tape");
  }
}

TEST_F(ReplacementTest, TakesNoNameThatNoLongerLeadsToTheOldFile) {
  // What happens to the old file after it was locked, and what the name then holds. The
  // changes come before the metadata is taken, so that a fresh look at the open file would
  // miss the ones made to the file itself; the metadata or the publishing refuses them.
  struct Case {
    const char* change;
    void (*make)(const std::string& out, const std::string& moved, const std::string& other);
    const char* left;  // in out.tap
  };
  // The lambdas capture nothing, so they convert to plain function pointers. A failed assertion
  // within one leaves only that lambda, not the test.
  const Case cases[] = {
      {"another file moved in",
       [](const std::string& out, const std::string& moved, const std::string& other) {
         ASSERT_EQ(::rename(out.c_str(), moved.c_str()), 0);
         ASSERT_EQ(::rename(other.c_str(), out.c_str()), 0);
       },
       "other"},
      {"a link back to it",
       [](const std::string& out, const std::string& moved, const std::string&) {
         ASSERT_EQ(::rename(out.c_str(), moved.c_str()), 0);
         // The name still leads to the old file, but by way of a link. A check that follows links
         // would see the same file and miss the change.
         ASSERT_EQ(::symlink("moved.tap", out.c_str()), 0);
       },
       "old"},
      {"written to by another program",
       [](const std::string& out, const std::string&, const std::string&) {
         std::ofstream{out, std::ios::binary | std::ios::app} << "x";
       },
       "oldx"},
      {"its time changed alone",
       [](const std::string& out, const std::string&, const std::string&) {
         // The access time is left out and the modification time becomes one second and one
         // nanosecond after 1970, so the contents are the same and only the time differs.
         const timespec times[2] = {{0, UTIME_OMIT}, {1, 1}};
         ASSERT_EQ(::utimensat(AT_FDCWD, out.c_str(), times, 0), 0);
       },
       "old"},
      {"its time put back after a write",
       [](const std::string& out, const std::string&, const std::string&) {
         struct stat before {};
         ASSERT_EQ(::stat(out.c_str(), &before), 0);
         // Opening for reading and writing does not truncate, so only the first byte changes and
         // "old" becomes "Old" with the same length. Together with the restored modification time,
         // size and time look untouched. The change time still moves, as utimensat cannot set it.
         std::ofstream{out, std::ios::binary | std::ios::in | std::ios::out} << "O";
         const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
         ASSERT_EQ(::utimensat(AT_FDCWD, out.c_str(), times, 0), 0);
       },
       "Old"},
      {"its access narrowed",
       [](const std::string& out, const std::string&, const std::string&) {
         ASSERT_EQ(::chmod(out.c_str(), 0600), 0);
       },
       "old"},
  };
  for (const Case& c : cases) {
    make_file("out.tap", "old", 0640);
    make_file("other.tap", "other");
    std::unique_ptr<Replacement> replacement;
    ASSERT_EQ(begin("out.tap", replacement), Failure::none);
    c.make(at("out.tap"), at("moved.tap"), at("other.tap"));
    ASSERT_EQ(replacement->write(bytes_of("new")), Failure::none);
    EXPECT_EQ(replacement->commit(), Failure::permission_denied) << c.change;
    replacement.reset();
    EXPECT_EQ(contents_of("out.tap"), c.left) << c.change;
    // Not every case leaves all three files, so a failed unlink is ignored. The empty directory
    // afterwards also shows that the refused run left nothing of its own.
    for (const char* name : {"out.tap", "moved.tap", "other.tap"}) {
      (void)::unlink(at(name).c_str());
    }
    EXPECT_TRUE(entries().empty()) << c.change;
  }
}

// A user who may not give the new file the old one's group, here in a setgid directory of
// another group, leaves that group no rights: neither by the mode nor by the ACL.
TEST_F(ReplacementTest, AGroupThatCannotBeKeptTakesItsRightsAlong) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to act as another user";
  }
  constexpr uid_t user = 65534;
  constexpr gid_t user_group = 65534;
  constexpr gid_t directory_group = 4242;
  constexpr gid_t old_group = 4243;
  // mkdtemp makes the directory private to root, and the child, which acts as another user, must
  // be able to pass through it.
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  make_directory("w");
  ASSERT_EQ(::chown(at("w").c_str(), 0, directory_group), 0);
  // In a setgid directory a new file gets the directory's group, 4242, which here is neither the
  // old file's group nor one the user belongs to.
  ASSERT_EQ(::chmod(at("w").c_str(), 02777), 0);
  make_file("w/out.tap", "old", 0640);
  ASSERT_EQ(::chown(at("w/out.tap").c_str(), user, old_group), 0);
  // Besides the owning group, the list names a user and a group of its own, each with read rights,
  // so the result shows what happens to each kind of entry.
  acl_t acl = acl_from_text("u::rw-,u:4245:r--,g::r--,g:4244:r--,m::r--,o::---");
  ASSERT_NE(acl, nullptr);
  // The file system may have no ACLs. In that case only the mode is checked below.
  const bool has_acl = acl_set_file(at("w/out.tap").c_str(), ACL_TYPE_ACCESS, acl) == 0;
  acl_free(acl);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The groups are given up before the user, because after setuid the process no longer has the
    // right to change them.
    if (::setgroups(0, nullptr) != 0 || ::setgid(user_group) != 0 || ::setuid(user) != 0) {
      ::_exit(1);
    }
    LinuxFileSystem fs;
    std::unique_ptr<Replacement> replacement;
    const ReplacementRequest request{.path = at("w/out.tap"), .append = false, .inputs = {}};
    // The exit status tells the parent what went wrong: 1 for a failed change of user, 2 for a
    // failed replacement.
    const bool done = fs.begin_replacement(request, replacement) == Failure::none &&
                      replacement->write(bytes_of("new")) == Failure::none &&
                      replacement->commit() == Failure::none;
    ::_exit(done ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(contents_of("w/out.tap"), "new");
  struct stat published {};
  ASSERT_EQ(::stat(at("w/out.tap").c_str(), &published), 0);
  EXPECT_EQ(published.st_gid, directory_group);
  // The old 0640 loses its group digit, since those rights were meant for group 4243 and would now
  // go to 4242.
  EXPECT_EQ(published.st_mode & 07777, 0600U);
  if (has_acl) {
    acl = acl_get_file(at("w/out.tap").c_str(), ACL_TYPE_ACCESS);
    ASSERT_NE(acl, nullptr);
    char* text = acl_to_any_text(acl, nullptr, ',', TEXT_NUMERIC_IDS);
    // The owning group and the named group are emptied. The named user's entry keeps its r--, but
    // the mask of --- limits it to nothing. The mask is also what the group digit of the mode
    // shows.
    EXPECT_STREQ(text, "user::rw-,user:4245:r--,group::---,group:4244:---,mask::---,other::---");
    acl_free(text);
    acl_free(acl);
  }
}

// The user's own file whose group the user is not in, in a setgid directory of a third
// group: the owner is kept, and with it set-user-ID; set-group-ID and the group's rights go
// with the group.
TEST_F(ReplacementTest, SetUserIdStaysWithTheOwnerWhenOnlyTheGroupGoes) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to act as another user";
  }
  constexpr uid_t user = 65534;
  constexpr gid_t user_group = 65534;
  ASSERT_EQ(::chmod(root_.c_str(), 0755), 0);
  make_directory("w");
  ASSERT_EQ(::chown(at("w").c_str(), 0, 4242), 0);
  ASSERT_EQ(::chmod(at("w").c_str(), 02777), 0);
  make_file("w/out.tap", "old");
  ASSERT_EQ(::chown(at("w/out.tap").c_str(), user, 4243), 0);
  // Set after the change of owner, because that can clear the set-ID bits of an executable file.
  ASSERT_EQ(::chmod(at("w/out.tap").c_str(), 06774), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(user_group) != 0 || ::setuid(user) != 0) {
      ::_exit(1);
    }
    LinuxFileSystem fs;
    std::unique_ptr<Replacement> replacement;
    const ReplacementRequest request{.path = at("w/out.tap"), .append = false, .inputs = {}};
    const bool done = fs.begin_replacement(request, replacement) == Failure::none &&
                      replacement->write(bytes_of("new")) == Failure::none &&
                      replacement->commit() == Failure::none;
    ::_exit(done ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(contents_of("w/out.tap"), "new");
  struct stat published {};
  ASSERT_EQ(::stat(at("w/out.tap").c_str(), &published), 0);
  EXPECT_EQ(published.st_uid, user);
  EXPECT_EQ(published.st_gid, 4242U);
  // Of 06774, set-user-ID (4000), the owner's 7 and the others' 4 stay. Set-group-ID (2000) and
  // the group's 7 go, which leaves 04704.
  EXPECT_EQ(published.st_mode & 07777, 04704U);
}

TEST_F(ReplacementTest, CopiesFromAnotherFileAndRefusesAShortSource) {
  make_file("old.tap", "0123456789");
  std::unique_ptr<OpenFile> old;
  ASSERT_EQ(fs_.open(at("old.tap"), Access::read_only, Lock::shared, old), Failure::none);
  std::unique_ptr<Replacement> replacement;
  ASSERT_EQ(begin("out.tap", replacement), Failure::none);
  ASSERT_EQ(replacement->write(bytes_of("<")), Failure::none);
  // Copying starts at the beginning of the source and goes on behind what was written before, so
  // the six bytes "012345" follow "<".
  ASSERT_EQ(replacement->copy_in(*old, 6), Failure::none);
  ASSERT_EQ(replacement->write(bytes_of(">")), Failure::none);
  // The source has ten bytes. Asking for eleven is a failure and not a shorter copy.
  EXPECT_EQ(replacement->copy_in(*old, 11), Failure::path_file_access_error);
  // The first replacement must be gone before the next one begins, because while it lives it keeps
  // other runs off the same output.
  replacement.reset();
  ASSERT_EQ(begin("out.tap", replacement), Failure::none);
  ASSERT_EQ(replacement->write(bytes_of("<")), Failure::none);
  ASSERT_EQ(replacement->copy_in(*old, 6), Failure::none);
  ASSERT_EQ(replacement->write(bytes_of(">")), Failure::none);
  ASSERT_EQ(replacement->commit(), Failure::none);
  EXPECT_EQ(contents_of("out.tap"), "<012345>");
}

// A file that no layer opened, as another set of file services gives it.
class BytesInMemory final : public OpenFile {
 public:
  explicit BytesInMemory(std::string_view text) : bytes_(bytes_of(text)) {}
  Failure size(std::int64_t& bytes) override {
    bytes = static_cast<std::int64_t>(bytes_.size());
    return Failure::none;
  }
  Failure identity(FileFacts& facts) override {
    facts = FileFacts{};
    return Failure::none;
  }
  Failure read_at(std::int64_t offset, std::span<std::uint8_t> into, std::size_t& got) override {
    // The start is held to the end of the bytes, so a read at or past the end gets 0 and does not
    // fail. With four bytes, a read of eight at offset 3 gets 1.
    const auto start = std::min(static_cast<std::size_t>(offset), bytes_.size());
    got = std::min(into.size(), bytes_.size() - start);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(start), got, into.begin());
    return Failure::none;
  }
  // It serves only as a source here, so changes are refused.
  Failure write_at(std::int64_t /*offset*/, std::span<const std::uint8_t> /*bytes*/) override {
    return Failure::path_file_access_error;
  }
  Failure copy_from(OpenFile& /*source*/, std::int64_t /*source_offset*/, std::int64_t /*length*/,
                    std::int64_t /*offset*/) override {
    return Failure::path_file_access_error;
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

TEST_F(ReplacementTest, CopiesFromAFileOfAnotherKindThroughReads) {
  BytesInMemory source{"0123"};
  std::unique_ptr<Replacement> replacement;
  ASSERT_EQ(begin("out.tap", replacement), Failure::none);
  // This source has no descriptor that the kernel could copy from, so its bytes can only come
  // through read_at. The rule about a source that is too short stays the same, as asking for five
  // of four bytes shows.
  ASSERT_EQ(replacement->copy_in(source, 4), Failure::none);
  EXPECT_EQ(replacement->copy_in(source, 5), Failure::path_file_access_error);
  replacement.reset();
  ASSERT_EQ(begin("out.tap", replacement), Failure::none);
  ASSERT_EQ(replacement->copy_in(source, 4), Failure::none);
  ASSERT_EQ(replacement->commit(), Failure::none);
  EXPECT_EQ(contents_of("out.tap"), "0123");
}

// What a run writes in its exclusion entry: its process, pid namespace, boot and host.
std::string record_of(long pid, const std::string& boot, const std::string& host) {
  // The inode number of this entry identifies the pid namespace. A process id means something only
  // within its namespace.
  struct stat pid_namespace {};
  EXPECT_EQ(::stat("/proc/self/ns/pid", &pid_namespace), 0);
  return "vorlenka pid " + std::to_string(pid) + " pidns " + std::to_string(pid_namespace.st_ino) +
         " boot " + boot + " host " + host + "\n";
}

std::string this_boot() {
  // The kernel makes a new random id at each boot, so an equal id means the same boot. getline
  // drops the line end.
  std::ifstream in{"/proc/sys/kernel/random/boot_id"};
  std::string boot;
  std::getline(in, boot);
  return boot;
}

std::string this_host() {
  // One byte fewer than the array is offered, so the last one stays zero and the name is
  // terminated even if it is cut.
  std::array<char, 256> name{};
  EXPECT_EQ(::gethostname(name.data(), name.size() - 1), 0);
  return name.data();
}

// A process id that no process has now: a child's, once it has been waited for.
long gone_pid() {
  const pid_t child = ::fork();
  if (child == 0) {
    ::_exit(0);
  }
  // Until it is waited for, an ended child is a zombie and its id still counts as existing.
  int status = 0;
  (void)::waitpid(child, &status, 0);
  return child;
}

// An entry found in the output's folder: taken over when stale, else the run is refused and
// the entry stays. Every run that ends leaves no entry of its own.
TEST_F(ReplacementTest, AnExclusionEntryKeepsOtherRunsOffUnlessStale) {
  const std::string entry = ".out.tap.vlk-lock";
  const std::string boot = this_boot();
  const std::string host = this_host();
  const long long hour = 60 * 60;
  struct Case {
    const char* what;
    std::string record;  // "" leaves the entry empty
    long long age_seconds;
    Failure failure;
  };
  // On this host and boot the process decides: a live one keeps its entry even after two hours.
  // Another boot id makes the entry stale although that process id is alive now. Another host's
  // process cannot be looked up, so age decides: 3540 seconds is kept and 3660 is taken over. An
  // empty or cut record is stale after 10 seconds, but foreign text is left alone even after three
  // hours.
  const Case cases[] = {
      {"a live run of this machine", record_of(::getpid(), boot, host), 2 * hour,
       Failure::permission_denied},
      {"a run gone on this machine", record_of(gone_pid(), boot, host), 0, Failure::none},
      {"a run of this host before it booted", record_of(::getpid(), "earlier-boot", host), 0,
       Failure::none},
      {"another host's, changed lately", record_of(::getpid(), "its-boot", "elsewhere"), hour - 60,
       Failure::permission_denied},
      {"another host's, unchanged for an hour", record_of(::getpid(), "its-boot", "elsewhere"),
       hour + 60, Failure::none},
      {"a run killed before it wrote its entry", "", 10, Failure::none},
      {"a run killed while it wrote its entry", "vorlenka pid 12", 10, Failure::none},
      {"the user's own file of that name", "something else\n", 3 * hour,
       Failure::permission_denied},
  };
  for (const Case& c : cases) {
    make_file("out.tap", "old");
    make_file(entry, c.record, 0600);
    timespec now{};
    ASSERT_EQ(clock_gettime(CLOCK_REALTIME, &now), 0);
    const timespec times[2] = {{now.tv_sec - c.age_seconds, 0}, {now.tv_sec - c.age_seconds, 0}};
    // The times are set after the record is written, as writing would make the entry new again.
    ASSERT_EQ(::utimensat(AT_FDCWD, at(entry).c_str(), times, 0), 0);
    EXPECT_EQ(replace("out.tap", "new"), c.failure) << c.what;
    EXPECT_EQ(contents_of("out.tap"), c.failure == Failure::none ? "new" : "old") << c.what;
    // The entry outlives exactly the refused runs. One that was taken over is removed when the run
    // that took it ends.
    EXPECT_EQ(exists(entry), c.failure != Failure::none) << c.what;
    EXPECT_EQ(entries().size(), c.failure == Failure::none ? 1U : 2U) << c.what;
    (void)::unlink(at(entry).c_str());
  }
}

// Runs that all find one stale entry at once: exactly one takes it over, however the
// takeovers interleave. Each holds what it got until every one has tried.
TEST_F(ReplacementTest, OfRunsThatFindAStaleEntryTogetherOneTakesIt) {
  constexpr int runs = 8;
  for (int round = 0; round < 5; ++round) {
    make_file("out.tap", "old");
    make_file(".out.tap.vlk-lock", record_of(gone_pid(), this_boot(), this_host()), 0600);
    // One pipe brings back each child's result. The other is only closed, which lets all children
    // go at once.
    int results[2];
    int go[2];
    ASSERT_EQ(::pipe(results), 0);
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int run = 0; run < runs; ++run) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(results[0]);
        ::close(go[1]);
        LinuxFileSystem fs;
        std::unique_ptr<Replacement> replacement;
        const ReplacementRequest request{.path = at("out.tap"), .append = false, .inputs = {}};
        // One letter per child is enough, and so short a write reaches the pipe whole, even with
        // eight writers.
        const char got = fs.begin_replacement(request, replacement) == Failure::none ? 'y' : 'n';
        (void)!::write(results[1], &got, 1);
        char wait = 0;
        (void)!::read(go[0], &wait, 1);
        // _exit runs no destructors, so without this the winner's exclusion entry would stay in
        // the folder.
        replacement.reset();
        ::_exit(0);
      }
      children.push_back(child);
    }
    ::close(results[1]);
    ::close(go[0]);
    int taken = 0;
    // All results are collected before the children may go. If the winner left earlier, a slower
    // child could rightly take the free output, and two would have succeeded.
    for (int run = 0; run < runs; ++run) {
      char got = 0;
      // The parent has closed its own writing end, so if children die without an answer the read
      // returns 0 and the test fails rather than hangs.
      ASSERT_EQ(::read(results[0], &got, 1), 1);
      taken += got == 'y';
    }
    ::close(go[1]);
    for (const pid_t child : children) {
      int status = 0;
      (void)::waitpid(child, &status, 0);
    }
    ::close(results[0]);
    EXPECT_EQ(taken, 1) << "round " << round;
    // Checked once every child has been waited for, so the winner has already removed its entry.
    EXPECT_EQ(entries(), std::vector<std::string>{"out.tap"}) << "round " << round;
    (void)::unlink(at("out.tap").c_str());
  }
}

TEST_F(ReplacementTest, AnExclusionEntryIsPrivateAndNeverFollowed) {
  make_file("out.tap", "old");
  std::unique_ptr<Replacement> replacement;
  ASSERT_EQ(begin("out.tap", replacement), Failure::none);
  struct stat status {};
  ASSERT_EQ(::lstat(at(".out.tap.vlk-lock").c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  // 0600 keeps other users from opening the entry.
  EXPECT_EQ(status.st_mode & 07777, 0600U);
  // A second run on the same output, here one that flock would not stop.
  std::unique_ptr<Replacement> second;
  EXPECT_EQ(begin("out.tap", second), Failure::permission_denied);
  replacement.reset();
  // A link planted under the entry's name must be neither followed nor taken over. Following it
  // would create the file "planted".
  ASSERT_EQ(::symlink("planted", at(".out.tap.vlk-lock").c_str()), 0);
  EXPECT_EQ(replace("out.tap", "new"), Failure::permission_denied);
  EXPECT_FALSE(exists("planted"));
  EXPECT_EQ(contents_of("out.tap"), "old");
  // A name too long to take the entry's suffix has an entry named after its hash.
  const std::string long_name(250, 'L');
  // A leading dot, 250 letters and the nine characters of ".vlk-lock" make 260 bytes, more than
  // the usual 255 for one name.
  EXPECT_EQ(replace(long_name, "new"), Failure::none);
  ASSERT_EQ(begin(long_name, replacement), Failure::none);
  std::vector<std::string> meanwhile = entries();
  std::sort(meanwhile.begin(), meanwhile.end());
  // Sorted, these are the planted link ".out.tap.vlk-lock", the hashed entry, the long name and
  // out.tap, so the hashed one is at index 1.
  ASSERT_EQ(meanwhile.size(), 4U);
  EXPECT_TRUE(meanwhile[1].starts_with(".vlk-")) << meanwhile[1];
  EXPECT_TRUE(meanwhile[1].ends_with(".vlk-lock")) << meanwhile[1];
  replacement.reset();
  EXPECT_EQ(entries().size(), 3U);
}

TEST_F(ReplacementTest, AnOutputPathNearTheLimitStillWorks) {
  // Nested directories make a path of 4090 bytes; a temporary name must not lengthen it.
  std::string relative;
  // Each round adds 201 bytes. When it stops, between 10 and 210 bytes are left for the last name,
  // so it is neither empty nor longer than a name may be.
  while (root_.size() + 1 + relative.size() + 200 < 4090 - 10) {
    relative += std::string(200, 'd') + "/";
    make_directory(relative);
  }
  relative += std::string(4090 - root_.size() - 1 - relative.size(), 'x');
  // Linux allows 4096 bytes for a path with its terminator. The ten extra characters of an
  // exclusion entry would already make 4100, so a full path to it would not fit.
  ASSERT_EQ(at(relative).size(), 4090U);
  EXPECT_EQ(replace(relative, "new"), Failure::none);
  // The first run creates the file and the second replaces it, so both ways are tried at this
  // length.
  EXPECT_EQ(replace(relative, "newer"), Failure::none);
  EXPECT_EQ(contents_of(relative), "newer");
}

// ---------------------------------------------------------------------------

class FollowLinksTest : public TempDirTest {
 protected:
  // Whether the directory followed to is the one at path.
  static bool is_directory_at(const FollowedPath& followed, const std::string& path) {
    struct stat held {};
    struct stat named {};
    // Device and inode are compared because one directory can be spelled in several ways, such as
    // "real" and "real/../real".
    return ::fstat(followed.directory.get(), &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
  }
};

TEST_F(FollowLinksTest, FollowsLinksByTheirTextToTheFileTheyReach) {
  make_directory("real");
  make_file("real/game.tap", "tape");
  ASSERT_EQ(::symlink("real/game.tap", at("link.tap").c_str()), 0);
  ASSERT_EQ(::symlink("link.tap", at("link2.tap").c_str()), 0);
  ASSERT_EQ(::symlink(at("real/game.tap").c_str(), at("absolute.tap").c_str()), 0);
  // From "real", this link goes up to link.tap, whose text leads down again. The pieces are joined
  // as they stand, which gives "real/../real".
  ASSERT_EQ(::symlink("../link.tap", at("real/up.tap").c_str()), 0);
  ASSERT_EQ(::symlink("gone.tap", at("dangling.tap").c_str()), 0);
  ASSERT_EQ(::symlink("nodir/x.tap", at("nodir.tap").c_str()), 0);
  ASSERT_EQ(::symlink("real/", at("folder.tap").c_str()), 0);
  ASSERT_EQ(::symlink("loop.tap", at("loop.tap").c_str()), 0);
  const struct {
    std::string path;
    Failure failure;
    std::string directory;  // and its path as the links spell it
    std::string spelled;
    std::string name;
  } cases[] = {
      {at("link.tap"), Failure::none, at("real"), at("real"), "game.tap"},
      {at("link2.tap"), Failure::none, at("real"), at("real"), "game.tap"},
      {at("absolute.tap"), Failure::none, at("real"), at("real"), "game.tap"},
      {at("real/up.tap"), Failure::none, at("real"), at("real/../real"), "game.tap"},
      {at("real/game.tap"), Failure::none, at("real"), at("real"), "game.tap"},
      {at("missing.tap"), Failure::none, root_, root_, "missing.tap"},
      {at("dangling.tap"), Failure::path_file_access_error, "", "", ""},
      {at("nodir.tap"), Failure::path_file_access_error, "", "", ""},
      {at("folder.tap"), Failure::path_file_access_error, "", "", ""},
      {at("loop.tap"), Failure::path_file_access_error, "", "", ""},
      {at("nowhere/x.tap"), Failure::path_not_found, "", "", ""},
  };
  for (const auto& c : cases) {
    FollowedPath followed;
    EXPECT_EQ(follow_links(c.path, followed), c.failure) << c.path;
    if (c.failure == Failure::none) {
      EXPECT_TRUE(is_directory_at(followed, c.directory)) << c.path;
      EXPECT_EQ(followed.directory_path, c.spelled) << c.path;
      EXPECT_EQ(followed.name, c.name) << c.path;
    }
  }
  // A relative link is followed from the directory that holds it.
  const InRoot in_root{root_};
  FollowedPath followed;
  ASSERT_EQ(follow_links("link.tap", followed), Failure::none);
  EXPECT_EQ(followed.directory_path, "real");
  EXPECT_EQ(followed.name, "game.tap");
}

// In a file system detached from the tree (umount -l) with the working directory in it, a
// link there still leads to its folder there, not to the same path from the real root.
TEST_F(FollowLinksTest, ALinkInADetachedMountLeadsWithinIt) {
  if (::geteuid() != 0) {
    GTEST_SKIP() << "needs root to mount";
  }
  make_directory("m");
  // Root alone may not be enough, for instance in a container, so a refused mount skips the test
  // too.
  if (::mount("tmpfs", at("m").c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "no tmpfs to mount here";
  }
  ASSERT_EQ(::mkdir(at("m/sub").c_str(), 0755), 0);
  make_file("m/sub/target.tap", "tape");
  ASSERT_EQ(::symlink("sub/target.tap", at("m/link.tap").c_str()), 0);
  // The process has to be inside before the mount is detached, because afterwards no path from the
  // root leads there.
  const InRoot in_mount{at("m")};
  ASSERT_EQ(::umount2(at("m").c_str(), MNT_DETACH), 0);
  struct stat sub {};
  // The relative name still reaches the detached file system, which gives the identity that the
  // followed directory must have.
  ASSERT_EQ(::stat("sub", &sub), 0);
  FollowedPath followed;
  ASSERT_EQ(follow_links("link.tap", followed), Failure::none);
  struct stat held {};
  ASSERT_EQ(::fstat(followed.directory.get(), &held), 0);
  EXPECT_EQ(held.st_dev, sub.st_dev);
  EXPECT_EQ(held.st_ino, sub.st_ino);
  EXPECT_EQ(followed.name, "target.tap");
}

// ---------------------------------------------------------------------------

class OpenFileTest : public TempDirTest {
 protected:
  // A new file of its own, open for reading and writing.
  static std::unique_ptr<LinuxOpenFile> created(const std::string& path) {
    // O_EXCL makes the call fail if the name exists, so the file is known to start empty.
    Descriptor made{::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600)};
    EXPECT_TRUE(made.valid()) << path;
    // The descriptor is moved into the open file, which owns it from here on.
    return std::make_unique<LinuxOpenFile>(std::move(made));
  }
};

TEST_F(OpenFileTest, WritesAndReadsAtPositions) {
  const std::unique_ptr<LinuxOpenFile> file = created(at("f"));
  ASSERT_EQ(file->write_at(0, bytes_of("HELLO")), Failure::none);
  ASSERT_EQ(file->write_at(5, bytes_of("!")), Failure::none);
  ASSERT_EQ(file->write_at(1, bytes_of("A")), Failure::none);
  // Writing at 8 leaves a gap behind the six bytes of "HALLO!", which reads as two zero bytes and
  // makes the size 9.
  ASSERT_EQ(file->write_at(8, bytes_of("Z")), Failure::none);
  std::int64_t size = 0;
  ASSERT_EQ(file->size(size), Failure::none);
  EXPECT_EQ(size, 9);

  const struct {
    std::int64_t offset;
    std::size_t wanted;
    // Texts with zero bytes are built with their length, as they would otherwise end at the first
    // zero.
    std::string expected;
  } reads[] = {
      {0, 9, std::string("HALLO!\0\0Z", 9)},
      {0, 20, std::string("HALLO!\0\0Z", 9)},
      {2, 2, "LL"},
      {8, 5, "Z"},
      {9, 5, ""},
      {100, 5, ""},
  };
  for (const auto& r : reads) {
    std::vector<std::uint8_t> into(r.wanted, 0xEE);
    // A count no case expects, so a call that does not set it is noticed. Reading at or past the
    // end must succeed and set it to 0.
    std::size_t got = 99;
    ASSERT_EQ(file->read_at(r.offset, into, got), Failure::none) << r.offset;
    EXPECT_EQ(std::string(into.begin(), into.begin() + static_cast<std::ptrdiff_t>(got)),
              r.expected)
        << r.offset;
  }
  EXPECT_EQ(contents_of("f"), std::string("HALLO!\0\0Z", 9));
}

TEST_F(OpenFileTest, NegativePositionsAreBadRecordNumbers) {
  const std::unique_ptr<LinuxOpenFile> file = created(at("f"));
  std::vector<std::uint8_t> into(1);
  std::size_t got = 0;
  EXPECT_EQ(file->read_at(-1, into, got), Failure::bad_record_number);
  EXPECT_EQ(file->write_at(-1, bytes_of("x")), Failure::bad_record_number);
  // One byte at the largest offset would end beyond what a signed 64-bit position can hold.
  EXPECT_EQ(file->write_at(INT64_MAX, bytes_of("x")), Failure::bad_record_number);
}

TEST_F(OpenFileTest, ReadOnlyHandleRefusesChanges) {
  make_file("f", "keep");
  std::unique_ptr<OpenFile> file;
  ASSERT_EQ(fs_.open(at("f"), Access::read_only, Lock::shared, file), Failure::none);
  EXPECT_EQ(file->write_at(0, bytes_of("x")), Failure::path_file_access_error);
  // Offset 4 is the end of "keep", so lengthening the file is refused as well as overwriting it.
  EXPECT_EQ(file->write_at(4, bytes_of("x")), Failure::path_file_access_error);
  EXPECT_EQ(contents_of("f"), "keep");
}

// The file size limit of a child process stands in for a full disk.
TEST_F(OpenFileTest, WriteBeyondTheSizeLimitIsDiskFull) {
  make_file("source", "0123456789ABCDEF");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Without this, going over the limit would kill the child by signal. Ignored, it makes the
    // write fail with an error that can be checked.
    std::signal(SIGXFSZ, SIG_IGN);
    // Ten bytes fit, so of the sixteen the first ten could be stored and the rest not. A write
    // that is only partly done must count as a full disk.
    const rlimit limit{10, 10};
    LinuxFileSystem fs;
    const std::unique_ptr<LinuxOpenFile> file = created(at("f"));
    std::unique_ptr<OpenFile> source;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 ||
        fs.open(at("source"), Access::read_only, Lock::shared, source) != Failure::none) {
      ::_exit(9);
    }
    // Each check has its own bit, so an exit status of 5 means the first and third failed. The 9
    // for a failed preparation cannot be confused with them, as the bits add up to 7 at most.
    int wrong = 0;
    if (file->write_at(0, bytes_of("0123456789ABCDEF")) != Failure::disk_full) {
      wrong |= 1;
    }
    if (file->write_at(20, bytes_of("x")) != Failure::disk_full) {
      wrong |= 2;
    }
    if (file->copy_from(*source, 0, 16, 0) != Failure::disk_full) {
      wrong |= 4;
    }
    ::_exit(wrong);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---------------------------------------------------------------------------

TEST(ErrnoMappingTest, NamesTheFailure) {
  // The same error can mean different things. ENOENT on opening is about the file, but on creating
  // about the directory that should hold it. ENOSPC on writing is a full disk, while on creating
  // or renaming there is no room for the entry. EWOULDBLOCK means a lock held elsewhere only when
  // a lock was asked for.
  const struct {
    int error;
    Operation operation;
    Failure expected;
  } cases[] = {
      {ENOENT, Operation::open, Failure::file_not_found},
      {ENOENT, Operation::rename, Failure::file_not_found},
      {ENOENT, Operation::create, Failure::path_not_found},
      {ENOENT, Operation::look_up, Failure::path_not_found},
      {ENOTDIR, Operation::open, Failure::path_not_found},
      {ENOTDIR, Operation::create, Failure::path_not_found},
      {ENAMETOOLONG, Operation::open, Failure::bad_file_name},
      {ENAMETOOLONG, Operation::look_up, Failure::bad_file_name},
      {ENOSPC, Operation::write, Failure::disk_full},
      {EDQUOT, Operation::write, Failure::disk_full},
      {EFBIG, Operation::write, Failure::disk_full},
      {ENOSPC, Operation::create, Failure::too_many_files},
      {EDQUOT, Operation::create, Failure::too_many_files},
      {ENOSPC, Operation::rename, Failure::too_many_files},
      {EROFS, Operation::open, Failure::permission_denied},
      {EROFS, Operation::create, Failure::permission_denied},
      {EIO, Operation::read, Failure::device_io_error},
      {EIO, Operation::write, Failure::device_io_error},
      {ENXIO, Operation::open, Failure::device_unavailable},
      {ENODEV, Operation::open, Failure::device_unavailable},
      {EACCES, Operation::open, Failure::path_file_access_error},
      {EPERM, Operation::rename, Failure::path_file_access_error},
      {EISDIR, Operation::open, Failure::path_file_access_error},
      {EMFILE, Operation::open, Failure::path_file_access_error},
      {ENFILE, Operation::create, Failure::path_file_access_error},
      {EEXIST, Operation::create, Failure::path_file_access_error},
      {EBADF, Operation::write, Failure::path_file_access_error},
      {EWOULDBLOCK, Operation::lock, Failure::permission_denied},
      {EWOULDBLOCK, Operation::read, Failure::path_file_access_error},
      {ELOOP, Operation::open, Failure::path_file_access_error},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_from_errno(c.error, c.operation), c.expected)
        << std::strerror(c.error) << " in operation " << static_cast<int>(c.operation);
  }
}

// ---------------------------------------------------------------------------

class StaleTemporariesTest : public TempDirTest {};

// What killed runs may have left beside an output, and whether the next run takes it away.
TEST_F(StaleTemporariesTest, TakesOnlyOwnUnlockedLeftoversUntouchedForAnHour) {
  struct Case {
    const char* name;
    int minutes_untouched;
    bool second_link;  // a kill between the link and the unlink that give the final name
    bool locked;       // by a live run
    bool foreign;      // another user's
    bool removed;
  };
  // The cases at 61 and 59 minutes lie on either side of the hour. Names to be taken have six
  // characters after ".vlk", so the seven of ".vlkTooLong" mark it as something else, however old
  // it is.
  const Case cases[] = {
      {".vlkOldOne", 61, false, false, false, true},
      {".vlkLinked", 61, true, false, false, true},
      {".vlkRecent", 59, false, false, false, false},
      {".vlkLocked", 61, false, true, false, false},
      {".vlkOthers", 61, false, false, true, false},
      {".vlkMyOwnX", 61, false, false, false, false},  // the running one's own
      {".vlkTooLong", 61, false, false, false, false},
  };
  std::vector<Descriptor> locks;
  for (const Case& c : cases) {
    // Only root can give a file away, so other users leave this case out here and in the check
    // below.
    if (c.foreign && ::geteuid() != 0) {
      continue;
    }
    make_file(c.name, "left", 0600);
    if (c.second_link) {
      ASSERT_EQ(::link(at(c.name).c_str(), at("kept.tap").c_str()), 0);
    }
    if (c.foreign) {
      ASSERT_EQ(::chown(at(c.name).c_str(), 2, 2), 0);
    }
    if (c.locked) {
      // The descriptors stay in the vector until the test ends, so the lock is still held while
      // the leftovers are cleared.
      locks.emplace_back(::open(at(c.name).c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_EQ(::flock(locks.back().get(), LOCK_EX), 0);
    }
    const timespec then{::time(nullptr) - c.minutes_untouched * 60, 0};
    const timespec times[2] = {then, then};
    // The times come last, after the file has been written. Its change time stays recent all the
    // same, so the hour can only be measured by the times set here.
    ASSERT_EQ(::utimensat(AT_FDCWD, at(c.name).c_str(), times, 0), 0);
  }
  const Descriptor directory{::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  // The second argument is the name in use by the run that clears up, which must stay although it
  // is old enough and unlocked.
  remove_stale_temporaries(directory.get(), ".vlkMyOwnX");
  for (const Case& c : cases) {
    if (!c.foreign || ::geteuid() == 0) {
      EXPECT_EQ(exists(c.name), !c.removed) << c.name;
    }
  }
  // Removing ".vlkLinked" takes away one of two names of the file, so its contents live on under
  // the final one.
  EXPECT_EQ(contents_of("kept.tap"), "left");
}

}  // namespace
}  // namespace vorlenka::platform
