#include "cli/driver.hpp"

#include <gtest/gtest.h>

#include <new>
#include <regex>

#include "support/program_run.hpp"

namespace vorlenka {
namespace {

using namespace vorlenka::testing;
using Lines = std::vector<std::string>;

Bytes bytes_of_length(std::size_t length) {
  Bytes bytes(length);
  for (std::size_t i = 0; i < length; ++i) {
    bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  }
  return bytes;
}

bool is_fatal_report(const std::string& line, std::string_view text) {
  return std::regex_match(line, std::regex(std::string(text) + " in module VORLENKA at address "
                                                               "[0-9A-F]{4}:[0-9A-F]{4}"));
}

TEST(Run, EmptyTailShowsBannerAndUsageAndOpensNothing) {
  for (const std::string_view tail : {"", "   "}) {
    MemoryFileSystem files;
    const RunOutcome outcome = run_program_on(files, tail);
    EXPECT_EQ(outcome.status, ExitStatus::normal);
    EXPECT_EQ(files.operations(), 0U);
    ASSERT_EQ(outcome.lines.size(), 15U);
    EXPECT_EQ(outcome.lines[0], "VORLENKA version 0.3 (10/05/06)");
    EXPECT_FALSE(outcome.lines[1].empty());
    EXPECT_EQ(after_banner(outcome),
              (Lines{"Usage: VORLENKA <infile> <outfile> [options]", "",
                     "Options: ", "  -s<name> - specify Spectrum filename (default=infile)",
                     "  -a<addr> - specify Spectrum memory address to load file (default=49152)",
                     "  -p<file> - prepend contents of <file> to output file",
                     "  -e       - append to existing output file (default=overwrite)",
                     "  -v       - verbose mode on (default=off)", "", "Example: ",
                     "  VORLENKA example.dat example.tap -sexample -a35000 -v -e", ""}));
    EXPECT_TRUE(outcome.output.ends_with("\r\n\r\n"));
  }
}

TEST(Run, TypicalVerboseRunWritesSummaryProgressAndTape) {
  MemoryFileSystem files;
  files.add_file("game.bin", {0x61, 0x62, 0x63});
  const RunOutcome outcome = run_program_on(files, "game.bin game.tap -a32768 -v");
  EXPECT_EQ(outcome.status, ExitStatus::normal);
  EXPECT_EQ(after_banner(outcome),
            (Lines{"   Input file: GAME.BIN (3 bytes)", "  Output file: GAME.TAP",
                   "Spectrum file: GAME.BIN (load at address 32768)", "",
                   "Generating Header Block...DONE", "Calculating Header Checksum...DONE",
                   "Writing Header Block...DONE", "Writing Block Size & Flag...DONE",
                   "Writing Data...DONE", "Writing Checksum...DONE", "Finished!"}));
  EXPECT_EQ(
      files.contents("game.tap"),
      (Bytes{0x13, 0x00, 0x00, 0x03, 0x47, 0x41, 0x4D, 0x45, 0x2E, 0x42, 0x49, 0x4E, 0x20, 0x20,
             0x03, 0x00, 0x00, 0x80, 0x00, 0x80, 0x65, 0x05, 0x00, 0xFF, 0x61, 0x62, 0x63, 0x9F}));
}

TEST(Run, QuietRunWritesOnlyTheBanner) {
  MemoryFileSystem files;
  files.add_file("abc", {0x61, 0x62, 0x63});
  const RunOutcome outcome = run_program_on(files, "abc out.tap");
  EXPECT_EQ(outcome.status, ExitStatus::normal);
  EXPECT_EQ(outcome.lines.size(), 3U);
  EXPECT_EQ(
      files.contents("out.tap"),
      (Bytes{0x13, 0x00, 0x00, 0x03, 0x41, 0x42, 0x43, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
             0x03, 0x00, 0x00, 0xC0, 0x00, 0x80, 0x20, 0x05, 0x00, 0xFF, 0x61, 0x62, 0x63, 0x9F}));
}

TEST(Run, LongNameIsTruncatedAndEmptyInputWarnedInThatOrder) {
  MemoryFileSystem files;
  files.add_file("example.dat", {});
  const RunOutcome outcome = run_program_on(files, "example.dat example.tap");
  EXPECT_EQ(outcome.status, ExitStatus::normal);
  EXPECT_EQ(after_banner(outcome), (Lines{"Warning - Spectrum filename too long. Truncating.", "",
                                          "Warning - Input file is empty. ", ""}));
  EXPECT_EQ(files.contents("example.tap"),
            (Bytes{0x13, 0x00, 0x00, 0x03, 0x45, 0x58, 0x41, 0x4D, 0x50, 0x4C, 0x45, 0x2E, 0x44,
                   0x41, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x80, 0x20, 0x02, 0x00, 0xFF, 0xFF}));

  MemoryFileSystem ten;
  ten.add_file("TENCHARS.X", {1});
  EXPECT_EQ(after_banner(run_program_on(ten, "TENCHARS.X out")), Lines{});
}

TEST(Run, FitCheckRefusesAnItemReachingAddress65535) {
  const struct {
    std::size_t length;
    std::string_view options;
    ExitStatus status;
    std::string_view last_line;
  } cases[] = {
      {16383, "", ExitStatus::normal, ""},
      {16384, "", ExitStatus::error,
       "Error - File won't fit in Spectrum memory. Try using a lower address. "},
      {65533, " -a1", ExitStatus::normal, "Warning - Address is in Spectrum ROM area"},
      {65534, " -a1", ExitStatus::error, "Error - File too long for a tape block."},
  };
  for (const auto& c : cases) {
    MemoryFileSystem files;
    files.add_file("in.bin", bytes_of_length(c.length));
    files.add_file("out.tap", {0xAA});
    const RunOutcome outcome = run_program_on(files, "in.bin out.tap" + std::string(c.options));
    EXPECT_EQ(outcome.status, c.status) << c.length;
    if (c.status == ExitStatus::error) {
      EXPECT_EQ(outcome.lines.back(), c.last_line) << c.length;
      EXPECT_EQ(files.contents("out.tap"), Bytes{0xAA}) << c.length;
    } else {
      EXPECT_EQ(files.contents("out.tap").size(), c.length + 25) << c.length;
    }
  }
}

TEST(Run, VerboseRefusedRunShowsTheSummaryBeforeTheFitError) {
  MemoryFileSystem files;
  files.add_file("in.bin", bytes_of_length(16384));
  const RunOutcome outcome = run_program_on(files, "in.bin out.tap -v");
  EXPECT_EQ(after_banner(outcome),
            (Lines{"   Input file: IN.BIN (16384 bytes)", "  Output file: OUT.TAP",
                   "Spectrum file: IN.BIN (load at address 49152)", "",
                   "Error - File won't fit in Spectrum memory. Try using a lower address. "}));
  EXPECT_FALSE(files.exists("out.tap"));
}

TEST(Run, MissingInputIsNotFoundAndNothingIsCreated) {
  MemoryFileSystem files;
  files.add_file("out.tap", {0xAA});
  const RunOutcome outcome = run_program_on(files, "none.bin out.tap");
  EXPECT_EQ(outcome.status, ExitStatus::failure);
  ASSERT_EQ(outcome.lines.size(), 5U);
  EXPECT_EQ(outcome.lines[3], "");
  EXPECT_TRUE(is_fatal_report(outcome.lines[4], "File not found")) << outcome.lines[4];
  EXPECT_EQ(files.file_names(), (std::vector<std::string>{"out.tap"}));
}

TEST(Run, FatalReportOfTheCommandLineEndsWithStatusTwo) {
  MemoryFileSystem files;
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
  ASSERT_EQ(outcome.lines.size(), 7U);
  EXPECT_TRUE(is_fatal_report(outcome.lines[4], "Type mismatch"));
  EXPECT_EQ(outcome.lines[5], "");
  EXPECT_EQ(outcome.lines[6], "Hit any key to return to system");
}

// File services that run out of memory at their first call.
class ExhaustedFileSystem final : public platform::FileSystem {
 public:
  Failure resolve(std::string_view, std::string&) override { throw std::bad_alloc(); }
  Failure facts(const std::string&, platform::FileFacts&) override { throw std::bad_alloc(); }
  Failure open(const std::string&, platform::Access, platform::Lock,
               std::unique_ptr<platform::OpenFile>&) override {
    throw std::bad_alloc();
  }
  Failure final_target(const std::string&, std::string&) override { throw std::bad_alloc(); }
  Failure create_new(const std::string&, std::unique_ptr<platform::NewFile>&) override {
    throw std::bad_alloc();
  }
};

TEST(Run, ExhaustedMemoryEndsTheRunWithItsFatalReport) {
  ExhaustedFileSystem files;
  CapturedConsole console;
  EXPECT_EQ(run_program("in.bin out.tap", console, files), ExitStatus::failure);
  const auto lines = lines_of(console.output);
  ASSERT_EQ(lines.size(), 5U);
  EXPECT_TRUE(is_fatal_report(lines[4], "Out of memory")) << lines[4];
}

}  // namespace
}  // namespace vorlenka
