/*
 * Gives tests a throwaway directory on the real disk and runs a program inside it as a child
 * process. The child's output and errors share one pipe, which the parent drains to its end before
 * it collects the exit status. The remaining helpers read the environment and describe where two
 * byte strings part.
 */
#include "support/scratch.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vorlenka::testing {

ScratchDirectory::ScratchDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vorlenka-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in pattern, so path_ is set from it only
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a scratch directory");
  }
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  // With an error code, remove_all reports a failure there instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void ScratchDirectory::write(const std::string& name, const Bytes& bytes) const {
  std::ofstream out(path_ / name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void ScratchDirectory::write(const std::string& name, const std::string& text) const {
  std::ofstream out(path_ / name, std::ios::binary);
  out << text;
}

Bytes ScratchDirectory::read(const std::string& name) const {
  std::ifstream in(path_ / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

namespace {

// Runs in the forked child and leaves by execv or _exit, which skips the exit handlers and
// buffered output copied from the parent.
[[noreturn]] void exec_child(const std::filesystem::path& dir, const std::string& program,
                             const std::vector<std::string>& args, int output_fd,
                             long file_size_limit) {
  dup2(output_fd, STDOUT_FILENO);
  dup2(output_fd, STDERR_FILENO);
  const int null_fd = open("/dev/null", O_RDONLY);
  dup2(null_fd, STDIN_FILENO);
  if (chdir(dir.c_str()) != 0) {
    _exit(127);
  }
  if (file_size_limit >= 0) {
    const auto bytes = static_cast<rlim_t>(file_size_limit);
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  // A relative program path is resolved from dir, because the directory has already changed, and
  // PATH is not searched.
  execv(program.c_str(), argv.data());
  _exit(127);
}

}  // namespace

std::string program_under_test(const std::string& built) {
  const char* named = std::getenv("VORLENKA_PROGRAM");
  return named != nullptr && *named != '\0' ? std::string(named) : built;
}

ChildRun run_in(const std::filesystem::path& dir, const std::string& program,
                const std::vector<std::string>& args, long file_size_limit) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) {
    return {};
  }
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    exec_child(dir, program, args, pipe_fds[1], file_size_limit);
  }
  // The parent must close its own write end, or the loop below would never see the end of the
  // output.
  close(pipe_fds[1]);
  ChildRun run;
  char buffer[4096];
  ssize_t got = 0;
  // Draining comes before waitpid, since a child that fills the pipe would block and never exit.
  while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
    run.output.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipe_fds[0]);
  int status = 0;
  // After a failed fork, status stays at -1.
  if (child < 0 || waitpid(child, &status, 0) != child) {
    return run;
  }
  // A child ended by signal 9 gives 137.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

std::string first_difference(const Bytes& ours, const Bytes& theirs) {
  // Given both ends, mismatch stops at the shorter string, so a pure prefix differs at its own
  // length and has no byte values to show.
  const auto [mine, other] = std::mismatch(ours.begin(), ours.end(), theirs.begin(), theirs.end());
  if (mine == ours.end() && other == theirs.end()) {
    return "no difference";
  }
  std::string text = "lengths " + std::to_string(ours.size()) + " and " +
                     std::to_string(theirs.size()) + ", first difference at offset " +
                     std::to_string(mine - ours.begin());
  if (mine != ours.end() && other != theirs.end()) {
    text += ": ours " + std::to_string(*mine) + ", theirs " + std::to_string(*other);
  }
  return text;
}

}  // namespace vorlenka::testing
