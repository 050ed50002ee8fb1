#pragma once

#include <cstdint>
#include <string>

namespace vorlenka {

// The settings of one run. Names are held as the normalised command line has
// them (upper case); the *_typed fields keep the same words as the user typed
// them, which is what the file services look up.
struct RunSettings {
  std::string input_name;
  std::string output_name;
  std::string tape_name;
  std::string prepend_name;
  std::string input_typed;
  std::string output_typed;
  std::string prepend_typed;
  std::int32_t load_address = 0;
  std::int32_t run_address = 0;  // with run: 0 until the command line is read, then the address
  std::int64_t input_length = 0;
  int prepend = 0;
  int run = 0;  // a BASIC loader goes before the item and runs it
  int append = 0;
  int verbose = 0;
};

}  // namespace vorlenka
