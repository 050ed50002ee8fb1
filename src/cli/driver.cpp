#include "cli/driver.hpp"

#include <new>

#include "cli/command_line.hpp"
#include "cli/run_settings.hpp"
#include "console/console.hpp"
#include "console/messages.hpp"
#include "console/text_conversions.hpp"
#include "tape/tape_blocks.hpp"
#include "tape/tape_image.hpp"

namespace vorlenka {

namespace {

constexpr std::int32_t memory_top = 65535;
constexpr std::int32_t largest_data_block = 65535;

void write_banner(Console& console) {
  console.write_line(messages::banner_title);
  console.write_line(messages::banner_notice);
  console.write_line("");
}

void write_usage(Console& console) {
  for (const std::string_view line : messages::usage) {
    console.write_line(line);
  }
}

void warn(Console& console, std::string_view message) {
  console.write_line(message);
  console.write_line("");
}

[[noreturn]] void end_with_error(Console& console, std::string_view message) {
  console.write_line(message);
  end_run(ExitStatus::error);
}

void run(std::string_view raw_tail, Console& console, platform::FileSystem& files) {
  RunSettings settings;
  const std::string tail = command_tail(raw_tail);
  write_banner(console);
  if (tail.empty()) {
    write_usage(console);
    end_run(ExitStatus::normal);
  }
  read_command_line(tail, typed_tail(raw_tail), settings, console, files);

  if (settings.tape_name.size() > tape_name_length) {
    warn(console, messages::name_truncated);
    settings.tape_name.resize(tape_name_length);
  }
  InputFile input = open_input(settings, files);
  if (settings.input_length == 0) {
    warn(console, messages::input_empty);
  }
  if (settings.verbose == 1) {
    console.write_summary(settings);
  }
  // 64-bit, so that a length near the 32-bit limit cannot wrap the sum.
  if (std::int64_t{settings.input_length} + settings.load_address > memory_top) {
    end_with_error(console, messages::does_not_fit);
  }
  // The data block's length word holds the data, its flag and its checksum.
  if (settings.input_length + 2 > largest_data_block) {
    end_with_error(console, messages::block_too_long);
  }
  write_tape_image(settings, std::move(input), files, console);
  end_run(ExitStatus::normal);
}

}  // namespace

ExitStatus run_program(std::string_view raw_tail, platform::ConsolePort& port,
                       platform::FileSystem& files) {
  Console console(port);
  try {
    try {
      run(raw_tail, console, files);
    } catch (const std::bad_alloc&) {
      raise_failure(Failure::out_of_memory);
    }
  } catch (const RunEnded& ended) {
    return ended.status;
  } catch (const RunFailed& failed) {
    console.write_fatal_report(failed.failure, failed.where);
    console.wait_for_key_if_console();
    return ExitStatus::failure;
  }
  return ExitStatus::normal;
}

}  // namespace vorlenka
