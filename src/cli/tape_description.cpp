/*
 * Turns the text of a tape description into checked lines and a list of problems, opening no file
 * itself. read_description cuts the text into lines and words, and read_line matches the first
 * word against the forms table, then reads the fixed places and the options into a DescribedLine.
 * The readers return an empty optional on success and the problem's text otherwise. A line with a
 * problem is left out of the result, but reading goes on, so one pass reports the problems of many
 * lines. Checks that compare lines with each other run last.
 */
#include "cli/tape_description.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <span>

#include "cli/address_text.hpp"

namespace vorlenka {

namespace {

constexpr std::int64_t highest_address = 65535;
constexpr int highest_flag = 255;

// The words of one line, or what keeps it from having any.
struct LineWords {
  std::vector<std::string> words;
  std::optional<std::string> problem;
};

// Quotes may open and close inside a word: code "my file".bin 40000 gives the words code, my
// file.bin and 40000. Between quotes, blanks and # are plain text; there is no escape for a double
// quote itself.
LineWords words_of(std::string_view line) {
  LineWords result;
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (const char c : line) {
    if (quoted) {
      quoted = c != '"';
      if (quoted) {
        word += c;
      }
    } else if (c == ' ' || c == '\t' || c == '#') {
      // A word counts as begun by in_word, not by its length: a run of blanks gives no empty
      // words, while a pair of quotes with nothing between them gives one.
      if (in_word) {
        result.words.push_back(std::move(word));
        // A moved-from string has no promised content, so it is emptied before the next word is
        // gathered.
        word.clear();
        in_word = false;
      }
      if (c == '#') {
        break;
      }
    } else {
      in_word = true;
      quoted = c == '"';
      if (!quoted) {
        word += c;
      }
    }
  }
  if (quoted) {
    // The words finished before the open quote stay in the result, so that read_description can
    // still tell the line's keyword.
    result.problem = "a double quote is not closed";
  } else if (in_word) {
    result.words.push_back(std::move(word));
  }
  return result;
}

// Changes only the letters A to Z, whatever the locale; other bytes pass as they are.
std::string lower_case(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + ('a' - 'A'));
    }
  }
  return lower;
}

// The words after the keyword: first those in fixed places, then options,
// each a key and its value.
enum class Role : std::uint8_t { file, address, bank };
// option_key and role_word use these values as indexes, so their arrays must keep the order of the
// enumerators.
enum class Option : std::uint8_t { name, clear, run, flag };

// One row of the grammar. The places are required and come in this order; the options may follow
// in any order, each at most once.
struct Form {
  std::string_view keyword;
  LineKind kind;
  std::span<const Role> places;
  std::span<const Option> options;
  std::string_view shape;  // the line as the manual writes it
};

constexpr std::array<Role, 1> file_only = {Role::file};
constexpr std::array<Role, 2> file_and_address = {Role::file, Role::address};
constexpr std::array<Role, 2> bank_and_file = {Role::bank, Role::file};
constexpr std::array<Option, 3> loader_options = {Option::name, Option::clear, Option::run};
constexpr std::array<Option, 1> name_only = {Option::name};
constexpr std::array<Option, 1> flag_only = {Option::flag};

// A new row also needs its keyword in read_line's message for an unknown keyword, which lists them
// by hand.
constexpr std::array<Form, 6> forms = {{
    {"loader", LineKind::loader, {}, loader_options, "loader [name NAME] [clear ADDR] [run ADDR]"},
    {"screen", LineKind::screen, file_only, name_only, "screen FILE [name NAME]"},
    {"code", LineKind::code, file_and_address, name_only, "code FILE ADDR [name NAME]"},
    {"bank", LineKind::bank, bank_and_file, name_only, "bank N FILE [name NAME]"},
    {"block", LineKind::block, file_only, flag_only, "block FILE [flag F]"},
    {"tape", LineKind::tape, file_only, {}, "tape FILE"},
}};

const Form* form_of(std::string_view keyword) {
  const std::string lower = lower_case(keyword);
  const auto* form = std::ranges::find(forms, lower, &Form::keyword);
  return form == forms.end() ? nullptr : form;
}

std::string_view option_key(Option option) {
  constexpr std::array<std::string_view, 4> keys = {"name", "clear", "run", "flag"};
  return keys[static_cast<std::size_t>(option)];
}

std::string_view role_word(Role role) {
  constexpr std::array<std::string_view, 3> words = {"FILE", "ADDR", "N"};
  return words[static_cast<std::size_t>(role)];
}

// A number within its range, or what is wrong with the word.
std::optional<std::string> read_in_range(std::string_view word, std::string_view what,
                                         std::int64_t lowest, std::int64_t highest,
                                         std::int64_t& value) {
  // Whatever whole_number_value refuses is reported as no number, before the range is looked at.
  const std::optional<std::int32_t> number = whole_number_value(word);
  if (!number) {
    return quoted_word(word) + " is not a number, as the " + std::string(what) + " must be";
  }
  if (*number < lowest || *number > highest) {
    // The remark about the ROM is added only below a range that starts at lowest_item_address, as
    // the one read_address asks for does.
    return std::string(what) + " " + quoted_word(word) + " is outside " + std::to_string(lowest) +
           " to " + std::to_string(highest) +
           (*number < lowest && lowest == lowest_item_address ? ", in the ROM" : "");
  }
  value = *number;
  return std::nullopt;
}

std::optional<std::string> read_address(std::string_view word, std::string_view what,
                                        std::int64_t& address) {
  return read_in_range(word, what, lowest_item_address, highest_address, address);
}

std::optional<std::string> read_place(Role role, std::string_view word, DescribedLine& line) {
  switch (role) {
    case Role::file:
      // Reached by a pair of quotes with nothing between them.
      if (word.empty()) {
        return "the file name is empty";
      }
      line.file = word;
      return std::nullopt;
    case Role::address:
      return read_address(word, "address", line.address);
    case Role::bank: {
      std::int64_t bank = 0;
      auto problem = read_in_range(word, "bank number", 0, bank_count - 1, bank);
      // After a problem this stores the initial 0, which goes no further, as read_description
      // drops such a line.
      line.bank = static_cast<int>(bank);
      return problem;
    }
  }
  return std::nullopt;
}

std::optional<std::string> read_option(Option option, std::string_view value, DescribedLine& line) {
  std::int64_t number = 0;
  switch (option) {
    case Option::name:
      line.name = value;
      return std::nullopt;
    case Option::clear:
      if (auto problem = read_address(value, "clear address", number)) {
        return problem;
      }
      line.clear = number;
      return std::nullopt;
    case Option::run:
      if (auto problem = read_address(value, "run address", number)) {
        return problem;
      }
      line.run = number;
      return std::nullopt;
    case Option::flag:
      if (auto problem = read_in_range(value, "flag", 0, highest_flag, number)) {
        return problem;
      }
      line.flag = static_cast<int>(number);
      return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> read_options(const Form& form, std::span<const std::string> words,
                                        DescribedLine& line) {
  std::vector<Option> given;
  // Words are taken in pairs, so a value is never looked up as a key: in "name run" the tape name
  // is run. For "name A run 40000" the keys are at 0 and 2.
  for (std::size_t at = 0; at < words.size(); at += 2) {
    const std::string key = lower_case(words[at]);
    const auto option = std::ranges::find(form.options, key, option_key);
    if (option == form.options.end()) {
      return "unexpected word " + quoted_word(words[at]) + ": the line is " +
             std::string(form.shape);
    }
    if (std::ranges::find(given, *option) != given.end()) {
      return quoted_word(words[at]) + " is given twice";
    }
    // Must come before read_option, which is given the word after the key.
    if (at + 1 == words.size()) {
      return quoted_word(words[at]) + " has no value: the line is " + std::string(form.shape);
    }
    given.push_back(*option);
    if (auto problem = read_option(*option, words[at + 1], line)) {
      return problem;
    }
  }
  return std::nullopt;
}

// Needs at least one word, since it takes the front as the keyword; read_description skips lines
// without words.
std::optional<std::string> read_line(const std::vector<std::string>& words, DescribedLine& line) {
  const Form* form = form_of(words.front());
  if (form == nullptr) {
    return "unknown keyword " + quoted_word(words.front()) +
           ": a line is loader, screen, code, bank, block or tape";
  }
  line.kind = form->kind;
  // A preset for lines that give no address. On a code line the address word replaces it; loader,
  // block and tape lines keep bank_address as well.
  line.address = form->kind == LineKind::screen ? lowest_item_address : bank_address;
  const std::span<const std::string> rest = std::span(words).subspan(1);
  for (std::size_t place = 0; place < form->places.size(); ++place) {
    if (place >= rest.size()) {
      return "missing " + std::string(role_word(form->places[place])) + ": the line is " +
             std::string(form->shape);
    }
    if (auto problem = read_place(form->places[place], rest[place], line)) {
      return problem;
    }
  }
  // The loop has returned if a place was missing, so the offset cannot pass the end. For "code
  // a.bin 40000 name X" four words follow the keyword, two fill places and "name X" is left.
  return read_options(*form, rest.subspan(form->places.size()), line);
}

// A line's number and kind, known once its keyword is, whatever else is
// wrong with it.
struct LineMark {
  int number;
  LineKind kind;
};

// The places of the lines: one loader, before every item, and something for it to run.
void check_places(const std::vector<LineMark>& marks, const Description& description,
                  std::vector<DescriptionProblem>& problems) {
  // Both point into marks, which stays unchanged here.
  const LineMark* loader = nullptr;
  const LineMark* first_item = nullptr;
  bool code = false;
  for (const LineMark& mark : marks) {
    if (mark.kind != LineKind::loader) {
      first_item = first_item != nullptr ? first_item : &mark;
      // Marks include lines that failed, so a code line with a bad address still counts and no
      // misleading lack of code is reported.
      code = code || mark.kind == LineKind::code;
    } else if (loader != nullptr) {
      add_problem(problems, {mark.number, "a second loader line (the first is on line " +
                                              std::to_string(loader->number) + ")"});
    } else {
      loader = &mark;
      if (first_item != nullptr) {
        add_problem(problems,
                    {mark.number, "the loader line must come before every item, and line " +
                                      std::to_string(first_item->number) + " is one"});
      }
    }
  }
  if (loader == nullptr || code) {
    return;
  }
  // A loader line with a problem of its own is not among the lines; whether it meant to give a run
  // address is unknown, so nothing is added.
  const auto parsed = std::ranges::find(description.lines, loader->number, &DescribedLine::number);
  if (parsed != description.lines.end() && !parsed->run) {
    add_problem(problems,
                {loader->number, "the loader has no run address and there is no code item to run"});
  }
}

// Each bank is loaded once.
void check_banks(const Description& description, std::vector<DescriptionProblem>& problems) {
  std::map<int, int> bank_lines;
  for (const DescribedLine& line : description.lines) {
    if (line.kind != LineKind::bank) {
      continue;
    }
    const auto [earlier, first] = bank_lines.emplace(line.bank, line.number);
    if (!first) {
      add_problem(problems, {line.number, "bank " + std::to_string(line.bank) +
                                              " is used twice (first on line " +
                                              std::to_string(earlier->second) + ")"});
    }
  }
}

}  // namespace

// Control bytes are spelled in hexadecimal so that they cannot act on the console: a tab becomes
// \x09. Quotes and backslashes inside the word stay as they are.
std::string quoted_word(std::string_view word) {
  constexpr std::string_view hex_digits = "0123456789ABCDEF";
  std::string text(1, '\'');
  for (const char c : word) {
    // Where char is signed, bytes from 0x80 up would be negative and be taken for control bytes.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      text += "\\x";
      text += hex_digits[byte >> 4U];
      text += hex_digits[byte & 0xFU];
    } else {
      text += c;
    }
  }
  text += '\'';
  return text;
}

// Keeps the list sorted by line, which the search itself relies on, so problems should be added
// only through here. A problem goes after those already held for its line.
void add_problem(std::vector<DescriptionProblem>& problems, DescriptionProblem problem) {
  const auto after =
      std::ranges::upper_bound(problems, problem.line, {}, &DescriptionProblem::line);
  problems.insert(after, std::move(problem));
}

bool is_loadable(LineKind kind) {
  return kind == LineKind::screen || kind == LineKind::code || kind == LineKind::bank;
}

Description read_description(std::string_view text) {
  Description description;
  std::vector<LineMark> marks;
  int number = 0;
  while (!text.empty()) {
    // Without a newline find gives npos, and the minimum makes the rest of the text the last line.
    // For "a\nb" the first round removes two characters and the second the remaining one.
    const std::size_t end = std::min(text.find('\n'), text.size());
    std::string_view line_text = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    // Counted before blank and comment lines are skipped, so that reported numbers match the text.
    ++number;
    // Drops the carriage return of a CR LF ending, which would otherwise become part of the last
    // word.
    if (line_text.ends_with('\r')) {
      line_text.remove_suffix(1);
    }
    LineWords words = words_of(line_text);
    if (!words.problem && words.words.empty()) {
      continue;
    }
    DescribedLine line;
    line.number = number;
    if (!words.problem) {
      words.problem = read_line(words.words, line);
    }
    // Done for failed lines too, as check_places needs their kind. An open quote in the first word
    // leaves no words, and so no mark.
    if (const Form* form = words.words.empty() ? nullptr : form_of(words.words.front())) {
      marks.push_back({number, form->kind});
    }
    if (words.problem) {
      add_problem(description.problems, {number, std::move(*words.problem)});
    } else {
      description.lines.push_back(std::move(line));
    }
  }
  // These need the whole text read first; add_problem then sorts what they find in among the
  // earlier problems.
  check_places(marks, description, description.problems);
  check_banks(description, description.problems);
  return description;
}

}  // namespace vorlenka
