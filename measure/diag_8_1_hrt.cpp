// Rhythm analyses of a single-lead recording: the RR series and heart rate,
// heart-rate turbulence after isolated premature beats, and the variability and
// Poincare index of the PR intervals.
//
// Input: the per-beat series of lead 0 after the single-lead pipeline and the
// ectopic-beat screening. `rr` is the series AC_DC leaves behind, shifted left by
// one element: rr[k] is the interval from beat k + 1 to beat k + 2, and
// ectopicMarks[k] = 1 flags beat k + 1, so for a flagged beat rr[k - 1] is its
// coupling interval and rr[k] its compensatory pause. Intervals are in samples,
// read as milliseconds (1000 samples per second).
//
// Limits: turbulence events are the flagged beats, couplets counted as one and
// runs of three or more left out, with at least four normal intervals before
// them; there is no filter on prematurity, pause length or interval range. Only
// an event followed by more than 24 normal intervals enters the averaged
// tachogram, from which the slope is taken.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "measure/measz8.h"
#include "measure/numerics.h"

namespace {

using LD = long double;
using z8num::Narrow;
using z8num::TruncInt;

constexpr int kTachogramSlots = 25;
constexpr int kTachogramIntervals = 24;  // slot 24 stays NotDefined
constexpr int kSlopeWindows = 15;

using z8num::Placed;

// Relative change of `after` against `before`, in percent; false when there is
// nothing to compare with.
bool OnsetPercent(std::int64_t after, std::int64_t before, float* onset) {
  if (before <= 0) return false;
  *onset = static_cast<float>(static_cast<LD>(after - before) / static_cast<LD>(before) * 100);
  return true;
}

}  // namespace

void TMeasZ8::GetRRData() {
  const int n =
      std::min({beatCount, static_cast<int>(rr.size()) - 1, static_cast<int>(rrSeries.size())});
  for (int i = 0; i < n; ++i) rrSeries[i] = Narrow(static_cast<std::int64_t>(rr[i + 1]) * rrScale);
  if (beatCount > 1 && n >= beatCount - 1) {
    std::int64_t sum = 0;
    for (int i = 0; i <= beatCount - 2; ++i) sum += rrSeries[i];
    meanRR1 = Narrow(z8num::RoundDiv64(sum, beatCount - 1));
    heartRate = meanRR1 != 0 ? Narrow(z8num::RoundDiv64(60000, meanRR1)) : NotDefined;
  }
}

int TMeasZ8::TurboSRAnalysis() {
  GetRRData();
  EntryData7& d7 = entry->data7;
  const int n =
      std::clamp(beatCount, 0, static_cast<int>(std::min(ectopicMarks.size(), rr.size())));
  auto flagged = [&](int k) { return ectopicMarks[k]; };
  auto interval = [&](int k) -> std::int64_t {
    return k >= 0 && k < static_cast<int>(rr.size()) ? rr[k] : 0;
  };
  std::fill(hrtEvents.begin(), hrtEvents.end(), 0);

  std::array<std::int64_t, kTachogramSlots> tacho;
  tacho.fill(NotDefined);
  std::vector<float> onsets;
  int tachoCount = 0;
  std::size_t eventSlot = 0;

  int i = 0, normal = 0, run = 0;
  while (i < n) {
    while (i < n && flagged(i) != 1) {
      ++normal;
      ++i;
    }
    if (i < n && flagged(i) != 0) {
      run = 0;
      while (i < n && flagged(i) != 0) {
        ++run;
        ++i;
      }
    }
    if (run >= 3) {  // a salvo is no turbulence event; the interval after it is skipped
      normal = run = 0;
      ++i;
      continue;
    }
    if (i >= n) break;
    const int e = i - 1;  // the last flagged interval of the run
    int j = i;
    if (normal > 4) {
      normal = 0;
      while (j < n && flagged(j) == 0) {
        ++normal;
        ++j;
      }
    }
    if (j < n && normal > 3) {
      float onset = 0;
      if (OnsetPercent(interval(e + 1) + interval(e + 2), interval(e - 3) + interval(e - 2),
                       &onset)) {
        onsets.push_back(onset);
        if (eventSlot < hrtEvents.size()) hrtEvents[eventSlot++] = e;
      }
    }
    if (j < n && normal > kTachogramIntervals) {
      for (int m = 0; m < kTachogramIntervals; ++m) {
        const std::int64_t v = interval(e - 2 + m);
        tacho[m] = tachoCount == 0 ? v : tacho[m] + v;
      }
      ++tachoCount;
    }
    normal = 0;
    i = e + 1;
  }

  float to = 0;
  if (!onsets.empty()) {
    LD sum = 0;
    for (const float v : onsets) sum += v;
    to = static_cast<float>(sum / static_cast<LD>(onsets.size()));
  }
  if (tachoCount > 0)
    for (int m = 0; m < kTachogramIntervals; ++m) tacho[m] /= tachoCount;
  if (!onsets.empty() && tachoCount > 0)
    OnsetPercent(tacho[4] + tacho[5], tacho[0] + tacho[1], &to);

  // Steepest of the regression slopes over five consecutive intervals, from the
  // second interval after the pause on; x = 1..5, so the slope is 0.1 (sum xy - 3 sum y).
  float slope = 0;
  if (tachoCount > 0) {
    for (int d = 0; d < kSlopeWindows; ++d) {
      LD sxy = 0, sy = 0;
      for (int x = 1; x <= 5; ++x) {
        sxy += static_cast<LD>(x) * static_cast<LD>(tacho[d + 3 + x]);
        sy += static_cast<LD>(tacho[d + 3 + x]);
      }
      const float s = static_cast<float>(0.1L * (sxy - 0.2L * 15 * sy));
      if (s > slope) slope = s;
    }
  }

  d7.T_ONSET = onsets.empty() ? z8::NotDefinedF : static_cast<double>(to);
  if (tachoCount > 0) {
    d7.T_SLOPE = static_cast<double>(slope);
    d7.hrtTachogram.resize(kTachogramSlots);
    for (int m = 0; m < kTachogramSlots; ++m) d7.hrtTachogram[m] = Narrow(tacho[m]);
  } else {
    d7.T_SLOPE = z8::NotDefinedF;
  }
  const int events = std::max(static_cast<int>(onsets.size()), tachoCount);
  d7.hrtCount = events > 0 ? events : NotDefined;
  return events > 0 ? 1 : 0;
}

void TMeasZ8::Diagnostics_PR_1() {
  EntryData8& d8 = entry->data8;
  d8.VAR_PR = prVarPercent = NotDefined;
  d8.POINCARE = poincareIndex = z8::NotDefinedF;

  // P onset to R peak of every beat that has both points; the last beat is left out.
  series pr;
  const int last = std::min({beatCount - 1, static_cast<int>(pOnset[0].size()) - 1,
                             static_cast<int>(rPosition.size()) - 1});
  for (int i = 1; i <= last; ++i)
    if (Placed(pOnset[0][i]) && Placed(rPosition[i]))
      pr.push_back(Narrow(static_cast<std::int64_t>(rPosition[i]) - pOnset[0][i]));
  const int n = static_cast<int>(pr.size());
  if (n < 2) return;

  const int mean = AverageParam(pr, 0, n);
  float sum = 0, lastTerm = 0;
  for (int k = 0; k < n; ++k) {
    const LD d = static_cast<LD>(pr[k]) - mean;
    lastTerm = static_cast<float>(d * d);
    sum = static_cast<float>(sum + d * d);
  }
  const float sumButLast = static_cast<float>(static_cast<LD>(sum) - lastTerm);
  const float vx = static_cast<float>(static_cast<LD>(sum) / (n - 1));
  const float vxButLast = static_cast<float>(static_cast<LD>(sumButLast) / (n - 1));
  if (mean != 0) {
    const float sd = static_cast<float>(std::sqrt(static_cast<LD>(vx)));
    prVarPercent = TruncInt(static_cast<LD>(sd) / mean * 100);
    d8.VAR_PR = prVarPercent;
  }

  series diffs(static_cast<std::size_t>(n - 1));
  for (int k = 0; k + 1 < n; ++k)
    diffs[k] = Narrow(std::abs(static_cast<std::int64_t>(pr[k + 1]) - pr[k]));
  const int meanDiff = AverageParam(diffs, 0, n - 1);
  float diffSum = 0;
  for (const std::int32_t d : diffs) {
    const LD x = static_cast<LD>(d) - meanDiff;
    diffSum = static_cast<float>(diffSum + x * x);
  }
  const float vd = static_cast<float>(static_cast<LD>(diffSum) / (n - 1));
  const float sd2Squared = static_cast<float>(2 * static_cast<LD>(vxButLast) - 0.5L * vd);
  if (!(sd2Squared > 0)) return;  // SD2 would be 0 or undefined
  const float sd1 = static_cast<float>(std::sqrt(0.5L * vd));
  const float sd2 = static_cast<float>(std::sqrt(static_cast<LD>(sd2Squared)));
  poincareIndex = static_cast<float>(static_cast<LD>(sd1) / sd2);
  d8.POINCARE = poincareIndex;
}
