/*
 * Runs the program on an in-memory file system and checks the tape it leaves: the old contents
 * when appending, then the prepend file, the BASIC loader, the screen's item and the new item, in
 * that order. Each test fills a MemoryFileSystem, passes it with a command tail to run_program_on
 * and then looks at contents, names, permissions and printed lines. A run changes the file system
 * it is given, so a second run on the same object starts from the first one's result. The later
 * tests refuse the output or make single file operations fail, and expect the old tape to be still
 * there unchanged.
 */
#include "files/tape_image_writer.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support/program_run.hpp"

namespace vorlenka {
namespace {

using namespace vorlenka::testing;
using Lines = std::vector<std::string>;

// Only the first four bytes form a block. The next length word is 0x2211 = 8721 with just 24 bytes
// behind it, so this is no tape image and appending to it draws a warning. Tests that use it
// therefore compare the file's bytes or count the printed lines from the end.
const Bytes old_tape = {0x02, 0x00, 0xFF, 0xFF, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66,
                        0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x00,
                        0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
// The length word announces 19 bytes and three follow, so this is no tape image either. The
// program is expected to copy it as it stands, after a warning.
const Bytes loader = {0x13, 0x00, 0x00, 0x00, 0x4C};

// Puts the parts one behind the other in the order given; an empty part adds nothing.
Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// A loading screen.
Bytes screen_file() {
  // One byte differs so that the checksum depends on the contents: 6912 equal bytes would cancel
  // out to 0. Here 6911 times 0x55 leaves 0x55, with 0x12 that is 0x47, and with the flag 0xFF it
  // is the 0xB8 that ends abc_screen_item.
  Bytes screen(6912, 0x55);
  screen[0] = 0x12;
  return screen;
}

// Returned by value, so each caller has files of its own that a run can change without touching
// another test.
MemoryFileSystem files_without_output() {
  MemoryFileSystem files;
  files.add_file("abc", {0x61, 0x62, 0x63});
  files.add_file("loader.tap", loader);
  return files;
}

MemoryFileSystem files_with_output() {
  MemoryFileSystem files = files_without_output();
  files.add_file("out.tap", old_tape);
  return files;
}

TEST(TapeImage, ReplaceLeavesOnlyTheNewItem) {
  MemoryFileSystem files = files_with_output();
  EXPECT_EQ(run_program_on(files, "abc out.tap").status, ExitStatus::normal);
  EXPECT_EQ(files.contents("out.tap"), abc_item);
  // The list of names also shows that the run left no working file of its own behind.
  EXPECT_EQ(files.file_names(), (std::vector<std::string>{"abc", "loader.tap", "out.tap"}));
}

TEST(TapeImage, AppendKeepsTheEarlierBytesAndAddsBehindThem) {
  MemoryFileSystem files = files_with_output();
  EXPECT_EQ(run_program_on(files, "abc out.tap -e").status, ExitStatus::normal);
  EXPECT_EQ(files.contents("out.tap"), joined({old_tape, abc_item}));

  // With no output to append to, -e creates the file and the tape is the item alone.
  MemoryFileSystem missing;
  missing.add_file("abc", {0x61, 0x62, 0x63});
  EXPECT_EQ(run_program_on(missing, "abc new.tap -e").status, ExitStatus::normal);
  EXPECT_EQ(missing.contents("new.tap"), abc_item);
}

TEST(TapeImage, PrependCopiesTheWholeFileInFrontOfTheItem) {
  MemoryFileSystem files = files_with_output();
  const RunOutcome outcome = run_program_on(files, "abc out.tap -e -ploader.tap -v");
  EXPECT_EQ(files.contents("out.tap"), joined({old_tape, loader, abc_item}));
  // The last eight lines are taken because the warnings about old_tape and loader, and the summary
  // that -v prints, come before them.
  EXPECT_EQ(Lines(outcome.lines.end() - 8, outcome.lines.end()),
            (Lines{"Generating Header Block...DONE", "Calculating Header Checksum...DONE",
                   "Copying prepend data...DONE", "Writing Header Block...DONE",
                   "Writing Block Size & Flag...DONE", "Writing Data...DONE",
                   "Writing Checksum...DONE", "Finished!"}));

  // An empty prepend file adds no bytes but still gets its progress line. That line is the third
  // of the eight closing lines, which makes it the sixth from the end.
  MemoryFileSystem empty = files_with_output();
  empty.add_file("empty.tap", {});
  const RunOutcome with_empty = run_program_on(empty, "abc out.tap -pempty.tap -v");
  EXPECT_EQ(empty.contents("out.tap"), abc_item);
  EXPECT_EQ(with_empty.lines[with_empty.lines.size() - 6], "Copying prepend data...DONE");
}

// The loader for "abc" at 49152 named ABC: 10 CLEAR 49151: LOAD "" CODE : RANDOMIZE USR 49152.
const Bytes abc_loader = {
    0x13, 0x00, 0x00, 0x00, 0x41, 0x42, 0x43, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x24, 0x00,
    0x0A, 0x00, 0x24, 0x00, 0x6A, 0x26, 0x00, 0xFF, 0x00, 0x0A, 0x20, 0x00, 0xFD, 0x34, 0x39, 0x31,
    0x35, 0x31, 0x0E, 0x00, 0x00, 0xFF, 0xBF, 0x00, 0x3A, 0xEF, 0x22, 0x22, 0xAF, 0x3A, 0xF9, 0xC0,
    0x34, 0x39, 0x31, 0x35, 0x32, 0x0E, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x0D, 0xDF};

TEST(TapeImage, TheLoaderGoesAfterTheOldContentsAndThePrependFileJustBeforeTheItem) {
  MemoryFileSystem files = files_with_output();
  files.add_file("code.tap", abc_item);
  // The prepend file is itself a whole item here, so the expected tape holds abc_item twice, and
  // only the position of abc_loader between the two shows which part was written when.
  const RunOutcome outcome = run_program_on(files, "abc out.tap -e -pcode.tap -r -v");
  EXPECT_EQ(outcome.status, ExitStatus::normal);
  EXPECT_EQ(files.contents("out.tap"), joined({old_tape, abc_item, abc_loader, abc_item}));
  // Nine lines are taken instead of eight, since -r adds the one for the loader after the prepend
  // data.
  EXPECT_EQ(Lines(outcome.lines.end() - 9, outcome.lines.end()),
            (Lines{"Generating Header Block...DONE", "Calculating Header Checksum...DONE",
                   "Copying prepend data...DONE", "Writing Loader...DONE",
                   "Writing Header Block...DONE", "Writing Block Size & Flag...DONE",
                   "Writing Data...DONE", "Writing Checksum...DONE", "Finished!"}));

  // Without an old tape or a prepend file the loader stands at the very start.
  MemoryFileSystem alone = files_without_output();
  EXPECT_EQ(run_program_on(alone, "abc out.tap -r").status, ExitStatus::normal);
  EXPECT_EQ(alone.contents("out.tap"), joined({abc_loader, abc_item}));
}

// The screen's item for "abc", named ABC: a CODE header of 6912 bytes at 16384
// and the data block of the screen's bytes.
Bytes abc_screen_item() {
  // The header's words have their low byte first: 0x00 0x1B is 6912, 0x00 0x40 is 16384 and 0x00
  // 0x80 is 32768. The data block's length word 0x02 0x1B is 6914, the screen's 6912 bytes with
  // flag and checksum. Header and data happen to have the same checksum, 0xB8.
  return joined({{0x13, 0x00, 0x00, 0x03, 0x41, 0x42, 0x43, 0x20, 0x20, 0x20, 0x20, 0x20,
                  0x20, 0x20, 0x00, 0x1B, 0x00, 0x40, 0x00, 0x80, 0xB8, 0x02, 0x1B, 0xFF},
                 screen_file(),
                 {0xB8}});
}

TEST(TapeImage, TheScreenGoesAfterTheLoaderJustBeforeTheItem) {
  MemoryFileSystem files = files_with_output();
  files.add_file("s.scr", screen_file());
  // The options are given in another order than the parts have on the tape, which shows that the
  // command line does not decide the layout.
  EXPECT_EQ(run_program_on(files, "abc out.tap -ls.scr -e -ploader.tap").status,
            ExitStatus::normal);
  EXPECT_EQ(files.contents("out.tap"), joined({old_tape, loader, abc_screen_item(), abc_item}));

  // With -r the loader loads the screen first: its item is no longer the one without.
  EXPECT_EQ(run_program_on(files, "abc out.tap -r -ls.scr").status, ExitStatus::normal);
  // This second run had no -e, so it replaced the tape of the first, and all bytes ahead of the
  // two items belong to the loader.
  const Bytes tape = files.contents("out.tap");
  const Bytes items = joined({abc_screen_item(), abc_item});
  // The iterator arithmetic below needs a tape longer than the two items, or it would step in
  // front of the first byte.
  ASSERT_GT(tape.size(), items.size());
  EXPECT_EQ(Bytes(tape.end() - static_cast<std::ptrdiff_t>(items.size()), tape.end()), items);
  // Index 3 is the type byte, behind the two length bytes and the flag.
  EXPECT_EQ(tape[3], 0x00);  // a PROGRAM header first
  EXPECT_NE(Bytes(tape.begin(), tape.end() - static_cast<std::ptrdiff_t>(items.size())),
            abc_loader);
}

// A block of the given length after its length word, of arbitrary bytes.
Bytes block_of(std::size_t length) {
  // The low byte of the length goes first, so 16381 = 0x3FFD starts the block with FD 3F. The
  // length must not exceed 65535, or the word would lose its upper bits while the body kept its
  // full size. The resize keeps these two bytes and fills up behind them.
  Bytes block{static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>(length >> 8)};
  block.resize(2 + length, 0x5A);
  return block;
}

// What goes in front of the new item is looked at as a chain of blocks; a
// file that is none draws its warning, and the run goes on.
TEST(TapeImage, AnOldOutputOrPrependFileThatIsNoTapeImageIsWarnedOf) {
  const std::string output_warning = "Warning - Output file is not a tape image.";
  const std::string prepend_warning = "Warning - Prepend file is not a tape image.";
  // A file passes when each length word is at least 2 and the last block ends exactly at the end
  // of the file; an empty file passes too. For the short window, count from the length word of the
  // block after the long one: 2 + 60 puts the next word at bytes 62 and 63, the last of the 64,
  // while 2 + 61 puts it at 63 and 64, on both sides of the edge.
  const struct {
    std::string_view name;
    Bytes contents;  // of both the old output and the prepend file
    bool warned;
  } cases[] = {
      {"a tape image", joined({{0x02, 0x00, 0xFF, 0xFF}, abc_item}), false},
      {"an empty file", {}, false},
      {"a block of the least length", {0x02, 0x00, 0xFF, 0xFF}, false},
      {"a chain cut short", {0x13, 0x00, 0x00, 0x00, 0x4C}, true},
      {"a chain one byte too long", {0x02, 0x00, 0xFF, 0xFF, 0x00}, true},
      {"a lone length byte", {0x02}, true},
      {"a block shorter than 2", {0x01, 0x00, 0xFF}, true},
      {"a block of length 0", {0x00, 0x00}, true},
      {"text", {'O', 'R', 'G', ' ', '3', '2', '7', '6', '8', '\n'}, true},
      // The second length word stands at bytes 16383 and 16384.
      {"a long chain", joined({block_of(16381), block_of(2), block_of(65535)}), false},
      {"a long chain cut short", joined({block_of(16381), block_of(2), {0xFF, 0xFF, 0x00}}), true},
      // After a long block a short window of 64 bytes is read, then a full one again.
      {"long and short blocks",
       joined({block_of(65535), block_of(3), block_of(20000), block_of(2)}), false},
      {"a long block cut short", joined({block_of(65535), {0x05, 0x00, 0x01}}), true},
      // The word after a block of 60 ends the short window; after one of 61 it straddles it.
      {"a word at the short window's end", joined({block_of(65535), block_of(60), block_of(2)}),
       false},
      {"a word across the short window's end", joined({block_of(65535), block_of(61), block_of(2)}),
       false},
      {"a lone length byte across the short window's end",
       joined({block_of(65535), block_of(61), {0x02}}), true},
  };
  for (const auto& c : cases) {
    // The same bytes serve as old output and as prepend file, and the three option strings have
    // the program look at the first, the second or both.
    for (const std::string_view options : {" -e", " -pthat.tap", " -e -pthat.tap"}) {
      MemoryFileSystem files;
      files.add_file("abc", {0x61, 0x62, 0x63});
      files.add_file("out.tap", c.contents);
      files.add_file("that.tap", c.contents);
      const std::string tail = "abc out.tap" + std::string(options);
      const RunOutcome outcome = run_program_on(files, tail);
      const std::string where = std::string(c.name) + ": " + tail;
      EXPECT_EQ(outcome.status, ExitStatus::normal) << where;
      Lines warnings;
      // The old output is expected to draw a warning only with -e; without it the file is replaced
      // and none of its bytes reach the new tape.
      if (c.warned && options.find("-e") != std::string_view::npos) {
        warnings.insert(warnings.end(), {output_warning, ""});
      }
      if (c.warned && options.find("-p") != std::string_view::npos) {
        warnings.insert(warnings.end(), {prepend_warning, ""});
      }
      // These runs have no -v, so the warnings, each with an empty line after it, are all that may
      // follow the banner.
      EXPECT_EQ(after_banner(outcome), warnings) << where;
      // With -e alone or -p alone the contents go in once, with both twice. The lone length byte
      // thus gives 1 or 2 bytes ahead of the item: even a file that was warned of is copied whole.
      const std::size_t copies = options == " -e -pthat.tap" ? 2 : 1;
      EXPECT_EQ(files.contents("out.tap").size(), copies * c.contents.size() + abc_item.size())
          << where;
    }
  }
}

TEST(TapeImage, TheTapeImageWarningsComeAfterTheEmptyInputAndBeforeTheSummary) {
  MemoryFileSystem files;
  files.add_file("e", {});
  files.add_file("out.tap", {'x'});
  files.add_file("that.tap", {'y'});
  const RunOutcome outcome = run_program_on(files, "e out.tap -v -e -pthat.tap");
  EXPECT_EQ(outcome.status, ExitStatus::normal);
  // The first three lines are skipped as the banner; the seven after them are three warnings, each
  // with its empty line, and the start of the summary.
  EXPECT_EQ(
      Lines(outcome.lines.begin() + 3, outcome.lines.begin() + 10),
      (Lines{"Warning - Input file is empty. ", "", "Warning - Output file is not a tape image.",
             "", "Warning - Prepend file is not a tape image.", "", "   Input file: E (0 bytes)"}));

  // A file that cannot be read draws no warning; the later stage reports it.
  for (const std::string_view tail :
       {"e out.tap -pnone.tap", "e out.tap -plocked.tap", "e locked.tap -e"}) {
    MemoryFileSystem missing;
    missing.add_file("e", {});
    missing.add_file("out.tap", {'x'});
    missing.add_file("locked.tap", {'z'});
    missing.lock_elsewhere("locked.tap");
    const RunOutcome unread = run_program_on(missing, tail);
    EXPECT_EQ(unread.status, ExitStatus::failure) << tail;
    // The last two lines belong to the failure report. What remains after the banner must be the
    // warning about the empty input alone, with nothing said about the file that could not be
    // read.
    EXPECT_EQ(Lines(unread.lines.begin() + 3, unread.lines.end() - 2),
              (Lines{"Warning - Input file is empty. ", ""}))
        << tail;
  }
}

TEST(TapeImage, ALinkedOutputHasItsTargetReplacedAndTheLinkKept) {
  for (const std::string_view tail : {"abc link.tap", "abc link.tap -e"}) {
    MemoryFileSystem files = files_with_output();
    files.add_symlink("link.tap", "out.tap");
    ASSERT_EQ(run_program_on(files, tail).status, ExitStatus::normal) << tail;
    EXPECT_EQ(files.contents("out.tap"),
              tail.ends_with("-e") ? joined({old_tape, abc_item}) : abc_item)
        << tail;
    // Reading through the link must give the new tape, and the unchanged list of names below shows
    // that no file was added or lost on the way.
    EXPECT_EQ(files.contents("link.tap"), files.contents("out.tap")) << tail;
    EXPECT_EQ(files.file_names(),
              (std::vector<std::string>{"abc", "link.tap", "loader.tap", "out.tap"}));
  }
}

// Another run publishes its tape under the output's name between this run's
// look at the output and its lock: the file the name reaches after the lock
// is the one locked, appended to and whose permissions the new tape takes.
TEST(TapeImage, AnOutputReplacedBeforeItsLockIsLockedWhereTheNameThenLeads) {
  // A well-formed block that differs from old_tape, so the expected contents tell which of the two
  // files was appended to, and no warning about it is due.
  const Bytes their_tape = {0x02, 0x00, 0xEE, 0xEE};
  const struct {
    std::string_view tail;
    Bytes expected;
  } cases[] = {
      {"abc out.tap", abc_item},
      {"abc out.tap -e", joined({their_tape, abc_item})},
      {"abc link.tap -e", joined({their_tape, abc_item})},
  };
  for (const auto& c : cases) {
    MemoryFileSystem files = files_with_output();
    files.add_symlink("link.tap", "out.tap");
    // The swap happens when the run locks out.tap, after its first look at the file. The new file
    // also brings the mode 0600, which must be found on the finished tape even when its contents
    // are replaced.
    files.replace_at_lock("out.tap", their_tape, 0600);
    ASSERT_EQ(run_program_on(files, c.tail).status, ExitStatus::normal) << c.tail;
    EXPECT_EQ(files.contents("out.tap"), c.expected) << c.tail;
    EXPECT_EQ(files.mode("out.tap"), 0600U) << c.tail;
    EXPECT_EQ(files.file_names(),
              (std::vector<std::string>{"abc", "link.tap", "loader.tap", "out.tap"}))
        << c.tail;
  }
}

TEST(TapeImage, TheNewTapeKeepsTheOldOnesPermissions) {
  // Replacing and appending are both run, since the permissions have to carry over whether or not
  // the old bytes do.
  for (const std::string_view tail : {"abc out.tap", "abc out.tap -e"}) {
    MemoryFileSystem files = files_with_output();
    files.set_mode("out.tap", 0600);
    ASSERT_EQ(run_program_on(files, tail).status, ExitStatus::normal) << tail;
    EXPECT_EQ(files.mode("out.tap"), 0600U) << tail;
  }
}

TEST(TapeImage, RefusedOutputsAreLeftAsTheyWere) {
  // When replacing, a refused output is reported before any block is written. When appending to a
  // file that exists but may not be written, the report comes at the first step that adds bytes:
  // at the prepend data if there is some, otherwise at the header block.
  const struct {
    std::string_view name;
    std::string_view tail;
    std::function<void(MemoryFileSystem&)> setup;
    std::string_view last_progress;  // the line the report follows
    std::string_view failure;
  } cases[] = {
      {"read-only, replacing", "abc out.tap -v",
       [](MemoryFileSystem& f) { f.add_file("out.tap", old_tape, true); },
       "Calculating Header Checksum...DONE", "Path/File access error"},
      {"read-only, appending", "abc out.tap -v -e",
       [](MemoryFileSystem& f) { f.add_file("out.tap", old_tape, true); },
       "Writing Header Block...", "Path/File access error"},
      {"another user's, replacing", "abc out.tap -v",
       [](MemoryFileSystem& f) { f.deny_writes("out.tap"); }, "Calculating Header Checksum...DONE",
       "Path/File access error"},
      {"another user's, appending with a prepend file", "abc out.tap -v -e -ploader.tap",
       [](MemoryFileSystem& f) { f.deny_writes("out.tap"); }, "Copying prepend data...",
       "Path/File access error"},
      {"another user's, appending with an empty prepend file", "abc out.tap -v -e -pempty.tap",
       [](MemoryFileSystem& f) {
         f.deny_writes("out.tap");
         // Copying an empty file writes nothing, so the refusal shows only at the header block,
         // one step later than with loader.tap.
         f.add_file("empty.tap", {});
       },
       "Writing Header Block...", "Path/File access error"},
      {"a link that leads nowhere", "abc link.tap -v",
       [](MemoryFileSystem& f) { f.add_symlink("link.tap", "gone.tap"); },
       "Calculating Header Checksum...DONE", "Path/File access error"},
      {"a link that leads nowhere, appending", "abc link.tap -v -e",
       [](MemoryFileSystem& f) { f.add_symlink("link.tap", "gone.tap"); },
       "Calculating Header Checksum...DONE", "Path/File access error"},
      {"locked elsewhere", "abc out.tap -v",
       [](MemoryFileSystem& f) { f.lock_elsewhere("out.tap"); },
       "Calculating Header Checksum...DONE", "Permission denied"},
      {"the input under another spelling", "abc ./abc -v",
       [](MemoryFileSystem& f) { f.add_hard_link("abc", "./abc"); },
       "Calculating Header Checksum...DONE", "File already open"},
      {"the input under another spelling, appending", "abc ./abc -v -e",
       [](MemoryFileSystem& f) { f.add_hard_link("abc", "./abc"); },
       "Calculating Header Checksum...DONE", "File already open"},
      {"missing prepend file", "abc out.tap -v -pnone.tap", [](MemoryFileSystem&) {},
       "Copying prepend data...", "File not found"},
      {"a directory", "abc dir -v", [](MemoryFileSystem& f) { f.add_directory("dir"); },
       "Calculating Header Checksum...DONE", "Path/File access error"},
      {"a missing directory", "abc nodir/out.tap -v", [](MemoryFileSystem&) {},
       "Calculating Header Checksum...DONE", "Path not found"},
      {"a bad name", "abc out*.tap -v", [](MemoryFileSystem&) {},
       "Calculating Header Checksum...DONE", "Bad file name"},
  };
  for (const auto& c : cases) {
    MemoryFileSystem files = files_with_output();
    c.setup(files);
    // Taken after the setup, so that the links and directories it adds count as having been there
    // before the run.
    const auto names_before = files.file_names();
    const RunOutcome outcome = run_program_on(files, c.tail);
    EXPECT_EQ(outcome.status, ExitStatus::failure) << c.name;
    ASSERT_GE(outcome.lines.size(), 2U) << c.name;
    const auto report = outcome.lines.end() - 1;
    // A progress line that was finished with DONE has one more line between it and the report, so
    // it stands two before the last. A line cut off in the middle of its step stands directly
    // before the report.
    const bool after_complete_line = c.last_progress.ends_with("DONE");
    EXPECT_EQ(*(report - (after_complete_line ? 2 : 1)), c.last_progress) << c.name;
    EXPECT_TRUE(report->starts_with(std::string(c.failure) + " in module VORLENKA at address "))
        << c.name << ": " << *report;
    EXPECT_EQ(files.file_names(), names_before) << c.name;
    // This holds for each case, also where the output is another name, because the setups leave
    // out.tap with the bytes of old_tape.
    EXPECT_EQ(files.contents("out.tap"), old_tape) << c.name;
  }
}

// Every operation of a run, made to fail in turn, ends the run with the
// fatal report and leaves every file as it was, with no file added; or the
// run completes whole.
TEST(TapeImage, AFailureAtAnyFileOperationLeavesTheOutputAsItWas) {
  const struct {
    std::string_view tail;
    bool output_exists;
  } runs[] = {
      {"abc out.tap -v", true},
      {"abc out.tap -v", false},
      {"abc out.tap -v -e", true},
      {"abc out.tap -v -e", false},
      {"abc out.tap -v -ploader.tap", true},
      {"abc out.tap -v -e -ploader.tap", true},
      {"abc out.tap -v -r -ls.scr", true},
      {"abc out.tap -v -e -ploader.tap -ls.scr", false},
  };
  for (const auto& run : runs) {
    // Each attempt must start from the same files as the clean run, or the k-th operation would
    // not be the same one. The screen is added for runs that do not use it as well, which does no
    // harm to the comparison of names.
    const auto fresh_files = [&] {
      MemoryFileSystem files = run.output_exists ? files_with_output() : files_without_output();
      files.add_file("s.scr", screen_file());
      return files;
    };
    MemoryFileSystem clean = fresh_files();
    // Filling the file system may count as operations too, so the count so far is taken off. If it
    // were 4 after the setup and 30 after the run, the run would have 26, and k = 1 would fail
    // operation number 5.
    const std::size_t setup_operations = clean.operations();
    ASSERT_EQ(run_program_on(clean, run.tail).status, ExitStatus::normal) << run.tail;
    const std::size_t operations = clean.operations() - setup_operations;
    // Guards against a loop that tests next to nothing because operations were not counted.
    ASSERT_GT(operations, 5U);

    for (std::size_t k = 1; k <= operations; ++k) {
      // One failure has a message of its own and the other, 200, has none, so both forms of the
      // report are checked at each operation.
      for (const Failure failure : {Failure(Failure::disk_full), Failure(200)}) {
        MemoryFileSystem files = fresh_files();
        const auto names_before = files.file_names();
        files.fail_operation(files.operations() + k, failure);
        const RunOutcome outcome = run_program_on(files, run.tail);
        const std::string where = std::string(run.tail) + " failing operation " +
                                  std::to_string(k) + (run.output_exists ? "" : " (no output)");
        if (outcome.status == ExitStatus::normal) {
          // Only a lookup that merely compares names may fail unseen; the
          // run then completes as it would have.
          EXPECT_EQ(files.contents("out.tap"), clean.contents("out.tap")) << where;
          // The output was compared with that of the clean run instead, since old_tape is rightly
          // gone after a run that completed.
          continue;
        }
        EXPECT_EQ(outcome.status, ExitStatus::failure) << where;
        EXPECT_TRUE(outcome.lines.back().starts_with(
            failure == Failure::disk_full ? "Disk full in module" : "Unprintable error in module"))
            << where << ": " << outcome.lines.back();
        EXPECT_EQ(files.file_names(), names_before) << where;
        // A new file that was begun must also be closed on the way out, not just be absent from
        // the names.
        EXPECT_EQ(files.new_files_open(), 0U) << where;
        // Where no output existed, the unchanged list of names already shows that none was
        // created.
        if (run.output_exists) {
          EXPECT_EQ(files.contents("out.tap"), old_tape) << where;
        }
      }
    }
  }
}

}  // namespace
}  // namespace vorlenka
