// QRS boundaries: onset and end of every beat in every lead on synthetic records,
// rejected leads, flat windows, the noisy-complex limit, the averaged-complex call,
// the ripple correction of the boundaries and the wide-complex refinement, with a
// randomised run that keeps every mark inside the record.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "measure/measz8.h"
#include "tests/measure/leadprep.h"
#include "tests/measure/synth_ecg.h"

namespace {

using series = TMeasZ8::series;
using z8synth::Options;
using z8synth::Record;

struct Measured {
  std::unique_ptr<Examination> exam;
  std::unique_ptr<TMeasZ8> m;
};

// Prepares the leads and detects the beats like the pipelines, then hands the
// detection windows to the accepted leads; `reject` leads are taken out first.
Measured Detected(const Record& rec, std::vector<int> reject = {}) {
  Measured run;
  run.exam = z8synth::MakeExamination(rec);
  run.m = std::make_unique<TMeasZ8>(*run.exam, 0);
  TMeasZ8& m = *run.m;
  z8test::PrepareLeads(m);
  for (const int k : reject) m.leadValid[k] = 0;
  EXPECT_EQ(m.UsGran(), 0);
  for (int k = 0; k < m.leadCount; ++k)
    if (m.leadValid[k] == 1) {
      m.qrsOnset[k] = m.detQrsOnset;
      m.qrsEnd[k] = m.detQrsEnd;
    }
  return run;
}

// An object on a 10-second single-lead entry whose members the test fills by hand.
Measured Blank() {
  Record rec;
  rec.sampleCount = 10000;
  rec.leads[0].assign(10000, 0);
  Measured run;
  run.exam = z8synth::MakeExamination(rec);
  run.m = std::make_unique<TMeasZ8>(*run.exam, 0);
  run.m->Clear_mas();
  run.m->leadValid[0] = 1;
  run.m->meanRR = 800;
  return run;
}

// A sum of Gaussian waves: amplitude (library units), centre and width in samples.
struct Wave {
  double amp, centre, width;
};
series Shape(int n, const std::vector<Wave>& waves, double level = 0) {
  series s(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    double v = level;
    for (const auto& w : waves) v += w.amp * std::exp(-0.5 * std::pow((i - w.centre) / w.width, 2));
    s[i] = static_cast<std::int32_t>(std::lround(v));
  }
  return s;
}

// ---- whole records ---------------------------------------------------------------------

TEST(QrsBounds, MarksEveryBeatOfEveryAcceptedLead) {
  for (const double bpm : {50.0, 75.0, 120.0, 180.0}) {
    SCOPED_TRACE(bpm);
    Options o;
    o.heartRateBpm = bpm;
    o.noiseUv = 10;
    const Record rec = z8synth::Make12Lead(o);
    Measured run = Detected(rec, {4});
    TMeasZ8& m = *run.m;
    ASSERT_EQ(m.GranQRS(), 0);
    ASSERT_GE(m.beatCount, 5);
    // The accepted leads: the onset before and the end after the R of every beat,
    // within the 85 ms complex the record was built with and a margin.
    for (int k = 0; k < 12; ++k) {
      if (k == 4) continue;
      for (int b = 1; b <= m.beatCount; ++b) {
        SCOPED_TRACE("lead " + std::to_string(k) + " beat " + std::to_string(b));
        const int r = *std::min_element(rec.rPeaks.begin(), rec.rPeaks.end(), [&](int x, int y) {
          return std::abs(x - m.rPeak[b - 1]) < std::abs(y - m.rPeak[b - 1]);
        });
        EXPECT_GE(m.qrsOnset[k][b], r - 80);
        EXPECT_LT(m.qrsOnset[k][b], r);
        EXPECT_GT(m.qrsEnd[k][b], r);
        EXPECT_LE(m.qrsEnd[k][b], r + 120);
      }
    }
    // The rejected lead: no boundaries, from the averaged complex to the last but one beat.
    for (int b = 0; b < m.beatCount; ++b) {
      EXPECT_EQ(m.qrsOnset[4][b], NotDefined) << b;
      EXPECT_EQ(m.qrsEnd[4][b], NotDefined) << b;
    }
  }
}

TEST(QrsBounds, FlatDetectionWindowGivesNoMarks) {
  Options o;
  o.seconds = 60;
  Measured run = Detected(z8synth::MakeSingleLead(o));
  TMeasZ8& m = *run.m;
  // Beat 3's window on the detection lead made flat but for a step of 2 units.
  for (int i = m.detQrsOnset[3]; i < m.detQrsEnd[3]; ++i) m.detLead[0][i] = i % 2 == 0 ? 100 : 102;
  ASSERT_EQ(m.GranQRS(), 0);
  EXPECT_EQ(m.qrsOnset[0][3], 0);
  EXPECT_EQ(m.qrsEnd[0][3], 0);
  EXPECT_GT(m.qrsOnset[0][2], 0);
  EXPECT_GT(m.qrsOnset[0][4], 0);
}

// Complexes with ten zero crossings: three over all leads are tolerated, the
// fourth fails the measurement; the last beat, which keeps its first marks, is not
// examined.
TEST(QrsBounds, FourthNoisyComplexFails) {
  struct Case {
    const char* what;
    bool twelveLeads;
    std::vector<std::pair<int, int>> noisy;  // lead, beat (-1: the last beat)
    int result;
  } const cases[] = {
      {"three in one lead", false, {{0, 2}, {0, 4}, {0, 6}}, 0},
      {"four in one lead", false, {{0, 2}, {0, 4}, {0, 6}, {0, 8}}, 4},
      {"three and the last beat", false, {{0, 2}, {0, 4}, {0, 6}, {0, -1}}, 0},
      {"two in each of two leads", true, {{0, 2}, {0, 4}, {7, 3}, {7, 5}}, 4},
      {"three over three leads", true, {{0, 2}, {6, 4}, {11, 6}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Options o;
    o.seconds = c.twelveLeads ? 10 : 30;
    Measured run = Detected(c.twelveLeads ? z8synth::Make12Lead(o) : z8synth::MakeSingleLead(o));
    TMeasZ8& m = *run.m;
    ASSERT_GE(m.beatCount, 9);
    for (auto [lead, beat] : c.noisy) {
      if (beat < 0) beat = m.beatCount;
      // A burst of +-2500 units with a period of 8 samples over the QRS.
      const int r = m.rPeak[beat - 1];
      for (int i = r - 40; i < r + 40; ++i) m.filtered[lead][i] += (i / 4) % 2 == 0 ? 2500 : -2500;
    }
    EXPECT_EQ(m.GranQRS(), c.result);
  }
}

// The reference-complex call refines the averaged complex in slot 1 only.
TEST(QrsBounds, AveragedComplexTouchesSlotOneOnly) {
  Measured run = Blank();
  TMeasZ8& m = *run.m;
  m.beatCount = 8;
  m.refComplexReady = 1;
  series s = Shape(1600, {{-150, 380, 5}, {1200, 400, 9}, {-300, 425, 9}, {300, 650, 40}});
  series onset(40, 777), end(40, 777), peak(40, 0);
  onset[1] = 340;
  end[1] = 470;
  peak[0] = 400;
  const series d = s;
  m.TgGran(s, s, onset, end, peak);
  EXPECT_EQ(s, d);
  for (int j = 0; j < 40; ++j) {
    if (j == 1) continue;
    EXPECT_EQ(onset[j], 777) << j;
    EXPECT_EQ(end[j], 777) << j;
  }
  EXPECT_GT(onset[1], 340);
  EXPECT_LT(onset[1], 400);
  EXPECT_GT(end[1], 400);
  EXPECT_LT(end[1], 470);
}

// A narrow complex that ends on a long steep fall: its end follows the fall for at
// most 200 samples from the onset.
TEST(QrsBounds, NarrowComplexEndStaysWithin200SamplesOfOnset) {
  Measured run = Blank();
  TMeasZ8& m = *run.m;
  series s = Shape(10000, {{1500, 5000, 8}});
  for (int i = 5030; i < 10000; ++i) s[i] -= 30 * std::min(i - 5030, 570);
  m.filtered[0] = s;
  m.detLead[0] = s;
  m.Filtr_41(m.detLead[0], 10000);
  const int peaks[] = {2000, 5000, 8000};
  for (int b = 0; b < 3; ++b) {
    m.rPeak[b] = peaks[b];
    m.detQrsOnset[b + 1] = peaks[b] - 40;
    m.detQrsEnd[b + 1] = peaks[b] + 40;
  }
  m.beatCount = 3;
  m.TgGran(m.detLead[0], m.filtered[0], m.qrsOnset[0], m.qrsEnd[0], m.rPeak);
  EXPECT_LT(m.qrsOnset[0][2], 5000);
  EXPECT_LE(m.qrsEnd[0][2] - m.qrsOnset[0][2], 200);
  EXPECT_GT(m.qrsEnd[0][2], 5100);  // it did follow the fall
}

// ---- ripple at the boundaries ------------------------------------------------------------

TEST(QrsBounds, RippleCorrectionOfTheBoundaries) {
  struct Case {
    const char* what;
    int a, b;
    std::vector<int> points;
    int lead;  // span of the complex's first five samples
    int wantA, wantB;
    std::vector<int> want;
  } const cases[] = {
      {"small leading segment dropped", 1000, 1100, {1005, 1040, 1070}, 10, 1005, 1100, {1040, 1070}},
      {"steep leading segment kept", 1000, 1100, {1005, 1040, 1070}, 100, 1000, 1100, {1005, 1040, 1070}},
      {"crowded points", 1000, 1100, {1030, 1035, 1038, 1060}, 100, 1000, 1100, {1030, 1060}},
      {"trailing segment dropped", 1000, 1100, {1030, 1095}, 100, 1000, 1095, {1030}},
      {"close points in a short complex", 1000, 1010, {1004, 1007}, 100, 1000, 1010, {1004}},
      {"no points", 1000, 1100, {}, 100, 1000, 1100, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Measured run = Blank();
    // The first five samples span `lead` units; the rest of the complex is large.
    series y(800, 0);
    for (int j = 5; j < c.b - c.a; ++j) y[j] = 1000 + j;
    y[1] = c.lead;
    series t(10, 0);
    std::copy(c.points.begin(), c.points.end(), t.begin());
    int n = static_cast<int>(c.points.size());
    int a = c.a, b = c.b;
    const series before = y;
    run.m->corr_gran_vawe(t, &n, &a, &b, y);
    EXPECT_EQ(a, c.wantA);
    EXPECT_EQ(b, c.wantB);
    EXPECT_EQ(std::vector<int>(t.begin(), t.begin() + n), c.want);
    if (a != c.a) {
      EXPECT_EQ(y[0], before[a - c.a]);  // the complex moved with its onset
    }
    if (b != c.b) {
      EXPECT_EQ(y[b - a], 0);  // the dropped tail is cleared
    }
  }
}

// ---- wide complexes ------------------------------------------------------------------

TEST(QrsBounds, WideComplexShapes) {
  struct Case {
    const char* what;
    std::vector<Wave> waves;  // centres relative to 1000
  } const cases[] = {
      {"rSR'", {{200, 0, 6}, {-600, 30, 8}, {900, 70, 10}}},
      {"RSr'", {{900, 0, 8}, {-700, 35, 9}, {300, 75, 8}}},
      {"qR, broad R", {{-150, 0, 5}, {1200, 40, 18}, {-200, 95, 7}}},
      {"wide QS", {{-1000, 30, 25}}},
      {"notched R", {{600, 0, 10}, {500, 45, 12}}},
  };
  for (const auto& c : cases)
    for (const int pad : {10, 30})
      for (const double level : {0.0, -700.0}) {
        SCOPED_TRACE(std::string(c.what) + " pad " + std::to_string(pad) + " level " + std::to_string(level));
        Measured run = Blank();
        TMeasZ8& m = *run.m;
        std::vector<Wave> waves = c.waves;
        for (auto& w : waves) w.centre += 1000;
        series s = Shape(2000, waves, level);
        // The complex: where it leaves its baseline at all (first1, last1) and by 3
        // units or more (first3, last3).
        auto span = [&](int units) {
          int first = -1, last = -1;
          for (int i = 0; i < 2000; ++i)
            if (std::abs(s[i] - level) >= units) {
              if (first < 0) first = i;
              last = i;
            }
          return std::pair{first, last};
        };
        const auto [first1, last1] = span(1);
        const auto [first3, last3] = span(3);
        ASSERT_GT(last3 - first3, 100);
        int peak = first3;
        for (int i = first3; i <= last3; ++i)
          if (std::abs(s[i] - level) > std::abs(s[peak] - level)) peak = i;
        const int o0 = first3 - pad, e0 = last3 + pad;
        int o = o0, e = e0;
        m.rsr_q_s(s, &o, &e, peak);
        // Both marks come in over the flat baseline to the complex; every wave of
        // the complex stays between them.
        EXPECT_GE(o, o0);
        EXPECT_GE(o, first1 - 2);
        EXPECT_LE(o, first3);
        EXPECT_LE(e, e0);
        EXPECT_LE(e, last1 + 2);
        EXPECT_GE(e, last3 - 10);
        for (const auto& w : waves) {
          EXPECT_LT(o, w.centre - w.width);
          EXPECT_GT(e, w.centre + w.width);
        }
      }
}

TEST(QrsBounds, WideComplexLimits) {
  Measured run = Blank();
  TMeasZ8& m = *run.m;
  const series s = Shape(3000, {{300, 1000, 30}, {-400, 1300, 40}});
  series copy = s;

  // Too wide to be handled (L + 6 >= 150 r): unchanged.
  int o = 700, e = 700 + 594;
  m.rsr_q_s(copy, &o, &e, 1000);
  EXPECT_EQ(o, 700);
  EXPECT_EQ(e, 1294);
  EXPECT_EQ(copy, s);

  // A complex that starts on a steep fall, turns into a tall R and ends on a raised
  // level: its onset settles one sample into the fall. Below 120 beats per minute
  // the slow-rhythm step then follows the fall back, but never further than one
  // sample before the entry onset.
  series fall(3000);
  for (int i = 0; i < 3000; ++i)
    fall[i] = i < 1040   ? 1000 - 5 * (i - 900)
              : i < 1080 ? 300 + (i - 1040) * 2700 / 40
              : i < 1100 ? 3000 - (i - 1080) * 20
                         : 2600;
  struct Case {
    int meanRR, onset;
  } const cases[] = {{125 * 4, 961}, {125 * 4 + 1, 959}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.meanRR);
    m.meanRR = c.meanRR;
    o = 960;
    e = 1110;
    m.rsr_q_s(fall, &o, &e, 1080);
    EXPECT_EQ(o, c.onset);
    EXPECT_EQ(e, 1099);
  }
}

// Random shapes, marks and peaks: the refined marks always stay inside the record.
TEST(QrsBounds, RandomWideComplexesStayInsideTheRecord) {
  std::mt19937 rng(20240611);
  auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  auto pick = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(rng); };
  Measured run = Blank();
  TMeasZ8& m = *run.m;
  for (int trial = 0; trial < 3000; ++trial) {
    const int n = pick(400, 1200);
    std::vector<Wave> waves;
    for (int w = pick(1, 6); w > 0; --w) waves.push_back({uni(-3000, 3000), uni(0, n), uni(1, 40)});
    series s = Shape(n, waves, uni(-500, 500));
    // Plateaus and steps, which the walks must cross.
    for (int p = pick(0, 4); p > 0; --p) {
      const int at = pick(0, n - 1), len = pick(1, 60);
      for (int i = at; i < std::min(n, at + len); ++i) s[i] = s[at];
    }
    if (trial % 3 == 0)
      for (auto& v : s) v += pick(-2, 2);
    const int o0 = pick(0, n - 1);
    const int e0 = std::min(n - 1, o0 + pick(0, 620));
    const int peak = pick(std::max(0, o0 - 50), std::min(n - 1, e0 + 50));
    m.meanRR = pick(250, 1700);
    int o = o0, e = e0;
    m.rsr_q_s(s, &o, &e, peak);
    ASSERT_GE(o, 0) << trial;
    ASSERT_LT(o, n) << trial;
    ASSERT_GE(e, 0) << trial;
    ASSERT_LT(e, n) << trial;
  }
}

// Random records through detection and the boundaries: every mark of every
// accepted lead is 0 (no mark) or a sample of the record.
TEST(QrsBounds, RandomRecordsKeepMarksInsideTheRecord) {
  std::mt19937 rng(7);
  auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    Options o;
    o.heartRateBpm = uni(45, 170);
    o.rrJitterMs = uni(0, 80);
    o.noiseUv = uni(0, 60);
    o.driftUv = uni(0, 800);
    o.firstBeatMs = uni(100, 900);
    o.seed = static_cast<unsigned>(trial);
    const Record rec = z8synth::Make12Lead(o, [&](int, int lead, double rr) {
      z8synth::BeatShape b = z8synth::NormalBeat(lead, rr);
      for (auto& p : b) {
        p.amplitudeUv *= uni(0.2, 2.5);
        p.widthMs *= uni(0.6, 2.2);
        p.centreMs += uni(-8, 8);
      }
      return b;
    });
    Measured run;
    run.exam = z8synth::MakeExamination(rec);
    run.m = std::make_unique<TMeasZ8>(*run.exam, 0);
    TMeasZ8& m = *run.m;
    z8test::PrepareLeads(m);
    if (m.UsGran() != 0) continue;
    m.GranQRS();
    for (int k = 0; k < 12; ++k) {
      if (m.leadValid[k] == 0) continue;
      for (int b = 1; b <= m.beatCount; ++b) {
        EXPECT_GE(m.qrsOnset[k][b], 0);
        EXPECT_LT(m.qrsOnset[k][b], m.sampleCount);
        EXPECT_GE(m.qrsEnd[k][b], 0);
        EXPECT_LT(m.qrsEnd[k][b], m.sampleCount);
      }
    }
  }
}

}  // namespace
