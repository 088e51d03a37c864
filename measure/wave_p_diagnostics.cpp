// P-wave diagnostics of a 12-lead recording: the P amplitude class of leads I and
// II, the interatrial-block and P-shape code, the P-duration dispersion, the P
// terminal force in V1, the P axis class and the PR interval.
//
// Input: the P phases of the averaged complexes (pPhaseAmp, pPhaseDur, element 0;
// the beats only for the terminal force) and the P and QRS onsets. Durations are
// samples and the limits 119, 120, 150 and 160 are not scaled by the rate
// (milliseconds at 1000 samples per second); the amplitude limit 101 is in the
// library's unit. A lead whose first P phase has no duration has no measured P.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "measure/measz8.h"

namespace {

int First(const TMeasZ8::series& v) { return v.empty() ? 0 : v[0]; }

bool Defined(int v) { return v != 0 && v != NotDefined; }

}  // namespace

void TMeasZ8::Diagnostics_P() {
  auto t1 = [&](int k) { return First(pPhaseDur[2 * k]); };
  auto t2 = [&](int k) { return First(pPhaseDur[2 * k + 1]); };
  auto a1 = [&](int k) { return First(pPhaseAmp[2 * k]); };
  auto a2 = [&](int k) { return First(pPhaseAmp[2 * k + 1]); };
  const int leads = std::min(leadCount, 12);

  // P durations; 0 for a lead without a measured P and beyond the recorded leads.
  std::array<int, 12> dur{};
  for (int k = 0; k < leads; ++k)
    dur[k] = t1(k) == NotDefined || t2(k) == NotDefined ? 0 : t1(k) + t2(k);

  // Interatrial block and P shape.
  int code = 0;
  if (dur[1] > 119 && dur[2] > 119 && dur[5] > 119) {
    if (t2(1) != 0 && t2(2) != 0 && t2(5) != 0)
      code = 1;
    else if (t2(1) == 0 && t2(2) == 0 && t2(5) == 0)
      code = 2;
  }
  if (code == 0) {
    auto notched = [&](int k) { return dur[k] >= 150 && a1(k) >= 1 && a2(k) >= 1; };
    auto longBiphasic = [&](int k) { return dur[k] >= 120 && t2(k) != 0; };
    auto inferior = [&](auto test) { return (test(1) ? 1 : 0) + (test(2) ? 1 : 0) + (test(5) ? 1 : 0); };
    auto anyInferiorAtLeast = [&](int limit) {
      return dur[1] >= limit || dur[2] >= limit || dur[5] >= limit;
    };
    auto negativeEnd = [&](int k) { return a1(k) <= 0 && a2(k) <= -1; };
    if (inferior(notched) >= 2)
      code = 6;
    else if (inferior(longBiphasic) >= 2)
      code = 3;
    else if (anyInferiorAtLeast(160))
      code = 6;
    else if (dur[1] >= 120 && a1(1) >= 1 && a2(1) <= -1 && (negativeEnd(2) || negativeEnd(5)))
      code = 7;
    else if (dur[1] >= 120 && a1(1) >= 1 && a2(1) >= 1 && (t2(2) != 0 || t2(5) != 0))
      code = 8;
    else if (t2(2) != 0 && t2(5) != 0)
      code = 9;
    else if (anyInferiorAtLeast(120))
      code = 4;
    else if (a1(1) > 0 && a1(2) > 0 && a1(5) > 0 && a2(1) != 0 && a2(2) != 0 && a2(5) != 0)
      code = 5;
  }
  iabCode = code;

  // P amplitude class; a two-phase P whose phases are equal leaves the class as it was.
  auto highClass = [&](int k, int& out) {
    const int d1 = t1(k), d2 = t2(k), x1 = a1(k), x2 = a2(k);
    if (Defined(d1) && Defined(d2)) {
      if (x1 >= 1 && x1 > x2)
        out = x1 < 101 ? 0 : 1;
      else if (x2 > 0 && x1 < x2)
        out = x2 < 101 ? 0 : 1;
    } else if (!Defined(d1) || d2 == NotDefined) {
      out = NotDefined;
    } else {
      out = x1 < 101 ? 0 : 1;
    }
  };
  highClass(0, pHighI);
  highClass(1, pHighII);

  // P-duration dispersion over the leads with a measured P only: a lead without
  // a P wave is no zero-length P.
  series measured(12, 0);
  int n = 0;
  for (int k = 0; k < leads; ++k)
    if (dur[k] > 0) measured[n++] = dur[k];
  if (n < 5) {
    pDispersion = NotDefined;
  } else {
    Sort_array(measured, n);
    pDispersion = measured[1] - measured[n - 2];
  }

  // Terminal force in V1: from the beats when enough of them show a terminal
  // phase (the mean of their duration x amplitude), else from the averaged complex.
  const series& termDur = pPhaseDur[13];
  const series& termAmp = pPhaseAmp[13];
  int beats = 0;
  double force = 0;
  const int lastBeat = std::min({beatCount - 1, static_cast<int>(termDur.size()) - 1,
                                 static_cast<int>(termAmp.size()) - 1});
  for (int b = 1; b <= lastBeat; ++b)
    if (Defined(termDur[b]) && Defined(termAmp[b])) {
      ++beats;
      force += std::fabs(static_cast<double>(termDur[b]) * termAmp[b]);
    }
  // The beats' mean is kept whole, the resolution of one duration x amplitude
  // product, so that it reads as the averaged complex's value does: thousandths
  // of mV*ms, not six digits of an average.
  if (leads > 6 && beats > beatCount / 3)
    ptfV1 = static_cast<float>(0.001 * std::round(force / beats));
  else if (leads > 6 && Defined(t2(6)) && Defined(a2(6)))
    ptfV1 = static_cast<float>(0.001 * std::fabs(static_cast<double>(t2(6)) * a2(6)));
  else
    ptfV1 = 0;

  // P axis from the first phases of I, aVF, aVR and II.
  if (a1(0) > 0 && a1(5) > 0 && a1(3) < 0)
    pAxisCode = 1;
  else if (a1(0) > 0 && a1(5) < 0 && a1(1) < 0)
    pAxisCode = 2;
  else if (a1(0) < 0 && a1(5) > 0)
    pAxisCode = 3;
  else
    pAxisCode = 0;

  // PR of the averaged complex: lead II, else the first lead where both the P
  // onset and the QRS onset are placed in order.
  auto pr = [&](int k) {
    const int p = First(pOnset[k]), q = First(qrsOnset[k]);
    return Defined(p) && Defined(q) && q > p ? q - p : NotDefined;
  };
  prAvg = leads > 1 ? pr(1) : NotDefined;
  for (int k = 0; k < leads && prAvg == NotDefined; ++k) prAvg = pr(k);
}
