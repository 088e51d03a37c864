// QRS detection: beats found on synthetic records with known R times, the rhythm
// and beat-count limits, the QRS-width filter, the edge rules of the beat check,
// the peak search on large signals and the histogram level.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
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
  int result = -1;
};

// Prepares the leads like the drivers and runs the detection.
Measured Detect(const Record& rec, int options = 0) {
  Measured run;
  run.exam = z8synth::MakeExamination(rec, options);
  run.m = std::make_unique<TMeasZ8>(*run.exam, 0);
  z8test::PrepareLeads(*run.m);
  run.result = run.m->UsGran();
  return run;
}

// An object on a 12-lead entry of n samples at 1000 samples per second whose
// detection members the test fills by hand.
Measured Blank(int n) {
  Record rec;
  rec.sampleCount = n;
  for (int k = 0; k < 12; ++k) rec.leads[k].assign(static_cast<std::size_t>(n), 0);
  Measured run;
  run.exam = z8synth::MakeExamination(rec);
  run.m = std::make_unique<TMeasZ8>(*run.exam, 0);
  run.m->Clear_mas();
  std::fill(run.m->leadValid.begin(), run.m->leadValid.end(), 1);
  return run;
}

// ---- synthetic records ------------------------------------------------------------

struct RateCase {
  double bpm;
  bool singleLead;
  double noiseUv, driftUv, mainsUv;
};

std::string Name(const RateCase& c) {
  return std::to_string(static_cast<int>(c.bpm)) + (c.singleLead ? " bpm, one lead" : " bpm, 12 leads") +
         (c.noiseUv + c.driftUv + c.mainsUv > 0 ? ", noise, drift and mains" : "");
}

class SyntheticRate : public ::testing::TestWithParam<RateCase> {};

// Every beat whose R lies clear of the edge zones of the beat check is found once,
// at a multiple of 4 samples near its R; beats inside the edge zones are dropped.
TEST_P(SyntheticRate, FindsEveryBeatNearItsR) {
  const RateCase c = GetParam();
  Options o;
  o.heartRateBpm = c.bpm;
  o.seconds = c.singleLead ? 60 : 10;
  o.noiseUv = c.noiseUv;
  o.driftUv = c.driftUv;
  o.mainsUv = c.mainsUv;
  o.seed = static_cast<unsigned>(c.bpm);
  // The first beat is placed so that no beat lies near an edge limit of the beat
  // check, where a few samples decide whether it is kept.
  const double rrSamples = 60000.0 / c.bpm;
  const double head = std::max(75.0 * 4, 0.4 * rrSamples);
  const double tail = std::max(100.0 * 4, 0.4 * rrSamples);
  const int total = static_cast<int>(o.seconds * 1000);
  auto clear = [&](double first) {
    for (double t = first; t < total; t += rrSamples)
      if (std::abs(t - head) < 80 || std::abs(total - t - tail) < 80) return false;
    return true;
  };
  for (const double first : {700.0, 650.0, 750.0, 600.0, 800.0})
    if (clear(first)) {
      o.firstBeatMs = first;
      break;
    }
  const Record rec = c.singleLead ? z8synth::MakeSingleLead(o) : z8synth::Make12Lead(o);
  const int options = c.mainsUv > 0 ? StatusMainsFilter : 0;
  const Measured run = Detect(rec, options);
  const TMeasZ8& m = *run.m;
  ASSERT_EQ(run.result, 0);

  ASSERT_TRUE(clear(o.firstBeatMs));
  std::vector<int> expected;
  for (const int r : rec.rPeaks)
    if (r > head && rec.sampleCount - r > tail) expected.push_back(r);
  ASSERT_EQ(m.beatCount, static_cast<int>(expected.size()));
  for (int k = 0; k < m.beatCount; ++k) {
    SCOPED_TRACE("beat " + std::to_string(k));
    EXPECT_EQ(m.rPeak[k] % 4, 0);
    EXPECT_EQ(m.detQrsOnset[k + 1] % 4, 0);
    EXPECT_EQ(m.detQrsEnd[k + 1] % 4, 0);
    EXPECT_LE(std::abs(m.rPeak[k] - expected[k]), 40);
    EXPECT_LE(m.detQrsOnset[k + 1], m.rPeak[k]);
    EXPECT_GE(m.detQrsEnd[k + 1], m.rPeak[k]);
  }
  EXPECT_EQ(m.rPeak[m.beatCount], 0);
  EXPECT_NEAR(m.meanRR, rrSamples, 4);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, SyntheticRate,
    ::testing::Values(RateCase{50, false, 0, 0, 0}, RateCase{75, false, 0, 0, 0},
                      RateCase{120, false, 0, 0, 0}, RateCase{180, false, 0, 0, 0},
                      RateCase{50, true, 0, 0, 0}, RateCase{75, true, 0, 0, 0},
                      RateCase{120, true, 0, 0, 0}, RateCase{180, true, 0, 0, 0},
                      RateCase{50, false, 25, 400, 150}, RateCase{75, false, 25, 400, 150},
                      RateCase{120, false, 25, 400, 150}, RateCase{180, false, 25, 400, 150},
                      RateCase{50, true, 25, 400, 150}, RateCase{75, true, 25, 400, 150},
                      RateCase{120, true, 25, 400, 150}, RateCase{180, true, 25, 400, 150}),
    [](const auto& info) {
      std::string n = Name(info.param);
      std::replace_if(n.begin(), n.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
      return n;
    });

// The same beats are found whatever the amplitude: with the prepared leads scaled
// sixty times the peak feature passes the 32-bit range and must not wrap. (The
// leads are scaled after the preparation, which has amplitude limits of its own.)
TEST(QrsDetection, LargeAmplitudesDoNotWrapTheFeature) {
  Options o;
  o.heartRateBpm = 75;
  const Record rec = z8synth::Make12Lead(o);
  const Measured normal = Detect(rec);
  ASSERT_EQ(normal.result, 0);

  auto exam = z8synth::MakeExamination(rec);
  TMeasZ8 large(*exam, 0);
  z8test::PrepareLeads(large);
  for (auto& lead : large.filtered)
    for (auto& v : lead) v *= 60;
  ASSERT_EQ(large.UsGran(), 0);
  ASSERT_EQ(large.beatCount, normal.m->beatCount);
  for (int k = 0; k < normal.m->beatCount; ++k) {
    EXPECT_NEAR(large.rPeak[k], normal.m->rPeak[k], 8) << k;
    EXPECT_NEAR(large.detQrsOnset[k + 1], normal.m->detQrsOnset[k + 1], 8) << k;
    EXPECT_NEAR(large.detQrsEnd[k + 1], normal.m->detQrsEnd[k + 1], 8) << k;
  }
}

// The peak search itself on a detection function of isolated pulses, from small to
// the largest 32-bit values: one beat per pulse, at the pulse.
TEST(QrsDetection, PeakSearchFindsPulsesOfAnyHeight) {
  // At the largest heights the feature saturates at the 64-bit range over the top
  // of each pulse, and the first sample of that plateau is taken.
  const struct {
    std::int32_t height;
    int tolerance;
  } cases[] = {{2000, 8}, {200000, 8}, {20000000, 8}, {INT_MAX / 2, 60}};
  for (const auto& [height, tolerance] : cases) {
    SCOPED_TRACE(height);
    Measured run = Blank(10000);
    TMeasZ8& m = *run.m;
    const std::vector<int> pulses = {1000, 1800, 2600, 3400, 4200, 5000, 5800, 6600, 7400, 8200, 9000};
    std::fill(m.detFunction.begin(), m.detFunction.end(), 10);
    for (const int p : pulses)
      for (int i = -40; i <= 40; ++i)
        m.detFunction[p + i] = static_cast<std::int32_t>(height / 41 * (41 - std::abs(i)));
    EXPECT_EQ(m.r_wave(m.detLead[0], m.detLead[1]), 1);
    for (std::size_t k = 0; k < pulses.size(); ++k) {
      EXPECT_EQ(m.rPeak[k] % 4, 0);
      EXPECT_LE(std::abs(m.rPeak[k] - pulses[k]), tolerance) << k;
    }
    EXPECT_EQ(m.rPeak[pulses.size()], 0);
  }
}

TEST(QrsDetection, FlatLeadsFailWithoutLeavingTheRecord) {
  Record rec;
  rec.sampleCount = 10000;
  for (int k = 0; k < 12; ++k) rec.leads[k].assign(10000, 0);
  Measured run;
  run.exam = z8synth::MakeExamination(rec);
  run.m = std::make_unique<TMeasZ8>(*run.exam, 0);
  run.m->Clear_mas();
  // Leads accepted by hand: a detection function without any value.
  std::fill(run.m->leadValid.begin(), run.m->leadValid.end(), 1);
  EXPECT_EQ(run.m->UsGran(), 4);
  EXPECT_EQ(run.m->beatCount, 0);
}

TEST(QrsDetection, SingleBeatFails) {
  Options o;
  o.heartRateBpm = 10;  // one beat in ten seconds
  o.firstBeatMs = 5000;
  const Measured run = Detect(z8synth::Make12Lead(o));
  EXPECT_EQ(run.result, 4);
}

// A record whose beats stop some mean intervals before its end: 3.3 intervals are
// accepted, 4.1 are a beat-free stretch that refuses the recording.
TEST(QrsDetection, BeatFreeTailOfMoreThanFourIntervalsFails) {
  for (const double intervals : {3.3, 4.1}) {
    SCOPED_TRACE(intervals);
    Options o;
    o.heartRateBpm = 75;
    o.seconds = 60;
    const double lastMs = 60000 - intervals * 800;
    o.firstBeatMs = std::fmod(lastMs, 800.0) + 800;
    const Record rec = z8synth::MakeSingleLead(o, [&](int beat, int lead, double rr) {
      return o.firstBeatMs + beat * 800.0 <= lastMs + 1 ? z8synth::NormalBeat(lead, rr) : z8synth::BeatShape{};
    });
    const Measured run = Detect(rec);
    EXPECT_EQ(run.result, intervals < 4 ? 0 : 4);
  }
}

// ---- the limits after detection --------------------------------------------------

// Beats with windows of 100 samples every rrSamples from sample 1000.
void SetBeats(TMeasZ8& m, int count, int rrSamples, int width = 100) {
  m.beatCount = count;
  for (int k = 0; k < count && k + 1 < static_cast<int>(m.detQrsOnset.size()); ++k) {
    const int on = 1000 + k * rrSamples;
    m.detQrsOnset[k + 1] = on;
    m.detQrsEnd[k + 1] = on + width;
    m.rPeak[k] = on + width / 2;
  }
}

TEST(QrsDetection, RhythmAndCountLimits) {
  struct Case {
    const char* what;
    int count, rr, result;
  } const cases[] = {
      {"mean RR 62r", 20, 62 * 4, 0},      {"mean RR below 62r", 20, 62 * 4 - 1, 2},
      {"mean RR 420r", 20, 420 * 4, 0},    {"mean RR above 420r", 20, 420 * 4 + 1, 1},
      {"minBeats", 5, 800, 4},             {"minBeats + 1", 6, 800, 0},
      {"maxBeats - 1", 39, 300, 0},        {"maxBeats", 40, 300, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Measured run = Blank(40000);  // per-beat buffers of 160: room for every case
    TMeasZ8& m = *run.m;
    m.maxBeats = 40;  // the limits of a 10-second recording, on buffers of the long one
    m.minBeats = 5;
    SetBeats(m, c.count, c.rr);
    EXPECT_EQ(m.checkDetectedBeats(), c.result);
    if (c.result != 1 && c.result != 2) {
      EXPECT_EQ(m.meanRR, c.rr);
    }
  }
}

TEST(QrsDetection, WidthFilterDropsWideAndNarrowWindows) {
  struct Case {
    const char* what;
    std::vector<int> widths;  // of beats 1..n
    std::vector<int> kept;    // the beats (1-based) left, in order
  } const cases[] = {
      {"limits kept", {100, 40, 320, 100, 100, 100, 100, 100}, {1, 2, 3, 4, 5, 6, 7, 8}},
      {"just outside", {100, 39, 321, 100, 100, 100, 100, 100}, {1, 4, 5, 6, 7, 8}},
      {"two adjacent wide", {100, 100, 400, 400, 100, 100, 100, 100, 100}, {1, 2, 5, 6, 7, 8, 9}},
      {"first and last", {400, 100, 100, 100, 100, 100, 100, 100, 400}, {2, 3, 4, 5, 6, 7, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Measured run = Blank(10000);
    TMeasZ8& m = *run.m;
    const int n = static_cast<int>(c.widths.size());
    for (int k = 0; k < n; ++k) {
      m.detQrsOnset[k + 1] = 600 + 1000 * k;
      m.detQrsEnd[k + 1] = 600 + 1000 * k + c.widths[k];
      m.rPeak[k] = 600 + 1000 * k + 20;
    }
    m.beatCount = n;
    EXPECT_EQ(m.checkDetectedBeats(), 0);
    ASSERT_EQ(m.beatCount, static_cast<int>(c.kept.size()));
    for (int k = 0; k < m.beatCount; ++k) {
      const int was = c.kept[k] - 1;
      EXPECT_EQ(m.detQrsOnset[k + 1], 600 + 1000 * was);
      EXPECT_EQ(m.rPeak[k], 600 + 1000 * was + 20);
      // The RR series follows the beats that are left, so later per-beat readers
      // see the interval that belongs to each beat.
      EXPECT_EQ(m.fiducial[k], (m.detQrsOnset[k + 1] + m.detQrsEnd[k + 1]) / 2);
      if (k >= 1) {
        EXPECT_EQ(m.rr[k], m.fiducial[k] - m.fiducial[k - 1]) << k;
      }
    }
    EXPECT_EQ(m.rPeak[m.beatCount], 0);
    EXPECT_EQ(m.rr[m.beatCount], m.meanRR);
  }
}

// ---- the beat check ----------------------------------------------------------------

TEST(QrsDetection, EdgeBeatRules) {
  struct Case {
    const char* what;
    std::vector<int> peaks;
    int result;
    std::vector<int> kept;
  } const cases[] = {
      // Mean interval 800: the head limit is max(300, 320) = 320 samples.
      {"first at 250 dropped", {250, 1050, 1850, 2650, 3450, 4250, 5050, 5850, 6650, 7450, 8250, 9050},
       0, {1050, 1850, 2650, 3450, 4250, 5050, 5850, 6650, 7450, 8250, 9050}},
      {"first at 330 kept", {330, 1130, 1930, 2730, 3530, 4330, 5130, 5930, 6730, 7530, 8330, 9130},
       0, {330, 1130, 1930, 2730, 3530, 4330, 5130, 5930, 6730, 7530, 8330, 9130}},
      // The tail limit is max(400, 320) = 400 samples.
      {"last 390 before the end dropped", {810, 1610, 2410, 3210, 4010, 4810, 5610, 6410, 7210, 8010, 8810, 9610},
       0, {810, 1610, 2410, 3210, 4010, 4810, 5610, 6410, 7210, 8010, 8810}},
      {"last 410 before the end kept", {790, 1590, 2390, 3190, 3990, 4790, 5590, 6390, 7190, 7990, 8790, 9590},
       0, {790, 1590, 2390, 3190, 3990, 4790, 5590, 6390, 7190, 7990, 8790, 9590}},
      // Beat-free stretches at the ends, in mean intervals.
      {"3.3 intervals free at the end", {800, 1600, 2400, 3200, 4000, 4800, 5600, 6400, 7360}, 0,
       {800, 1600, 2400, 3200, 4000, 4800, 5600, 6400, 7360}},
      {"4.1 intervals free at the end", {800, 1600, 2400, 3200, 4000, 4800, 5600, 6400, 6720}, 1, {}},
      {"4.1 intervals free at the start", {3280, 4080, 4880, 5680, 6480, 7280, 8080, 8880, 9580}, 1, {}},
      {"a single beat", {5000}, 1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Measured run = Blank(10000);
    TMeasZ8& m = *run.m;
    const int n = static_cast<int>(c.peaks.size());
    for (int k = 0; k < n; ++k) {
      m.rPeak[k] = c.peaks[k];
      m.detQrsOnset[k + 1] = c.peaks[k] - 40;
      m.detQrsEnd[k + 1] = c.peaks[k] + 60;
    }
    m.beatCount = n;
    ASSERT_EQ(m.an_r(m.rPeak), c.result);
    if (c.result != 0) continue;
    ASSERT_EQ(m.beatCount, static_cast<int>(c.kept.size()));
    for (int k = 0; k < m.beatCount; ++k) {
      EXPECT_EQ(m.rPeak[k], c.kept[k]);
      EXPECT_EQ(m.detQrsOnset[k + 1], c.kept[k] - 40);
      EXPECT_EQ(m.detQrsEnd[k + 1], c.kept[k] + 60);
    }
    for (int k = m.beatCount; k < n; ++k) {
      EXPECT_EQ(m.rPeak[k], 0);
      EXPECT_EQ(m.detQrsOnset[k + 1], 0);
      EXPECT_EQ(m.detQrsEnd[k + 1], 0);
    }
  }
}

TEST(QrsDetection, DegenerateBeatsAreDropped) {
  Measured run = Blank(10000);
  TMeasZ8& m = *run.m;
  const std::vector<int> peaks = {800, 1600, 2400, 3200, 4000, 4800, 5600, 6400, 7200, 8000, 8800};
  for (int k = 0; k < 11; ++k) {
    m.rPeak[k] = peaks[k];
    m.detQrsOnset[k + 1] = peaks[k] - 40;
    m.detQrsEnd[k + 1] = peaks[k] + 60;
  }
  // Two neighbouring beats whose window collapsed onto their peak.
  for (const int k : {4, 5}) m.detQrsOnset[k + 1] = m.detQrsEnd[k + 1] = peaks[k];
  m.beatCount = 11;
  ASSERT_EQ(m.an_r(m.rPeak), 0);
  ASSERT_EQ(m.beatCount, 9);
  const std::vector<int> left = {800, 1600, 2400, 3200, 5600, 6400, 7200, 8000, 8800};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(m.rPeak[k], left[k]);
}

// ---- histogram level ----------------------------------------------------------------

TEST(QrsDetection, LevelsClimbsOverTheCrowdedBins) {
  Measured run = Blank(10000);  // r = 4: a bin is crowded from 10000 / 400 = 25 values on
  TMeasZ8& m = *run.m;
  series v(10000, 0);
  int i = 100;
  auto put = [&](int value, int times) {
    for (int t = 0; t < times; ++t) v[i++] = value;
  };
  put(5, 100);
  put(6, 30);
  put(7, 10);
  put(8, 60);
  put(400, 500);  // outside the histogram
  v[2] = 9;       // outside the examined range [r, N - r - 1]
  v[9998] = 9;
  int level = -1;
  m.Levels(v, &level);
  EXPECT_EQ(level, 8);  // 5 is the largest bin; 5 and 6 are crowded; 7 is not; one more

  series top(10000, 299);
  m.Levels(top, &level);
  EXPECT_EQ(level, 299);
}

}  // namespace
