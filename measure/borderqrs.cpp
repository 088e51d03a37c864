// QRS boundaries: the onset and the end (J point) of every beat in every lead.
//
// CorComplex, the detrending of one complex shared by the boundary search, the
// QRS area and the wave analyses, lives here with the rest of the family.

#include <algorithm>
#include <array>

#include "measure/measz8.h"
#include "measure/numerics.h"

using LD = long double;

void TMeasZ8::CorComplex(series& v, int first, int last) {
  first = std::max(first, 0);
  last = std::min(last, static_cast<int>(v.size()) - 1);
  if (first >= last) return;
  // Single-precision slope and running correction, as the complexes were tuned with.
  const float slope = static_cast<float>((LD(v[first]) - v[last]) / (last - first));
  float acc = slope;
  v[0] = z8num::RoundInt(static_cast<float>(v[0]));
  for (int i = 1; i <= last; ++i) {
    const float y = static_cast<float>(LD(v[i]) + acc);
    acc = static_cast<float>(LD(acc) + slope);
    v[i] = z8num::RoundInt(y);
  }
}
