/*
 * Screens a typed name by its characters, resolves it to a path, then asks for the facts of that
 * path. locate_file reports a failing step to its caller, while names_same_file goes through the
 * same steps and turns a failure into false.
 */
#include "files/file_names.hpp"

#include "platform/conventions.hpp"

namespace vorlenka {

namespace {

bool is_drive_colon(std::string_view name, std::size_t index) {
  const auto is_letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // The index is tested first, so name[0] exists when it is read; "C:x" passes, "1:x" and "ab:c"
  // do not.
  return index == 1 && is_letter(name[0]);
}

}  // namespace

bool is_bad_file_name(std::string_view name) {
  // Windows' long form of a full path, \\?\C:\..., holds a "?" of its own.
  constexpr std::string_view long_form = "\\\\?\\";
  if (platform::long_path_form_allowed && name.starts_with(long_form)) {
    // Without the prefix the drive letter is back at index 0, where the colon test expects it.
    name.remove_prefix(long_form.size());
  }
  constexpr std::string_view forbidden = "*?\"|+,;<=>[]";
  for (std::size_t i = 0; i < name.size(); ++i) {
    // As a signed char, a byte from 0x80 up would be negative and count as a control character.
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 32 || forbidden.find(name[i]) != std::string_view::npos) {
      return true;
    }
    if (name[i] == ':' && !is_drive_colon(name, i)) {
      return true;
    }
  }
  return false;
}

Stop locate_file(platform::FileSystem& files, std::string_view typed_name, LocatedFile& located) {
  if (is_bad_file_name(typed_name)) {
    return raise_failure(Failure::bad_file_name);
  }
  VORLENKA_TRY(check(files.resolve(typed_name, located.path)));
  return check(files.facts(located.path, located.facts));
}

bool names_same_file(platform::FileSystem& files, std::string_view typed_a,
                     std::string_view typed_b) {
  const auto facts_of = [&files](std::string_view typed, platform::FileFacts& facts) {
    std::string path;
    return !is_bad_file_name(typed) && files.resolve(typed, path) == Failure::none &&
           files.facts(path, facts) == Failure::none;
  };
  platform::FileFacts a;
  platform::FileFacts b;
  return facts_of(typed_a, a) && facts_of(typed_b, b) && platform::same_file(a, b);
}

}  // namespace vorlenka
