#include "files/tape_image_check.hpp"

#include <algorithm>
#include <span>
#include <vector>

#include "files/measured_file.hpp"
#include "tape/tape_blocks.hpp"

namespace vorlenka {

namespace {

// Follows the chain of block lengths; only a chain that ends exactly at the
// end of the file is a tape image. The blocks' contents are not read: the
// length words are taken from a window of the file, read again only when the
// next word lies beyond it. After a block longer than the window, a short
// window is read: the next word, a header block behind it and the word after
// that, as the next long block's neighbours are likely far off too.
Stop follow_blocks(MeasuredFile& file, bool& tape) {
  constexpr std::size_t window_size = 16384;
  constexpr std::size_t short_window_size = 64;
  constexpr auto word_size = static_cast<std::size_t>(length_word_size);
  const std::int64_t length = file.length();
  std::vector<std::uint8_t> window(static_cast<std::size_t>(
      std::min<std::int64_t>(length, static_cast<std::int64_t>(window_size))));
  std::int64_t window_start = 0;
  std::size_t window_got = 0;
  std::int64_t at = 0;
  std::int64_t block = 0;
  while (at < length) {
    if (at + length_word_size > window_start + static_cast<std::int64_t>(window_got)) {
      const bool far = block - length_word_size >= static_cast<std::int64_t>(window_size);
      const std::span<std::uint8_t> into =
          std::span(window).first(far ? std::min(short_window_size, window.size()) : window.size());
      window_start = at;
      VORLENKA_TRY(check(file.handle().read_at(at, into, window_got)));
      if (window_got < word_size) {
        break;
      }
    }
    const auto in_window = static_cast<std::size_t>(at - window_start);
    block = block_size_at(window[in_window], window[in_window + 1]);
    if (block == 0) {
      break;
    }
    at += block;
  }
  tape = at == length;
  return {};
}

}  // namespace

Stop check_tape_image(MeasuredFile& file, bool& tape) {
  return follow_blocks(file, tape);
}

bool is_readable_non_tape(platform::FileSystem& files, std::string_view typed_name) {
  MeasuredFile file;
  bool tape = true;
  if (MeasuredFile::open(files, typed_name, file) || follow_blocks(file, tape)) {
    return false;
  }
  return !tape;
}

}  // namespace vorlenka
