// Interval dispersions, the mean QT, fragmented QRS, the QRS-T angle and the
// deceleration and acceleration capacity, on member values set by hand.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "measure/measz8.h"
#include "tests/measure/measfixture.h"

namespace {

using series = TMeasZ8::series;

class MarkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    b_.AddEntry12(10000);
    m_ = std::make_unique<TMeasZ8>(*b_.exam, 0);
    for (auto& v : m_->leadValid) v = 1;
  }
  // Averaged-complex boundaries of lead k.
  void Marks(int k, int qrsOn, int qrsEnd, int tEnd) {
    m_->qrsOnset[k][0] = qrsOn;
    m_->qrsEnd[k][0] = qrsEnd;
    m_->tEnd[k][0] = tEnd;
  }
  // f_QRS_SRRP with the caller's result variable preset.
  int Run(int preset = 0) {
    int result = preset;
    m_->f_QRS_SRRP(&result);
    return result;
  }
  z8test::ExamBuilder b_;
  std::unique_ptr<TMeasZ8> m_;
};

// ---- dispersions ------------------------------------------------------------------

TEST_F(MarkerTest, DispersionIsSecondLargestMinusSecondSmallestOfFiveOrMoreLeads) {
  struct Case {
    const char* name;
    std::vector<int> qt;  // one value per lead from lead 0; 0 = T end not placed
    int expected;
  } const cases[] = {
      {"five values", {400, 380, 420, 410, 390}, 20},
      {"four values", {400, 380, 420, 410}, NotDefined},
      {"a lead without T end is not counted", {400, 380, 0, 420, 410}, NotDefined},
      {"outliers at both ends do not count", {100, 400, 380, 420, 410, 390, 900}, 420 - 380},
      {"twelve leads", {400, 401, 402, 403, 404, 405, 406, 407, 408, 409, 410, 411}, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (int k = 0; k < static_cast<int>(c.qt.size()); ++k) {
      const int on = 1000;
      // QRS of 100 samples, so QT, JT (QT - 100) and QRS move together.
      Marks(k, on, on + 100, c.qt[k] == 0 ? 0 : on + c.qt[k]);
    }
    m_->Disp_QT_JT();
    EXPECT_EQ(m_->dispQT, c.expected);
    EXPECT_EQ(m_->dispJT, c.expected);
  }
}

TEST_F(MarkerTest, QrsDispersionAndUndefinedBoundaries) {
  const int widths[] = {80, 100, 90, 120, 110, 95};
  for (int k = 0; k < 6; ++k) Marks(k, 1000, 1000 + widths[k], 1400);
  m_->qrsEnd[6][0] = NotDefined;  // not placed in lead 6
  m_->qrsOnset[6][0] = 1000;
  m_->Disp_QRS();
  EXPECT_EQ(m_->dispQRS, 110 - 90);  // sorted 120 110 100 95 90 80
  m_->qrsOnset[2][0] = NotDefined;
  m_->qrsOnset[3][0] = 0;
  m_->Disp_QRS();
  EXPECT_EQ(m_->dispQRS, NotDefined);
}

TEST_F(MarkerTest, TpeakTendFromTheLatestPointsOfFiveLeads) {
  const int peaks[] = {600, 620, 0, 610, 630, 605, NotDefined};
  const int ends[] = {700, 720, 760, 0, 710, 730, 740};
  for (int k = 0; k < 7; ++k) {
    m_->tPeak[k] = peaks[k];
    m_->tEnd[k][0] = ends[k];
  }
  m_->Disp_Tp_Te();
  EXPECT_EQ(m_->tpTe, 760 - 630);
  m_->tPeak[5] = 0;  // four T peaks left
  m_->Disp_Tp_Te();
  EXPECT_EQ(m_->tpTe, NotDefined);
}

TEST_F(MarkerTest, MeanQtOverBeatsAndLeads) {
  m_->beatCount = 4;  // beats 1..3
  for (int k = 0; k < 12; ++k)
    for (int i = 0; i <= 4; ++i) {
      m_->qrsOnset[k][i] = 1000 * i + 100;
      m_->tEnd[k][i] = 1000 * i + 100 + 400;
    }
  m_->tEnd[0][1] = 1000 + 100 + 412;  // one QT of 412: the sum grows by 12
  m_->tEnd[0][2] = NotDefined;
  m_->qrsOnset[1][3] = NotDefined;
  m_->tEnd[2][4] = 100000;            // the last beat does not count
  // 34 pairs: 33 of 400 and one of 412 -> 400 (integer division of 13612 / 34).
  EXPECT_EQ(m_->T_QT_sr(), 13612 / 34);
  for (int k = 0; k < 12; ++k)
    for (int i = 1; i <= 3; ++i) m_->tEnd[k][i] = NotDefined;
  EXPECT_EQ(m_->T_QT_sr(), 0);
}

// ---- fragmented QRS --------------------------------------------------------------

class FragmentTest : public MarkerTest {
 protected:
  void SetUp() override {
    MarkerTest::SetUp();
    for (int k = 0; k < 12; ++k) {
      m_->isoLevel[k][0] = 0;
      Marks(k, 400, 480, 800);
    }
  }
  void SetPrimes(int k, int r2, int s2) {
    m_->qrsWaveAmp[5 * k + 3][0] = r2;
    m_->qrsWaveAmp[5 * k + 4][0] = s2;
  }
  // An R of lead k over [400, 480] with a dip on its rising edge when notched.
  void RComplex(int k, bool notched) {
    series& s = m_->avgComplex[k];
    for (int j = 0; j <= 80; ++j)
      s[400 + j] = static_cast<std::int32_t>(std::lround(600 * std::sin(std::numbers::pi * j / 80)));
    if (notched)
      for (int j = 16; j <= 24; ++j) s[400 + j] -= 260;
    m_->complexType[k] = 2;
  }
};

TEST_F(FragmentTest, TerritoriesFromPrimedWaves) {
  struct Case {
    const char* name;
    std::vector<int> leads;  // leads given an R' of 60
    std::array<int, 3> territory;
  } const cases[] = {
      {"I with aVL: circumflex", {0, 4}, {0, 1, 0}},
      {"I with V6: circumflex", {0, 11}, {0, 1, 0}},
      {"II with aVF: right", {1, 5}, {0, 0, 1}},
      {"two of V1..V5: anterior", {6, 10}, {1, 0, 0}},
      {"V6 is not anterior", {9, 11}, {0, 0, 0}},
      {"V1 alone", {6}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    for (const int k : c.leads) SetPrimes(k, 60, 0);
    const bool any = c.territory[0] + c.territory[1] + c.territory[2] > 0;
    EXPECT_EQ(Run(), any ? 1 : 0);
    EXPECT_EQ(m_->fqrsTerritory, c.territory);
  }
}

TEST_F(FragmentTest, PrimedWavesInIandAvlSkipTheNotchTest) {
  SetPrimes(0, 60, 0);
  SetPrimes(4, 0, 70);
  RComplex(7, true);  // notched V2 and V3 would be anterior if the notch test ran
  RComplex(8, true);
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(m_->fqrsTerritory, (std::array<int, 3>{0, 1, 0}));
}

TEST_F(FragmentTest, NotchedComplexesSetATerritory) {
  RComplex(7, true);
  RComplex(8, false);
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(m_->fqrsTerritory, (std::array<int, 3>{0, 0, 0}));
  RComplex(8, true);
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(m_->fqrsTerritory, (std::array<int, 3>{1, 0, 0}));
}

TEST_F(FragmentTest, WideComplexReadsAtMostThreeHundredDifferences) {
  // A complex of 1400 samples: the difference array holds 300 values. A notch in
  // the first 300 samples is found, one after them is not looked for.
  for (const int k : {7, 8}) {
    series& s = m_->avgComplex[k];
    for (int j = 0; j <= 1400; ++j) s[100 + j] = 3 * j;  // rising to the maximum at the end
    m_->complexType[k] = 2;
    Marks(k, 100, 1501, 1550);
  }
  m_->avgComplex[7][100 + 100] -= 400;
  m_->avgComplex[8][100 + 1000] -= 400;
  EXPECT_EQ(Run(), 0);
  m_->avgComplex[8][100 + 150] -= 400;
  EXPECT_EQ(Run(), 1);
}

TEST_F(FragmentTest, UndefinedLevelLeavesTheFlagsAndGivesNotDefined) {
  m_->fqrsTerritory = {1, 0, 1};
  SetPrimes(0, 60, 0);
  SetPrimes(4, 60, 0);
  m_->isoLevel[3][0] = NotDefined;
  EXPECT_EQ(Run(), NotDefined);
  EXPECT_EQ(m_->fqrsTerritory, (std::array<int, 3>{1, 0, 1}));
}

// ---- QRS-T angle -----------------------------------------------------------------

class AngleTest : public MarkerTest {
 protected:
  void SetUp() override {
    MarkerTest::SetUp();
    for (int k = 0; k < 12; ++k) m_->isoLevel[k][0] = 0;
  }
  // QRS value = R - S for lead k (Q, R', S' zero).
  void Qrs(int k, int value) {
    m_->qrsWaveAmp[5 * k + 1][0] = value > 0 ? value : 0;
    m_->qrsWaveAmp[5 * k + 2][0] = value < 0 ? -value : 0;
  }
  void T(int k, int a1, int a2 = 0) {
    m_->tPhaseAmp[2 * k][0] = a1;
    m_->tPhaseAmp[2 * k + 1][0] = a2;
  }
};

TEST_F(AngleTest, AngleBetweenTheQrsAndTVectors) {
  struct Case {
    const char* name;
    int qrsV6, qrsAvf, qrsV2;
    int tV5, tAvf, tV2;
    double cosine;  // lengths 500 and 50 or 500: exact
  } const cases[] = {
      {"same direction", 300, 400, 0, 30, 40, 0, 1.0},
      {"opposite", 300, 400, 0, -30, -40, 0, -1.0},
      {"orthogonal", 300, 400, 0, 0, 0, 50, 0.0},
      {"cosine 0.6", 300, 400, 0, 500, 0, 0, 0.6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Qrs(11, c.qrsV6);
    Qrs(5, c.qrsAvf);
    Qrs(7, c.qrsV2);
    T(10, c.tV5);
    T(5, c.tAvf);
    T(7, c.tV2);
    Run();
    // The library's pi is 3.14159265.
    EXPECT_NEAR(m_->qrsTAngle, std::acos(c.cosine) * 180 / 3.14159265, 1e-9);
  }
}

TEST_F(AngleTest, LateralComponentPairsQrsOfV6WithTOfV5) {
  Qrs(11, 200);
  Qrs(10, -200);  // V5's QRS and V6's T are not read
  T(10, 50);
  T(11, -50);
  Run();
  EXPECT_NEAR(m_->qrsTAngle, 0.0, 1e-6);
}

TEST_F(AngleTest, TValueOfTwoPhases) {
  struct Case {
    int a1, a2, value;
  } const cases[] = {
      {40, -10, 30}, {-40, -60, -60}, {60, 40, 60}, {-50, 50, 0},
      {30, 0, 30},   {0, 25, 0},      {-20, -20, -20},
  };
  // QRS vector (0, 300, 0), T vector (100, T value of aVF, 0): the cosine is the
  // T value over the truncated length of the T vector.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.a1 << " " << c.a2);
    SetUp();
    Qrs(5, 300);
    T(5, c.a1, c.a2);
    T(10, 100);
    Run();
    const double length = std::trunc(std::sqrt(100.0 * 100 + c.value * c.value));
    EXPECT_NEAR(m_->qrsTAngle, std::acos(c.value / length) * 180 / 3.14159265, 1e-9);
  }
}

TEST_F(AngleTest, UndefinedWhenALeadHasNoLevelOrAVectorIsZero) {
  Qrs(5, 300);
  T(5, 40);
  Run();
  EXPECT_NEAR(m_->qrsTAngle, 0.0, 1e-9);
  m_->isoLevel[10][0] = NotDefined;
  Run();
  EXPECT_EQ(m_->qrsTAngle, z8::NotDefinedF);
  SetUp();
  Qrs(5, 300);  // T vector of length 0
  Run();
  EXPECT_EQ(m_->qrsTAngle, z8::NotDefinedF);
}

// ---- DC and AC ---------------------------------------------------------------------

class CapacityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    b_.AddEntry1(std::vector<std::int32_t>(300000, 0));  // 5 minutes: 300 grid points
    m_ = std::make_unique<TMeasZ8>(*b_.exam, 0);
  }
  // rr[1..]: `first` intervals of a, then b up to past the end of the recording.
  void Rhythm(int first, int a, int b) {
    int beat = 1, time = 0;
    for (; beat <= first; ++beat, time += a) m_->rr[beat] = a;
    for (; time < 310000; ++beat, time += b) m_->rr[beat] = b;
    m_->beatCount = beat;
  }
  z8test::ExamBuilder b_;
  std::unique_ptr<TMeasZ8> m_;
};

TEST_F(CapacityTest, StepToSlowerRhythmGivesDecelerationOnly) {
  // The resampled series is 1000 up to grid point 149, 1500 at 150 (the grid
  // point inside the first long interval), 2000 after: deceleration anchors
  // 148..153, window means 1583, 1750 (X0, X1), 1416, 1250.
  Rhythm(150, 1000, 2000);
  m_->AC_DC();
  EXPECT_FLOAT_EQ(m_->dcValue, (1583 + 1750 - 1416 - 1250) * 0.25f);
  EXPECT_FLOAT_EQ(m_->acValue, 1.0e9f);
  EXPECT_EQ(m_->acdcSumDC[16], 1583);
}

TEST_F(CapacityTest, StepToFasterRhythmGivesAccelerationOnly) {
  // 2000 up to grid point 149, 1000 after: anchors 148..152, window means 1400,
  // 1200 (X0, X1), 1600, 1800.
  Rhythm(75, 2000, 1000);
  m_->AC_DC();
  EXPECT_FLOAT_EQ(m_->acValue, -200.0f);
  EXPECT_FLOAT_EQ(m_->dcValue, 1.0e9f);
}

TEST_F(CapacityTest, SteadyRhythmHasNoAnchorAndRrIsShifted) {
  Rhythm(400, 800, 800);
  m_->rr[2] = 801;
  m_->rr[3] = 799;
  m_->AC_DC();
  EXPECT_FLOAT_EQ(m_->dcValue, 1.0e9f);
  EXPECT_FLOAT_EQ(m_->acValue, 1.0e9f);
  EXPECT_EQ(m_->rr[0], 800);
  EXPECT_EQ(m_->rr[1], 801);
  EXPECT_EQ(m_->rr[2], 799);
}

TEST_F(CapacityTest, ShortRecordingHasNoUsableAnchor) {
  // 32 grid points: an anchor needs 16 resampled values on either side.
  b_.exam->entries.clear();
  b_.AddEntry1(std::vector<std::int32_t>(32000, 0));
  m_ = std::make_unique<TMeasZ8>(*b_.exam, 0);
  int beat = 1, time = 0;
  for (; time < 40000; ++beat) {
    const int v = beat % 2 ? 700 : 900;
    m_->rr[beat] = v;
    time += v;
  }
  m_->beatCount = beat;
  m_->AC_DC();
  EXPECT_FLOAT_EQ(m_->dcValue, 1.0e9f);
  EXPECT_FLOAT_EQ(m_->acValue, 1.0e9f);
}

}  // namespace
