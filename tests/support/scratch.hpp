#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Scratch directories and child processes for the tests that run the real binary.
namespace vorlenka::testing {

using Bytes = std::vector<unsigned char>;

// A fresh directory under the system's temporary directory, removed with everything in it.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void write(const std::string& name, const Bytes& bytes) const;
  void write(const std::string& name, const std::string& text) const;
  Bytes read(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// The vorlenka the test runs: the one VORLENKA_PROGRAM names in the environment (a second
// build put through the same tests), otherwise the one built with the test.
std::string program_under_test(const std::string& built);

struct ChildRun {
  int status = -1;     // the exit status, or 128 + the signal that ended the child
  std::string output;  // standard output and standard error together
};

// Runs program in dir with stdin from /dev/null and waits for it; a file_size_limit of 0 or
// more becomes the child's RLIMIT_FSIZE.
ChildRun run_in(const std::filesystem::path& dir, const std::string& program,
                const std::vector<std::string>& args, long file_size_limit = -1);

// True when the environment says this is a CI run, where every tool is installed and a missing
// one is a fault rather than a reason to skip.
bool in_ci();

// Where two byte strings first differ, for a readable failure message.
std::string first_difference(const Bytes& ours, const Bytes& theirs);

}  // namespace vorlenka::testing
