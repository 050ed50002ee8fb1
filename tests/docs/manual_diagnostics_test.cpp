// The manual page's DIAGNOSTICS section names every text the program can show:
// the warnings and errors of vorlenka::messages::diagnostics and the failure
// texts of the fatal report, both read from the program's own tables.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/failure.hpp"
#include "console/messages.hpp"

namespace {

// The roff escapes the page uses in message texts, as they print.
std::string unescaped(std::string_view roff) {
  struct Escape {
    std::string_view roff;
    std::string_view text;
  };
  static constexpr Escape escapes[] = {
      {"\\-", "-"},  {"\\(aq", "'"}, {"\\[aq]", "'"}, {"\\(dq", "\""}, {"\\[dq]", "\""},
      {"\\e", "\\"}, {"\\ ", " "},   {"\\&", ""},     {"\\%", ""},     {"\\c", ""},
      {"\\fB", ""},  {"\\fI", ""},   {"\\fR", ""},    {"\\fP", ""},
  };
  std::string text;
  std::size_t i = 0;
  while (i < roff.size()) {
    bool matched = false;
    if (roff[i] == '\\') {
      for (const Escape& escape : escapes) {
        if (roff.substr(i).starts_with(escape.roff)) {
          text += escape.text;
          i += escape.roff.size();
          matched = true;
          break;
        }
      }
    }
    if (!matched) {
      // Any other escape stays as written, so a text using it does not match.
      text += roff[i];
      ++i;
    }
  }
  return text;
}

// The arguments of a macro line, quoted ones with their blanks.
std::vector<std::string> macro_arguments(std::string_view rest) {
  std::vector<std::string> arguments;
  std::size_t i = 0;
  while (i < rest.size()) {
    if (rest[i] == ' ') {
      ++i;
      continue;
    }
    std::string argument;
    if (rest[i] == '"') {
      ++i;
      while (i < rest.size()) {
        if (rest[i] == '"') {
          if (i + 1 < rest.size() && rest[i + 1] == '"') {
            argument += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        argument += rest[i];
        ++i;
      }
    } else {
      while (i < rest.size() && rest[i] != ' ') {
        argument += rest[i];
        ++i;
      }
    }
    arguments.push_back(argument);
  }
  return arguments;
}

// A source line as it prints: the font macros that alternate (.BI, .BR, ...)
// join their arguments without blanks, all others with one.
std::string printed(std::string_view line) {
  if (!line.starts_with('.') && !line.starts_with('\'')) {
    return unescaped(line);
  }
  const std::size_t blank = line.find(' ');
  const std::string_view macro =
      line.substr(1, blank == std::string_view::npos ? blank : blank - 1);
  const std::string_view rest =
      blank == std::string_view::npos ? std::string_view{} : line.substr(blank + 1);
  static const std::set<std::string_view> alternating = {"BI", "IB", "BR", "RB", "IR", "RI"};
  const std::string separator = alternating.contains(macro) ? "" : " ";
  std::string text;
  for (const std::string& argument : macro_arguments(rest)) {
    if (!text.empty()) {
      text += separator;
    }
    text += argument;
  }
  return unescaped(text);
}

// The printed lines of the DIAGNOSTICS section of the manual page.
std::vector<std::string> diagnostics_section() {
  std::ifstream page(VORLENKA_MANUAL_PAGE);
  std::vector<std::string> lines;
  bool inside = false;
  std::string line;
  while (std::getline(page, line)) {
    if (line.starts_with(".SH")) {
      inside = line == ".SH DIAGNOSTICS";
      continue;
    }
    if (inside && !line.starts_with(".\\\"")) {
      lines.push_back(printed(line));
    }
  }
  return lines;
}

// A whole text stands on a line of its own (a closing "," or "." of a list
// aside); a piece of a line, which begins with a blank, anywhere in a line.
bool listed(const std::vector<std::string>& lines, std::string_view text) {
  for (const std::string& line : lines) {
    if (text.starts_with(' ')) {
      if (line.find(text) != std::string::npos) {
        return true;
      }
      continue;
    }
    std::string_view shown = line;
    if (shown == text) {
      return true;
    }
    if (!shown.empty() && (shown.back() == ',' || shown.back() == '.')) {
      shown.remove_suffix(1);
    }
    if (shown == text) {
      return true;
    }
  }
  return false;
}

TEST(ManualPage, HasADiagnosticsSection) {
  EXPECT_GT(diagnostics_section().size(), 20U) << VORLENKA_MANUAL_PAGE;
}

TEST(ManualPage, ListsEveryWarningAndError) {
  const std::vector<std::string> lines = diagnostics_section();
  for (const std::string_view text : vorlenka::messages::diagnostics) {
    EXPECT_TRUE(listed(lines, text)) << "not in DIAGNOSTICS: \"" << text << "\"";
  }
}

TEST(ManualPage, ListsEveryFailureTextOfTheFatalReport) {
  std::set<std::string_view> texts;
  for (int number = 1; number <= 255; ++number) {
    texts.insert(vorlenka::failure_text(static_cast<vorlenka::Failure>(number)));
  }
  const std::vector<std::string> lines = diagnostics_section();
  for (const std::string_view text : texts) {
    EXPECT_TRUE(listed(lines, text)) << "not in DIAGNOSTICS: \"" << text << "\"";
  }
}

TEST(ManualPage, ReadsRoffAsItPrints) {
  EXPECT_EQ(printed(".B \"Warning \\- Input file is empty.\\ \""),
            "Warning - Input file is empty. ");
  EXPECT_EQ(printed(".BI \"Warning \\- \" XX \" is not.\""), "Warning - XX is not.");
  EXPECT_EQ(printed(".BR \"Unprintable error\" ."), "Unprintable error.");
  EXPECT_EQ(printed("won\\(aqt \\fBfit\\fP"), "won't fit");
  EXPECT_EQ(printed("\\(hy"), "\\(hy");
}

}  // namespace
