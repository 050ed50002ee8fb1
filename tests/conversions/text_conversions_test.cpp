/*
 * Checks the way from arguments to the command tail, the decimal writing of integers and the
 * masking of control characters for display. arguments_between_blanks() cuts a text at its blanks,
 * and command_tail() joins arguments with one blank each, giving an upper-case text, the text as
 * typed and the positions of the joining blanks.
 */
#include "conversions/text_conversions.hpp"
#include "conversions/utf8.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string_view>
#include <vector>

namespace vorlenka {
namespace {

// Tails typed as one text: every blank in it stands between two arguments.
TEST(CommandTail, DropsLeadingBlanksAndRaisesOnlyLettersAToZ) {
  using namespace std::string_view_literals;
  // Here a carriage return is an ordinary character and a NUL ends the tail. That row needs the sv
  // suffix, since a view made from a plain literal would stop at the NUL.
  const struct {
    std::string_view raw, normalised, typed;
  } cases[] = {
      {" in.bin Out.Tap -sMyGame -a35000", "IN.BIN OUT.TAP -SMYGAME -A35000",
       "in.bin Out.Tap -sMyGame -a35000"},
      {"", "", ""},
      {"    ", "", ""},
      {"\tin out  ", "\tIN OUT  ", "\tin out  "},
      {"caf\xe9 x", "CAF\xe9 X", "caf\xe9 x"},
      {"in out\rjunk", "IN OUT\rJUNK", "in out\rjunk"},
      {"in out\0junk"sv, "IN OUT", "in out"},
  };
  for (const auto& c : cases) {
    const CommandTail tail = command_tail(arguments_between_blanks(c.raw));
    EXPECT_EQ(tail.text, c.normalised) << c.raw;
    EXPECT_EQ(tail.typed, c.typed) << c.raw;
  }
}

TEST(CommandTail, JoinsArgumentsAndKeepsWhereTheyMeet) {
  const std::string_view arguments[] = {"", "  ", "my file.bin", "Out.tap", "", "-s\r "};
  const CommandTail tail = command_tail(arguments);
  EXPECT_EQ(tail.typed, "my file.bin Out.tap  -s\r ");
  EXPECT_EQ(tail.text, "MY FILE.BIN OUT.TAP  -S\r ");
  // The empty and the blank argument at the front vanish. "my file.bin" fills positions 0 to 10,
  // so the joins are at 11, 19 and, after the empty argument, 20. The blank at 2 belongs to a name
  // and is not listed.
  EXPECT_EQ(tail.breaks, (std::vector<std::size_t>{11, 19, 20}));

  const CommandTail none = command_tail(Arguments());
  EXPECT_EQ(none.text, "");
  EXPECT_EQ(none.breaks, std::vector<std::size_t>{});
}

TEST(ArgumentsBetweenBlanks, EachBlankEndsAnArgument) {
  using Pieces = std::vector<std::string_view>;
  EXPECT_EQ(arguments_between_blanks("IN.BIN OUT.TAP"), (Pieces{"IN.BIN", "OUT.TAP"}));
  EXPECT_EQ(arguments_between_blanks("IN.BIN"), Pieces{"IN.BIN"});
  EXPECT_EQ(arguments_between_blanks(" X"), (Pieces{"", "X"}));
  // Three blanks give four pieces, empty ones included, so joining them with single blanks
  // restores the text.
  EXPECT_EQ(arguments_between_blanks("A  B "), (Pieces{"A", "", "B", ""}));
  EXPECT_EQ(arguments_between_blanks(""), Pieces{""});
}

TEST(FormatNumber, WritesDecimalWithoutPaddingOrPlus) {
  EXPECT_EQ(format_number(0), "0");
  EXPECT_EQ(format_number(65535), "65535");
  EXPECT_EQ(format_number(-1), "-1");
  EXPECT_EQ(format_number(std::numeric_limits<std::int32_t>::min()), "-2147483648");
  EXPECT_EQ(format_number(std::numeric_limits<std::int32_t>::max()), "2147483647");
}

// Tab, carriage return and line feed are the controls that stay. The byte 0x85 shows why
// characters must be followed: alone it becomes a mark, after 0xC2 the pair becomes one mark, and
// as the last byte of a three-byte character it must stay.
TEST(SafeForTerminal, ShowsEveryControlAsAQuestionMarkAndKeepsTheRest) {
  const struct {
    std::string_view text;
    std::string_view shown;
  } cases[] = {
      {"\x1B]2;OWNED\a", "?]2;OWNED?"},
      {"\x1B[2J\x1B[Hfake.tap", "?[2J?[Hfake.tap"},
      {std::string_view("a\0b", 3), "a?b"},
      {"\x01\x1F \x7F", "?? ?"},
      {"tab\tcr\rlf\n", "tab\tcr\rlf\n"},
      {"\v\f", "??"},
      {"\xC2\x85\xC2\x9F", "??"},  // C1 controls as UTF-8 characters: one mark each
      {"\x85\x9B", "??"},          // as raw bytes
      {"\xC2\xA0\xC3\xA9\xE2\x82\xAC", "\xC2\xA0\xC3\xA9\xE2\x82\xAC"},  // printable characters
      {"\xA0\xFF\xC3", "\xA0\xFF\xC3"},  // raw bytes above the C1 range stay
      {"\xE2\x82\x85", "\xE2\x82\x85"},  // a continuation byte inside a character stays
  };
  for (const auto& c : cases) {
    EXPECT_EQ(safe_for_terminal(c.text), c.shown) << c.text;
  }
}

}  // namespace
}  // namespace vorlenka
