#pragma once

#include <cstdint>
#include <string>

#include "common/failure.hpp"
#include "platform/shared/operation.hpp"

namespace vorlenka::platform {

// The failure reported for an errno value, carrying it. ENOENT is "File not
// found" for calls on an existing file (open, rename) and "Path not found"
// otherwise.
Failure failure_from_errno(int error, Operation operation);

// The system's text for an errno value, as strerror gives it under the user's locale.
std::string errno_text(std::uint32_t error);

}  // namespace vorlenka::platform
