#pragma once

#include <cstdint>
#include <limits>

namespace vorlenka::platform {

// Whether count bytes from offset on stay within a file's signed 64-bit offsets.
inline bool fits_after(std::int64_t offset, std::uint64_t count) {
  return offset >= 0 &&
         count <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() - offset);
}

// Whether a copy of length bytes stays within both files' offsets.
inline bool copy_fits(std::int64_t source_offset, std::int64_t length, std::int64_t offset) {
  return length >= 0 && fits_after(source_offset, static_cast<std::uint64_t>(length)) &&
         fits_after(offset, static_cast<std::uint64_t>(length));
}

}  // namespace vorlenka::platform
