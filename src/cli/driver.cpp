#include "cli/driver.hpp"

#include <new>

#include "cli/command_line.hpp"
#include "common/run_settings.hpp"
#include "console/console.hpp"
#include "console/messages.hpp"
#include "conversions/text_conversions.hpp"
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

Stop end_with_error(Console& console, std::string_view message) {
  console.write_line(message);
  return end_run(ExitStatus::error);
}

Stop run(Arguments arguments, Console& console, platform::FileSystem& files) {
  RunSettings settings;
  const CommandTail tail = command_tail(arguments);
  write_banner(console);
  if (tail.text.empty()) {
    write_usage(console);
    return end_run(ExitStatus::normal);
  }
  if (const Stop stop = read_command_line(tail, settings, console, files)) {
    return stop;
  }

  if (settings.tape_name.size() > tape_name_length) {
    warn(console, messages::name_truncated);
    settings.tape_name.resize(tape_name_length);
  }
  InputFile input;
  if (const Stop stop = open_input(settings, files, input)) {
    return stop;
  }
  if (settings.input_length == 0) {
    warn(console, messages::input_empty);
  }
  if (settings.verbose == 1) {
    console.write_summary(settings);
  }
  // 64-bit, so that a length near the 32-bit limit cannot wrap the sum.
  if (std::int64_t{settings.input_length} + settings.load_address > memory_top) {
    return end_with_error(console, messages::does_not_fit);
  }
  // The data block's length word holds the data, its flag and its checksum.
  if (settings.input_length + 2 > largest_data_block) {
    return end_with_error(console, messages::block_too_long);
  }
  if (const Stop stop = write_tape_image(settings, std::move(input), files, console)) {
    return stop;
  }
  return end_run(ExitStatus::normal);
}

Stop run_within_memory(Arguments arguments, Console& console, platform::FileSystem& files) {
  try {
    return run(arguments, console, files);
  } catch (const std::bad_alloc&) {
    // Whatever the run held has been released on the way here.
    return raise_failure(Failure::out_of_memory);
  }
}

}  // namespace

ExitStatus run_program(Arguments arguments, platform::ConsolePort& port,
                       platform::FileSystem& files) {
  Console console(port);
  const Stop stop = run_within_memory(arguments, console, files);
  if (stop.failed()) {
    console.write_fatal_report(stop.failure(), stop.where());
    console.wait_for_key_if_console();
  }
  return stop.status();
}

ExitStatus run_program(std::string_view typed_tail, platform::ConsolePort& port,
                       platform::FileSystem& files) {
  return run_program(arguments_between_blanks(typed_tail), port, files);
}

}  // namespace vorlenka
