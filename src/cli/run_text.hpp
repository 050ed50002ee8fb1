#pragma once

#include <cstdint>
#include <string_view>

#include "cli/run_settings.hpp"
#include "common/failure.hpp"
#include "console/console.hpp"
#include "console/messages.hpp"

namespace vorlenka {

// The console text of a run beside its warnings: the banner, the usage text,
// the summary of verbose mode and the errors that end it.
void write_banner(Console& console);
void write_usage(Console& console);
// The summary's lines of the files the run writes and copies: the output,
// the prepend file, the screen and the audio file, each where the run has it.
void write_files_summary(Console& console, const RunSettings& settings);
// The names as shown, the input's measured length and the tape name as the tape holds it.
void write_summary(Console& console, const RunSettings& settings, std::int64_t input_length,
                   std::string_view tape_name);
// Writes the error, naming its subject when quiet, and ends the run with its status.
Stop end_with_error(Console& console, const messages::Message& error,
                    std::string_view subject = {});

}  // namespace vorlenka
