// round_to_int32 on arbitrary doubles: it gives the nearest whole number,
// halves to the even one, and fails only with "Overflow" and only when that
// number lies outside the signed 32-bit range (or there is none).
//
// Input: 8 bytes are the bits of the double. Otherwise the first byte picks
// how the rest makes one: 0 raw bits; 1 a 64-bit count of quarters; 2 an edge
// of the rounding or of the range, moved by a number of quarters and of ulps.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "common/failure.hpp"
#include "conversions/number_conversions.hpp"

namespace {

std::uint64_t bits_from(const std::uint8_t* data, std::size_t size) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, data, std::min<std::size_t>(size, sizeof bits));
  return bits;
}

double value_from(const std::uint8_t* data, std::size_t size) {
  double value = 0.0;
  if (size == 0) {
    return value;
  }
  if (size == sizeof(double)) {
    std::memcpy(&value, data, size);
    return value;
  }
  const std::uint64_t bits = bits_from(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      std::memcpy(&value, &bits, sizeof value);
      return value;
    case 1:
      // Quarters of up to about 2^35 in size: every kind of fraction across the range's ends.
      return static_cast<double>(static_cast<std::int64_t>(bits) % (std::int64_t{1} << 37)) / 4.0;
    default: {
      constexpr double inf = std::numeric_limits<double>::infinity();
      static constexpr std::array<double, 16> edges = {0.0,
                                                       0.5,
                                                       1.5,
                                                       2.5,
                                                       2147483647.0,
                                                       2147483647.5,
                                                       2147483648.0,
                                                       -2147483648.0,
                                                       -2147483648.5,
                                                       -2147483649.0,
                                                       4503599627370496.0,
                                                       1e300,
                                                       inf,
                                                       -inf,
                                                       std::numeric_limits<double>::quiet_NaN(),
                                                       std::numeric_limits<double>::denorm_min()};
      value = edges[(bits & 0xFF) % edges.size()];
      const auto quarters = static_cast<std::int8_t>((bits >> 8) & 0xFF);
      value += quarters / 4.0;
      const auto ulps = static_cast<std::int8_t>((bits >> 16) & 0xFF);
      for (int i = 0; i < std::abs(ulps); ++i) {
        value = std::nextafter(value, ulps > 0 ? inf : -inf);
      }
      return (bits >> 24) & 1 ? -value : value;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const double value = value_from(data, size);
  // The default rounding mode rounds to nearest, halves to even.
  const double nearest = std::nearbyint(value);
  const bool in_range = nearest >= -2147483648.0 && nearest <= 2147483647.0;  // false for NaN

  vorlenka::Failure failure = vorlenka::Failure::none;
  std::int32_t result = 0;
  const vorlenka::Stop stop = vorlenka::round_to_int32(value, result);
  if (stop.failed()) {
    failure = stop.failure();
  }

  const char* broken = nullptr;
  if (stop && !stop.failed()) {
    broken = "an end of the run without a failure";
  } else if (failure != vorlenka::Failure::none && failure != vorlenka::Failure::overflow) {
    broken = "a failure other than Overflow";
  } else if (failure == vorlenka::Failure::overflow && in_range) {
    broken = "Overflow for a value that rounds into the range";
  } else if (failure == vorlenka::Failure::none && !in_range) {
    broken = "no Overflow for a value that rounds out of the range";
  } else if (failure == vorlenka::Failure::none && static_cast<double>(result) != nearest) {
    broken = "not the nearest whole number, halves to even";
  }
  if (broken != nullptr) {
    std::fprintf(stderr, "round_to_int32 invariant broken: %s\nvalue %.17g gave %d\n", broken,
                 value, result);
    std::abort();
  }
  return 0;
}
