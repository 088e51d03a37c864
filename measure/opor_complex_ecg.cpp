// The reference (averaged) complex of one lead and its QRS boundaries.
//
// The template is a window of the filtered lead from 2R/5 before the QRS onset of
// the first typical beat to 4R/5 after it (R = mean RR, at most 400 * rateFactor
// samples). Every later typical beat is merged into it with weight one half,
// aligned on the QRS peak of the template's polarity, so the last beats weigh
// most. The merge runs in single precision and the result is rounded half away
// from zero. Amplitudes in the library's unit; the swing limit of 100000 units
// that rejects a beat is tuned for 1000 samples per second.
//
// Known limits: a beat without QRS points takes no part; when no typical beat is
// left the template comes from the first beat with a QRS onset, unaveraged.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "measure/measz8.h"
#include "measure/numerics.h"

namespace {

using z8num::Placed;

}  // namespace

void TMeasZ8::Opor_complex(int lead) {
  if (lead < 0 || lead >= 12) return;
  refComplexReady = 1;
  const series& s = filtered[lead];
  series& tpl = avgComplex[lead];
  series& onsets = qrsOnset[lead];
  series& ends = qrsEnd[lead];
  series& mask = leadBeatMask[0];
  const int R = meanRR;
  const int cap = 400 * rateFactor;
  const int N = std::min(sampleCount, static_cast<int>(s.size()));
  const int last = std::min({beatCount, maxBeats - 1, static_cast<int>(onsets.size()) - 1,
                             static_cast<int>(ends.size()) - 1, static_cast<int>(mask.size()) - 1});
  if (static_cast<int>(tpl.size()) < cap) tpl.resize(static_cast<std::size_t>(cap), 0);
  // A beat can lend its samples only with both QRS points inside the lead.
  auto usable = [&](int b) {
    return b >= 0 && b <= last && Placed(onsets[b]) && Placed(ends[b]) && onsets[b] < N &&
           ends[b] <= N && onsets[b] < ends[b];
  };

  int typical = 0;
  for (int b = 0; b <= last; ++b)
    if (mask[b] != 0) ++typical;

  int onsetEst = 0, endEst = 0;
  if (typical == 0) {
    int b0 = -1;
    for (int b = 0; b <= last && b0 < 0; ++b)
      if (usable(b)) b0 = b;
    if (b0 >= 0) {
      int start = onsets[b0] - 2 * R / 5;
      if (start < 0) start = 1;
      int k = 0;
      for (int j = start; k < R && k < cap && j < N; ++j, ++k) tpl[k] = s[j];
      complexLength = k;
      onsetEst = 2 * R / 5;
      endEst = ends[b0] + 2 * R / 5 - onsets[b0];
    }
  } else {
    // Beats whose QRS swings beyond any real complex are no typical beats.
    int from = 1;
    while (from <= last && onsets[from] == 0) ++from;
    for (int k = from; k <= last; ++k) {
      if (!usable(k)) continue;
      const auto [mn, mx] = std::minmax_element(s.begin() + onsets[k], s.begin() + ends[k]);
      if (static_cast<std::int64_t>(*mx) - *mn > 100000) mask[k] = 0;
    }

    int b = -1;
    for (int k = 0; k <= last && b < 0; ++k)
      if (mask[k] != 0) b = k;
    if (b < 0) b = 2;

    if (usable(b)) {
      const int level = FuncLevel(s, onsets[b] - 5 * rateFactor, onsets[b]);
      onsetEst = 2 * R / 5;
      endEst = ends[b] + 2 * R / 5 - onsets[b];
      // A window that would start before the recording moves to the next beat.
      if (onsets[b] - 2 * R / 5 < 0 && usable(b + 1)) ++b;

      std::vector<float> acc(static_cast<std::size_t>(cap), 0.0f);
      std::fill(tpl.begin(), tpl.end(), 0);
      int k = 0;
      const int wFirst = std::max(onsets[b] - 2 * R / 5, 0);
      for (int j = wFirst; j <= onsets[b] + 4 * R / 5 && k < cap && j < N; ++j, ++k) {
        acc[k] = static_cast<float>(s[j]);
        tpl[k] = s[j];
      }
      complexLength = k;

      // Polarity from the template beat's own QRS.
      const int pFirst = std::clamp(2 * R / 5, 0, complexLength);
      const int pLast = std::clamp(2 * R / 5 + (ends[b] - onsets[b]), pFirst, complexLength);
      int fid = pFirst;
      bool positive = true;
      if (pFirst < pLast) {
        const auto mxIt = std::max_element(acc.begin() + pFirst, acc.begin() + pLast);
        const auto mnIt = std::min_element(acc.begin() + pFirst, acc.begin() + pLast);
        positive = static_cast<double>(level) - *mnIt <= static_cast<double>(*mxIt) - level;
        fid = static_cast<int>((positive ? mxIt : mnIt) - acc.begin());
      }

      for (int kb = b + 1; kb <= last; ++kb) {
        if (mask[kb] == 0 || !usable(kb)) continue;
        const auto it = positive ? std::max_element(s.begin() + onsets[kb], s.begin() + ends[kb])
                                 : std::min_element(s.begin() + onsets[kb], s.begin() + ends[kb]);
        const int f = static_cast<int>(it - s.begin());
        for (int t = fid, u = f; t >= 0 && u >= 0; --t, --u)
          acc[t] = (static_cast<float>(s[u]) + acc[t]) * 0.5f;
        int t = fid + 1, u = f + 1;
        for (; t < complexLength && u < N; ++t, ++u) acc[t] = (static_cast<float>(s[u]) + acc[t]) * 0.5f;
        // A merge cut short by the end of the recording shortens the template.
        if (u >= N && t < complexLength) complexLength = t;
      }
      for (int i = 0; i < cap; ++i) tpl[i] = z8num::RoundInt(acc[i]);
    }
  }

  // QRS onset and end of the template, refined on its own shape.
  const int mid = (onsetEst + endEst) / 2;
  series& copy2 = avgComplex2[lead];
  copy2.assign(static_cast<std::size_t>(cap), 0);
  const int valid = std::clamp(complexLength, 0, cap);
  std::copy(tpl.begin(), tpl.begin() + valid, copy2.begin());
  series det(static_cast<std::size_t>(cap), 0);
  std::copy(tpl.begin(), tpl.begin() + valid, det.begin());
  series on(2, 0), en(2, 0), pk(1, 0);
  on[1] = onsetEst;
  en[1] = endEst;
  pk[0] = mid;
  TgGran(det, tpl, on, en, pk);
  if (!onsets.empty()) onsets[0] = on[1];
  if (!ends.empty()) ends[0] = en[1];
}
