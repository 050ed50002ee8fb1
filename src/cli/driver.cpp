#include "cli/driver.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <string>

#include "cli/command_line.hpp"
#include "cli/described_tape.hpp"
#include "cli/run_settings.hpp"
#include "cli/run_text.hpp"
#include "console/console.hpp"
#include "console/messages.hpp"
#include "conversions/text_conversions.hpp"
#include "files/file_names.hpp"
#include "files/measured_file.hpp"
#include "files/tape_image_check.hpp"
#include "files/tape_image_writer.hpp"
#include "platform/conventions.hpp"
#include "tape/basic_loader.hpp"
#include "tape/tape_blocks.hpp"
#include "tape/tape_items.hpp"

namespace vorlenka {

namespace {

bool asks_for_usage(const CommandTail& tail) {
  constexpr std::array<std::string_view, 5> help_words = {"", "-H", "-?", "-HELP", "--HELP"};
  return std::ranges::find(help_words, tail.text) != help_words.end() ||
         (platform::slash_question_is_help && tail.text == "/?");
}

// Whether a standard stream is a file the run reads or writes: text written
// to it would go into that file.
bool is_a_run_file(const platform::FileFacts& stream, const std::vector<std::string>& run_files,
                   platform::FileSystem& files) {
  if (!stream.exists) {
    return false;
  }
  for (const std::string& typed : run_files) {
    std::string path;
    platform::FileFacts facts;
    if (!typed.empty() && !is_bad_file_name(typed) && files.resolve(typed, path) == Failure::none &&
        files.facts(path, facts) == Failure::none && platform::same_file(facts, stream)) {
      return true;
    }
  }
  return false;
}

// What goes in front of the new items must be a tape image itself: if not,
// a warning, or with -w an error, as what is no tape cannot be sounded.
Stop check_old_tapes(const RunSettings& settings, Console& console, platform::FileSystem& files) {
  if (settings.append && is_readable_non_tape(files, settings.output.typed)) {
    if (settings.audio) {
      return end_with_error(console, messages::output_not_sound);
    }
    console.write_message(messages::output_not_tape);
  }
  if (settings.prepend && is_readable_non_tape(files, settings.prepend_file.typed)) {
    if (settings.audio) {
      return end_with_error(console, messages::prepend_not_sound);
    }
    console.write_message(messages::prepend_not_tape);
  }
  return {};
}

// With -w, the whole tape goes into the audio file as well.
TapeJob with_audio(TapeJob job, const RunSettings& settings) {
  if (settings.audio) {
    job.audio = settings.audio_file.typed;
  }
  return job;
}

// The audio file may be none of the files a description names.
Stop check_audio_against(const DescribedTape& tape, const RunSettings& settings, Console& console,
                         platform::FileSystem& files) {
  for (const DescribedItem& item : tape.items) {
    if (settings.audio && names_same_file(files, settings.audio_file.typed, item.typed_file)) {
      return end_with_error(console, messages::audio_conflict);
    }
  }
  return {};
}

// The new tape's pieces: the prepend file, the loader, the screen's item and the input's item.
TapeJob tape_job(const RunSettings& settings, const TapeName& tape_name, MeasuredFile& input,
                 MeasuredFile& screen) {
  TapeJob job{.output = settings.output.typed,
              .append = settings.append,
              .pieces = {},
              .verbose = settings.verbose,
              .audio = {}};
  if (settings.prepend) {
    job.pieces.emplace_back(CopiedFile{messages::progress_prepend, settings.prepend_file.typed});
  }
  if (settings.run_address) {
    job.pieces.emplace_back(MadeBytes{
        messages::progress_loader,
        loader_item(tape_name,
                    code_loader(settings.load_address, *settings.run_address, settings.screen))});
  }
  if (settings.screen) {
    job.pieces.emplace_back(FileItem{messages::progress_screen, tape_name, screen_address, screen});
  }
  job.pieces.emplace_back(InputItem{tape_name, settings.load_address, input});
  return job;
}

// The run of a description: checked whole, then written as one tape.
Stop write_described_tape(const RunSettings& settings, const DescriptionSource& source,
                          Console& console, platform::FileSystem& files) {
  DescribedTape tape;
  VORLENKA_TRY(check_description(settings, source, console, files, tape));
  VORLENKA_TRY(check_audio_against(tape, settings, console, files));
  VORLENKA_TRY(check_old_tapes(settings, console, files));
  if (settings.verbose) {
    write_description_summary(console, settings, source, tape);
  }
  VORLENKA_TRY(
      write_tape_image(with_audio(described_job(settings, tape), settings), files, console));
  return end_run(ExitStatus::normal);
}

Stop run(Arguments arguments, Console& console, platform::ConsolePort& port,
         platform::FileSystem& files) {
  const CommandTail tail = command_tail(arguments);
  if (asks_for_usage(tail)) {
    write_banner(console);
    write_usage(console);
    return end_run(ExitStatus::normal);
  }
  if (tail.text == "--VERSION") {
    console.write_line(messages::version);
    return end_run(ExitStatus::normal);
  }
  // A description is read once, here, for the files it names; a failure to
  // read it is reported in its turn, after the command line's checks.
  std::vector<std::string> run_files = named_files(tail);
  DescriptionSource description;
  if (has_option(tail, "-T")) {
    description = read_description_source(files, run_files.front());
    const std::vector<std::string> described = described_file_names(description);
    run_files.insert(run_files.end(), described.begin(), described.end());
  }
  if (asks_for_quiet(tail)) {
    // Quiet, standard error is the one stream the run writes to.
    console.make_quiet();
    if (is_a_run_file(port.error_file(), run_files, files)) {
      return end_run(ExitStatus::error);
    }
  } else if (is_a_run_file(port.output_file(), run_files, files)) {
    // Said on standard error, unless that goes into the file as well.
    if (!is_a_run_file(port.error_file(), run_files, files)) {
      port.write_error_line(messages::output_is_run_file);
    }
    return end_run(ExitStatus::error);
  }
  write_banner(console);
  RunSettings settings;
  VORLENKA_TRY(read_command_line(tail, settings, console, files));
  if (settings.described) {
    return write_described_tape(settings, description, console, files);
  }
  const TapeName tape_name(settings.tape_name);
  if (tape_name.cut()) {
    console.write_message(messages::name_truncated);
  }
  MeasuredFile input;
  VORLENKA_TRY(MeasuredFile::open(files, settings.input.typed, input));
  MeasuredFile screen;
  if (settings.screen) {
    VORLENKA_TRY(MeasuredFile::open(files, settings.screen_file.typed, screen));
  }
  if (input.length() == 0) {
    console.write_message(messages::input_empty);
  }
  VORLENKA_TRY(check_old_tapes(settings, console, files));
  if (settings.verbose) {
    write_summary(console, settings, input.length(), tape_name.text());
  }
  // The item's last byte must be at most the last address; the loader is no part of it.
  if (!fits_in_memory(settings.load_address, input.length())) {
    return end_with_error(console, messages::does_not_fit, settings.input.typed);
  }
  if (!fits_in_block(input.length())) {
    return end_with_error(console, messages::block_too_long, settings.input.typed);
  }
  if (settings.screen && screen.length() != screen_length) {
    return end_with_error(console, messages::screen_wrong_length, settings.screen_file.typed);
  }
  if (settings.run_address && overlaps_loader_area(settings.load_address, input.length())) {
    return end_with_error(console, messages::code_over_loader, settings.input.typed);
  }
  VORLENKA_TRY(write_tape_image(with_audio(tape_job(settings, tape_name, input, screen), settings),
                                files, console));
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
  // Decided before anything is allocated, for the report of a memory that runs out at once.
  if (quiet_asked(arguments)) {
    console.make_quiet();
  }
  const Stop stop = run_within_memory(arguments, console, port, files);
  if (stop.failed()) {
    console.write_fatal_report(stop.failure(), stop.where(), stop.subject());
    console.wait_for_key_if_console();
  }
  return stop.status();
}

ExitStatus run_program(std::string_view typed_tail, platform::ConsolePort& port,
                       platform::FileSystem& files) {
  return run_program(arguments_between_blanks(typed_tail), port, files);
}

}  // namespace vorlenka
