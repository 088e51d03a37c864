// The measurement pipelines end to end on synthetic records whose wave boundaries
// are known: the P, QRS and T boundaries of the beats and of the averaged
// complexes, the points shared by the accepted leads, the averaged complexes
// handed out, the reference marks of both layouts, the measure modes, and a table
// of hard records (a noisy or flat lead, fast rhythms, a long pause, a paced
// recording whose detection fails) that must each end with a status and with
// every mark inside the record.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "measure/measz8.h"
#include "tests/measure/measfixture.h"
#include "tests/measure/synth_ecg.h"

namespace {

using z8synth::Options;
using z8synth::Record;

struct Measured {
  std::unique_ptr<Examination> exam;
  std::unique_ptr<TMeasZ8> m;
  std::unique_ptr<Signal[]> complexes;  // the averaged complexes handed out
  int status = -1;
  int done = -1;
  ExaminationEntry* entry() const { return exam->entries[0].get(); }
};

// Measures entry 0 of `exam` the way the measurement worker does (a contiguous
// array of twelve signals receives the averaged complexes).
Measured Measure(std::unique_ptr<Examination> exam, int mode = MM_Full) {
  Measured run;
  run.exam = std::move(exam);
  run.m = std::make_unique<TMeasZ8>(*run.exam, 0);
  int status = 0, done = 0;
  if (run.entry()->Is12Lead()) {
    run.complexes = std::make_unique<Signal[]>(12);
    for (int k = 0; k < 12; ++k) run.complexes[k].samples.assign(3, 7);
    run.m->Z8_ECG_12(nullptr, run.complexes.get(), status, done, mode);
  } else {
    run.m->Z8_ECG_1(nullptr, status, done, mode);
  }
  run.status = status;
  run.done = done;
  return run;
}

Measured Measure(const Record& rec, int options = 0, int mode = MM_Full) {
  return Measure(z8synth::MakeExamination(rec, options), mode);
}

// The true boundaries of a NormalBeat, relative to its R, where each Gaussian wave
// has fallen to about 4 % of its peak (2.5 standard deviations).
struct Truth {
  double pOnset, pEnd, qrsOnset, qrsEnd, tEnd;
};
Truth TruthFor(double bpm, int lead) {
  const double slow = std::sqrt(60.0 / bpm);
  const double p = -(70 + 90 * slow);
  const double sWidth = lead == 6 || lead == 7 ? 11.0 : 9.0;
  return {p - 55, p + 55, -22 - 17.5, 24 + 2.5 * sWidth, 110 + 170 * slow + 2.5 * (15 + 30 * slow)};
}

// The R of the record nearest to a sample position.
int NearestR(const Record& rec, int pos) {
  return *std::min_element(rec.rPeaks.begin(), rec.rPeaks.end(),
                           [&](int a, int b) { return std::abs(a - pos) < std::abs(b - pos); });
}

// Every stored mark lies inside the record: beats inside the lead, the averaged
// complex inside its buffer; a missing position is NotDefined.
void ExpectMarksInside(const Measured& run) {
  const TMeasZ8& m = *run.m;
  for (const auto& [lead, q] : run.entry()->qrsData) {
    for (std::size_t i = 0; i < q->complexes.size(); ++i) {
      const int limit = i == 0 ? 400 * m.rateFactor : m.sampleCount;
      for (const RefPoint& p : q->complexes[i]) {
        SCOPED_TRACE("lead " + std::to_string(lead) + " complex " + std::to_string(i) + " kind " +
                     std::to_string(p.kind));
        if (p.position == NotDefined) continue;
        EXPECT_GE(p.position, 1);
        EXPECT_LT(p.position, limit);
      }
    }
  }
}

int TypicalBeats(const TMeasZ8& m) {
  int n = 0;
  for (int b = 1; b <= m.beatCount; ++b) n += m.leadBeatMask[0][b] != 0;
  return n;
}

// ---- clean sinus records: the boundaries against the truth --------------------------

class Synthetic12 : public ::testing::TestWithParam<double> {};

TEST_P(Synthetic12, BoundariesOfBeatsAndAveragedComplexesLieNearTheTruth) {
  const double bpm = GetParam();
  Options o;
  o.heartRateBpm = bpm;
  o.noiseUv = 10;
  o.seed = 7;
  const Record rec = z8synth::Make12Lead(o);
  const Measured run = Measure(rec);
  const TMeasZ8& m = *run.m;
  ASSERT_EQ(run.status, MR_Success);
  ASSERT_EQ(run.done, 1);
  ASSERT_GE(TypicalBeats(m), m.beatCount - 1);
  // P and T are judged only where the record keeps them apart (T ends before the
  // next P starts).
  const bool separate = bpm <= 80;

  for (int b = 1; b <= m.beatCount; ++b) {
    if (m.leadBeatMask[0][b] == 0) continue;
    const int r = NearestR(rec, m.rPeak[b - 1]);
    for (int k = 0; k < 12; ++k) {
      SCOPED_TRACE("beat " + std::to_string(b) + " lead " + std::to_string(k));
      const Truth t = TruthFor(bpm, k);
      // Common points: every lead carries those of lead 0.
      EXPECT_EQ(m.qrsOnset[k][b], m.qrsOnset[0][b]);
      EXPECT_EQ(m.qrsEnd[k][b], m.qrsEnd[0][b]);
      EXPECT_EQ(m.pOnset[k][b], m.pOnset[0][b]);
      EXPECT_EQ(m.pEnd[k][b], m.pEnd[0][b]);
      EXPECT_EQ(m.tEnd[k][b], m.tEnd[0][b]);
      // The small Q wave (70 uV at most) is not always taken into the QRS.
      EXPECT_NEAR(m.qrsOnset[k][b] - r, t.qrsOnset, 20);
      EXPECT_NEAR(m.qrsEnd[k][b] - r, t.qrsEnd, 25);
      if (!separate) continue;
      EXPECT_NEAR(m.pOnset[k][b] - r, t.pOnset, 30);
      EXPECT_NEAR(m.pEnd[k][b] - r, t.pEnd, 30);
      EXPECT_NEAR(m.tEnd[k][b] - r, t.tEnd, 45);
      EXPECT_LT(m.tPoint2[k][b], m.tEnd[k][b]);
      EXPECT_GT(m.tPoint2[k][b], m.qrsEnd[k][b]);
    }
  }

  // The averaged complexes: R sits 2R/5 + 40 ms into every template.
  ASSERT_GT(m.complexLength, 0);
  const int rAvg = static_cast<int>(
      std::max_element(m.avgComplex[1].begin() + 2 * m.meanRR / 5,
                       m.avgComplex[1].begin() + 2 * m.meanRR / 5 + 100) -
      m.avgComplex[1].begin());
  for (int k = 0; k < 12; ++k) {
    SCOPED_TRACE("averaged complex of lead " + std::to_string(k));
    const Truth t = TruthFor(bpm, k);
    EXPECT_NEAR(m.qrsOnset[k][0] - rAvg, t.qrsOnset, 20);
    EXPECT_NEAR(m.qrsEnd[k][0] - rAvg, t.qrsEnd, 25);
    if (!separate) continue;
    // The P of the averaged complex lies before its QRS. Its position is judged at
    // 75 per minute only: on the smooth template of a slow rhythm the P window
    // can end in the Q wave, which tilts its levelling, and the P end then runs
    // on to the QRS onset.
    EXPECT_GT(m.pOnset[k][0], 0);
    EXPECT_LT(m.pOnset[k][0], m.pEnd[k][0]);
    EXPECT_LE(m.pEnd[k][0], m.qrsOnset[k][0]);
    if (bpm == 75) {
      EXPECT_NEAR(m.pOnset[k][0] - rAvg, t.pOnset, 40);
      EXPECT_NEAR(m.pEnd[k][0] - rAvg, t.pEnd, 40);
    }
    EXPECT_NEAR(m.tEnd[k][0] - rAvg, t.tEnd, 45);
    EXPECT_LT(m.tEnd[k][0], m.complexLength);
  }

  // Handed out: the valid part of each template and its isoline level.
  for (int k = 0; k < 12; ++k) {
    const Signal& out = run.complexes[k];
    ASSERT_EQ(out.samples.size(), static_cast<std::size_t>(m.complexLength)) << k;
    EXPECT_TRUE(std::equal(out.samples.begin(), out.samples.end(), m.avgComplex[k].begin())) << k;
    EXPECT_EQ(out.selectedLead, m.isoLevel[k][0]) << k;
  }

  // Reference marks: seven per complex, complexes 0..beatCount, from the series.
  for (int k = 0; k < 12; ++k) {
    const auto& complexes = run.entry()->GetQRSData(k)->complexes;
    ASSERT_EQ(complexes.size(), static_cast<std::size_t>(m.beatCount + 1)) << k;
    for (int i = 0; i <= m.beatCount; ++i) {
      const auto& c = complexes[static_cast<std::size_t>(i)];
      ASSERT_EQ(c.size(), 7u);
      const int expected[7] = {m.pOnset[k][i], m.pEnd[k][i], m.qrsOnset[k][i], NotDefined,
                               m.qrsEnd[k][i], NotDefined,  m.tEnd[k][i]};
      for (int j = 0; j < 7; ++j) {
        EXPECT_EQ(c[j].kind, j);
        EXPECT_EQ(c[j].position, expected[j] > 0 ? expected[j] : NotDefined) << k << " " << i;
        EXPECT_EQ(c[j].value, NotDefined);
        EXPECT_EQ(c[j].flag1, 0);
        EXPECT_EQ(c[j].flag2, 0);
      }
    }
  }
  EXPECT_EQ(run.entry()->data7.HR7, 60000 / m.meanRR);
  EXPECT_EQ(run.entry()->data8.HR8, 60000 / m.meanRR);
  EXPECT_NEAR(run.entry()->data7.HR7, bpm, 2);
}

INSTANTIATE_TEST_SUITE_P(Rates, Synthetic12, ::testing::Values(50.0, 75.0, 120.0, 180.0),
                         [](const auto& info) { return std::to_string(static_cast<int>(info.param)) + "bpm"; });

// ---- hard records: a status and marks inside the record -----------------------------

struct HardCase {
  const char* name;
  double bpm;
  double seconds;
  int options;
  // Changes the record after it is built.
  void (*edit)(Record&);
  // Drops beats (a pause) when set.
  bool pause;
  int status;  // the expected status
};

void NoisyLeadI(Record& rec) { rec.leads[0] = z8test::NoisyLead(rec.sampleCount); }
void FlatV1(Record& rec) { std::fill(rec.leads[6].begin(), rec.leads[6].end(), 0); }
// A flat V1 with the converter's noise of +-20 counts: QRS areas taken from it
// vary at random from beat to beat and would type most beats as atypical.
void FlatNoisyV1(Record& rec) {
  unsigned x = 5;
  for (auto& v : rec.leads[6]) {
    x = x * 1103515245u + 12345u;
    v = static_cast<std::int32_t>((x >> 16) % 41) - 20;
  }
}
void NoisyV1(Record& rec) { rec.leads[6] = z8test::NoisyLead(rec.sampleCount); }
void FlatV1AndNoisyI(Record& rec) {
  NoisyLeadI(rec);
  FlatV1(rec);
}
// Two beats in ten seconds: the detection refuses the record.
void TwoBeats(Record& rec) {
  Options o;
  o.heartRateBpm = 15;
  o.firstBeatMs = 3000;
  o.noiseUv = 10;
  rec = z8synth::Make12Lead(o);
}

class HardRecords : public ::testing::TestWithParam<HardCase> {};

TEST_P(HardRecords, EndWithAStatusAndMarksInsideTheRecord) {
  const HardCase c = GetParam();
  Options o;
  o.heartRateBpm = c.bpm;
  o.seconds = c.seconds;
  o.noiseUv = 10;
  o.seed = 3;
  z8synth::ShapeFn shape;
  if (c.pause) {
    // Beats 6..11 at 75 per minute are missing: a pause of 5.6 seconds.
    shape = [](int beat, int lead, double rr) {
      return beat >= 6 && beat <= 11 ? z8synth::BeatShape{} : z8synth::NormalBeat(lead, rr);
    };
  }
  Record rec = z8synth::Make12Lead(o, shape);
  if (c.edit) c.edit(rec);
  const Measured run = Measure(rec, c.options);
  const TMeasZ8& m = *run.m;
  EXPECT_EQ(run.status, c.status);
  ExpectMarksInside(run);
  if (run.status != MR_Success) return;  // a refused record keeps its stored marks
  for (int k = 0; k < 12; ++k) {
    const auto& complexes = run.entry()->GetQRSData(k)->complexes;
    EXPECT_EQ(complexes.size(), static_cast<std::size_t>(std::max(m.beatCount, 0) + 1)) << k;
    for (const auto& cx : complexes) EXPECT_EQ(cx.size(), 7u);
  }
  if (c.options & StatusPacemaker) return;

  // A rejected lead does not cost the beats their type or their points (the
  // pause takes the beat after it and its neighbours out).
  EXPECT_GE(TypicalBeats(m), m.beatCount - (c.pause ? 3 : 1));
  for (int k = 0; k < 12; ++k) {
    if (m.leadValid[k] == 0) continue;
    int placed = 0;
    for (int b = 1; b <= m.beatCount; ++b)
      if (m.leadBeatMask[0][b] != 0) placed += m.qrsOnset[k][b] != NotDefined && m.tEnd[k][b] != NotDefined;
    EXPECT_GE(placed, TypicalBeats(m) - 1) << k;
    EXPECT_NE(m.qrsOnset[k][0], NotDefined) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HardRecords,
    ::testing::Values(HardCase{"lead_I_noisy", 75, 10, 0, NoisyLeadI, false, MR_Success},
                      HardCase{"V1_flat", 75, 10, 0, FlatV1, false, MR_Success},
                      HardCase{"V1_noisy", 75, 10, 0, NoisyV1, false, MR_Success},
                      HardCase{"V1_flat_with_converter_noise", 75, 10, 0, FlatNoisyV1, false, MR_Success},
                      HardCase{"V1_flat_and_lead_I_noisy", 75, 10, 0, FlatV1AndNoisyI, false, MR_Success},
                      HardCase{"rate_120", 120, 10, 0, nullptr, false, MR_Success},
                      HardCase{"rate_150", 150, 10, 0, nullptr, false, MR_Success},
                      HardCase{"rate_180", 180, 10, 0, nullptr, false, MR_Success},
                      HardCase{"pause_of_5_seconds", 75, 20, 0, nullptr, true, MR_Success},
                      HardCase{"paced_detection_fails", 75, 10, StatusPacemaker, TwoBeats, false, MR_Success},
                      HardCase{"detection_fails", 75, 10, 0, TwoBeats, false, MR_FewTypicalQRS},
                      HardCase{"paced", 75, 10, StatusPacemaker, nullptr, false, MR_Success}),
    [](const auto& info) { return std::string(info.param.name); });

// A paced recording: every complex holds seven marks without positions, the
// P waves hold nothing, and the heart rate comes from the detection.
TEST(Measure12Paced, WritesEmptyMarksAndTheHeartRate) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "detection fails" : "detection succeeds");
    Options o;
    o.noiseUv = 10;
    Record rec = z8synth::Make12Lead(o);
    if (fails) TwoBeats(rec);
    const Measured run = Measure(rec, StatusPacemaker);
    ASSERT_EQ(run.status, MR_Success);
    const TMeasZ8& m = *run.m;
    // A failed detection leaves the mean RR undefined: the rate is undefined, not 0.
    const int rate = m.meanRR > 0 && m.meanRR != NotDefined ? 60000 / m.meanRR : NotDefined;
    if (fails) {
      EXPECT_EQ(rate, NotDefined);
    }
    EXPECT_EQ(run.entry()->data7.HR7, rate);
    EXPECT_EQ(run.entry()->data8.HR8, rate);
    if (!fails) {
      EXPECT_NEAR(rate, 75, 2);
    }
    for (int k = 0; k < 12; ++k) {
      for (const auto& cx : run.entry()->GetQRSData(k)->complexes)
        for (std::size_t j = 0; j < cx.size(); ++j) {
          EXPECT_EQ(cx[j].kind, j);
          EXPECT_EQ(cx[j].position, NotDefined);
          EXPECT_EQ(cx[j].value, NotDefined);
        }
      const PWave* w = run.entry()->data8.GetPWave(k);
      EXPECT_EQ(w->lead, k);
      EXPECT_EQ(w->amp1, NotDefined);
      EXPECT_EQ(w->dur2, NotDefined);
    }
  }
}

// ---- measure modes ------------------------------------------------------------------

// Modes 2 and 3 keep the stored (hand-corrected) marks of the averaged complex of
// every lead, measure from them, and rewrite the marks of the beats.
TEST(Measure12Modes, Modes2And3KeepTheCorrectedAveragedComplex) {
  Options o;
  o.noiseUv = 10;
  const Record rec = z8synth::Make12Lead(o);
  for (const int mode : {MM_KeepMarks, MM_Remeasure}) {
    SCOPED_TRACE(mode);
    Measured first = Measure(rec);
    ASSERT_EQ(first.status, MR_Success);
    // The physician moves the P onset and the T end of every averaged complex.
    std::vector<std::vector<RefPoint>> corrected;
    for (int k = 0; k < 12; ++k) {
      auto& c0 = first.entry()->GetQRSData(k)->complexes[0];
      c0[0].SetPosition(c0[0].position - 12);
      c0[6].SetPosition(c0[6].position + 9);
      c0[4].SetPosition(c0[4].position + 3);  // the QRS end is measured again
      corrected.push_back(c0);
      // A stale beat complex that must go.
      first.entry()->GetQRSData(k)->complexes.push_back(std::vector<RefPoint>(7, RefPoint(RP_TEnd, 5, 0, 0, 0)));
    }
    const Measured again = Measure(std::move(first.exam), mode);
    ASSERT_EQ(again.status, MR_Success);
    const TMeasZ8& m = *again.m;
    for (int k = 0; k < 12; ++k) {
      SCOPED_TRACE(k);
      const auto& complexes = again.entry()->GetQRSData(k)->complexes;
      ASSERT_EQ(complexes.size(), static_cast<std::size_t>(m.beatCount + 1));
      const auto& c0 = complexes[0];
      ASSERT_EQ(c0.size(), 7u);
      for (int j = 0; j < 7; ++j) EXPECT_EQ(c0[j].position, corrected[k][j].position) << j;
      EXPECT_EQ(m.pOnset[k][0], corrected[k][0].position);
      EXPECT_EQ(m.pEnd[k][0], corrected[k][1].position);
      EXPECT_EQ(m.qrsOnset[k][0], corrected[k][2].position);
      EXPECT_EQ(m.tEnd[k][0], corrected[k][6].position);
      EXPECT_NE(m.qrsEnd[k][0], corrected[k][4].position);
      for (int i = 1; i <= m.beatCount; ++i) {
        ASSERT_EQ(complexes[i].size(), 7u);
        EXPECT_EQ(complexes[i][2].position, m.qrsOnset[k][i] > 0 ? m.qrsOnset[k][i] : NotDefined);
      }
    }
    // Mode 3 hands no averaged complexes out.
    if (mode == MM_Remeasure) {
      EXPECT_EQ(again.complexes[0].samples.size(), 3u);
    }
  }
}

// A lead without stored marks in mode 3 gets the measured averaged complex.
TEST(Measure12Modes, Mode3WithoutStoredMarksWritesTheMeasuredOnes) {
  Options o;
  o.noiseUv = 10;
  const Measured run = Measure(z8synth::MakeExamination(z8synth::Make12Lead(o)), MM_Remeasure);
  ASSERT_EQ(run.status, MR_Success);
  for (int k = 0; k < 12; ++k) {
    const auto& c0 = run.entry()->GetQRSData(k)->complexes.at(0);
    ASSERT_EQ(c0.size(), 7u);
    EXPECT_EQ(c0[2].position, run.m->qrsOnset[k][0]);
  }
}

// A refused run in mode 1 resets the results and keeps the stored marks.
TEST(Measure12Modes, RefusedRunResetsResultsAndKeepsTheMarks) {
  Options o;
  o.noiseUv = 10;
  Record rec = z8synth::Make12Lead(o);
  TwoBeats(rec);
  auto exam = z8synth::MakeExamination(rec);
  ExaminationEntry* e = exam->entries[0].get();
  e->data7.HR7 = e->data7.QT_T = e->data7.FQRS = 5;
  e->data8.P_DISP = 6;
  e->data8.P_TFV_V1 = 1.5;
  e->data8.GetPWave(3)->amp1 = 40;
  e->GetQRSData(2)->complexes.assign(2, std::vector<RefPoint>(7, RefPoint(RP_TEnd, 321, 0, 0, 0)));
  const Measured run = Measure(std::move(exam));
  EXPECT_EQ(run.status, MR_FewTypicalQRS);
  EXPECT_EQ(e->data7.HR7, NotDefined);
  EXPECT_EQ(e->data7.QT_T, NotDefined);
  EXPECT_EQ(e->data7.FQRS, NotDefined);
  EXPECT_EQ(e->data8.P_DISP, NotDefined);
  EXPECT_TRUE(z8::IsNotDefined(e->data8.P_TFV_V1));
  EXPECT_EQ(e->data8.GetPWave(3)->amp1, NotDefined);
  ASSERT_EQ(e->GetQRSData(2)->complexes.size(), 2u);
  EXPECT_EQ(e->GetQRSData(2)->complexes[1][6].position, 321);
}

// ---- single lead ----------------------------------------------------------------------

TEST(Measure1Pipeline, WritesTheSingleLeadLayoutWithBoundariesNearTheTruth) {
  Options o;
  o.seconds = 60;
  o.noiseUv = 10;
  o.firstBeatMs = 750;
  const Record rec = z8synth::MakeSingleLead(o);
  const Measured run = Measure(rec);
  const TMeasZ8& m = *run.m;
  ASSERT_EQ(run.status, MR_Success);
  EXPECT_NEAR(run.entry()->data7.HR7, 75, 2);
  const auto& complexes = run.entry()->GetQRSData(0)->complexes;
  ASSERT_EQ(complexes.size(), static_cast<std::size_t>(m.beatCount + 1));
  const Truth t = TruthFor(75, 1);
  for (int i = 0; i <= m.beatCount; ++i) {
    SCOPED_TRACE(i);
    const auto& c = complexes[static_cast<std::size_t>(i)];
    ASSERT_EQ(c.size(), 8u);
    const std::uint8_t kinds[8] = {0, 1, 2, 3, 3, 4, 5, 6};
    for (int j = 0; j < 8; ++j) EXPECT_EQ(c[j].kind, kinds[j]);
    EXPECT_EQ(c[5].position, NotDefined);
    if (i == 0) continue;
    const int r = NearestR(rec, m.rPeak[i - 1]);
    // The first beat's onset is placed on the lead's own shape only.
    if (i > 1) {
      EXPECT_NEAR(c[2].position - r, t.qrsOnset, 20);
    }
    EXPECT_EQ(c[3].position, m.rPosition[i] > 0 ? m.rPosition[i] : NotDefined);
    if (c[7].position != NotDefined) {
      EXPECT_NEAR(c[7].position - r, t.tEnd, 45);
    }
    // The P points lie between the previous beat and the QRS.
    for (const int j : {0, 1}) {
      if (c[j].position == NotDefined) continue;
      EXPECT_GT(c[j].position, r - 800);
      EXPECT_LE(c[j].position, c[2].position);
    }
  }
  int withT = 0;
  for (int i = 1; i <= m.beatCount; ++i) withT += complexes[static_cast<std::size_t>(i)][7].position != NotDefined;
  EXPECT_GE(withT, m.beatCount - 2);
  // The capacities as the entry keeps them; an undefined AC stays undefined.
  EXPECT_DOUBLE_EQ(run.entry()->data7.DC, m.dcValue);
  if (z8::IsNotDefined(static_cast<double>(m.acValue))) {
    EXPECT_TRUE(z8::IsNotDefined(run.entry()->data7.AC));
  } else {
    EXPECT_DOUBLE_EQ(run.entry()->data7.AC, -static_cast<double>(m.acValue));
  }
}

// Ten seconds give the capacity no anchor: DC and AC stay undefined (AC is not
// turned into a negative number).
TEST(Measure1Pipeline, CapacityOfAShortRecordStaysUndefined) {
  Options o;
  o.noiseUv = 10;
  o.firstBeatMs = 750;
  const Measured run = Measure(z8synth::MakeSingleLead(o));
  ASSERT_EQ(run.status, MR_Success);
  EXPECT_TRUE(z8::IsNotDefined(run.entry()->data7.DC));
  EXPECT_TRUE(z8::IsNotDefined(run.entry()->data7.AC));
}

}  // namespace
