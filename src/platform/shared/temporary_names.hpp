#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorlenka::platform {

// The shape of a layer's temporary file names: a prefix, letters drawn from
// an alphabet, then a suffix.
struct TemporaryPattern {
  std::string_view prefix;
  std::string_view alphabet;
  std::size_t letters = 0;
  std::string_view suffix;

  bool matches(std::string_view name) const;
};

// A fresh name of the pattern. It is no secret, only unlikely to be another
// run's: each is created only where the name is free, and a taken one is
// passed over.
std::string temporary_name(const TemporaryPattern& pattern);

// What the names of one run start from, different for each run; each layer
// defines it from its clock and process id.
std::uint64_t temporary_name_seed();

}  // namespace vorlenka::platform
