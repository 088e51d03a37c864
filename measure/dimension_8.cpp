// Dispersions of the 12-lead intervals, fragmented QRS, the QRS-T angle and the
// deceleration and acceleration capacity.

#include <algorithm>
#include <utility>

#include "measure/measz8.h"

void TMeasZ8::Sort_array(series& v, int n) {
  n = std::min(n, static_cast<int>(v.size()));
  for (int i = 0; i < n - 1; ++i) {
    int best = i;
    for (int j = i + 1; j < n; ++j)
      if (v[j] > v[best]) best = j;  // a later equal value keeps the first
    std::swap(v[i], v[best]);
  }
}
