/*
 * Holds the program's wording as compile-time constants: banner, usage, warnings and errors,
 * summary labels, progress lines and the key prompt. Warnings and errors are mostly Message
 * values, whose second field tells Console::write_message whether an empty line follows on
 * standard output. A message built around a user's word is kept as a start and an end. The
 * diagnostics array gathers the warning and error texts by name, so it stands after them and has
 * to be extended by hand when one is added.
 */
#pragma once

#include <array>
#include <string_view>

// Every text the program decides to show, exactly as shown (trailing blanks
// belong to the texts).
namespace vorlenka::messages {

// A message on a line of its own, and what follows it.
enum class After : bool { nothing, empty_line };
// The text holds no line end, because the console adds it. It is a view of a literal, so a Message
// can be copied freely and its text lasts for the whole run.
struct Message {
  std::string_view text;
  // Has an effect on standard output only; a quiet run writes the text alone.
  After after;
};

inline constexpr std::string_view banner_title = "VORLENKA version 0.3 (10/05/06)";
// --version: the package's own version, which a report of a fault names.
inline constexpr std::string_view version = "vorlenka " VORLENKA_VERSION;
// Kept apart from the title, as neither text contains a line end.
inline constexpr std::string_view banner_notice =
    "Wraps a file as a CODE item in a ZX Spectrum TAP tape image.";

// An empty entry stands for an empty line. The size is written out: one entry too many does not
// compile, but one too few leaves an empty view at the end. Numbers in these lines, such as 49152
// and 6912, are plain text and need changing by hand when the values they describe change.
inline constexpr std::array<std::string_view, 17> usage = {
    "Usage: VORLENKA <infile> <outfile> [options]",
    "",
    "Options: ",
    "  -s<name> - specify Spectrum filename (default=infile)",
    "  -a<addr> - specify Spectrum memory address to load file (default=49152)",
    "  -r[<addr>] - add a BASIC loader that runs the code (default=at load address)",
    "  -l<file> - load screen <file> (6912 bytes) before the code",
    "  -t       - <infile> describes the whole tape (see the manual)",
    "  -p<file> - prepend contents of <file> to output file",
    "  -e       - append to existing output file (default=overwrite)",
    "  -v       - verbose mode on (default=off)",
    "  -w<file> - also write the tape as audio to <file> (WAV)",
    "  -q       - quiet: only warnings and errors, on stderr",
    "",
    "Example: ",
    "  VORLENKA example.dat example.tap -sexample -a35000 -v -e",
    "",
};

inline constexpr Message same_names{"Error - Input and Output filenames must not be the same.",
                                    After::nothing};
inline constexpr Message missing_output{"Error - Must specify output filename.", After::nothing};
// The text ends without a full stop, unlike its neighbours; texts are shown exactly as they stand
// here.
inline constexpr Message invalid_address{"Error - Invalid address specified on command line",
                                         After::nothing};
// The Spectrum's ROM fills addresses 0 to 16383, so 16383 is still ROM and 16384 is the first
// address of RAM.
inline constexpr Message rom_address{"Warning - Address is in Spectrum ROM area",
                                     After::empty_line};
inline constexpr Message prepend_without_name{
    "Warning - -p specified but no filename given. Ignoring.", After::empty_line};
inline constexpr Message screen_without_name{
    "Warning - -l specified but no filename given. Ignoring.", After::empty_line};
// The unrecognised word goes between this start and invalid_option_end. The blank that ends this
// text and the one that begins the other separate the word from its surroundings: -x gives
// "Warning - -x is not a valid option. Ignoring."
inline constexpr std::string_view invalid_option_start = "Warning - ";
inline constexpr Message invalid_option_end{" is not a valid option. Ignoring.", After::empty_line};
// The blank at the end is part of the text on standard output; on standard error write_error_line
// removes it.
inline constexpr Message prepend_conflict{
    "Error - You cannot prepend a file that is also the Input or Output file. ", After::empty_line};
inline constexpr Message screen_conflict{
    "Error - You cannot use a loading screen that is also the Input or Output file.",
    After::nothing};
// The header of a Spectrum tape file has room for ten characters of name, so a name of twelve
// would lose its last two.
inline constexpr Message name_truncated{"Warning - Spectrum filename too long. Truncating.",
                                        After::empty_line};
inline constexpr Message input_empty{"Warning - Input file is empty. ", After::empty_line};
// Spectrum addresses end at 65535, so a file loaded at 60000 has room for 5536 bytes; a lower
// address leaves more.
inline constexpr Message does_not_fit{
    "Error - File won't fit in Spectrum memory. Try using a lower address. ", After::nothing};
// A TAP block starts with a 16-bit length that also counts the flag and checksum bytes, which
// leaves at most 65533 bytes for data.
inline constexpr Message block_too_long{"Error - File too long for a tape block.", After::nothing};
// A Spectrum screen is 6144 bytes of pixels and 768 bytes of attributes, 6912 together.
inline constexpr Message screen_wrong_length{"Error - Loading screen must be 6912 bytes.",
                                             After::nothing};
// A description gives names, addresses, run addresses and screens on its own lines, so these
// options would compete with it.
inline constexpr Message description_conflict{"Error - -s, -a, -r and -l cannot be used with -t.",
                                              After::nothing};
// The BASIC loader is itself in memory while it loads the code, so code placed over it would
// destroy the program that is still running.
inline constexpr Message code_over_loader{
    "Error - The code would overwrite the BASIC loader. Use another address.", After::nothing};
// A warning here, while output_not_sound words the same finding as an error: audio is made from
// tape blocks and needs a tape image to work from.
inline constexpr Message output_not_tape{"Warning - Output file is not a tape image.",
                                         After::empty_line};
// Pairs with prepend_not_sound in the same way.
inline constexpr Message prepend_not_tape{"Warning - Prepend file is not a tape image.",
                                          After::empty_line};
inline constexpr Message audio_without_name{
    "Warning - -w specified but no filename given. Ignoring.", After::empty_line};
inline constexpr Message audio_conflict{
    "Error - You cannot use an audio file that is also the Input or Output file.", After::nothing};
inline constexpr Message output_not_sound{
    "Error - Output file is not a tape image, so it cannot be written as audio.", After::nothing};
inline constexpr Message prepend_not_sound{
    "Error - Prepend file is not a tape image, so it cannot be written as audio.", After::nothing};
// A WAV file states its sizes in 32-bit fields, which sets the limit of 4 GiB.
inline constexpr Message audio_too_long{"Error - The tape's audio would be larger than 4 GiB.",
                                        After::nothing};
// What each line on standard error begins with.
inline constexpr std::string_view error_line_start = "vorlenka: ";
// On standard error, when standard output is one of the files the run reads or writes.
inline constexpr std::string_view output_is_run_file =
    "vorlenka: standard output is a file this run reads or writes; nothing was done.";

// The leading blanks line up the colons: this label and summary_output both take 15 characters,
// counting the blank after the colon. A new label should be padded to match.
inline constexpr std::string_view summary_input = "   Input file: ";
inline constexpr std::string_view summary_output = "  Output file: ";
// Begins with a blank because it is put after other text on the line.
inline constexpr std::string_view summary_appending = " (Appending)";
inline constexpr std::string_view summary_prepend = " Prepend file: ";
inline constexpr std::string_view summary_screen = "  Screen file: ";
// Labels the Spectrum filename, not a tape image; the label for a tape line of a description is
// summary_tape_file.
inline constexpr std::string_view summary_tape = "Spectrum file: ";
inline constexpr std::string_view summary_run = "  Run address: ";
inline constexpr std::string_view summary_audio = "  Audio file: ";
// A description's items, one a line.
inline constexpr std::string_view summary_loader = "       Loader: ";
// The labels from summary_loader to summary_tape_file are also 15 characters wide. There is one
// for each value of LineKind, so a new kind of line needs a label here too.
inline constexpr std::string_view summary_screen_item = "       Screen: ";
inline constexpr std::string_view summary_code = "         Code: ";
inline constexpr std::string_view summary_bank = "         Bank: ";
inline constexpr std::string_view summary_block = "        Block: ";
inline constexpr std::string_view summary_tape_file = "         Tape: ";

// The progress texts carry neither a trailing blank nor a line end, so whoever writes one decides
// whether the line goes on.
inline constexpr std::string_view progress_header = "Generating Header Block...";
inline constexpr std::string_view progress_checksum = "Calculating Header Checksum...";
inline constexpr std::string_view progress_prepend = "Copying prepend data...";
// From here to progress_tape there is again one text for each LineKind.
inline constexpr std::string_view progress_loader = "Writing Loader...";
inline constexpr std::string_view progress_screen = "Writing Screen...";
inline constexpr std::string_view progress_code = "Writing Code...";
inline constexpr std::string_view progress_bank = "Writing Bank...";
inline constexpr std::string_view progress_block = "Writing Block...";
inline constexpr std::string_view progress_tape = "Writing Tape...";
inline constexpr std::string_view progress_write_header = "Writing Header Block...";
inline constexpr std::string_view progress_prefix = "Writing Block Size & Flag...";
inline constexpr std::string_view progress_data = "Writing Data...";
inline constexpr std::string_view progress_data_checksum = "Writing Checksum...";
inline constexpr std::string_view progress_audio = "Writing Audio...";
inline constexpr std::string_view progress_done = "DONE";
inline constexpr std::string_view finished = "Finished!";

// Written by wait_for_key_if_console directly to the port, with a line end before it and another
// after the key, so the text needs none of its own.
inline constexpr std::string_view key_wait = "Hit any key to return to system";

// The warnings and errors a user can meet, for the manual's list of diagnostics.
inline constexpr std::array<std::string_view, 25> diagnostics = {
    same_names.text,
    missing_output.text,
    invalid_address.text,
    rom_address.text,
    prepend_without_name.text,
    screen_without_name.text,
    invalid_option_end.text,
    prepend_conflict.text,
    screen_conflict.text,
    name_truncated.text,
    input_empty.text,
    does_not_fit.text,
    block_too_long.text,
    screen_wrong_length.text,
    description_conflict.text,
    code_over_loader.text,
    output_not_tape.text,
    prepend_not_tape.text,
    audio_without_name.text,
    audio_conflict.text,
    output_not_sound.text,
    prepend_not_sound.text,
    audio_too_long.text,
    output_is_run_file,
    key_wait,
};

}  // namespace vorlenka::messages
