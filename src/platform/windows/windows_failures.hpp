#pragma once

#include <cstdint>
#include <string>

#include "common/failure.hpp"
#include "platform/shared/operation.hpp"

namespace vorlenka::platform {

// The failure reported for a Win32 error code (GetLastError), carrying it. A missing file is
// "File not found" for calls on an existing file (open, rename) and "Path not
// found" otherwise.
Failure failure_from_win32(std::uint32_t error, Operation operation);

// The system's text for a Win32 error code, as FormatMessage gives it in the
// user's language, without its full stop and line end.
std::string win32_error_text(std::uint32_t error);

}  // namespace vorlenka::platform
