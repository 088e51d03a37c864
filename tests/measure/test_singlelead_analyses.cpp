// The single-lead rhythm analyses on member values set by hand: the RR series,
// heart-rate turbulence, PR variability, T-wave alternans and the ectopic-beat
// screening that feeds them. rr is given as the capacity step leaves it: rr[k]
// is the interval from beat k + 1 to beat k + 2, ectopicMarks[k] flags beat k + 1.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "measfixture.h"
#include "measure/measz8.h"

namespace {

constexpr float kUndefinedF = static_cast<float>(z8::NotDefinedF);

// A single-lead object on a flat recording of `samples` samples; every member at
// its constructed size and value.
struct SingleLead {
  z8test::ExamBuilder builder;
  std::unique_ptr<TMeasZ8> m;
  ExaminationEntry* entry = nullptr;

  explicit SingleLead(int samples) {
    entry = builder.AddEntry1(std::vector<std::int32_t>(static_cast<std::size_t>(samples), 0));
    m = std::make_unique<TMeasZ8>(*builder.exam, 0);
    m->filtered[0].assign(static_cast<std::size_t>(samples), 0);
  }
};

// ---- Heart-rate turbulence ----------------------------------------------------------

struct TurbulenceCase {
  const char* name;
  int intervals;             // beatCount: intervals 0..n-1 are scanned
  std::vector<int> flagged;  // indices k with ectopicMarks[k] = 1
  std::map<int, int> rr;     // intervals other than 800 ms
  int result;
  std::vector<int> events;  // hrtEvents in order
  double onset;             // T_ONSET, NotDefinedF when none
  double slope;             // T_SLOPE, NotDefinedF when none
  int count;                // hrtCount
};

class Turbulence : public ::testing::TestWithParam<TurbulenceCase> {};

TEST_P(Turbulence, EventRules) {
  const TurbulenceCase& c = GetParam();
  SingleLead s(120000);
  TMeasZ8& m = *s.m;
  m.beatCount = c.intervals;
  std::fill(m.rr.begin(), m.rr.end(), 800);
  for (const auto& [k, v] : c.rr) m.rr[k] = v;
  for (const int k : c.flagged) m.ectopicMarks[k] = 1;

  EXPECT_EQ(m.TurboSRAnalysis(), c.result);
  const EntryData7& d7 = s.entry->data7;
  std::vector<int> events;
  for (const int e : m.hrtEvents)
    if (e != 0) events.push_back(e);
  EXPECT_EQ(events, c.events);
  if (c.onset == z8::NotDefinedF)
    EXPECT_EQ(d7.T_ONSET, z8::NotDefinedF);
  else
    EXPECT_NEAR(d7.T_ONSET, c.onset, 1e-4);
  if (c.slope == z8::NotDefinedF)
    EXPECT_EQ(d7.T_SLOPE, z8::NotDefinedF);
  else
    EXPECT_NEAR(d7.T_SLOPE, c.slope, 1e-4);
  EXPECT_EQ(d7.hrtCount, c.count);
}

// Tachogram case: premature beat at interval 5 with 30 normal intervals after it.
// T[0..23] = rr[3..26]; the onset comes from the averaged tachogram,
// ((T4 + T5) - (T0 + T1)) / (T0 + T1), not from the single event (-3.125 %).
const std::map<int, int> kTachogramRR = {{4, 560}, {5, 1040}, {6, 780},  {7, 770},
                                         {8, 780}, {9, 790},  {10, 800}, {11, 810}};

constexpr double kNone = z8::NotDefinedF;

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    TurboSRAnalysis, Turbulence,
    ::testing::Values(
        // Four normal intervals before a single flagged one: an event whatever follows.
        TurbulenceCase{"FourBeforeOnly", 7, {4}, {{3, 500}, {4, 1100}, {5, 780}, {6, 780}},
                       1, {4}, -2.5, kNone, 1},
        // Three normal intervals before: no event.
        TurbulenceCase{"ThreeBefore", 12, {3}, {}, 0, {}, kNone, kNone, NotDefined},
        // Five before: needs four normal after, closed by a later flag.
        TurbulenceCase{"FiveBeforeRunToEnd", 10, {5}, {}, 0, {}, kNone, kNone, NotDefined},
        TurbulenceCase{"FiveBeforeThreeAfter", 12, {5, 9}, {}, 0, {}, kNone, kNone, NotDefined},
        TurbulenceCase{"FiveBeforeFourAfterClosed", 11, {5, 10}, {{6, 808}, {7, 808}},
                       1, {5}, 1.0, kNone, 1},
        // A couplet is one event, onset around its last interval.
        TurbulenceCase{"Couplet", 12, {4, 5}, {{6, 760}, {7, 760}}, 1, {5}, -5.0, kNone, 1},
        // Three flagged in a row never form an event.
        TurbulenceCase{"Triplet", 30, {5, 6, 7}, {}, 0, {}, kNone, kNone, NotDefined},
        // Two events of -2 % and -4 % without tachogram: their mean; the last flags
        // are a triplet and no event.
        TurbulenceCase{"TwoEventsMean", 30, {4, 14, 19, 20, 21},
                       {{5, 784}, {6, 784}, {15, 768}, {16, 768}}, 1, {4, 14}, -3.0, kNone, 2},
        TurbulenceCase{"Tachogram", 40, {5, 36}, kTachogramRR,
                       1, {5}, (1550.0 - 1360.0) / 1360.0 * 100, 10.0, 1},
        // A flat tachogram has no positive slope: TS is 0, not undefined.
        TurbulenceCase{"FlatTachogram", 40, {5, 36}, {}, 1, {5}, 0.0, 0.0, 1}),
    [](const ::testing::TestParamInfo<TurbulenceCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST(TurboSRAnalysis, AveragedTachogramIsStoredWithItsUndefinedLastSlot) {
  SingleLead s(120000);
  TMeasZ8& m = *s.m;
  m.beatCount = 40;
  std::fill(m.rr.begin(), m.rr.end(), 800);
  for (const auto& [k, v] : kTachogramRR) m.rr[k] = v;
  m.ectopicMarks[5] = m.ectopicMarks[36] = 1;
  ASSERT_EQ(m.TurboSRAnalysis(), 1);
  const std::vector<int>& t = s.entry->data7.hrtTachogram;
  ASSERT_EQ(t.size(), 25u);
  for (int i = 0; i < 24; ++i) EXPECT_EQ(t[i], m.rr[3 + i]) << i;
  EXPECT_EQ(t[24], NotDefined);
}

// ---- RR series -------------------------------------------------------------------------

TEST(GetRRData, MeanAndRateRoundToNearestAndKeepThemWithOneBeat) {
  SingleLead s(120000);
  TMeasZ8& m = *s.m;
  m.beatCount = 4;
  const int rr[] = {900, 857, 857, 858, 700};  // rrSeries = rr[1..4]; the mean takes rr[1..3]
  std::copy(std::begin(rr), std::end(rr), m.rr.begin());
  m.GetRRData();
  EXPECT_EQ(m.rrSeries[0], 857);
  EXPECT_EQ(m.rrSeries[3], 700);
  EXPECT_EQ(m.meanRR1, 857);   // 2572 / 3 = 857.3
  EXPECT_EQ(m.heartRate, 70);  // 60000 / 857 = 70.01

  m.beatCount = 1;
  m.meanRR1 = 123;
  m.heartRate = 45;
  m.GetRRData();
  EXPECT_EQ(m.meanRR1, 123);
  EXPECT_EQ(m.heartRate, 45);
}

// ---- PR variability and Poincare index ------------------------------------------------

struct PrFixture : ::testing::Test {
  SingleLead s{120000};
  // Beats 1..n with the given PR intervals, plus a last beat that is left out.
  void SetPr(const std::vector<int>& pr) {
    TMeasZ8& m = *s.m;
    m.beatCount = static_cast<int>(pr.size()) + 1;
    for (std::size_t i = 0; i < pr.size(); ++i) {
      m.pOnset[0][i + 1] = 1000 * static_cast<int>(i + 1);
      m.rPosition[i + 1] = m.pOnset[0][i + 1] + pr[i];
    }
    m.pOnset[0][pr.size() + 1] = 99000;
    m.rPosition[pr.size() + 1] = 99500;  // PR 500: would change the answer if read
  }
};

TEST_F(PrFixture, VariabilityAndPoincareIndex) {
  // Trimmed mean 160 (150 and 170 left out); sum of squares 350 -> VX = VX' = 50;
  // |differences| 10,10,10,10,15,10,5 with trimmed mean 10 -> VD = 50 / 7;
  // SD1 = sqrt(VD / 2), SD2 = sqrt(2 * 50 - VD / 2).
  SetPr({150, 160, 170, 160, 150, 165, 155, 160});
  s.m->Diagnostics_PR_1();
  const double vd = 50.0 / 7.0;
  const double index = std::sqrt(0.5 * vd) / std::sqrt(100.0 - 0.5 * vd);
  EXPECT_EQ(s.m->prVarPercent, 4);  // sqrt(50) / 160 * 100 = 4.42
  EXPECT_EQ(s.entry->data8.VAR_PR, 4);
  EXPECT_NEAR(s.m->poincareIndex, index, 1e-6);
  EXPECT_DOUBLE_EQ(s.entry->data8.POINCARE, s.m->poincareIndex);
}

TEST_F(PrFixture, IdenticalIntervalsHaveNoVariationAndNoIndex) {
  SetPr(std::vector<int>(20, 160));
  s.m->Diagnostics_PR_1();
  EXPECT_EQ(s.m->prVarPercent, 0);
  EXPECT_EQ(s.entry->data8.VAR_PR, 0);
  EXPECT_EQ(s.m->poincareIndex, z8::NotDefinedF);  // SD1 = SD2 = 0
  EXPECT_EQ(s.entry->data8.POINCARE, z8::NotDefinedF);
}

TEST_F(PrFixture, FewerThanTwoIntervalsLeaveBothUndefined) {
  for (const auto& pr : {std::vector<int>{}, std::vector<int>{160}}) {
    SetPr(pr);
    s.entry->data8.VAR_PR = 7;
    s.m->prVarPercent = 7;
    s.m->poincareIndex = 0.5;
    s.m->Diagnostics_PR_1();
    EXPECT_EQ(s.m->prVarPercent, NotDefined) << pr.size();
    EXPECT_EQ(s.entry->data8.VAR_PR, NotDefined);
    EXPECT_EQ(s.m->poincareIndex, z8::NotDefinedF);
    EXPECT_EQ(s.entry->data8.POINCARE, z8::NotDefinedF);
  }
}

TEST_F(PrFixture, BeatsWithoutPOnsetAreLeftOut) {
  SetPr({150, 160, 170, 160, 150, 165, 155, 160});
  TMeasZ8& m = *s.m;
  // Two more beats without a P onset, one NotDefined and one never placed.
  m.beatCount += 2;
  for (int b : {9, 10}) m.rPosition[b] = 1000 * b;
  m.pOnset[0][9] = NotDefined;
  m.pOnset[0][10] = 0;
  m.pOnset[0][11] = 99000;
  m.rPosition[11] = 99500;
  m.Diagnostics_PR_1();
  EXPECT_EQ(m.prVarPercent, 4);
}

// ---- Ectopic-beat screening -----------------------------------------------------------

// 40 beats, each a triangular QRS of 41 samples; beat `wide` twice as tall (QRS
// area 2x the mean). Shifted rr: every interval 800 but the coupling interval of
// beat `premature` (from beat premature - 1, rr[premature - 2]) and its pause.
struct Screening : ::testing::Test {
  SingleLead s{120000};
  void Build(int wide, int premature) {
    TMeasZ8& m = *s.m;
    m.beatCount = 40;
    for (int b = 1; b <= 40; ++b) {
      const int centre = 1000 + 2500 * b;
      const int height = b == wide ? 2000 : 1000;
      m.qrsOnset[0][b] = centre - 20;
      m.qrsEnd[0][b] = centre + 20;
      for (int k = -20; k <= 20; ++k) m.filtered[0][centre + k] = height * (20 - std::abs(k)) / 20;
      m.pOnset[0][b] = centre - 150;
      m.pEnd[0][b] = centre - 60;
      m.tPoint2[0][b] = centre + 100;
      m.tEnd[0][b] = centre + 350;
      m.tPeak[b] = centre + 250;
      m.tAmplitude[b] = 400;
    }
    std::fill(m.rr.begin(), m.rr.end(), 800);
    m.rr[premature - 2] = 560;
    m.rr[premature - 1] = 1040;
  }
};

TEST_F(Screening, PrematureBeatIsJudgedByTheIntervalThatEndsOnIt) {
  Build(17, 17);
  TMeasZ8& m = *s.m;
  m.screenEctopicBeats();
  for (int k = 0; k < 40; ++k) EXPECT_EQ(m.ectopicMarks[k], k == 16 ? 1 : 0) << k;
  for (const auto* v : {&m.pOnset[0], &m.pEnd[0], &m.qrsOnset[0], &m.qrsEnd[0], &m.tPoint2[0],
                        &m.tEnd[0], &m.tPeak, &m.tAmplitude}) {
    EXPECT_EQ((*v)[17], NotDefined);
    EXPECT_NE((*v)[16], NotDefined);
    EXPECT_NE((*v)[18], NotDefined);
  }
  EXPECT_EQ(m.qrsAreaClass[17], 1);
  // The T ends as measured are kept in the second vector.
  EXPECT_EQ(m.tEnd[1][17], 1000 + 2500 * 17 + 350);
}

TEST_F(Screening, BeatNeedsBothAnOffRhythmAndAnOffArea) {
  Build(17, 25);  // wide beat in rhythm, premature beat of normal area
  TMeasZ8& m = *s.m;
  m.screenEctopicBeats();
  for (int k = 0; k < 40; ++k) EXPECT_EQ(m.ectopicMarks[k], 0) << k;
  EXPECT_EQ(m.qrsAreaClass[17], 1);
  EXPECT_EQ(m.qrsAreaClass[25], 0);
}

TEST_F(Screening, IntervalAtTheTruncatedLowerLimitIsInside) {
  Build(17, 17);
  TMeasZ8& m = *s.m;
  m.rr[15] = 640;  // 0.8 x 800 exactly
  m.rr[16] = 800;
  m.screenEctopicBeats();
  EXPECT_EQ(m.meanRR1, 800);
  EXPECT_EQ(m.ectopicMarks[16], 0);
}

// ---- T-wave alternans -----------------------------------------------------------------

struct AlternansCase {
  const char* name;
  int beats;
  int missingT;    // beats 1.. without a T end
  int flagged;     // flagged intervals
  int tAmplitude;  // of every beat
  int status;
  bool keepsOutputs;  // refused before any output is computed
};

class AlternansRefusal : public ::testing::TestWithParam<AlternansCase> {};

TEST_P(AlternansRefusal, StatusAndUntouchedOutputs) {
  const AlternansCase& c = GetParam();
  SingleLead s(120000);
  TMeasZ8& m = *s.m;
  m.beatCount = c.beats;
  for (int b = 1; b <= c.beats; ++b) {
    m.qrsEnd[0][b] = 700 * b;
    m.tEnd[0][b] = b <= c.missingT ? NotDefined : 700 * b + 300;
    m.tPeak[b] = 700 * b + 150;
    m.tAmplitude[b] = c.tAmplitude;
  }
  for (int k = 0; k < c.flagged; ++k) m.ectopicMarks[2 * k] = 1;
  s.entry->data7.VAR_T_AMP = 11;
  s.entry->data7.VAR_T_DUR = 12;
  int pathMean = -5, otherMean = -6;
  float pathShare = -7, otherShare = -8;
  EXPECT_EQ(m.AlternationT(&pathMean, &otherMean, &pathShare, &otherShare), 1);
  EXPECT_EQ(m.twaStatus, c.status);
  EXPECT_EQ(s.entry->data7.VAR_T_AMP, NotDefined);
  EXPECT_EQ(s.entry->data7.VAR_T_DUR, 12);
  EXPECT_TRUE(s.entry->data7.twaSegments.empty());
  if (c.keepsOutputs) {
    EXPECT_EQ(pathMean, -5);
    EXPECT_EQ(otherMean, -6);
    EXPECT_EQ(pathShare, -7);
    EXPECT_EQ(otherShare, -8);
  }
}

INSTANTIATE_TEST_SUITE_P(
    AlternationT, AlternansRefusal,
    ::testing::Values(AlternansCase{"MissingT", 60, 31, 0, 400, 9, true},
                      AlternansCase{"HalfMissingT", 60, 30, 0, 100, 7, true},
                      AlternansCase{"TooManyEctopic", 100, 0, 26, 400, 6, true},
                      // Analysed; a flat lead gives two zero means, which fill the outputs.
                      AlternansCase{"EctopicAtLimit", 100, 0, 25, 400, 7, false},
                      AlternansCase{"LowT", 100, 0, 0, 199, 7, true},
                      AlternansCase{"NegativeT", 100, 0, 0, -300, 10, true}),
    [](const ::testing::TestParamInfo<AlternansCase>& info) {
      return std::string(info.param.name);
    });

TEST(AlternationT, RecordingShorterThanOneSegmentHasNoAnalysis) {
  SingleLead s(14999);
  TMeasZ8& m = *s.m;
  m.beatCount = 15;
  for (int b = 1; b <= 15; ++b) {
    m.qrsEnd[0][b] = 900 * b;
    m.tEnd[0][b] = 900 * b + 300;
    m.tAmplitude[b] = 500;
  }
  int pathMean = -5, otherMean = -6;
  float pathShare = -7, otherShare = -8;
  EXPECT_EQ(m.AlternationT(&pathMean, &otherMean, &pathShare, &otherShare), 1);
  EXPECT_EQ(m.twaStatus, 7);
  EXPECT_EQ(s.entry->data7.VAR_T_AMP, NotDefined);
  EXPECT_EQ(pathMean, -5);
}

struct ClassifyCase {
  std::vector<int> values;
  int pathMean, otherMean, pathShare, status;
};

TEST(AlternationT, SegmentClassification) {
  const ClassifyCase cases[] = {
      // The median is 45; 200 is above twice that and left out of both sums.
      {{10, 20, 30, 50, 60, 70, 200, 40}, 60, 20, 37, 4},
      {{50, 60, 70}, 60, 0, 100, 1},
      {{10, 20, 30}, 0, 20, 0, 2},
      {{50, 50, 50, 10}, 50, 10, 75, 3},
      {{50, 10}, 50, 10, 50, 5},
  };
  for (const auto& c : cases) {
    SingleLead s(120000);
    int pathMean = 0, otherMean = 0;
    float pathShare = 0, otherShare = 0;
    s.m->classifyAlternans(TMeasZ8::series(c.values.begin(), c.values.end()), &pathMean, &otherMean,
                           &pathShare, &otherShare);
    const EntryData7& d7 = s.entry->data7;
    EXPECT_EQ(pathMean, c.pathMean) << c.values.size();
    EXPECT_EQ(otherMean, c.otherMean);
    EXPECT_EQ(pathShare, static_cast<float>(c.pathShare));
    EXPECT_EQ(otherShare, static_cast<float>(100 - c.pathShare));
    EXPECT_EQ(s.m->twaStatus, c.status);
    EXPECT_EQ(d7.VAR_T_AMP, c.pathShare);
    EXPECT_EQ(d7.VAR_T_DUR, (c.pathMean * c.pathShare + c.otherMean * (100 - c.pathShare)) / 100);
    EXPECT_EQ(d7.twaSegments, c.values);
  }
}

TEST(AlternationT, AllZeroSegmentsHaveNoAlternansValue) {
  SingleLead s(120000);
  s.entry->data7.VAR_T_DUR = 12;
  int pathMean = -1, otherMean = -1;
  float pathShare = -1, otherShare = -1;
  s.m->classifyAlternans(TMeasZ8::series(8, 0), &pathMean, &otherMean, &pathShare, &otherShare);
  EXPECT_EQ(s.m->twaStatus, 7);
  EXPECT_EQ(s.entry->data7.VAR_T_AMP, NotDefined);
  EXPECT_EQ(s.entry->data7.VAR_T_DUR, 12);
  EXPECT_EQ(pathMean, 0);
  EXPECT_EQ(otherMean, 0);
  EXPECT_EQ(pathShare, 0);
  EXPECT_EQ(otherShare, 100);
}

TEST(T_Mediana, StepsAreAnEighthBetweenOneAndThirtyTwo) {
  SingleLead s(20000);
  TMeasZ8& m = *s.m;
  // Template and beat share their maximum (5000 at sample 1), so nothing is shifted.
  const std::vector<int> beatMinusTemplate = {40, 0, 400, 4, -40, -4, -400, 12, 8, -8};
  const std::vector<int> expectedStep = {5, 0, 32, 1, -5, -1, -32, 1, 1, -1};
  const int n = static_cast<int>(beatMinusTemplate.size());
  TMeasZ8::series tmpl(static_cast<std::size_t>(n), 0);
  tmpl[1] = 5000;
  const int b = 3, j = 5000, level = 100;
  m.beatCount = 5;
  m.qrsEnd[0][b] = j;
  m.isoLevel[0][b] = level;
  for (int k = 0; k < n; ++k) m.filtered[0][j + k] = tmpl[k] + beatMinusTemplate[k] + level;
  int length = n, peak = -1;
  m.T_Mediana(tmpl, b, &length, &peak);
  for (int k = 0; k < n; ++k)
    EXPECT_EQ(tmpl[k], (k == 1 ? 5000 : 0) + expectedStep[k]) << "sample " << k;
  EXPECT_EQ(peak, 1);
  EXPECT_EQ(length, n);
}

// Beats every 750 samples with a Gaussian T wave (peak 150 samples after the J
// point, sd 40) of amplitude 1000 + a on odd beats and 1000 - a on even ones.
struct AlternatingT : ::testing::Test {
  SingleLead s{120000};  // 8 segments
  void Build(int a) {
    TMeasZ8& m = *s.m;
    m.beatCount = 159;
    for (int b = 1; b <= 159; ++b) {
      const int j = 750 * b - 600;
      const double amplitude = 1000 + (b % 2 != 0 ? a : -a);
      for (int k = 0; k < 300; ++k)
        m.filtered[0][j + k] = static_cast<std::int32_t>(
            std::lround(amplitude * std::exp(-0.5 * std::pow((k - 150) / 40.0, 2))));
      m.qrsEnd[0][b] = j;
      m.tEnd[0][b] = j + 300;
      m.tPeak[b] = j + 150;
      m.tAmplitude[b] = static_cast<int>(amplitude);
    }
  }
};

TEST_F(AlternatingT, PathologicalAlternansInEverySegment) {
  Build(30);  // odd-even difference at the T peak: 60
  int pathMean = 0, otherMean = 0;
  float pathShare = 0, otherShare = 0;
  s.m->AlternationT(&pathMean, &otherMean, &pathShare, &otherShare);
  EXPECT_EQ(s.m->twaStatus, 1);
  const std::vector<int>& seg = s.entry->data7.twaSegments;
  ASSERT_EQ(seg.size(), 8u);
  for (const int v : seg) {
    EXPECT_GE(v, 58);
    EXPECT_LE(v, 60);
  }
  EXPECT_GE(pathMean, 58);
  EXPECT_EQ(pathShare, 100);
  EXPECT_EQ(s.entry->data7.VAR_T_AMP, 100);
  EXPECT_EQ(s.entry->data7.VAR_T_DUR, pathMean);
}

TEST_F(AlternatingT, SmallAlternansIsNotPathological) {
  Build(10);  // difference 20
  int pathMean = 0, otherMean = 0;
  float pathShare = 0, otherShare = 0;
  s.m->AlternationT(&pathMean, &otherMean, &pathShare, &otherShare);
  EXPECT_EQ(s.m->twaStatus, 2);
  EXPECT_GE(otherMean, 18);
  EXPECT_LE(otherMean, 20);
  EXPECT_EQ(s.entry->data7.VAR_T_AMP, 0);
}

}  // namespace
