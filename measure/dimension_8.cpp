// Dispersions of the 12-lead intervals, fragmented QRS, the QRS-T angle and the
// deceleration and acceleration capacity.
//
// The dispersions, the Tpeak-Tend interval and the mean QT read the boundaries of
// the averaged complexes (element 0) or of the beats, in samples (milliseconds at
// 1000 samples per second); a boundary of 0 or NotDefined was not placed. A
// dispersion needs five measured leads and is the second largest minus the second
// smallest value, so one outlying lead at either end does not count.
// The fragmented-QRS test reads the QRS waves and form codes of the averaged
// complexes; the QRS-T angle pairs the lateral QRS value of V6 with the lateral T
// value of V5. DC and AC resample the RR series of a single-lead recording to one
// value per 1000 samples before phase-rectified averaging.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "measure/measz8.h"
#include "measure/numerics.h"

void TMeasZ8::Sort_array(series& v, int n) {
  n = std::min(n, static_cast<int>(v.size()));
  for (int i = 0; i < n - 1; ++i) {
    int best = i;
    for (int j = i + 1; j < n; ++j)
      if (v[j] > v[best]) best = j;  // a later equal value keeps the first
    std::swap(v[i], v[best]);
  }
}

namespace {

constexpr int kMinDispersionLeads = 5;

using z8num::Placed;

// Element 0 of a per-beat series; NotDefined when the series is empty.
int Avg(const TMeasZ8::series& v) { return v.empty() ? NotDefined : v[0]; }

}  // namespace

// Second largest minus second smallest of values[0..n); NotDefined below five values.
static int Dispersion(TMeasZ8& m, TMeasZ8::series& values, int n) {
  if (n < kMinDispersionLeads) return NotDefined;
  m.Sort_array(values, n);
  return values[1] - values[n - 2];
}

void TMeasZ8::Disp_QT_JT() {
  series qt(12, 0), jt(12, 0);
  int nQt = 0, nJt = 0;
  for (int k = 0; k < std::min(leadCount, 12); ++k) {
    const int te = Avg(tEnd[k]), q = Avg(qrsOnset[k]), j = Avg(qrsEnd[k]);
    if (!Placed(te)) continue;
    if (Placed(q)) qt[nQt++] = te - q;
    if (Placed(j)) jt[nJt++] = te - j;
  }
  dispQT = Dispersion(*this, qt, nQt);
  dispJT = Dispersion(*this, jt, nJt);
}

void TMeasZ8::Disp_QRS() {
  series qrs(12, 0);
  int n = 0;
  for (int k = 0; k < std::min(leadCount, 12); ++k) {
    const int q = Avg(qrsOnset[k]), j = Avg(qrsEnd[k]);
    if (Placed(q) && Placed(j)) qrs[n++] = j - q;
  }
  dispQRS = Dispersion(*this, qrs, n);
}

void TMeasZ8::Disp_Tp_Te() {
  series peaks(12, 0), ends(12, 0);
  int nPeaks = 0, nEnds = 0;
  for (int k = 0; k < std::min(leadCount, 12); ++k) {
    if (k < static_cast<int>(tPeak.size()) && Placed(tPeak[k])) peaks[nPeaks++] = tPeak[k];
    if (Placed(Avg(tEnd[k]))) ends[nEnds++] = tEnd[k][0];
  }
  if (nPeaks < kMinDispersionLeads || nEnds < kMinDispersionLeads) {
    tpTe = NotDefined;
    return;
  }
  Sort_array(peaks, nPeaks);
  Sort_array(ends, nEnds);
  tpTe = ends[0] - peaks[0];
}

int TMeasZ8::T_QT_sr() {
  std::int64_t sum = 0;
  int count = 0;
  for (int k = 0; k < std::min(leadCount, 12); ++k) {
    const int last = std::min({beatCount - 1, static_cast<int>(tEnd[k].size()) - 1,
                               static_cast<int>(qrsOnset[k].size()) - 1});
    for (int i = 1; i <= last; ++i) {
      // A position of 0 is a mark that was never placed, like NotDefined.
      if (!Placed(tEnd[k][i]) || !Placed(qrsOnset[k][i])) continue;
      sum += tEnd[k][i] - qrsOnset[k][i];
      ++count;
    }
  }
  return count == 0 ? 0 : z8num::Narrow(sum / count);
}

namespace {

// QRS value of a lead for the QRS-T angle: the largest upward wave minus the
// deepest downward one; NotDefined when a wave was not measured.
std::int64_t QrsValue(const TMeasZ8& m, int k) {
  auto amp = [&](int w) -> std::int64_t {
    const auto& v = m.qrsWaveAmp[5 * k + w];
    return v.empty() ? NotDefined : v[0];
  };
  for (int w = 0; w < 5; ++w)
    if (amp(w) == NotDefined) return NotDefined;
  return std::max(amp(1), amp(3)) - std::max({amp(0), amp(2), amp(4)});
}

std::int64_t TValue(const TMeasZ8& m, int k) {
  const auto& p1 = m.tPhaseAmp[2 * k];
  const auto& p2 = m.tPhaseAmp[2 * k + 1];
  const std::int64_t a1 = p1.empty() ? 0 : p1[0], a2 = p2.empty() ? 0 : p2[0];
  if (a1 == NotDefined || a2 == NotDefined) return NotDefined;
  if (a1 == 0 || a2 == 0) return a1;
  if ((a1 > 0) != (a2 > 0)) return a1 + a2;
  return std::llabs(a2) > std::llabs(a1) ? a2 : a1;
}

// Index of the first extreme of s over [a, b), b excluded.
int FirstMax(const TMeasZ8::series& s, int a, int b) {
  return static_cast<int>(std::max_element(s.begin() + a, s.begin() + b) - s.begin());
}
int FirstMin(const TMeasZ8::series& s, int a, int b) {
  return static_cast<int>(std::min_element(s.begin() + a, s.begin() + b) - s.begin());
}

// A change of slope direction inside (p, q): the difference of the three samples
// after and the three before a point changes sign.
bool Notched(const TMeasZ8::series& s, int p, int q) {
  constexpr int kMaxValues = 300;
  std::int64_t d[kMaxValues] = {};
  int count = 0;
  for (int j = p + 3; j < q - 3 && count < kMaxValues; ++j, ++count)
    d[j - p - 3] = static_cast<std::int64_t>(s[j + 1]) + s[j + 2] + s[j + 3] - s[j - 1] -
                   s[j - 2] - s[j - 3];
  for (int m = 0; m < (q - p) - 7 && m + 1 < kMaxValues; ++m)
    if ((d[m] > 0 && d[m + 1] < 0) || (d[m] < 0 && d[m + 1] > 0)) return true;
  return false;
}

}  // namespace

void TMeasZ8::f_QRS_SRRP(int* result) {
  const int leads = std::min(leadCount, 12);
  bool judged = true;
  for (int k = 0; k < leads; ++k)
    if (Avg(isoLevel[k]) == NotDefined) judged = false;

  if (!judged) {
    if (result) *result = NotDefined;
  } else {
    std::array<bool, 12> f{};
    auto set = [&](int k) { return k < leads && f[k]; };
    auto territories = [&] {
      int v = 0;
      for (int k = 6; k <= 10; ++k) v += set(k) ? 1 : 0;
      fqrsTerritory[0] = v >= 2 ? 1 : 0;
      fqrsTerritory[1] = set(0) && (set(4) || set(11)) ? 1 : 0;
      fqrsTerritory[2] = set(1) && (set(2) || set(5)) ? 1 : 0;
      return fqrsTerritory[0] + fqrsTerritory[1] + fqrsTerritory[2] > 0;
    };
    fqrsTerritory = {0, 0, 0};
    for (int k = 0; k < leads; ++k) {
      const int r2 = Avg(qrsWaveAmp[5 * k + 3]), s2 = Avg(qrsWaveAmp[5 * k + 4]);
      f[k] = r2 != NotDefined && s2 != NotDefined && (r2 != 0 || s2 != 0);
    }
    bool found = territories();
    if (!found) {
      for (int k = 0; k < leads; ++k) {
        const series& s = avgComplex[k];
        const int a = Avg(qrsOnset[k]), b = Avg(qrsEnd[k]);
        if (k >= static_cast<int>(complexType.size()) || !Placed(a) || !Placed(b) || a < 0 ||
            b <= a || b > static_cast<int>(s.size()))
          continue;
        std::vector<int> points;
        switch (complexType[k]) {
          case 1:
            points = {a, FirstMin(s, a, b), b};
            break;
          case 2:
            points = {a, FirstMax(s, a, b), b};
            break;
          case 3:
          case 31:
          case 32:
            points = {a, FirstMin(s, a, b), FirstMax(s, a, b), b};
            break;
          case 4:
          case 41:
          case 42:
            points = {a, FirstMax(s, a, b), FirstMin(s, a, b), b};
            break;
          case 5: {
            const int top = FirstMax(s, a, b);
            points = {a, top > a ? FirstMin(s, a, top) : a, top, FirstMin(s, top, b), b};
            break;
          }
          default:
            break;
        }
        for (std::size_t u = 0; u + 1 < points.size() && !f[k]; ++u)
          if (Notched(s, points[u], points[u + 1])) f[k] = true;
      }
      found = territories();
    }
    if (found && result) *result = 1;
  }

  // Spatial QRS-T angle from aVF, V2 and the lateral leads.
  qrsTAngle = z8::NotDefinedF;
  for (const int k : {5, 7, 10, 11}) {
    // A lead that was not measured has no level and no waves.
    if (k >= leads || k >= static_cast<int>(leadValid.size()) || leadValid[k] == 0 ||
        Avg(isoLevel[k]) == NotDefined)
      return;
  }
  const std::int64_t qrs[3] = {QrsValue(*this, 11), QrsValue(*this, 5), QrsValue(*this, 7)};
  const std::int64_t t[3] = {TValue(*this, 10), TValue(*this, 5), TValue(*this, 7)};
  for (int c = 0; c < 3; ++c)
    if (qrs[c] == NotDefined || t[c] == NotDefined) return;
  const auto length = [](const std::int64_t (&v)[3]) {
    return static_cast<std::int64_t>(
        std::sqrt(static_cast<double>(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])));
  };
  const std::int64_t lq = length(qrs), lt = length(t);
  if (lq == 0 || lt == 0) return;
  const double dot = static_cast<double>(qrs[0] * t[0] + qrs[1] * t[1] + qrs[2] * t[2]);
  const double c = std::clamp(dot / (static_cast<double>(lq) * static_cast<double>(lt)), -1.0, 1.0);
  qrsTAngle = std::acos(c) * 180.0 / 3.14159265;
}

void TMeasZ8::AC_DC() {
  const int h = acdcHalfWindow;
  const int grid = sampleCount / 1000;
  acdcSumDC.assign(static_cast<std::size_t>(2 * h + 1), 0);
  acdcSumAC.assign(static_cast<std::size_t>(2 * h + 1), 0);
  dcValue = acValue = static_cast<float>(z8::NotDefinedF);

  const int beats = std::min(beatCount, static_cast<int>(rr.size()));
  if (beats < 2) return;
  // Beat times C_0 .. C_{beats-2}, then rr shifted so that C_i - C_{i-1} = rr[i].
  std::vector<std::int64_t> c(static_cast<std::size_t>(beats - 1));
  c[0] = rr[1];
  for (int i = 1; i <= beats - 2; ++i) c[i] = c[i - 1] + rr[i + 1];
  for (int i = 0; i <= beats - 2; ++i) rr[i] = rr[i + 1];

  const int lastC = beats - 2;
  std::vector<std::int32_t> a(static_cast<std::size_t>(std::max(grid, 0)), 0);
  auto gridTime = [](int j) { return 1000LL * (j + 1); };
  int j = 0;
  while (j < grid && gridTime(j) < c[0]) ++j;
  int i = 0;
  while (i + 1 <= lastC && c[i + 1] < gridTime(j)) ++i;
  while (i < beats - 5 && j < grid) {
    const std::int64_t tj = gridTime(j);
    while (i + 1 < lastC && c[i + 1] < tj) ++i;
    while (i > 0 && tj < c[i]) --i;
    if (i + 1 > lastC || c[i + 1] < tj) break;  // the grid point lies past the last beat
    const int r0 = rr[i], r1 = rr[i + 1];
    if (r1 < r0) {
      const float f = r1 > 0 ? static_cast<float>(r0 - r1) / static_cast<float>(r1) : 0.0f;
      a[j] = r1 + Round0_5(static_cast<float>(c[i + 1] - tj) * f);
    } else {
      const float f = r1 != 0 ? static_cast<float>(r1 - r0) / static_cast<float>(r1) : 0.0f;
      a[j] = r0 + Round0_5(static_cast<float>(tj - c[i]) * f);
    }
    ++i;
    ++j;
  }
  const int n = j;

  // Phase-rectified average around the anchors that are rising (DC) or falling (AC).
  auto average = [&](series& sums, bool decelerating) -> float {
    std::vector<std::int64_t> acc(static_cast<std::size_t>(2 * h + 1), 0);
    int anchors = 0;
    for (int m = std::max(h, 3); m < n - h; ++m) {
      const std::int64_t after = static_cast<std::int64_t>(a[m]) + a[m + 1] + a[m + 2];
      const std::int64_t before = static_cast<std::int64_t>(a[m - 1]) + a[m - 2] + a[m - 3];
      if (decelerating ? after <= before : after >= before) continue;
      for (int d = -h; d <= h; ++d) acc[h + d] += a[m + d];
      ++anchors;
    }
    if (anchors == 0) return static_cast<float>(z8::NotDefinedF);
    for (int d = 0; d <= 2 * h; ++d) sums[d] = z8num::Narrow(acc[d] / anchors);
    auto x = [&](int d) { return static_cast<std::int64_t>(sums[h + d]); };
    return static_cast<float>(x(0) + x(1) - x(-1) - x(-2)) * 0.25f;
  };
  dcValue = average(acdcSumDC, true);
  acValue = average(acdcSumAC, false);
}
