#pragma once

#include <cstdint>

#include "common/failure.hpp"
#include "platform/shared/operation.hpp"

namespace vorlenka::platform {

// The failure reported for a Win32 error code (GetLastError). A missing file is
// "File not found" for calls on an existing file (open, rename) and "Path not
// found" otherwise.
Failure failure_from_win32(std::uint32_t error, Operation operation);

}  // namespace vorlenka::platform
