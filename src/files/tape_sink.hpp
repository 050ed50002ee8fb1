#pragma once

#include <cstdint>
#include <span>

#include "common/failure.hpp"
#include "platform/file_system.hpp"

namespace vorlenka {

// Where a tape's blocks go, in tape order, to be framed as a file: bytes the
// tape format made, and the contents of a tape image copied in whole.
class TapeSink {
 public:
  TapeSink() = default;
  TapeSink(const TapeSink&) = delete;
  TapeSink& operator=(const TapeSink&) = delete;
  virtual ~TapeSink() = default;
  virtual Stop write(std::span<const std::uint8_t> bytes) = 0;
  // The first length bytes of source; a shorter source is not the file that was measured.
  virtual Stop copy_in(platform::OpenFile& source, std::int64_t length) = 0;
};

}  // namespace vorlenka
