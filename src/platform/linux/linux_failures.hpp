#pragma once

#include "common/failure.hpp"

namespace vorlenka::platform {

// What a system call was doing when it failed; a few errors mean different
// things for different kinds of call.
enum class Operation { look_up, open, create, lock, read, write, rename, remove };

// The failure reported for an errno value. ENOENT is "File not found" for calls
// on an existing file (open, remove, rename) and "Path not found" otherwise.
Failure failure_from_errno(int error, Operation operation);

}  // namespace vorlenka::platform
