// P-wave boundaries: the P onset and P end of every beat of every accepted lead,
// on the averaged complex (element 0) and on the single beats.
//
// Each beat is searched in a window before its QRS onset that starts at the
// previous beat's T end (a third of the mean RR before the onset when there is
// none). The window's samples are levelled when they lie almost wholly on one
// side of zero and mapped to angles, 5732 * atan(|x|) (hundredths of a degree,
// 0..9003), which separates the baseline's small values from the P wave's. The P
// end is where the angle falls back to the baseline's modal angle after the last
// maximal angle, the onset where it rises from it; both are then moved to nearby
// extrema of the samples. Flat, very short and very long P waves are trimmed or
// dropped afterwards.
//
// Time limits are multiples of rateFactor; the sample counts of sph_an (5, 150,
// 21, 100, 15) and every amplitude limit are tuned for 1000 samples per second.
// A window longer than the angle buffer (1000 * rateFactor samples) is cut to its
// last part; a window shorter than 10 * rateFactor samples holds no P wave. Every
// read stays inside its series: offsets past either end read the end sample.

#include <algorithm>
#include <cmath>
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

void TMeasZ8::WaveP() {
  const int rf = rateFactor;
  for (int L = 0; L < leadCount && L < 12; ++L) {
    work = filtered[L];
    detLead[5] = avgComplex[L];
    if (leadValid[L] != 0)
      GranP(work, detLead[5], pOnset[L], pEnd[L], qrsOnset[L], qrsEnd[L], tEnd[L]);

    series& on = pOnset[L];
    series& en = pEnd[L];
    const int last = std::min({beatCount - 1, static_cast<int>(on.size()) - 1,
                               static_cast<int>(en.size()) - 1});
    // Flat, very short and very long P waves.
    for (int b = 0; b <= last; ++b) {
      const series& s = b == 0 ? avgComplex[L] : filtered[L];
      const int size = static_cast<int>(s.size());
      const int p = on[b];
      const int q = en[b];
      if (!Placed(p) || !Placed(q)) continue;
      if (q - p <= 5 * rf) {
        const std::int64_t floor =
            b < 2 ? 5 * rf : static_cast<std::int64_t>(tEnd[L][b - 1]) + 5 * rf;
        int x = p;
        if (Abs64(At(s, p) - At(s, p - 4)) < 10 && Abs64(At(s, p) - At(s, p - 8)) < 10)
          while (Abs64(At(s, x) - At(s, x - 1)) <= 2 && x > floor && x > 0) --x;
        if (x == floor) {
          on[b] = en[b] = NotDefined;
        } else {
          on[b] = x;
        }
      } else if (q - p >= 75 * rf) {
        int x = p;
        if (Abs64(At(s, p) - At(s, p + 4)) < 10 && Abs64(At(s, p) - At(s, p + 8)) < 10)
          while (Abs64(At(s, x) - At(s, x + 1)) <= 2 && x < q && x + 1 < size) ++x;
        if (x == q) {
          on[b] = en[b] = 0;  // the whole P is flat
          continue;
        }
        int y = q;
        if (Abs64(At(s, q) - At(s, q - 4)) < 10 && Abs64(At(s, q) - At(s, q - 8)) < 10)
          while (Abs64(At(s, y) - At(s, y - 1)) <= 2 && y > p) --y;
        if (y != p) en[b] = y;
        int z = on[b];
        if (At(s, z - 1) < At(s, z)) {
          while (z > 0 && At(s, z - 1) < At(s, z)) --z;
        } else if (At(s, z) < At(s, z - 1)) {
          while (z > 0 && At(s, z) < At(s, z - 1)) --z;
        }
        if (on[b] != 0 && en[b] != 0 && en[b] - on[b] < 50 * rf) on[b] = z;
      }
    }
    // An onset on a flat run moves to its end while the P stays long.
    for (int b = 0; b <= last; ++b) {
      int p = on[b];
      if (!Placed(p)) continue;
      const series& s = b == 0 ? avgComplex[L] : filtered[L];
      const int size = static_cast<int>(s.size());
      while (p + 1 < size && s[p] == s[p + 1] && static_cast<std::int64_t>(en[b]) - p > 50 * rf) ++p;
      on[b] = p;
    }
  }
}

void TMeasZ8::GranP(series& samples, series& averaged, series& pOnsets, series& pEnds,
                    series& qrsOnsets, series& qrsEnds, series& tEnds) {
  (void)qrsEnds;
  const int rf = rateFactor;
  const int R = meanRR;
  const int bufLen = std::max(1000 * rf, 1);
  series angles(static_cast<std::size_t>(bufLen) + 1, 0);
  const int last = std::min({beatCount, static_cast<int>(pOnsets.size()) - 1,
                             static_cast<int>(pEnds.size()) - 1,
                             static_cast<int>(qrsOnsets.size()) - 1,
                             static_cast<int>(tEnds.size()) - 1});

  // The P points of element b searched in the window [first, last) of s.
  auto search = [&](series& s, int first, int lastIdx, int b) {
    const int size = static_cast<int>(s.size());
    lastIdx = std::min(lastIdx, size - 1);
    first = std::max({first, 0, lastIdx - (bufLen - 1)});
    if (lastIdx - first < 10 * rf) {
      pOnsets[b] = pEnds[b] = NotDefined;
      return;
    }
    const auto [mn, mx] = std::minmax_element(s.begin() + first, s.begin() + lastIdx);
    if (static_cast<std::int64_t>(*mx) - *mn <= 50) {
      pOnsets[b] = pEnds[b] = NotDefined;
      return;
    }
    std::fill(angles.begin(), angles.end(), 0);
    int len = 0;
    Bild_sph(s, angles, lastIdx, first, &len);
    int on = 0, en = 0;
    sph_an(angles, s, &on, &en, lastIdx, first, len);
    pOnsets[b] = on;
    pEnds[b] = en;
  };

  // The end found past the window (the next extremum of the samples) never lies
  // inside the QRS, on the first beat and the averaged complex as on the others.
  auto clipToQrs = [&](int b) {
    if (pOnsets[b] != NotDefined && pEnds[b] > qrsOnsets[b]) pEnds[b] = qrsOnsets[b];
  };
  if (leadCount > 1 && last >= 0) {
    if (Placed(qrsOnsets[0])) {
      search(averaged, 0, qrsOnsets[0], 0);
      clipToQrs(0);
    } else {
      pOnsets[0] = pEnds[0] = NotDefined;
    }
  }
  if (last >= 1 && qrsOnsets[1] != NotDefined) {
    const int q = qrsOnsets[1];
    search(samples, q > R / 2 ? q - R / 3 : 0, q, 1);
    clipToQrs(1);
  }
  for (int b = 2; b <= last; ++b) {
    const int q = qrsOnsets[b];
    if (!Placed(q)) {
      pOnsets[b] = pEnds[b] = NotDefined;
      continue;
    }
    // A T end that was never placed (0 or NotDefined) opens the window a third of
    // the mean RR before the QRS.
    const int t = tEnds[b - 1];
    search(samples, Placed(t) ? t : q - R / 3, q, b);
    clipToQrs(b);
  }
}

void TMeasZ8::Bild_sph(series& s, series& angles, int last, int first, int* len) {
  series buffer(static_cast<std::size_t>(std::max(1000 * rateFactor, 1)), 0);
  rec_buf(s, buffer, last, first);
  sph_coo(buffer, angles, last - first);
  *len = last - first;
}

void TMeasZ8::rec_buf(series& s, series& buffer, int last, int first) {
  const int cap = static_cast<int>(buffer.size());
  const int size = static_cast<int>(s.size());
  int positive = 0, negative = 0;
  for (int i = std::max(first, 0), k = i - first; i <= last && i < size && k < cap; ++i, ++k) {
    buffer[k] = s[i];
    if (s[i] > 0) ++positive;
    if (s[i] < 0) ++negative;
  }
  const int w = last - first;
  if (positive < w / 10)
    iz_sid(buffer, w, 1);
  else if (negative < w / 10)
    iz_sid(buffer, w, 0);
}

void TMeasZ8::iz_sid(series& buffer, int w, int side) {
  (void)side;
  const int rf = rateFactor;
  // The whole window is levelled, however long.
  w = std::min(w, static_cast<int>(buffer.size()));
  if (w < 10 * rf || rf <= 0) return;
  const auto [loE, hiE] = std::minmax_element(buffer.begin() + (w - 10 * rf), buffer.begin() + w);
  const auto [loS, hiS] = std::minmax_element(buffer.begin(), buffer.begin() + 10 * rf);
  const std::int64_t a = (static_cast<std::int64_t>(*hiS) + *loS) / 2;
  const std::int64_t z = (static_cast<std::int64_t>(*hiE) + *loE) / 2;
  for (int i = 0; i < w; ++i)
    buffer[i] = static_cast<std::int32_t>(buffer[i] - (a - ((a - z) * i) / w));
  std::int64_t sum = 0;
  for (int i = w - 5 * rf; i < w; ++i) sum += buffer[i];
  const std::int64_t m = sum / (5 * rf);
  if (m != 0)
    for (int i = 0; i < w; ++i) buffer[i] = static_cast<std::int32_t>(buffer[i] - m);
}

void TMeasZ8::sph_coo(series& buffer, series& angles, int w) {
  w = std::min({w, static_cast<int>(buffer.size()), static_cast<int>(angles.size())});
  for (int i = 0; i < w; ++i) {
    const double y = 5732.0 * std::atan(std::fabs(static_cast<double>(buffer[i])));
    int r = static_cast<int>(y);
    if (y - r > 0.5) ++r;  // an exact half stays down
    angles[i] = r;
  }
}

void TMeasZ8::sph_an(series& angles, series& s, int* pOnset, int* pEnd, int last, int first,
                     int len) {
  const int W = last - first;
  const int lo = W / 3;
  const int size = static_cast<int>(s.size());
  auto ang = [&](int i) { return static_cast<int>(At(angles, i)); };
  auto S = [&](int i) { return At(s, i); };

  int m = ang(lo);
  for (int i = lo; i <= W - 6; ++i) m = std::max(m, ang(i));
  const int n = std::min(len, static_cast<int>(angles.size()));
  if (m >= 101 && m <= 999) {
    m /= 10;
    for (int i = 0; i < n; ++i) angles[i] /= 10;
  } else if (m > 1000) {
    m /= 100;
    for (int i = 0; i < n; ++i) angles[i] /= 100;
  }
  int level = 0;
  Lev_coo(angles, lo, W, &level);

  // The last sample at the maximal angle.
  int i5 = W - 5;
  while (ang(i5) < m && i5 > lo) --i5;
  int i4 = i5;
  while (ang(i4) > level && i4 < W) ++i4;
  int i6 = i4 - 1;
  while (S(first + i6) == S(first + i6 - 1) && i6 > i5) --i6;
  // P end: the next local extremum of the samples.
  int e = first + i6;
  if (S(e + 1) < S(e)) {
    while (e + 1 < size && S(e + 1) < S(e)) ++e;
  } else if (S(e) < S(e + 1)) {
    while (e + 1 < size && S(e) < S(e + 1)) ++e;
  }
  *pEnd = e;

  i4 = i5;
  while (ang(i4) > level && i4 > lo) --i4;
  if ((e - first) - i4 > 150)
    while (i4 < i5 && Abs64(S(first + i4 + 1) - S(first + i4 + 5)) < 21) ++i4;
  // P onset: back to the foot of the slope that leads into it.
  int o = std::max(first + i4 + 1, 0);
  if (o >= 1 && S(o) > S(o - 1)) {
    while (o > 0 && S(o - 1) < S(o)) --o;
  } else if (o > 0 && S(o) < S(o - 1)) {
    while (o > 0 && S(o) < S(o - 1)) --o;
    if (e - o < 100 && S(o - 15) < S(o))
      while (o > 0 && S(o - 15) < S(o)) --o;
  }
  while (o + 1 < size && S(o) == S(o + 1) && o < first + i5) ++o;
  *pOnset = o;
}

void TMeasZ8::Lev_coo(series& angles, int from, int to, int* level) {
  std::vector<int> bins(150, 0);
  const int size = static_cast<int>(angles.size());
  for (int i = std::max(from, 0); i <= to - rateFactor - 1 && i < size; ++i)
    if (angles[i] >= 0 && angles[i] < 150) ++bins[static_cast<std::size_t>(angles[i])];
  int lv = 0;
  int best = bins[1];
  for (int bin = 1; bin < 150; ++bin)
    if (bins[bin] > best) {
      lv = bin;
      best = bins[bin];
    }
  if (bins[lv] < bins[0] / 2) lv = 0;
  const int a = std::clamp(from, 0, size), z = std::clamp(to, a, size);
  if (a < z) {
    const int top = *std::max_element(angles.begin() + a, angles.begin() + z);
    if (top - 5 < lv) lv = top - 5;
  }
  *level = lv;
}

void TMeasZ8::corgran_pt3(series& a, series& b, series& c, series& d) {
  const int last = std::min({beatCount, static_cast<int>(a.size()) - 1, static_cast<int>(b.size()) - 1,
                             static_cast<int>(c.size()) - 1, static_cast<int>(d.size()) - 1});
  for (int k = 2; k <= last; ++k) {
    if (a[k] == NotDefined || b[k] == NotDefined || c[k] == NotDefined || d[k] == NotDefined ||
        c[k - 1] == NotDefined || d[k - 1] == NotDefined)
      continue;
    const std::int64_t mid = (static_cast<std::int64_t>(a[k]) + b[k]) / 2;
    const std::int64_t prev = (static_cast<std::int64_t>(c[k - 1]) + d[k - 1]) / 2;
    if (mid < prev + 20 * rateFactor) a[k] = b[k] = 0;
  }
}
