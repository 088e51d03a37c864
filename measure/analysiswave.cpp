// P-wave and T-wave analysis: phases, amplitudes and peaks of the waves inside
// their boundaries, on the averaged complex and on every beat.

#include <algorithm>

#include "measure/measz8.h"

int TMeasZ8::WaveSign(const series& v, int first, int last) {
  first = std::max(first, 0);
  last = std::min(last, static_cast<int>(v.size()) - 1);
  std::int64_t positive = 0, nonPositive = 0;
  for (int i = first; i <= last; ++i) (v[i] > 0 ? positive : nonPositive) += v[i];
  return -nonPositive > positive ? -1 : 1;
}
