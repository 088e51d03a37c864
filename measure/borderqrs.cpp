// QRS boundaries: the onset and the end (J point) of every beat in every lead.
//
// CorComplex, the detrending of one complex shared by the boundary search, the
// QRS area and the wave analyses, lives here with the rest of the family.

#include <algorithm>
#include <array>

#include "measure/buffercache.h"
#include "measure/measz8.h"
#include "measure/numerics.h"

using LD = long double;

void TMeasZ8::CorComplex(series& v, int first, int last) {
  first = std::max(first, 0);
  last = std::min(last, static_cast<int>(v.size()) - 1);
  if (first >= last) return;
  // Single-precision slope and running correction, as the complexes were tuned with.
  const float slope = static_cast<float>((LD(v[first]) - v[last]) / (last - first));
  float acc = slope;
  v[0] = z8num::RoundInt(static_cast<float>(v[0]));
  for (int i = 1; i <= last; ++i) {
    const float y = static_cast<float>(LD(v[i]) + acc);
    acc = static_cast<float>(LD(acc) + slope);
    v[i] = z8num::RoundInt(y);
  }
}

// ---------------------------------------------------------------------------------
// QRS detection (UsGran and its steps).
//
// Input: the filtered, checked and aligned leads (filtered[k], library amplitude
// unit). The detection function sums, over the valid leads, the absolute
// differences of the 41 Hz low-passed lead at spans 2, 4, 6 and 8 samples; the
// peak search runs on it decimated by 4, so every detected position is a multiple
// of 4 samples. The decimated spans (a QRS window of at most 36 steps, a refractory
// 70 steps after each peak, 13 steps never searched at each end) are fixed numbers
// of steps: 144, 280 and 52 samples at 1000 samples per second, not scaled by the
// rate. Consequently the detector never reports two beats closer than 280 samples
// and records at most maxBeats - 1 beats.
//
// Every walk stays inside its vector; sums and products that can pass 32 bits are
// formed in 64 bits (the peak feature saturates at the 64-bit range, which no
// recording reaches).

namespace {

using z8num::Abs64;

// Moves v[from + 1 ..] down one place; the freed last element becomes 0.
void ShiftDown(std::vector<std::int32_t>& v, int from) {
  const int size = static_cast<int>(v.size());
  if (from < 0 || from >= size) return;
  for (int i = from; i + 1 < size; ++i) v[i] = v[i + 1];
  v[size - 1] = 0;
}

// Leading and trailing runs of zeros take the first and last nonzero value.
// False when every element is 0.
bool FillZeroEdges(std::vector<std::int32_t>& f, int n) {
  int first = 0;
  while (first < n && f[first] == 0) ++first;
  if (first == n) return false;
  int last = n - 1;
  while (last > first && f[last] == 0) --last;
  if (f[0] == 0)
    for (int i = 0; i < first; ++i) f[i] = f[first];
  if (f[n - 1] == 0)
    for (int i = last + 1; i < n; ++i) f[i] = f[last];
  return true;
}

// ((s / 128)^2 * a) / 128 in 64 bits, saturated.
std::int64_t PeakFeature(std::int64_t s, std::int64_t a) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::int64_t q = s / 128;
  std::int64_t q2 = 0, p = 0;
  if (__builtin_mul_overflow(q, q, &q2) || __builtin_mul_overflow(q2, a, &p)) return kMax / 128;
  return p / 128;
}

}  // namespace

int TMeasZ8::UsGran() {
  const int n = sampleCount;
  const int edge = 5 * rateFactor;
  for (int i = 0; i < leadCount && i < 12; ++i) {
    if (leadValid[i] == 0) continue;
    series& x = filtered[i];
    if (n > 2 * edge && static_cast<int>(x.size()) >= n) {
      std::fill(x.begin(), x.begin() + edge, x[edge]);
      std::fill(x.begin() + (n - edge), x.begin() + n, x[n - edge]);
    }
  }
  if (S_Lead() != 0) return 4;
  return checkDetectedBeats();
}

int TMeasZ8::checkDetectedBeats() {
  const int r = rateFactor;
  // The last window slot that the per-beat series hold.
  const int lastSlot = static_cast<int>(std::min({fiducial.size(), detQrsOnset.size() - 1,
                                                  detQrsEnd.size() - 1, rPeak.size()}));
  auto setFiducials = [&] {
    for (int k = 0; k < std::min(beatCount, lastSlot); ++k)
      fiducial[k] = (detQrsOnset[k + 1] + detQrsEnd[k + 1]) / 2;
  };
  setFiducials();
  RR_Int();
  if (meanRR > 420 * r) return 1;
  if (meanRR < 62 * r) return 2;

  // QRS-width filter: windows wider than 320 ms or narrower than 40 ms are no beats.
  bool removed = false;
  for (int k = 1; k <= std::min(beatCount, lastSlot);) {
    const int w = detQrsEnd[k] - detQrsOnset[k];
    if (w > 80 * r || w < 10 * r) {
      ShiftDown(rPeak, k - 1);
      ShiftDown(detQrsOnset, k);
      ShiftDown(detQrsEnd, k);
      ShiftDown(beatMask, k);
      ShiftDown(leadBeatMask[0], k);
      --beatCount;
      removed = true;
    } else {
      ++k;
    }
  }
  // The per-beat RR series and the fiducial points are read later beat by beat
  // (typical-beat marking, turbulence, capacity), so they must follow the beats
  // that are left, and the mean RR with them.
  if (removed) {
    std::fill(fiducial.begin(), fiducial.end(), 0);
    std::fill(rr.begin(), rr.end(), 0);
    setFiducials();
    RR_Int();
  }

  if (beatCount <= minBeats) return 4;
  if (beatCount >= maxBeats) return 6;
  return 0;
}

int TMeasZ8::S_Lead() {
  const int n = sampleCount;
  if (n < 16 || static_cast<int>(detFunction.size()) < n) return 4;
  std::vector<int> leads;
  for (int i = 0; i < leadCount && i < 12; ++i) {
    if (leadValid[i] == 0) continue;
    detLead[i].assign(filtered[i].begin(), filtered[i].begin() + n);
    Filtr_41(detLead[i], n);
    leads.push_back(i);
  }

  series& f = detFunction;
  for (int i = 0; i < 4; ++i) f[i] = f[n - 1 - i] = 0;
  for (int i = 4; i <= n - 5; ++i) {
    std::int64_t sum = 0;
    for (const int k : leads) {
      const series& d = detLead[k];
      for (int span = 1; span <= 4; ++span)
        sum += Abs64(static_cast<std::int64_t>(d[i + span]) - d[i - span]);
    }
    f[i] = z8num::Narrow(sum);
  }
  if (leadCount == 1) {
    for (int i = 0; i < n; ++i) f[i] = z8num::Narrow(static_cast<std::int64_t>(f[i]) * 6);
    for (int pass = 0; pass < 4; ++pass) FHenX(f, 10, n);
  }
  // A function without any nonzero value (every valid lead constant) holds no beat.
  if (!FillZeroEdges(f, n)) return 4;
  FHenX(f, 20, n);
  if (!FillZeroEdges(f, n)) return 4;

  // The peak search gets scratch of its own, so that the detection signals of
  // leads 0 and 1 survive it and need not be filtered a second time; `work` is
  // free here and written before every later read.
  series scratch;
  z8meas::TakeZeroed(scratch, static_cast<std::size_t>(n / 4));
  const int found = r_wave(work, scratch);
  z8meas::Release(scratch);
  if (found == 0) return 4;

  beatCount = 0;
  while (beatCount < maxBeats && rPeak[beatCount] != 0 && rPeak[beatCount] < n) ++beatCount;
  if (beatCount < minBeats) return 4;
  if (beatCount >= maxBeats) return 6;
  for (int k = 0; k < beatCount && k + 1 < maxBeats; ++k)
    fiducial[k] = (detQrsOnset[k + 1] + detQrsEnd[k + 1]) / 2;
  RR_Int();
  if (an_r(rPeak) != 0) return 4;
  return 0;
}

int TMeasZ8::r_wave(series& scratchA, series& scratchB) {
  const int n = sampleCount;
  series& f = detFunction;
  std::fill(rPeak.begin(), rPeak.end(), 0);
  if (maxBeats > 0) detQrsOnset[0] = detQrsEnd[0] = 0;
  const int m = n / 4;
  // Too short to hold one search window: no beat.
  if (m < 40 || static_cast<int>(scratchA.size()) < n || static_cast<int>(scratchB.size()) < m)
    return 1;

  FiltrZag3(f, 0, n - 1);
  series& a = scratchA;
  a[0] = f[0];
  a[1] = f[1];
  a[n - 2] = f[n - 2];
  a[n - 1] = f[n - 1];
  for (int i = 2; i <= n - 3; ++i)
    a[i] = static_cast<std::int32_t>((static_cast<std::int64_t>(f[i - 2]) + f[i - 1] +
                                      2 * static_cast<std::int64_t>(f[i]) + f[i + 1] + f[i + 2]) /
                                     6);
  // Decimation in place: D[k] = a[4k] only reads at or after the place it writes.
  series& dec = scratchA;
  for (int k = 0; 4 * k < n; ++k) dec[k] = a[4 * k];
  series& b = scratchB;
  for (int k = 3; k <= m - 4; ++k) {
    std::int64_t s = 0;
    for (int u = k - 3; u <= k + 3; ++u) s += dec[u];
    b[k] = static_cast<std::int32_t>(s / 7);
  }
  for (int k = 0; k < 3; ++k) b[k] = b[3];
  for (int k = m - 3; k < m; ++k) b[k] = b[m - 4];

  std::vector<std::int64_t> amp(static_cast<std::size_t>(m));
  for (int k = 0; k < m; ++k) amp[k] = Abs64(static_cast<std::int64_t>(dec[k]) - b[k]);
  std::vector<std::int64_t> g(static_cast<std::size_t>(m), 0);
  std::int64_t window = 0;
  for (int u = 0; u <= 20; ++u) window += amp[u];
  for (int k = 10; k <= m - 11; ++k) {
    if (k > 10) window += amp[k + 10] - amp[k - 11];
    g[k] = PeakFeature(window, amp[k]);
  }
  for (int k = 0; k < 10; ++k) g[k] = g[10];
  for (int k = m - 10; k < m; ++k) g[k] = g[m - 11];

  auto sign = [](std::int64_t v) { return (v > 0) - (v < 0); };
  for (int k = 13; k <= m - 14; ++k)
    if (sign(g[k] - g[k - 3]) * sign(g[k] - g[k + 3]) < 0) g[k] = 0;
  const std::int64_t threshold = *std::max_element(g.begin() + 13, g.begin() + (m - 13)) / 32;
  for (int k = 13; k <= m - 14; ++k)
    if (g[k] < threshold) g[k] = 0;

  int k = 13;
  while (k < m - 13 && g[k] == 0) ++k;
  int beats = 0;
  for (int nb = 1; nb < maxBeats; ++nb) {
    if (k + 36 >= m) break;
    detQrsOnset[nb] = 4 * k;
    int e = k + 36;
    while (e > k && g[e] == 0) --e;
    detQrsEnd[nb] = 4 * e;
    const int p = static_cast<int>(std::max_element(g.begin() + k, g.begin() + (k + 36)) - g.begin());
    rPeak[nb - 1] = 4 * p;
    ++beats;
    if (p + 70 >= m) break;
    k = p + 70;
    while (k < m - 13 && g[k] == 0) ++k;
    if (k >= m - 13) break;
  }
  return beats == 1 ? 0 : 1;
}

int TMeasZ8::an_r(series& peaks) {
  const int r = rateFactor;
  const int total = sampleCount;
  series& p = peaks;
  int n = std::min(beatCount, std::min(static_cast<int>(p.size()), maxBeats - 1));
  // No beat at all fails like a single one.
  if (n <= 1) return 1;

  series intervals(static_cast<std::size_t>(n - 1));
  for (int i = 0; i + 1 < n; ++i) intervals[i] = p[i + 1] - p[i];
  int lower = 0, upper = 0;
  const int mean = student(intervals, n - 1, &lower, &upper);
  const double edge = 0.4 * mean;

  // Removes beat i (0-based) and its window; the freed last places become 0.
  auto removeBeat = [&](int i) {
    for (int u = i; u + 1 < n; ++u) {
      p[u] = p[u + 1];
      detQrsOnset[u + 1] = detQrsOnset[u + 2];
      detQrsEnd[u + 1] = detQrsEnd[u + 2];
    }
    p[n - 1] = 0;
    detQrsOnset[n] = detQrsEnd[n] = 0;
    --n;
  };

  if (p[0] < std::max(static_cast<double>(75 * r), edge)) removeBeat(0);
  if (n < 2) {
    beatCount = n;
    return 1;
  }
  if (total - p[n - 1] < std::max(static_cast<double>(100 * r), edge)) removeBeat(n - 1);
  for (int i = 0; i < n;) {
    if (p[i] == detQrsOnset[i + 1] && p[i] == detQrsEnd[i + 1])
      removeBeat(i);
    else
      ++i;
  }
  beatCount = n;
  if (n < 2) return 1;
  const std::int64_t span = 4 * static_cast<std::int64_t>(mean);
  if (span < p[0] || p[n - 1] < total - span) return 1;
  return 0;
}

void TMeasZ8::Levels(series& v, int* level) {
  const int r = rateFactor;
  const int n = sampleCount;
  std::array<int, 300> bins{};
  const int last = std::min(n - r - 1, static_cast<int>(v.size()) - 1);
  for (int i = std::max(r, 0); i <= last; ++i)
    if (v[i] >= 0 && v[i] < 300) ++bins[v[i]];
  int lv = static_cast<int>(std::max_element(bins.begin() + 1, bins.end()) - bins.begin());
  const int limit = r > 0 ? n / (100 * r) : 0;
  while (bins[lv] >= limit && lv < 299) ++lv;
  if (lv < 299) ++lv;
  *level = lv;
}

void TMeasZ8::GrT() {}

// ---------------------------------------------------------------------------------
// QRS boundaries (GranQRS, TgGran, corr_gran_vawe).
//
// The detection window of every beat becomes an onset and an end on each valid
// lead: first on the lead's detection signal (flat stretches with a step of
// rateFactor samples and a threshold of 10 units), then on the lead itself (flat
// and monotone runs at the window's edges), then a check of the complex's zero
// crossings. Amplitude limits are in the library's unit and tuned for 1000
// samples per second. The walks the rules leave open (flat runs, slopes toward an
// extremum) stop at the edges of the lead, and onset searches never go below
// sample 1.

int TMeasZ8::GranQRS() {
  const int r = rateFactor;
  const int ySize = std::max(200 * r, 1);
  series y(static_cast<std::size_t>(ySize), 0);
  series crossings(10, 0);
  int noisy = 0;
  const int lastSlot = std::min(beatCount, maxBeats) - 1;

  for (int i = 0; i < leadCount && i < 12; ++i) {
    if (leadValid[i] == 0) {
      for (int k = 0; k <= lastSlot; ++k) qrsOnset[i][k] = qrsEnd[i][k] = NotDefined;
      continue;
    }
    TgGran(detLead[i], filtered[i], qrsOnset[i], qrsEnd[i], rPeak);
    const series& s = filtered[i];
    const int n = std::min(sampleCount, static_cast<int>(s.size()));
    for (int k = 1; k <= beatCount - 1 && k < maxBeats; ++k) {
      // Onset: off a falling stretch inside one step of 100, or back over a
      // 3-sample fall, to the top of the slope.
      int p = qrsOnset[i][k];
      if (p != 0 && p >= 1 && p + 1 < n) {
        const int before = p;
        bool moved = false;
        if (s[p - 1] > s[p] && s[p] > s[p + 1] && s[p] / 100 == s[p - 1] / 100) {
          while (p > 1 && s[p] < s[p - 1]) --p;
          moved = true;
        } else if (p >= 3 && s[p] < s[p - 3]) {
          p -= 3;
          while (p > 1 && s[p] < s[p - 1]) --p;
          moved = true;
        }
        const int h = (detQrsEnd[k] - detQrsOnset[k]) / 2;
        if (moved && p > before - h) qrsOnset[i][k] = p;
      }
      // End: over a rising stretch inside one step of 100.
      int q = qrsEnd[i][k];
      if (q != 0 && q >= 1 && q + 1 < n && s[q - 1] < s[q] && s[q] < s[q + 1] &&
          s[q] / 100 == s[q + 1] / 100) {
        while (q + 1 < n && s[q] < s[q + 1]) ++q;
      }
      qrsEnd[i][k] = q;

      // The complex from its onset, detrended.
      int a = qrsOnset[i][k];
      int b = qrsEnd[i][k];
      const int len = std::min(b - a, ySize - 1);
      std::fill(y.begin(), y.end(), 0);
      if (a >= 0 && a < n) {
        for (int j = 0; j <= len && a + j < n; ++j)
          y[j] = z8num::Narrow(static_cast<std::int64_t>(s[a + j]) - s[a]);
        CorComplex(y, 0, std::min(len, n - 1 - a));
      }

      // Zero crossings inside the complex; ten of them make it noisy.
      int count = 0;
      int j0 = 0;
      while (j0 <= len && y[j0] == 0) ++j0;
      if (j0 <= len) {
        int last = j0;
        for (int j = j0; j <= len - r - 1 && count < 10; ++j) {
          if ((y[last] > 0 && y[j] < 0) || (y[last] < 0 && y[j] > 0)) {
            crossings[count++] = a + j;
            last = j;
          }
        }
      }
      if (count == 10) {
        if (++noisy > 3) return 4;
        count = 9;
      }
      corr_gran_vawe(crossings, &count, &a, &b, y);
      qrsOnset[i][k] = a;
      qrsEnd[i][k] = b;
    }
  }
  return 0;
}

void TMeasZ8::TgGran(series& d, series& s, series& onset, series& end, series& peak) {
  const int r = rateFactor;
  const int m = meanRR;
  const int nd = static_cast<int>(d.size());
  const int ns = static_cast<int>(s.size());
  const int last = refComplexReady ? 0 : std::min(beatCount, maxBeats) - 1;
  auto absDiff = [](std::int32_t u, std::int32_t v) { return Abs64(static_cast<std::int64_t>(u) - v); };

  for (int k = 0; k <= last; ++k) {
    const int j = k + 1;
    if (j >= static_cast<int>(onset.size()) || j >= static_cast<int>(end.size()) ||
        k >= static_cast<int>(peak.size()))
      break;
    const int pk = peak[k];

    if (!refComplexReady) {
      const int dOn = detQrsOnset[j];
      const int dEnd = detQrsEnd[j];
      // Phase A: first marks from the detection window, on the detection lead.
      std::int64_t amp = 0;
      if (dOn >= 0 && dEnd <= nd && dOn < dEnd) {
        const auto [mn, mx] = std::minmax_element(d.begin() + dOn, d.begin() + dEnd);
        amp = static_cast<std::int64_t>(*mx) - *mn;
      }
      if (amp <= 2) {
        onset[j] = end[j] = 0;
        continue;
      }
      if (amp < 51 && dEnd - dOn >= 10 * r) {
        int p = dOn;
        while (p < pk && p + 1 < nd && d[p] == d[p + 1]) ++p;
        onset[j] = p < pk ? p : dOn;
        int q = dEnd;
        while (q > pk && q >= 1 && q < nd && d[q] == d[q - 1]) --q;
        end[j] = q > pk ? q : dEnd;
      } else {
        int p = dOn;
        if (p + r < nd && absDiff(d[p], d[p + r]) < 10 && p < pk) {
          while (p < pk && p + r < nd && absDiff(d[p], d[p + r]) < 10) ++p;
        } else if (p - r >= 1 && p < nd && absDiff(d[p], d[p - r]) > 10) {
          while (p > dOn - m / 3 && p - r >= 1 && absDiff(d[p], d[p - r]) > 10) --p;
        }
        onset[j] = p < pk ? std::max(p - 1, 1) : dOn;

        int q = dEnd;
        if (q - r >= 0 && q < nd && absDiff(d[q], d[q - r]) < 10 && q > pk) {
          while (q > pk && q - r >= 0 && absDiff(d[q], d[q - r]) < 10) --q;
        } else if (q >= 0 && q + r < nd && absDiff(d[q], d[q + r]) > 10) {
          while (q < dEnd + m / 3 && q + r < nd && absDiff(d[q], d[q + r]) > 10) ++q;
          if (q - dEnd > m / 10) {
            // The end is pulled back to the first inflection after the window.
            const int len = q - dEnd;
            int i = std::max(len - 1, 0);
            if (len >= 3 && static_cast<int>(work.size()) >= len &&
                static_cast<int>(detFunction.size()) >= len) {
              series& w = work;
              series& f = detFunction;
              for (int u = 0; u < len; ++u) w[u] = d[dEnd + u];
              for (int u = 1; u <= len - 2; ++u)
                f[u] = z8num::Narrow((static_cast<std::int64_t>(w[u + 1]) - w[u - 1]) / 2);
              // The differences are held at both ends, so the last tests see the
              // last computed values.
              f[0] = f[1];
              f[len - 1] = f[len - 2];
              series& g = work;
              for (int u = 1; u <= len - 2; ++u)
                g[u] = z8num::Narrow((static_cast<std::int64_t>(f[u + 1]) - f[u - 1]) / 2);
              g[0] = g[1];
              g[len - 1] = g[len - 2];
              i = 1;
              while (i != len - 1 && ((g[i] > 0 && g[i + 1] > 0) || (g[i] < 0 && g[i + 1] < 0))) ++i;
            }
            q = dEnd + i;
          }
        }
        // The sample after the end, but never past the record.
        end[j] = q > pk ? std::min(q + 1, std::min(nd, ns) - 1) : dEnd;
      }
    }

    // Phase B: the marks on the lead's own shape.
    const int on = onset[j];
    const int en = end[j];
    const int mid = on + (en - on) / 2;
    if (on < 0 || en < 0 || on >= ns || en >= ns) continue;

    auto onsetWalk = [&](int q) {
      int i = on;
      while (i < mid && i < pk && i + 2 < ns &&
             (Abs64(s[i] / q - s[i + 1] / q) < 1 || Abs64(s[i] / q - s[i + 2] / q) <= 1))
        ++i;
      return i;
    };
    int i = onsetWalk(10);
    if (i >= mid) {
      i = onsetWalk(5);
      if (i >= mid && i >= 1) {
        if (s[i] > s[i - 1]) {
          while (i > on && i >= 1 && s[i] > s[i - 1]) --i;
        } else if (s[i] < s[i - 1]) {
          while (i > on && i >= 1 && s[i] < s[i - 1]) --i;
        }
      }
    }
    if (i < mid) onset[j] = i;

    auto endWalk = [&](int q) {
      int i = en;
      while (i > mid && i > pk && i >= 2 &&
             (Abs64(s[i] / q - s[i - 1] / q) < 1 || Abs64(s[i] / q - s[i - 2] / q) <= 1))
        --i;
      return i;
    };
    i = endWalk(10);
    if (i <= mid) {
      i = endWalk(5);
      if (i <= mid && i + 1 < ns) {
        if (s[i + 1] < s[i]) {
          while (i < en && i + 1 < ns && s[i + 1] < s[i]) ++i;
        } else if (s[i] < s[i + 1]) {
          while (i < en && i + 1 < ns && s[i] < s[i + 1]) ++i;
        }
      }
    }
    if (i > mid) end[j] = i;

    if (end[j] - onset[j] > 25 * r) rsr_q_s(s, &onset[j], &end[j], pk);

    // An end close to the peak: past a short flat run down the following slope.
    if (end[j] - pk <= 5 * r && end[j] - onset[j] <= 25 * r) {
      int e = end[j];
      int c = 0;
      while (e + 1 < ns && s[e] == s[e + 1]) {
        ++e;
        ++c;
      }
      if (c <= 5) {
        if (e + 1 < ns && s[e] > s[e + 1] && e - end[j] < 5 * r)
          while (e + 1 < ns && s[e] > s[e + 1]) ++e;
        if (e - end[j] >= 10 * r) end[j] = e;
      }
    }

    const int o = onset[j];
    const int e = end[j];
    if (o >= 1 && e >= 1 && o + 1 < ns && e + 1 < ns) {
      if (e - o < 35 * r && k != 0) {
        if (s[o - 1] < s[o] && s[o] < s[o + 1])
          while (onset[j] > 1 && s[onset[j] - 1] < s[onset[j]]) --onset[j];
        if (s[e - 1] > s[e] && s[e] > s[e + 1])
          while (end[j] + 1 < ns && s[end[j] + 1] < s[end[j]] && end[j] - onset[j] < 200) ++end[j];
      } else {
        if (absDiff(s[o], s[o + 1]) <= 10)
          while (onset[j] + 1 < ns && absDiff(s[onset[j]], s[onset[j] + 1]) <= 10 && onset[j] < pk)
            ++onset[j];
        if (absDiff(s[e], s[e - 1]) <= 10)
          while (end[j] >= 1 && absDiff(s[end[j]], s[end[j] - 1]) <= 10 && end[j] > pk) --end[j];
      }
    }

    // Final onset: up a slow rise that stays within 10 units.
    const int o2 = onset[j];
    if (o2 >= 0 && o2 + 1 < ns && s[o2] < s[o2 + 1]) {
      int u = o2;
      while (u + 2 < ns && s[u] < s[u + 2]) ++u;
      if (absDiff(s[o2], s[u]) < 10) onset[j] = u;
    }
  }
}

void TMeasZ8::corr_gran_vawe(series& points, int* count, int* onset, int* end, series& complex) {
  series& t = points;
  series& y = complex;
  int& n = *count;
  int& a = *onset;
  int& b = *end;
  n = std::clamp(n, 0, static_cast<int>(t.size()));
  const int ySize = static_cast<int>(y.size());
  auto drop = [&](int v) {
    for (int u = v; u + 1 < n; ++u) t[u] = t[u + 1];
    --n;
  };
  auto gap = [&] { return (b - a) / 10 + 2; };

  // Leading ripple: a first segment of small slope is not part of the complex.
  while (n > 0 && t[0] - a < gap()) {
    const int len = t[0] - a;
    if (len <= 0) {
      drop(0);
      continue;
    }
    if (len > ySize) break;
    const auto [mn, mx] = std::minmax_element(y.begin(), y.begin() + len);
    if ((static_cast<std::int64_t>(*mx) - *mn) / len > 9) break;
    for (int u = 0; u < (b - a) - len && u + len < ySize; ++u) y[u] = y[u + len];
    a = t[0];
    drop(0);
  }
  // Crowded points.
  for (int v = 0; v < n - 1; ++v)
    while (v < n - 1 && t[v + 1] - t[v] < gap()) drop(v + 1);
  // Trailing ripple.
  while (n > 0 && b - t[n - 1] < gap()) {
    for (int u = std::max(t[n - 1] - a, 0); u <= b - a - 1 && u < ySize; ++u) y[u] = 0;
    b = t[n - 1];
    drop(n - 1);
  }
  // Points closer than rateFactor + 1 samples: the later one of a pair goes.
  for (int v = 0; v < n - 1;) {
    if (n > 1 && t[v + 1] - t[v] < rateFactor + 1)
      drop(v + 1);
    else
      ++v;
  }
}

// ---------------------------------------------------------------------------------
// Wide complexes (rsr_q_s).
//
// A complex wider than 25 * rateFactor samples is walked sample by sample from both
// ends: the onset passes flat runs and small initial waves (q, r and rSr' shapes)
// before the main deflection, the end settles on the shape after the peak, and
// flat runs at both ends are trimmed. Complexes of 150 * rateFactor - 6 samples or
// more are left as they are. Each walk stays inside the copy of the complex: a
// comparison that would read a sample past either end of the copy counts as not
// holding (and "differs" as holding).

namespace {

class WideComplex {
 public:
  // w[0..L] is the complex from its onset o0; peakAt = P - o0.
  WideComplex(const std::int32_t* w, int L, std::int64_t peakAt, int rateFactor)
      : w_(w), L_(L), peakAt_(peakAt), r_(rateFactor) {
    top_ = *std::max_element(w, w + L);
    const std::int64_t leftEnd = std::clamp<std::int64_t>(peakAt, 0, L + 1);
    if (leftEnd > 0) {
      hasLowL_ = true;
      lowL_ = *std::min_element(w, w + leftEnd);
    }
    const std::int64_t rightStart = std::clamp<std::int64_t>(peakAt, 0, L);
    if (rightStart < L) {
      hasLowR_ = true;
      lowR_ = *std::min_element(w + rightStart, w + L);
    }
    isLong_ = L >= 50 * r_;
  }

  // c: 2 when the peak lies in the last third of [o0, e0], 1 in the first third, else 0.
  void SetPeakThird(int c) { c_ = c; }

  // The onset as an offset from o0.
  int OnsetSearch() const {
    int x = 0;
    for (int guard = 0; guard <= L_ + 2; ++guard) {
      while (Before(x) && Eq(x, x + 1)) ++x;
      if (Lt(x + 1, x)) return FallingStart(x);
      std::int64_t v = At(x);
      int y = x, n = 0;
      while (Before(y) && Lt(y, y + 1)) {
        ++y;
        ++n;
      }
      if (Before(y) && Eq(y, y + 1)) {
        int result = 0;
        if (Plateau(y, v, n, &result, &x)) return result;
        continue;
      }
      v = At(y);
      int z = y;
      n = 0;
      while (Before(z) && Lt(z + 1, z) && At(z) != top_) {
        ++z;
        ++n;
      }
      const std::int64_t sl = n > 0 ? (At(z) - v) / n : 0;
      const bool main = !Before(z) ||
                        ((!Eq(z, z + 2) || (c_ == 2 && isLong_)) && (!Eq(z, z + 1) || !isLong_) &&
                         (n == 0 || Abs64(sl) > 3 || !isLong_) && (n == 0 || Abs64(sl) > 2));
      if (main || z <= x) return MainDeflection(z);
      x = z;
    }
    return MainDeflection(x);
  }

  // The end as an index into w; t is the onset offset.
  int EndSearch(int t) const {
    int x = L_;
    for (int guard = 0; guard <= 4 * (L_ + 2); ++guard) {
      while (After(x) && Eq(x, x - 1)) --x;
      if (Lt(x - 1, x)) {
        // Rising into the end.
        while (After(x) && Le(x - 1, x)) --x;
        if (x < peakAt_) return ClimbAfterPeak(x);
        while (After(x) && Lt(x, x - 1)) --x;
        if (At(L_) < At(x) || !After(x) || x - t <= 25 * r_ || x == L_ ||
            Abs64((At(L_) - At(x)) / (L_ - x)) <= 5)
          return SettleEnd(x, t);
        --x;
        continue;
      }
      // Falling into the end.
      for (;;) {
        while (After(x) && Lt(x, x - 1)) --x;
        if (!(After(x) && Eq(x, x - 1) && Eq(x - 1, x - 2))) break;
        while (x > 2 && After(x) && Eq(x, x - 1)) --x;
        if (Lt(x - 1, x)) return DownFromPlateau(x);
        if (Eq(x - 1, x) || !After(x)) return x;
      }
      if (!After(x) || Le(x, x - 2)) {
        while (x < L_ && Lt(x + 1, x)) ++x;
        return x;
      }
      while (x > 2 && After(x) && Lt(x - 1, x)) --x;
      if (!Eq(x, x - 2) || !After(x)) return PastWave(x);
    }
    return x;
  }

 private:
  bool In(int i) const { return i >= 0 && i <= L_; }
  bool Eq(int i, int j) const { return In(i) && In(j) && w_[i] == w_[j]; }
  bool Lt(int i, int j) const { return In(i) && In(j) && w_[i] < w_[j]; }
  bool Le(int i, int j) const { return In(i) && In(j) && w_[i] <= w_[j]; }
  // |w[i] - w[j]|, or -1 past the complex.
  std::int64_t Dist(int i, int j) const {
    return In(i) && In(j) ? Abs64(static_cast<std::int64_t>(w_[i]) - w_[j]) : -1;
  }
  std::int64_t At(int i) const { return In(i) ? w_[i] : 0; }
  bool Before(int i) const { return i < peakAt_; }
  bool After(int i) const { return i > peakAt_; }

  // From a point at or past the main deflection back to its foot.
  int MainDeflection(int z) const {
    int t = z;
    while (t > 0 && Eq(t, t - 1)) --t;
    while (t > 0 && Lt(t, t - 1)) --t;
    if (t > 0 && Lt(t - 1, t)) {
      const std::int64_t v = At(t);
      int u = t;
      while (u > 0 && Le(u - 1, u)) --u;
      int result = u;
      const std::int64_t dv = Abs64(v - At(u));
      // A small wave before a late peak is not the onset.
      if (dv < 5 && u != t && dv / (t - u) < 4 && c_ == 2)
        while (Before(result) && Lt(result, result + 1)) ++result;
      return result;
    }
    return t;
  }

  int FallingStart(int x) const {
    const std::int64_t v = At(x);
    int y = x;
    while (Before(y) && Le(y + 1, y)) ++y;
    if (!Before(y)) {
      int result = y;
      while (result > 0 && Le(result, result - 1)) --result;
      return result;
    }
    int z = y;
    while (Before(z) && Lt(z, z + 1)) ++z;
    if (At(z) < v && Before(z)) {
      int t = z;
      while (Before(t) && Le(t + 1, t)) ++t;
      if (Before(t)) {
        while (t > 0 && Lt(t, t - 1)) --t;
      } else {
        while (t > 0 && Le(t, t - 1)) --t;
      }
      return t;
    }
    if (Before(z)) {
      int t = z;
      while (t > 0 && Lt(t - 1, t)) --t;
      if (hasLowL_ && At(t) == lowL_)
        while (t > 0 && Eq(t, t - 1)) --t;
      const bool back = c_ < 2 || (c_ == 2 && !isLong_ && t != 0 && Abs64((v - At(t)) / t) < 3) ||
                        (t > 0 && At(t - 1) - At(t) > 1 && c_ == 2 && isLong_);
      if (back)
        while (t > 0 && Lt(t, t - 1)) --t;
      return t;
    }
    int t = z;
    if (t > 0 && Lt(t - 1, t)) {
      while (t > 0 && Lt(t - 1, t)) --t;
      while (t > 0 && Eq(t, t - 1)) --t;
      if (t > 0 && Dist(t - 1, t) == 1) {
        --t;
        if (t > 0 && Dist(t - 1, t) == 1) --t;
      }
      if (L_ > 25 * r_) {
        while (t > 1 && Dist(t - 2, t) >= 3) --t;
      } else {
        while (t > 0 && Lt(t, t - 1)) --t;
      }
    } else {
      while (t > 0 && Eq(t, t - 1)) --t;
      while (t > 0 && Lt(t, t - 1)) --t;
    }
    if (At(t) == top_)
      while (t > 0 && Le(t - 1, t)) --t;
    return t;
  }

  // A plateau after a rise: the onset, or (false) the point where the walk goes on.
  bool Plateau(int y, std::int64_t v, int n, int* result, int* next) const {
    int u = y, f = 0;
    while (Before(u) && Eq(u, u + 1)) {
      ++u;
      ++f;
    }
    const std::int64_t sr = n > 0 ? (At(u) - v) / n : 0;
    const bool fallsNext = Le(u + 1, u);
    if (c_ != 2 || (f < 4 && (isLong_ || n == 0 || Abs64(sr) > 3 || fallsNext) &&
                    (!isLong_ || n == 0 || Abs64(sr) > 6 || fallsNext))) {
      int res = u;
      while (res > 0 && Eq(res, res - 1)) --res;
      while (res > 0 && Lt(res - 1, res)) --res;
      *result = res;
      return true;
    }
    *next = u;
    return false;
  }

  int PastWave(int x) const {
    int a = std::min(x + 1, L_);
    while (a < L_ && Lt(a, a + 1)) ++a;
    if (Lt(a + 1, a) || Lt(a + 2, a)) {
      const std::int64_t v = At(a);
      int u = a;
      while (u < L_ && Lt(u + 2, u)) ++u;
      if (Abs64(v - At(u)) < 5)
        while (u > 2 && Lt(u, u - 1) && After(u)) --u;
      return u;
    }
    return a;
  }

  int DownFromPlateau(int x) const {
    while (x <= L_ && Eq(x, x + 1)) ++x;
    while (x <= L_ && Lt(x + 1, x)) ++x;
    return x;
  }

  int ClimbAfterPeak(int x) const {
    while (x < L_ && Eq(x, x + 1)) ++x;
    while (x < L_ && Lt(x, x + 1)) ++x;
    return x;
  }

  int SettleEnd(int x, int t) const {
    if (x - t <= 25 * r_)
      while (x < L_ && Lt(x, x + 1)) ++x;
    int y = x;
    while (y < L_ && Eq(y, y + 1)) ++y;
    while (y < L_ && Lt(y + 1, y)) ++y;
    if (hasLowR_ && At(y) == lowR_) {
      int u = y;
      while (u < L_ && Eq(u, u + 1)) ++u;
      y = u;
      if (Dist(u + 1, u) == 1) ++y;
      const bool smallSwing = Abs64(top_ - lowR_) < 45 * r_;
      while (y < L_ && (Dist(y, y + 2) > 1 || (smallSwing && !Eq(y, y + 1)))) ++y;
    }
    return y;
  }

  const std::int32_t* w_;
  int L_;
  std::int64_t peakAt_;
  int r_;
  int c_ = 0;
  bool isLong_ = false;
  std::int64_t top_ = 0;
  bool hasLowL_ = false, hasLowR_ = false;
  std::int64_t lowL_ = 0, lowR_ = 0;
};

}  // namespace

void TMeasZ8::rsr_q_s(series& s, int* onset, int* end, int peak) {
  const int r = rateFactor;
  const int o0 = *onset;
  const int e0 = *end;
  const int L = e0 - o0;
  const int ns = static_cast<int>(s.size());
  if (L + 6 >= 150 * r) return;
  if (L < 2 || o0 < 0 || e0 >= ns) return;

  // The complex and the trimmed copies live in `work`, which holds the widest
  // complex handled here with a few samples to spare.
  const int cap = 150 * r + 4;
  series own;
  series& buf = static_cast<int>(work.size()) >= cap ? work : own;
  if (&buf == &own) own.assign(static_cast<std::size_t>(cap), 0);
  for (int i = 0; i <= L; ++i) buf[i] = s[o0 + i];

  WideComplex shape(buf.data(), L, static_cast<std::int64_t>(peak) - o0, r);
  if (e0 - L / 3 <= peak && peak <= e0)
    shape.SetPeakThird(2);
  else if (o0 <= peak && peak <= o0 + L / 3)
    shape.SetPeakThird(1);

  const int t = shape.OnsetSearch();
  int o = o0 + t;
  if (e0 - o < 10 * r) o = o0;
  const int x = shape.EndSearch(t);
  int e = e0 - (L - x);

  // Flat runs at both ends.
  std::fill(buf.begin(), buf.begin() + cap, 0);
  const int m = std::clamp(e - o + 1, 0, 150 * r);
  for (int i = 0; i < m; ++i) buf[i] = s[o + i];
  if (m >= 5) {
    if (buf[3] == buf[4]) {
      int i = 3, f = 0;
      while (i + 1 < cap && buf[i] == buf[i + 1] && o + i < peak) {
        ++i;
        ++f;
      }
      if (f > 3) o += i;
    }
    if (buf[m - 3] == buf[m - 4]) {
      int i = m - 3;
      while (i >= 1 && buf[i] == buf[i - 1] && e - (m - i) > peak) --i;
      e -= m - i;
    }
  }

  // Slow rhythm: the onset may go back down a slope, at most one sample below o0.
  if (meanRR > 125 * r && o >= 1 && o < ns && e >= 0 && e < ns) {
    if (static_cast<std::int64_t>(s[e]) - s[o] > 10 && s[o] < s[o - 1])
      while (o > 1 && s[o] < s[o - 1] && Abs64(static_cast<std::int64_t>(s[e]) - s[o]) > 5 && o >= o0)
        --o;
  }

  // The onset to the last sample of a flat run starting at it, the end to the
  // sample before a flat run that contains it and the next one.
  std::fill(buf.begin(), buf.begin() + cap, 0);
  const int base = o - 1;
  const int count = std::clamp(e - o + 4, 0, cap);
  for (int i = 0; i < count; ++i)
    if (base + i >= 0 && base + i < ns) buf[i] = s[base + i];
  const int I = e - o + 2;
  if (I >= 1 && I + 1 < cap) {
    int i = 1;
    while (i + 1 < cap && buf[i] == buf[i + 1] && o + i < peak) ++i;
    o += i - 1;
    i = I;
    while (i >= 1 && buf[i] == buf[i - 1] && e - (I - i) > peak) --i;
    e -= I - i;
  }
  *onset = o;
  *end = e;
}
