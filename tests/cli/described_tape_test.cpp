/*
 * Runs the command-line program with -t on an in-memory file system and checks how a text
 * description, one item to a line, becomes a tape image. Each test starts from described_files(),
 * adds or replaces what it needs, writes the description, runs the program and then looks at the
 * exit status, the messages or the bytes left in the output. Tests of tape bytes go through
 * described_tape(), which also expects a normal exit; tests of messages call run_program_on()
 * themselves. The output starts as the single byte 0xAA, so a refused run can be shown to have
 * left it alone.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "support/program_run.hpp"

namespace vorlenka {
namespace {

using namespace vorlenka::testing;
using Lines = std::vector<std::string>;

// The files every description below may name, and an old output.
MemoryFileSystem described_files() {
  // The sizes feed the ranges in the expected messages, so changing one changes those numbers. The
  // 6 bytes of main.bin at 32768 cover 32768 to 32773, the 40000 of big.bin at 30000 would run to
  // 69999, b.bin fills a whole bank from 49152 to 65535, and b7000.bin in a bank ends at 49152 +
  // 6999 = 56151.
  MemoryFileSystem files;
  files.add_file("main.bin", Bytes(6, 0xC9));
  files.add_file("big.bin", Bytes(40000, 0x01));
  files.add_file("scr.scr", Bytes(6912, 0x55));
  files.add_file("short.scr", Bytes(100, 0x55));
  files.add_file("b.bin", Bytes(16384, 0x0B));
  files.add_file("b7000.bin", Bytes(7000, 0x07));
  files.add_file("t.tap", abc_item);
  // The length word says that 5 bytes follow, but only 2 do, so walking the blocks does not stop
  // at the end of the file.
  files.add_file("bad.tap", {0x05, 0x00, 0xFF, 0x01});
  files.add_file("locked.bin", {1, 2, 3});
  // The file exists but cannot be opened for reading, which must be reported differently from a
  // file that is missing.
  files.lock_elsewhere("locked.bin");
  files.add_directory("folder");
  // This folder has no main.bin, so a description inside it that names main.bin must fail even
  // though the top folder has one.
  files.add_directory("sub");
  // One byte is too short for a block's length word, so this is no tape image. It also serves as a
  // marker: finding exactly this byte after a run means that nothing was written.
  files.add_file("out.tap", {0xAA});
  return files;
}

// Copies the characters alone, with no terminating zero, so the file is exactly as long as the
// text.
Bytes text_bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Lets an expected tape be written block by block, mixing literal bytes with long runs such as
// Bytes(6912, 0x00).
Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes bytes;
  for (const Bytes& part : parts) {
    bytes.insert(bytes.end(), part.begin(), part.end());
  }
  return bytes;
}

// The tape a description makes, or the output's old byte when it makes none.
Bytes described_tape(MemoryFileSystem& files, std::string_view description,
                     std::string_view options = "") {
  // The run works on the caller's files, so the caller can run the program again on the same
  // inputs afterwards, as the comparison with -r does.
  files.add_file("game.txt", text_bytes(description));
  const RunOutcome outcome = run_program_on(files, "game.txt out.tap -t" + std::string(options));
  // This expectation does not stop the test: after a failed run the function still returns
  // whatever the output holds, and the caller's own comparison then fails too.
  EXPECT_EQ(outcome.status, ExitStatus::normal) << description;
  return files.contents("out.tap");
}

// Pins the whole tape byte for byte. CLEAR takes 32767, one below the lowest code item at 32768,
// and USR takes the address of the first code item because the loader line gives no run address.
// For bank 3 the loader pokes and outputs 16 + 3 = 19 before the load, then 16 to put bank 0 back
// before the machine code starts.
TEST(DescribedTape, TheLoaderLoadsAScreenTwoCodeItemsAndABankInTapeOrder) {
  MemoryFileSystem files = described_files();
  files.add_file("s.scr", Bytes(6912, 0x00));
  files.add_file("a.bin", {0xC9});
  // Replaces the 16384-byte b.bin of described_files(), so its header gives a length of 2.
  files.add_file("b.bin", {0x01, 0x02});
  files.add_file("k.bin", {0x07, 0x07, 0x07});
  // Each number stands as its digits, then 0E 00 00, its two bytes and 00.
  const Bytes loader_line = {
      0x00, 0x0A, 0xB5, 0x00,  // line 10, 181 bytes
      // CLEAR 32767:
      0xFD, '3', '2', '7', '6', '7', 0x0E, 0x00, 0x00, 0xFF, 0x7F, 0x00, ':',
      // LOAD "" SCREEN$ : POKE 23739,111:
      0xEF, '"', '"', 0xAA, ':', 0xF4, '2', '3', '7', '3', '9', 0x0E, 0x00, 0x00, 0xBB, 0x5C, 0x00,
      ',', '1', '1', '1', 0x0E, 0x00, 0x00, 0x6F, 0x00, 0x00, ':',
      // LOAD "" CODE : LOAD "" CODE :
      0xEF, '"', '"', 0xAF, ':', 0xEF, '"', '"', 0xAF, ':',
      // POKE 23388,19: OUT 32765,19: LOAD "" CODE :
      0xF4, '2', '3', '3', '8', '8', 0x0E, 0x00, 0x00, 0x5C, 0x5B, 0x00, ',', '1', '9', 0x0E, 0x00,
      0x00, 0x13, 0x00, 0x00, ':', 0xDF, '3', '2', '7', '6', '5', 0x0E, 0x00, 0x00, 0xFD, 0x7F,
      0x00, ',', '1', '9', 0x0E, 0x00, 0x00, 0x13, 0x00, 0x00, ':', 0xEF, '"', '"', 0xAF, ':',
      // POKE 23388,16: OUT 32765,16:
      0xF4, '2', '3', '3', '8', '8', 0x0E, 0x00, 0x00, 0x5C, 0x5B, 0x00, ',', '1', '6', 0x0E, 0x00,
      0x00, 0x10, 0x00, 0x00, ':', 0xDF, '3', '2', '7', '6', '5', 0x0E, 0x00, 0x00, 0xFD, 0x7F,
      0x00, ',', '1', '6', 0x0E, 0x00, 0x00, 0x10, 0x00, 0x00, ':',
      // POKE 23739,244: RANDOMIZE USR 32768
      0xF4, '2', '3', '7', '3', '9', 0x0E, 0x00, 0x00, 0xBB, 0x5C, 0x00, ',', '2', '4', '4', 0x0E,
      0x00, 0x00, 0xF4, 0x00, 0x00, ':', 0xF9, 0xC0, '3', '2', '7', '6', '8', 0x0E, 0x00, 0x00,
      0x00, 0x80, 0x00, 0x0D};
  // A block is a length word, a flag, the data and a checksum, and the length counts flag and
  // checksum. The BASIC line has 4 bytes of line number and length before its 181, which makes 185
  // (0xB9), so its block length is 187 (0xBB). The checksum is the XOR of flag and data: for
  // b.bin, FF ^ 01 ^ 02 = FC. Names are padded with spaces to ten characters.
  const Bytes expected = joined({
      // The loader: a PROGRAM item of 185 bytes that starts at line 10.
      {0x13, 0x00, 0x00, 0x00, 0x67, 0x61, 0x6D, 0x65, 0x20, 0x20, 0x20,
       0x20, 0x20, 0x20, 0xB9, 0x00, 0x0A, 0x00, 0xB9, 0x00, 0x04},
      {0xBB, 0x00, 0xFF},
      loader_line,
      {0x21},
      // The items, named after their files.
      {0x13, 0x00, 0x00, 0x03, 0x73, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
       0x20, 0x20, 0x20, 0x00, 0x1B, 0x00, 0x40, 0x00, 0x80, 0x8B},
      {0x02, 0x1B, 0xFF},
      Bytes(6912, 0x00),
      {0xFF},
      {0x13, 0x00, 0x00, 0x03, 0x61, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
       0x20, 0x20, 0x20, 0x01, 0x00, 0x00, 0x80, 0x00, 0x80, 0x43},
      {0x03, 0x00, 0xFF, 0xC9, 0x36},
      {0x13, 0x00, 0x00, 0x03, 0x62, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
       0x20, 0x20, 0x20, 0x02, 0x00, 0x40, 0x9C, 0x00, 0x80, 0x1F},
      {0x04, 0x00, 0xFF, 0x01, 0x02, 0xFC},
      {0x13, 0x00, 0x00, 0x03, 0x6B, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
       0x20, 0x20, 0x20, 0x03, 0x00, 0x00, 0xC0, 0x00, 0x80, 0x0B},
      {0x05, 0x00, 0xFF, 0x07, 0x07, 0x07, 0xF8},
  });
  // The mixed case of the keywords, the tab and the hexadecimal address are deliberate input: each
  // must be read like its plain form. The loader's name keeps its small letters on the tape.
  EXPECT_EQ(described_tape(files,
                           "LOADER Name game\n"
                           "screen s.scr\n"
                           "Code a.bin 0x8000\n"
                           "code\tb.bin 40000\n"
                           "bank 3 k.bin\n"),
            expected);
}

// Holds the two ways of making a loader to the same bytes. The command line has one name, from -s,
// for everything it writes, so each description repeats that name on every line. In the last case
// the 5 bytes at 23000 end at 23004, below the system variables at 23552, so the overlap check
// lets them pass.
TEST(DescribedTape, OneCodeItemGetsTheLoaderThatDashRWrites) {
  const struct {
    std::string_view description, options;
  } cases[] = {
      {"loader name GAME\ncode a.bin 32768 name GAME\n", "-sgame -a32768 -r"},
      {"loader name GAME run 40000\ncode a.bin 32768 name GAME\n", "-sgame -a32768 -r40000"},
      {"loader name GAME\nscreen s.scr name GAME\ncode a.bin 32768 name GAME\n",
       "-sgame -a32768 -r -ls.scr"},
      // No CLEAR below the system variables, in both.
      {"loader name A\ncode a.bin 23000 name A\n", "-sa -a23000 -r"},
  };
  for (const auto& c : cases) {
    MemoryFileSystem files = described_files();
    files.add_file("s.scr", Bytes(6912, 0x5A));
    files.add_file("a.bin", {0x3E, 0x04, 0xD3, 0xFE, 0xC9});
    const Bytes described = described_tape(files, c.description);
    // The second run writes to r.tap, so neither run can see the other's output, and it reads the
    // same a.bin and s.scr as the first.
    EXPECT_EQ(run_program_on(files, "a.bin r.tap " + std::string(c.options)).status,
              ExitStatus::normal);
    EXPECT_EQ(described, files.contents("r.tap")) << c.description;
  }
}

// Without a loader line the tape holds the items alone. A block gets a length word, a flag and a
// checksum but no header: flag 0x42 with abc gives 42 ^ 61 ^ 62 ^ 63 = 22, and an empty block is
// still 2 bytes long, flag and checksum. In the last case the quotes keep the space in the file
// name, and the text after # is ignored.
TEST(DescribedTape, BlocksAndTapesGoOnTheTapeAsTheyAre) {
  const struct {
    std::string_view what, description;
    // The complete output. The empty tape expects no bytes at all, so the old 0xAA must be gone
    // even when there is nothing to write.
    Bytes tape;
  } cases[] = {
      {"a headerless block", "block abc.bin flag 0x42", {0x05, 0x00, 0x42, 0x61, 0x62, 0x63, 0x22}},
      {"a data block by default", "block abc.bin", {0x05, 0x00, 0xFF, 0x61, 0x62, 0x63, 0x9F}},
      {"an empty block", "block empty.bin flag 0", {0x02, 0x00, 0x00, 0x00}},
      // A tape's blocks are copied, whatever their checksums say.
      {"a tape", "tape t.tap", abc_item},
      {"a tape with a bad checksum", "tape odd.tap", {0x03, 0x00, 0xFF, 0x01, 0x02}},
      {"an empty tape", "tape empty.bin", {}},
      {"in description order",
       "tape odd.tap\nblock \"my file.bin\" flag 1\ntape odd.tap # again",
       {0x03, 0x00, 0xFF, 0x01, 0x02, 0x03, 0x00, 0x01, 0x20, 0x21, 0x03, 0x00, 0xFF, 0x01, 0x02}},
  };
  for (const auto& c : cases) {
    MemoryFileSystem files = described_files();
    files.add_file("abc.bin", {0x61, 0x62, 0x63});
    files.add_file("empty.bin", {});
    files.add_file("odd.tap", {0x03, 0x00, 0xFF, 0x01, 0x02});
    files.add_file("my file.bin", {0x20});
    EXPECT_EQ(described_tape(files, c.description), c.tape) << c.what;
  }
}

// Calls the program directly because the messages matter here. The loader has no name and is
// listed under the screen's, twelve_bytes is cut to its first ten characters with a warning, and
// the block is listed by its file name since it has no header to carry a name.
TEST(DescribedTape, VerboseTheSummaryListsEachItemAndEachItemIsAStage) {
  MemoryFileSystem files = described_files();
  files.add_file("a.bin", {0xC9});
  // The text is 128 bytes long and the expected summary prints that number, so an edit here has to
  // change it there.
  const std::string description =
      "loader run 40000\nscreen scr.scr name \"Title page\"\ncode a.bin 32768\n"
      "bank 1 b.bin name twelve_bytes\nblock a.bin flag 7\ntape t.tap\n";
  files.add_file("game.txt", text_bytes(description));
  const RunOutcome outcome = run_program_on(files, "game.txt out.tap -t -v -pt.tap -e");
  EXPECT_EQ(outcome.status, ExitStatus::normal);
  EXPECT_EQ(after_banner(outcome),
            (Lines{"Warning - Spectrum filename too long. Truncating.",
                   "",
                   "Warning - Output file is not a tape image.",
                   "",
                   "   Input file: GAME.TXT (128 bytes, a tape description)",
                   "  Output file: OUT.TAP (Appending)",
                   " Prepend file: T.TAP",
                   "       Loader: Title page (BASIC loader)",
                   "       Screen: Title page (6912 bytes, load at address 16384)",
                   "         Code: a (1 bytes, load at address 32768)",
                   "         Bank: twelve_byt (16384 bytes, load at address 49152 in bank 1)",
                   "        Block: a.bin (1 bytes, flag 7)",
                   "         Tape: t.tap (28 bytes)",
                   "",
                   "Copying prepend data...DONE",
                   "Writing Loader...DONE",
                   "Writing Screen...DONE",
                   "Writing Code...DONE",
                   "Writing Bank...DONE",
                   "Writing Block...DONE",
                   "Writing Tape...DONE",
                   "Finished!"}));
  // The old byte, the prepend file, then the loader.
  const Bytes tape = files.contents("out.tap");
  // Guards the iterators below, which reach 1 + 28 + 4 = 33 bytes into the tape. This has to be an
  // ASSERT, since going on with a shorter tape would read past its end.
  ASSERT_GT(tape.size(), 1U + abc_item.size() + 4);
  EXPECT_EQ(Bytes(tape.begin(), tape.begin() + 1 + 28 + 4),
            joined({{0xAA}, abc_item, {0x13, 0x00, 0x00, 0x00}}));
}

// Most range cases sit right at a limit: 0x3FFF is 16383, one below the lowest address, while
// 65536, bank 8 and flag 256 are each one too high. The overlaps are narrow too. Code at 32773
// shares one byte with code that ends there, and code at 23994 ends on 23999, the last reserved
// byte. For bank 2, code at 39768 puts the CLEAR at 39767, so the 256 bytes of stack start at
// 39512.
TEST(DescribedTape, EachProblemIsReportedWithItsLineAndNothingIsWritten) {
  const struct {
    std::string_view what;
    std::string description;
    Lines problems;
    // Comes last so that a case can leave it out. The name is repeated at the start of each
    // message just as it was given on the command line, folder included.
    std::string_view name = "game.txt";
  } cases[] = {
      // The grammar.
      {"an unknown keyword",
       "codes main.bin 32768\n",
       {"game.txt:1: unknown keyword 'codes': a line is loader, screen, code, bank, block or "
        "tape"}},
      {"a missing word, after an empty line",
       "\ncode main.bin\n",
       {"game.txt:2: missing ADDR: the line is code FILE ADDR [name NAME]"}},
      {"an extra word",
       "tape t.tap extra",
       {"game.txt:1: unexpected word 'extra': the line is tape FILE"}},
      {"an option without its value",
       "code main.bin 32768 name",
       {"game.txt:1: 'name' has no value: the line is code FILE ADDR [name NAME]"}},
      {"an option twice", "loader name a NAME b", {"game.txt:1: 'NAME' is given twice"}},
      {"a quote not closed", "code \"main.bin 32768", {"game.txt:1: a double quote is not closed"}},
      {"comments, blank lines and CR LF count as lines",
       "# a game\r\n\r\ncode main.bin 32768 # the main code\r\nfrob\r\n",
       {"game.txt:4: unknown keyword 'frob': a line is loader, screen, code, bank, block or "
        "tape"}},
      // Numbers and ranges.
      {"an address that is no number",
       "code main.bin 32x68",
       {"game.txt:1: '32x68' is not a number, as the address must be"}},
      {"a control character, shown so that the problem stays one line",
       "code main.bin \"\x1b[2J\r\"",
       {"game.txt:1: '\\x1B[2J\\x0D' is not a number, as the address must be"}},
      {"an address in the ROM",
       "code main.bin 0x3FFF",
       {"game.txt:1: address '0x3FFF' is outside 16384 to 65535, in the ROM"}},
      {"an address beyond memory",
       "loader run 65536\ncode main.bin 32768",
       {"game.txt:1: run address '65536' is outside 16384 to 65535"}},
      {"a bank outside 0 to 7", "bank 8 b.bin", {"game.txt:1: bank number '8' is outside 0 to 7"}},
      {"a flag outside 0 to 255",
       "block main.bin flag 256",
       {"game.txt:1: flag '256' is outside 0 to 255"}},
      {"a bank used twice",
       "bank 1 b.bin\nbank 1 b.bin",
       {"game.txt:2: bank 1 is used twice (first on line 1)"}},
      // The files.
      {"an item that would end above 65535",
       "code big.bin 30000",
       {"game.txt:1: 'big.bin' (40000 bytes at 30000) would end above 65535"}},
      {"a screen of the wrong length",
       "screen short.scr",
       {"game.txt:1: 'short.scr' holds 100 bytes, and a screen is 6912"}},
      {"a tape file that is no tape image",
       "tape bad.tap",
       {"game.txt:1: 'bad.tap' is not a tape image: its blocks' length words do not end at its "
        "end"}},
      {"a missing file", "code nosuch.bin 32768", {"game.txt:1: 'nosuch.bin' does not exist"}},
      {"a file that is no regular file",
       "block folder",
       {"game.txt:1: 'folder' is not a regular file"}},
      {"a file that cannot be read",
       "code locked.bin 32768",
       {"game.txt:1: 'locked.bin' cannot be read: Permission denied"}},
      {"the output file", "tape out.tap", {"game.txt:1: 'out.tap' is the output file"}},
      {"a file relative to the description's folder",
       "code main.bin 32768",
       {"sub/game.txt:1: 'main.bin' does not exist"},
       "sub/game.txt"},
      // The loader.
      {"a second loader",
       "loader\nloader\ncode main.bin 32768",
       {"game.txt:2: a second loader line (the first is on line 1)"}},
      {"a loader after an item",
       "tape t.tap\nloader run 32768",
       {"game.txt:2: the loader line must come before every item, and line 1 is one"}},
      {"a loader with nothing to run",
       "loader\nscreen scr.scr",
       {"game.txt:1: the loader has no run address and there is no code item to run"}},
      {"two items that overlap",
       "loader\ncode main.bin 32768\ncode main.bin 32773",
       {"game.txt:3: 'main.bin' (32773 to 32778) overlaps 'main.bin' (32768 to 32773) on line 2"}},
      {"code at 49152 and above lands in bank 0",
       "loader run 32768\ncode main.bin 65530\nbank 1 b.bin\nbank 0 b.bin",
       {"game.txt:4: 'b.bin' (49152 to 65535 in bank 0) overlaps 'main.bin' (65530 to 65535) on "
        "line 2"}},
      {"code over the system variables and the loader",
       "loader\ncode main.bin 23994",
       {"game.txt:2: 'main.bin' (23994 to 23999) overlaps 23552 to 23999, the system variables "
        "and the loader"}},
      {"bank 5 is the memory at 16384, over the paging code",
       "loader\nbank 5 b7000.bin\ncode main.bin 32768",
       {"game.txt:2: 'b7000.bin' (49152 to 56151 in bank 5, the memory at 16384 to 23383) "
        "overlaps 23296 to 23551, the 128K's paging code and BANKM"}},
      {"code at or below the loader's clear",
       "loader clear 32768\ncode main.bin 32768",
       {"game.txt:2: 'main.bin' (32768 to 32773) starts at or below the loader's clear address "
        "32768"}},
      {"bank 2 is the memory at 32768, over the stack below the clear",
       "loader\nbank 2 b7000.bin\ncode main.bin 39768",
       {"game.txt:2: 'b7000.bin' (49152 to 56151 in bank 2, the memory at 32768 to 39767) "
        "overlaps 39512 to 39767, the machine stack below the loader's CLEAR"}},
      {"a bank with the stack in paged memory",
       "loader clear 49152 run 32768\nbank 1 b.bin",
       {"game.txt:1: clear address 49152 is 49152 or above: a bank item would page the machine "
        "stack out"}},
      // Every problem of the description, in line order.
      {"several problems",
       "code main.bin 1\nloader\nfrob\nscreen short.scr",
       {"game.txt:1: address '1' is outside 16384 to 65535, in the ROM",
        "game.txt:2: the loader line must come before every item, and line 1 is one",
        "game.txt:3: unknown keyword 'frob': a line is loader, screen, code, bank, block or tape",
        "game.txt:4: 'short.scr' holds 100 bytes, and a screen is 6912"}},
  };
  for (const auto& c : cases) {
    // A fresh file system for each case keeps one case's description and output from reaching the
    // next.
    MemoryFileSystem files = described_files();
    files.add_file(std::string(c.name), Bytes(c.description.begin(), c.description.end()));
    // Taken after the description is added and before the run, so the comparison below catches a
    // file that the run creates and leaves behind, as well as one it removes.
    const std::vector<std::string> before = files.file_names();
    const RunOutcome outcome = run_program_on(files, std::string(c.name) + " out.tap -t");
    EXPECT_EQ(outcome.status, ExitStatus::error) << c.what;
    EXPECT_EQ(after_banner(outcome), c.problems) << c.what;
    EXPECT_EQ(files.contents("out.tap"), Bytes{0xAA}) << c.what;
    EXPECT_EQ(files.file_names(), before) << c.what;
  }
}

// With -q standard output stays empty, and the problem goes to standard error behind the program's
// name. The first line of the description is good and brings no message, so the number 2 shows
// that good lines are counted.
TEST(DescribedTape, QuietTheProblemsGoToStandardErrorOnly) {
  MemoryFileSystem files = described_files();
  const std::string description = "code main.bin 32768\nscreen short.scr\n";
  files.add_file("game.txt", Bytes(description.begin(), description.end()));
  const RunOutcome outcome = run_program_on(files, "game.txt out.tap -t -q");
  EXPECT_EQ(outcome.status, ExitStatus::error);
  EXPECT_EQ(outcome.output, "");
  EXPECT_EQ(outcome.errors,
            "vorlenka: game.txt:2: 'short.scr' holds 100 bytes, and a screen is "
            "6912\n");
  EXPECT_EQ(files.contents("out.tap"), Bytes{0xAA});
}

// Comparing names cannot catch this case, because a hard link gives one file two different names.
// Opening the output for writing would wipe the description, so the run must stop first. It ends
// with ExitStatus::failure, not with the ExitStatus::error that problems inside a description
// give.
TEST(DescribedTape, TheOutputUnderAnotherNameIsTheDescriptionAndIsNotReplaced) {
  MemoryFileSystem files = described_files();
  const std::string description = "tape t.tap\n";
  files.add_file("game.txt", text_bytes(description));
  files.add_hard_link("game.txt", "link.tap");
  const RunOutcome outcome = run_program_on(files, "game.txt link.tap -t");
  EXPECT_EQ(outcome.status, ExitStatus::failure);
  // Must be an ASSERT, because back() on an empty list is undefined.
  ASSERT_FALSE(outcome.lines.empty());
  EXPECT_TRUE(is_fatal_report(outcome.lines.back(), "File already open"));
  // Read through the first name: both names share the same contents, so a write through link.tap
  // would show here.
  EXPECT_EQ(files.contents("game.txt"), text_bytes(description));
}

TEST(DescribedTape, ItemOptionsCannotGoWithADescription) {
  // Covers each of the four refused options once, with -t both before and after them, and once as
  // a capital -T, which must work the same.
  for (const std::string_view options : {"-t -sname", "-a32768 -t", "-t -r", "-T -lscr.scr"}) {
    MemoryFileSystem files = described_files();
    // The description, tape t.tap, is valid by itself, so the error can only come from the
    // options.
    files.add_file("game.txt", {'t', 'a', 'p', 'e', ' ', 't', '.', 't', 'a', 'p'});
    const RunOutcome outcome = run_program_on(files, "game.txt out.tap " + std::string(options));
    EXPECT_EQ(outcome.status, ExitStatus::error) << options;
    EXPECT_EQ(after_banner(outcome), Lines{"Error - -s, -a, -r and -l cannot be used with -t."})
        << options;
    EXPECT_EQ(files.contents("out.tap"), Bytes{0xAA}) << options;
  }
}

}  // namespace
}  // namespace vorlenka
