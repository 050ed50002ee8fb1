#pragma once

#include <cstdint>

#include "common/failure.hpp"
#include "platform/file_system.hpp"

namespace vorlenka::platform {

// Copies length bytes of source, from source_offset on, to offset of target,
// a buffer at a time through their reads and writes: for files that no faster
// way copies. A source shorter than that is "Path/File access error".
Failure copy_in_blocks(OpenFile& source, std::int64_t source_offset, std::int64_t length,
                       OpenFile& target, std::int64_t offset);

}  // namespace vorlenka::platform
