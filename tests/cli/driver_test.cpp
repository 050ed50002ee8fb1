/*
 * Runs the whole program against files held in memory and checks exit status, console text and
 * output bytes together. A test fills a MemoryFileSystem, passes a command tail or a list of words
 * to the run, and reads the RunOutcome and then the files. Console state, such as which stream is
 * a terminal or which file a stream is, goes into a CapturedConsole and must be set before the
 * run. Larger tests are tables whose loops build fresh files for each case. Refused runs are also
 * checked for what they leave behind, mostly by giving the output file known bytes first.
 */
#include "cli/driver.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <utility>

#include "platform/conventions.hpp"
#include "support/program_run.hpp"

namespace vorlenka {
namespace {

using namespace vorlenka::testing;
using Lines = std::vector<std::string>;

Bytes bytes_of_length(std::size_t length) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) {
    // The cast keeps the low eight bits: index 36 gives 253, and index 37 gives 260, which is
    // stored as 4. Because 7 shares no factor with 256, the pattern passes through all 256 values
    // before it repeats.
    bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  }
  return bytes;
}

TEST(Run, EmptyTailOrALoneHelpWordShowsBannerAndUsageAndOpensNothing) {
  for (const std::string_view tail :
       {"", "   ", "--help", "--HELP", " --Help", "-h", "-H", "-?", "-help", "-HeLp"}) {
    // A fresh file system for each tail, so the operation count checked below belongs to this run
    // alone. Looking up even one file named like the help word would make it nonzero.
    MemoryFileSystem files;
    const RunOutcome outcome = run_program_on(files, tail);
    EXPECT_EQ(outcome.status, ExitStatus::normal);
    EXPECT_EQ(files.operations(), 0U);
    // Twenty is the 3 banner lines plus the 17 usage lines listed below. This is an ASSERT because
    // begin() + 3 in the next check would be undefined on a shorter list.
    ASSERT_EQ(outcome.lines.size(), 20U) << tail;
    EXPECT_EQ(Lines(outcome.lines.begin(), outcome.lines.begin() + 3),
              Lines(banner_lines.begin(), banner_lines.end()));
    // The whole usage text is compared, blank lines included, so adding an option to it means
    // adding a line here and raising the count above.
    EXPECT_EQ(
        after_banner(outcome),
        (Lines{"Usage: VORLENKA <infile> <outfile> [options]", "",
               "Options: ", "  -s<name> - specify Spectrum filename (default=infile)",
               "  -a<addr> - specify Spectrum memory address to load file (default=49152)",
               "  -r[<addr>] - add a BASIC loader that runs the code (default=at load address)",
               "  -l<file> - load screen <file> (6912 bytes) before the code",
               "  -t       - <infile> describes the whole tape (see the manual)",
               "  -p<file> - prepend contents of <file> to output file",
               "  -e       - append to existing output file (default=overwrite)",
               "  -v       - verbose mode on (default=off)",
               "  -w<file> - also write the tape as audio to <file> (WAV)",
               "  -q       - quiet: only warnings and errors, on stderr", "",
               "Example: ", "  VORLENKA example.dat example.tap -sexample -a35000 -v -e", ""}));
    // Checked on the raw text, because the list of lines does not tell which line ends were
    // written. The first CR LF ends the example line and the second is the blank line after it.
    EXPECT_TRUE(outcome.output.ends_with("\r\n\r\n"));
  }
}

TEST(Run, TypicalVerboseRunWritesSummaryProgressAndTape) {
  MemoryFileSystem files;
  files.add_file("game.bin", {0x61, 0x62, 0x63});
  // The tape is named without -s, so the Spectrum name in the summary comes from the input name,
  // shown in capitals like the two file names.
  const RunOutcome outcome = run_program_on(files, "game.bin game.tap -a32768 -v");
  EXPECT_EQ(outcome.status, ExitStatus::normal);
  EXPECT_EQ(after_banner(outcome),
            (Lines{"   Input file: GAME.BIN (3 bytes)", "  Output file: GAME.TAP",
                   "Spectrum file: GAME.BIN (load at address 32768)", "",
                   "Generating Header Block...DONE", "Calculating Header Checksum...DONE",
                   "Writing Header Block...DONE", "Writing Block Size & Flag...DONE",
                   "Writing Data...DONE", "Writing Checksum...DONE", "Finished!"}));
  // The second block's length word is 5: flag, three data bytes and checksum. The checksum is the
  // exclusive or of flag and data: 0xFF with 0x61 gives 0x9E, with 0x62 gives 0xFC, with 0x63
  // gives 0x9F. The load address 32768 is stored low byte first, as 0x00 0x80.
  EXPECT_EQ(
      files.contents("game.tap"),
      (Bytes{0x13, 0x00, 0x00, 0x03, 0x47, 0x41, 0x4D, 0x45, 0x2E, 0x42, 0x49, 0x4E, 0x20, 0x20,
             0x03, 0x00, 0x00, 0x80, 0x00, 0x80, 0x65, 0x05, 0x00, 0xFF, 0x61, 0x62, 0x63, 0x9F}));
}

TEST(Run, WithARunAddressTheSummaryShowsIt) {
  const struct {
    // Each text starts with a blank because it is glued directly behind -v; without the blank it
    // would become part of that word.
    std::string_view options;
    std::string run_line;
  } cases[] = {
      {" -r0x8021", "  Run address: 32801"},
      {" -r", "  Run address: 32768"},
      {" -r -a49152", "  Run address: 49152"},
  };
  for (const auto& c : cases) {
    MemoryFileSystem files;
    files.add_file("game.bin", {0x61, 0x62, 0x63});
    // The case's options follow -a32768, so in the third case the second -a is the one in force.
    // The empty -r takes its address from it, and both summary lines show 49152.
    const RunOutcome outcome =
        run_program_on(files, "game.bin game.tap -a32768 -v" + std::string(c.options));
    EXPECT_EQ(outcome.status, ExitStatus::normal) << c.options;
    const Lines shown = after_banner(outcome);
    // Guards the begin() + 6 below. Six lines are the four of the summary with a run address, the
    // blank line and the first progress line; the rest of the progress is left to the test above.
    ASSERT_GE(shown.size(), 6U) << c.options;
    EXPECT_EQ(Lines(shown.begin(), shown.begin() + 6),
              (Lines{"   Input file: GAME.BIN (3 bytes)", "  Output file: GAME.TAP",
                     std::string("Spectrum file: GAME.BIN (load at address ") +
                         (c.options.ends_with("49152") ? "49152)" : "32768)"),
                     c.run_line, "", "Generating Header Block...DONE"}))
        << c.options;
  }
}

TEST(Run, RunWithoutOptionsWritesOnlyTheBanner) {
  MemoryFileSystem files;
  files.add_file("abc", {0x61, 0x62, 0x63});
  const RunOutcome outcome = run_program_on(files, "abc out.tap");
  EXPECT_EQ(outcome.status, ExitStatus::normal);
  // Only the three banner lines: without -v there is no summary, no progress and no closing line,
  // even though a tape was written.
  EXPECT_EQ(outcome.lines.size(), 3U);
  EXPECT_EQ(files.contents("out.tap"), abc_item);
}

TEST(Run, LongNameIsTruncatedAndEmptyInputWarnedInThatOrder) {
  MemoryFileSystem files;
  files.add_file("example.dat", {});
  // "example.dat" has 11 characters and a tape name holds 10, so the name becomes "EXAMPLE.DA".
  // The input is also empty, which makes one run draw both warnings and fixes their order.
  const RunOutcome outcome = run_program_on(files, "example.dat example.tap");
  EXPECT_EQ(outcome.status, ExitStatus::normal);
  EXPECT_EQ(after_banner(outcome), (Lines{"Warning - Spectrum filename too long. Truncating.", "",
                                          "Warning - Input file is empty. ", ""}));
  // An empty input still gets its data block: length word 2 for flag and checksum alone. With no
  // data to mix in, the checksum equals the flag, 0xFF. The load address is the default 49152,
  // stored as 0x00 0xC0.
  EXPECT_EQ(files.contents("example.tap"),
            (Bytes{0x13, 0x00, 0x00, 0x03, 0x45, 0x58, 0x41, 0x4D, 0x50, 0x4C, 0x45, 0x2E, 0x44,
                   0x41, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x80, 0x20, 0x02, 0x00, 0xFF, 0xFF}));

  // The other side of the limit: "TENCHARS.X" has exactly ten characters, so nothing is cut. One
  // byte of input keeps the empty-file warning away too, which leaves no line after the banner.
  MemoryFileSystem ten;
  ten.add_file("TENCHARS.X", {1});
  EXPECT_EQ(after_banner(run_program_on(ten, "TENCHARS.X out")), Lines{});
}

// The numbers a loader at the front of the tape types after CLEAR and after
// USR, as digits; "" for a part the line does not have.
struct LoaderNumbers {
  // Stays empty when the loader's line does not begin with CLEAR, as happens for a load address
  // below 24000.
  std::string clear;
  // Empty in an expected value means that the case writes no loader; the table test below uses
  // this to choose between its two checks of the tape.
  std::string usr;
  // Lets a test compare both numbers in one EXPECT_EQ, so a right USR address with a wrong CLEAR
  // still fails.
  bool operator==(const LoaderNumbers&) const = default;
};

// Reads the loader's line straight from the tape bytes: first the digits behind a leading CLEAR,
// then those behind the first USR. It understands only a tape whose first block pair is the
// loader, so a tape with anything in front of it is reported as having none.
LoaderNumbers loader_numbers_of(const Bytes& tape) {
  const auto digits_from = [&tape](std::size_t at) {
    std::string digits;
    // In Spectrum BASIC the byte 0x0E follows the digits of a number and introduces its binary
    // form, so it ends the text. The size test ends the loop on a tape that breaks off inside a
    // number.
    for (; at < tape.size() && tape[at] != 0x0E; ++at) {
      digits += static_cast<char>(tape[at]);
    }
    return digits;
  };
  // Comes to 28, the index of the first byte of the BASIC line's text. The 21 are the header block
  // with its own length word; the 3 are the data block's length word and flag.
  constexpr std::size_t text_start =
      21 + 3 + 4;  // header block, data prefix, line number and length
  // Byte 3 is the type in the first header: 0x00 for a BASIC program, while a code file has 0x03.
  // The text returned matches no expected value in the table below, so a missing loader shows up
  // plainly as a failed comparison.
  if (tape.size() < text_start || tape[3] != 0x00) {
    return {"no loader", "no loader"};
  }
  LoaderNumbers numbers;
  // 0xFD is the CLEAR token. It is looked for only at the start of the line, since the same byte
  // later on could be part of a number or of the code.
  if (tape[text_start] == 0xFD) {
    numbers.clear = digits_from(text_start + 1);
  }
  // Takes the first 0xF9 0xC0 pair, RANDOMIZE followed by USR, and stops there, so equal bytes in
  // the code block behind the loader do not matter. The bound is written i + 1 because two bytes
  // are read at a time.
  for (std::size_t i = text_start; i + 1 < tape.size(); ++i) {
    if (tape[i] == 0xF9 && tape[i + 1] == 0xC0) {
      numbers.usr = digits_from(i + 2);
      break;
    }
  }
  return numbers;
}

// The table walks the limits from both sides: one length or address that just passes beside one
// that just fails. It covers three separate refusals, namely the end of memory, the longest tape
// block and the loader's own memory, and also the order in which they are reported.
TEST(Run, FitBoundariesAndTheRunAddressOption) {
  // Length 16384 at the default 49152 ends at 65535 and fits; one more byte does not. The trailing
  // blank is part of the message on standard output.
  const std::string no_fit =
      "Error - File won't fit in Spectrum memory. Try using a lower address. ";
  // An address that can be read but lies outside 1 to 65535 ends with this error. One that cannot
  // be read as a number at all is a fatal report instead, with its own test below.
  const std::string bad_address = "Error - Invalid address specified on command line";
  // With 3 bytes, loading at 23549 ends at 23551 and passes, while 23550 ends at 23552 and is
  // refused. An empty input overwrites nothing, so it may even be given an address inside the
  // range.
  const std::string over_loader =
      "Error - The code would overwrite the BASIC loader. Use another address.";
  const struct {
    // A tape block's length word counts the flag and checksum too: 65533 bytes make 65535, the
    // largest 16-bit value, and 65534 make 65536. At address 1 those 65534 bytes would still fit
    // in memory, so that case shows the tape limit alone.
    std::size_t length;
    // When -a or -r is repeated the last one counts: "-r30000 -r" runs at the load address again,
    // and "-r -r30000" at 30000.
    std::string_view options;
    ExitStatus status;
    // Bears the same name as the helper function but is reached only through c, so
    // after_banner(outcome) in the loop still calls the function.
    Lines after_banner;
    // CLEAR is one below the load address, whatever the run address is: loading at 32768 and
    // running at 40000 gives 32767 and 40000.
    LoaderNumbers loader;  // for a tape written with -r
  } cases[] = {
      // The last byte may sit at 65535, never beyond.
      {16384, "", ExitStatus::normal, {}, {}},
      {16385, "", ExitStatus::error, {no_fit}, {}},
      {49152, " -a16384", ExitStatus::normal, {}, {}},
      {49153, " -a16384", ExitStatus::error, {no_fit}, {}},
      {6912, " -a58624", ExitStatus::normal, {}, {}},
      {1, " -a65535", ExitStatus::normal, {}, {}},
      {2, " -a65535", ExitStatus::error, {no_fit}, {}},
      {65533, " -a1", ExitStatus::normal, {"Warning - Address is in Spectrum ROM area", ""}, {}},
      {65534,
       " -a1",
       ExitStatus::error,
       {"Warning - Address is in Spectrum ROM area", "", "Error - File too long for a tape block."},
       {}},
      // The loader is not in the code's memory: it does not count.
      {16384, " -r", ExitStatus::normal, {}, {"49151", "49152"}},
      // An empty -r runs at the load address in force after the whole line.
      {3, " -r -a32768", ExitStatus::normal, {}, {"32767", "32768"}},
      {3, " -a32768 -R", ExitStatus::normal, {}, {"32767", "32768"}},
      {3, " -a32768 -r40000", ExitStatus::normal, {}, {"32767", "40000"}},
      {3, " -r&H8010& -a32768", ExitStatus::normal, {}, {"32767", "32784"}},
      {3, " -r30000 -r", ExitStatus::normal, {}, {"49151", "49152"}},
      {3, " -r -r30000", ExitStatus::normal, {}, {"49151", "30000"}},
      // A run address in the ROM draws no warning; below 24000 there is no CLEAR.
      {3, " -r100", ExitStatus::normal, {}, {"49151", "100"}},
      {3, " -a24000 -r", ExitStatus::normal, {}, {"23999", "24000"}},
      {3, " -a23549 -r", ExitStatus::normal, {}, {"", "23549"}},
      // With -r the code must stay out of 23552 to 23999, where the loader runs.
      {3, " -a23550 -r", ExitStatus::error, {over_loader}, {}},
      {3, " -a23760 -r", ExitStatus::error, {over_loader}, {}},
      {3, " -a23999 -r", ExitStatus::error, {over_loader}, {}},
      {30000, " -a16384 -r", ExitStatus::error, {over_loader}, {}},
      {3, " -a23760", ExitStatus::normal, {}, {}},
      {0,
       " -a23760 -r",
       ExitStatus::normal,
       {"Warning - Input file is empty. ", ""},
       {"", "23760"}},
      // The fit checks come first.
      {65534,
       " -a2 -r",
       ExitStatus::error,
       {"Warning - Address is in Spectrum ROM area", "", "Error - File too long for a tape block."},
       {}},
      {3, " -r65535", ExitStatus::normal, {}, {"49151", "65535"}},
      {3, " -r0", ExitStatus::error, {bad_address}, {}},
      {3, " -r65536", ExitStatus::error, {bad_address}, {}},
      {3, " -r-1", ExitStatus::error, {bad_address}, {}},
  };
  for (const auto& c : cases) {
    MemoryFileSystem files;
    files.add_file("in.bin", bytes_of_length(c.length));
    // An old output of one known byte. A refused run must leave it alone, and a successful one
    // must replace it, which the size and loader checks below would notice.
    files.add_file("out.tap", {0xAA});
    const std::string tail = "in.bin out.tap" + std::string(c.options);
    const RunOutcome outcome = run_program_on(files, tail);
    EXPECT_EQ(outcome.status, c.status) << tail;
    EXPECT_EQ(after_banner(outcome), c.after_banner) << tail;
    // Asked first, because a refused case also has an empty loader and would otherwise fall into
    // the size check, which expects a new tape.
    if (c.status != ExitStatus::normal) {
      EXPECT_EQ(files.contents("out.tap"), Bytes{0xAA}) << tail;
    } else if (c.loader.usr.empty()) {
      // The 21-byte header block and the data block's length word, flag and checksum.
      EXPECT_EQ(files.contents("out.tap").size(), 21 + c.length + 4) << tail;
    } else {
      // Only the two numbers are compared here, not the length of the tape, so these cases do not
      // depend on how long the loader itself is.
      EXPECT_EQ(loader_numbers_of(files.contents("out.tap")), c.loader) << tail;
    }
  }
}

// The loading screen is measured just after the input and checked just after
// the fit checks; every refusal leaves the output as it was.
TEST(Run, TheLoadingScreenIsFoundMeasuredAndCheckedInItsPlace) {
  const std::string not_found = "File not found";
  // The summary shows the screen's name in capitals, after any prepend file and before the
  // Spectrum file. Only the cases with -v contain it.
  const std::string summary_screen = "  Screen file: S.SCR";
  // A screen one byte short, one byte long or empty is refused alike. With an empty input the
  // warning about it comes before this error, although a missing screen is reported before that
  // warning: finding the file and judging its length are separate steps.
  const std::string wrong_length = "Error - Loading screen must be 6912 bytes.";
  const struct {
    std::size_t input_length;
    // Zero and none are different cases: zero is a screen file with no bytes, an error of length,
    // and none is a file that cannot be found, a fatal report.
    std::optional<std::size_t> screen_length;  // none: no such file
    std::string_view options;
    ExitStatus status;
    Lines after_banner;  // the fatal report shown as its failure's text
  } cases[] = {
      {3, 6912, " -ls.scr", ExitStatus::normal, {}},
      {3, 6911, " -ls.scr", ExitStatus::error, {wrong_length}},
      {3, 6913, " -ls.scr", ExitStatus::error, {wrong_length}},
      {3, 0, " -ls.scr", ExitStatus::error, {wrong_length}},
      // The missing screen is the fatal report, before the empty-input warning.
      {0, std::nullopt, " -ls.scr", ExitStatus::failure, {"", not_found}},
      {0,
       6911,
       " -ls.scr",
       ExitStatus::error,
       {"Warning - Input file is empty. ", "", wrong_length}},
      // After the fit checks, and after the summary.
      {16385,
       6911,
       " -ls.scr",
       ExitStatus::error,
       {"Error - File won't fit in Spectrum memory. Try using a lower address. "}},
      {3,
       6911,
       " -ls.scr -v",
       ExitStatus::error,
       {"   Input file: IN.BIN (3 bytes)", "  Output file: OUT.TAP", summary_screen,
        "Spectrum file: IN.BIN (load at address 49152)", "", wrong_length}},
      {3,
       6912,
       " -v -ls.scr -ppre.tap -e",
       ExitStatus::normal,
       {"   Input file: IN.BIN (3 bytes)", "  Output file: OUT.TAP (Appending)",
        " Prepend file: PRE.TAP", summary_screen, "Spectrum file: IN.BIN (load at address 49152)",
        "", "Generating Header Block...DONE", "Calculating Header Checksum...DONE",
        "Copying prepend data...DONE", "Writing Screen...DONE", "Writing Header Block...DONE",
        "Writing Block Size & Flag...DONE", "Writing Data...DONE", "Writing Checksum...DONE",
        "Finished!"}},
  };
  for (const auto& c : cases) {
    MemoryFileSystem files;
    files.add_file("in.bin", bytes_of_length(c.input_length));
    // Empty, so prepending it adds nothing to the size expected below, while the run still prints
    // its prepend lines.
    files.add_file("pre.tap", {});
    // A complete small tape block: length word 2, a flag and a checksum. That makes it a tape
    // image, so appending to it draws no warning that would disturb the expected lines.
    files.add_file("out.tap", {0x02, 0x00, 0xFF, 0xFF});
    // Tests whether a length is given, not whether it is nonzero; a length of 0 must still create
    // the file.
    if (c.screen_length) {
      files.add_file("s.scr", Bytes(*c.screen_length, 0x55));
    }
    const std::string tail = "in.bin out.tap" + std::string(c.options);
    const RunOutcome outcome = run_program_on(files, tail);
    EXPECT_EQ(outcome.status, c.status) << tail;
    Lines shown = after_banner(outcome);
    // The fatal report's full line is matched by is_fatal_report. Its expected text is then put in
    // its place, so that one comparison of all lines serves every case. The ASSERT protects the
    // calls to back().
    if (c.status == ExitStatus::failure) {
      ASSERT_FALSE(shown.empty()) << tail;
      EXPECT_TRUE(is_fatal_report(shown.back(), c.after_banner.back())) << shown.back();
      shown.back() = c.after_banner.back();
    }
    EXPECT_EQ(shown, c.after_banner) << tail;
    if (c.status != ExitStatus::normal) {
      EXPECT_EQ(files.contents("out.tap"), (Bytes{0x02, 0x00, 0xFF, 0xFF})) << tail;
    } else {
      // The screen takes 21 + 6912 + 4 = 6937 bytes and the three-byte code 21 + 3 + 4 = 28.
      // Without -e the tape has 6965 bytes; with it the 4 old bytes stay in front, giving 6969.
      // Options are matched by their ending, so a new appending case must put -e last.
      const std::size_t old = c.options.ends_with("-e") ? 4 : 0;
      EXPECT_EQ(files.contents("out.tap").size(), old + 6937 + 28) << tail;
    }
  }
}

// Compare 65536 in the table above, which is read and then refused as an error with status error.
// Here the word already fails while it is being read, which is status failure and a fatal report.
TEST(Run, AnUnreadableRunAddressIsTheFatalReportOfItsNumber) {
  for (const auto& [options, text] :
       {std::pair{" -r99999999999", "Overflow"}, std::pair{" -r49152%", "Type mismatch"}}) {
    MemoryFileSystem files;
    files.add_file("in.bin", {1});
    const RunOutcome outcome = run_program_on(files, std::string("in.bin out.tap") + options);
    EXPECT_EQ(outcome.status, ExitStatus::failure) << options;
    // Three banner lines, a blank line and the report. The ASSERT also protects the index 4 used
    // next.
    ASSERT_EQ(outcome.lines.size(), 5U) << options;
    EXPECT_TRUE(is_fatal_report(outcome.lines[4], text)) << outcome.lines[4];
    // The input exists, so the missing output shows that the run ended at the command line and not
    // at a file.
    EXPECT_FALSE(files.exists("out.tap"));
  }
}

TEST(Run, ALoneVersionShowsThePackageVersionAndHelpOnlyAloneIsHelp) {
  MemoryFileSystem files;
  const RunOutcome version = run_program_on(files, "--Version");
  EXPECT_EQ(version.status, ExitStatus::normal);
  // The version is the only line, without the banner in front of it, and the word is accepted in
  // mixed case.
  EXPECT_EQ(version.lines, Lines{"vorlenka 0.3.1"});
  // Must stay before the runs below, which share this file system and do look for files.
  EXPECT_EQ(files.operations(), 0U);

  // With anything else they are names, as any word in their place.
  for (const auto& [tail, failure] :
       {std::pair{"--help x.tap", "File not found"}, std::pair{"-h x.tap", "File not found"},
        std::pair{"-help x.tap", "File not found"}, std::pair{"-? x.tap", "Bad file name"}}) {
    const RunOutcome help_file = run_program_on(files, tail);
    EXPECT_EQ(help_file.status, ExitStatus::failure) << tail;
    EXPECT_TRUE(is_fatal_report(help_file.lines.back(), failure)) << tail;
  }
  // The help word in second place is taken as the output's name, so the run goes on to look for
  // x.bin and fails on that.
  const RunOutcome help_output = run_program_on(files, "x.bin -h");
  EXPECT_EQ(help_output.status, ExitStatus::failure);
  EXPECT_TRUE(is_fatal_report(help_output.lines.back(), "File not found"));
  const RunOutcome help_option = run_program_on(files, "-h -?");
  EXPECT_EQ(help_option.status, ExitStatus::failure);
  const RunOutcome version_first = run_program_on(files, "--version --help");
  EXPECT_EQ(version_first.status, ExitStatus::failure);

  const RunOutcome slash = run_program_on(files, "/?");
  // Whether /? asks for help depends on the platform, so the test follows the same constant. Where
  // it does not, /? is an ordinary first word, the input's name, and the run ends because no
  // second word names the output.
  if (platform::slash_question_is_help) {
    EXPECT_EQ(slash.status, ExitStatus::normal);
    EXPECT_EQ(slash.lines, run_program_on(files, "").lines);
  } else {
    EXPECT_EQ(slash.status, ExitStatus::error);
    EXPECT_EQ(after_banner(slash), Lines{"Error - Must specify output filename."});
  }
}

TEST(Run, TheSummaryShowsTheTrueSizeBeforeTheFitError) {
  const struct {
    // Needs 64 bits: the second case is far above the largest 32-bit value, and a narrower type on
    // the way to the summary would show another number.
    std::int64_t size;
    std::string_view shown;
  } cases[] = {
      {16385, "   Input file: IN.BIN (16385 bytes)"},
      {5'000'000'000'000, "   Input file: IN.BIN (5000000000000 bytes)"},
  };
  for (const auto& c : cases) {
    MemoryFileSystem files;
    files.add_file("in.bin", bytes_of_length(3));
    // The file holds 3 bytes but claims c.size. That the run ends with the fit error, not an
    // access error, shows that the claimed size decides before the contents come into play; it
    // also tests a huge file without needing its memory.
    files.report_size("in.bin", c.size);
    const RunOutcome outcome = run_program_on(files, "in.bin out.tap -v");
    EXPECT_EQ(outcome.status, ExitStatus::error);
    EXPECT_EQ(after_banner(outcome),
              (Lines{std::string(c.shown), "  Output file: OUT.TAP",
                     "Spectrum file: IN.BIN (load at address 49152)", "",
                     "Error - File won't fit in Spectrum memory. Try using a lower address. "}));
    EXPECT_FALSE(files.exists("out.tap"));
  }
}

// Between measuring a file and reading it, another program may change it. A run that trusted the
// first length would write a tape whose length word disagrees with its data, so both too few and
// too many bytes must end it.
TEST(Run, InputOrPrependThatIsNotItsMeasuredLengthIsAnAccessError) {
  // A complete tape block, so the prepend file passes the tape-image check and no warning precedes
  // the failure.
  const Bytes tape = {0x02, 0x00, 0xFF, 0xFF};
  const struct {
    std::string_view what;
    // Applied to the prepared files just before the run; it captures nothing that must outlive the
    // loop over the table.
    std::function<void(MemoryFileSystem&)> change;
    std::string_view options;
  } cases[] = {
      {"input shrinks",
       [](MemoryFileSystem& f) {
         // One byte fewer than the 3 measured; the next case has one more, so reading exactly the
         // measured count and stopping there would not be enough to notice it.
         f.change_after_measuring("in.bin", {1, 2});
       },
       ""},
      {"input grows",
       [](MemoryFileSystem& f) {
         f.change_after_measuring("in.bin", {1, 2, 3, 4});
       },
       ""},
      {"input tells size 0", [](MemoryFileSystem& f) { f.report_size("in.bin", 0); }, ""},
      // The prepend file is measured once for the tape-image check, then for the copy.
      {"prepend shrinks",
       [&](MemoryFileSystem& f) {
         // The 2 lets both measurements see the original four bytes, so the change falls between
         // the second one and the copy.
         f.change_after_measuring("pre.tap", {0x02, 0x00}, 2);
       },
       " -ppre.tap"},
      {"prepend grows",
       [&](MemoryFileSystem& f) { f.change_after_measuring("pre.tap", Bytes(8, 0x02), 2); },
       " -ppre.tap"},
      {"prepend tells size 0", [](MemoryFileSystem& f) { f.report_size("pre.tap", 0); },
       " -ppre.tap"},
      {"screen shrinks",
       [](MemoryFileSystem& f) { f.change_after_measuring("s.scr", Bytes(6911)); }, " -ls.scr"},
      {"screen grows", [](MemoryFileSystem& f) { f.change_after_measuring("s.scr", Bytes(6913)); },
       " -ls.scr"},
  };
  for (const auto& c : cases) {
    MemoryFileSystem files;
    files.add_file("in.bin", {1, 2, 3});
    // Exactly the length a screen must have, so cases that change nothing about it, or do not name
    // it, are not stopped by it.
    files.add_file("s.scr", Bytes(6912));
    files.add_file("pre.tap", tape);
    files.add_file("out.tap", {0xAA});
    // Must come after the files are added, since the changes refer to them by name, and before the
    // run, which is what triggers them.
    c.change(files);
    const RunOutcome outcome = run_program_on(files, "in.bin out.tap" + std::string(c.options));
    EXPECT_EQ(outcome.status, ExitStatus::failure) << c.what;
    EXPECT_TRUE(is_fatal_report(outcome.lines.back(), "Path/File access error"))
        << c.what << ": " << outcome.lines.back();
    // The old byte is still there: the failure came after reading had begun, yet nothing of the
    // new tape reached the output's name.
    EXPECT_EQ(files.contents("out.tap"), Bytes{0xAA}) << c.what;
    EXPECT_EQ(files.new_files_open(), 0U) << c.what;
  }
}

// Standard output redirected into a file the run reads or writes: nothing is
// written anywhere, and one line on standard error says why.
TEST(Run, StandardOutputThatIsOneOfTheRunsFilesEndsTheRunBeforeTheBanner) {
  const struct {
    std::string_view tail;
    std::string_view output_file;  // what standard output is
    // False means only that this check lets the run pass. It may still end in an error of its own,
    // as when the prepend file is also the output.
    bool refused;
  } cases[] = {
      {"in.bin s.tap -e", "s.tap", true},
      {"in.bin s.tap -a0", "s.tap", true},
      {"missing.bin s.tap", "s.tap", true},
      {"in.bin S.TAP", "s.tap", true},  // the name under another spelling
      {"in.bin link.tap", "s.tap", true},
      {"in.bin new.tap", "in.bin", true},
      {"in.bin new.tap -pold.tap -pcode.tap", "old.tap", true},
      {"in.bin new.tap -pcode.tap", "code.tap", true},
      {"in.bin new.tap -a% -pcode.tap", "code.tap", true},  // read past an unreadable word
      {"in.bin new.tap -pcode.tap", "log.txt", false},
      {"in.bin s.tap -ps.tap", "log.txt", false},
      {"in.bin new.tap -lcode.tap", "code.tap", true},
      {"in.bin new.tap -LCODE.TAP -l", "code.tap", true},
      // A description's files, each from the description's own folder.
      {"d.txt new.tap -t", "code.tap", true},
      {"d.txt new.tap -t", "d.txt", true},
      {"sub/d.txt new.tap -t", "sub/old.tap", true},
      {"sub/d.txt new.tap -t", "old.tap", false},
  };
  for (const auto& c : cases) {
    MemoryFileSystem files;
    files.add_file("in.bin", {1, 2, 3});
    files.add_file("s.tap", {0x02, 0x00, 0xFF, 0xFF});
    files.add_file("old.tap", {});
    files.add_file("code.tap", {});
    files.add_file("log.txt", {});
    // A second name for s.tap. The case that writes to link.tap is refused, so the comparison goes
    // by the file itself and not by how its name is spelled.
    files.add_symlink("link.tap", "s.tap");
    // The characters spell "tape code.tap", a description that names one file. The one in sub
    // names old.tap, which means sub/old.tap; the old.tap beside sub is not part of that run, and
    // its case is not refused.
    files.add_file("d.txt", {'t', 'a', 'p', 'e', ' ', 'c', 'o', 'd', 'e', '.', 't', 'a', 'p'});
    files.add_directory("sub");
    files.add_file("sub/d.txt", {'t', 'a', 'p', 'e', ' ', 'o', 'l', 'd', '.', 't', 'a', 'p'});
    files.add_file("sub/old.tap", {});
    CapturedConsole console;
    // Makes the console's standard output be this file, by giving it the facts the file system
    // reports for it. Without this the run could see no link between the stream and the file.
    ASSERT_EQ(files.facts(std::string(c.output_file), console.output_facts), Failure::none);
    const auto names_before = files.file_names();
    const RunOutcome outcome = run_program_on(files, c.tail, console);
    // Cases that pass this check need only show that something was written to standard output; the
    // checks after this block hold for refused runs alone.
    if (!c.refused) {
      EXPECT_NE(outcome.output, "") << c.tail;
      continue;
    }
    EXPECT_EQ(outcome.status, ExitStatus::error) << c.tail;
    EXPECT_EQ(outcome.output, "") << c.tail;
    EXPECT_EQ(outcome.errors,
              "vorlenka: standard output is a file this run reads or writes; nothing was done.\n")
        << c.tail;
    // Compares names before and after, so an output such as new.tap that was created and left
    // empty would be noticed.
    EXPECT_EQ(files.file_names(), names_before) << c.tail;
    EXPECT_EQ(files.contents("s.tap"), (Bytes{0x02, 0x00, 0xFF, 0xFF})) << c.tail;
  }
}

// With standard error in the same file (>> s.tap 2>&1), the run says nothing at all.
TEST(Run, StandardErrorInTheRunsFileToo) {
  // Shared by both rounds, which works because neither may change a file; the console is new in
  // each, so its captured text starts empty.
  MemoryFileSystem files;
  files.add_file("in.bin", {1, 2, 3});
  files.add_file("s.tap", {0x02, 0x00, 0xFF, 0xFF});
  files.add_file("log.txt", {});
  for (const std::string_view error_file : {"s.tap", "log.txt"}) {
    CapturedConsole console;
    ASSERT_EQ(files.facts("s.tap", console.output_facts), Failure::none);
    ASSERT_EQ(files.facts(std::string(error_file), console.error_facts), Failure::none);
    const RunOutcome outcome = run_program_on(files, "in.bin s.tap -e", console);
    EXPECT_EQ(outcome.status, ExitStatus::error) << error_file;
    EXPECT_EQ(outcome.output, "") << error_file;
    // With errors in log.txt the message has somewhere harmless to go. With errors in s.tap the
    // message itself would be written into the tape, so the exit status is the only sign left.
    EXPECT_EQ(
        outcome.errors,
        error_file == "s.tap"
            ? ""
            : "vorlenka: standard output is a file this run reads or writes; nothing was done.\n")
        << error_file;
    EXPECT_EQ(files.contents("s.tap"), (Bytes{0x02, 0x00, 0xFF, 0xFF})) << error_file;
  }
}

// On a terminal, what the user typed is shown without its control
// characters; redirected, byte for byte.
TEST(Run, EchoedNamesAndKeysCarryNoControlsToATerminal) {
  // Passed as separate words, not as one tail. The names hold ESC, BEL and 0x9B, which begin or
  // end terminal commands; 0x9B lies above 0x7F, so a filter for the low control codes alone would
  // miss it.
  const std::vector<std::string_view> arguments = {"in.bin", "\x1B[2Jo.tap", "-v", "-s\x1B]2;X\a",
                                                   "-\x9B"};
  const Lines on_terminal = {"Warning - -? is not a valid option. Ignoring.",
                             "",
                             "   Input file: IN.BIN (1 bytes)",
                             "  Output file: ?[2JO.TAP",
                             "Spectrum file: ?]2;X? (load at address 49152)",
                             ""};
  const Lines redirected = {"Warning - -\x9B is not a valid option. Ignoring.",
                            "",
                            "   Input file: IN.BIN (1 bytes)",
                            "  Output file: \x1B[2JO.TAP",
                            "Spectrum file: \x1B]2;X\a (load at address 49152)",
                            ""};
  for (const bool terminal : {true, false}) {
    MemoryFileSystem files;
    files.add_file("in.bin", {1});
    CapturedConsole console;
    console.output_terminal = terminal;
    const RunOutcome outcome = run_program_on(files, arguments, console);
    EXPECT_EQ(outcome.status, ExitStatus::failure) << terminal;  // a bad file name
    const Lines shown = after_banner(outcome);
    ASSERT_GE(shown.size(), 6U);
    // Only the six lines that echo typed text are compared. The fatal report about the output's
    // name follows them, and its status is checked above.
    EXPECT_EQ(Lines(shown.begin(), shown.begin() + 6), terminal ? on_terminal : redirected);
  }
}

TEST(Run, MissingInputIsNotFoundAndNothingIsCreated) {
  MemoryFileSystem files;
  files.add_file("out.tap", {0xAA});
  const RunOutcome outcome = run_program_on(files, "none.bin out.tap");
  EXPECT_EQ(outcome.status, ExitStatus::failure);
  ASSERT_EQ(outcome.lines.size(), 5U);
  EXPECT_EQ(outcome.lines[3], "");
  EXPECT_TRUE(is_fatal_report(outcome.lines[4], "File not found")) << outcome.lines[4];
  // The list of names is the whole file system, so neither the missing input nor any other file
  // was created beside the old output.
  EXPECT_EQ(files.file_names(), (std::vector<std::string>{"out.tap"}));
}

TEST(Run, FatalReportOfTheCommandLineEndsWithStatusTwo) {
  MemoryFileSystem files;
  // Neither "in" nor "out" exists, yet the report is about the number: the command line is read to
  // its end before a file is looked for.
  const RunOutcome outcome = run_program_on(files, "in out -A99999999999");
  EXPECT_EQ(outcome.status, ExitStatus::failure);
  ASSERT_EQ(outcome.lines.size(), 5U);
  EXPECT_TRUE(is_fatal_report(outcome.lines[4], "Overflow")) << outcome.lines[4];
}

TEST(Run, NothingButTheReportFollowsAFailureAndTheKeyWaitNeedsBothTerminals) {
  MemoryFileSystem files;
  CapturedConsole terminal;
  terminal.output_terminal = true;
  terminal.input_terminal = true;
  const RunOutcome outcome = run_program_on(files, "in out -A49152%", terminal);
  EXPECT_EQ(outcome.status, ExitStatus::failure);
  // The two lines beyond the usual five are a blank line and the prompt. The test before this one,
  // with no terminal set, has the same kind of failure and ends at five.
  ASSERT_EQ(outcome.lines.size(), 7U);
  EXPECT_TRUE(is_fatal_report(outcome.lines[4], "Type mismatch"));
  EXPECT_EQ(outcome.lines[5], "");
  EXPECT_EQ(outcome.lines[6], "Hit any key to return to system");
}

// File services that run out of memory at their first call.
class ExhaustedFileSystem final : public platform::FileSystem {
 public:
  // Throws instead of returning a Failure, as an allocation that fails inside a file service
  // would. The exception has to be caught by the run itself, since the tests using this class call
  // run_program directly and catch nothing.
  Failure resolve(std::string_view, std::string&) override { throw std::bad_alloc(); }
  Failure facts(const std::string&, platform::FileFacts&) override { throw std::bad_alloc(); }
  Failure open(const std::string&, platform::Access, platform::Lock,
               std::unique_ptr<platform::OpenFile>&) override {
    throw std::bad_alloc();
  }
  Failure begin_replacement(const platform::ReplacementRequest&,
                            std::unique_ptr<platform::Replacement>&) override {
    throw std::bad_alloc();
  }
};

TEST(Run, ExhaustedMemoryEndsTheRunWithItsFatalReport) {
  ExhaustedFileSystem files;
  CapturedConsole console;
  EXPECT_EQ(run_program("in.bin out.tap", console, files), ExitStatus::failure);
  // The text is split here because run_program returns only the status. Five lines again: the
  // banner, already written when memory ran out, then a blank line and the report.
  const auto lines = lines_of(console.output);
  ASSERT_EQ(lines.size(), 5U);
  EXPECT_TRUE(is_fatal_report(lines[4], "Out of memory")) << lines[4];
}

// Quiet runs: nothing on standard output and no key wait; each warning and
// error one line on standard error, and the fatal report naming its file.
TEST(Run, QuietRuns) {
  const Bytes old_output = {0xAA};  // no tape image
  // The expected result of -e on an output that is no tape image: a warning, but the old byte is
  // kept and the new blocks follow it.
  Bytes appended = old_output;
  appended.insert(appended.end(), abc_item.begin(), abc_item.end());
  const struct {
    // Blanks count: in "abc  -q" the second blank makes an empty output name, so -q is the third
    // word and asks for quiet. With one blank it would be the output's name.
    std::string_view tail;
    ExitStatus status;
    // Standard error as a whole, compared exactly: an empty text means that nothing may be
    // written. Lines here end in a bare line feed, and messages lose the trailing blank they have
    // on standard output.
    std::string errors;
    // For a tail that writes new.tap this is instead what must stand in front of the new blocks,
    // that is, the prepended bytes.
    Bytes output;  // out.tap after the run
    // Defaults to empty, so a case without special conditions leaves it out; the loop tests it
    // before calling, since calling an empty std::function throws.
    std::function<void(MemoryFileSystem&, CapturedConsole&)> setup = nullptr;
  } cases[] = {
      {"abc out.tap -q", ExitStatus::normal, "", abc_item},
      {"abc out.tap -Quiet", ExitStatus::normal, "", abc_item},
      // -q beats -v, wherever it stands.
      {"abc out.tap -q -v", ExitStatus::normal, "", abc_item},
      {"abc out.tap -v -q", ExitStatus::normal, "", abc_item},
      // Every warning, the ones before the -q word included.
      {"abc out.tap -x -q", ExitStatus::normal,
       "vorlenka: Warning - -X is not a valid option. Ignoring.\n", abc_item},
      {"abc out.tap -q -a0x3FFF",
       ExitStatus::normal,
       "vorlenka: Warning - Address is in Spectrum ROM area\n",
       {0x13, 0x00, 0x00, 0x03, 0x41, 0x42, 0x43, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
        0x03, 0x00, 0xFF, 0x3F, 0x00, 0x80, 0x20, 0x05, 0x00, 0xFF, 0x61, 0x62, 0x63, 0x9F}},
      {"abc out.tap -p -q", ExitStatus::normal,
       "vorlenka: Warning - -p specified but no filename given. Ignoring.\n", abc_item},
      {"abc out.tap -q -sabcdefghijk",
       ExitStatus::normal,
       "vorlenka: Warning - Spectrum filename too long. Truncating.\n",
       {0x13, 0x00, 0x00, 0x03, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A,
        0x03, 0x00, 0x00, 0xC0, 0x00, 0x80, 0x4B, 0x05, 0x00, 0xFF, 0x61, 0x62, 0x63, 0x9F}},
      {"empty.bin out.tap -q -sabc",
       ExitStatus::normal,
       "vorlenka: Warning - Input file is empty.\n",
       {0x13, 0x00, 0x00, 0x03, 0x41, 0x42, 0x43, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
        0x20, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x80, 0x23, 0x02, 0x00, 0xFF, 0xFF}},
      {"abc out.tap -e -q", ExitStatus::normal,
       "vorlenka: Warning - Output file is not a tape image.\n", appended},
      {"abc new.tap -pout.tap -q", ExitStatus::normal,
       "vorlenka: Warning - Prepend file is not a tape image.\n", old_output},
      // Every error.
      {"abc ABC -q", ExitStatus::error,
       "vorlenka: ABC: Error - Input and Output filenames must not be the same.\n", old_output},
      {"abc  -q", ExitStatus::error, "vorlenka: Error - Must specify output filename.\n",
       old_output},
      // Every error names the file or the word it concerns, as typed.
      {"abc out.tap -q -a0", ExitStatus::error,
       "vorlenka: -a0: Error - Invalid address specified on command line\n", old_output},
      {"abc out.tap -q -r32768abc", ExitStatus::error,
       "vorlenka: -r32768abc: Error - Invalid address specified on command line\n", old_output},
      {"abc out.tap -pabc -q", ExitStatus::error,
       "vorlenka: abc: Error - You cannot prepend a file that is also the Input or Output file.\n",
       old_output},
      {"abc out.tap -q -lOut.tap", ExitStatus::error,
       "vorlenka: Out.tap: Error - You cannot use a loading screen that is also the Input or "
       "Output file.\n",
       old_output},
      {"Abc out.tap -q -a65535", ExitStatus::error,
       "vorlenka: Abc: Error - File won't fit in Spectrum memory. Try using a lower address.\n",
       old_output},
      {"abc out.tap -q -lEmpty.bin", ExitStatus::error,
       "vorlenka: Empty.bin: Error - Loading screen must be 6912 bytes.\n", old_output},
      {"big.bin out.tap -q -a1", ExitStatus::error,
       "vorlenka: Warning - Address is in Spectrum ROM area\n"
       "vorlenka: big.bin: Error - File too long for a tape block.\n",
       old_output, [](MemoryFileSystem& f, CapturedConsole&) { f.report_size("big.bin", 65534); }},
      // The fatal report names the file whose operation failed, as typed.
      {"nosuch.bin out.tap -q", ExitStatus::failure, "vorlenka: nosuch.bin: File not found\n",
       old_output},
      {"Abc out.tap -q", ExitStatus::normal, "", abc_item},  // found regardless of case
      {"abc out.tap -q", ExitStatus::failure, "vorlenka: abc: Path/File access error\n", old_output,
       [](MemoryFileSystem& f, CapturedConsole&) {
         f.change_after_measuring("abc", {1, 2});
       }},
      {"abc out.tap -pNoSuch.tap -q", ExitStatus::failure, "vorlenka: NoSuch.tap: File not found\n",
       old_output},
      {"abc out.tap -q -pgrows.tap", ExitStatus::failure,
       "vorlenka: grows.tap: Path/File access error\n", old_output,
       [](MemoryFileSystem& f, CapturedConsole&) {
         f.add_file("grows.tap", {0x02, 0x00, 0xFF, 0xFF});
         // The new file is a tape image for both measurements, so no warning comes first, and it
         // grows from 4 to 8 bytes only before the copy.
         f.change_after_measuring("grows.tap", Bytes(8, 0x02), 2);
       }},
      {"abc dir -q", ExitStatus::failure, "vorlenka: dir: Path/File access error\n", old_output},
      {"abc OUT.TAP -q", ExitStatus::failure, "vorlenka: OUT.TAP: Permission denied\n", old_output,
       [](MemoryFileSystem& f, CapturedConsole&) { f.lock_elsewhere("out.tap"); }},
      {"abc out.tap -e -q", ExitStatus::failure,
       "vorlenka: Warning - Output file is not a tape image.\n"
       "vorlenka: out.tap: Path/File access error\n",
       old_output, [](MemoryFileSystem& f, CapturedConsole&) { f.deny_writes("out.tap"); }},
      {"abc out.tap -q -a1E400", ExitStatus::failure, "vorlenka: -a1E400: Overflow\n", old_output},
      {"abc out.tap -q -r49152%", ExitStatus::failure, "vorlenka: -r49152%: Type mismatch\n",
       old_output},
      // No key wait on the terminal, and no control characters echoed to it.
      {"abc out.tap -q -a0", ExitStatus::error,
       "vorlenka: -a0: Error - Invalid address specified on command line\n", old_output,
       [](MemoryFileSystem&, CapturedConsole& c) {
         // With all three set, an ordinary run that fails would wait for a key; the count of key
         // waits checked in the loop must stay 0.
         c.output_terminal = c.input_terminal = c.error_terminal = true;
       }},
      {"\x1B[2Jx.bin out.tap -\x9B -q", ExitStatus::failure,
       "vorlenka: Warning - -? is not a valid option. Ignoring.\n"
       "vorlenka: ?[2Jx.bin: Bad file name\n",
       old_output,
       [](MemoryFileSystem&, CapturedConsole& c) {
         // Here errors go to a terminal and the control characters become question marks. In the
         // case after it only standard output is a terminal, and the bytes on standard error stay
         // as typed: each stream is judged by its own setting.
         c.output_terminal = c.input_terminal = c.error_terminal = true;
       }},
      {"\x1B[2Jx.bin out.tap -\x9B -q", ExitStatus::failure,
       "vorlenka: Warning - -\x9B is not a valid option. Ignoring.\n"
       "vorlenka: \x1B[2Jx.bin: Bad file name\n",
       old_output, [](MemoryFileSystem&, CapturedConsole& c) { c.output_terminal = true; }},
      // Standard error in one of the run's files (2>> out.tap): nothing is written.
      {"abc out.tap -e -q", ExitStatus::error, "", old_output,
       [](MemoryFileSystem& f, CapturedConsole& c) {
         // An ASSERT needs a function returning void, which this lambda is. If it fails it leaves
         // only the lambda, and the case still runs.
         ASSERT_EQ(f.facts("out.tap", c.error_facts), Failure::none);
       }},
      {"abc out.tap -q -pabc", ExitStatus::error, "", old_output,
       [](MemoryFileSystem& f, CapturedConsole& c) {
         ASSERT_EQ(f.facts("abc", c.error_facts), Failure::none);
       }},
      // Standard output is no stream of a quiet run: into the output, it is harmless.
      {"abc out.tap -q", ExitStatus::normal, "", abc_item,
       [](MemoryFileSystem& f, CapturedConsole& c) {
         // The opposite of an ordinary run, which refuses when its output stream is one of its
         // files. A quiet run never writes to that stream, so the tape is written as usual.
         ASSERT_EQ(f.facts("out.tap", c.output_facts), Failure::none);
       }},
  };
  for (const auto& c : cases) {
    MemoryFileSystem files;
    files.add_file("abc", {0x61, 0x62, 0x63});
    files.add_file("empty.bin", {});
    files.add_file("big.bin", {1});
    files.add_file("out.tap", old_output);
    files.add_directory("dir");
    CapturedConsole console;
    if (c.setup) {
      // Runs after the common files exist, because the setups lock, change or look up files by
      // name.
      c.setup(files, console);
    }
    const RunOutcome outcome = run_program_on(files, c.tail, console);
    EXPECT_EQ(outcome.status, c.status) << c.tail;
    EXPECT_EQ(outcome.output, "") << c.tail;
    EXPECT_EQ(outcome.errors, c.errors) << c.tail;
    // Decided by the text of the tail, so a case that writes to any third name would be checked
    // against out.tap.
    const std::string written =
        c.tail.find("new.tap") != std::string_view::npos ? "new.tap" : "out.tap";
    if (written == "new.tap") {
      Bytes expected = c.output;
      // For the prepend case this gives the old 0xAA followed by the new blocks, the same bytes
      // that appending to out.tap produces.
      expected.insert(expected.end(), abc_item.begin(), abc_item.end());
      EXPECT_EQ(files.contents("new.tap"), expected) << c.tail;
    } else {
      EXPECT_EQ(files.contents("out.tap"), c.output) << c.tail;
    }
    EXPECT_EQ(console.key_waits, 0) << c.tail;
    // Holds after success and failure alike: a run that ended early must not leave a started
    // output open.
    EXPECT_EQ(files.new_files_open(), 0U) << c.tail;
  }
}

TEST(Run, AQuietRunOutOfMemoryNamesNothing) {
  ExhaustedFileSystem files;
  CapturedConsole console;
  EXPECT_EQ(run_program("in.bin out.tap -q", console, files), ExitStatus::failure);
  EXPECT_EQ(console.output, "");
  // Unlike the other fatal reports of quiet runs, this one has no file name before its text,
  // although a file service was what ran out.
  EXPECT_EQ(console.errors, "vorlenka: Out of memory\n");
}

// The quiet word found before anything is allocated, where the command line finds it.
TEST(Run, QuietIsAskedByAnOptionFromTheThirdWordOn) {
  const struct {
    std::vector<std::string_view> arguments;
    bool quiet;
  } cases[] = {
      {{"in.bin", "out.tap", "-q"}, true},
      {{"in.bin", "out.tap", "-v", "-Quiet"}, true},
      {{"", " ", "in.bin", "out.tap", "-q"}, true},  // leading blank arguments vanish
      {{"in.bin", "-q"}, false},                     // the output's name
      {{"-q", "out.tap", "-v"}, false},              // the input's name
      {{"in.bin", "", "-q"}, true},                  // an empty output name is a word
      {{"in.bin", "out.tap", "x-q"}, false},
      {{"in.bin", "out.tap", "-"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quiet_asked(std::span<const std::string_view>(c.arguments)), c.quiet)
        << ::testing::PrintToString(c.arguments);
    // Eight places, and the longest case uses five; a case with more than eight words needs a
    // larger array.
    const char* pointers[8] = {};
    for (std::size_t i = 0; i < c.arguments.size(); ++i) {
      // data() gives no length, so this relies on the words being string literals, which end in a
      // zero byte. A view into the middle of a longer text would be read too far.
      pointers[i] = c.arguments[i].data();
    }
    EXPECT_EQ(quiet_asked(std::span<const char* const>(pointers, c.arguments.size())), c.quiet);
    // The run itself agrees: quiet, the missing input is one line on standard error.
    MemoryFileSystem files;
    CapturedConsole console;
    (void)run_program(c.arguments, console, files);
    // An ordinary run writes at least its banner to standard output, and the case without words
    // shows the help there, so empty output means the run was quiet.
    EXPECT_EQ(console.output.empty(), c.quiet) << ::testing::PrintToString(c.arguments);
  }
}

}  // namespace
}  // namespace vorlenka
