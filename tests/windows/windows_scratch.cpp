/*
 * Gives the Windows tests a private directory, file helpers for paths beyond MAX_PATH, handles
 * held open as another program would hold them, and a way to run a program and collect what it
 * prints. The directory lives as long as its WindowsScratch object, whose destructor removes it
 * with its contents. A run starts the program with inherited handles, empties its pipe on a second
 * thread while waiting for the end, and returns text and status together. Helpers that prepare
 * something throw when they cannot, whereas the reading ones give empty bytes for a missing file.
 */
#include "windows_scratch.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>

namespace vorlenka::testing {

namespace fs = std::filesystem;

namespace {

// Used for the run itself and once more for the wait after a forced end.
constexpr DWORD longest_run_ms = 30000;

// The process id keeps test programs running side by side apart, the serial number the directories
// within one. create_directory returns false for a name already there, and the next number is
// tried.
fs::path unique_directory() {
  static int serial = 0;
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const fs::path candidate = base / ("vorlenka-win-" + std::to_string(GetCurrentProcessId()) +
                                       "-" + std::to_string(++serial));
    if (fs::create_directory(candidate)) {
      return candidate;
    }
  }
  throw std::runtime_error("no scratch directory");
}

// A child process receives only handles marked as inheritable, which the attributes passed here
// do.
HANDLE inheritable(const wchar_t* name, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Removes a folder with everything in it, read-only files and paths of any length included.
void remove_tree(const std::wstring& long_path) {
  WIN32_FIND_DATAW found{};
  const HANDLE listing = FindFirstFileW((long_path + L"\\*").c_str(), &found);
  if (listing != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring entry = found.cFileName;
      // Following these two entries would lead back into the same folder or above it.
      if (entry == L"." || entry == L"..") {
        continue;
      }
      const std::wstring path = long_path + L"\\" + entry;
      // DeleteFileW refuses a read-only file, so the attribute is cleared first.
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        remove_tree(path);
      } else {
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(listing, &found) != FALSE);
    // The search has to be closed before the folder is removed, as it holds the folder open.
    FindClose(listing);
  }
  RemoveDirectoryW(long_path.c_str());
}

}  // namespace

WindowsScratch::WindowsScratch() : path_(unique_directory()) {}

WindowsScratch::~WindowsScratch() {
  // The prefix lifts the MAX_PATH limit, but also turns off the tidying of paths, so what follows
  // must be absolute and use backslashes.
  remove_tree(L"\\\\?\\" + path_.wstring());
}

std::string WindowsScratch::name(const fs::path& file) const {
  const std::u8string text = (path_ / file).u8string();
  return {text.begin(), text.end()};
}

void WindowsScratch::write(const fs::path& file, const Bytes& bytes) const {
  std::ofstream out(path_ / file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // A failed opening is noticed here too, since it leaves the stream in a failed state and the
  // write then does nothing.
  if (!out) {
    throw std::runtime_error("cannot write a scratch file");
  }
}

Bytes WindowsScratch::read(const fs::path& file) const {
  std::ifstream in(path_ / file, std::ios::binary);
  // A file that cannot be opened gives no bytes, just as an empty one does.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::wstring> WindowsScratch::entries() const {
  std::vector<std::wstring> found;
  for (const auto& entry : fs::directory_iterator(path_)) {
    found.push_back(entry.path().filename().wstring());
  }
  // The order of a directory listing is not specified; sorting lets tests compare it with a fixed
  // list.
  std::sort(found.begin(), found.end());
  return found;
}

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

std::wstring deep_folder(const fs::path& base, std::size_t length) {
  constexpr std::size_t longest_part = 200;
  std::wstring folder = base.wstring();
  // At least a separator and one letter must fit behind the base, and the base must be new:
  // create_directories returns false for an existing one.
  if (folder.size() + 2 > length || !fs::create_directories(base)) {
    throw std::runtime_error("no base folder for a deep one");
  }
  while (folder.size() < length) {
    const std::size_t left = length - folder.size();  // the separator included
    std::size_t part = std::min(left - 1, longest_part);
    // With 202 characters left, a part of 200 would leave one, enough for a separator only. The
    // part becomes 199, and the next round adds a separator and one letter.
    if (left - 1 - part == 1) {
      --part;  // no room is to be left for a separator alone
    }
    folder += L'\\' + std::wstring(part, L'd');
    if (CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr) == FALSE &&
        GetLastError() != ERROR_ALREADY_EXISTS) {
      throw std::runtime_error("cannot make a deep folder");
    }
  }
  return folder;
}

void write_at_full_path(const std::wstring& full, const Bytes& bytes) {
  const HANDLE file = CreateFileW((L"\\\\?\\" + full).c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  // The file is written only if it was opened, and a short write counts as a failure. The handle
  // is closed before anything is thrown.
  const bool whole =
      file != INVALID_HANDLE_VALUE &&
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != FALSE &&
      written == bytes.size();
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
  }
  if (!whole) {
    throw std::runtime_error("cannot write a file at a long path");
  }
}

Bytes read_at_full_path(const std::wstring& full) {
  const HANDLE file = CreateFileW((L"\\\\?\\" + full).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  Bytes bytes;
  if (file == INVALID_HANDLE_VALUE) {
    return bytes;
  }
  std::uint8_t buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) != FALSE && got > 0) {
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
  CloseHandle(file);
  return bytes;
}

// Nothing is thrown when the opening fails; the caller asks valid().
OtherHandle::OtherHandle(const fs::path& file, DWORD access, DWORD share)
    : handle_(CreateFileW(file.c_str(), access, share, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr)) {}

OtherHandle::~OtherHandle() {
  if (valid()) {
    CloseHandle(handle_);
  }
}

DWORD error_of_opening(const fs::path& file, DWORD access, DWORD share) {
  const HANDLE handle = CreateFileW(file.c_str(), access, share, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    // The error is fetched at once, before another call can replace it.
    return GetLastError();
  }
  CloseHandle(handle);
  return ERROR_SUCCESS;
}

// Reads a pipe until every handle on its writing end is closed.
std::string all_of_pipe(HANDLE reading) {
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  // On a pipe ReadFile fails once the last writing handle is closed, and that ends the loop.
  while (ReadFile(reading, buffer, sizeof buffer, &got, nullptr) != FALSE && got > 0) {
    text.append(buffer, got);
  }
  return text;
}

ProgramRun run_program_in(const fs::path& dir, const fs::path& program,
                          const std::wstring& arguments, Streams streams) {
  const HANDLE nul = inheritable(L"NUL", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
  // The output goes through a pipe, read to its end: that end comes only once the
  // program's own handle on it is closed, so that nothing of the run is left open.
  HANDLE reading = INVALID_HANDLE_VALUE;
  HANDLE writing = nul;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // With both_to_nul no pipe is made and reading stays invalid, which the code below uses as its
  // sign. The reading end is taken out of inheritance so that the program does not get it.
  if (streams == Streams::output_to_file &&
      (CreatePipe(&reading, &writing, &inherit, 0) == FALSE ||
       SetHandleInformation(reading, HANDLE_FLAG_INHERIT, 0) == FALSE)) {
    throw std::runtime_error("no pipe for the program's output");
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nul;
  startup.hStdOutput = writing;
  startup.hStdError = writing;
  // CreateProcessW may alter the command line in place, so it needs a buffer of its own. The
  // quoted program path becomes the first argument.
  std::wstring command = L"\"" + program.wstring() + L"\" " + arguments;
  PROCESS_INFORMATION process{};
  ProgramRun run;
  const BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, dir.c_str(), &startup, &process);
  // Saved before the handles are closed, as those calls may change the last error.
  const DWORD start_error = GetLastError();
  // As long as this process held a writing end, the reader would never come to the end of the
  // pipe.
  if (writing != nul) {
    CloseHandle(writing);
  }
  CloseHandle(nul);
  if (started == FALSE) {
    if (reading != INVALID_HANDLE_VALUE) {
      CloseHandle(reading);
    }
    throw std::runtime_error("cannot start " + program.string() + " (error " +
                             std::to_string(start_error) + ")");
  }
  std::thread reader;
  if (reading != INVALID_HANDLE_VALUE) {
    // A pipe holds a limited amount. If it were read only after the program's end, a long output
    // would block the program and the wait would time out.
    reader = std::thread([&run, reading] { run.output = all_of_pipe(reading); });
  }
  if (WaitForSingleObject(process.hProcess, longest_run_ms) != WAIT_OBJECT_0) {
    run.ended = false;
    TerminateProcess(process.hProcess, 99);
    // TerminateProcess returns before the process is gone, and until then its exit status is not
    // final.
    WaitForSingleObject(process.hProcess, longest_run_ms);
  }
  GetExitCodeProcess(process.hProcess, &run.status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (reader.joinable()) {
    // The thread writes into run.output, so it has to finish before run is returned and the handle
    // closed.
    reader.join();
    CloseHandle(reading);
  }
  return run;
}

fs::path this_program() {
  // Room for the longest path Windows handles, 32767 characters, and the closing null.
  std::wstring buffer(32768, L'\0');
  const DWORD length =
      GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(length);
  return fs::path(buffer);
}

fs::path vorlenka_exe() {
  // Starting from the test program's own folder makes the result independent of the current
  // directory.
  return (this_program().parent_path() / VORLENKA_EXE_FROM_TESTS).lexically_normal();
}

}  // namespace vorlenka::testing
