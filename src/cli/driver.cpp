#include "cli/driver.hpp"

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.hpp"
#include "common/run_settings.hpp"
#include "console/console.hpp"
#include "console/messages.hpp"
#include "conversions/text_conversions.hpp"
#include "tape/file_names.hpp"
#include "tape/tape_blocks.hpp"
#include "tape/tape_image.hpp"

namespace vorlenka {

namespace {

constexpr std::int64_t memory_end = 65536;  // one past the last address
constexpr std::int64_t largest_data_block = 65535;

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

bool asks_for_usage(const CommandTail& tail) {
  return tail.text.empty() || tail.text == "--HELP" ||
         (platform::slash_question_is_help && tail.text == "/?");
}

// The names the run would open, as typed: the input, the output and every
// prepend file named. Read from the words alone, before anything is written.
std::vector<std::string_view> names_to_open(const CommandTail& tail) {
  TailReader reader(tail);
  std::vector<std::string_view> names{reader.take_word().typed, reader.take_word().typed};
  while (reader.rest().size() >= 2) {
    const Word word = reader.take_word();
    if (word.text.starts_with("-P") && word.text.size() > 2) {
      names.push_back(word.typed.substr(2));
    }
  }
  return names;
}

// Standard output must not be a file the run reads or writes: the console
// text would go into it.
bool output_is_a_run_file(const CommandTail& tail, const platform::ConsolePort& port,
                          platform::FileSystem& files) {
  const platform::FileFacts output = port.output_file();
  if (!output.exists) {
    return false;
  }
  for (const std::string_view typed : names_to_open(tail)) {
    std::string path;
    platform::FileFacts facts;
    if (!typed.empty() && !is_bad_file_name(typed) && files.resolve(typed, path) == Failure::none &&
        files.facts(path, facts) == Failure::none && platform::same_file(facts, output)) {
      return true;
    }
  }
  return false;
}

// The advisory warnings of a tape that would not be one: what goes in front
// of the new item must be a tape image itself.
void warn_of_non_tapes(const RunSettings& settings, Console& console, platform::FileSystem& files) {
  if (settings.append == 1 && is_readable_non_tape(files, settings.output_typed)) {
    warn(console, messages::output_not_tape);
  }
  if (settings.prepend == 1 && is_readable_non_tape(files, settings.prepend_typed)) {
    warn(console, messages::prepend_not_tape);
  }
}

Stop run(Arguments arguments, Console& console, platform::ConsolePort& port,
         platform::FileSystem& files) {
  RunSettings settings;
  const CommandTail tail = command_tail(arguments);
  if (asks_for_usage(tail)) {
    write_banner(console);
    write_usage(console);
    return end_run(ExitStatus::normal);
  }
  if (tail.text == "--VERSION") {
    write_banner(console);
    return end_run(ExitStatus::normal);
  }
  if (output_is_a_run_file(tail, port, files)) {
    port.write_error_line(messages::output_is_run_file);
    return end_run(ExitStatus::error);
  }
  write_banner(console);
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
  warn_of_non_tapes(settings, console, files);
  if (settings.verbose == 1) {
    console.write_summary(settings);
  }
  // The item's last byte must be at most the last address; the loader is no part of it.
  if (settings.input_length + settings.load_address > memory_end) {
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

Stop run_within_memory(Arguments arguments, Console& console, platform::ConsolePort& port,
                       platform::FileSystem& files) {
  try {
    return run(arguments, console, port, files);
  } catch (const std::bad_alloc&) {
    // Whatever the run held has been released on the way here.
    return raise_failure(Failure::out_of_memory);
  }
}

}  // namespace

ExitStatus run_program(Arguments arguments, platform::ConsolePort& port,
                       platform::FileSystem& files) {
  Console console(port);
  const Stop stop = run_within_memory(arguments, console, port, files);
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
