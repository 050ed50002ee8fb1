#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vorlenka {

// A name from the command line in its two spellings: as shown, from the
// normalised command tail (upper case), and as typed, which is what the file
// services look up.
struct Name {
  std::string shown;
  std::string typed;
};

// The settings of one run, as the command line gives them.
struct RunSettings {
  Name input;
  Name output;
  Name prepend_file;  // with prepend
  Name screen_file;   // with screen
  Name audio_file;    // with audio
  std::string tape_name;
  std::int32_t load_address = 0;
  // With -r: a BASIC loader goes before the item and runs it at this address.
  std::optional<std::int32_t> run_address;
  bool prepend = false;
  bool screen = false;  // a loading screen goes just before the item
  bool append = false;
  bool audio = false;      // the whole tape is written as sound too
  bool described = false;  // the input describes the whole tape
  bool verbose = false;
  bool quiet = false;  // nothing on standard output; warnings and errors on standard error
};

}  // namespace vorlenka
