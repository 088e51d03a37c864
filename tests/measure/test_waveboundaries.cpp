// The steps between the QRS boundaries and the reference marks, each on small
// inputs whose answer is known by construction: the reference complex (merge,
// polarity, window rules, beat rejection), the typical-beat marking, the isoline
// levels, the T-wave and P-wave boundaries (windows, limits, the angle
// coordinates) and the cross-lead synchronisation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "measure/measz8.h"
#include "tests/measure/synth_ecg.h"

namespace {

using series = TMeasZ8::series;

// An object on a 12-lead entry of n zero samples at 1000 samples per second
// (rateFactor 4), every lead accepted, ready for members set by hand.
struct Blank {
  std::unique_ptr<Examination> exam;
  std::unique_ptr<TMeasZ8> m;
  explicit Blank(int n = 10000) {
    z8synth::Record rec;
    rec.sampleCount = n;
    for (int k = 0; k < 12; ++k) rec.leads[k].assign(static_cast<std::size_t>(n), 0);
    exam = z8synth::MakeExamination(rec);
    m = std::make_unique<TMeasZ8>(*exam, 0);
    m->Clear_mas();
    std::fill(m->leadValid.begin(), m->leadValid.end(), 1);
  }
};

// A deterministic small signal (-40..40) so that every window differs from the others.
series Texture(int n, unsigned seed) {
  series s(static_cast<std::size_t>(n));
  unsigned x = seed;
  for (auto& v : s) {
    x = x * 1103515245u + 12345u;
    v = static_cast<std::int32_t>((x >> 16) % 81) - 40;
  }
  return s;
}

// Adds a triangle of height h centred at c, half width w.
void Spike(series& s, int c, int h, int w = 20) {
  for (int i = -w; i <= w; ++i) s[c + i] += h * (w - std::abs(i)) / w;
}

// Rounding half away from zero of a value known exactly in binary.
int Round(double v) { return static_cast<int>(v >= 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5)); }

// ---- reference complex ---------------------------------------------------------------

// Beats every 1000 samples, QRS from onset to onset + 80 with the peak 40 in.
struct RefCase {
  Blank b;
  TMeasZ8& m = *b.m;
  std::vector<int> onsets;
  explicit RefCase(std::vector<int> qrsOnsets, int meanRR = 500) : onsets(std::move(qrsOnsets)) {
    m.meanRR = meanRR;
    m.beatCount = static_cast<int>(onsets.size());
    m.filtered[0] = Texture(m.sampleCount, 5);
    for (int i = 0; i < m.beatCount; ++i) {
      Spike(m.filtered[0], onsets[i] + 40, 1000 + 100 * i);
      m.qrsOnset[0][i + 1] = onsets[i];
      m.qrsEnd[0][i + 1] = onsets[i] + 80;
      m.leadBeatMask[0][i + 1] = 1;
    }
  }
  // Sample t of the window of beat i, aligned on its peak at template index F.
  int X(int i, int t) const { return m.filtered[0][onsets[i] - 200 + t]; }
};

TEST(ReferenceComplex, ThreeTypicalBeatsMergeWithHalvingWeights) {
  RefCase c({1000, 2000, 3000});
  c.m.Opor_complex(0);
  // The window runs 2R/5 before to 4R/5 after the first onset: 601 samples.
  ASSERT_EQ(c.m.complexLength, 601);
  EXPECT_EQ(c.m.refComplexReady, 1);
  for (int t = 0; t < 601; ++t) {
    const double expected = c.X(0, t) / 4.0 + c.X(1, t) / 4.0 + c.X(2, t) / 2.0;
    ASSERT_EQ(c.m.avgComplex[0][t], Round(expected)) << t;
  }
  EXPECT_TRUE(std::all_of(c.m.avgComplex[0].begin() + 601, c.m.avgComplex[0].end(),
                          [](std::int32_t v) { return v == 0; }));
  EXPECT_TRUE(std::equal(c.m.avgComplex[0].begin(), c.m.avgComplex[0].begin() + 601,
                         c.m.avgComplex2[0].begin()));
  // The QRS of the template: around the spike at 240.
  EXPECT_GE(c.m.qrsOnset[0][0], 190);
  EXPECT_LT(c.m.qrsOnset[0][0], 240);
  EXPECT_GT(c.m.qrsEnd[0][0], 240);
  EXPECT_LE(c.m.qrsEnd[0][0], 300);
}

TEST(ReferenceComplex, WindowRules) {
  // One typical beat: its window unchanged.
  {
    RefCase c({1000, 2000, 3000});
    c.m.leadBeatMask[0][2] = c.m.leadBeatMask[0][3] = 0;
    c.m.Opor_complex(0);
    ASSERT_EQ(c.m.complexLength, 601);
    for (int t = 0; t < 601; ++t) ASSERT_EQ(c.m.avgComplex[0][t], c.X(0, t)) << t;
  }
  // A first typical beat closer to the start than 2R/5 hands the window to the
  // next beat (typical or not).
  {
    RefCase c({150, 2000, 3000});
    c.m.leadBeatMask[0][2] = 0;
    c.m.leadBeatMask[0][3] = 0;
    c.m.Opor_complex(0);
    ASSERT_EQ(c.m.complexLength, 601);
    for (int t = 0; t < 601; ++t) ASSERT_EQ(c.m.avgComplex[0][t], c.X(1, t)) << t;
  }
  // A merge cut by the end of the recording shortens the template.
  {
    RefCase c({1000, 2000, 9700});
    c.m.Opor_complex(0);
    // Beat 3's peak at 9740 lies at template index 240: the merge reaches sample
    // 9999 at index 240 + 259.
    EXPECT_EQ(c.m.complexLength, 240 + 260);
  }
  // No typical beat: R samples from 2R/5 before the first onset, unaveraged.
  {
    RefCase c({1000, 2000, 3000});
    std::fill(c.m.leadBeatMask[0].begin(), c.m.leadBeatMask[0].end(), 0);
    c.m.Opor_complex(0);
    ASSERT_EQ(c.m.complexLength, 500);
    for (int t = 0; t < 500; ++t) ASSERT_EQ(c.m.avgComplex[0][t], c.X(0, t)) << t;
  }
}

// A template whose QRS maximum and minimum lie equally far from the level is
// positive: later beats are aligned on their maximum.
TEST(ReferenceComplex, EqualDeviationsCountAsPositive) {
  RefCase c({1000, 2000});
  series& s = c.m.filtered[0];
  std::fill(s.begin(), s.end(), 0);
  for (int i = 0; i < 2; ++i) {
    const int o = c.onsets[static_cast<std::size_t>(i)];
    s[o + 30 + 5 * i] = 100;  // beat 2's maximum lies 5 samples later
    s[o + 50] = -100;
  }
  c.m.Opor_complex(0);
  EXPECT_EQ(c.m.avgComplex[0][230], 100);  // the maxima are merged
  EXPECT_EQ(c.m.avgComplex[0][250], -50);  // the minima are not
}

TEST(ReferenceComplex, ABeatWithAnImpossibleSwingLeavesTheTypicalSet) {
  RefCase c({1000, 2000, 3000});
  c.m.filtered[0][2040] = 200000;
  c.m.Opor_complex(0);
  EXPECT_EQ(c.m.leadBeatMask[0][2], 0);
  EXPECT_EQ(c.m.leadBeatMask[0][1], 1);
  for (int t = 0; t < 601; ++t) {
    const double expected = c.X(0, t) / 2.0 + c.X(2, t) / 2.0;
    ASSERT_EQ(c.m.avgComplex[0][t], Round(expected)) << t;
  }
}

// ---- typical beats ---------------------------------------------------------------------

TEST(TypicalBeats, AreaAndIntervalTables) {
  struct Case {
    const char* name;
    std::vector<int> areas;      // beats 1..n
    std::vector<int> intervals;  // rr[1..n-1]
    std::vector<int> typical;    // mask of beats 1..n afterwards
  } const cases[] = {
      {"area 70 % of the median", {100, 100, 100, 70}, {800, 800, 800}, {1, 1, 0, 0}},
      {"area 140 % of the median", {100, 140, 100, 100}, {800, 800, 800}, {1, 0, 1, 1}},
      {"area exactly 75 %", {100, 100, 100, 75}, {800, 800, 800}, {1, 1, 1, 1}},
      {"interval 70 % of the median", {100, 100, 100, 100, 100}, {800, 560, 800, 800}, {1, 0, 0, 1, 1}},
      {"interval 140 % of the median", {100, 100, 100, 100, 100}, {800, 1120, 800, 800}, {1, 1, 0, 1, 1}},
      {"beats without an area", {NotDefined, 100, NotDefined, 100}, {800, 800, 800}, {1, 1, 1, 1}},
      {"every area 0", {0, 0, 0, 0}, {800, 800, 800}, {1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Blank b;
    TMeasZ8& m = *b.m;
    m.beatCount = static_cast<int>(c.areas.size());
    for (int i = 1; i <= m.beatCount; ++i) {
      m.qrsArea[0][i] = c.areas[static_cast<std::size_t>(i - 1)];
      m.leadBeatMask[0][i] = 1;
    }
    for (std::size_t i = 0; i < c.intervals.size(); ++i) m.rr[i + 1] = c.intervals[i];
    m.rait_compl();
    for (int i = 1; i <= m.beatCount; ++i) EXPECT_EQ(m.leadBeatMask[0][i], c.typical[static_cast<std::size_t>(i - 1)]) << i;
  }
}

// ---- isoline levels -----------------------------------------------------------------------

TEST(Levels, WindowsBeforeTheQrsAndThePWave) {
  Blank b;
  TMeasZ8& m = *b.m;
  m.beatCount = 6;
  series& s = m.filtered[0];
  // Marked values: 7 over [1005, 1025] (the middle of a 30-sample PR segment),
  // 3 elsewhere around.
  std::fill(s.begin(), s.begin() + 3000, 3);
  for (int i = 1005; i <= 1025; ++i) s[i] = 7;
  std::fill(s.begin() + 1990, s.begin() + 2001, 11);  // before an onset at 2000
  const struct {
    int q, p, level;
  } cases[] = {
      {1030, 1000, 7},           // PR of 30: window [p + 5, q - 5]
      {2000, 0, 11},             // no P end: the 5 samples before the onset
      {2000, 1996, 11},          // PR of 4: the 5 samples before the onset
      {3, 1, 3},                 // a window that starts before sample 0 is cut there
      {NotDefined, 1000, NotDefined},
      {0, 1000, 0},
  };
  for (int i = 0; i < 6; ++i) {
    m.qrsOnset[0][i + 1] = cases[i].q;
    m.pEnd[0][i + 1] = cases[i].p;
  }
  m.LevelsQRS(m.filtered[0], m.avgComplex[0], m.isoLevel[0], m.qrsOnset[0], m.pEnd[0]);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(m.isoLevel[0][i + 1], cases[i].level) << i;

  // Before the P onset: the mean of o - 7 .. o - 3, or the QRS level near the start.
  s[500] = 10;
  s[501] = 20;
  s[502] = 30;
  s[503] = 40;
  s[504] = 51;
  m.pOnset[0][1] = 507;
  m.pOnset[0][2] = 5;
  m.pOnset[0][3] = NotDefined;
  m.isoLevel[0][2] = -4;
  m.LevelsP(m.filtered[0], m.avgComplex[0], m.ptAux[0], m.isoLevel[0], m.pOnset[0]);
  EXPECT_EQ(m.ptAux[0][1], 30);  // (10 + 20 + 30 + 40 + 51) / 5 = 30.2
  EXPECT_EQ(m.ptAux[0][2], -4);
  EXPECT_EQ(m.ptAux[0][3], NotDefined);
}

// ---- T-wave boundaries ---------------------------------------------------------------------

// One lead of Gaussian beats every 800 samples (QRS 360..460 after each R, T peak
// 260 after R), QRS points set by hand; the window rules and limits of GranT.
struct TCase {
  Blank b;
  TMeasZ8& m = *b.m;
  explicit TCase(double tAmp = 300, int n = 10000, int firstR = 700) : b(n) {
    m.meanRR = 800;
    series& s = m.filtered[0];
    for (int r = firstR, k = 1; r < n - 50; r += 800, ++k) {
      for (int i = std::max(r - 60, 0); i < std::min(r + 600, n); ++i) {
        const double t = i - r;
        s[i] += static_cast<std::int32_t>(std::lround(1000 * std::exp(-0.5 * t * t / 81) +
                                                      tAmp * std::exp(-0.5 * std::pow((t - 260) / 40, 2))));
      }
      m.qrsOnset[0][k] = r - 40;
      m.qrsEnd[0][k] = r + 45;
      m.leadBeatMask[0][k] = 1;
      m.beatCount = k;
    }
  }
};

TEST(TWave, BoundariesOfTypicalBeatsAndTheirLimits) {
  TCase c;
  TMeasZ8& m = c.m;
  m.leadBeatMask[0][3] = 0;
  m.leadValid[1] = 0;
  m.WaveT();
  for (int k = 1; k <= m.beatCount; ++k) {
    SCOPED_TRACE(k);
    if (k == 3) {
      EXPECT_EQ(m.tPoint2[0][k], NotDefined);
      EXPECT_EQ(m.tEnd[0][k], NotDefined);
      continue;
    }
    const int r = m.qrsOnset[0][k] + 40;
    // T from the end of the ST segment to where the Gaussian has faded (~360).
    EXPECT_GT(m.tPoint2[0][k], r + 45);
    EXPECT_LT(m.tPoint2[0][k], r + 200);
    EXPECT_NEAR(m.tEnd[0][k] - r, 360, 45);
  }
  // A lead that is not accepted keeps its zeros.
  EXPECT_EQ(m.tEnd[1][1], 0);
}

TEST(TWave, FlatTWaveHasNoBoundaries) {
  TCase c(0);
  c.m.WaveT();
  for (int k = 1; k <= c.m.beatCount; ++k) EXPECT_EQ(c.m.tEnd[0][k], NotDefined) << k;
}

// The last beat's window ends a third of the mean RR after J and is cut at the end
// of the recording; its T end never leaves the record.
TEST(TWave, LastBeatStaysInsideTheRecord) {
  for (const int n : {9100, 9150, 9300, 9500}) {
    SCOPED_TRACE(n);
    TCase c(300, n, 700);
    c.m.WaveT();
    const int last = c.m.beatCount;
    const int t = c.m.tEnd[0][last];
    if (t != NotDefined) {
      EXPECT_LT(t, n);
      EXPECT_GT(t, c.m.qrsEnd[0][last]);
    }
  }
}

TEST(TWave, TttWithoutASteepPointEndsAfter103Samples) {
  series s(2000, 0);
  Blank b;
  int ts = 100, te = 600;
  b.m->ttt(s, &ts, &te);
  // A flat window: no start stop (i = start + 80), no steep point.
  EXPECT_EQ(ts, 179);
  EXPECT_EQ(te, 179 + 103);
}

// ---- P-wave boundaries ------------------------------------------------------------------------

TEST(PWave, AngleCoordinatesAndModalLevel) {
  Blank b;
  TMeasZ8& m = *b.m;
  series buf = {0, 1, -1, 2, 10, 1000000, -3};
  series ang(7, -1);
  m.sph_coo(buf, ang, 7);
  // 5732 * atan(x), rounded to the nearest integer (4501.86 -> 4502, ...).
  EXPECT_EQ(ang, (series{0, 4502, 4502, 6346, 8433, 9004, 7160}));

  // Level: the modal angle below 150 over bins 1..149 (bin 1 never wins), 0 when
  // bin 0 holds more than twice its count, and never above the largest angle - 5.
  auto level = [&](series a) {
    int lv = -1;
    m.Lev_coo(a, 0, static_cast<int>(a.size()) + m.rateFactor, &lv);
    return lv;
  };
  EXPECT_EQ(level({1, 30, 30, 30, 89}), 30);
  EXPECT_EQ(level({1, 1, 1, 1, 30, 30, 89}), 0);
  EXPECT_EQ(level({0, 0, 0, 0, 0, 30, 30, 89}), 30);
  EXPECT_EQ(level({0, 0, 0, 0, 0, 0, 30, 30, 89}), 0);
  EXPECT_EQ(level({50, 50, 50, 52}), 47);
}

TEST(PWave, ALevelledWindowLosesItsOffset) {
  Blank b;
  TMeasZ8& m = *b.m;
  // Every sample above zero: the line through the start and end levels is
  // removed; the wave in between stays.
  series buf(4000, 0);
  for (int i = 0; i < 300; ++i) buf[i] = 450 + (i >= 140 && i < 160 ? 100 : 0);
  m.iz_sid(buf, 300, 1);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[100], 0);
  EXPECT_EQ(buf[150], 100);
  EXPECT_EQ(buf[299], 0);
  EXPECT_EQ(buf[300], 0);
  // A sloping window: start level 406 (mid-range of its first 40 samples), end
  // level 493; the rest of the slope and the end mean go with them.
  for (int i = 0; i < 300; ++i) buf[i] = 400 + i / 3;
  m.iz_sid(buf, 300, 1);
  for (const int i : {0, 100, 200, 299}) EXPECT_LE(std::abs(buf[i]), 15) << i;
}

// One lead with a P wave of amplitude `p` 150 samples before every QRS.
struct PCase {
  Blank b;
  TMeasZ8& m = *b.m;
  explicit PCase(double p = 150) {
    m.meanRR = 800;
    series& s = m.filtered[0];
    s = Texture(m.sampleCount, 9);
    for (auto& v : s) v /= 8;  // a baseline noise of +-5
    for (int r = 700, k = 1; r < m.sampleCount - 100; r += 800, ++k) {
      for (int i = r - 300; i < r; ++i)
        s[i] += static_cast<std::int32_t>(std::lround(p * std::exp(-0.5 * std::pow((i - r + 150) / 22.0, 2))));
      for (int i = r - 20; i <= r + 20; ++i) s[i] += 1000 - 50 * std::abs(i - r);
      m.qrsOnset[0][k] = r - 40;
      m.qrsEnd[0][k] = r + 45;
      m.tEnd[0][k] = r + 350;
      m.leadBeatMask[0][k] = 1;
      m.beatCount = k;
    }
    std::fill(m.leadValid.begin() + 1, m.leadValid.end(), 0);
  }
};

TEST(PWave, BoundariesOfTheBeats) {
  PCase c;
  c.m.WaveP();
  for (int k = 2; k < c.m.beatCount; ++k) {
    SCOPED_TRACE(k);
    const int r = c.m.qrsOnset[0][k] + 40;
    EXPECT_NEAR(c.m.pOnset[0][k] - r, -205, 30);
    EXPECT_NEAR(c.m.pEnd[0][k] - r, -95, 30);
  }
}

TEST(PWave, WindowsWithoutAPWave) {
  PCase c(0);
  for (auto& v : c.m.filtered[0]) v /= 2;  // the whole window varies by 50 units or less
  c.m.WaveP();
  for (int k = 2; k < c.m.beatCount; ++k) {
    EXPECT_EQ(c.m.pOnset[0][k], NotDefined) << k;
    EXPECT_EQ(c.m.pEnd[0][k], NotDefined) << k;
  }
}

// Windows longer than the angle buffer (a long pause, a T end left at 0) are cut
// to their last 1000 * rateFactor samples; windows too short to hold a P wave, or
// ending before they start, have no P points. Every point stays in its window.
TEST(PWave, UnusualWindowsStayInsideTheirBuffers) {
  const struct {
    const char* name;
    int tEnd3;     // the T end of beat 3
    int qrsOnset4; // the QRS onset of beat 4 (0: as built, 3060)
    bool none;     // no P points expected
  } cases[] = {
      {"T end of 0", 0, 0, false},
      {"T end NotDefined", NotDefined, 0, false},
      {"a pause of 5 seconds", 3000, 8260, false},
      {"T end after the QRS", 3100, 0, true},
      {"T end 20 samples before the QRS", 3040, 0, true},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(cs.name);
    PCase c;
    TMeasZ8& m = c.m;
    m.tEnd[0][3] = cs.tEnd3;
    if (cs.qrsOnset4 != 0) m.qrsOnset[0][4] = cs.qrsOnset4;
    m.WaveP();
    const int q = m.qrsOnset[0][4];
    const int on = m.pOnset[0][4], en = m.pEnd[0][4];
    if (cs.none) {
      EXPECT_EQ(on, NotDefined);
      EXPECT_EQ(en, NotDefined);
      continue;
    }
    ASSERT_NE(on, NotDefined);
    EXPECT_GE(on, q - 4000);
    EXPECT_LT(on, en);
    EXPECT_LE(en, q);
  }
}

// Post-processing: a flat long P is removed (both points 0); a very short P that
// cannot be extended before the floor after the previous T end is not defined.
TEST(PWave, FlatLongAndShortPWaves) {
  PCase c;
  TMeasZ8& m = c.m;
  std::fill(m.leadValid.begin(), m.leadValid.end(), 0);  // keep the points set here
  series& s = m.filtered[0];
  // Beat 2: a flat stretch from 1000 to 1400 taken for a P.
  std::fill(s.begin() + 990, s.begin() + 1410, 7);
  m.pOnset[0][2] = 1000;
  m.pEnd[0][2] = 1400;
  // Beat 3: a P of 10 samples on a flat stretch that reaches back to the floor.
  std::fill(s.begin() + 1700, s.begin() + 2300, 3);
  m.tEnd[0][2] = 1800;
  m.pOnset[0][3] = 2200;
  m.pEnd[0][3] = 2210;
  m.WaveP();
  EXPECT_EQ(m.pOnset[0][2], 0);
  EXPECT_EQ(m.pEnd[0][2], 0);
  EXPECT_EQ(m.pOnset[0][3], NotDefined);
  EXPECT_EQ(m.pEnd[0][3], NotDefined);
}

// ---- cross-lead synchronisation ------------------------------------------------------------

TEST(Synchronisation, QrsPointsFromTheLargestSwingAndAtypicalBeatsCleared) {
  Blank b;
  TMeasZ8& m = *b.m;
  m.beatCount = 3;
  for (int k = 0; k < 12; ++k) {
    for (int i = 0; i < 5000; ++i) m.filtered[k][i] = 0;
    for (int beat = 1; beat <= 3; ++beat) {
      m.qrsOnset[k][beat] = 1000 * beat + k;  // every lead its own points
      m.qrsEnd[k][beat] = 1000 * beat + 80 + k;
      m.leadBeatMask[0][beat] = 1;
    }
  }
  // Leads 4 and 7 share the largest swing on beat 1: lead 4 supplies the points.
  for (const int k : {4, 7}) m.filtered[k][1040 + k] = 500;
  m.filtered[2][1040] = 300;
  m.leadValid[9] = 0;
  m.leadBeatMask[0][2] = 0;
  m.sinhr_q_j();
  for (int k = 0; k < 12; ++k) {
    SCOPED_TRACE(k);
    if (k != 9) {
      EXPECT_EQ(m.qrsOnset[k][1], 1004);
      EXPECT_EQ(m.qrsEnd[k][1], 1084);
    } else {
      EXPECT_EQ(m.qrsOnset[k][1], 1009);  // a rejected lead keeps its own
    }
    EXPECT_EQ(m.qrsOnset[k][2], NotDefined);
    EXPECT_EQ(m.qrsEnd[k][2], NotDefined);
  }
}

TEST(Synchronisation, PPointsShareTheirMediansUnlessTooShort) {
  Blank b;
  TMeasZ8& m = *b.m;
  m.beatCount = 2;
  for (int k = 0; k < 12; ++k) {
    m.qrsOnset[k][1] = m.qrsOnset[k][2] = 3000;
    m.qrsEnd[k][1] = m.qrsEnd[k][2] = 3080;
    // Beat 1: onsets 2800 + 2k, ends 2900 + 2k; beat 2: five-sample P waves.
    m.pOnset[k][1] = 2800 + 2 * k;
    m.pEnd[k][1] = 2900 + 2 * k;
    m.pOnset[k][2] = 2800 + k;
    m.pEnd[k][2] = 2805 + k;
  }
  m.sinhr_p_t();
  // Descending onsets 2822 .. 2800: the pair after the middle, 2810 and 2808.
  for (int k = 0; k < 12; ++k) {
    EXPECT_EQ(m.pOnset[k][1], 2809) << k;
    EXPECT_EQ(m.pEnd[k][1], 2909) << k;
    EXPECT_EQ(m.pOnset[k][2], 2800 + k) << k;
    EXPECT_EQ(m.pEnd[k][2], 2805 + k) << k;
  }
}

// The T end of the last beat follows a falling limb up to the end of the record,
// not to the element after the last beat (which holds 0).
TEST(Synchronisation, LastBeatTEndFollowsItsLimbInsideTheRecord) {
  Blank b(3000);
  TMeasZ8& m = *b.m;
  m.beatCount = 2;
  for (int k = 0; k < 12; ++k) {
    series& s = m.filtered[k];
    // A T wave that falls from 3000 at 2550 to 2000 at 2600.
    for (int i = 2400; i < 3000; ++i) s[i] = i <= 2550 ? 3000 : std::max(2000, 3000 - 20 * (i - 2550));
    for (int beat = 1; beat <= 2; ++beat) {
      m.tPoint2[k][beat] = 1000 * beat + 300;
      m.tEnd[k][beat] = 1000 * beat + 550;
    }
  }
  m.sinhr_p_t();
  for (int k = 0; k < 12; ++k) EXPECT_EQ(m.tEnd[k][2], 2600) << k;
}

TEST(Synchronisation, AveragedComplexPOnsetNeverWalksTo0) {
  Blank b;
  TMeasZ8& m = *b.m;
  m.complexLength = 600;
  series& a = m.avgComplex[0];
  // A curve that rises from sample 0 through the P onset at 30.
  for (int i = 0; i < 100; ++i) a[i] = i;
  m.pOnset[0][0] = 30;
  m.pEnd[0][0] = 150;
  m.de_sinhr_p_t();
  EXPECT_EQ(m.pOnset[0][0], 10);
}

// Each lead's P end follows its own falling limb on the averaged complex, but not
// past the lead's QRS onset.
TEST(Synchronisation, AveragedComplexPEndStopsAtTheQrsOnset) {
  Blank b;
  TMeasZ8& m = *b.m;
  m.complexLength = 600;
  series& a = m.avgComplex[0];
  for (int i = 0; i < 600; ++i) {
    if (i < 100) a[i] = 100;
    else if (i < 150) a[i] = 100 + 2 * (i - 100);       // P rises to 200
    else if (i < 225) a[i] = 200 - 5 * (i - 150) / 3;   // and falls to 75 at 225
    else if (i < 250) a[i] = 75 + 37 * (i - 225);       // QRS
    else a[i] = std::max(75, 1000 - 37 * (i - 250));
  }
  m.pOnset[0][0] = 100;
  m.pEnd[0][0] = 200;
  m.qrsOnset[0][0] = 210;
  m.qrsEnd[0][0] = 275;
  m.de_sinhr_p_t();
  EXPECT_EQ(m.pEnd[0][0], m.qrsOnset[0][0]);
  EXPECT_LE(m.qrsOnset[0][0], 210);
}

// The foot walks of the averaged complex run one after the other: the second
// walk of a pair starts from where the first one left the point, so a wave that
// starts (or ends) with a notch is followed past it. Painted T waves of lead 0.
TEST(Synchronisation, AveragedComplexFootWalksRunInSequence) {
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> samples;  // (position, value) over a zero line
    int tStart, tEnd;                          // before
    int wantStart, wantEnd;                    // after
  };
  std::vector<std::pair<int, int>> plain;
  for (int i = 0; i < 90; ++i) plain.push_back({i, 90 - i});         // falls into the foot at 90
  for (int i = 90; i <= 120; ++i) plain.push_back({i, 3 * (i - 90)});  // rises to 90
  for (int i = 121; i <= 150; ++i) plain.push_back({i, 90 - 3 * (i - 120)});
  std::vector<std::pair<int, int>> notchedStart = {
      {96, 14}, {97, 11}, {98, 11}, {99, 10}, {100, 12}, {101, 15}, {102, 5},  {103, 20},
      {104, 25}, {105, 30}, {106, 35}, {107, 40}, {108, 45}, {109, -50}, {110, 50}};
  for (int i = 111; i <= 135; ++i) notchedStart.push_back({i, 50 - 2 * (i - 110)});
  const std::vector<std::pair<int, int>> notchedEnd = {{130, 30}, {137, 20}, {139, 15}, {140, 10},
                                                       {141, 9},  {142, 12}, {143, 8}};
  const Case cases[] = {
      // Only the rising foot applies: the onset moves to the foot, the end stays.
      {"a plain rising start", plain, 100, 150, 90, 150},
      // The rising walk stops one sample back, in a dip; the falling walk then
      // takes the onset on to the top of the dip's left side.
      {"a start with a notch", notchedStart, 100, 140, 96, 140},
      // The end walks down one sample, then on up the notch after it.
      {"an end with a notch", notchedEnd, 100, 140, 100, 142},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Blank b;
    TMeasZ8& m = *b.m;
    m.complexLength = 600;
    series& a = m.avgComplex[0];
    std::fill(a.begin(), a.end(), 0);
    for (const auto& [at, value] : c.samples) a[static_cast<std::size_t>(at)] = value;
    m.tPoint2[0][0] = c.tStart;
    m.tEnd[0][0] = c.tEnd;
    m.de_sinhr_p_t();
    EXPECT_EQ(m.tPoint2[0][0], c.wantStart);
    EXPECT_EQ(m.tEnd[0][0], c.wantEnd);
  }
}

}  // namespace
