#include "files/audio_sinks.hpp"

#include <algorithm>
#include <vector>

namespace vorlenka {

Stop ReadingSink::copy_in(platform::OpenFile& source, std::int64_t length) {
  constexpr std::int64_t piece_size = std::int64_t{64} * 1024;
  std::vector<std::uint8_t> piece(
      static_cast<std::size_t>(std::clamp<std::int64_t>(length, 0, piece_size)));
  for (std::int64_t at = 0; at < length;) {
    const auto wanted = static_cast<std::size_t>(std::min(length - at, piece_size));
    std::size_t got = 0;
    VORLENKA_TRY(check(source.read_at(at, std::span(piece).first(wanted), got)));
    if (got < wanted) {
      return raise_failure(Failure::path_file_access_error);
    }
    VORLENKA_TRY(write(std::span(piece).first(got)));
    at += static_cast<std::int64_t>(got);
  }
  return {};
}

Stop SoundSink::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    bytes = bytes.subspan(sound_.take(bytes));
    if (sound_.full()) {
      VORLENKA_TRY(write_out());
    }
  }
  return {};
}

Stop SoundSink::finish() {
  while (!sound_.finish()) {
    VORLENKA_TRY(write_out());
  }
  VORLENKA_TRY(write_out());
  if (!sound_.as_announced()) {
    return raise_failure(Failure::path_file_access_error);
  }
  return {};
}

Stop SoundSink::write_out() {
  VORLENKA_TRY(audio_.write(sound_.bytes()));
  sound_.empty();
  return {};
}

}  // namespace vorlenka
