// The console port on Windows: the columns a character takes on the console.
#include <gtest/gtest.h>

#include "platform/windows/windows_console.hpp"

namespace {

TEST(WindowsConsolePort, CharactersTakeTheColumnsOfTheirKind) {
  const vorlenka::platform::WindowsConsole console;
  struct Case {
    char32_t code_point;
    int columns;
  };
  for (const Case c :
       {Case{U'A', 1}, Case{U'\u00EB', 1}, Case{U'\u0301', 0}, Case{U'\u4E2D', 2},
        Case{U'\uFF21', 2}, Case{U'\uFF76', 1}, Case{U'\u0007', -1}, Case{U'\u009B', -1},
        Case{char32_t{0xD800}, -1}, Case{char32_t{0x110000}, -1}}) {
    EXPECT_EQ(console.display_width(c.code_point), c.columns)
        << "U+" << std::hex << static_cast<unsigned>(c.code_point);
  }
}

}  // namespace
