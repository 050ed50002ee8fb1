// GoogleTest's main, and child modes for the tests that need a process to end
// abruptly or a console to interrupt:
//   --abandon-new-file NAME: starts a new file for the output NAME, writes to it
//     and ends the process with status 3, running no destructor;
//   --ctrl-c-while-writing publish|abandon ARGS...: runs the program in this
//     process on the console, with the words ARGS, through file services that
//     have Ctrl-C sent to the console once the new file exists and wait for it
//     to come (status 5: it never came); with abandon, every file opened after
//     that fails ("Device I/O error"), so that the new file is thrown away. The
//     Ctrl-C is to end the process once the new file is published or gone,
//     before the run says anything more and before this mode says "continued";
//   --key-wait: says "waiting", waits for a key as the fatal report does, says
//     "key", then shows as "left[...]" the characters typed after it up to a
//     full stop (or in the next 60 s);
//   --screen-after ROWS PROGRAM [ARGS...]: runs PROGRAM on this console, not
//     ended itself by a Ctrl-C sent to it, then writes to the file ROWS, in
//     UTF-8, a line "status" and PROGRAM's exit code in hex, and the console's
//     rows up to the cursor without their trailing blanks.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cli/driver.hpp"
#include "platform/windows/windows_console.hpp"
#include "platform/windows/windows_file_system.hpp"
#include "platform/windows/windows_text.hpp"

namespace {

HANDLE ctrl_c_noticed = nullptr;

// Called before the handler of the new file, which holds the Ctrl-C back.
BOOL WINAPI notice_ctrl_c(DWORD /*event*/) {
  (void)SetEvent(ctrl_c_noticed);
  return FALSE;
}

int abandon_new_file(const char* output) {
  vorlenka::platform::WindowsFileSystem files;
  std::unique_ptr<vorlenka::platform::Replacement> replacement;
  const std::uint8_t bytes[] = {1, 2, 3};
  const vorlenka::platform::ReplacementRequest request{
      .path = output, .append = false, .inputs = {}};
  if (files.begin_replacement(request, replacement) != vorlenka::Failure::none ||
      replacement->write(bytes) != vorlenka::Failure::none) {
    return 1;
  }
  ExitProcess(3);
}

// The layer's file services, which have Ctrl-C sent once the new file exists.
class InterruptingFiles final : public vorlenka::platform::FileSystem {
 public:
  explicit InterruptingFiles(bool abandon) : abandon_(abandon) {}
  bool interrupted() const { return interrupted_; }

  vorlenka::Failure resolve(std::string_view typed_name, std::string& path) override {
    return files_.resolve(typed_name, path);
  }
  vorlenka::Failure facts(const std::string& path, vorlenka::platform::FileFacts& facts) override {
    return files_.facts(path, facts);
  }
  vorlenka::Failure open(const std::string& path, vorlenka::platform::Access access,
                         vorlenka::platform::Lock lock,
                         std::unique_ptr<vorlenka::platform::OpenFile>& file) override {
    return abandon_ && interrupted_ ? vorlenka::Failure::device_io_error
                                    : files_.open(path, access, lock, file);
  }
  vorlenka::Failure begin_replacement(
      const vorlenka::platform::ReplacementRequest& request,
      std::unique_ptr<vorlenka::platform::Replacement>& replacement) override {
    const vorlenka::Failure failure = files_.begin_replacement(request, replacement);
    if (failure == vorlenka::Failure::none) {
      interrupted_ = send_ctrl_c();
    }
    return failure;
  }

 private:
  // Sends Ctrl-C to the console and waits until it has come.
  static bool send_ctrl_c() {
    ctrl_c_noticed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    (void)SetConsoleCtrlHandler(notice_ctrl_c, TRUE);
    // The console's handlers run in a thread of their own.
    return GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) != FALSE &&
           WaitForSingleObject(ctrl_c_noticed, 60000) == WAIT_OBJECT_0;
  }

  bool abandon_;
  bool interrupted_ = false;
  vorlenka::platform::WindowsFileSystem files_;
};

int ctrl_c_while_writing(bool abandon, int argc, char** argv) {
  std::string tail;
  for (int i = 0; i < argc; ++i) {
    tail += std::string(i == 0 ? "" : " ") + argv[i];
  }
  InterruptingFiles files(abandon);
  {
    vorlenka::platform::WindowsConsole console;
    (void)vorlenka::run_program(tail, console, files);
  }
  if (!files.interrupted()) {
    return 5;
  }
  std::puts("continued");
  return 0;
}

int key_wait() {
  vorlenka::platform::WindowsConsole console;
  std::puts("waiting");
  (void)std::fflush(stdout);
  console.wait_for_key();
  std::puts("key");
  (void)std::fflush(stdout);
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  std::wstring left;
  // Read up to an end mark, not for a while: on a loaded machine the typing may come late.
  const ULONGLONG until = GetTickCount64() + 60000;
  while (GetTickCount64() < until) {
    if (WaitForSingleObject(input, 100) != WAIT_OBJECT_0) {
      continue;
    }
    INPUT_RECORD record{};
    DWORD got = 0;
    if (ReadConsoleInputW(input, &record, 1, &got) == FALSE || got != 1 ||
        record.EventType != KEY_EVENT || record.Event.KeyEvent.bKeyDown == FALSE ||
        record.Event.KeyEvent.uChar.UnicodeChar < L' ') {
      continue;
    }
    if (record.Event.KeyEvent.uChar.UnicodeChar == L'.') {
      break;
    }
    left += record.Event.KeyEvent.uChar.UnicodeChar;
  }
  std::printf("left[%s]\n", vorlenka::platform::utf8_of(left).c_str());
  return 0;
}

// A Ctrl-C sent to the console's programs is for the program run, not for this one.
BOOL WINAPI ignore_ctrl_c(DWORD /*event*/) {
  return TRUE;
}

int screen_after(const char* rows_file, int argc, char** argv) {
  (void)SetConsoleCtrlHandler(ignore_ctrl_c, TRUE);
  std::string command;
  for (int i = 0; i < argc; ++i) {
    command += std::string(i == 0 ? "\"" : " \"") + argv[i] + "\"";
  }
  std::wstring wide_command;
  if (!vorlenka::platform::wide_of(command, wide_command)) {
    return 1;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(nullptr, wide_command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                     &startup, &process) == FALSE) {
    return 1;
  }
  (void)WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 0;
  (void)GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO screen{};
  if (GetConsoleScreenBufferInfo(output, &screen) == FALSE) {
    return 1;
  }
  std::ofstream rows(rows_file, std::ios::binary);
  char status_line[32];
  (void)std::snprintf(status_line, sizeof status_line, "status %08lX\n", status);
  rows << status_line;
  const SHORT last = screen.dwCursorPosition.X > 0
                         ? screen.dwCursorPosition.Y
                         : static_cast<SHORT>(screen.dwCursorPosition.Y - 1);
  std::vector<wchar_t> row(static_cast<std::size_t>(screen.dwSize.X));
  for (SHORT y = 0; y <= last; ++y) {
    DWORD got = 0;
    if (ReadConsoleOutputCharacterW(output, row.data(), static_cast<DWORD>(row.size()), {0, y},
                                    &got) == FALSE) {
      return 1;
    }
    std::wstring text(row.data(), got);
    text.erase(text.find_last_not_of(L' ') + 1);
    rows << vorlenka::platform::utf8_of(text) << "\n";
  }
  return rows ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--abandon-new-file") == 0) {
    return abandon_new_file(argv[2]);
  }
  if (argc >= 3 && std::strcmp(argv[1], "--ctrl-c-while-writing") == 0) {
    return ctrl_c_while_writing(std::strcmp(argv[2], "abandon") == 0, argc - 3, argv + 3);
  }
  if (argc == 2 && std::strcmp(argv[1], "--key-wait") == 0) {
    return key_wait();
  }
  if (argc >= 4 && std::strcmp(argv[1], "--screen-after") == 0) {
    return screen_after(argv[2], argc - 3, argv + 3);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
