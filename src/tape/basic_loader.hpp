#pragma once

#include <cstdint>

#include "tape/tape_items.hpp"

namespace vorlenka {

// A PROGRAM item whose one BASIC line starts itself and runs the CODE item
// that follows:
//   10 CLEAR load-1: LOAD "" CODE : RANDOMIZE USR run
// without the CLEAR below address 24000, where BASIC has no room to move RAMTOP.
// With a screen, a loading screen comes first and no header line is printed
// over it:
//   10 CLEAR load-1: LOAD "" SCREEN$ : POKE 23739,111: LOAD "" CODE :
//      POKE 23739,244: RANDOMIZE USR run
TapeBytes loader_item(const TapeName& tape_name, std::int32_t load_address,
                      std::int32_t run_address, bool with_screen);

}  // namespace vorlenka
