/*
 * Makes temporary names from a pattern and recognises them again; the names of one run follow from
 * a generator state kept between calls.
 */
#include "platform/shared/temporary_names.hpp"

namespace vorlenka::platform {

bool TemporaryPattern::matches(std::string_view name) const {
  if (name.size() != prefix.size() + letters + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix)) {
    return false;
  }
  return name.substr(prefix.size(), letters).find_first_not_of(alphabet) == std::string_view::npos;
}

std::string temporary_name(const TemporaryPattern& pattern) {
  static std::uint64_t state = 0;
  if (state == 0) {
    state = temporary_name_seed() ^ 0x9E3779B97F4A7C15ULL;
  }
  std::string name{pattern.prefix};
  for (std::size_t i = 0; i < pattern.letters; ++i) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // Uses the upper bits, since the lowest bits of such a generator repeat after short cycles.
    // The alphabet must not be empty.
    name += pattern.alphabet[(state >> 33U) % pattern.alphabet.size()];
  }
  name += pattern.suffix;
  return name;
}

}  // namespace vorlenka::platform
