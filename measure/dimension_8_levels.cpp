// Isoline levels of every beat: the level before the QRS complex (the reference
// of every amplitude) and the level just before the P wave.
//
// Positions are sample indices of the lead; element 0 of a per-beat series is the
// averaged complex, read from `avg`, the beats are read from the filtered lead.
// A window that reaches before the first sample is cut at sample 0.

#include <algorithm>

#include "measure/measz8.h"

namespace {

bool Placed(int v) { return v != NotDefined; }

}  // namespace

void TMeasZ8::LevelsQRS(const series& signal, const series& avg, series& levels,
                        const series& qrsOnsets, const series& pEnds) {
  const int last = std::min({beatCount, static_cast<int>(levels.size()) - 1,
                             static_cast<int>(qrsOnsets.size()) - 1,
                             static_cast<int>(pEnds.size()) - 1});
  for (int i = refComplexReady ? 0 : 1; i <= last; ++i) {
    const int q = qrsOnsets[i];
    const int p = pEnds[i];
    if (!Placed(q) || !Placed(p)) {
      levels[i] = NotDefined;
      continue;
    }
    if (q == 0) {
      levels[i] = 0;
      continue;
    }
    int first = q - 5, lastIdx = q - 1;
    if (p != 0) {
      const int d = q - p;
      if (d >= 20) {
        const int h = (d - 20) / 2;  // the middle of the PR segment
        first = p + h;
        lastIdx = q - h;
      } else if (d > 5) {
        first = p;
        lastIdx = q - 1;
      }
    }
    first = std::max(first, 0);
    lastIdx = std::max(lastIdx, 0);
    levels[i] = FuncLevel(i == 0 ? avg : signal, first, lastIdx);
  }
}

void TMeasZ8::LevelsP(const series& signal, const series& avg, series& pLevels,
                      const series& levels, const series& pOnsets) {
  const int last = std::min({beatCount, static_cast<int>(pLevels.size()) - 1,
                             static_cast<int>(levels.size()) - 1,
                             static_cast<int>(pOnsets.size()) - 1});
  for (int i = 0; i <= last; ++i) {
    const int o = pOnsets[i];
    if (!Placed(o))
      pLevels[i] = NotDefined;
    else if (o < 7)
      pLevels[i] = levels[i];
    else
      pLevels[i] = AvrValInt(i == 0 ? avg : signal, o - 7, o - 2);
  }
}
