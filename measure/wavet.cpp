// T-wave boundaries: the T start (tPoint2) and the T end of every beat of every
// accepted lead, on the averaged complex (element 0) and on the single beats.
//
// The window runs from 40 ms after the J point to the middle of the way to the
// next QRS (a third of the mean RR after J for the averaged complex and the last
// beat). `ttt` finds the start where the ST segment starts to move and the end
// where the signal, seen backwards, changes as fast as the T wave's rising limb;
// GranT then checks duration and amplitude, trims a flat or returning tail on a
// smoothed copy and lets the end follow a still-descending limb. Time limits are
// multiples of rateFactor; the sample counts inside `ttt` (80, 13, 100, 30) and
// every amplitude limit are tuned for 1000 samples per second.
//
// Known limits: a T wave hidden in the next P or QRS (very fast rhythms) is not
// separated; a T end that ttt cannot place lies 103 samples after the T start.
// Every read stays inside its series: offsets past either end read the end sample.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "measure/measz8.h"
#include "measure/numerics.h"

namespace {

using z8num::Abs64;
using z8num::Placed;
constexpr auto At = z8num::ClampedAt;

}  // namespace

void TMeasZ8::WaveT() {
  for (int L = 0; L < leadCount && L < 12; ++L)
    if (leadValid[L] != 0)
      GranT(filtered[L], avgComplex[L], qrsOnset[L], qrsEnd[L], tPoint2[L], tEnd[L]);
}

void TMeasZ8::GranT(series& samples, series& averaged, series& onsets, series& ends,
                    series& tStarts, series& tEnds) {
  const int rf = rateFactor;
  const int R = meanRR;
  const int N = sampleCount;
  const series& mask = leadBeatMask[0];
  const int last = std::min({beatCount, static_cast<int>(onsets.size()) - 1,
                             static_cast<int>(ends.size()) - 1, static_cast<int>(tStarts.size()) - 1,
                             static_cast<int>(tEnds.size()) - 1, static_cast<int>(mask.size()) - 1});
  std::vector<std::int32_t> buf(static_cast<std::size_t>(std::max(200 * rf, 1)), 0);

  for (int b = 0; b <= last; ++b) {
    auto undefined = [&] { tStarts[b] = tEnds[b] = NotDefined; };
    if (mask[b] == 0) {
      undefined();
      continue;
    }
    series& s = b == 0 ? averaged : samples;
    const int size = static_cast<int>(s.size());
    const int J = ends[b];
    if (!Placed(J) || J >= size) {
      undefined();
      continue;
    }
    const bool nextPlaced = b < beatCount && b + 1 <= last && onsets[b + 1] != NotDefined;
    const int start = J + 10 * rf;
    int E;
    if (b == 0)
      E = R / 3 + start;
    else if (!nextPlaced)
      E = R / 3 + J;
    else
      E = J + (onsets[b + 1] - J) / 2;
    if (b > 0 && nextPlaced && E > onsets[b + 1] - 5 * rf) E = onsets[b + 1] - 5 * rf;
    // The averaged complex ends at its valid length, a beat at the recording's end.
    const int end = b == 0 ? std::min(complexLength, size) : std::min(N, size);
    if (E > end - 1) E = end - 10 * rf;
    // An empty window has no T wave.
    if (start > E) {
      undefined();
      continue;
    }

    int ts = start, te = E;
    ttt(s, &ts, &te);
    if (te < ts || ts - J > 60 * rf || te - J < 30 * rf || te - J > 2 * R / 3) {
      undefined();
      continue;
    }
    if (ts != 0 && te != 0) {
      const int a = std::clamp(ts, 0, size), z = std::clamp(te, a, size);
      std::int64_t mn = At(s, ts), mx = mn;
      if (a < z) {
        const auto [lo, hi] = std::minmax_element(s.begin() + a, s.begin() + z);
        mn = *lo;
        mx = *hi;
      }
      if (mx - mn < 3) {
        undefined();
        continue;
      }
      if (mx - mn > 500)
        while (te > ts + 1 && At(s, te) / 4 == At(s, te - 1) / 4) --te;
    }

    // The tail of the T wave is judged on a smoothed copy.
    const int cap = static_cast<int>(buf.size());
    int cnt = 0;
    for (int k = 0; k <= (te - ts) + 5 && k < cap && ts + k < size; ++k, ++cnt) buf[k] = s[ts + k];
    for (int pass = 0; pass < 5; ++pass) FiltrZag3(buf, 0, cnt - 1);
    int j0 = 0;
    while (j0 + 1 < cnt && buf[j0] == buf[j0 + 1]) ++j0;
    const int ts0 = ts;
    ts += j0;
    int e = cnt - 6;
    while (e > 0 && buf[e] == buf[e - 1]) --e;
    if (e < 1) {
      undefined();
      continue;
    }
    if (buf[e - 1] < buf[e]) {
      int i2 = e;
      while (i2 > e / 3 && buf[i2 - 1] <= buf[i2]) --i2;
      if (i2 > e / 3) {
        int i5 = i2;
        while (i5 > j0 && buf[i5] <= buf[i5 - 1]) --i5;
        if (i5 > j0) {
          while (i5 > j0 && buf[i5 - 1] <= buf[i5]) --i5;
          if (i5 > j0 && buf[e] - buf[i2] < 5) e = i2;
        }
      }
    } else {
      int i2 = e;
      while (i2 > e / 3 && buf[i2] <= buf[i2 - 1]) --i2;
      if (i2 > e / 3) {
        int i5 = i2;
        while (i5 > j0 && buf[i5 - 1] <= buf[i5]) --i5;
        if (i5 > j0) {
          while (i5 > j0 && buf[i5] <= buf[i5 - 1]) --i5;
          if (i5 > j0 && buf[i2] - buf[e] < 50) e = i2;
        }
      }
    }
    te = ts0 + e - 1;
    if (te - ts < 15 * rf) {
      undefined();
      continue;
    }
    // The end follows a limb that still descends, up to the next QRS onset (the
    // recording's end after the last beat) or the end of the averaged complex.
    int limit;
    if (b == 0)
      limit = complexLength;
    else if (nextPlaced && onsets[b + 1] > te)
      limit = onsets[b + 1];
    else
      limit = N - 1;
    limit = std::min(limit, size - 3);
    while (te < limit && s[te + 2] < s[te]) ++te;
    tStarts[b] = ts;
    tEnds[b] = te;
  }
}

void TMeasZ8::ttt(series& s, int* tStart, int* tEnd) {
  // Start: the first point from which the signal moves steadily away.
  int i = *tStart;
  for (; i < *tStart + 80; ++i) {
    bool moves = true;
    for (int d = 1; d <= 13 && moves; ++d) {
      const std::int64_t limit = d <= 3 ? 4 : d <= 7 ? 5 : 7;
      moves = Abs64(At(s, i) - At(s, i + d)) > limit;
    }
    if (moves) break;
  }
  if (i - 1 < *tEnd) *tStart = i - 1;
  const int ts = *tStart;
  const int te = *tEnd;

  // Slope of the rising limb from the start to the extremum.
  const std::int64_t base = At(s, ts);
  std::int64_t mn = base, mx = base;
  int imn = ts, imx = ts;
  const int a = std::clamp(ts, 0, static_cast<int>(s.size()));
  const int z = std::clamp(te, a, static_cast<int>(s.size()));
  if (a < z) {
    const auto lo = std::min_element(s.begin() + a, s.begin() + z);
    const auto hi = std::max_element(s.begin() + a, s.begin() + z);
    mn = *lo;
    mx = *hi;
    imn = static_cast<int>(lo - s.begin());
    imx = static_cast<int>(hi - s.begin());
  }
  std::int64_t step = 0;
  if (Abs64(mn - base) < Abs64(mx - base)) {
    if (imx != ts)
      step = Abs64((mx - base) / (imx - ts));
    else if (imn != ts)
      step = Abs64((mn - base) / (imn - ts));
  }
  if (step == 0) step = 1;

  // End: walking back from the window's end, the first point behind which the
  // signal changes as fast as that limb.
  int j = te;
  bool found = false;
  for (; j >= ts + 101; --j) {
    bool steep = Abs64(At(s, j) - At(s, j - 30)) > 30 * step;
    for (int d = 1; d <= 10 && steep; ++d) {
      const std::int64_t diff = Abs64(At(s, j) - At(s, j - d));
      steep = d <= 3 ? diff >= d * step : diff > d * step;
    }
    if (steep) {
      found = true;
      break;
    }
  }
  *tEnd = found ? j + 3 : ts + 103;
}
