#pragma once

namespace vorlenka::platform {

// What a system call was doing when it failed; a few errors mean different
// things for different kinds of call. Each layer maps its own error codes.
enum class Operation { look_up, open, create, lock, read, write, rename };

}  // namespace vorlenka::platform
