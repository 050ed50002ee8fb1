#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Scratch directories and child processes for the tests of the Windows layer.
namespace vorlenka::testing {

using Bytes = std::vector<std::uint8_t>;

// A fresh directory under the temporary directory, removed with everything in it.
class WindowsScratch {
 public:
  WindowsScratch();
  ~WindowsScratch();
  WindowsScratch(const WindowsScratch&) = delete;
  WindowsScratch& operator=(const WindowsScratch&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The name of a file in the directory, in UTF-8, as the layer takes it.
  std::string name(const std::filesystem::path& file) const;
  void write(const std::filesystem::path& file, const Bytes& bytes) const;
  Bytes read(const std::filesystem::path& file) const;
  std::vector<std::wstring> entries() const;

 private:
  std::filesystem::path path_;
};

Bytes bytes_of(std::string_view text);

// Files at full paths of any length: made, written and read in the long form
// (\\?\C:\...), which knows no limit of MAX_PATH characters.
// A folder under base, made with the folders on the way, whose own full path
// has exactly length characters.
std::wstring deep_folder(const std::filesystem::path& base, std::size_t length);
void write_at_full_path(const std::wstring& full, const Bytes& bytes);
Bytes read_at_full_path(const std::wstring& full);

// A second handle on a file, as another program would hold it.
class OtherHandle {
 public:
  OtherHandle(const std::filesystem::path& file, DWORD access, DWORD share);
  ~OtherHandle();
  OtherHandle(const OtherHandle&) = delete;
  OtherHandle& operator=(const OtherHandle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// What CreateFileW says when another program asks for the file now.
DWORD error_of_opening(const std::filesystem::path& file, DWORD access, DWORD share);

struct ProgramRun {
  DWORD status = 0;
  std::string output;  // every byte of standard output
  bool ended = true;   // false: still running after the time allowed, then ended
};

// Runs program with the command-line words after its name, in dir, with
// standard input NUL and output as given: captured (standard error with it),
// or NUL.
enum class Streams { output_to_file, both_to_nul };
ProgramRun run_program_in(const std::filesystem::path& dir, const std::filesystem::path& program,
                          const std::wstring& arguments, Streams streams = Streams::output_to_file);

// The program's own executable, and vorlenka.exe beside the build's top.
std::filesystem::path this_program();
std::filesystem::path vorlenka_exe();

}  // namespace vorlenka::testing
