// The real binary on real files in a scratch directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/expected_output.hpp"
#include "support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
using vorlenka::testing::abc_item;
using vorlenka::testing::banner_bytes;
using vorlenka::testing::Bytes;
using vorlenka::testing::ChildRun;

// Googletest builds a new fixture for each test, so each starts with its own scratch directory.
// The program runs as a child with that directory as its working directory, which is why the tests
// can pass bare file names.
class EndToEnd : public ::testing::Test {
 protected:
  void TearDown() override {
    // A test may leave the directory without write permission.
    std::error_code ignored;
    // Runs before dir_ is destroyed. The error_code overload keeps a failure from throwing, and
    // add leaves the other permission bits alone.
    fs::permissions(dir_.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }

  void write_file(const std::string& name, const Bytes& bytes) { dir_.write(name, bytes); }
  Bytes read_file(const std::string& name) const { return dir_.read(name); }

  // Directory order is unspecified, so the names are sorted to be compared with fixed lists;
  // capitals sort first, as in Game.Tap before game.bin. Hidden files are listed too, so a
  // leftover temporary file shows up. Subdirectories are named but not entered.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  // Runs the program in the scratch directory; file_size_limit, when 0 or
  // more, is the child's RLIMIT_FSIZE.
  ChildRun run(const std::vector<std::string>& args, long file_size_limit = -1) const {
    return vorlenka::testing::run_in(
        dir_.path(), vorlenka::testing::program_under_test(VORLENKA_BINARY), args, file_size_limit);
  }

  fs::path path_of(const std::string& name) const { return dir_.path() / name; }

  vorlenka::testing::ScratchDirectory dir_;
};

// What an output file holds before a run. Tests compare the whole file with it afterwards to show
// that a refused run changed nothing.
const Bytes old_tape = {0x02, 0x00, 0xFF, 0xFF};
const Bytes abc = {0x61, 0x62, 0x63};

// Needs an output that ends in CRLF and has another CRLF before that. For "a\r\nb\r\n" the cut
// leaves "a\r\nb", the last CRLF is at 1, and the text from 3 on is "b".
std::string last_line(const std::string& output) {
  const std::string trimmed = output.substr(0, output.size() - 2);
  return trimmed.substr(trimmed.rfind("\r\n") + 2);
}

// True for a run that ended with a failure: status 2 and the fatal report as its last line. The
// address that follows varies and is not compared.
bool reports(const ChildRun& result, const std::string& failure) {
  return result.status == 2 &&
         last_line(result.output).starts_with(failure + " in module VORLENKA at address ");
}

TEST_F(EndToEnd, ALowerCaseFileTypedInUpperCaseIsFoundAndTheOutputTakesTheTypedSpelling) {
  write_file("game.bin", abc);
  const ChildRun result = run({"GAME.BIN", "Game.Tap", "-a32768", "-v"});
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.output.starts_with(banner_bytes));
  EXPECT_NE(result.output.find("\r\n   Input file: GAME.BIN (3 bytes)\r\n"), std::string::npos);
  EXPECT_TRUE(result.output.ends_with("Writing Checksum...DONE\r\nFinished!\r\n"));
  EXPECT_EQ(
      read_file("Game.Tap"),
      (Bytes{0x13, 0x00, 0x00, 0x03, 0x47, 0x41, 0x4D, 0x45, 0x2E, 0x42, 0x49, 0x4E, 0x20, 0x20,
             0x03, 0x00, 0x00, 0x80, 0x00, 0x80, 0x65, 0x05, 0x00, 0xFF, 0x61, 0x62, 0x63, 0x9F}));
  // The output keeps its typed capitals, the input its own name on disk, and no third file, such
  // as a GAME.BIN, has appeared.
  EXPECT_EQ(names(), (std::vector<std::string>{"Game.Tap", "game.bin"}));
}

TEST_F(EndToEnd, RefusedOutputsAreLeftAsTheyWereWithNoTemporaryFile) {
  const struct {
    std::string name;
    std::vector<std::string> args;
    bool read_only;
    bool locked;
    std::string failure;
  } cases[] = {
      {"read-only, replacing", {"in.bin", "out.tap"}, true, false, "Path/File access error"},
      {"read-only, appending", {"in.bin", "out.tap", "-e"}, true, false, "Path/File access error"},
      {"locked, replacing", {"in.bin", "out.tap"}, false, true, "Permission denied"},
      {"locked, appending", {"in.bin", "out.tap", "-e"}, false, true, "Permission denied"},
  };
  for (const auto& c : cases) {
    write_file("in.bin", abc);
    write_file("out.tap", old_tape);
    chmod(path_of("out.tap").c_str(), c.read_only ? 0444 : 0644);
    // flock works on a descriptor opened for reading only, so this open also suits the rows where
    // the file has mode 0444.
    const int lock_fd = open(path_of("out.tap").c_str(), O_RDONLY);
    if (c.locked) {
      // The lock belongs to this open file description, so it conflicts with one the child takes
      // through its own open. LOCK_NB makes the test fail at once instead of hanging if the lock
      // is taken.
      ASSERT_EQ(flock(lock_fd, LOCK_EX | LOCK_NB), 0);
    }
    const ChildRun result = run(c.args);
    // Closed only after the child has finished; closing earlier would drop the lock while the
    // child still runs.
    close(lock_fd);
    EXPECT_TRUE(reports(result, c.failure)) << c.name << ":\n" << result.output;
    EXPECT_EQ(read_file("out.tap"), old_tape) << c.name;
    EXPECT_EQ(names(), (std::vector<std::string>{"in.bin", "out.tap"})) << c.name;
  }
}

TEST_F(EndToEnd, AFileSizeLimitIsADiskFullThatLeavesTheOutputAsItWas) {
  write_file("in.bin", Bytes(5000, 0x55));
  for (const bool append : {false, true}) {
    write_file("out.tap", old_tape);
    std::vector<std::string> args{"in.bin", "out.tap", "-a16384"};
    if (append) {
      args.emplace_back("-e");
    }
    // The 5000 input bytes cannot fit in a file limited to 1024. By default a write past the limit
    // ends a process with SIGXFSZ, so the expected report also needs the child to outlive that
    // signal.
    const ChildRun result = run(args, 1024);
    EXPECT_TRUE(reports(result, "Disk full")) << result.output;
    EXPECT_EQ(read_file("out.tap"), old_tape) << append;
    EXPECT_EQ(names(), (std::vector<std::string>{"in.bin", "out.tap"})) << append;
  }
}

TEST_F(EndToEnd, NamesThatReachNoUsableFileEndTheRunWithTheirFailure) {
  write_file("in.bin", abc);
  // Serves two purposes: it is the directory given as input or output, and it has to exist for
  // sub/../IN.BIN to resolve back to in.bin.
  fs::create_directory(path_of("sub"));
  const struct {
    std::vector<std::string> args;
    std::string failure;
  } cases[] = {
      {{"in.bin", "nodir/out.tap"}, "Path not found"},
      {{"in.bin", "./in.bin"}, "File already open"},
      {{"in.bin", "sub/../IN.BIN"}, "File already open"},
      {{"in.bin", "./in.bin", "-e"}, "File already open"},
      {{"missing.bin", "out.tap"}, "File not found"},
      {{"in.bin", "out.tap", "-pmissing.tap"}, "File not found"},
      {{"sub", "out.tap"}, "Path/File access error"},
      {{"in.bin", "sub"}, "Path/File access error"},
      {{"in.bin", "out?.tap"}, "Bad file name"},
  };
  // All rows share one directory, so each must leave just in.bin and sub, or the next would start
  // from a different state.
  for (const auto& c : cases) {
    const ChildRun result = run(c.args);
    EXPECT_TRUE(reports(result, c.failure)) << c.args[1] << ":\n" << result.output;
    EXPECT_EQ(read_file("in.bin"), abc);
    EXPECT_EQ(names(), (std::vector<std::string>{"in.bin", "sub"})) << c.args[1];
  }
}

TEST_F(EndToEnd, PrependOfTheOutputUnderAnotherSpellingIsAnError) {
  write_file("in.bin", abc);
  write_file("out.tap", old_tape);
  // A hard link is a second name for the same file, so comparing names, even with case and ./
  // evened out, would not reveal it.
  link(path_of("out.tap").c_str(), path_of("hard.tap").c_str());
  for (const std::string prepend : {"-p./out.tap", "-pOUT.TAP", "-phard.tap"}) {
    const ChildRun result = run({"in.bin", "out.tap", prepend});
    // An error in the arguments ends with status 1 and its own message, unlike the failures above,
    // which end with 2 and a fatal report.
    EXPECT_EQ(result.status, 1) << prepend;
    EXPECT_TRUE(result.output.ends_with(
        "Error - You cannot prepend a file that is also the Input or Output file. \r\n\r\n"))
        << prepend << ":\n"
        << result.output;
    EXPECT_EQ(read_file("out.tap"), old_tape);
  }
}

TEST_F(EndToEnd, ReplaceAppendAndPrependMakeTheExpectedTape) {
  write_file("in.bin", abc);
  write_file("loader.tap", old_tape);
  // The first run makes out.tap from the loader and one item, the second appends the same item, so
  // the order of the two matters: old_tape, then abc_item twice.
  ASSERT_EQ(run({"in.bin", "out.tap", "-sABC", "-ploader.tap"}).status, 0);
  ASSERT_EQ(run({"in.bin", "out.tap", "-sABC", "-e"}).status, 0);
  Bytes expected = old_tape;
  expected.insert(expected.end(), abc_item.begin(), abc_item.end());
  expected.insert(expected.end(), abc_item.begin(), abc_item.end());
  EXPECT_EQ(read_file("out.tap"), expected);
  struct stat status {};
  ASSERT_EQ(stat(path_of("out.tap").c_str(), &status), 0);
  // The mask can only be read by setting it, so it is set to 0 and put back on the next line.
  const mode_t mask = umask(0);
  umask(mask);
  // The new file must have the mode an ordinary create gives: with a mask of 022 that is 0644. One
  // left with the 0600 of mkstemp would fail here.
  EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
}

// Status 0 covers a run without arguments and one with an unknown option, which is ignored with a
// warning; 1 a missing output name or a refused value; 2 a number too large to take.
TEST_F(EndToEnd, ExitStatusTellsNormalEndErrorAndFailureApart) {
  write_file("in.bin", abc);
  EXPECT_EQ(run({}).status, 0);
  EXPECT_EQ(run({"in.bin", "out.tap", "-x"}).status, 0);
  EXPECT_EQ(run({"in.bin"}).status, 1);
  EXPECT_EQ(run({"in.bin", "out.tap", "-a0"}).status, 1);
  EXPECT_EQ(run({"in.bin", "out.tap", "-a99999999999"}).status, 2);
}

// Standard output redirected by the shell into one of the run's files: the
// run writes nothing anywhere and says why on standard error alone.
TEST_F(EndToEnd, StandardOutputIntoOneOfTheRunsFilesChangesNothing) {
  // The shell opens the redirection before the program starts, so the rows use >> or 1<>, which
  // keep the contents; a plain > would empty the file first. The row with missing.bin expects the
  // redirection message, not File not found, so that check has to win. The row with log.txt is the
  // counterpart that must go through.
  const struct {
    std::string redirected;  // the program's arguments and its standard output
    int status;
  } cases[] = {
      {"in.bin s.tap -e -ssecond >> s.tap", 1}, {"missing.bin s.tap 1<> s.tap", 1},
      {"in.bin s.tap -a0 >> s.tap", 1},         {"in.bin new.tap >> in.bin", 1},
      {"in.bin new.tap -pS.TAP >> s.tap", 1},   {"in.bin s.tap -e >> log.txt", 0},
  };
  for (const auto& c : cases) {
    write_file("in.bin", abc);
    write_file("s.tap", old_tape);
    // After -c and its command, sh takes the next argument as $0, so the program's path needs no
    // quoting inside the command. With exec the program replaces the shell, and the status is its
    // own.
    const ChildRun result =
        vorlenka::testing::run_in(dir_.path(), "/bin/sh",
                                  {"-c", "exec \"$0\" " + c.redirected + " 2> err.txt",
                                   vorlenka::testing::program_under_test(VORLENKA_BINARY)});
    EXPECT_EQ(result.status, c.status) << c.redirected;
    const Bytes error = read_file("err.txt");
    if (c.status == 0) {
      EXPECT_TRUE(error.empty()) << c.redirected;
      // The three-byte input makes an item of 28 bytes, appended to the four already there.
      EXPECT_EQ(read_file("s.tap").size(), old_tape.size() + 28) << c.redirected;
      continue;
    }
    EXPECT_EQ(std::string(error.begin(), error.end()),
              "vorlenka: standard output is a file this run reads or writes; nothing was done.\n")
        << c.redirected;
    EXPECT_EQ(read_file("s.tap"), old_tape) << c.redirected;
    EXPECT_EQ(read_file("in.bin"), abc) << c.redirected;
    EXPECT_FALSE(fs::exists(path_of("new.tap"))) << c.redirected;
  }
}

// With standard error there too (>> s.tap 2>&1), not even the reason goes in.
TEST_F(EndToEnd, StandardOutputAndErrorIntoTheOutputChangeNothing) {
  write_file("in.bin", abc);
  write_file("s.tap", old_tape);
  const ChildRun result =
      vorlenka::testing::run_in(dir_.path(), "/bin/sh",
                                {"-c", "exec \"$0\" in.bin s.tap -e >> s.tap 2>&1",
                                 vorlenka::testing::program_under_test(VORLENKA_BINARY)});
  // Both streams point at s.tap, so the status is the only sign of the refusal; a message written
  // anywhere would have made the file longer.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(read_file("s.tap"), old_tape);
}

// Quiet, standard output stays empty and standard error carries one line per
// message; with standard error into one of the run's files, nothing at all.
TEST_F(EndToEnd, AQuietRunWritesOnlyItsMessagesToStandardError) {
  // A quiet message names its subject, which is the file or, for a bad number, the argument
  // itself. The first row adds -v to show that it prints nothing under -q.
  const struct {
    std::string redirected;  // the program's arguments and its standard error
    int status;
    std::string errors;  // what err.txt holds
    Bytes tape;          // s.tap after the run
  } cases[] = {
      {"in.bin s.tap -e -q -v 2> err.txt", 0, "",
       [] {
         // Built by a lambda called on the spot because -e appends: the expected tape is old_tape
         // followed by the new item.
         Bytes tape = old_tape;
         tape.insert(tape.end(), {0x13, 0x00, 0x00, 0x03, 'I',  'N',  '.',  'B',  'I',  'N',
                                  ' ',  ' ',  ' ',  ' ',  0x03, 0x00, 0x00, 0xC0, 0x00, 0x80,
                                  0x2C, 0x05, 0x00, 0xFF, 0x61, 0x62, 0x63, 0x9F});
         return tape;
       }()},
      {"nosuch.bin s.tap -q 2> err.txt", 2, "vorlenka: nosuch.bin: File not found\n", old_tape},
      {"in.bin s.tap -q -a1E400 2> err.txt", 2, "vorlenka: -a1E400: Overflow\n", old_tape},
      {"in.bin s.tap -q -a08000H -x 2> err.txt",
       0,
       "vorlenka: Warning - -X is not a valid option. Ignoring.\n",
       {0x13, 0x00, 0x00, 0x03, 'I',  'N',  '.',  'B',  'I',  'N',  ' ',  ' ',  ' ',  ' ',
        0x03, 0x00, 0x00, 0x80, 0x00, 0x80, 0x6C, 0x05, 0x00, 0xFF, 0x61, 0x62, 0x63, 0x9F}},
      {"in.bin s.tap -e -q 2>> s.tap", 1, "", old_tape},
  };
  for (const auto& c : cases) {
    write_file("in.bin", abc);
    write_file("s.tap", old_tape);
    // Emptied for each row because the last one sends standard error elsewhere and would otherwise
    // find the warning of the row before.
    write_file("err.txt", {});
    const ChildRun result = vorlenka::testing::run_in(
        dir_.path(), "/bin/sh", {"-c", "exec \"$0\" " + c.redirected, VORLENKA_BINARY});
    EXPECT_EQ(result.status, c.status) << c.redirected;
    EXPECT_EQ(result.output, "") << c.redirected;  // standard output, and error when not err.txt
    const Bytes errors = read_file("err.txt");
    EXPECT_EQ(std::string(errors.begin(), errors.end()), c.errors) << c.redirected;
    EXPECT_EQ(read_file("s.tap"), c.tape) << c.redirected;
  }
}

// A pseudo-file tells a size of 0 and has contents: it is not the file measured.
TEST_F(EndToEnd, APseudoFileAsInputOrPrependFileIsAnAccessError) {
  write_file("in.bin", abc);
  write_file("out.tap", old_tape);
  // One row uses the pseudo-file as input, the other as the file to prepend, since both are
  // measured and then read. /proc/self is resolved by the process that opens it, so the child
  // meets its own status.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/proc/self/status", "out.tap", "-sproc"},
        std::vector<std::string>{"in.bin", "out.tap", "-p/proc/self/status"}}) {
    const ChildRun result = run(args);
    EXPECT_TRUE(reports(result, "Path/File access error")) << args[0] << "\n" << result.output;
    EXPECT_EQ(read_file("out.tap"), old_tape);
  }
}

}  // namespace
