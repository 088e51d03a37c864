// Cross-lead synchronisation of the wave points.
//
// After the QRS, T and P boundaries have been placed lead by lead, every accepted
// lead gets, beat by beat, one QRS onset and J point (from the lead with the
// largest QRS swing, moved to the earliest steep start of any lead), one P onset
// and P end (medians across the leads, refined on the lead with the largest P
// deflection) and one T start and T end (Student-t means across the leads, the
// end pushed along the descending limb of the dominant T). de_sinhr_p_t then
// fits each lead's points of its averaged complex (element 0) to its own curve.
//
// Samples of element 0 come from the averaged complex, those of beat b >= 1 from
// the filtered lead. The slope and amplitude limits (5, 7, 10 units; 20, 50, 70,
// 100, 200 samples) are tuned for 1000 samples per second. Points of the typical
// beats are read through the first accepted lead, which is lead 0 whenever that
// lead is accepted. Every read stays inside its series (offsets past either end
// read the end sample) and every walk stops at the series' ends.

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

void TMeasZ8::sinhr_q_j() {
  const int leads = std::min(leadCount, 12);
  const series& mask = leadBeatMask[0];
  const int last = std::min({beatCount, maxBeats - 1, static_cast<int>(mask.size()) - 1});
  int firstValid = -1;
  for (int L = 0; L < leads && firstValid < 0; ++L)
    if (leadValid[L] != 0) firstValid = L;
  if (firstValid < 0) return;

  for (int b = refComplexReady ? 0 : 1; b <= last; ++b) {
    if (mask[b] == 0) {
      for (int L = 0; L < 12; ++L)
        if (b < static_cast<int>(qrsOnset[L].size())) qrsOnset[L][b] = qrsEnd[L][b] = NotDefined;
      continue;
    }
    auto src = [&](int L) -> const series& { return b == 0 ? avgComplex[L] : filtered[L]; };

    int maxEnd = 0;
    for (int L = 0; L < leads; ++L) {
      const int e = Placed(qrsEnd[L][b]) ? qrsEnd[L][b] : detQrsEnd[b];
      maxEnd = std::max(maxEnd, e);
    }

    // The lead with the largest QRS swing supplies the points; a rejected lead
    // never does.
    int e = firstValid;
    std::int64_t best = -1;
    for (int L = 0; L < leads; ++L) {
      if (leadValid[L] == 0) continue;
      std::int64_t swing = 0;
      const series& s = src(L);
      const int on = qrsOnset[L][b];
      if (on != NotDefined) {
        const int a = std::clamp(on, 0, static_cast<int>(s.size()));
        const int z = std::clamp(qrsEnd[L][b], a, static_cast<int>(s.size()));
        if (a < z) {
          const auto [mn, mx] = std::minmax_element(s.begin() + a, s.begin() + z);
          swing = static_cast<std::int64_t>(*mx) - *mn;
        }
      }
      if (swing > best) {
        best = swing;
        e = L;
      }
    }

    // J point of that lead: on past a curve that still rises.
    {
      const series& s = src(e);
      const int size = static_cast<int>(s.size());
      int j = qrsEnd[e][b];
      if (Placed(j) && j + 3 < size && s[j] < s[j + 1] && s[j] < s[j + 2] && s[j] < s[j + 3]) {
        while (j < maxEnd && j + 1 < size && s[j] < s[j + 1]) ++j;
        qrsEnd[e][b] = j;
      }
    }
    const int commonOn = qrsOnset[e][b];
    const int commonEnd = qrsEnd[e][b];
    for (int L = 0; L < leads; ++L)
      if (leadValid[L] != 0) {
        qrsOnset[L][b] = commonOn;
        qrsEnd[L][b] = commonEnd;
      }
    if (!Placed(commonOn)) continue;

    // The earliest steep start of any lead.
    int common = commonOn;
    for (int L = 0; L < leads; ++L) {
      if (leadValid[L] == 0) continue;
      const series& s = src(L);
      int A = common;
      if (At(s, A - 3) < At(s, A) && At(s, A) < At(s, A + 3)) {
        while (A > 1 && At(s, A) - At(s, A - 1) > 5) --A;
      } else if (At(s, A) < At(s, A - 3) && At(s, A + 3) < At(s, A)) {
        while (A > 1 && At(s, A - 1) - At(s, A) > 5) --A;
      }
      if (A < common) {
        common = A;
        for (int K = 0; K < leads; ++K)
          if (leadValid[K] != 0) qrsOnset[K][b] = A;
      }
    }
  }
}

void TMeasZ8::sinhr_p_t() {
  const int leads = std::min(leadCount, 12);
  const int N = sampleCount;
  const int last = std::min(beatCount, maxBeats - 1);
  std::vector<int> accepted;
  for (int L = 0; L < leads; ++L)
    if (leadValid[L] != 0) accepted.push_back(L);
  if (accepted.empty() || last < 0) return;
  const int r0 = accepted.front();

  for (const int L : accepted) {
    LevelsQRS(filtered[L], avgComplex[L], isoLevel[L], qrsOnset[L], pEnd[L]);
    LevelsP(filtered[L], avgComplex[L], ptAux[L], isoLevel[L], pOnset[L]);
  }

  // ---- P points
  for (int b = 0; b <= last; ++b) {
    auto src = [&](int L) -> const series& { return b == 0 ? avgComplex[L] : filtered[L]; };
    series on, en;
    for (const int L : accepted)
      if (Placed(pOnset[L][b]) && Placed(pEnd[L][b])) {
        on.push_back(pOnset[L][b]);
        en.push_back(pEnd[L][b]);
      }
    const int n = static_cast<int>(on.size());
    if (n == 0) continue;
    Sort_array(on, n);
    Sort_array(en, n);
    // The pair below the middle; with one or two values the collected ones only.
    const int h1 = n / 2, h2 = std::min(n / 2 + 1, n - 1);
    int medOn = static_cast<int>((static_cast<std::int64_t>(on[h1]) + on[h2]) / 2);
    int medEn = static_cast<int>((static_cast<std::int64_t>(en[h1]) + en[h2]) / 2);
    if (medOn > medEn - 10) continue;
    const int qf = qrsOnset[r0][b];
    if (Placed(qf) && qf < medEn) {
      medEn = qf;
      if (medEn <= medOn) medOn = std::max(medEn - 50, 0);
    }
    for (const int L : accepted)
      if (pOnset[L][b] != NotDefined && pEnd[L][b] != NotDefined) {
        pOnset[L][b] = medOn;
        pEnd[L][b] = medEn;
      }

    // The lead with the largest P deflection.
    int k1 = -1, k2 = -1;
    std::int64_t bestUp = -1, bestDown = -1;
    for (const int L : accepted) {
      if (!Placed(pOnset[L][b]) || !Placed(pEnd[L][b])) continue;
      const series& s = src(L);
      const int size = static_cast<int>(s.size());
      int a, z;
      std::int64_t ref;
      if (b == 0) {
        a = pOnset[L][0] - 70;
        z = qrsOnset[L][0];
        ref = isoLevel[L][0];
      } else {
        a = pOnset[L][b];
        z = pEnd[L][b];
        ref = ptAux[L][b];
      }
      if (ref == NotDefined || z == NotDefined) continue;
      a = std::clamp(a, 0, size);
      z = std::clamp(z, a, size);
      if (a >= z) continue;
      const auto [mn, mx] = std::minmax_element(s.begin() + a, s.begin() + z);
      const std::int64_t up = Abs64(*mx - ref), down = Abs64(*mn - ref);
      if (up > bestUp) {
        bestUp = up;
        k1 = L;
      }
      if (down > bestDown) {
        bestDown = down;
        k2 = L;
      }
    }
    if (k1 < 0) continue;
    const bool negative = bestDown > bestUp;
    const int k = negative ? k2 : k1;
    const series& sk = src(k);
    const int sizeK = static_cast<int>(sk.size());

    // Onset back to the foot of the P on that lead.
    int po = pOnset[k][b];
    if (po > 2 && po != NotDefined) {
      const int stop = b <= 1 ? 0 : (Placed(tEnd[k][b - 1]) ? tEnd[k][b - 1] : 0);
      int c = 0;
      if (At(sk, po) > At(sk, po - 2)) {
        while (po > 1 && po > stop && At(sk, po - 2) < At(sk, po)) --po, ++c;
      } else if (At(sk, po) < At(sk, po - 2)) {
        if (b == 0) {
          while (po > 1 && At(sk, po) < At(sk, po - 2)) --po, ++c;
        } else {
          while (po > 1 && po > stop && At(sk, po) < At(sk, po - 1)) --po, ++c;
        }
      }
      if (c < 100)
        for (const int L : accepted) pOnset[L][b] = po;
    }
    // End on along the limb that still moves away from the P.
    int pe = pEnd[k][b];
    const int qk = qrsOnset[k][b];
    if (Placed(pe) && qk != NotDefined && pe < qk - 1) {
      int c = 0;
      const int stop = std::min(qk, sizeK - 3);
      if (!negative && At(sk, pe + 2) < At(sk, pe)) {
        while (pe < stop && At(sk, pe + 2) < At(sk, pe)) ++pe, ++c;
      } else if (negative && At(sk, pe) < At(sk, pe + 2)) {
        while (pe < stop && At(sk, pe) < At(sk, pe + 2)) ++pe, ++c;
      }
      if (c < 100)
        for (const int L : accepted) pEnd[L][b] = pe;
    }

    // An earlier start seen on any lead.
    const int e0 = pEnd[r0][b];
    if (Placed(pOnset[k][b]) && Placed(pEnd[k][b]) && pEnd[k][b] - pOnset[k][b] < 100 &&
        e0 != NotDefined) {
      int carried = pOnset[k][b];
      for (const int L : accepted) {
        const series& s = src(L);
        int p = carried;
        const std::int64_t e0l = e0;
        if (b == 0) {
          if (At(s, carried) - At(s, carried - 7) > 5)
            while (p > 0 && !(e0l - p > 199) && !(At(s, p) - At(s, p - 3) < 4)) --p;
        } else if (carried > 5 && e0l - carried < 200 && At(s, carried) - At(s, carried - 5) > 7) {
          while (p > 5 && !(e0l - p > 199) && !(At(s, p) - At(s, p - 3) < 4)) --p;
        }
        if (p < pOnset[L][b])
          for (const int K : accepted) pOnset[K][b] = p;
        carried = p;
      }
    }
    // A local minimum shortly before the onset.
    if (Placed(pOnset[r0][b]) && e0 != NotDefined && e0 - pOnset[r0][b] < 100) {
      for (const int L : accepted) {
        const series& s = src(L);
        const int size = static_cast<int>(s.size());
        int p = pOnset[L][b];
        if (p == NotDefined) continue;
        if (p > 20 && static_cast<std::int64_t>(e0) - p < 200 && Abs64(At(s, p) - At(s, p - 20)) > 10) {
          while (p > 1 && !(static_cast<std::int64_t>(e0) - p > 199) && !(At(s, p) < At(s, p - 1))) --p;
          while (p + 1 < size && s[p] == s[p + 1]) ++p;
        }
        if (p < pOnset[L][b])
          for (const int K : accepted) pOnset[K][b] = p;
      }
    }
  }

  // ---- T points
  for (int b = 0; b <= last; ++b) {
    if (tPoint2[r0][b] == NotDefined || tEnd[r0][b] == NotDefined) continue;
    auto src = [&](int L) -> const series& { return b == 0 ? avgComplex[L] : filtered[L]; };
    series starts(static_cast<std::size_t>(leads), 0), ends(static_cast<std::size_t>(leads), 0);
    int missing = 0;
    for (const int L : accepted) {
      starts[L] = tPoint2[L][b];
      ends[L] = tEnd[L][b];
      if (starts[L] == NotDefined) ++missing;
    }
    if (missing != 0) {
      // Means of the points that exist: a rejected lead's 0 is no T point and
      // would pull the mean towards the start of the recording.
      std::int64_t sumS = 0, sumE = 0;
      int nS = 0, nE = 0;
      for (int L = 0; L < leads; ++L) {
        if (Placed(starts[L])) sumS += starts[L], ++nS;
        if (Placed(ends[L])) sumE += ends[L], ++nE;
      }
      const int meanS = nS > 0 ? static_cast<int>(sumS / nS) : 0;
      const int meanE = nE > 0 ? static_cast<int>(sumE / nE) : 0;
      for (int L = 0; L < leads; ++L) {
        if (starts[L] == NotDefined) starts[L] = meanS;
        if (ends[L] == NotDefined) ends[L] = meanE;
      }
    }
    int lo = 0, hi = 0;
    const int ts = student(starts, leads, &lo, &hi);
    const int te = student(ends, leads, &lo, &hi);
    if (ts == 0 || te == 0) continue;
    for (const int L : accepted) {
      tPoint2[L][b] = ts;
      tEnd[L][b] = te;
    }

    // The lead with the largest T deflection.
    int k1 = accepted.front(), k2 = accepted.front();
    std::int64_t bestRise = -1, bestFall = 1;
    for (const int L : accepted) {
      const series& s = src(L);
      const int a = std::clamp(ts, 0, static_cast<int>(s.size()));
      const int z = std::clamp(te, a, static_cast<int>(s.size()));
      std::int64_t rise = 0, fall = 0;
      if (a < z) {
        const auto [mn, mx] = std::minmax_element(s.begin() + a, s.begin() + z);
        rise = *mx - At(s, ts);
        fall = *mn - At(s, ts);
      }
      if (rise > bestRise) bestRise = rise, k1 = L;
      if (fall < bestFall) bestFall = fall, k2 = L;
    }
    const bool negative = Abs64(bestFall) > Abs64(bestRise);
    const int k = negative ? k2 : k1;
    const series& sk = src(k);
    // The walk ends at the end of the averaged complex, at the next beat's P onset,
    // or at the recording's end after the last beat.
    int limit;
    if (b == 0)
      limit = complexLength;
    else if (b < beatCount && Placed(pOnset[k][b + 1]))
      limit = pOnset[k][b + 1];
    else
      limit = N - 1;
    limit = std::min(limit, static_cast<int>(sk.size()) - 6);
    int e = tEnd[k][b];
    int c = 0;
    if (!negative && At(sk, e + 5) < At(sk, e)) {
      while (e < limit && At(sk, e + 5) < At(sk, e)) ++e, ++c;
    } else if (negative && At(sk, e) < At(sk, e + 5)) {
      while (e < limit && At(sk, e) < At(sk, e + 5)) ++e, ++c;
    }
    if (c < 100)
      for (const int L : accepted) tEnd[L][b] += c;
  }
}

void TMeasZ8::de_sinhr_p_t() {
  enum Wave { P, T, QRS };
  for (int L = 0; L < std::min(leadCount, 12); ++L) {
    const series& a = avgComplex[L];
    const int size = static_cast<int>(a.size());
    const int top = std::clamp(complexLength, 1, std::max(size, 1)) - 1;  // last valid sample
    auto A = [&](int i) { return At(a, std::min(i, top)); };
    struct Pair {
      Wave wave;
      std::int32_t* on;
      std::int32_t* end;
    };
    const Pair pairs[] = {{P, &pOnset[L][0], &pEnd[L][0]},
                          {T, &tPoint2[L][0], &tEnd[L][0]},
                          {QRS, &qrsOnset[L][0], &qrsEnd[L][0]}};
    for (const Pair& pr : pairs) {
      int on = *pr.on, end = *pr.end;
      if (!Placed(on) || !Placed(end)) continue;
      const bool isP = pr.wave == P;
      int d = end - on;
      // Onset back to the foot of the wave: the rising foot, then, on the onset
      // that gives, the falling one (a wave may start with a notch).
      if (A(on) < A(on + d / 4)) {
        int x = on;
        if (A(on) < A(on + 3) && A(on - 3) < A(on))
          while (x > 0 && A(x - 1) <= A(x)) --x;
        if (isP && x == 0) x = 10;
        if (on - x < d / 3 + (isP ? 7 : 0)) on = x;
      }
      d = end - on;
      if (A(on + d / 4) < A(on)) {
        int x = on;
        if (A(on + 3) < A(on) && A(on) < A(on - 3))
          while (x > 0 && A(x) <= A(x - 1)) --x;
        if (isP && x == 0) x = 10;
        if (on - x < d / 3) on = x;
      }
      d = end - on;
      // End on to the foot of the wave, from above, then from below.
      if (A(end) < A(end - d / 4)) {
        int x = end;
        if (A(end) < A(end - 3) && A(end + 3) < A(end))
          while (x < top && A(x + 1) <= A(x)) ++x;
        if (x - end < d / 3) end = x;
      }
      if (A(end - d / 4) < A(end)) {
        int x = end;
        if (A(end - 3) < A(end) && A(end) < A(end + 1))
          while (x < top && A(x) <= A(x + 1)) ++x;
        if (x - end < d / 3) end = x;
      }
      *pr.on = on;
      *pr.end = end;
    }
    // Each wave is fitted by itself; the P wave still ends before its QRS starts.
    std::int32_t& pe = pEnd[L][0];
    const std::int32_t qo = qrsOnset[L][0];
    if (Placed(pe) && Placed(qo) && pe > qo) pe = qo;
  }
}
