#include <array>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <new>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "cli/driver.hpp"
#include "console/console.hpp"
#include "console/messages.hpp"
#include "platform/process.hpp"

namespace {

#ifdef _WIN32
constexpr std::string_view error_line_end = "\r\n";
#else
constexpr std::string_view error_line_end = "\n";
#endif

// Standard output, or standard error for a quiet run.
int report_stream = 1;

void write_out(std::string_view bytes) {
#ifdef _WIN32
  (void)_write(report_stream, bytes.data(), static_cast<unsigned>(bytes.size()));
#else
  (void)write(report_stream, bytes.data(), bytes.size());
#endif
}

// The fatal report of a memory that ran out where the run could not report it
// itself: while the process was set up, while a report was written, or where
// not even an exception could be made. Nothing here allocates (the location's
// nine characters fit in the string itself).
[[noreturn]] void end_out_of_memory() {
  if (report_stream == 2) {
    write_out(vorlenka::messages::error_line_start);
    write_out(vorlenka::failure_text(vorlenka::Failure::out_of_memory));
    write_out(error_line_end);
    std::_Exit(static_cast<int>(vorlenka::ExitStatus::failure));
  }
  const std::string location = vorlenka::failure_location(std::source_location::current());
  write_out("\r\n");
  write_out(vorlenka::failure_text(vorlenka::Failure::out_of_memory));
  write_out(" in module VORLENKA at address ");
  write_out(location);
  write_out("\r\n");
  std::_Exit(static_cast<int>(vorlenka::ExitStatus::failure));
}

bool is_out_of_memory(const std::exception_ptr& uncaught) {
  try {
    std::rethrow_exception(uncaught);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
    return false;
  }
}

#ifndef _WIN32
// Grows the stack while the address space still has room for it: a memory
// that runs out later leaves no room to grow it, and reporting that takes the
// stack that throwing and unwinding use. (Windows reserves the whole stack
// when the thread starts.)
[[gnu::noinline]] void grow_stack() {
  constexpr std::size_t depth = std::size_t{64} * 1024;
  constexpr std::size_t page = 4096;
  std::array<unsigned char, depth> stack;
  for (std::size_t i = 0; i < depth; i += page) {
    stack[i] = 0;
  }
  asm volatile("" : : "r"(stack.data()) : "memory");
}
#endif

std::terminate_handler default_terminate = nullptr;

// The run catches what it throws but a memory that ran out; an end with no
// exception at all is one that could not be made. Anything else is a fault of
// the program, which ends as the C++ library ends it.
[[noreturn]] void end_uncaught() {
  const std::exception_ptr uncaught = std::current_exception();
  if (uncaught == nullptr || is_out_of_memory(uncaught)) {
    end_out_of_memory();
  }
  if (default_terminate != nullptr) {
    default_terminate();
  }
  std::abort();
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
  grow_stack();
#endif
  default_terminate = std::set_terminate(end_uncaught);
  const std::span<const vorlenka::platform::NativeChar* const> arguments(
      argv + (argc > 0 ? 1 : 0), argc > 1 ? static_cast<std::size_t>(argc - 1) : 0);
  report_stream = vorlenka::quiet_asked(arguments) ? 2 : 1;
  try {
    vorlenka::platform::Process process(argc, argv);
    return static_cast<int>(
        vorlenka::run_program(process.arguments(), process.console(), process.files()));
  } catch (const std::bad_alloc&) {
    end_out_of_memory();
  }
}
