#pragma once

#include "common/failure.hpp"
#include "platform/shared/operation.hpp"

namespace vorlenka::platform {

// The failure reported for an errno value. ENOENT is "File not found" for calls
// on an existing file (open, rename) and "Path not found" otherwise.
Failure failure_from_errno(int error, Operation operation);

}  // namespace vorlenka::platform
