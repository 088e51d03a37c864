// QRS waves and complex type (12-lead recordings): the QRS complex of each lead
// is split at the zero crossings of its detrended and smoothed samples into the
// waves Q, R, S, R' and S', each with an amplitude from the beat's level and a
// duration, on the averaged complex and on every typical beat; then the form of
// each accepted lead's averaged complex gets a numeric code.
//
// Positions are samples, the skipped wave start is rateFactor samples (4 ms);
// amplitude limits (30, 50 units) are in the library's unit and tuned for
// 1000 samples per second. Q, S and S' are stored as positive depths below the
// level. A QRS segment is measured on at most its first 500 * rateFactor samples;
// a beat with more than three crossings after pruning keeps no wave values.

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>

#include "measure/measz8.h"

namespace {

enum Wave { kQ = 0, kR = 1, kS = 2, kR2 = 3, kS2 = 4 };

}  // namespace

int TMeasZ8::CurrentMaximum(const series& v, int first, int last) {
  const int size = static_cast<int>(v.size());
  for (int i = std::max(first + 4, 4); i <= last - 4 && i + 4 < size; ++i) {
    const std::int64_t x = v[i];
    if (x - v[i - 4] >= 2 && x - v[i - 3] >= 2 && x > v[i - 2] && x > v[i - 1] && x >= v[i + 1] &&
        x >= v[i + 2] && x >= v[i + 3] && x > v[i + 4] && i > last / 4)
      return i;
  }
  return first;
}

int TMeasZ8::CurrentMinimum(const series& v, int first, int last) {
  const int size = static_cast<int>(v.size());
  for (int i = std::max(first + 4, 4); i <= last - 4 && i + 4 < size; ++i) {
    const std::int32_t x = v[i];
    if (x <= v[i - 4] && x <= v[i - 3] && x < v[i - 2] && x < v[i - 1] && x <= v[i + 1] &&
        x <= v[i + 2] && x <= v[i + 3] && x < v[i + 4])
      return i;
  }
  return first;
}

namespace {

struct WaveRange {
  int vmax = 0, vmin = 0;
};

// Extremes of source[waveStart + rateFactor, waveEnd); a wave no longer than
// rateFactor samples (an empty or inverted range) reads the sample at its end.
WaveRange RangeOf(const TMeasZ8::series& source, int waveStart, int waveEnd, int rateFactor) {
  const int from = waveStart + rateFactor;
  if (from >= waveEnd) return {source[waveEnd], source[waveEnd]};
  const auto [mn, mx] = std::minmax_element(source.begin() + from, source.begin() + waveEnd);
  return {*mx, *mn};
}

// The ten wave values of one element of one lead.
class WaveValues {
 public:
  WaveValues(TMeasZ8& m, int lead, int element) : m_(m), lead_(lead), i_(element) {}
  std::int32_t& A(int w) { return m_.qrsWaveAmp[5 * lead_ + w][i_]; }
  std::int32_t& D(int w) { return m_.qrsWaveDur[5 * lead_ + w][i_]; }
  void Fill(int v) {
    for (int w = 0; w < 5; ++w) A(w) = D(w) = v;
  }
  // Adds d to the duration of the first wave of `order` whose duration is not 0.
  void AddToFirst(std::initializer_list<int> order, int d) {
    for (const int w : order)
      if (D(w) != 0) {
        D(w) += d;
        return;
      }
  }

 private:
  TMeasZ8& m_;
  int lead_, i_;
};

}  // namespace

void TMeasZ8::Vawe1(const series& source, const series& y, int segmentStart, int element,
                    int level, int waveStart, int waveEnd, int lead) {
  WaveValues v(*this, lead, element);
  const int r = rateFactor;
  if (waveStart + r >= waveEnd) {
    v.A(kQ) = v.D(kQ) = 0;
    return;
  }
  const WaveRange g = RangeOf(source, waveStart, waveEnd, r);
  const int d = waveEnd - waveStart;
  if (WaveSign(y, waveStart + r - segmentStart, waveEnd - segmentStart) > 0) {
    const int m1 = CurrentMaximum(y, 0, waveEnd - waveStart);
    const int m2 = CurrentMaximum(y, m1, waveEnd - waveStart);
    if (m1 == m2) {
      v.A(kR) = g.vmax - level;
      v.D(kR) = d;
    } else {
      const int x1 = source[waveStart + m1] - level;
      const int x2 = source[waveStart + m2] - level;
      // A small first hump before the main one is not an R of its own.
      if (x1 < 30 && x1 < x2) {
        v.A(kR) = x2;
        v.D(kR) = d;
      } else {
        v.A(kR) = x1;
        v.D(kR) = d;
        v.A(kR2) = x2;
      }
    }
  } else {
    v.A(kQ) = level - g.vmin;
    v.D(kQ) = d;
  }
}

void TMeasZ8::Vawe2(const series& source, const series& y, int segmentStart, int element,
                    int level, int waveStart, int waveEnd, int lead) {
  WaveValues v(*this, lead, element);
  const int a = segmentStart;
  const WaveRange g = RangeOf(source, waveStart, waveEnd, rateFactor);
  const int d = waveEnd - waveStart;
  if (WaveSign(y, waveStart - a, waveEnd - a) > 0) {
    const int m1 = CurrentMaximum(y, waveStart - a, waveEnd - a);
    const int m2 = (waveEnd - a) - m1 > 10 ? CurrentMaximum(y, m1, waveEnd - a) : m1;
    if (m1 == m2) {
      const int w = v.A(kR) == 0 ? kR : kR2;
      v.A(w) = g.vmax - level;
      v.D(w) = d;
    } else {
      v.A(kR) = source[a + m1] - level;
      v.D(kR) = d;
      v.A(kR2) = source[a + m2] - level;
    }
  } else {
    const int m1 = CurrentMinimum(y, waveStart - a, waveEnd - a);
    const int m2 = CurrentMinimum(y, m1, waveEnd - a);
    if (m1 == m2) {
      v.A(kS) = level - g.vmin;
      v.D(kS) = d;
    } else {
      v.A(kS) = level - source[a + m1];
      v.D(kS) = d;
      v.A(kS2) = level - source[a + m2];
    }
  }
}

void TMeasZ8::Vawe3(const series& source, const series& y, int segmentStart, int element,
                    int level, int waveStart, int waveEnd, int lead) {
  WaveValues v(*this, lead, element);
  const int r = rateFactor;
  const WaveRange g = RangeOf(source, waveStart, waveEnd, r);
  const int d = waveEnd - waveStart;
  if (WaveSign(y, waveStart + r - segmentStart, waveEnd - segmentStart) > 0) {
    if (g.vmax >= level) {
      v.A(kR2) = g.vmax - level;
      v.D(kR2) = d;
    }
  } else {
    const int w = v.A(kS) == 0 ? kS : kS2;
    v.A(w) = level - g.vmin;
    v.D(w) = d;
  }
}

void TMeasZ8::Vawe4(const series& source, const series& y, int segmentStart, int element,
                    int level, int waveStart, int waveEnd, int lead) {
  WaveValues v(*this, lead, element);
  const int r = rateFactor;
  const WaveRange g = RangeOf(source, waveStart, waveEnd, r);
  const int d = waveEnd - waveStart;
  const bool positive =
      WaveSign(y, waveStart + r - segmentStart, waveEnd - segmentStart) > 0;
  if (positive && g.vmax >= level && g.vmax - level > v.A(kR2)) {
    v.A(kR2) = g.vmax - level;
    v.D(kR2) = d;
  } else if (!positive && g.vmin <= level) {
    v.A(kS2) = level - g.vmin;
    v.D(kS2) = d;
  } else {
    v.AddToFirst({kS2, kR2, kS, kR, kQ}, d);
  }
}

void TMeasZ8::QRS_Wave(const series& signal, const series& avg, const series& onsets,
                       const series& ends, const series& pEnds, const series& areas,
                       const series& levels, int lead) {
  if (lead < 0 || lead >= 12 || rateFactor <= 0) return;
  const int r = rateFactor;
  const int ySize = 500 * r;
  const int last = std::min({beatCount, static_cast<int>(onsets.size()) - 1,
                             static_cast<int>(ends.size()) - 1, static_cast<int>(pEnds.size()) - 1,
                             static_cast<int>(areas.size()) - 1, static_cast<int>(levels.size()) - 1,
                             static_cast<int>(leadBeatMask[0].size()) - 1,
                             static_cast<int>(qrsWaveAmp[5 * lead].size()) - 1});
  series y(static_cast<std::size_t>(ySize), 0);
  series crossings(10, 0);

  for (int i = 0; i <= last; ++i) {
    WaveValues v(*this, lead, i);
    const int level = levels[i];
    if (leadBeatMask[0][i] == 0 || onsets[i] == NotDefined || ends[i] == NotDefined ||
        pEnds[i] == NotDefined || areas[i] == NotDefined || level == NotDefined) {
      v.Fill(NotDefined);
      continue;
    }
    const series& src = i == 0 ? avg : signal;
    int a = onsets[i];
    int b = ends[i];
    // A segment that is empty or leaves the lead has no waves to measure.
    if (a < 0 || b <= a || b >= static_cast<int>(src.size())) {
      v.Fill(NotDefined);
      continue;
    }
    v.Fill(0);
    int n = std::min(b - a, ySize - 1);
    b = a + n;
    const int onset = a, end = b;

    std::fill(y.begin(), y.end(), 0);
    for (int j = 0; j <= n; ++j) y[j] = src[a + j] - src[a];
    CorComplex(y, 0, n);
    for (int pass = 0; pass < 10; ++pass) FiltrZag3(y, 0, n);

    int count = 0;
    int f = 0;
    while (f <= n && y[f] == 0) ++f;
    if (f <= n) {
      int ref = f;
      for (int m = f; m < n - r && count < 10; ++m)
        if (static_cast<std::int64_t>(y[ref]) * y[m] < 0) {
          crossings[count++] = a + m;
          ref = m;
        }
    }
    // A last crossing followed by nothing but one monotone run to the end is the
    // complex's tail, not the start of a wave.
    if (count > 0) {
      int j = crossings[count - 1] - a;
      while (j < n && y[j] == y[j + 1]) ++j;
      if (j < n) {
        if (y[j] < y[j + 1])
          while (j < n && y[j] <= y[j + 1]) ++j;
        else
          while (j < n && y[j + 1] <= y[j]) ++j;
      }
      if (j >= n) --count;
    }
    corr_gran_vawe(crossings, &count, &a, &b, y);
    if (count > 3) {
      if (i != 0) continue;  // a noisy beat keeps no wave values
      count = 3;
    }

    // The source keeps rising or falling from c to the segment end.
    auto notMonotone = [&](int c) {
      int j = c;
      while (j < b && src[j] == src[j + 1]) ++j;
      if (j < b) {
        if (src[j] < src[j + 1])
          while (j < b && src[j] <= src[j + 1]) ++j;
        else
          while (j < b && src[j + 1] <= src[j]) ++j;
      }
      return j < b;
    };
    switch (count) {
      case 0:
        Vawe1(src, y, a, i, level, a, b, lead);
        break;
      case 1:
        Vawe1(src, y, a, i, level, a, crossings[0], lead);
        if (notMonotone(crossings[0])) Vawe2(src, y, a, i, level, crossings[0], b, lead);
        if (i == 0 && v.A(kR2) < 0) v.A(kR2) = 0;
        break;
      case 2:
        Vawe1(src, y, a, i, level, a, crossings[0], lead);
        Vawe2(src, y, a, i, level, crossings[0], crossings[1], lead);
        if (notMonotone(crossings[1])) Vawe3(src, y, a, i, level, crossings[1], b, lead);
        if (i == 0 && v.A(kS) < 0) v.A(kS) = 0;
        break;
      default:
        Vawe1(src, y, a, i, level, a, crossings[0], lead);
        Vawe2(src, y, a, i, level, crossings[0], crossings[1], lead);
        Vawe3(src, y, a, i, level, crossings[1], crossings[2], lead);
        if (notMonotone(crossings[2])) Vawe4(src, y, a, i, level, crossings[2], b, lead);
        break;
    }

    // Ripple cut off at the borders still belongs to the outer waves.
    if (a > onset) v.AddToFirst({kQ, kR, kS}, a - onset);
    if (b < end) v.AddToFirst({kS2, kR2, kS, kR, kQ}, end - b);

    // Waves too small to count are folded into their neighbours.
    if (v.A(kQ) != 0 && v.A(kQ) < 30 && v.A(kR) == 0 && v.A(kS) > 50) {
      v.A(kR) = 50;
      v.D(kR) = v.D(kQ);
      v.A(kQ) = v.D(kQ) = 0;
    }
    if (v.A(kQ) < 50) {
      v.A(kQ) = 0;
      v.AddToFirst({kR, kS, kR2, kS2}, v.D(kQ));
      v.D(kQ) = 0;
    }
    if (v.A(kR) != 0 && v.A(kR) < 50) v.A(kR) = 50;
    if (v.A(kS) != 0 && v.A(kS) < 50 && v.A(kS2) > 50 && v.A(kR2) == 0) {
      v.A(kS) = v.A(kS2);
      v.A(kS2) = 0;
      v.D(kS) += v.D(kS2);
      v.D(kS2) = 0;
    } else if (v.A(kS) < 50) {
      v.A(kS) = 0;
      if (v.D(kR) != 0)
        v.D(kR) += v.D(kS);
      else if (v.D(kQ) != 0)
        v.D(kQ) += v.D(kS);
      v.D(kS) = 0;
    }
    if (v.A(kR2) < 50) {
      v.A(kR2) = 0;
      v.AddToFirst({kS, kR, kQ}, v.D(kR2));
      v.D(kR2) = 0;
    }
    if (v.A(kS2) < 50) {
      v.A(kS2) = 0;
      v.AddToFirst({kR2, kS, kR, kQ}, v.D(kS2));
      v.D(kS2) = 0;
    }
    if (v.A(kR) != 0 && v.A(kR2) != 0) {
      v.D(kR) += v.D(kR2);
      v.D(kR2) = 0;
    }
    if (v.A(kS) != 0 && v.A(kS2) != 0) {
      v.D(kS) += v.D(kS2);
      v.D(kS2) = 0;
    }
  }
}

namespace {

// How a row of the form table turns the amplitudes into a code.
enum class Rule { Plain, QR, RS, RPrime, SPrime, FourWay };

struct FormRow {
  bool q, r, s, r2Amp, r2Dur, s2Amp, s2Dur;
  Rule rule;
  int code;  // base code; the variants follow from the rule
};

constexpr std::array<FormRow, 18> kForms = {{
    {true, false, false, false, false, false, false, Rule::Plain, 1},
    {false, true, false, false, false, false, false, Rule::Plain, 2},
    {true, true, false, false, false, false, false, Rule::QR, 3},
    {false, true, true, false, false, false, false, Rule::RS, 4},
    {true, true, true, false, false, false, false, Rule::Plain, 5},
    {true, true, true, true, false, false, false, Rule::RPrime, 6},
    {true, true, true, false, false, true, false, Rule::SPrime, 7},
    {true, true, true, true, false, true, false, Rule::FourWay, 8},
    {false, true, true, true, false, false, false, Rule::RPrime, 9},
    {false, true, true, false, false, true, false, Rule::SPrime, 10},
    {false, true, true, true, false, true, false, Rule::FourWay, 11},
    {true, true, true, true, true, true, false, Rule::FourWay, 12},
    {true, true, true, true, true, false, false, Rule::RPrime, 13},
    {false, true, true, true, true, true, false, Rule::FourWay, 15},
    {false, true, true, true, true, false, false, Rule::RPrime, 16},
    {false, true, true, true, true, true, true, Rule::FourWay, 17},
    {true, true, false, true, false, false, false, Rule::RPrime, 18},
    {false, true, false, true, false, false, false, Rule::RPrime, 19},
}};

// The code of a row; 0 when the amplitudes leave it open (a four-way tie).
int FormCode(const FormRow& row, std::int64_t q, std::int64_t r, std::int64_t s, std::int64_t r2,
             std::int64_t s2) {
  const int c = row.code;
  switch (row.rule) {
    case Rule::Plain:
      return c;
    case Rule::QR:
      return q > 2 * r ? 31 : r > 2 * q ? 32 : c;
    case Rule::RS:
      return r > 2 * s ? 41 : s > 2 * r ? 42 : c;
    case Rule::RPrime:
      return r2 < r ? c : c * 10 + 1;
    case Rule::SPrime:
      return s2 < s ? c : c * 10 + 1;
    case Rule::FourWay:
      if (r2 == r || s2 == s) return 0;
      if (r2 < r) return s2 < s ? c : c * 10 + 2;
      return s2 < s ? c * 10 + 1 : c * 10 + 3;
  }
  return 0;
}

}  // namespace

void TMeasZ8::ComplexType(series& types, int leads) {
  const int count = std::min({leads, 12, static_cast<int>(types.size()),
                              static_cast<int>(leadValid.size())});
  for (int k = 0; k < count; ++k) {
    if (leadValid[k] == 0) continue;
    std::array<std::int32_t, 5> amp{}, dur{};
    bool measured = true;
    for (int w = 0; w < 5; ++w) {
      if (qrsWaveAmp[5 * k + w].empty() || qrsWaveDur[5 * k + w].empty()) {
        measured = false;
        break;
      }
      amp[w] = qrsWaveAmp[5 * k + w][0];
      dur[w] = qrsWaveDur[5 * k + w][0];
      measured = measured && amp[w] != NotDefined && dur[w] != NotDefined;
    }
    if (!measured) continue;
    const bool q = dur[kQ] != 0, r = dur[kR] != 0, s = dur[kS] != 0;
    const bool r2a = amp[kR2] != 0, r2d = dur[kR2] != 0, s2a = amp[kS2] != 0, s2d = dur[kS2] != 0;
    for (const FormRow& row : kForms) {
      if (row.q != q || row.r != r || row.s != s || row.r2Amp != r2a || row.r2Dur != r2d ||
          row.s2Amp != s2a || row.s2Dur != s2d)
        continue;
      const int code = FormCode(row, amp[kQ], amp[kR], amp[kS], amp[kR2], amp[kS2]);
      if (code != 0) types[k] = code;
      break;
    }
  }
}
