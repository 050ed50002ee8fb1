/*
 * Checks how a command line turns into settings, messages and an end of the run, mostly by tables
 * of command tails with their expected outcomes. Both read helpers run read_command_line on a
 * captured console and an in-memory file system and gather what came of it in a Reading, which the
 * tests compare piece by piece. A tail given as one text is split at its blanks, while a list of
 * arguments keeps the blanks inside each argument. The last two tests run the whole program, to
 * see what becomes of the files.
 */
#include "cli/command_line.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "conversions/text_conversions.hpp"
#include "support/captured_console.hpp"
#include "support/memory_file_system.hpp"
#include "support/program_run.hpp"

namespace vorlenka {
namespace {

using testing::Bytes;
using testing::CapturedConsole;
using testing::MemoryFileSystem;
using Lines = std::vector<std::string>;

// What came of reading one command line. With neither ended nor failed set, the reading got to its
// end and the run would go on.
struct Reading {
  RunSettings settings;
  Lines lines;
  std::optional<ExitStatus> ended;  // set when the run ended
  std::optional<Failure> failed;    // set when the fatal report ended it
  std::string subject;              // what the fatal report names
};

// Reads the arguments into fresh settings. The file system is a parameter by value, so a test's
// own files stay as they were and the default is an empty one, where no name belongs to a file.
Reading read(Arguments arguments, MemoryFileSystem files = {}) {
  Reading reading;
  CapturedConsole port;
  Console console(port);
  const CommandTail tail = command_tail(arguments);
  const Stop stop = read_command_line(tail, reading.settings, console, files);
  // A failure is asked for first and leaves ended unset, so a Reading holds a failure or an exit
  // status, not both.
  if (stop.failed()) {
    reading.failed = stop.failure();
    reading.subject = stop.subject();
  } else if (stop) {
    reading.ended = stop.status();
  }
  reading.lines = testing::lines_of(port.output);
  return reading;
}

// A tail typed as one text: every blank in it stands between two arguments.
Reading read(std::string_view typed_tail, MemoryFileSystem files = {}) {
  return read(arguments_between_blanks(typed_tail), std::move(files));
}

// Behind "a" one of the two blanks goes with the word and the other stays in the rest. The next
// word therefore ends at once and is empty, and B comes third. A word keeps its typed spelling,
// while the rest is in capitals.
TEST(TakeWord, ConsumesOneBlankSoThatASecondYieldsAnEmptyWord) {
  const CommandTail tail = command_tail(arguments_between_blanks("a  b"));
  TailReader reader(tail);
  EXPECT_EQ(reader.take_word().typed, "a");
  EXPECT_EQ(reader.rest(), " B");
  EXPECT_EQ(reader.take_word().shown, "");
  EXPECT_EQ(reader.take_word().shown, "B");
  EXPECT_EQ(reader.rest(), "");
}

// The rest joins the arguments still to come with one blank each. After "my file" that is the
// empty argument, the joining blank and " x y ", hence two blanks in front of X. The words still
// follow the borders of the arguments, not the blanks.
TEST(TakeWord, ABlankInsideAnArgumentStaysInItsWord) {
  const std::string_view arguments[] = {"my file", "", " x y "};
  const CommandTail tail = command_tail(arguments);
  TailReader reader(tail);
  const Name first = reader.take_word();
  EXPECT_EQ(first.shown, "MY FILE");
  EXPECT_EQ(first.typed, "my file");
  EXPECT_EQ(reader.rest(), "  X Y ");
  EXPECT_EQ(reader.take_word().shown, "");
  EXPECT_EQ(reader.take_word().typed, " x y ");
  EXPECT_EQ(reader.rest(), "");
  // Past the end a word is empty as well, so an empty word alone does not tell the end from an
  // empty argument.
  EXPECT_EQ(reader.take_word().shown, "");
}

// Every file the line names, as typed, whatever the other words say.
TEST(NamedFiles, AreTheTwoNamesAndEveryFileOptionsValue) {
  // The two names come first and are listed even when empty or equal. An option without a value
  // adds nothing, -s-pname is a tape name and not a -p, and the unreadable address in -a% does not
  // stop the listing.
  const struct {
    std::string_view tail;
    std::vector<std::string> names;
  } cases[] = {
      {"in.bin Out.Tap", {"in.bin", "Out.Tap"}},
      {"in.bin", {"in.bin", ""}},
      {"in.bin out.tap -pa.tap -Pb.tap", {"in.bin", "out.tap", "a.tap", "b.tap"}},
      {"in.bin out.tap -a% -pa.tap", {"in.bin", "out.tap", "a.tap"}},
      {"in.bin out.tap -p -s-pname -px", {"in.bin", "out.tap", "x"}},
      {"in.bin in.bin -pa.tap x", {"in.bin", "in.bin", "a.tap"}},
      {"in.bin out.tap -wA.wav -w -lb.scr", {"in.bin", "out.tap", "A.wav", "b.scr"}},
  };
  for (const auto& c : cases) {
    const CommandTail tail = command_tail(arguments_between_blanks(c.tail));
    EXPECT_EQ(named_files(tail), c.names) << c.tail;
  }
}

TEST(ReadCommandLine, SetsNamesDefaultsAndOptions) {
  // The names are typed in mixed case to tell the two spellings apart: shown is in capitals, typed
  // is as given. The tape name is taken in capitals too.
  const Reading r = read("game.bin Game.Tap -sMyGame -a32768 -ploader.tap -v -e");
  EXPECT_EQ(r.ended, std::nullopt);
  EXPECT_EQ(r.lines, Lines{});
  EXPECT_EQ(r.settings.input.shown, "GAME.BIN");
  EXPECT_EQ(r.settings.input.typed, "game.bin");
  EXPECT_EQ(r.settings.output.shown, "GAME.TAP");
  EXPECT_EQ(r.settings.output.typed, "Game.Tap");
  EXPECT_EQ(r.settings.tape_name, "MYGAME");
  EXPECT_EQ(r.settings.load_address, 32768);
  EXPECT_EQ(r.settings.prepend_file.shown, "LOADER.TAP");
  EXPECT_EQ(r.settings.prepend_file.typed, "loader.tap");
  EXPECT_TRUE(r.settings.prepend);
  EXPECT_TRUE(r.settings.verbose);
  EXPECT_TRUE(r.settings.append);

  // Without -s the tape name is the input's name in capitals, and without -a the load address is
  // 49152, or 0xC000.
  const Reading defaults = read("in.bin out.tap");
  EXPECT_EQ(defaults.settings.tape_name, "IN.BIN");
  EXPECT_EQ(defaults.settings.load_address, 49152);
  EXPECT_FALSE(defaults.settings.prepend);
  EXPECT_FALSE(defaults.settings.verbose);
  EXPECT_FALSE(defaults.settings.append);
  EXPECT_EQ(defaults.settings.run_address, std::nullopt);
}

TEST(ReadCommandLine, MessagesComeInOrderAndErrorsEndTheRun) {
  // An unknown word is reported by its first two characters, so both EXAMPLE and EXTRA.BIN give
  // EX. The empty string behind a warning in the tables is the blank line printed after it.
  const std::string invalid_ex = "Warning - EX is not a valid option. Ignoring.";
  // The same text also stands for an audio file that is the prepend file or the loading screen, as
  // the rows with PRE and SCR expect.
  const std::string audio_conflict =
      "Error - You cannot use an audio file that is also the Input or Output file.";
  // Some rows turn on small differences. A single character left over ends the reading without a
  // message, so the X of "-V X" passes in silence, as do two blanks behind -V, while a third
  // brings a warning. Halves round to the even number: 0.5 becomes 0 and is refused, and 16383.5
  // becomes 16384, just above the ROM. A refused address ends the run at its word, so -A200 brings
  // no second warning, but name conflicts wait for the last word: -X is reported before them.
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
      {"IN OUT -PIN -X",
       {"Warning - -X is not a valid option. Ignoring.", "",
        "Error - You cannot prepend a file that is also the Input or Output file. ", ""},
       ExitStatus::error},
      {"IN OUT -pout",
       {"Error - You cannot prepend a file that is also the Input or Output file. ", ""},
       ExitStatus::error},
      {"IN OUT -L", {"Warning - -l specified but no filename given. Ignoring.", ""}, std::nullopt},
      {"IN OUT -LIN -X",
       {"Warning - -X is not a valid option. Ignoring.", "",
        "Error - You cannot use a loading screen that is also the Input or Output file."},
       ExitStatus::error},
      {"IN OUT -lout",
       {"Error - You cannot use a loading screen that is also the Input or Output file."},
       ExitStatus::error},
      // The prepend conflict is checked first.
      {"IN OUT -LOUT -PIN",
       {"Error - You cannot prepend a file that is also the Input or Output file. ", ""},
       ExitStatus::error},
      {"IN OUT -PPRE -LPRE", {}, std::nullopt},
      {"IN OUT -W", {"Warning - -w specified but no filename given. Ignoring.", ""}, std::nullopt},
      {"IN OUT -WOUT", {audio_conflict}, ExitStatus::error},
      {"IN OUT -wIn -X",
       {"Warning - -X is not a valid option. Ignoring.", "", audio_conflict},
       ExitStatus::error},
      {"IN OUT -PPRE -WPRE", {audio_conflict}, ExitStatus::error},
      {"IN OUT -LSCR -WSCR", {audio_conflict}, ExitStatus::error},
      // The last -w counts; an empty one leaves the one before.
      {"IN OUT -WOUT -WA.WAV", {}, std::nullopt},
      {"IN OUT -WA.WAV -W",
       {"Warning - -w specified but no filename given. Ignoring.", ""},
       std::nullopt},
      // The screen conflict is checked first.
      {"IN OUT -LOUT -WOUT",
       {"Error - You cannot use a loading screen that is also the Input or Output file."},
       ExitStatus::error},
  };
  for (const auto& c : cases) {
    // No file exists here, so the conflicts in these rows are found from the names alone, without
    // regard to case: a.bin and A.BIN count as the same.
    const Reading r = read(c.tail);
    EXPECT_EQ(r.lines, c.lines) << c.tail;
    EXPECT_EQ(r.ended, c.ended) << c.tail;
  }
}

TEST(ReadCommandLine, OptionsTakeOnlyTheirKeyAndRepeatsReplace) {
  // The letters behind -V and -E are ignored, and a later -S or -A replaces the earlier one. The
  // address 30000.5 rounds to the even 30000. The empty -P at the end is warned about and leaves
  // ONE.BIN in place.
  const Reading r = read("IN OUT -VERBOSE -EX -SONE -STWO -A20000 -A30000.5 -PONE.BIN -P");
  EXPECT_EQ(r.ended, std::nullopt);
  EXPECT_TRUE(r.settings.verbose);
  EXPECT_TRUE(r.settings.append);
  EXPECT_EQ(r.settings.tape_name, "TWO");
  EXPECT_EQ(r.settings.load_address, 30000);
  EXPECT_EQ(r.settings.prepend_file.shown, "ONE.BIN");
  EXPECT_EQ(r.lines, (Lines{"Warning - -p specified but no filename given. Ignoring.", ""}));

  // An empty -S is a value, unlike an empty -P: it replaces the default, and the tape name is
  // empty.
  const Reading empty_name = read("IN OUT -S");
  EXPECT_EQ(empty_name.settings.tape_name, "");

  // The last screen named counts, and the empty -L behind it takes nothing away. Comparing typed
  // as well shows that both spellings were replaced together.
  const Reading screens = read("in out -lOne.scr -LTWO.SCR -L");
  EXPECT_TRUE(screens.settings.screen);
  EXPECT_EQ(screens.settings.screen_file.shown, "TWO.SCR");
  EXPECT_EQ(screens.settings.screen_file.typed, "TWO.SCR");
  EXPECT_EQ(screens.lines, (Lines{"Warning - -l specified but no filename given. Ignoring.", ""}));
  EXPECT_FALSE(read("IN OUT").settings.screen);
}

TEST(ReadCommandLine, AnUnreadableAddressEndsTheRunBeforeLaterWords) {
  // These values do not become a number at all, so the run ends with a failure and not with the
  // message for an invalid address. The first is too large; the second asks with % for a 16-bit
  // integer, which ends at 32767.
  const struct {
    std::string_view tail;
    Failure failure;
  } cases[] = {
      {"IN OUT -A99999999999 -X", Failure::overflow},
      {"IN OUT -A49152% -X", Failure::type_mismatch},
  };
  for (const auto& c : cases) {
    const Reading r = read(c.tail);
    EXPECT_EQ(r.failed, c.failure) << c.tail;
    // An empty list shows that -X was not reached, as it would have left a warning.
    EXPECT_EQ(r.lines, Lines{}) << c.tail;
  }
}

// The value of -a or -r: an assembler's hexadecimal number, or a number of
// the BASIC grammar with nothing but blanks and tabs after it.
TEST(ReadCommandLine, AddressWords) {
  const std::string invalid = "Error - Invalid address specified on command line";
  const std::string rom = "Warning - Address is in Spectrum ROM area";
  // Several rows are pairs that mark a border. 0C000h is read but C000h is not, as the form with H
  // has to begin with a digit. A blank may stand inside a decimal number, as in "3 2768", but not
  // inside 0x8000. &H8000& gives 32768, while &H8000 without its suffix is refused. A 1 behind $
  // is low enough for the ROM warning, but -r$3FFF brings none.
  const struct {
    std::string_view word;
    // Compared where the reading goes on; in the rows that end the run this number is not looked
    // at.
    std::int32_t address;  // the load address for -a, the run address for -r
    Lines lines;
    std::optional<Failure> failed;
  } cases[] = {
      // The assembler's forms, in either case.
      {"-a0x8000", 32768, {}, {}},
      {"-A0X8000", 32768, {}, {}},
      {"-a$8000", 32768, {}, {}},
      {"-a#8000", 32768, {}, {}},
      {"-a8000h", 32768, {}, {}},
      {"-a8000H", 32768, {}, {}},
      {"-a0C000h", 49152, {}, {}},
      {"-a0xc000", 49152, {}, {}},
      {"-a00008000H", 32768, {}, {}},
      {"-a0x0000000000000000008000", 32768, {}, {}},
      {"-a0xFFFF", 65535, {}, {}},
      {"-a0x3FFF", 16383, {rom, ""}, {}},
      {"-a$1", 1, {rom, ""}, {}},
      {"-a1E4H", 484, {rom, ""}, {}},  // hex digits and H, not 1E4
      {"-a0x0", 49152, {invalid}, {}},
      {"-a0h", 49152, {invalid}, {}},
      {"-a0x10000", 49152, {invalid}, {}},
      {"-a$FFFFFFFFFFFFFFFFFFFF", 49152, {invalid}, {}},  // beyond 16 bits, not Overflow
      // Blanks and tabs around the value; not inside a hex form.
      {"-a 0x8000 ", 32768, {}, {}},
      {"-a\t8000h\t", 32768, {}, {}},
      {"-a0x 8000", 49152, {invalid}, {}},
      // Near misses of the forms are read by the grammar, and refused.
      {"-a0x", 49152, {invalid}, {}},
      {"-a$", 49152, {invalid}, {}},
      {"-a#", 49152, {invalid}, {}},
      {"-aC000h", 49152, {invalid}, {}},
      {"-a0x12G", 49152, {invalid}, {}},
      {"-a-0x10", 49152, {invalid}, {}},
      {"-a&H8000H", 49152, {invalid}, {}},
      // Trailing text after a decimal number, a radix number and a type suffix.
      {"-a32768abc", 49152, {invalid}, {}},
      {"-a1,000", 49152, {invalid}, {}},
      {"-aINF", 49152, {invalid}, {}},
      {"-a32768 x", 49152, {invalid}, {}},
      {"-a32768\n", 49152, {invalid}, {}},
      {"-a&H8000&x", 49152, {invalid}, {}},
      {"-a&O100000&0", 49152, {invalid}, {}},
      {"-a49152#x", 49152, {invalid}, {}},
      {"-a49152##", 49152, {invalid}, {}},
      {"-a1.2.3", 49152, {invalid}, {}},
      {"-a100x", 49152, {invalid}, {}},  // refused before its ROM warning
      // The grammar's numbers read as they always have.
      {"-a32768", 32768, {}, {}},
      {"-a3.2768E4", 32768, {}, {}},
      {"-a3.2768d4", 32768, {}, {}},
      {"-a32768.5", 32768, {}, {}},
      {"-a 32768 ", 32768, {}, {}},
      {"-a\t32768\t", 32768, {}, {}},
      {"-a3 2768", 32768, {}, {}},
      {"-a49152 #", 49152, {}, {}},
      {"-a&H8000&", 32768, {}, {}},
      {"-a&h8000& ", 32768, {}, {}},
      {"-a49152#", 49152, {}, {}},
      {"-a49152!", 49152, {}, {}},
      {"-a32768&", 32768, {}, {}},
      {"-a1E", 1, {rom, ""}, {}},
      {"-a&H8000", 49152, {invalid}, {}},
      // Overflow and Type mismatch come first, trailing text or not.
      {"-a1E400", 49152, {}, Failure::overflow},
      {"-a1E400x", 49152, {}, Failure::overflow},
      {"-a49152%x", 49152, {}, Failure::type_mismatch},
      // The run address takes the same words, with no ROM warning.
      {"-r0x8021", 32801, {}, {}},
      {"-r8021h", 32801, {}, {}},
      {"-r$3FFF", 16383, {}, {}},
      {"-r#C000", 49152, {}, {}},
      {"-r 32768 ", 32768, {}, {}},
      {"-r0x10000", 0, {invalid}, {}},
      {"-r8021hx", 0, {invalid}, {}},
      {"-r32768abc", 0, {invalid}, {}},
      {"-r1E400", 0, {}, Failure::overflow},
  };
  for (const auto& c : cases) {
    // The run ends at the word: the word behind it is never read.
    const std::vector<std::string_view> arguments = {"in", "out", c.word, "-x"};
    const Reading r = read(arguments);
    // A row ends the run if it expects a failure or if its first line is the invalid address
    // error. A row that starts with the ROM warning goes on.
    const bool ended = c.failed || (!c.lines.empty() && c.lines.front() == invalid);
    const bool run = c.word.starts_with("-r");
    const std::string warning = "Warning - -X is not a valid option. Ignoring.";
    Lines lines = c.lines;
    // Where the reading goes on, the -x behind the word has to leave its warning. Its presence or
    // absence in the lines thus tells whether the run ended at the word under test.
    if (!ended) {
      lines.insert(lines.end(), {warning, ""});
    }
    EXPECT_EQ(r.lines, lines) << c.word;
    EXPECT_EQ(r.failed, c.failed) << c.word;
    // A failure is expected in failed alone, so ended stays unset in those rows.
    EXPECT_EQ(r.ended, !c.failed && ended ? std::optional(ExitStatus::error) : std::nullopt)
        << c.word;
    if (c.failed) {
      EXPECT_EQ(r.subject, c.word) << c.word;  // the word as typed
    } else if (!ended) {
      // Both branches become an optional here, so a run address that was not set compares unequal
      // instead of passing as a number.
      EXPECT_EQ(run ? r.settings.run_address : r.settings.load_address, c.address) << c.word;
    }
  }
}

// The conflict has to be found although the names differ as text. Rows with x.tap as the output
// leave out.tap free, so that the option files can clash with each other or with the input.
TEST(ReadCommandLine, PrependOrScreenOfTheInputOrOutputUnderAnotherSpellingIsRefused) {
  const Lines prepend = {
      "Error - You cannot prepend a file that is also the Input or Output file. ", ""};
  const Lines screen = {
      "Error - You cannot use a loading screen that is also the Input or Output file."};
  const Lines audio = {
      "Error - You cannot use an audio file that is also the Input or Output file."};
  const struct {
    std::string_view tail;
    Lines lines;
  } cases[] = {
      {"in.bin out.tap -w./out.tap", audio},         {"in.bin out.tap -wlink.tap", audio},
      {"in.bin x.tap -wsub/../in.bin", audio},       {"in.bin x.tap -plink.tap -wout.tap", audio},
      {"in.bin x.tap -lout.tap -w./out.tap", audio}, {"in.bin out.tap -p./out.tap", prepend},
      {"in.bin out.tap -psub/../out.tap", prepend},  {"in.bin out.tap -plink.tap", prepend},
      {"in.bin OUT.TAP -pout.tap", prepend},         {"in.bin out.tap -l./out.tap", screen},
      {"in.bin out.tap -llink.tap", screen},         {"sub/../in.bin x.tap -lin.bin", screen}};
  for (const auto& c : cases) {
    // Hard links join the spellings to two files: out.tap, ./out.tap, sub/../out.tap and link.tap
    // are one, in.bin and sub/../in.bin the other. Each row gets its own file system.
    MemoryFileSystem files;
    files.add_directory("sub");
    files.add_file("in.bin", {1});
    files.add_file("out.tap", {2});
    files.add_file("./out.tap", {});
    files.add_hard_link("out.tap", "./out.tap");
    files.add_hard_link("out.tap", "sub/../out.tap");
    files.add_hard_link("out.tap", "link.tap");
    files.add_hard_link("in.bin", "sub/../in.bin");
    const Reading r = read(c.tail, files);
    EXPECT_EQ(r.lines, c.lines) << c.tail;
    EXPECT_EQ(r.ended, ExitStatus::error) << c.tail;
  }
  // The counterpart, where nothing is refused: one file may serve as prepend file and as loading
  // screen, and an audio file need not exist yet.
  MemoryFileSystem distinct;
  distinct.add_file("in.bin", {1});
  distinct.add_file("loader.tap", {2});
  EXPECT_EQ(read("in.bin out.tap -ploader.tap -lloader.tap", distinct).ended, std::nullopt);
  const Reading audio_given = read("in.bin out.tap -wSound.wav -v", distinct);
  EXPECT_EQ(audio_given.ended, std::nullopt);
  EXPECT_TRUE(audio_given.settings.audio);
  EXPECT_EQ(audio_given.settings.audio_file.typed, "Sound.wav");
  EXPECT_FALSE(read("in.bin out.tap", distinct).settings.audio);
}

// One row of the word rule: the arguments as the shell hands them over.
struct WordCase {
  std::vector<std::string_view> arguments;
  // The names in capitals, as shown. A tape name that no -s gives is the input's name.
  std::string input, output, tape, prepend;
  // It is 0, and the tape name empty, in the row without an output, because the run ends there
  // before the defaults are set.
  std::int32_t address;
  bool verbose;
  Lines lines;
  std::optional<ExitStatus> ended;
};

// Tells whether the arguments could be told apart again after joining. Just the blank counts, as
// tabs and carriage returns do not separate words.
bool holds_a_blank(const std::vector<std::string_view>& arguments) {
  for (const std::string_view argument : arguments) {
    if (argument.find(' ') != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// Writes the arguments as one typed line. An empty argument leaves its blanks behind: "in.bin", ""
// and "out.tap" become "in.bin  out.tap" with two blanks.
std::string joined(const std::vector<std::string_view>& arguments) {
  std::string text;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    text += i > 0 ? " " : "";
    text += arguments[i];
  }
  return text;
}

TEST(ReadCommandLine, EveryArgumentIsOneWord) {
  const std::string empty_key = "Warning -  is not a valid option. Ignoring.";
  const std::string missing_output = "Error - Must specify output filename.";
  // A value belongs to its option only within the same argument. With "-s" and "example" apart,
  // the tape name is empty and EX is reported; with "-a" and "32768" apart, the empty address ends
  // the run. The two empty arguments behind out.tap leave a single blank, which brings no message,
  // and a third one brings a warning. In the row with -pin.bin all settings are filled in despite
  // the error, since that conflict is checked after the last word.
  const WordCase cases[] = {
      // A blank inside an argument belongs to its word.
      {{"my file.bin", "out.tap"},
       "MY FILE.BIN",
       "OUT.TAP",
       "MY FILE.BIN",
       "",
       49152,
       false,
       {},
       {}},
      {{"in.bin", "OUT.TAP  "}, "IN.BIN", "OUT.TAP  ", "IN.BIN", "", 49152, false, {}, {}},
      {{"in.bin", "out.tap", "-smy game"},
       "IN.BIN",
       "OUT.TAP",
       "MY GAME",
       "",
       49152,
       false,
       {},
       {}},
      {{"in.bin", "out.tap", "-S EXAMPLE"},
       "IN.BIN",
       "OUT.TAP",
       " EXAMPLE",
       "",
       49152,
       false,
       {},
       {}},
      {{"in.bin", "out.tap", "-a 32768"}, "IN.BIN", "OUT.TAP", "IN.BIN", "", 32768, false, {}, {}},
      {{"in.bin", "out.tap", "-pmy loader.tap", "-v"},
       "IN.BIN",
       "OUT.TAP",
       "IN.BIN",
       "MY LOADER.TAP",
       49152,
       true,
       {},
       {}},
      {{"in.bin", "out.tap", "  "},
       "IN.BIN",
       "OUT.TAP",
       "IN.BIN",
       "",
       49152,
       false,
       {"Warning -    is not a valid option. Ignoring.", ""},
       {}},
      // Leading empty and all-blank arguments vanish with the leading blanks.
      {{"", "  ", "in.bin", "out.tap"}, "IN.BIN", "OUT.TAP", "IN.BIN", "", 49152, false, {}, {}},
      {{"  in.bin", "out.tap"}, "IN.BIN", "OUT.TAP", "IN.BIN", "", 49152, false, {}, {}},
      // A carriage return is a byte like any other: nothing after it is lost.
      {{"in.bin", "out.tap", "-sa\rb", "-v"}, "IN.BIN", "OUT.TAP", "A\rB", "", 49152, true, {}, {}},
      {{"in.bin", "out.tap\r", "-v"}, "IN.BIN", "OUT.TAP\r", "IN.BIN", "", 49152, true, {}, {}},
      {{"in.bin", "out.tap", "-a3\r2768"}, "IN.BIN", "OUT.TAP", "IN.BIN", "", 32768, false, {}, {}},
      // Without blanks, exactly the words of the tail joined with single blanks.
      {{"game.bin", "game.tap", "-a32768", "-v"},
       "GAME.BIN",
       "GAME.TAP",
       "GAME.BIN",
       "",
       32768,
       true,
       {},
       {}},
      {{"in.bin", "", "out.tap"},
       "IN.BIN",
       "",
       "",
       "",
       0,
       false,
       {missing_output},
       ExitStatus::error},
      {{"in.bin", "out.tap", "", "-v"},
       "IN.BIN",
       "OUT.TAP",
       "IN.BIN",
       "",
       49152,
       true,
       {empty_key, ""},
       {}},
      {{"in.bin", "out.tap", "", ""}, "IN.BIN", "OUT.TAP", "IN.BIN", "", 49152, false, {}, {}},
      {{"in.bin", "out.tap", "", "", ""},
       "IN.BIN",
       "OUT.TAP",
       "IN.BIN",
       "",
       49152,
       false,
       {empty_key, ""},
       {}},
      {{"", "", "in.bin", "out.tap"}, "IN.BIN", "OUT.TAP", "IN.BIN", "", 49152, false, {}, {}},
      {{"in.bin", "out.tap", "-s", "example"},
       "IN.BIN",
       "OUT.TAP",
       "",
       "",
       49152,
       false,
       {"Warning - EX is not a valid option. Ignoring.", ""},
       {}},
      {{"in.bin", "out.tap", "-a", "32768"},
       "IN.BIN",
       "OUT.TAP",
       "IN.BIN",
       "",
       49152,
       false,
       {"Error - Invalid address specified on command line"},
       ExitStatus::error},
      {{"in.bin", "out.tap", "-pin.bin"},
       "IN.BIN",
       "OUT.TAP",
       "IN.BIN",
       "IN.BIN",
       49152,
       false,
       {"Error - You cannot prepend a file that is also the Input or Output file. ", ""},
       ExitStatus::error},
      {{"in.bin", "out.tap", "-v", "x"}, "IN.BIN", "OUT.TAP", "IN.BIN", "", 49152, true, {}, {}},
  };
  for (const WordCase& c : cases) {
    // Labels a failed check and, further down, is read again as a typed line.
    const std::string name = joined(c.arguments);
    const Reading r = read(c.arguments);
    EXPECT_EQ(r.settings.input.shown, c.input) << name;
    EXPECT_EQ(r.settings.output.shown, c.output) << name;
    EXPECT_EQ(r.settings.tape_name, c.tape) << name;
    EXPECT_EQ(r.settings.prepend_file.shown, c.prepend) << name;
    EXPECT_EQ(r.settings.load_address, c.address) << name;
    EXPECT_EQ(r.settings.verbose, c.verbose) << name;
    EXPECT_EQ(r.lines, c.lines) << name;
    EXPECT_EQ(r.ended, c.ended) << name;
    // Arguments with a blank inside are left out, because the typed line would split there: "my
    // file.bin" would become two words. For the others both ways have to give the same settings,
    // lines and end.
    if (!holds_a_blank(c.arguments)) {
      // The same as the one text typed: every blank there stands between two arguments.
      const Reading typed = read(name);
      EXPECT_EQ(typed.settings.tape_name, r.settings.tape_name) << name;
      EXPECT_EQ(typed.settings.output.shown, r.settings.output.shown) << name;
      EXPECT_EQ(typed.settings.verbose, r.settings.verbose) << name;
      EXPECT_EQ(typed.lines, r.lines) << name;
      EXPECT_EQ(typed.ended, r.ended) << name;
    }
  }
}

// The reader keeps the case and the inner blanks of a name, and takes just the two characters of
// -p off the front of its value.
TEST(ReadCommandLine, TypedSpellingsKeepTheirBlanks) {
  const std::vector<std::string_view> arguments = {"My File.bin", "Out Put.tap", "-pLoad er.tap"};
  const Reading r = read(arguments);
  EXPECT_EQ(r.ended, std::nullopt);
  EXPECT_EQ(r.settings.input.typed, "My File.bin");
  EXPECT_EQ(r.settings.output.typed, "Out Put.tap");
  EXPECT_EQ(r.settings.prepend_file.typed, "Load er.tap");
  EXPECT_TRUE(r.settings.prepend);
}

// The reader accepts a carriage return as part of a name, and it is the run that refuses it.
// Input, output and prepend file take turns at holding one.
TEST(RunOnArguments, ANameHoldingACarriageReturnIsABadFileName) {
  const std::vector<std::vector<std::string_view>> cases = {
      {"in.bin\r", "out.tap"},
      {"in.bin", "out.tap\r"},
      {"in.bin", "out.tap", "-plo\rader.tap"},
  };
  for (const auto& arguments : cases) {
    const std::string name = joined(arguments);
    // The files exist under the names without the carriage return, so a run that dropped the
    // character would succeed and be noticed.
    MemoryFileSystem files;
    files.add_file("in.bin", {1, 2, 3});
    files.add_file("loader.tap", {4});
    const testing::RunOutcome outcome = testing::run_program_on(files, arguments);
    EXPECT_EQ(outcome.status, ExitStatus::failure) << name;
    // An assertion, since back() on the next line needs at least one line of output.
    ASSERT_FALSE(outcome.lines.empty()) << name;
    EXPECT_TRUE(testing::is_fatal_report(outcome.lines.back(), "Bad file name")) << outcome.output;
    // The list of names is unchanged, so the failed run has left no output or other new file
    // behind.
    EXPECT_EQ(files.file_names(), (std::vector<std::string>{"in.bin", "loader.tap"})) << name;
  }
}

// The name MY FILE.BIN has eleven bytes, so the tape holds the first ten. In the expected bytes
// 0x13 is 19: the flag, 17 bytes of payload and the checksum. The 5 in front of the data block
// counts the flag, abc and the checksum, which is FF ^ 61 ^ 62 ^ 63 = 9F.
TEST(RunOnArguments, ANameWithABlankIsOneFileWhateverItsPartsName) {
  MemoryFileSystem files;
  files.add_file("my file.bin", {0x61, 0x62, 0x63});
  // Files under both halves of the name are there as decoys: split at the blank, the line would
  // read my and write to file.bin. Their contents are checked after the run.
  files.add_file("my", {1});
  files.add_file("file.bin", {2});
  const std::vector<std::string_view> arguments = {"my file.bin", "out.tap"};
  const testing::RunOutcome outcome = testing::run_program_on(files, arguments);
  EXPECT_EQ(outcome.status, ExitStatus::normal) << outcome.output;
  EXPECT_EQ(files.contents("my"), Bytes{1});
  EXPECT_EQ(files.contents("file.bin"), Bytes{2});
  // The header names the item MY FILE.BI, and the data block carries abc.
  EXPECT_EQ(
      files.contents("out.tap"),
      (Bytes{0x13, 0x00, 0x00, 0x03, 'M',  'Y',  ' ',  'F',  'I',  'L',  'E',  '.',  'B',  'I',
             0x03, 0x00, 0x00, 0xC0, 0x00, 0x80, 0x57, 0x05, 0x00, 0xFF, 0x61, 0x62, 0x63, 0x9F}));
}

}  // namespace
}  // namespace vorlenka
