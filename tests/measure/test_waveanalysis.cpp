// P and T phases, the single-lead R and T amplitudes, the QRS waves and the QRS
// form codes, on small synthetic waves whose answers follow from their shape:
// half-sine phases of integer amplitude (the extreme falls on a sample) and
// Gaussian humps far enough apart that their tails do not reach each other's peak.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "measure/measz8.h"
#include "tests/measure/measfixture.h"

namespace {

using series = TMeasZ8::series;

struct Segment {
  int length;
  int amplitude;  // half sine from 0 through the amplitude back to 0
};

// Writes consecutive half-sine phases into v from `start`; returns the end.
int Paint(series& v, int start, const std::vector<Segment>& segments) {
  int at = start;
  for (const Segment& s : segments) {
    for (int t = 0; t <= s.length; ++t)
      v[at + t] = static_cast<std::int32_t>(
          std::lround(s.amplitude * std::sin(std::numbers::pi * t / s.length)));
    at += s.length;
  }
  return at;
}

// Position of the first extreme of painted segment `index` (the maximum of a
// positive phase, the minimum of a negative one): rounding makes the top of a
// half sine a few equal samples wide.
int FirstPeak(const series& v, int start, const std::vector<Segment>& segments, int index) {
  int from = start;
  for (int u = 0; u < index; ++u) from += segments[u].length;
  const int to = from + segments[index].length;
  int best = from;
  for (int j = from; j < to; ++j)
    if (segments[index].amplitude > 0 ? v[j] > v[best] : v[j] < v[best]) best = j;
  return best;
}

void AddGauss(series& v, int centre, double sigma, double amplitude) {
  for (int j = 0; j < static_cast<int>(v.size()); ++j) {
    const double x = j - centre;
    v[j] += static_cast<std::int32_t>(std::lround(amplitude * std::exp(-x * x / (2 * sigma * sigma))));
  }
}

class WaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    b_.AddEntry12(10000);
    Reset();
  }
  // A fresh object on the same entry: every buffer zero, every lead accepted.
  void Reset() {
    m_ = std::make_unique<TMeasZ8>(*b_.exam, 0);
    for (auto& v : m_->leadValid) v = 1;
  }
  z8test::ExamBuilder b_;
  std::unique_ptr<TMeasZ8> m_;
};

// ---- WaveSign ------------------------------------------------------------------

TEST_F(WaveTest, WaveSignWeighsPositiveAgainstNonPositiveSamples) {
  struct Case {
    series v;
    int first, last, sign;
  } const cases[] = {
      {{0, 0, 0, 0}, 0, 3, 1},        // all zero: a tie
      {{5, -5}, 0, 1, 1},             // equal weights: a tie
      {{5, -6}, 0, 1, -1},
      {{-100, 3, 3}, 1, 2, 1},        // the range leaves the large negative out
      {{1, -1, -1, 9}, 0, 2, -1},     // last is included, beyond it is not
  };
  for (const auto& c : cases) EXPECT_EQ(m_->WaveSign(c.v, c.first, c.last), c.sign);
}

// ---- P phases -----------------------------------------------------------------

struct PCase {
  const char* name;
  std::vector<Segment> wave;
  int offset;  // added to every sample of the wave
  int level;
  int amp1, dur1, amp2, dur2;
};

TEST_F(WaveTest, PWaveSplitsIntoPhasesOfTheAveragedComplex) {
  const PCase cases[] = {
      {"monophasic", {{100, 100}}, 0, 0, 100, 100, 0, 0},
      // The split lies at the first sample of the second phase that is not 0.
      {"biphasic", {{60, 60}, {40, -40}}, 0, 0, 60, 61, -40, 39},
      {"negative then positive", {{60, -60}, {120, 80}}, 0, 0, -60, 61, 80, 119},
      // Phases shorter than a fifth of the wave (36 of 180 samples) are no phases.
      {"short second phase", {{145, 80}, {35, -60}}, 0, 0, 80, 180, 0, 0},
      {"short first phase", {{30, -60}, {150, 80}}, 0, 0, 80, 180, 0, 0},
      {"flat", {{100, 0}}, 5, 5, 2, 100, 0, 0},
      {"tiny negative", {{100, -1}}, 0, 0, -2, 100, 0, 0},
      {"measured from the level", {{100, 100}}, 0, 30, 70, 100, 0, 0},
  };
  for (const PCase& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    const int k = 4, s = 100;
    series& avg = m_->avgComplex[k];
    const int e = Paint(avg, s, c.wave);
    for (int j = s; j <= e; ++j) avg[j] += c.offset;
    m_->beatCount = 0;
    m_->pOnset[k][0] = s;
    m_->pEnd[k][0] = e;
    m_->isoLevel[k][0] = c.level;
    m_->AnalizWaveP(m_->filtered[k], avg, m_->pOnset[k], m_->pEnd[k], m_->isoLevel[k], k);
    EXPECT_EQ(m_->pPhaseAmp[2 * k][0], c.amp1);
    EXPECT_EQ(m_->pPhaseDur[2 * k][0], c.dur1);
    EXPECT_EQ(m_->pPhaseAmp[2 * k + 1][0], c.amp2);
    EXPECT_EQ(m_->pPhaseDur[2 * k + 1][0], c.dur2);
  }
}

TEST_F(WaveTest, PWaveElementsWithoutUsableBoundariesOrLevel) {
  const int k = 1;
  m_->beatCount = 4;
  series& f = m_->filtered[k];
  std::fill(f.begin(), f.end(), 0);
  for (int i = 0; i <= 4; ++i) {
    Paint(f, 1000 * i + 100, {{100, 90}});
    m_->pOnset[k][i] = 1000 * i + 100;
    m_->pEnd[k][i] = 1000 * i + 200;
    m_->isoLevel[k][i] = 0;
    m_->pPhaseAmp[2 * k][i] = m_->pPhaseDur[2 * k][i] = 77;
    m_->pPhaseAmp[2 * k + 1][i] = m_->pPhaseDur[2 * k + 1][i] = 77;
  }
  m_->pOnset[k][0] = NotDefined;        // skipped: untouched
  m_->pEnd[k][2] = m_->pOnset[k][2];    // empty wave: both phases cleared
  m_->isoLevel[k][3] = NotDefined;      // no reference for an amplitude: untouched
  m_->AnalizWaveP(f, m_->avgComplex[k], m_->pOnset[k], m_->pEnd[k], m_->isoLevel[k], k);

  const int expectedAmp1[] = {77, 90, 0, 77, 90};
  const int expectedDur1[] = {77, 100, 0, 77, 100};
  const int expectedSecond[] = {77, 77, 0, 77, 77};  // a monophasic wave leaves phase 2 alone
  for (int i = 0; i <= 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m_->pPhaseAmp[2 * k][i], expectedAmp1[i]);
    EXPECT_EQ(m_->pPhaseDur[2 * k][i], expectedDur1[i]);
    EXPECT_EQ(m_->pPhaseAmp[2 * k + 1][i], expectedSecond[i]);
    EXPECT_EQ(m_->pPhaseDur[2 * k + 1][i], expectedSecond[i]);
  }
}

TEST_F(WaveTest, PWaveOfTwoHundredTimeUnitsEndsTheLeadsAnalysis) {
  const int k = 0;
  m_->beatCount = 2;
  series& f = m_->filtered[k];
  std::fill(f.begin(), f.end(), 0);
  Paint(m_->avgComplex[k], 100, {{100, 50}});
  Paint(f, 1000, {{800, 50}});   // 200 * rateFactor samples
  Paint(f, 3000, {{100, 50}});
  const int on[] = {100, 1000, 3000}, end[] = {200, 1800, 3100};
  for (int i = 0; i <= 2; ++i) {
    m_->pOnset[k][i] = on[i];
    m_->pEnd[k][i] = end[i];
  }
  m_->AnalizWaveP(f, m_->avgComplex[k], m_->pOnset[k], m_->pEnd[k], m_->isoLevel[k], k);
  EXPECT_EQ(m_->pPhaseAmp[0][0], 50);
  EXPECT_EQ(m_->pPhaseAmp[0][1], 0);
  EXPECT_EQ(m_->pPhaseAmp[0][2], 0);  // after the long wave nothing is measured
  EXPECT_EQ(m_->pPhaseDur[0][2], 0);
}

// ---- T phases ------------------------------------------------------------------

struct TCase {
  const char* name;
  std::vector<Segment> wave;
  int level;
  int a1, a2;
  int peakSegment;  // the painted phase whose extreme is the T peak
};

TEST_F(WaveTest, TwelveLeadTWavePhasesAndPeak) {
  const TCase cases[] = {
      {"monophasic", {{200, 150}}, 0, 150, 0, 0},
      {"biphasic", {{100, 80}, {100, -60}}, 0, 80, -60, 0},
      // Measured from a low level both phases are positive: one phase remains.
      {"phases 120 and 40 of one sign", {{100, 70}, {100, -10}}, -50, 120, 0, 0},
      // A first phase below 15 gives way to the second, with its peak.
      {"small first phase", {{100, 10}, {100, -60}}, 0, -60, 0, 1},
      {"second phase below a quarter", {{100, 100}, {100, -20}}, 0, 100, 0, 0},
      {"both phases below 15", {{100, 10}, {100, -10}}, 0, 10, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    const int k = 9, s = 300;
    series& avg = m_->avgComplex[k];
    const int e = Paint(avg, s, c.wave);
    m_->beatCount = 0;
    m_->tPoint2[k][0] = s;
    m_->tEnd[k][0] = e;
    m_->isoLevel[k][0] = c.level;
    m_->AnalizWaveT_12(m_->filtered[k], avg, m_->tPoint2[k], m_->tEnd[k], m_->isoLevel[k], k);
    EXPECT_EQ(m_->tPhaseAmp[2 * k][0], c.a1);
    EXPECT_EQ(m_->tPhaseAmp[2 * k + 1][0], c.a2);
    EXPECT_EQ(m_->tPeak[k], FirstPeak(avg, s, c.wave, c.peakSegment));
  }
}

TEST_F(WaveTest, TwelveLeadTWaveWithoutLevelIsNotMeasured) {
  const int k = 3;
  Paint(m_->avgComplex[k], 300, {{200, 150}});
  m_->tPoint2[k][0] = 300;
  m_->tEnd[k][0] = 500;
  m_->isoLevel[k][0] = NotDefined;
  m_->tPhaseAmp[2 * k][0] = 77;
  m_->tPeak[k] = 77;
  m_->AnalizWaveT_12(m_->filtered[k], m_->avgComplex[k], m_->tPoint2[k], m_->tEnd[k],
                     m_->isoLevel[k], k);
  EXPECT_EQ(m_->tPhaseAmp[2 * k][0], 77);
  EXPECT_EQ(m_->tPeak[k], 0);  // no T wave on the averaged complex
}

class SingleLeadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    b_.AddEntry1(std::vector<std::int32_t>(10000, 0));
    m_ = std::make_unique<TMeasZ8>(*b_.exam, 0);
  }
  z8test::ExamBuilder b_;
  std::unique_ptr<TMeasZ8> m_;
};

TEST_F(SingleLeadTest, TWaveOfEveryBeatAndBeatsWithoutOne) {
  series& f = m_->filtered[0];
  struct Beat {
    std::vector<Segment> wave;
    int amplitude;    // NotDefined: the beat has no T wave
    int peakSegment;
  } const beats[] = {
      {{{200, 200}}, 200, 0},                        // element 0: start missing below
      {{{200, 200}}, 200, 0},
      {{{100, 20}, {100, -20}}, NotDefined, 0},      // phases of a swing of 50 or less
      {{{100, 100}, {100, -80}}, 100, 0},
      {{{100, -80}, {100, 100}}, 100, 1},            // the larger second phase
  };
  m_->beatCount = 4;
  for (int i = 0; i <= 4; ++i) {
    const int s = 1000 + 1500 * i;
    m_->tPoint2[0][i] = s;
    m_->tEnd[0][i] = Paint(f, s, beats[i].wave);
    m_->isoLevel[0][i] = 0;
  }
  m_->tPoint2[0][0] = NotDefined;
  m_->AnalizWaveT(f, m_->tPoint2[0], m_->tEnd[0], m_->isoLevel[0]);
  for (int i = 0; i <= 4; ++i) {
    SCOPED_TRACE(i);
    const bool none = i == 0 || beats[i].amplitude == NotDefined;
    if (none) {
      EXPECT_EQ(m_->tPoint2[0][i], NotDefined);
      EXPECT_EQ(m_->tEnd[0][i], NotDefined);
      EXPECT_EQ(m_->tPeak[i], NotDefined);
      EXPECT_EQ(m_->tAmplitude[i], NotDefined);
    } else {
      EXPECT_EQ(m_->tAmplitude[i], beats[i].amplitude);
      EXPECT_EQ(m_->tPeak[i], FirstPeak(f, 1000 + 1500 * i, beats[i].wave, beats[i].peakSegment));
    }
  }
}

TEST_F(SingleLeadTest, RAmplitudeAndFlatTTop) {
  series& f = m_->filtered[0];
  m_->beatCount = 3;
  // Beat 1: R of 900 at 320, a T top of five equal samples from 500.
  f[320] = 900;
  f[319] = 400;
  for (int j = 500; j < 505; ++j) f[j] = 100;
  f[499] = 90;
  m_->qrsOnset[0][1] = 300;
  m_->qrsEnd[0][1] = 340;
  m_->isoLevel[0][1] = 10;
  m_->tPeak[1] = 500;
  m_->tEnd[0][1] = 600;
  // Beat 2: no QRS onset, a pointed T peak.
  m_->qrsOnset[0][2] = NotDefined;
  m_->qrsEnd[0][2] = 1340;
  f[1700] = 50;
  f[1701] = 40;
  m_->tPeak[2] = 1700;
  m_->tEnd[0][2] = 1800;
  m_->Amplitude_R_T(f, m_->isoLevel[0], m_->qrsOnset[0], m_->qrsEnd[0], m_->tEnd[0]);
  EXPECT_EQ(m_->rAmplitude[1], 890);
  EXPECT_EQ(m_->rPosition[1], 320);
  EXPECT_EQ(m_->tPeak[1], 502);
  EXPECT_EQ(m_->rAmplitude[2], NotDefined);
  EXPECT_EQ(m_->tPeak[2], 1700);
}

// ---- QRS waves -----------------------------------------------------------------

TEST_F(WaveTest, CurrentExtremaNeedNineSamplesAndTheSecondQuarter) {
  series v(40, 0);
  for (int j = 0; j < 40; ++j) v[j] = 100 - 5 * std::abs(j - 20);  // peak at 20
  EXPECT_EQ(m_->CurrentMaximum(v, 0, 39), 20);
  EXPECT_EQ(m_->CurrentMaximum(v, 16, 24), 20);
  EXPECT_EQ(m_->CurrentMaximum(v, 16, 23), 16);   // fewer than 9 samples: first
  EXPECT_EQ(m_->CurrentMaximum(v, 0, 81), 0);     // the peak lies in the first quarter
  for (auto& x : v) x = -x;
  EXPECT_EQ(m_->CurrentMinimum(v, 0, 39), 20);
  EXPECT_EQ(m_->CurrentMinimum(v, 0, 81), 20);    // no quarter rule for a minimum
  EXPECT_EQ(m_->CurrentMinimum(v, 13, 20), 13);
}

struct QrsExpect {
  int q, r, s, r2, s2;
  int dq, dr;  // -1: not checked
  int totalDuration;
};

class QrsWaveTest : public WaveTest {
 protected:
  // The averaged complex of lead k from a to b with every input defined.
  void Measure(int k, int a, int b) {
    m_->beatCount = 0;
    m_->leadBeatMask[0][0] = 1;
    m_->qrsOnset[k][0] = a;
    m_->qrsEnd[k][0] = b;
    m_->pEnd[k][0] = a - 50;
    m_->qrsArea[k][0] = 1000;
    m_->isoLevel[k][0] = 0;
    m_->QRS_Wave(m_->filtered[k], m_->avgComplex[k], m_->qrsOnset[k], m_->qrsEnd[k], m_->pEnd[k],
                 m_->qrsArea[k], m_->isoLevel[k], k);
  }
  int Amp(int k, int w, int i = 0) { return m_->qrsWaveAmp[5 * k + w][i]; }
  int Dur(int k, int w, int i = 0) { return m_->qrsWaveDur[5 * k + w][i]; }
  void Check(int k, const QrsExpect& e) {
    EXPECT_EQ(Amp(k, 0), e.q);
    EXPECT_EQ(Amp(k, 1), e.r);
    EXPECT_EQ(Amp(k, 2), e.s);
    EXPECT_EQ(Amp(k, 3), e.r2);
    EXPECT_EQ(Amp(k, 4), e.s2);
    if (e.dq >= 0) {
      EXPECT_EQ(Dur(k, 0), e.dq);
    }
    if (e.dr >= 0) {
      EXPECT_EQ(Dur(k, 1), e.dr);
    }
    int total = 0;
    for (int w = 0; w < 5; ++w) total += Dur(k, w);
    EXPECT_EQ(total, e.totalDuration);
  }
};

TEST_F(QrsWaveTest, WavesOfHalfSineComplexes) {
  struct Case {
    const char* name;
    std::vector<Segment> wave;
    QrsExpect expect;
    int code;
  } const cases[] = {
      {"R alone", {{80, 300}}, {0, 300, 0, 0, 0, 0, 80, 80}, 2},
      // A Q shallower than 50 goes, and its time goes to the R.
      {"Q of 40 before an R of 300", {{20, -40}, {80, 300}}, {0, 300, 0, 0, 0, 0, 100, 100}, 2},
      {"deep Q before a small R", {{40, -400}, {60, 100}}, {400, 100, 0, 0, 0, -1, -1, 100}, 31},
      {"R and S", {{50, 500}, {50, -100}}, {0, 500, 100, 0, 0, 0, -1, 100}, 41},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    const int k = 2, a = 400;
    const int b = Paint(m_->avgComplex[k], a, c.wave);
    Measure(k, a, b);
    Check(k, c.expect);
    m_->ComplexType(m_->complexType, m_->leadCount);
    EXPECT_EQ(m_->complexType[k], c.code);
  }
}

TEST_F(QrsWaveTest, TwoMaximaInTheFirstWave) {
  struct Case {
    const char* name;
    double first, second;
    QrsExpect expect;
    int code;
  } const cases[] = {
      // A first hump below 30 is no R of its own: the R is the second one.
      {"20 then 400", 20, 400, {0, 400, 0, 0, 0, 0, 160, 160}, 2},
      {"300 then 200", 300, 200, {0, 300, 0, 200, 0, 0, 160, 160}, 19},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    const int k = 7, a = 400;
    series& avg = m_->avgComplex[k];
    std::fill(avg.begin(), avg.end(), 0);
    AddGauss(avg, a + 60, 5, c.first);
    AddGauss(avg, a + 100, 8, c.second);
    Measure(k, a, a + 160);
    Check(k, c.expect);
    m_->ComplexType(m_->complexType, m_->leadCount);
    EXPECT_EQ(m_->complexType[k], c.code);
  }
}

TEST_F(QrsWaveTest, ManyCrossingsEmptyABeatAndCutTheAveragedComplex) {
  const int k = 5, a = 400, n = 300;
  // Three periods of a sine of 300: five crossings in the complex.
  auto sine = [&](series& v, int from) {
    for (int j = 0; j <= n; ++j)
      v[from + j] = static_cast<std::int32_t>(std::lround(300 * std::sin(2 * std::numbers::pi * j / 100)));
  };
  sine(m_->avgComplex[k], a);
  series& f = m_->filtered[k];
  std::fill(f.begin(), f.end(), 0);
  sine(f, 3000);
  m_->beatCount = 1;
  for (int i = 0; i <= 1; ++i) {
    m_->leadBeatMask[0][i] = 1;
    m_->qrsOnset[k][i] = i == 0 ? a : 3000;
    m_->qrsEnd[k][i] = m_->qrsOnset[k][i] + n;
    m_->pEnd[k][i] = m_->qrsOnset[k][i] - 50;
    m_->qrsArea[k][i] = 1000;
    m_->isoLevel[k][i] = 0;
  }
  m_->QRS_Wave(f, m_->avgComplex[k], m_->qrsOnset[k], m_->qrsEnd[k], m_->pEnd[k], m_->qrsArea[k],
               m_->isoLevel[k], k);
  for (int w = 0; w < 5; ++w) {
    EXPECT_EQ(Amp(k, w, 1), 0) << w;
    EXPECT_EQ(Dur(k, w, 1), 0) << w;
  }
  // The first three crossings: R, S, R' and the rest of the complex as S'; the
  // primed waves keep their amplitudes and give their time to R and S.
  Check(k, {0, 300, 300, 300, 300, 0, -1, n});
  EXPECT_EQ(Dur(k, 3), 0);
  EXPECT_EQ(Dur(k, 4), 0);
  // R' equal to R in a four-way form: no code.
  m_->complexType[k] = 0;
  m_->ComplexType(m_->complexType, m_->leadCount);
  EXPECT_EQ(m_->complexType[k], 0);
}

TEST_F(QrsWaveTest, ElementsWithoutInputsAreNotDefined) {
  const int k = 0;
  Paint(m_->avgComplex[k], 400, {{80, 300}});
  struct Case {
    const char* what;
    std::function<void()> spoil;
  };
  const Case cases[] = {
      {"atypical", [&] { m_->leadBeatMask[0][0] = 0; }},
      {"no onset", [&] { m_->qrsOnset[k][0] = NotDefined; }},
      {"no P end", [&] { m_->pEnd[k][0] = NotDefined; }},
      {"no area", [&] { m_->qrsArea[k][0] = NotDefined; }},
      {"no level", [&] { m_->isoLevel[k][0] = NotDefined; }},
      {"empty segment", [&] { m_->qrsEnd[k][0] = m_->qrsOnset[k][0]; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_->beatCount = 0;
    m_->leadBeatMask[0][0] = 1;
    m_->qrsOnset[k][0] = 400;
    m_->qrsEnd[k][0] = 480;
    m_->pEnd[k][0] = 350;
    m_->qrsArea[k][0] = 1000;
    m_->isoLevel[k][0] = 0;
    c.spoil();
    m_->QRS_Wave(m_->filtered[k], m_->avgComplex[k], m_->qrsOnset[k], m_->qrsEnd[k], m_->pEnd[k],
                 m_->qrsArea[k], m_->isoLevel[k], k);
    for (int w = 0; w < 5; ++w) {
      EXPECT_EQ(Amp(k, w), NotDefined);
      EXPECT_EQ(Dur(k, w), NotDefined);
    }
  }
}

// ---- complex type ----------------------------------------------------------------

TEST_F(WaveTest, ComplexTypeCodesIncludingTies) {
  struct Case {
    int amp[5];  // Q, R, S, R', S'
    int dur[5];
    int code;    // -1: no row, the preset value stays
  } const cases[] = {
      {{100, 0, 0, 0, 0}, {20, 0, 0, 0, 0}, 1},
      {{0, 300, 0, 0, 0}, {0, 60, 0, 0, 0}, 2},
      {{100, 50, 0, 0, 0}, {20, 40, 0, 0, 0}, 3},     // Q = 2R: neither variant
      {{101, 50, 0, 0, 0}, {20, 40, 0, 0, 0}, 31},
      {{400, 100, 0, 0, 0}, {20, 40, 0, 0, 0}, 31},
      {{50, 101, 0, 0, 0}, {20, 40, 0, 0, 0}, 32},
      {{0, 200, 100, 0, 0}, {0, 40, 30, 0, 0}, 4},    // R = 2S
      {{0, 201, 100, 0, 0}, {0, 40, 30, 0, 0}, 41},
      {{0, 100, 201, 0, 0}, {0, 40, 30, 0, 0}, 42},
      {{60, 300, 200, 0, 0}, {10, 40, 30, 0, 0}, 5},
      {{60, 300, 200, 100, 0}, {10, 40, 30, 0, 0}, 6},
      {{60, 300, 200, 300, 0}, {10, 40, 30, 0, 0}, 61},  // R' = R: the "else" code
      {{60, 300, 200, 0, 100}, {10, 40, 30, 0, 0}, 7},
      {{60, 300, 200, 0, 200}, {10, 40, 30, 0, 0}, 71},
      {{60, 300, 200, 100, 100}, {10, 40, 30, 0, 0}, 8},
      {{60, 300, 200, 400, 100}, {10, 40, 30, 0, 0}, 81},
      {{60, 300, 200, 100, 300}, {10, 40, 30, 0, 0}, 82},
      {{60, 300, 200, 400, 300}, {10, 40, 30, 0, 0}, 83},
      {{60, 300, 200, 300, 100}, {10, 40, 30, 0, 0}, -1},  // R' = R: four-way tie
      {{60, 300, 200, 100, 200}, {10, 40, 30, 0, 0}, -1},  // S' = S
      {{0, 300, 200, 100, 0}, {0, 40, 30, 0, 0}, 9},
      {{0, 300, 200, 300, 0}, {0, 40, 30, 0, 0}, 91},
      {{0, 300, 200, 0, 100}, {0, 40, 30, 0, 0}, 10},
      {{0, 300, 200, 0, 300}, {0, 40, 30, 0, 0}, 101},
      {{0, 300, 200, 100, 100}, {0, 40, 30, 0, 0}, 11},
      {{0, 300, 200, 400, 300}, {0, 40, 30, 0, 0}, 113},
      {{60, 300, 200, 100, 100}, {10, 40, 30, 20, 0}, 12},
      {{60, 300, 200, 400, 100}, {10, 40, 30, 20, 0}, 121},
      {{60, 300, 200, 100, 0}, {10, 40, 30, 20, 0}, 13},
      {{60, 300, 200, 300, 0}, {10, 40, 30, 20, 0}, 131},
      {{0, 300, 200, 100, 300}, {0, 40, 30, 20, 0}, 152},
      {{0, 300, 200, 100, 0}, {0, 40, 30, 20, 0}, 16},
      {{0, 300, 200, 400, 0}, {0, 40, 30, 20, 0}, 161},
      {{0, 300, 200, 100, 100}, {0, 40, 30, 20, 10}, 17},
      {{0, 300, 200, 400, 300}, {0, 40, 30, 20, 10}, 173},
      {{60, 300, 0, 100, 0}, {10, 40, 0, 0, 0}, 18},
      {{60, 300, 0, 400, 0}, {10, 40, 0, 0, 0}, 181},
      {{0, 300, 0, 100, 0}, {0, 40, 0, 0, 0}, 19},
      {{0, 300, 0, 300, 0}, {0, 40, 0, 0, 0}, 191},
      {{0, 0, 200, 0, 0}, {0, 0, 30, 0, 0}, -1},          // S alone: no row
      {{NotDefined, NotDefined, NotDefined, NotDefined, NotDefined},
       {NotDefined, NotDefined, NotDefined, NotDefined, NotDefined}, -1},
  };
  constexpr int kPreset = 77;
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "Q " << c.amp[0] << " R " << c.amp[1] << " S " << c.amp[2]
                                      << " R' " << c.amp[3] << " S' " << c.amp[4]);
    const int k = 8;
    for (int w = 0; w < 5; ++w) {
      m_->qrsWaveAmp[5 * k + w][0] = c.amp[w];
      m_->qrsWaveDur[5 * k + w][0] = c.dur[w];
    }
    m_->complexType[k] = kPreset;
    m_->ComplexType(m_->complexType, m_->leadCount);
    EXPECT_EQ(m_->complexType[k], c.code < 0 ? kPreset : c.code);
  }
}

TEST_F(WaveTest, ComplexTypeSkipsRejectedLeadsAndLeadsBeyondTheCount) {
  for (const int k : {1, 10}) {
    m_->qrsWaveAmp[5 * k + 1][0] = 300;
    m_->qrsWaveDur[5 * k + 1][0] = 60;
  }
  m_->leadValid[1] = 0;
  m_->ComplexType(m_->complexType, 10);
  EXPECT_EQ(m_->complexType[1], 0);
  EXPECT_EQ(m_->complexType[10], 0);
  m_->ComplexType(m_->complexType, 12);
  EXPECT_EQ(m_->complexType[10], 2);
}

}  // namespace
