// The host's absolute time: a signed 128-bit fixed-point count of seconds since the epoch, 64
// fraction bits below the point. In memory it is the native 128-bit integer (low half first on this
// platform); flattened, the high half (seconds) goes first, both big-endian.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

struct ATime128 {
  uint64_t fraction = 0;  // units of 2^-64 s
  int64_t seconds = 0;

  friend bool operator==(const ATime128&, const ATime128&) = default;
};

static_assert(sizeof(ATime128) == 16);

// Float64 seconds lose the low fraction bits; this is the conversion every number-to-time path uses.
inline double ATime128ToDouble(const ATime128& t) {
  return static_cast<double>(t.seconds) + std::ldexp(static_cast<double>(t.fraction), -64);
}

// NaN gives the epoch; values beyond the 64-bit seconds range saturate, as a conversion of a
// number into a narrower integer does elsewhere in the library.
inline ATime128 ATime128FromDouble(double seconds) {
  ATime128 t;
  if (std::isnan(seconds)) return t;
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (seconds >= kLimit) {
    t.seconds = std::numeric_limits<int64_t>::max();
    t.fraction = std::numeric_limits<uint64_t>::max();
    return t;
  }
  if (seconds < -kLimit) {
    t.seconds = std::numeric_limits<int64_t>::min();
    return t;
  }
  double whole = std::floor(seconds);
  double part = std::ldexp(seconds - whole, 64);
  t.seconds = static_cast<int64_t>(whole);
  // part < 2^64, but can round up to exactly 2^64 for a value just below an integer.
  t.fraction = part >= 18446744073709551616.0 ? std::numeric_limits<uint64_t>::max()
                                              : static_cast<uint64_t>(part);
  return t;
}
