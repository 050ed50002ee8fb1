#pragma once

#include <string>
#include <string_view>

#include "common/failure.hpp"

namespace vorlenka::platform {

// The path a typed name means, "\" taken as "/": the typed spelling where it
// exists, otherwise each component matched case-blind (letters only) against
// its directory, a unique match taken. A missing last component keeps its
// typed spelling.
Failure look_up_case_blind(std::string_view typed_name, std::string& path);

}  // namespace vorlenka::platform
