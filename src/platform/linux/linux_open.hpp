#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "common/failure.hpp"
#include "platform/file_system.hpp"

namespace vorlenka::platform {

// Whether any write bit is set: root ignores them, but a file with none is
// read-only all the same.
inline bool is_writable_by_someone(mode_t mode) {
  return (mode & 0222) != 0;
}

// Opens an existing plain file and takes a non-blocking flock on it. Anything
// but a plain file is "Path/File access error", and is never opened at all.
Failure open_locked(const std::string& path, Access access, Lock lock,
                    std::unique_ptr<OpenFile>& file);

}  // namespace vorlenka::platform
