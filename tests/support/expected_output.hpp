#pragma once

#include <array>
#include <cstdint>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

// What runs are expected to show and write, written out once for every test
// that looks for it.
namespace vorlenka::testing {

using Bytes = std::vector<std::uint8_t>;

// The banner's three lines, which every run shows first but one that asks
// for nothing of it or finds standard output to be one of its files.
inline const std::array<std::string, 3> banner_lines = {
    "VORLENKA version 0.3 (10/05/06)",
    "Wraps a file as a CODE item in a ZX Spectrum TAP tape image.",
    "",
};
inline const std::string banner_bytes =
    "VORLENKA version 0.3 (10/05/06)\r\n"
    "Wraps a file as a CODE item in a ZX Spectrum TAP tape image.\r\n"
    "\r\n";

// The item that "abc" at 49152 named ABC makes: header block and data block.
inline const Bytes abc_item = {0x13, 0x00, 0x00, 0x03, 0x41, 0x42, 0x43, 0x20, 0x20, 0x20,
                               0x20, 0x20, 0x20, 0x20, 0x03, 0x00, 0x00, 0xC0, 0x00, 0x80,
                               0x20, 0x05, 0x00, 0xFF, 0x61, 0x62, 0x63, 0x9F};

// True when the line is the fatal report of the failure text.
inline bool is_fatal_report(const std::string& line, std::string_view text) {
  return std::regex_match(line, std::regex(std::string(text) + " in module VORLENKA at address "
                                                               "[0-9A-F]{4}:[0-9A-F]{4}"));
}

}  // namespace vorlenka::testing
