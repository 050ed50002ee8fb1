/*
 * Checks the run summary line by line. summary_settings() gives the base settings, each test
 * changes the fields it needs, and summary_of() prints them through a Console onto a captured port
 * and cuts the output into lines. The second test uses lengths at the edge of the 80-column line
 * to show which pieces stay together and which move.
 */
#include "cli/run_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/captured_console.hpp"

namespace vorlenka {
namespace {

using testing::CapturedConsole;
using testing::lines_of;
using Lines = std::vector<std::string>;

std::string repeat(char c, std::size_t n) {
  return std::string(n, c);
}

RunSettings summary_settings() {
  RunSettings settings;
  settings.input.shown = "GAME.BIN";
  settings.output.shown = "GAME.TAP";
  settings.load_address = 32768;
  return settings;
}

Lines summary_of(const RunSettings& settings, std::int64_t input_length) {
  CapturedConsole port;
  Console console(port);
  write_summary(console, settings, input_length, "GAME.BIN");
  return lines_of(port.output);
}

TEST(Summary, ShowsEachLineWithAlignedLabels) {
  RunSettings settings = summary_settings();
  // The last, empty element is the blank line that ends the summary.
  EXPECT_EQ(summary_of(settings, 1000),
            (Lines{"   Input file: GAME.BIN (1000 bytes)", "  Output file: GAME.TAP",
                   "Spectrum file: GAME.BIN (load at address 32768)", ""}));

  settings.append = true;
  settings.prepend = true;
  settings.prepend_file.shown = "LOADER.TAP";
  EXPECT_EQ(
      summary_of(settings, 1000),
      (Lines{"   Input file: GAME.BIN (1000 bytes)", "  Output file: GAME.TAP (Appending)",
             " Prepend file: LOADER.TAP", "Spectrum file: GAME.BIN (load at address 32768)", ""}));
}

TEST(Summary, EachPieceIsFittedToTheLineOnItsOwn) {
  RunSettings settings = summary_settings();
  settings.input.shown = repeat('N', 70);
  const Lines split = summary_of(settings, 1000);
  // The label takes 15 columns, so 70 more do not fit and the name moves down. There " (1000" ends
  // at column 76 and " bytes)" would end at 83, so it moves too.
  EXPECT_EQ(Lines(split.begin(), split.begin() + 3),
            (Lines{"   Input file: ", repeat('N', 70) + " (1000", " bytes)"}));

  // With one digit, " (7" ends at column 73 and " bytes)" fills the line to exactly 80.
  const Lines kept = summary_of(settings, 7);
  EXPECT_EQ(Lines(kept.begin(), kept.begin() + 2),
            (Lines{"   Input file: ", repeat('N', 70) + " (7 bytes)"}));

  settings.append = true;
  // 15 + 53 + 12 columns make exactly 80; one more 'O' makes 81 and moves " (Appending)" down.
  settings.output.shown = repeat('O', 53);
  EXPECT_EQ(summary_of(settings, 7)[2], "  Output file: " + repeat('O', 53) + " (Appending)");

  settings.output.shown = repeat('O', 54);
  const Lines moves = summary_of(settings, 7);
  EXPECT_EQ(moves[2], "  Output file: " + repeat('O', 54));
  EXPECT_EQ(moves[3], " (Appending)");
}

}  // namespace
}  // namespace vorlenka
