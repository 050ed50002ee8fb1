/*
 * Drives a Console over a CapturedConsole port and compares what reaches the port with exact
 * bytes. The port's fields (width, terminal flags, foreground) stand for the environment, and its
 * output, errors, writes and key_waits record the effects. Tests set the fields before they build
 * the Console on that port, then write through it and read the records back. The cases cover the
 * column count that decides line breaks, the screen as against redirected output, the fatal
 * report, and the wait for a key.
 */
#include "console/console.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "support/captured_console.hpp"

namespace vorlenka {
namespace {

using testing::CapturedConsole;
using testing::lines_of;

std::string repeat(char c, std::size_t n) {
  return std::string(n, c);
}

// The port is left redirected, so the line is 80 wide: 15 + 65 = 80 stays on the line, 15 + 66 =
// 81 breaks before the second text, which is not split.
TEST(LineDiscipline, TextThatDoesNotFitGoesWholeToTheNextLine) {
  const struct {
    std::size_t used, length;
    std::string_view expected_break;
  } cases[] = {
      {15, 65, ""},      // exactly the rest of the line fits
      {15, 66, "\r\n"},  // one more goes to the next line
      {0, 200, ""},      // at the start of a line nothing breaks, however long
  };
  for (const auto& c : cases) {
    CapturedConsole port;
    Console console(port);
    console.write_text(repeat('a', c.used));
    console.write_text(repeat('b', c.length));
    EXPECT_EQ(port.output,
              repeat('a', c.used) + std::string(c.expected_break) + repeat('b', c.length))
        << c.used << "+" << c.length;
  }
}

// The 81 characters start at column 0, so nothing breaks before them and the column is left at 81.
// The next text, though empty, then finds 81 + 0 > 80 and gets the line end.
TEST(LineDiscipline, ColumnBeyondWidthBreaksEvenForTheEmptyText) {
  CapturedConsole port;
  Console console(port);
  console.write_text(repeat('a', 81));
  console.write_text("");
  EXPECT_EQ(port.output, repeat('a', 81) + "\r\n");
  // Shows that the break set the column back to 0: a stale 81 would put a second line end before
  // the b.
  console.write_text("b");
  EXPECT_EQ(port.output, repeat('a', 81) + "\r\nb");
}

// At column 0 the empty line writes one CRLF; after the x it writes one as well, which ends that
// line and leaves no blank line behind it.
TEST(LineDiscipline, EmptyLineIsALineEndAloneOnlyAtTheStartOfALine) {
  CapturedConsole port;
  Console console(port);
  console.write_line("");
  console.write_text("x");
  console.write_line("");
  EXPECT_EQ(port.output, "\r\nx\r\n");
}

TEST(LineDiscipline, ControlCharactersMoveTheColumnAsRedirectedOutputCountsThem) {
  const struct {
    std::string_view first;
    std::size_t lines;  // the lines the first text takes
    std::size_t fits;   // the longest second text that stays on the line
  } cases[] = {
      {"a\t", 1, 72},        // a tab moves the column to 8
      {"abc\ndef", 2, 77},   // a line feed is a line end: the column is 3
      {"abc\rde", 2, 78},    // so is a carriage return
      {"abc\vdefg", 1, 76},  // a vertical tab sets the column to 0 and is written as it is
  };
  // Two consoles are needed because a write moves the column. Each row's fits is 80 less the
  // column after the first text: a tab leaves 8, so 72 more stay on the line, while 73 make 81 and
  // add one line.
  for (const auto& c : cases) {
    CapturedConsole fits;
    Console fitting(fits);
    fitting.write_text(c.first);
    fitting.write_text(repeat('x', c.fits));
    CapturedConsole breaks;
    Console breaking(breaks);
    breaking.write_text(c.first);
    breaking.write_text(repeat('x', c.fits + 1));
    EXPECT_EQ(lines_of(fits.output).size(), c.lines) << c.first;
    EXPECT_EQ(lines_of(breaks.output).size(), c.lines + 1) << c.first;
  }
  CapturedConsole port;
  Console console(port);
  // Line feed and carriage return each come out as a full CRLF; vertical tab, form feed and, in
  // redirected output, the tab pass through unchanged.
  console.write_text("a\nb\rc\vd\fe\t");
  EXPECT_EQ(port.output, "a\r\nb\r\nc\vd\fe\t");
}

TEST(LineDiscipline, EveryTextIsOneWriteThatReachesTheConsoleAtOnce) {
  CapturedConsole port;
  Console console(port);
  console.write_text("Writing Data...");
  // The text has no line end yet is already at the port, so nothing is held back until the line is
  // complete.
  ASSERT_EQ(port.writes.size(), 1U);
  console.write_line("DONE");
  // The text and its line end must arrive joined in one write, not as DONE followed by a separate
  // CRLF.
  EXPECT_EQ(port.writes, (std::vector<std::string>{"Writing Data...", "DONE\r\n"}));
}

TEST(ScreenDiscipline, TheScreenWrapsAtItsEdgeAndTheColumnFollowsTheCursor) {
  CapturedConsole port;
  port.output_terminal = true;
  port.width = 40;
  Console console(port);
  EXPECT_EQ(console.state().line_width, 40);
  console.write_text(repeat('a', 40));
  EXPECT_EQ(port.output, repeat('a', 40));  // the wrap waits for the next character
  // At column 40 of 40 an empty text does not break, since 40 + 0 is not beyond the width.
  console.write_text(repeat('b', 0));
  // Ends the full line with a single CRLF; the pending wrap must not add another.
  console.write_line("");
  // Longer than the line but starting at column 0, so it is not moved but wrapped by the screen
  // rule: 40 characters, a line end, then 5. The 35 that follow fill the line exactly, and the e
  // goes to the next one.
  console.write_text(repeat('c', 45));
  console.write_text(repeat('d', 35));
  console.write_text("e");
  EXPECT_EQ(port.output, repeat('a', 40) + "\r\n" + repeat('c', 40) + "\r\n" + repeat('c', 5) +
                             repeat('d', 35) + "\r\ne");
}

TEST(ScreenDiscipline, ATabIsBlanksToTheNextStopAndTheWidthIsClamped) {
  CapturedConsole port;
  port.output_terminal = true;
  Console console(port);
  // The column is 2 at the tab and the next stop is 8, so six blanks are written in its place.
  console.write_text("ab\tc");
  EXPECT_EQ(port.output, "ab      c");
  // Zero and negative widths fall back to 80, 300 is cut to 255, and 1 is kept.
  const struct { int columns, width; } cases[] = {{0, 80}, {1, 1}, {300, 255}, {-5, 80}};
  for (const auto& c : cases) {
    CapturedConsole sized;
    sized.output_terminal = true;
    sized.width = c.columns;
    EXPECT_EQ(Console(sized).state().line_width, c.width) << c.columns;
  }
  CapturedConsole redirected;
  // The port's width counts only for a terminal; redirected output keeps its 80 columns whatever
  // the port says.
  redirected.width = 40;
  EXPECT_EQ(Console(redirected).state().line_width, 80);
}

CapturedConsole screen_of_width(int width) {
  CapturedConsole port;
  port.output_terminal = true;
  port.width = width;
  return port;
}

// Overload for characters of several bytes: n counts repetitions, not bytes, so 33 times the
// two-byte e acute is 66 bytes.
std::string repeat(std::string_view text, std::size_t n) {
  std::string repeated;
  for (std::size_t i = 0; i < n; ++i) {
    repeated += text;
  }
  return repeated;
}

TEST(ScreenCharacters, OnTheScreenUtf8CountsItsColumnsAndOtherBytesOneEach) {
  const struct {
    std::string_view bytes, what;
    int columns;
  } cases[] = {
      {"\xC3\xA9", "e acute", 1},
      {"\xE4\xB8\xAD", "a CJK ideograph", 2},
      {"e\xCC\x81", "e and a combining acute", 1},
      {"\xF0\x9F\x98\x80", "four bytes", 1},
      {"\xC2\x85", "a C1 control, not printable: its bytes", 2},
      {"\xC3", "cut short", 1},
      {"\xC3\x41", "a lead byte before ASCII", 2},
      {"\xA9", "a continuation byte alone", 1},
      {"\xC0\xAF", "overlong", 2},
      {"\xED\xA0\x80", "a surrogate", 3},
      {"\xF4\x90\x80\x80", "beyond U+10FFFF", 4},
  };
  // The same bytes go to both kinds of output. The screen counts display columns, and one for each
  // byte that forms no valid character; redirected output counts bytes. The ideograph is thus 2
  // columns on the screen and 3 in a file.
  for (const auto& c : cases) {
    CapturedConsole screen = screen_of_width(80);
    Console on_screen(screen);
    on_screen.write_text(c.bytes);
    EXPECT_EQ(on_screen.state().column, c.columns) << c.what;
    EXPECT_EQ(screen.output, c.bytes) << c.what;

    CapturedConsole redirected;
    Console in_file(redirected);
    in_file.write_text(c.bytes);
    EXPECT_EQ(in_file.state().column, static_cast<int>(c.bytes.size())) << c.what;
  }
}

TEST(ScreenCharacters, TheFitRuleMeasuresColumnsOnTheScreenAndBytesRedirected) {
  const std::string e_acute = "\xC3\xA9";
  const struct {
    bool terminal;
    int width;
    std::size_t characters;
    bool breaks;
  } cases[] = {
      {true, 40, 25, false},   // 15 + 25 columns fill the line
      {true, 40, 26, true},    // one more goes whole to the next line
      {false, 80, 32, false},  // 15 + 64 bytes fit in 80
      {false, 80, 33, true},   // 66 bytes do not
  };
  for (const auto& c : cases) {
    CapturedConsole port = screen_of_width(c.width);
    // Overrides the terminal flag that screen_of_width set, so that one loop serves both kinds of
    // output.
    port.output_terminal = c.terminal;
    Console console(port);
    console.write_text(repeat('a', 15));
    console.write_text(repeat(e_acute, c.characters));
    EXPECT_EQ(port.output,
              repeat('a', 15) + (c.breaks ? "\r\n" : "") + repeat(e_acute, c.characters))
        << c.terminal << " " << c.characters;
  }
}

TEST(ScreenCharacters, TheScreenWrapsBetweenCharactersNeverInsideOne) {
  const std::string e_acute = "\xC3\xA9";
  const struct {
    std::string text, expected, what;
  } cases[] = {
      {repeat(e_acute, 45), repeat(e_acute, 40) + "\r\n" + repeat(e_acute, 5), "45 e acute"},
      {repeat('a', 39) + "\xE4\xB8\xAD", repeat('a', 39) + "\r\n\xE4\xB8\xAD",
       "a wide character with one column left"},
      {repeat('a', 40) + "\xCC\x81" + "b", repeat('a', 40) + "\xCC\x81\r\nb",
       "a combining accent stays with the character at the edge"},
      {repeat('a', 39) + "\xC2\x85", repeat('a', 39) + "\r\n\xC2\x85",
       "an unprintable character is kept whole"},
      {repeat('a', 39) + "\xC0\xAF", repeat('a', 39) + "\xC0\r\n\xAF",
       "bytes that are no UTF-8 wrap one by one"},
  };
  // Each text is written at column 0, so no break comes before it and any line end is the wrap's.
  // The wide character needs 39 + 2 = 41 columns and moves down whole; the combining accent adds
  // none and stays at column 40.
  for (const auto& c : cases) {
    CapturedConsole port = screen_of_width(40);
    Console console(port);
    console.write_text(c.text);
    EXPECT_EQ(port.output, c.expected) << c.what;
  }
  CapturedConsole redirected;
  Console in_file(redirected);
  in_file.write_text(repeat(e_acute, 45));
  EXPECT_EQ(redirected.output, repeat(e_acute, 45));  // byte for byte, unwrapped
}

TEST(FatalReport, StartsOnAFreshLineAndNamesTheFailureAndItsPlace) {
  CapturedConsole port;
  Console console(port);
  // Leaves the column at 15, in the middle of a line, so the report has to end that line first.
  console.write_text("Writing Data...");
  console.write_fatal_report(Failure::disk_full, std::source_location::current());
  const auto lines = lines_of(port.output);
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0], "Writing Data...");
  // regex_match must match the whole line, so nothing may follow the address. Only the form of the
  // address is checked, not its value.
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex("Disk full in module VORLENKA at address [0-9A-F]{4}:[0-9A-F]{4}")))
      << lines[1];
  EXPECT_TRUE(port.output.ends_with("\r\n"));
}

TEST(FatalReport, QuietItEndsWithTheSystemsReasonAndPlainItKeepsItsFixedText) {
  const struct {
    Failure failure;
    bool quiet;
    std::string_view subject;
    // Compared literally for the quiet rows, whose parentheses are plain text, but used as a
    // regular expression for the plain row, where the address varies. An empty subject drops out
    // with its colon, and a system number of 0 with its parentheses.
    const char* expected_error;  // standard error; standard output for the plain report
  } cases[] = {
      {Failure(Failure::permission_denied, 30), true, "out.tap",
       "vorlenka: out.tap: Permission denied (system error 30)\n"},
      {Failure(Failure::path_file_access_error, 40), true, "",
       "vorlenka: Path/File access error (system error 40)\n"},
      {Failure::disk_full, true, "out.tap", "vorlenka: out.tap: Disk full\n"},
      {Failure(Failure::path_file_access_error, 13), false, "out.tap",
       "\r\nPath/File access error in module VORLENKA at address [0-9A-F]{4}:[0-9A-F]{4}\r\n"},
  };
  for (const auto& c : cases) {
    CapturedConsole port;
    Console console(port);
    if (c.quiet) {
      console.make_quiet();
    }
    console.write_fatal_report(c.failure, std::source_location::current(), c.subject);
    if (c.quiet) {
      EXPECT_EQ(port.errors, c.expected_error);
      EXPECT_EQ(port.output, "");
    } else {
      EXPECT_TRUE(std::regex_match(port.output, std::regex(c.expected_error))) << port.output;
      EXPECT_EQ(port.errors, "");
    }
  }
}

// Equality looks at the kind of failure alone; the system's number is carried along for the report
// and is 0 when none is given.
TEST(FatalReport, AFailureIsTheSameWhateverTheSystemsNumber) {
  EXPECT_EQ(Failure(Failure::disk_full, 28), Failure::disk_full);
  EXPECT_NE(Failure(Failure::disk_full, 28), Failure(Failure::path_not_found, 28));
  EXPECT_EQ(Failure(Failure::disk_full, 28).system_error(), 28U);
  EXPECT_EQ(Failure(Failure::disk_full).system_error(), 0U);
}

TEST(FatalReport, NumbersWithoutARowAreUnprintable) {
  EXPECT_EQ(failure_text(static_cast<Failure>(200)), "Unprintable error");
  EXPECT_EQ(failure_text(Failure::path_file_access_error), "Path/File access error");
  EXPECT_EQ(failure_text(Failure::disk_media_error), "Disk-media error");
}

TEST(FatalReport, WaitsForAKeyOnlyWhenBothStreamsAreTheConsole) {
  const struct {
    bool output_terminal, input_terminal;
    int waits;
  } cases[] = {{true, true, 1}, {true, false, 0}, {false, true, 0}, {false, false, 0}};
  for (const auto& c : cases) {
    CapturedConsole port;
    port.output_terminal = c.output_terminal;
    port.input_terminal = c.input_terminal;
    Console console(port);
    console.wait_for_key_if_console();
    EXPECT_EQ(port.key_waits, c.waits);
    // The prompt and the wait go together: where no key is awaited, nothing is written either.
    EXPECT_EQ(port.output, c.waits == 1 ? "\r\nHit any key to return to system\r\n" : "");
  }
}

// Both streams are terminals, the one combination that waits in the test above, so here the
// foreground flag alone decides.
TEST(FatalReport, ABackgroundJobNeitherPromptsNorWaits) {
  CapturedConsole port;
  port.output_terminal = true;
  port.input_terminal = true;
  port.foreground = false;
  Console console(port);
  console.wait_for_key_if_console();
  EXPECT_EQ(port.key_waits, 0);
  EXPECT_EQ(port.output, "");
}

}  // namespace
}  // namespace vorlenka
