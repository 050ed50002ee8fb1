/*
 * Puts the run's own text on the console, piece by piece: labels and numbers go through
 * write_text, names through write_echo, and a write_line closes each line. The verbose summary
 * prints the input line, then lets write_files_summary add the files, then the tape name and
 * addresses. Errors that end a run pass through end_with_error, which hands back the Stop for the
 * caller to return.
 */
#include "cli/run_text.hpp"

#include "conversions/text_conversions.hpp"

namespace vorlenka {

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

void write_files_summary(Console& console, const RunSettings& settings) {
  console.write_text(messages::summary_output);
  console.write_echo(settings.output.shown);
  // The empty text is still written, as this call ends the line that the label began.
  console.write_line(settings.append ? messages::summary_appending : "");
  const auto write_file = [&](std::string_view label, const std::string& shown) {
    console.write_text(label);
    console.write_echo(shown);
    console.write_line("");
  };
  if (settings.prepend) {
    write_file(messages::summary_prepend, settings.prepend_file.shown);
  }
  if (settings.screen) {
    write_file(messages::summary_screen, settings.screen_file.shown);
  }
  if (settings.audio) {
    write_file(messages::summary_audio, settings.audio_file.shown);
  }
}

void write_summary(Console& console, const RunSettings& settings, std::int64_t input_length,
                   std::string_view tape_name) {
  console.write_text(messages::summary_input);
  console.write_echo(settings.input.shown);
  console.write_text(" (");
  console.write_text(format_number(input_length));
  console.write_line(" bytes)");

  write_files_summary(console, settings);

  console.write_text(messages::summary_tape);
  console.write_echo(tape_name);
  console.write_text(" (load at address ");
  console.write_text(format_number(settings.load_address));
  console.write_line(")");
  // Tests whether an address was given, not its value, so a run address of 0 would be shown too.
  if (settings.run_address) {
    console.write_text(messages::summary_run);
    console.write_line(format_number(*settings.run_address));
  }
  console.write_line("");
}

Stop end_with_error(Console& console, const messages::Message& error, std::string_view subject) {
  console.write_message(error, subject);
  return end_run(ExitStatus::error);
}

}  // namespace vorlenka
