// GoogleTest's main, and child modes for the tests that need a process to end
// abruptly or a console to interrupt:
//   --abandon-new-file NAME: starts a new file for the output NAME, writes to it
//     and ends the process with status 3, running no destructor;
//   --ctrl-c-while-writing NAME publish|abandon: starts a new file for NAME, has
//     Ctrl-C sent to the console and, once the Ctrl-C has come, writes the new
//     file and publishes it or throws it away, saying so on standard output;
//     the Ctrl-C is to end the process then, before it says "continued"
//     (status 5: the Ctrl-C never came);
//   --key-wait: says "waiting", waits for a key as the fatal report does, says
//     "key", then shows as "left[...]" the characters typed after it up to a
//     full stop (or in the next 60 s);
//   --screen-after ROWS PROGRAM [ARGS...]: runs PROGRAM on this console, then
//     writes the console's rows up to the cursor to the file ROWS, in UTF-8,
//     without their trailing blanks.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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
  std::unique_ptr<vorlenka::platform::NewFile> file;
  const std::uint8_t bytes[] = {1, 2, 3};
  if (files.create_new(output, file) != vorlenka::Failure::none ||
      file->write_at(0, bytes) != vorlenka::Failure::none) {
    return 1;
  }
  ExitProcess(3);
}

int ctrl_c_while_writing(const char* output, bool publish) {
  vorlenka::platform::WindowsFileSystem files;
  std::unique_ptr<vorlenka::platform::NewFile> file;
  const std::uint8_t bytes[] = {'n', 'e', 'w'};
  if (files.create_new(output, file) != vorlenka::Failure::none) {
    return 1;
  }
  ctrl_c_noticed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  (void)SetConsoleCtrlHandler(notice_ctrl_c, TRUE);
  if (GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) == FALSE) {
    return 4;  // no console to interrupt
  }
  // The console's handlers run in a thread of their own.
  if (WaitForSingleObject(ctrl_c_noticed, 60000) != WAIT_OBJECT_0) {
    return 5;
  }
  if (file->write_at(0, bytes) != vorlenka::Failure::none ||
      (publish &&
       file->publish(vorlenka::platform::Placement::replace, nullptr) != vorlenka::Failure::none)) {
    return 1;
  }
  std::puts(publish ? "published" : "discarded");
  (void)std::fflush(stdout);
  file.reset();
  Sleep(3000);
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

int screen_after(const char* rows_file, int argc, char** argv) {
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
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO screen{};
  if (GetConsoleScreenBufferInfo(output, &screen) == FALSE) {
    return 1;
  }
  std::ofstream rows(rows_file, std::ios::binary);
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
  if (argc == 4 && std::strcmp(argv[1], "--ctrl-c-while-writing") == 0) {
    return ctrl_c_while_writing(argv[2], std::strcmp(argv[3], "publish") == 0);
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
