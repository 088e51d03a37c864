// P-wave and T-wave analysis: phases, amplitudes and peaks of the waves inside
// their boundaries, on the averaged complex and on every beat.
//
// Input: the filtered leads and averaged complexes (library amplitude unit), the
// P and T boundaries and the isoline level of every beat. Positions are samples;
// every time constant is a multiple of rateFactor (4 ms), amplitude limits are in
// the library's unit. A wave is split into at most two phases at the first place
// where the detrended wave keeps the opposite sign of its stable start for the
// whole test span; each phase is measured at its first extreme of the phase's
// polarity. Limits: a P wave of 200 * rateFactor samples or more ends the P
// analysis of its lead; a T wave is measured on at most its first 200 (12-lead)
// or 300 (single lead) * rateFactor samples.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "measure/measz8.h"

int TMeasZ8::WaveSign(const series& v, int first, int last) {
  first = std::max(first, 0);
  last = std::min(last, static_cast<int>(v.size()) - 1);
  std::int64_t positive = 0, nonPositive = 0;
  for (int i = first; i <= last; ++i) (v[i] > 0 ? positive : nonPositive) += v[i];
  return -nonPositive > positive ? -1 : 1;
}

namespace {

using series = TMeasZ8::series;

enum class WaveKind { P, T12, T1 };

// Buffer positions beyond the copied segment read as 0.
std::int64_t At(const series& b, int j) {
  return j >= 0 && j < static_cast<int>(b.size()) ? b[j] : 0;
}

struct Phase {
  int amplitude = 0;
  int peak = 0;
  int range = 0;  // max - min of the phase's samples
};

// The phase over src[from, to) (to > from): its first extreme of the given polarity.
Phase MeasurePhase(const series& src, int from, int to, int polarity, int level) {
  int mx = src[from], mn = src[from], mxPos = from, mnPos = from;
  for (int j = from + 1; j < to; ++j) {
    if (src[j] > mx) {
      mx = src[j];
      mxPos = j;
    }
    if (src[j] < mn) {
      mn = src[j];
      mnPos = j;
    }
  }
  Phase p;
  p.range = mx - mn;
  if (polarity > 0) {
    p.amplitude = mx - level;
    p.peak = mxPos;
  } else {
    p.amplitude = mn - level;
    p.peak = mnPos;
  }
  return p;
}

struct WaveShape {
  bool biphasic = false;
  int split = 0;         // absolute position of the phase change
  Phase first, second;
  int firstPolarity = 1, secondPolarity = 1;
};

// The phase split shared by the P and T analyses, for one element: the wave
// src[s .. s + n] measured from `level`.
WaveShape SplitWave(TMeasZ8& m, WaveKind kind, const series& src, int s, int n,
                           int level) {
  const int r = m.rateFactor;
  const int bufferLength = kind == WaveKind::T1 ? 300 * r : 200 * r;
  series b(static_cast<std::size_t>(std::max(bufferLength, 1)), 0);
  for (int j = 0; j <= n && j < bufferLength; ++j) b[j] = src[s + j] - src[s];
  m.CorComplex(b, 0, n);

  // Stable start: the first place whose sign holds over the next few samples.
  int k = 0;
  if (kind == WaveKind::P) {
    for (int c = 0; c < 10 * r; ++c) {
      bool holds = true;
      for (int d = 1; d <= 7 && holds; ++d) holds = At(b, c) * At(b, c + d) > 0;
      if (holds) {
        k = c;
        break;
      }
    }
  } else {
    for (int c = 0; c < 20 * r; ++c)
      if (At(b, c) * At(b, c + 3 * r) > 0 && At(b, c + 3 * r) * At(b, c + 7 * r) > 0) {
        k = c;
        break;
      }
  }

  WaveShape w;
  int l = -1;
  if (b[k] != 0) {
    const bool p = kind == WaveKind::P;
    const int margin = p ? 7 * r : 10 * r;
    const int minDistance = p ? 7 : 10 * r;
    const std::initializer_list<int> pOffsets = {0, 1, 2, 3, 4, 5, 6, 7};
    const std::initializer_list<int> tOffsets = {0, 3 * r, 5 * r, 7 * r, 9 * r, 11 * r};
    const auto& offsets = p ? pOffsets : tOffsets;
    for (int c = k; c < n - margin; ++c) {
      if (c - k <= minDistance) continue;
      bool opposite = true;
      for (const int d : offsets)
        if (!(b[k] * At(b, c + d) < 0)) {
          opposite = false;
          break;
        }
      if (opposite) {
        l = c;
        break;
      }
    }
    // A P phase shorter than a fifth of the wave is no phase of its own.
    if (p && l >= 0 && (static_cast<double>(l) < 0.2 * n || static_cast<double>(n - l) < 0.2 * n))
      l = -1;
  }

  if (l < 0) {
    w.firstPolarity = m.WaveSign(b, 0, n);
    w.first = MeasurePhase(src, s, s + n, w.firstPolarity, level);
  } else {
    w.biphasic = true;
    w.split = s + l;
    w.firstPolarity = m.WaveSign(b, 0, l);
    w.secondPolarity = m.WaveSign(b, l, n);
    w.first = MeasurePhase(src, s, s + l, w.firstPolarity, level);
    w.second = MeasurePhase(src, s + l, s + n, w.secondPolarity, level);
  }
  return w;
}

// The usable boundaries of one element: both defined, inside the source, e > s > 0.
bool InsideSource(const series& src, int s, int e) {
  return s > 0 && e > s && e < static_cast<int>(src.size());
}

int ClampP(int amplitude, int polarity) {
  return polarity > 0 ? std::max(amplitude, 2) : std::min(amplitude, -2);
}

}  // namespace

void TMeasZ8::AnalizWaveP(const series& signal, const series& avg, const series& onsets,
                          const series& ends, const series& levels, int lead) {
  if (lead < 0 || lead >= 12 || rateFactor <= 0) return;
  series& amp1 = pPhaseAmp[2 * lead];
  series& amp2 = pPhaseAmp[2 * lead + 1];
  series& dur1 = pPhaseDur[2 * lead];
  series& dur2 = pPhaseDur[2 * lead + 1];
  const int bufferLength = 200 * rateFactor;
  const int last = std::min({beatCount, static_cast<int>(onsets.size()) - 1,
                             static_cast<int>(ends.size()) - 1, static_cast<int>(levels.size()) - 1,
                             static_cast<int>(amp1.size()) - 1});
  for (int i = 0; i <= last; ++i) {
    const int s = onsets[i], e = ends[i];
    // Without a level the amplitude has no reference: the element is not measured.
    if (s == NotDefined || e == NotDefined || levels[i] == NotDefined) continue;
    const series& src = i == 0 ? avg : signal;
    if (!InsideSource(src, s, e)) {
      amp1[i] = amp2[i] = dur1[i] = dur2[i] = 0;
      continue;
    }
    const int n = e - s;
    if (n >= bufferLength) break;
    const WaveShape w = SplitWave(*this, WaveKind::P, src, s, n, levels[i]);
    amp1[i] = ClampP(w.first.amplitude, w.firstPolarity);
    if (w.biphasic) {
      dur1[i] = w.split - s;
      amp2[i] = ClampP(w.second.amplitude, w.secondPolarity);
      dur2[i] = e - w.split;
    } else {
      dur1[i] = n;
    }
  }
}

namespace {

struct TPhases {
  int a1 = 0, a2 = 0, p1 = 0, p2 = 0;
};

// Small phases go, a lone second phase becomes the first, a second phase below a
// quarter of the first goes; in a 12-lead T two phases of one sign become one.
void PostProcessT(TPhases& t, bool twelveLead) {
  if (std::abs(t.a1) < 15 && std::abs(t.a2) >= 15) {
    t.a1 = t.a2;
    t.p1 = t.p2;
    t.a2 = 0;
    t.p2 = 0;
  } else if (std::abs(t.a2) < 15) {
    t.a2 = 0;
  }
  if (t.a2 != 0 && std::abs(t.a2) < std::abs(t.a1) * 25 / 100) t.a2 = 0;
  if (twelveLead) {
    if (t.a1 > 0 && t.a2 > 0) {
      t.a1 = std::max(t.a1, t.a2);
      t.a2 = 0;
    } else if (t.a1 < 0 && t.a2 < 0) {
      t.a1 = std::min(t.a1, t.a2);
      t.a2 = 0;
    }
  }
}

}  // namespace

void TMeasZ8::AnalizWaveT_12(const series& signal, const series& avg, const series& starts,
                             const series& ends, const series& levels, int lead) {
  if (lead < 0 || lead >= 12 || rateFactor <= 0) return;
  series& out1 = tPhaseAmp[2 * lead];
  series& out2 = tPhaseAmp[2 * lead + 1];
  const int bufferLength = 200 * rateFactor;
  const int last = std::min({beatCount, static_cast<int>(starts.size()) - 1,
                             static_cast<int>(ends.size()) - 1, static_cast<int>(levels.size()) - 1,
                             static_cast<int>(out1.size()) - 1});
  int peak0 = 0;
  for (int i = 0; i <= last; ++i) {
    const int s = starts[i];
    const int e = ends[i];
    if (s == NotDefined || e == NotDefined || levels[i] == NotDefined) continue;
    const series& src = i == 0 ? avg : signal;
    if (!InsideSource(src, s, e)) continue;
    int n = e - s;
    if (n >= bufferLength - 1) n = bufferLength - 1;  // measured on its first samples
    const WaveShape w = SplitWave(*this, WaveKind::T12, src, s, n, levels[i]);
    TPhases t;
    t.a1 = w.first.amplitude;
    t.p1 = w.first.peak;
    if (w.biphasic) {
      t.a2 = w.second.amplitude;
      t.p2 = w.second.peak;
    }
    PostProcessT(t, true);
    out1[i] = t.a1;
    out2[i] = t.a2;
    if (i == 0) peak0 = t.p1;
  }
  if (lead < static_cast<int>(tPeak.size())) tPeak[lead] = peak0;
}

void TMeasZ8::AnalizWaveT(const series& signal, series& starts, series& ends,
                          const series& levels) {
  if (rateFactor <= 0) return;
  series& out1 = tPhaseAmp[0];
  series& out2 = tPhaseAmp[1];
  const int bufferLength = 300 * rateFactor;
  const int last = std::min({beatCount, static_cast<int>(starts.size()) - 1,
                             static_cast<int>(ends.size()) - 1, static_cast<int>(levels.size()) - 1,
                             static_cast<int>(out1.size()) - 1, static_cast<int>(tPeak.size()) - 1,
                             static_cast<int>(tAmplitude.size()) - 1});
  if (last < 0) return;
  std::vector<TPhases> peaks(static_cast<std::size_t>(last) + 1);
  for (int i = 0; i <= last; ++i) {
    const int s = starts[i];
    const int e = ends[i];
    if (s == NotDefined || e == NotDefined || levels[i] == NotDefined) continue;
    if (!InsideSource(signal, s, e)) continue;
    int n = e - s;
    if (n >= bufferLength - 1) n = bufferLength - 1;  // measured on its first samples
    const WaveShape w = SplitWave(*this, WaveKind::T1, signal, s, n, levels[i]);
    TPhases t;
    if (!w.biphasic) {
      t.a1 = w.first.amplitude;
      t.p1 = w.first.peak;
    } else {
      // A phase of a biphasic T counts only with a swing of more than 50 units.
      if (w.first.range > 50) {
        t.a1 = w.first.amplitude;
        t.p1 = w.first.peak;
      }
      if (w.second.range > 50) {
        t.a2 = w.second.amplitude;
        t.p2 = w.second.peak;
      }
    }
    PostProcessT(t, false);
    out1[i] = t.a1;
    out2[i] = t.a2;
    peaks[i] = t;
  }
  for (int i = 0; i <= last; ++i) {
    const int a1 = out1[i], a2 = out2[i];
    if (a1 == 0 && a2 == 0) {
      starts[i] = ends[i] = NotDefined;
      tPeak[i] = tAmplitude[i] = NotDefined;
    } else if (std::abs(a2) < std::abs(a1)) {
      tPeak[i] = peaks[i].p1;
      tAmplitude[i] = a1;
    } else {
      tPeak[i] = peaks[i].p2;
      tAmplitude[i] = a2;
    }
  }
}

void TMeasZ8::Amplitude_R_T(const series& signal, const series& levels, const series& onsets,
                            const series& ends, const series& tEnds) {
  const int size = static_cast<int>(signal.size());
  const int last = std::min({beatCount - 1, static_cast<int>(levels.size()) - 1,
                             static_cast<int>(onsets.size()) - 1, static_cast<int>(ends.size()) - 1,
                             static_cast<int>(tEnds.size()) - 1,
                             static_cast<int>(rAmplitude.size()) - 1,
                             static_cast<int>(tPeak.size()) - 1});
  for (int i = 1; i <= last; ++i) {
    const int a = onsets[i], b = ends[i];
    // An R amplitude needs a level and a non-empty QRS inside the lead.
    if (a == NotDefined || b == NotDefined || levels[i] == NotDefined || a < 0 || b <= a ||
        b > size) {
      rAmplitude[i] = NotDefined;
      continue;
    }
    const auto it = std::max_element(signal.begin() + a, signal.begin() + b);
    rAmplitude[i] = *it - levels[i];
    rPosition[i] = static_cast<int>(it - signal.begin());
  }
  // A flat T top: the peak moves to the middle of the run of equal samples.
  for (int i = 1; i <= last; ++i) {
    const int te = tEnds[i], tp = tPeak[i];
    if (te == NotDefined || tp == NotDefined || tp < 0 || tp + 1 >= size) continue;
    if (signal[tp] != signal[tp + 1]) continue;
    int u = 0;
    for (int j = tp; j < te && j < size && signal[j] == signal[tp]; ++j) ++u;
    tPeak[i] = tp + u / 2;
  }
}
