#pragma once

#include <cstdint>

#include "tape/tape_items.hpp"

namespace vorlenka {

// A PROGRAM item whose one BASIC line starts itself and runs the CODE item
// that follows:
//   10 CLEAR load-1: LOAD "" CODE : RANDOMIZE USR run
// without the CLEAR below address 24000, where BASIC has no room to move RAMTOP.
TapeBytes loader_item(const TapeName& tape_name, std::int32_t load_address,
                      std::int32_t run_address);

}  // namespace vorlenka
