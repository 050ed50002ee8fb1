#pragma once

#include <cstdint>

#include "common/failure.hpp"

namespace vorlenka::platform {

// What a call was doing when it failed; a few error codes mean different
// things for different kinds of call.
enum class Operation { look_up, open, create, read, write, rename };

// The failure reported for a Win32 error code (GetLastError). A missing file is
// "File not found" for calls on an existing file (open, rename) and "Path not
// found" otherwise.
Failure failure_from_win32(std::uint32_t error, Operation operation);

}  // namespace vorlenka::platform
