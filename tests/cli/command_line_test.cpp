#include "cli/command_line.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "console/text_conversions.hpp"
#include "support/captured_console.hpp"
#include "support/memory_file_system.hpp"

namespace vorlenka {
namespace {

using testing::CapturedConsole;
using testing::MemoryFileSystem;
using Lines = std::vector<std::string>;

struct Reading {
  RunSettings settings;
  Lines lines;
  std::optional<ExitStatus> ended;  // set when the run ended
  std::optional<Failure> failed;    // set when the fatal report ended it
};

Reading read(std::string_view raw_tail, MemoryFileSystem files = {}) {
  Reading reading;
  CapturedConsole port;
  Console console(port);
  const Stop stop = read_command_line(command_tail(raw_tail), typed_tail(raw_tail),
                                      reading.settings, console, files);
  if (stop.failed()) {
    reading.failed = stop.failure();
  } else if (stop) {
    reading.ended = stop.status();
  }
  reading.lines = testing::lines_of(port.output);
  return reading;
}

TEST(FirstWord, EndsAtTheFirstBlank) {
  EXPECT_EQ(first_word("IN.BIN OUT.TAP"), "IN.BIN");
  EXPECT_EQ(first_word("IN.BIN"), "IN.BIN");
  EXPECT_EQ(first_word(" X"), "");
  EXPECT_EQ(first_word(""), "");
}

TEST(TakeWord, ConsumesOneBlankSoThatASecondYieldsAnEmptyWord) {
  TailReader reader("A  B", "a  b");
  EXPECT_EQ(reader.take_word().typed, "a");
  EXPECT_EQ(reader.rest(), " B");
  EXPECT_EQ(reader.take_word().text, "");
  EXPECT_EQ(reader.take_word().text, "B");
  EXPECT_EQ(reader.rest(), "");
}

TEST(ReadCommandLine, SetsNamesDefaultsAndOptions) {
  const Reading r = read("game.bin Game.Tap -sMyGame -a32768 -ploader.tap -v -e");
  EXPECT_EQ(r.ended, std::nullopt);
  EXPECT_EQ(r.lines, Lines{});
  EXPECT_EQ(r.settings.input_name, "GAME.BIN");
  EXPECT_EQ(r.settings.input_typed, "game.bin");
  EXPECT_EQ(r.settings.output_name, "GAME.TAP");
  EXPECT_EQ(r.settings.output_typed, "Game.Tap");
  EXPECT_EQ(r.settings.tape_name, "MYGAME");
  EXPECT_EQ(r.settings.load_address, 32768);
  EXPECT_EQ(r.settings.prepend_name, "LOADER.TAP");
  EXPECT_EQ(r.settings.prepend_typed, "loader.tap");
  EXPECT_EQ(r.settings.prepend, 1);
  EXPECT_EQ(r.settings.verbose, 1);
  EXPECT_EQ(r.settings.append, 1);

  const Reading defaults = read("in.bin out.tap");
  EXPECT_EQ(defaults.settings.tape_name, "IN.BIN");
  EXPECT_EQ(defaults.settings.load_address, 49152);
  EXPECT_EQ(defaults.settings.prepend + defaults.settings.verbose + defaults.settings.append, 0);
}

TEST(ReadCommandLine, MessagesComeInOrderAndErrorsEndTheRun) {
  const std::string invalid_ex = "Warning - EX is not a valid option. Ignoring.";
  const struct {
    std::string_view tail;
    Lines lines;
    std::optional<ExitStatus> ended;
  } cases[] = {
      {"IN.BIN", {"Error - Must specify output filename."}, ExitStatus::error},
      {"IN.BIN  OUT.TAP", {"Error - Must specify output filename."}, ExitStatus::error},
      {"A.BIN A.BIN",
       {"Error - Input and Output filenames must not be the same."},
       ExitStatus::error},
      {"a.bin A.BIN",
       {"Error - Input and Output filenames must not be the same."},
       ExitStatus::error},
      {"IN OUT -A 35000", {"Error - Invalid address specified on command line"}, ExitStatus::error},
      {"IN OUT -S EXAMPLE", {invalid_ex, ""}, std::nullopt},
      {"IN OUT EXTRA.BIN", {invalid_ex, ""}, std::nullopt},
      {"IN OUT -V X", {}, std::nullopt},
      {"IN OUT X -V", {"Warning - X is not a valid option. Ignoring.", ""}, std::nullopt},
      {"IN OUT -V  ", {}, std::nullopt},
      {"IN OUT -V   ", {"Warning -  is not a valid option. Ignoring.", ""}, std::nullopt},
      {"IN OUT -V    ",
       {"Warning -  is not a valid option. Ignoring.", "",
        "Warning -  is not a valid option. Ignoring.", ""},
       std::nullopt},
      {"IN OUT -A0", {"Error - Invalid address specified on command line"}, ExitStatus::error},
      {"IN OUT -A65536", {"Error - Invalid address specified on command line"}, ExitStatus::error},
      {"IN OUT -A0.5", {"Error - Invalid address specified on command line"}, ExitStatus::error},
      {"IN OUT -A&HC000", {"Error - Invalid address specified on command line"}, ExitStatus::error},
      {"IN OUT -A1", {"Warning - Address is in Spectrum ROM area", ""}, std::nullopt},
      {"IN OUT -A16383", {"Warning - Address is in Spectrum ROM area", ""}, std::nullopt},
      {"IN OUT -A16383.5", {}, std::nullopt},
      {"IN OUT -A65535", {}, std::nullopt},
      {"IN OUT -A100 -A0 -A200",
       {"Warning - Address is in Spectrum ROM area", "",
        "Error - Invalid address specified on command line"},
       ExitStatus::error},
      {"IN OUT -P", {"Warning - -p specified but no filename given. Ignoring.", ""}, std::nullopt},
      {"IN OUT -PIN -Q",
       {"Warning - -Q is not a valid option. Ignoring.", "",
        "Error - You cannot prepend a file that is also the Input or Output file. ", ""},
       ExitStatus::error},
      {"IN OUT -pout",
       {"Error - You cannot prepend a file that is also the Input or Output file. ", ""},
       ExitStatus::error},
  };
  for (const auto& c : cases) {
    const Reading r = read(c.tail);
    EXPECT_EQ(r.lines, c.lines) << c.tail;
    EXPECT_EQ(r.ended, c.ended) << c.tail;
  }
}

TEST(ReadCommandLine, OptionsTakeOnlyTheirKeyAndRepeatsReplace) {
  const Reading r = read("IN OUT -VERBOSE -EX -SONE -STWO -A20000 -A30000.5 -PONE.BIN -P");
  EXPECT_EQ(r.ended, std::nullopt);
  EXPECT_EQ(r.settings.verbose, 1);
  EXPECT_EQ(r.settings.append, 1);
  EXPECT_EQ(r.settings.tape_name, "TWO");
  EXPECT_EQ(r.settings.load_address, 30000);
  EXPECT_EQ(r.settings.prepend_name, "ONE.BIN");
  EXPECT_EQ(r.lines, (Lines{"Warning - -p specified but no filename given. Ignoring.", ""}));

  const Reading empty_name = read("IN OUT -S");
  EXPECT_EQ(empty_name.settings.tape_name, "");
}

TEST(ReadCommandLine, AnUnreadableAddressEndsTheRunBeforeLaterWords) {
  const struct {
    std::string_view tail;
    Failure failure;
  } cases[] = {
      {"IN OUT -A99999999999 -Q", Failure::overflow},
      {"IN OUT -A49152% -Q", Failure::type_mismatch},
  };
  for (const auto& c : cases) {
    const Reading r = read(c.tail);
    EXPECT_EQ(r.failed, c.failure) << c.tail;
    EXPECT_EQ(r.lines, Lines{}) << c.tail;
  }
}

TEST(ReadCommandLine, PrependOfTheInputOrOutputUnderAnotherSpellingIsRefused) {
  const std::string conflict =
      "Error - You cannot prepend a file that is also the Input or Output file. ";
  const struct {
    std::string_view tail;
  } cases[] = {{"in.bin out.tap -p./out.tap"},
               {"in.bin out.tap -psub/../out.tap"},
               {"in.bin out.tap -plink.tap"},
               {"in.bin OUT.TAP -pout.tap"}};
  for (const auto& c : cases) {
    MemoryFileSystem files;
    files.add_directory("sub");
    files.add_file("in.bin", {1});
    files.add_file("out.tap", {2});
    files.add_file("./out.tap", {});
    files.add_hard_link("out.tap", "./out.tap");
    files.add_hard_link("out.tap", "sub/../out.tap");
    files.add_hard_link("out.tap", "link.tap");
    const Reading r = read(c.tail, files);
    EXPECT_EQ(r.lines, (Lines{conflict, ""})) << c.tail;
    EXPECT_EQ(r.ended, ExitStatus::error) << c.tail;
  }
  MemoryFileSystem distinct;
  distinct.add_file("in.bin", {1});
  distinct.add_file("loader.tap", {2});
  EXPECT_EQ(read("in.bin out.tap -ploader.tap", distinct).ended, std::nullopt);
}

}  // namespace
}  // namespace vorlenka
