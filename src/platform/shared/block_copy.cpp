/*
 * Copies between two open files through one buffer of at most 1 MiB, advancing by what each read
 * really gave.
 */
#include "platform/shared/block_copy.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vorlenka::platform {

namespace {

constexpr std::int64_t buffer_size = std::int64_t{1} << 20;

}  // namespace

Failure copy_in_blocks(OpenFile& source, std::int64_t source_offset, std::int64_t length,
                       OpenFile& target, std::int64_t offset) {
  // length must not be negative, as it becomes an unsigned size here. Zero gives an empty buffer
  // and no rounds.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min(length, buffer_size)));
  for (std::int64_t done = 0; done < length;) {
    const auto part = static_cast<std::size_t>(
        std::min<std::int64_t>(length - done, static_cast<std::int64_t>(buffer.size())));
    std::size_t got = 0;
    if (const Failure f = source.read_at(source_offset + done, {buffer.data(), part}, got);
        f != Failure::none) {
      return f;
    }
    if (got == 0) {
      return Failure::path_file_access_error;  // the source ended early
    }
    if (const Failure f = target.write_at(offset + done, {buffer.data(), got});
        f != Failure::none) {
      return f;
    }
    // Counts got rather than part, so that a short read leaves no gap in the target.
    done += static_cast<std::int64_t>(got);
  }
  return Failure::none;
}

}  // namespace vorlenka::platform
