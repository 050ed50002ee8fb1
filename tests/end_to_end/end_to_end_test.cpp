// The real binary on real files in a scratch directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

struct Result {
  int status = -1;
  std::string output;
};

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "vorlenka-e2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(dir_, ignored);
  }

  void write_file(const std::string& name, const Bytes& bytes) {
    std::ofstream out(dir_ / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }

  Bytes read_file(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  // Runs the program in the scratch directory with stdin from /dev/null;
  // file_size_limit, when given, is the child's RLIMIT_FSIZE.
  Result run(const std::vector<std::string>& args,
             std::optional<rlim_t> file_size_limit = std::nullopt) const {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
      return {};
    }
    const pid_t child = fork();
    if (child == 0) {
      dup2(pipe_fds[1], STDOUT_FILENO);
      const int null_fd = open("/dev/null", O_RDONLY);
      dup2(null_fd, STDIN_FILENO);
      close(pipe_fds[0]);
      if (chdir(dir_.c_str()) != 0) {
        _exit(127);
      }
      if (file_size_limit) {
        const rlimit limit{*file_size_limit, *file_size_limit};
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      std::vector<char*> argv{const_cast<char*>(VORLENKA_BINARY)};
      for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
      }
      argv.push_back(nullptr);
      execv(VORLENKA_BINARY, argv.data());
      _exit(127);
    }
    close(pipe_fds[1]);
    Result result;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
      result.output.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
  }

  fs::path dir_;
};

const Bytes old_tape = {0x02, 0x00, 0xFF, 0xFF};
const Bytes abc = {0x61, 0x62, 0x63};
const std::string banner = "VORLENKA version 0.3 (10/05/06)\r\n";

std::string last_line(const std::string& output) {
  const std::string trimmed = output.substr(0, output.size() - 2);
  return trimmed.substr(trimmed.rfind("\r\n") + 2);
}

bool reports(const Result& result, const std::string& failure) {
  return result.status == 2 &&
         last_line(result.output).starts_with(failure + " in module VORLENKA at address ");
}

TEST_F(EndToEnd, ALowerCaseFileTypedInUpperCaseIsFoundAndTheOutputTakesTheTypedSpelling) {
  write_file("game.bin", abc);
  const Result result = run({"GAME.BIN", "Game.Tap", "-a32768", "-v"});
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.output.starts_with(banner));
  EXPECT_NE(result.output.find("\r\n   Input file: GAME.BIN (3 bytes)\r\n"), std::string::npos);
  EXPECT_TRUE(result.output.ends_with("Writing Checksum...DONE\r\nFinished!\r\n"));
  EXPECT_EQ(
      read_file("Game.Tap"),
      (Bytes{0x13, 0x00, 0x00, 0x03, 0x47, 0x41, 0x4D, 0x45, 0x2E, 0x42, 0x49, 0x4E, 0x20, 0x20,
             0x03, 0x00, 0x00, 0x80, 0x00, 0x80, 0x65, 0x05, 0x00, 0xFF, 0x61, 0x62, 0x63, 0x9F}));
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
    chmod((dir_ / "out.tap").c_str(), c.read_only ? 0444 : 0644);
    const int lock_fd = open((dir_ / "out.tap").c_str(), O_RDONLY);
    if (c.locked) {
      ASSERT_EQ(flock(lock_fd, LOCK_EX | LOCK_NB), 0);
    }
    const Result result = run(c.args);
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
    const Result result = run(args, 1024);
    EXPECT_TRUE(reports(result, "Disk full")) << result.output;
    EXPECT_EQ(read_file("out.tap"), old_tape) << append;
    EXPECT_EQ(names(), (std::vector<std::string>{"in.bin", "out.tap"})) << append;
  }
}

TEST_F(EndToEnd, NamesThatReachNoUsableFileEndTheRunWithTheirFailure) {
  write_file("in.bin", abc);
  fs::create_directory(dir_ / "sub");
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
  for (const auto& c : cases) {
    const Result result = run(c.args);
    EXPECT_TRUE(reports(result, c.failure)) << c.args[1] << ":\n" << result.output;
    EXPECT_EQ(read_file("in.bin"), abc);
    EXPECT_EQ(names(), (std::vector<std::string>{"in.bin", "sub"})) << c.args[1];
  }
}

TEST_F(EndToEnd, PrependOfTheOutputUnderAnotherSpellingIsAnError) {
  write_file("in.bin", abc);
  write_file("out.tap", old_tape);
  link((dir_ / "out.tap").c_str(), (dir_ / "hard.tap").c_str());
  for (const std::string prepend : {"-p./out.tap", "-pOUT.TAP", "-phard.tap"}) {
    const Result result = run({"in.bin", "out.tap", prepend});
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
  ASSERT_EQ(run({"in.bin", "out.tap", "-sABC", "-ploader.tap"}).status, 0);
  ASSERT_EQ(run({"in.bin", "out.tap", "-sABC", "-e"}).status, 0);
  const Bytes item = {0x13, 0x00, 0x00, 0x03, 0x41, 0x42, 0x43, 0x20, 0x20, 0x20,
                      0x20, 0x20, 0x20, 0x20, 0x03, 0x00, 0x00, 0xC0, 0x00, 0x80,
                      0x20, 0x05, 0x00, 0xFF, 0x61, 0x62, 0x63, 0x9F};
  Bytes expected = old_tape;
  expected.insert(expected.end(), item.begin(), item.end());
  expected.insert(expected.end(), item.begin(), item.end());
  EXPECT_EQ(read_file("out.tap"), expected);
  struct stat status {};
  ASSERT_EQ(stat((dir_ / "out.tap").c_str(), &status), 0);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
}

TEST_F(EndToEnd, ExitStatusTellsNormalEndErrorAndFailureApart) {
  write_file("in.bin", abc);
  EXPECT_EQ(run({}).status, 0);
  EXPECT_EQ(run({"in.bin", "out.tap", "-x"}).status, 0);
  EXPECT_EQ(run({"in.bin"}).status, 1);
  EXPECT_EQ(run({"in.bin", "out.tap", "-a0"}).status, 1);
  EXPECT_EQ(run({"in.bin", "out.tap", "-a99999999999"}).status, 2);
}

}  // namespace
