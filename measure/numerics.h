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

// TruncInt and RoundInt of a float, with the same results. A float plus or
// minus one half is exact in double below 2^31 (and saturates above), so the
// conversions need no extended precision and no change of the x87 rounding
// mode that a long double conversion makes on every sample.
inline std::int32_t TruncFloat(float x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (x <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(x);
}
inline std::int32_t RoundFloat(float x) {
  const double d = x;
  const double r = d >= 0 ? d + 0.5 : d - 0.5;
  if (std::isnan(r)) return 0;
  if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

// Truncating division of 64-bit sums by one positive divisor, as `/` divides,
// by a multiplication: the estimate from the reciprocal is off by at most one
// below 2^50 and is corrected by the remainder; larger sums divide plainly.
class DivideBy {
 public:
  explicit DivideBy(std::int64_t divisor) : d_(divisor), r_(1.0 / static_cast<double>(divisor)) {}
  std::int64_t operator()(std::int64_t s) const {
    constexpr std::int64_t kExactBelow = std::int64_t(1) << 50;
    if (s >= kExactBelow || s <= -kExactBelow) return s / d_;
    std::int64_t q = static_cast<std::int64_t>(static_cast<double>(s) * r_);
    const std::int64_t rem = s - q * d_;
    if (s >= 0) {
      if (rem >= d_) ++q;
      else if (rem < 0) --q;
    } else {
      if (rem <= -d_) --q;
      else if (rem > 0) ++q;
    }
    return q;
  }

 private:
  std::int64_t d_;
  double r_;
};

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
// The offset that centres v on the mid-range of its samples 20..count-21;
// count must be at least 41 and at most v.size().
inline std::int64_t MidRangeOffset(const std::vector<std::int32_t>& v, std::size_t count) {
  const auto first = v.begin() + 20;
  const auto last = v.begin() + static_cast<std::ptrdiff_t>(count - 20);
  const auto [mn, mx] = std::minmax_element(first, last);
  return -(static_cast<std::int64_t>(*mx) + *mn) / 2;
}

inline void CentreMidRange(std::vector<std::int32_t>& v, std::size_t count) {
  count = std::min(count, v.size());
  if (count < 41) return;
  const std::int64_t c = MidRangeOffset(v, count);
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
