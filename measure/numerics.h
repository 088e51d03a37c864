#pragma once
// Conversions shared by the library's algorithms (internal; not installed).
//
// The algorithms evaluate every floating step in extended precision (long double)
// from stored single-precision values and store the result as float; integers
// are 32-bit with truncating division, widened to 64 bits where a sum or product
// can overflow. Conversions to int saturate instead of invoking undefined
// behaviour on values no recording produces.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "model/notdefined.h"

namespace z8num {

// Truncation toward zero, saturated to the 32-bit range.
inline std::int32_t TruncInt(long double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0L) return std::numeric_limits<std::int32_t>::max();
  if (x <= -2147483648.0L) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(x);
}

// Rounding half away from zero: trunc(x + 0.5) for x >= 0, trunc(x - 0.5) below.
inline std::int32_t RoundInt(long double x) {
  return x >= 0 ? TruncInt(x + 0.5L) : TruncInt(x - 0.5L);
}

// A 64-bit intermediate narrowed to 32 bits, saturated.
inline std::int32_t Narrow(std::int64_t v) {
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// a / b rounded to the nearest integer, an exact half toward zero; b != 0.
inline std::int64_t RoundDiv64(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  const std::int64_t r = a - q * b;
  const std::int64_t ar = r < 0 ? -r : r;
  const std::int64_t ab = b < 0 ? -b : b;
  if (2 * ar > ab) return ((a < 0) == (b < 0)) ? q + 1 : q - 1;
  return q;
}

// Centres v[0..count) on the mid-range of its samples 20..count-21 (the 20
// samples at each end are left out of the range); nothing below 41 samples.
inline void CentreMidRange(std::vector<std::int32_t>& v, std::size_t count) {
  count = std::min(count, v.size());
  if (count < 41) return;
  const auto first = v.begin() + 20;
  const auto last = v.begin() + static_cast<std::ptrdiff_t>(count - 20);
  const auto [mn, mx] = std::minmax_element(first, last);
  const std::int64_t c = -(static_cast<std::int64_t>(*mx) + *mn) / 2;
  for (std::size_t i = 0; i < count; ++i) v[i] = Narrow(v[i] + c);
}

// A position that a boundary search has placed (0 and NotDefined mean "not placed").
inline bool Placed(int position) { return position != 0 && position != NotDefined; }

// v[i] with i held inside the series; 0 for an empty series.
inline std::int64_t ClampedAt(const std::vector<std::int32_t>& v, int i) {
  if (v.empty()) return 0;
  return v[static_cast<std::size_t>(std::clamp(i, 0, static_cast<int>(v.size()) - 1))];
}

inline std::int64_t Abs64(std::int64_t v) { return v < 0 ? -v : v; }

}  // namespace z8num
