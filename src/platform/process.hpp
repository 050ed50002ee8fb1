#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "platform/console_port.hpp"
#include "platform/file_system.hpp"

namespace vorlenka::platform {

// The character type of the arguments the operating system passes.
#ifdef _WIN32
using NativeChar = wchar_t;
#else
using NativeChar = char;
#endif

// What the operating system gives one run: its arguments (the words after
// the program's name, as UTF-8 text), its console and its file services, all
// set up before the first of them is used.
class Process {
 public:
  Process(int argc, NativeChar** argv);
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  std::span<const std::string_view> arguments() const;
  ConsolePort& console();
  FileSystem& files();

 private:
  // Each system's constructor makes its pieces, then hands out what the run is given.
  void hand_out(std::span<const std::string_view> arguments, ConsolePort& console,
                FileSystem& files);

  struct Pieces;
  std::unique_ptr<Pieces> pieces_;
  std::span<const std::string_view> arguments_;
  ConsolePort* console_ = nullptr;
  FileSystem* files_ = nullptr;
};

}  // namespace vorlenka::platform
