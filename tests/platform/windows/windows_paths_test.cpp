#include "platform/shared/windows_paths.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vorlenka::platform {
namespace {

// One component of 255 units, the longest a name may be, and one of 256.
const std::wstring longest_name(255, L'n');
const std::wstring overlong_name(256, L'n');

// Full paths as GetFullPathNameW gives them, or in the long form already.
TEST(WindowsPaths, FullPathsTakeTheLongFormAndBack) {
  const struct {
    std::wstring full, long_form, typed, directory_prefix;
  } cases[] = {
      {L"C:\\a", L"\\\\?\\C:\\a", L"C:\\a", L"C:\\"},
      {L"C:\\dir/a.tap", L"\\\\?\\C:\\dir/a.tap", L"C:\\dir/a.tap", L"C:\\dir/"},
      {L"\\\\server\\share\\x", L"\\\\?\\UNC\\server\\share\\x", L"\\\\server\\share\\x",
       L"\\\\server\\share\\"},
      {L"\\\\.\\NUL", L"\\\\.\\NUL", L"\\\\.\\NUL", L"\\\\.\\"},
      {L"\\\\?\\C:\\x", L"\\\\?\\C:\\x", L"C:\\x", L"\\\\?\\C:\\"},
      {L"\\\\?\\UNC\\s\\x", L"\\\\?\\UNC\\s\\x", L"\\\\s\\x", L"\\\\?\\UNC\\s\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(long_form(c.full), c.long_form) << c.full;
    EXPECT_EQ(without_long_prefix(c.long_form), c.typed) << c.full;
    EXPECT_EQ(directory_prefix_of(c.full), c.directory_prefix) << c.full;
    EXPECT_FALSE(has_overlong_part(c.full)) << c.full;
  }
}

// GetFullPathNameW as it answers in C:\work, and the full path the file services are given:
// every one in the long form, but a device's.
TEST(WindowsPaths, TheFileServicesGetEveryFullPathInTheLongForm) {
  const FullPathName in_work = [](const std::wstring& name, std::wstring& full) {
    if (name == L"NUL") {
      full = L"\\\\.\\NUL";
    } else if (name.starts_with(L"\\\\") || name.starts_with(L"C:\\")) {
      full = name;
    } else {
      full = L"C:\\work\\" + (name.starts_with(L"C:") ? name.substr(2) : name);
    }
    return Failure::none;
  };
  const struct {
    std::wstring typed, full;
  } cases[] = {
      {L"a.tap", L"\\\\?\\C:\\work\\a.tap"},
      {L"C:a.tap", L"\\\\?\\C:\\work\\a.tap"},
      {L"C:\\dir\\a.tap", L"\\\\?\\C:\\dir\\a.tap"},
      {L"\\\\server\\share\\a.tap", L"\\\\?\\UNC\\server\\share\\a.tap"},
      {L"\\\\?\\C:\\typed\\a.tap", L"\\\\?\\C:\\typed\\a.tap"},
      {L"NUL", L"\\\\.\\NUL"},
      {L"sub\\" + longest_name, L"\\\\?\\C:\\work\\sub\\" + longest_name},
  };
  for (const auto& c : cases) {
    std::wstring full;
    EXPECT_EQ(full_path_for_services(c.typed, in_work, full), Failure::none) << c.typed;
    EXPECT_EQ(full, c.full) << c.typed;
  }
  std::wstring full;
  EXPECT_EQ(full_path_for_services(L"x\\" + overlong_name, in_work, full), Failure::bad_file_name);
  EXPECT_EQ(full_path_for_services(std::wstring(32767, L'x'), in_work, full),
            Failure::bad_file_name);
  const FullPathName refusing = [](const std::wstring&, std::wstring&) {
    return Failure(Failure::path_not_found, 3);
  };
  const Failure refused = full_path_for_services(L"a.tap", refusing, full);
  EXPECT_EQ(refused, Failure::path_not_found);
  EXPECT_EQ(refused.system_error(), 3U);
}

// Relative and drive-relative names have no long prefix to take off.
TEST(WindowsPaths, RelativeNamesStayAsTyped) {
  const struct {
    std::wstring name, directory_prefix;
  } cases[] = {
      {L"a.tap", L""},   {L"dir\\a.tap", L"dir\\"},     {L"..\\dir/a.tap", L"..\\dir/"},
      {L"C:a.tap", L""}, {L"C:dir\\a.tap", L"C:dir\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(without_long_prefix(c.name), c.name) << c.name;
    EXPECT_EQ(directory_prefix_of(c.name), c.directory_prefix) << c.name;
    EXPECT_FALSE(has_overlong_part(c.name)) << c.name;
  }
}

TEST(WindowsPaths, OnlyAComponentOver255UnitsIsOverlong) {
  const struct {
    std::wstring path;
    bool overlong;
  } cases[] = {
      {L"C:\\" + longest_name, false},
      {L"\\\\?\\C:\\" + longest_name + L"\\x", false},
      {L"\\\\?\\UNC\\s\\" + longest_name + L"/" + longest_name, false},
      {longest_name, false},
      {L"C:\\" + overlong_name, true},
      {L"\\\\?\\C:\\" + overlong_name + L"\\x", true},
      {L"\\\\?\\UNC\\s\\x/" + overlong_name, true},
      {L"dir\\" + overlong_name, true},
      {overlong_name, true},
      {L"C:" + longest_name, true},  // the drive is part of the component
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_overlong_part(c.path), c.overlong) << c.path.size() << " units";
  }
}

}  // namespace
}  // namespace vorlenka::platform
