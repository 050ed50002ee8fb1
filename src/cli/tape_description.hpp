#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlenka {

// The kinds of line in a tape description: the loader, the items it can
// load (a screen, a CODE item, a 128K bank), a headerless block and the
// blocks of a whole tape image.
enum class LineKind : std::uint8_t { loader, screen, code, bank, block, tape };

// One line of a description, its words read and their values in range.
struct DescribedLine {
  int number = 0;  // counted from 1
  LineKind kind = LineKind::code;
  std::string file;  // as written: relative to the description's own folder
  std::optional<std::string> name;
  std::int64_t address = 0;  // where a screen, code or bank item loads
  int bank = 0;
  int flag = 0xFF;  // a block's
  std::optional<std::int64_t> clear;
  std::optional<std::int64_t> run;
};

// What is wrong on a line, in words for the user.
struct DescriptionProblem {
  int line = 0;
  std::string text;
};

// A word of the description as a problem shows it, in single quotes: a
// control character as \xNN, so that the problem stays one line.
std::string quoted_word(std::string_view word);

// Puts the problem after every other of its line or an earlier one, so that
// the problems stay in line order, and in the order found within a line.
void add_problem(std::vector<DescriptionProblem>& problems, DescriptionProblem problem);

struct Description {
  std::vector<DescribedLine> lines;
  std::vector<DescriptionProblem> problems;  // in line order
};

// Reads a description: one item a line, words between blanks or tabs, a word
// in double quotes may hold both and "#", "#" outside quotes starts a comment,
// keywords in any case. Lines with a problem are left out of lines; the
// problems of the text alone (grammar, numbers, ranges, the loader's place,
// a bank used twice) are all found.
Description read_description(std::string_view text);

// Whether the line's item is one that a loader can load.
bool is_loadable(LineKind kind);

// The items' own lowest address of memory: below is the ROM.
inline constexpr std::int64_t lowest_item_address = 16384;
inline constexpr std::int64_t bank_address = 49152;
inline constexpr int bank_count = 8;

}  // namespace vorlenka
