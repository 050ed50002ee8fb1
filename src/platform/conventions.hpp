#pragma once

// What the platform's own programs and file names take for granted, which
// the core follows on that platform alone.
namespace vorlenka::platform {

#ifdef _WIN32
inline constexpr bool is_windows = true;
#else
inline constexpr bool is_windows = false;
#endif

// A lone "/?" asks for the usage text.
inline constexpr bool slash_question_is_help = is_windows;

// A name may begin with the long form of a full path, \\?\, whose "?" is no
// wildcard.
inline constexpr bool long_path_form_allowed = is_windows;

}  // namespace vorlenka::platform
