// Averaging, statistics and baseline alignment.
//
// The shared numeric tools of the measurement (RR intervals and mean RR, rounded
// and trimmed means, the Student-t robust mean, the modal level of a range, the
// area of a range) and two signal-level steps: Alignment, which removes the
// baseline wander of a filtered lead by two moving averages of half a second,
// and SquareQRS, the detrended QRS area of every beat. Integer arithmetic with
// rounded division unless a step says floating point; sums are 64-bit.
// Alignment expects a lead of at least rate/4 + 270 samples (every recording is
// 10 s or longer); a shorter lead is left as it is.

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "measure/measz8.h"
#include "measure/numerics.h"

using z8num::Narrow;
using z8num::RoundDiv64;
using LD = long double;

namespace {

// One-sided 95 % quantiles of Student's t by degrees of freedom.
constexpr std::array<int, 54> kT95Df = {
    1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,  12,  13,  14,  15,  16,  17,  18,
    19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,  30,  32,  34,  36,  38,  40,  42,
    44, 46, 48, 50, 55, 60, 65, 70, 80, 90, 100, 120, 150, 200, 250, 300, 400, 500};
constexpr std::array<float, 54> kT95 = {
    6.314f, 2.92f,  2.353f, 2.132f, 2.015f, 1.943f, 1.895f, 1.86f,  1.833f, 1.812f, 1.796f,
    1.782f, 1.771f, 1.761f, 1.753f, 1.746f, 1.74f,  1.734f, 1.729f, 1.725f, 1.721f, 1.717f,
    1.714f, 1.711f, 1.708f, 1.706f, 1.703f, 1.701f, 1.699f, 1.697f, 1.693f, 1.691f, 1.688f,
    1.686f, 1.684f, 1.682f, 1.68f,  1.677f, 1.677f, 1.676f, 1.673f, 1.671f, 1.669f, 1.668f,
    1.664f, 1.662f, 1.66f,  1.658f, 1.655f, 1.653f, 1.651f, 1.65f,  1.649f, 1.647f};

// The row for n collected values: n - 1 degrees of freedom up to 31 values, from
// 32 values on the largest tabulated degree of freedom not above n.
float T95ForCount(int n) {
  const int df = n <= 31 ? n - 1 : n;
  const auto it = std::upper_bound(kT95Df.begin(), kT95Df.end(), df);
  return kT95[static_cast<std::size_t>(it - kT95Df.begin()) - 1];
}

// The range [start, end) of v that lies inside the vector.
void ClampRange(const std::vector<std::int32_t>& v, int& start, int& end) {
  start = std::max(start, 0);
  end = std::min(end, static_cast<int>(v.size()));
}

}  // namespace

void TMeasZ8::RR_Int() {
  const int last = std::min(beatCount, maxBeats - 1);
  if (maxBeats < 2) return;
  rr[0] = rr[1] = 0;
  beatMask[0] = beatMask[1] = 0;
  // Only the first accepted lead's mask is marked; the mean is taken over that
  // mask too, so a rejected lead 0 does not change the mean RR.
  int j = -1;
  for (int k = 0; k < leadCount && k < 12; ++k)
    if (leadValid[k] != 0) {
      j = k;
      break;
    }
  for (int k = 1; k <= last; ++k) {
    beatMask[k] = 1;
    rr[k] = Narrow(static_cast<std::int64_t>(fiducial[k]) - fiducial[k - 1]);
    if (j >= 0) leadBeatMask[j][k] = 1;
  }
  meanRR = AverageParam2(rr, 1, beatCount, leadBeatMask[j >= 0 ? j : 0]);
  rr[0] = meanRR;
  if (beatCount >= 0 && beatCount < maxBeats) rr[beatCount] = meanRR;
}

int TMeasZ8::AverageParam2(const series& v, int start, int end, const series& mask) {
  int s = start, e = std::min(end, static_cast<int>(mask.size()));
  ClampRange(v, s, e);
  std::int64_t sum = 0;
  int count = 0;
  for (int j = s; j < e; ++j)
    if (mask[j] == 1) {
      sum += v[j];
      ++count;
    }
  if (count > 0) return Narrow(RoundDiv64(sum, count));
  return AverageParam(v, start, end);
}

int TMeasZ8::AverageParam(const series& v, int start, int end) {
  int s = start, e = end;
  ClampRange(v, s, e);
  if (s < e) {
    const auto [mnIt, mxIt] = std::minmax_element(v.begin() + s, v.begin() + e);
    const std::int32_t mn = *mnIt, mx = *mxIt;
    std::int64_t sum = 0;
    int count = 0;
    for (int j = s; j < e; ++j)
      if (v[j] != mn && v[j] != mx) {
        sum += v[j];
        ++count;
      }
    if (count > 0) return Narrow(RoundDiv64(sum, count));
  }
  return AvrValInt(v, start, end);
}

int TMeasZ8::AvrValInt(const series& v, int start, int end) {
  if (start >= end) {
    // An empty range stands for its first value; 0 when that lies outside v.
    return start >= 0 && start < static_cast<int>(v.size()) ? v[start] : 0;
  }
  int s = start, e = end;
  ClampRange(v, s, e);
  if (s >= e) return 0;
  std::int64_t sum = 0;
  for (int j = s; j < e; ++j) sum += v[j];
  return Narrow(RoundDiv64(sum, e - s));
}

int TMeasZ8::student(const series& v, int count, int* lower, int* upper) {
  const int cnt = std::min(count, static_cast<int>(v.size()));
  std::vector<std::int32_t> x;
  x.reserve(static_cast<std::size_t>(std::max(maxBeats, std::max(cnt, 0))));
  for (int i = 0; i < cnt; ++i)
    if (v[i] != 0) x.push_back(v[i]);
  const int n = static_cast<int>(x.size());
  if (count <= 1 || n <= 1) return 0;

  float sum = 0.0f;
  for (const std::int32_t xi : x) sum = static_cast<float>(LD(sum) + xi);
  const float m = static_cast<float>(LD(sum) / n);
  float sq = 0.0f;
  for (const std::int32_t xi : x) {
    const LD d = LD(xi) - m;
    sq = static_cast<float>(LD(sq) + d * d);
  }
  const float sd = static_cast<float>(std::sqrt(LD(sq) / (n - 1)));
  const LD half = LD(T95ForCount(n)) * sd / std::sqrt(LD(n));
  const int lo = z8num::RoundInt(LD(m) - half);
  const int hi = z8num::RoundInt(LD(m) + half);
  *lower = lo;
  *upper = hi;

  std::int64_t inSum = 0;
  int inCount = 0;
  for (const std::int32_t xi : x)
    if (xi >= lo && xi <= hi) {
      inSum += xi;
      ++inCount;
    }
  if (inCount == 0) return z8num::RoundInt(m);
  return z8num::RoundInt(LD(inSum) / inCount);
}

int TMeasZ8::Round0_5(float x) {
  const int a = z8num::TruncInt(x);
  // Beyond the 32-bit range the truncation has saturated: a step further would
  // overflow (one full-scale sample reaches here through Alignment).
  if (std::fabs(LD(x) - a) > 0.5L) {
    if (x < 0) return a == std::numeric_limits<int>::min() ? a : a - 1;
    return a == std::numeric_limits<int>::max() ? a : a + 1;
  }
  return a;
}

int TMeasZ8::FuncLevel(const series& v, int first, int last) {
  if (v.empty()) return 0;
  const int size = static_cast<int>(v.size());
  first = std::clamp(first, 0, size - 1);
  last = std::min(last, size - 1);
  if (last <= first) return v[first];
  const auto [mnIt, mxIt] = std::minmax_element(v.begin() + first, v.begin() + last);
  const std::int32_t mn = *mnIt, mx = *mxIt;
  // The histogram of the values, as sorted runs: its size follows the range's
  // length, not its amplitude spread.
  std::vector<std::int32_t> vals;
  vals.reserve(static_cast<std::size_t>(last - first + 1));
  for (int i = first; i <= last; ++i)
    if (v[i] >= mn && v[i] <= mx) vals.push_back(v[i]);
  std::sort(vals.begin(), vals.end());
  std::size_t peak = 0;
  std::vector<std::int32_t> modal;
  for (std::size_t i = 0; i < vals.size();) {
    std::size_t j = i;
    while (j < vals.size() && vals[j] == vals[i]) ++j;
    const std::size_t run = j - i;
    if (run > peak) {
      peak = run;
      modal.assign(1, vals[i]);
    } else if (run == peak) {
      modal.push_back(vals[i]);
    }
    i = j;
  }
  const std::size_t k = modal.size();
  return modal[(k + 1) / 2 - 1];
}

int TMeasZ8::Square(const series& v, int from, int to) {
  int s = from, e = to;
  ClampRange(v, s, e);
  e = std::min(e, s + static_cast<int>(work.size()));
  std::int64_t sum = 0;
  // Forward copy: safe when v is `work` itself, since from >= 0.
  for (int i = s; i < e; ++i) {
    const std::int64_t a = v[i] < 0 ? -static_cast<std::int64_t>(v[i]) : v[i];
    work[i - s] = Narrow(a);
    sum += a;
  }
  return Narrow(sum);
}

void TMeasZ8::SquareQRS(const series& s, const series& onsets, const series& ends) {
  const int size = static_cast<int>(s.size());
  const int last = std::min({beatCount, maxBeats - 1, static_cast<int>(onsets.size()) - 1,
                             static_cast<int>(ends.size()) - 1});
  for (int b = 1; b <= last; ++b) {
    const int on = onsets[b];
    // A beat without an onset on this lead has no area.
    if (on < 0 || on >= size) {
      qrsArea[0][b] = NotDefined;
      continue;
    }
    int len = Narrow(static_cast<std::int64_t>(ends[b]) - on);
    len = std::min({len, 199 * rateFactor, size - 1 - on, static_cast<int>(work.size()) - 1});
    for (int j = 0; j <= len; ++j) work[j] = s[on + j];
    CorComplex(work, 0, len);
    qrsArea[0][b] = Square(work, 0, len);
  }
}

void TMeasZ8::Alignment(int lead, int rate) {
  if (lead < 0 || lead >= 12) return;
  series& x = filtered[lead];
  const int n = std::min(sampleCount, static_cast<int>(x.size()));
  const int w = rate / 2;
  const int h = w / 2;
  if (h < 1 || n < h + 270 || n < 2 * h + 1 || static_cast<int>(work.size()) < n) return;
  for (const auto& d : detLead)
    if (static_cast<int>(d.size()) < 252) return;

  // Baseline B: moving average of x over i-H+1 .. i+H-1 with x[i] counted twice.
  series& base = work;
  std::fill(base.begin(), base.begin() + n, 0);
  std::fill(detLead[0].begin(), detLead[0].begin() + n, 0);
  const z8num::DivideBy mean(w);
  auto movingAverage = [n, h, &mean](const series& in, series& out) {
    std::int64_t back = 0, ahead = 0;  // in[i-H+1 .. i], in[i .. i+H-1]
    for (int k = 0; k < h; ++k) {
      back += in[h - k];
      ahead += in[h + k];
    }
    for (int i = h; i <= n - h - 1; ++i) {
      if (i > h) {
        back += static_cast<std::int64_t>(in[i]) - in[i - h];
        ahead += static_cast<std::int64_t>(in[i + h - 1]) - in[i - 1];
      }
      out[i] = Narrow(mean(back + ahead));
    }
  };
  movingAverage(x, base);

  // Extrapolate the head B[0..249] from B[H..H+249] by the Newton forward
  // polynomial of the lowest order whose differences have settled.
  for (int j = 0; j < 250; ++j) detLead[0][j] = base[h + j];
  int c = 0;
  int order = 12;
  for (int k = 0; k <= 10; ++k) {
    for (int j = 0; j <= 250 - k; ++j) {
      const std::int64_t diff = static_cast<std::int64_t>(detLead[k][j + 1]) - detLead[k][j];
      detLead[k + 1][j] = static_cast<std::int32_t>(diff);
      if (diff >= -1 && diff <= 1) ++c;
    }
    if (c > 240 - k) {
      order = k + 1;
      break;
    }
  }
  // Orders 5 and above leave the head of B at 0.
  if (order <= 4) {
    std::array<std::int64_t, 5> coef{};
    for (int i = 0; i <= order; ++i) coef[i] = detLead[i][0];
    // A curved polynomial carried 250 samples back from a noisy baseline runs
    // away (a second difference of 1 alone adds 31375 units, some 5 mV) and the
    // artefact then swamps the detection threshold of the whole record. The
    // curved orders are therefore held inside the range the baseline itself
    // spans, widened by the straight-line extrapolation of its first step.
    const auto [lo, hi] = std::minmax_element(base.begin() + h, base.begin() + h + 250);
    const std::int64_t observedLo = *lo, observedHi = *hi;
    for (int i = 249; i >= 0; --i) {
      const std::int64_t t = i - 250;
      const std::int64_t u = coef[0] + t * coef[1] + t * (t - 1) * coef[2] / 2;
      std::int32_t value = 0;
      switch (order) {
        case 1:
          value = static_cast<std::int32_t>(coef[0] + t * coef[1]);
          break;
        case 2:
          value = Round0_5(static_cast<float>(u));
          break;
        case 3:
          value = Round0_5(static_cast<float>(u + t * (t - 1) * (t - 2) * coef[3] / 6));
          break;
        default:
          value = Round0_5(static_cast<float>(LD(u) + LD(t * (t - 1) * (t - 2) * coef[3]) / 6 +
                                              LD(t * (t - 1) * (t - 2) * (t - 3) * coef[4]) / 24));
          break;
      }
      if (order >= 2) {
        const std::int64_t line = coef[0] + t * coef[1];
        value = Narrow(std::clamp<std::int64_t>(value, std::min(observedLo, line),
                                                std::max(observedHi, line)));
      }
      base[i] = value;
    }
  }

  // Trend T: the same moving average over B, its last H values held constant.
  series& trend = detLead[0];
  std::fill(trend.begin(), trend.begin() + n, 0);
  movingAverage(base, trend);
  for (int j = n - h; j < n; ++j) trend[j] = trend[n - h - 1];

  std::int64_t d = 0;
  for (int k = 0; k < 20; ++k) d += static_cast<std::int64_t>(base[250 + k]) - trend[250 + k];
  const int offset = Round0_5(static_cast<float>(0.05L * d));
  for (int j = 0; j < h; ++j) trend[j] = Narrow(static_cast<std::int64_t>(base[j]) - offset);
  for (int j = 0; j < n; ++j) x[j] = Narrow(static_cast<std::int64_t>(x[j]) - trend[j]);
}

void TMeasZ8::Korr_t_end() {
  series& te = tEnd[0];
  const series& qe = qrsEnd[0];
  const int last = std::min(beatCount, maxBeats - 1);
  if (last < 1) return;
  if (te[1] == 0) {
    for (int i = 2; i <= last; ++i)
      if (te[i] != 0) {
        te[1] = Narrow(static_cast<std::int64_t>(te[i]) - qe[i] + qe[1]);
        break;
      }
  }
  for (int i = 2; i <= last - 1; ++i)
    if (te[i] == 0) te[i] = Narrow(static_cast<std::int64_t>(qe[i]) + te[i - 1] - qe[i - 1]);
}

void TMeasZ8::Korr_q(int lead, int end, int* count, int start) {
  if (lead < 0 || lead >= 12) return;
  const series& src = filtered[lead];
  std::copy(src.begin(), src.begin() + std::min(src.size(), work.size()), work.begin());
  const series& s = work;
  const int n = static_cast<int>(std::min(src.size(), work.size()));
  if (start >= end) return;
  if (start < 0 || end < 2 || end + 2 >= n) return;
  std::int64_t sum = 0;
  for (int i = start; i < end; ++i) sum += s[i];
  const std::int64_t a = std::llabs(sum / (end - start));
  // A zero mean magnitude takes the finest scale.
  const int q = a >= 1000 ? 100 : a >= 100 ? 10 : 1;
  auto at = [&](int i) { return s[i] / q; };
  int steps = 0;
  if (at(end + 2) < at(end - 2)) {
    while (at(end) < at(end - 1) && start < end) {
      --end;
      ++steps;
    }
  } else if (at(end - 2) < at(end + 2)) {
    while (at(end - 1) < at(end) && start < end) {
      --end;
      ++steps;
    }
  } else {
    return;
  }
  *count = steps;
}
