// Filters of the measurement object.
//
// Filtration conditions one lead before anything is measured: centring, drift
// removal, a ~105 Hz low-pass, a ~0.009 Hz high-pass, the optional mains (50 Hz),
// tremor (35 Hz) and drift filters chosen by the recording options, and the
// scaling into the library's amplitude unit (0.1556257 of the recorded unit).
// Filtr_41, FHenX and FiltrZag3 serve QRS detection and the boundary searches;
// the rest are exported filters that nothing in the system calls.
//
// Every coefficient set is designed for 1000 samples per second and does not
// follow the lead's sampling rate. Float filters evaluate each update in extended
// precision from the stored single-precision values and store a float, so their
// output is reproducible to the last bit. No filter keeps state between calls;
// vectors shorter than a filter's start-up span are left as they are.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "measure/buffercache.h"
#include "measure/measz8.h"
#include "measure/numerics.h"

using z8num::RoundInt;
using z8num::TruncInt;
using LD = long double;

namespace {

// One all-pole second-order section: y[i] = g*x[i] + a1*y[i-1] - a2*y[i-2],
// evaluated in extended precision and stored as float. The state is the last two
// outputs, so sections in cascade can run in one loop over the samples: each
// sample passes every section before the next sample starts, which gives the
// processor independent work per sample instead of one dependency chain per pass.
// The arithmetic of every update is that of a pass per section, bit for bit.
struct AllPole {
  LD g, a1, a2;
  float y1 = 0.0f, y2 = 0.0f;  // y[i-1], y[i-2]

  // Starts the section at y[i-1], y[i-2] (the samples it passes unchanged).
  void Start(float previous, float beforePrevious) {
    y1 = previous;
    y2 = beforePrevious;
  }
  float Step(float x) {
    const float y = static_cast<float>(g * x + a1 * y1 - a2 * y2);
    y2 = y1;
    y1 = y;
    return y;
  }
  // A sample the section passes unchanged (before its start-up span ends).
  float Pass(float x) {
    y2 = y1;
    y1 = x;
    return x;
  }
};

// The drift high-pass y[i] = k * (x[i] - x[i-1] + y[i-1]); the state is the last
// input and output.
struct Drift {
  LD k;
  float x1, y1;
  float Step(float x) {
    const float y = static_cast<float>(k * (LD(x) - x1 + y1));
    x1 = x;
    y1 = y;
    return y;
  }
};

// The ~0.009 Hz second-order high-pass; the state is the last two inputs and outputs.
struct SlowHighPass {
  float x1, x2, y1, y2;
  float Step(float x) {
    const float y = static_cast<float>(LD(1.999922469) * y1 - LD(0.999922472) * y2 + LD(0.999961235) * x -
                                       LD(1.99992247) * x1 + LD(0.999961235) * x2);
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// The ~105 Hz low-pass: two all-pole sections passing their first 2 and 4 samples.
AllPole LowPass105First() { return {LD(0.27398), LD(1.27188), LD(0.59584)}; }
AllPole LowPass105Second() { return {LD(0.27398), LD(1.07311), LD(0.30482)}; }

// Breath_new, Filtr_N_100_1000 and Batter_05_1000 in one pass over x (at least
// 4 samples), with the results of the three passes.
void DriftLowHighPass(std::vector<float>& x) {
  Drift drift{LD(0.9997), x[0], x[0]};
  AllPole low1 = LowPass105First(), low2 = LowPass105Second();
  low1.Pass(x[0]);
  low2.Pass(x[0]);
  SlowHighPass high{x[0], 0.0f, x[0], 0.0f};
  for (std::size_t i = 1; i < 4; ++i) {
    float y = drift.Step(x[i]);
    y = i < 2 ? low1.Pass(y) : low1.Step(y);
    y = low2.Pass(y);
    if (i < 2) {
      high = {y, high.x1, y, high.y1};
    } else {
      y = high.Step(y);
    }
    x[i] = y;
  }
  for (std::size_t i = 4; i < x.size(); ++i) x[i] = high.Step(low2.Step(low1.Step(drift.Step(x[i]))));
}

// One all-pole second-order section in place: x[i] = g*x[i] + a1*x[i-1] - a2*x[i-2]
// for i >= copied; the first `copied` samples pass unchanged.
void AllPoleSection(std::vector<float>& x, std::size_t copied, AllPole s) {
  if (x.size() <= copied) return;
  s.Start(x[copied - 1], x[copied - 2]);
  for (std::size_t i = copied; i < x.size(); ++i) x[i] = s.Step(x[i]);
}

}  // namespace

void TMeasZ8::Filtration(Signal* sig) {
  auto& s = sig->samples;
  const std::size_t n = s.size();
  std::vector<float> x;
  z8meas::TakeZeroed(x, n);
  CentLead(sig);
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(s[i]);
  if (n >= 4) {
    DriftLowHighPass(x);
  } else {
    Breath_new(x);
    Filtr_N_100_1000(x);
    Batter_05_1000(x);
  }
  if (options & StatusMainsFilter) {
    TAdaptive1000(x, 50);
    FHen(x);
  }
  if (options & StatusTremorFilter) {
    TAdaptive1000(x, 35);
    FHen(x);
  }
  if (options & StatusDriftFilter) Breath_(x, 0.998f);
  for (std::size_t i = 0; i < n; ++i) s[i] = z8num::TruncFloat(static_cast<float>(z8num::RoundFloat(x[i])));
  z8meas::Release(x);
  // Centred once more, then scaled, in one pass: each sample is centred as
  // CentLead centres it before it is scaled.
  amplitudeFactor = 0.1556257f;
  const std::int64_t centre = n >= 41 ? z8num::MidRangeOffset(s, n) : 0;
  for (std::size_t i = 0; i < n; ++i) {
    const float v = static_cast<float>(z8num::Narrow(s[i] + centre));
    s[i] = z8num::RoundFloat(amplitudeFactor * v);
  }
}

void TMeasZ8::CentLead(Signal* sig) { z8num::CentreMidRange(sig->samples, sig->samples.size()); }

void TMeasZ8::Breath_new(std::vector<float>& x) {
  // 0.9997 is a double constant here, unlike the caller's k of Breath_.
  if (x.empty()) return;
  Drift d{LD(0.9997), x[0], x[0]};
  for (std::size_t i = 1; i < x.size(); ++i) x[i] = d.Step(x[i]);
}

void TMeasZ8::Breath_(std::vector<float>& x, float k) {
  if (x.empty()) return;
  Drift d{LD(k), x[0], x[0]};
  for (std::size_t i = 1; i < x.size(); ++i) x[i] = d.Step(x[i]);
}

void TMeasZ8::Filtr_N_100_1000(std::vector<float>& x) {
  if (x.size() < 4) return;
  const AllPole first = LowPass105First(), second = LowPass105Second();
  AllPoleSection(x, 2, first);
  AllPoleSection(x, 4, second);
}

void TMeasZ8::Batter_05_1000(std::vector<float>& x) {
  if (x.size() < 3) return;
  SlowHighPass h{x[1], x[0], x[1], x[0]};
  for (std::size_t i = 2; i < x.size(); ++i) x[i] = h.Step(x[i]);
}

void TMeasZ8::TAdaptive1000(std::vector<float>& x, int f) {
  if (x.empty()) return;
  const float k =
      static_cast<float>(2.0L * std::cos(2.0L * std::numbers::pi_v<long double> * f * 0.001L));
  const float d = 1.0f;
  float r0 = 0.0f, r1 = 0.0f;
  float xPrev = x[0];  // x[i] of the input; x[0] is also y[0]
  for (std::size_t i = 0; i + 1 < x.size(); ++i) {
    const float xNext = x[i + 1];
    float r = static_cast<float>(LD(k) * r1 - r0);
    const LD e = (LD(xNext) - r) - (LD(xPrev) - r1);
    if (e > 0) r = static_cast<float>(LD(r) + d);
    if (e < 0) r = static_cast<float>(LD(r) - d);
    x[i + 1] = static_cast<float>(LD(xNext) - r);
    r0 = r1;
    r1 = r;
    xPrev = xNext;
  }
  for (auto& v : x) v = static_cast<float>(RoundInt(v));
}

void TMeasZ8::FHen(std::vector<float>& x) {
  const std::size_t n = x.size();
  if (n < 9) return;
  const std::vector<float> in(x);
  for (std::size_t i = 4; i + 4 < n; ++i)
    x[i] = static_cast<float>(0.5L * in[i] + (LD(in[i + 4]) + in[i - 4]) / 12 +
                              (LD(in[i + 2]) + in[i - 2]) / 6);
}

void TMeasZ8::Filtr_41(series& v, int count) {
  const std::size_t n = std::min(static_cast<std::size_t>(std::max(count, 0)), v.size());
  if (n < 9) return;
  // Four sections in cascade; section k passes its first 2k samples unchanged.
  AllPole s1{LD(0.055972), LD(1.841159), LD(0.903905)};
  AllPole s2{LD(0.055972), LD(1.693454), LD(0.750633)};
  AllPole s3{LD(0.055972), LD(1.598859), LD(0.652115)};
  AllPole s4{LD(0.055972), LD(1.553533), LD(0.604861)};
  const float y0 = static_cast<float>(v[0]), y1 = static_cast<float>(v[1]);
  for (AllPole* s : {&s1, &s2, &s3, &s4}) s->Start(y1, y0);
  // s1 runs from sample 2 on; its input is the integer sample itself.
  auto first = [&](std::size_t i) {
    return static_cast<float>(s1.g * v[i] + s1.a1 * s1.y1 - s1.a2 * s1.y2);
  };
  float y = 0.0f;
  for (std::size_t i = 2; i < 8; ++i) {
    y = first(i);
    s1.Pass(y);
    y = i < 4 ? s2.Pass(y) : s2.Step(y);
    y = i < 6 ? s3.Pass(y) : s3.Step(y);
    s4.Pass(y);
  }
  for (std::size_t i = 8; i < n; ++i) {
    y = first(i);
    s1.Pass(y);
    v[i] = z8num::RoundFloat(s4.Step(s3.Step(s2.Step(y))));
  }
  for (std::size_t i = 0; i < 8; ++i) v[i] = v[8];
}

void TMeasZ8::FHenX(series& v, int n, int count) {
  const std::size_t cnt = std::min(static_cast<std::size_t>(std::max(count, 0)), v.size());
  if (n < 1) return;
  const std::size_t half = static_cast<std::size_t>(n), w = 2 * half;
  std::size_t j = half;  // the first place not written
  if (w <= cnt) {
    std::int64_t s = 0;
    for (std::size_t k = 0; k < w; ++k) s += v[k];
    // Smoothed in place: the samples the window still needs after their place
    // was written are kept in a ring of `half` values, instead of a copy of the
    // whole series on every call.
    std::vector<std::int32_t> ring(half);
    const z8num::DivideBy mean(static_cast<std::int64_t>(w));
    for (; j + half + 2 <= cnt; ++j) {
      const std::int32_t leaving = j >= w ? ring[j % half] : v[j - half];
      s += static_cast<std::int64_t>(v[j + half]) - leaving;
      ring[j % half] = v[j];
      v[j] = z8num::Narrow(mean(s));
    }
  }
  std::fill(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(half, cnt)), 0);
  std::fill(v.begin() + static_cast<std::ptrdiff_t>(std::min(j, cnt)), v.begin() + static_cast<std::ptrdiff_t>(cnt), 0);
}

void TMeasZ8::FiltrZag3(series& v, int first, int last) {
  if (v.empty()) return;
  first = std::max(first, 0);
  last = std::min(last, static_cast<int>(v.size()) - 1);
  if (last - first < 2) return;
  // The quarters go through `work`, as the boundary searches expect; a caller
  // smoothing `work` itself, or a longer vector, gets a private buffer.
  std::vector<std::int32_t> own;
  series* w = &work;
  if (&v == &work || static_cast<std::size_t>(last) >= work.size()) {
    own.resize(static_cast<std::size_t>(last) + 1);
    w = &own;
  }
  for (int i = first + 1; i < last; ++i)
    (*w)[i] = static_cast<std::int32_t>(
        (static_cast<std::int64_t>(v[i - 1]) + 2 * static_cast<std::int64_t>(v[i]) + v[i + 1]) >>
        2);
  for (int i = first + 1; i < last; ++i) v[i] = (*w)[i];
}

void TMeasZ8::CentLead_typ(series& v) {
  z8num::CentreMidRange(v, static_cast<std::size_t>(std::max(complexLength, 0)));
}

void TMeasZ8::Filtr_typ(series& v) {
  const std::size_t n = std::min(static_cast<std::size_t>(std::max(complexLength, 0)), v.size());
  std::vector<float> y(n, 0.0f);
  CentLead_typ(v);
  for (std::size_t i = 0; i < n; ++i) y[i] = static_cast<float>(v[i]);
  if (options & StatusMainsFilter) {
    TAdaptive1000(y, 50);
    FHen(y);
  }
  if (options & StatusTremorFilter) {
    TAdaptive1000(y, 35);
    FHen(y);
  }
  for (std::size_t i = 0; i < n; ++i) {
    y[i] = static_cast<float>(RoundInt(y[i]));
    v[i] = TruncInt(y[i]);
  }
  CentLead_typ(v);
}

void TMeasZ8::FHenX_op(series& v, int n) { FHenX(v, n, complexLength); }

int TMeasZ8::FiltrHigh(int count, int m, series& source, series& target) {
  const int cnt = std::min<int>(count, static_cast<int>(std::min(source.size(), target.size())));
  if (m < 1 || cnt < 2 * m + 1) return count - m;
  for (int i = 0; i < m; ++i) {
    target[i] = 0;
    target[cnt - 1 - i] = 0;
  }
  std::int64_t s = 0;
  for (int k = 0; k <= 2 * m; ++k) s += source[k];
  for (int i = m; i <= cnt - m - 1; ++i) {
    if (i > m) s += static_cast<std::int64_t>(source[i + m]) - source[i - m - 1];
    std::int64_t a = source[i] - s / (2 * m);
    a = std::clamp<std::int64_t>(a, -46340, 46340);  // the square fits 32 bits
    target[i] = static_cast<std::int32_t>(a * a);
  }
  for (int i = m; i <= cnt - m - 1; ++i) source[i] = target[i];
  return count - m;
}

void TMeasZ8::Filtr_N_CH_5_1000(std::vector<float>& x) {
  const std::size_t n = x.size();
  if (n == 0) return;
  float x1 = x[0];
  x[0] = static_cast<float>(LD(0.999612) * x[0]);
  if (n == 1) return;
  float x2 = 0.0f;
  {
    const float xi = x[1];
    x[1] = static_cast<float>(LD(0.999612) * xi + LD(1.999225) * x1 - LD(1.999225) * x[0]);
    x2 = x1;
    x1 = xi;
  }
  for (std::size_t i = 2; i < n; ++i) {
    const float xi = x[i];
    x[i] = static_cast<float>(LD(0.999612) * xi + LD(1.999225) * x1 + LD(0.999612) * x2 -
                              LD(1.999225) * x[i - 1] - LD(0.999612) * x[i - 2]);
    x2 = x1;
    x1 = xi;
  }
}

void TMeasZ8::Filtr_ECS(std::vector<float>& x) {
  const int n =
      static_cast<int>(std::min(x.size(), static_cast<std::size_t>(std::max(sampleCount, 0))));
  if (n < 57) return;
  std::vector<float> b(x.begin(), x.begin() + n);
  std::vector<float> h(static_cast<std::size_t>(n));
  h[0] = x[0];
  h[1] = x[1];
  for (int i = 2; i < n; ++i)
    h[i] = static_cast<float>(LD(0.766) * h[i - 1] - LD(0.277) * h[i - 2] + LD(0.511) * x[i] -
                              LD(1.022) * x[i - 1] + LD(0.511) * x[i - 2]);
  TAdaptive1000(h, 50);
  const auto [mnIt, mxIt] = std::minmax_element(h.begin() + 10, h.end());
  const std::int64_t hi = TruncInt(*mxIt), lo = TruncInt(*mnIt);
  const std::int64_t step = (hi - lo) / 10 + 1;
  const std::int64_t t = lo + 8 * step;
  auto mag = [&](int i) { return std::llabs(static_cast<long long>(RoundInt(h[i]))); };
  for (int j = 50; j < n - 6; ++j) {
    if (!(mag(j) > t)) continue;
    int start = j - 1;
    while (j + 2 < n && (mag(j + 1) > t || (mag(j) > t && mag(j + 2) > t))) ++j;
    int end = j + 1;
    while (mag(start) > t / 10 && start > 0) --start;
    while (mag(end) > t / 10 && end < n - 1) ++end;
    start = std::max(start - 5, 0);
    end = std::min(end + 5, n - 1);
    if (end <= start) continue;
    const LD slope = (LD(b[end]) - b[start]) / (end - start);
    for (int k = start + 1; k < end; ++k) b[k] = static_cast<float>(LD(b[k - 1]) + slope);
  }
  for (int i = 0; i < n; ++i) x[i] = static_cast<float>(RoundInt(b[i]));
}

void TMeasZ8::F_Median3(std::vector<float>& x) {
  const std::size_t n = x.size();
  if (n < 3) return;
  float prev = x[0];
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const float a = std::trunc(prev), b = std::trunc(x[i]), c = std::trunc(x[i + 1]);
    prev = x[i];
    x[i] = std::max(std::min(a, b), std::min(std::max(a, b), c));
  }
}

void TMeasZ8::F_Median_Max_3(series& v, int n, int last) {
  last = std::min(last, static_cast<int>(v.size()) - 1);
  if (last < 0 || n < 1) return;
  std::vector<std::int32_t> out(v.begin(), v.begin() + last + 1);
  for (int i = n; i < last - n; ++i)
    out[i] = *std::max_element(v.begin() + (i - n), v.begin() + (i + n));
  std::copy(out.begin(), out.end(), v.begin());
}
