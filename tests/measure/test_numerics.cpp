// The measurement object's numeric tools: rounding, rounded and robust means,
// the modal level, sorting, wave polarity, detrending, areas and RR intervals.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <memory>

#include "measure/measz8.h"
#include "measure/numerics.h"
#include "tests/measure/measfixture.h"

namespace {

using series = TMeasZ8::series;

class NumericsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    builder.AddEntry12(10000);
    m = std::make_unique<TMeasZ8>(*builder.exam, 0);
  }
  z8test::ExamBuilder builder;
  std::unique_ptr<TMeasZ8> m;
};

TEST_F(NumericsTest, Round0_5KeepsExactHalvesAtTheTruncatedValue) {
  struct Case {
    float x;
    int expected;
  } const cases[] = {{2.5f, 2},
                     {2.51f, 3},
                     {-0.7f, -1},
                     {-2.5f, -2},
                     {0.5f, 0},
                     {-0.5f, 0},
                     {0.49f, 0},
                     {-2.51f, -3},
                     {7.0f, 7},
                     {-7.0f, -7},
                     {0.0f, 0},
                     {1e6f + 0.75f, 1000001},
                     {-1e6f - 0.75f, -1000001},
                     // Beyond the 32-bit range: saturated, no overflow.
                     {3e9f, 2147483647},
                     {2147483648.0f, 2147483647},
                     {-3e9f, -2147483647 - 1},
                     {-2147483904.0f, -2147483647 - 1}};
  for (const auto& c : cases) EXPECT_EQ(m->Round0_5(c.x), c.expected) << c.x;
}

// The quotient rounded to the nearest integer, an exact half toward zero, for
// every combination of signs. Negative divisors used to round a 0.6 to 0 and a
// 1.25 of two negative operands to 2.
TEST_F(NumericsTest, RoundDivRoundsToNearestWithHalvesTowardZeroForAllSigns) {
  struct Case {
    int a, b, expected;
  } const cases[] = {
      {7, 2, 3},
      {9, 4, 2},
      {11, 4, 3},
      {60000, 857, 70},
      {5, 4, 1},
      {7, 4, 2},
      {6, 4, 1},
      {0, 5, 0},
      {8, 4, 2},
      {-7, 2, -3},
      {-6, 4, -1},
      {-7, 4, -2},
      {-8, 5, -2},
      {-7, 5, -1},
      {7, -2, -3},
      {6, -4, -1},
      {5, -4, -1},
      {7, -4, -2},
      {3, -5, -1},
      {8, -5, -2},
      {2, -5, 0},
      {-7, -2, 3},
      {-5, -4, 1},
      {-4, -4, 1},
      {-3, -5, 1},
      {-1, -5, 0},
      {-9, -4, 2},
      {-11, -4, 3},
      {INT_MAX, 2, 1073741823},
      {INT_MIN, 2, INT_MIN / 2},
  };
  for (const auto& c : cases) EXPECT_EQ(m->RoundDiv(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

TEST_F(NumericsTest, AverageParamLeavesOutEveryOccurrenceOfBothExtremes) {
  struct Case {
    series v;
    int start, end, expected;
  } const cases[] = {
      {{5, 9, 9, 1, 1, 7}, 0, 6, 6},    // only 5 and 7 remain
      {{4, 4, 4, 4}, 0, 4, 4},          // all extremes: the plain mean
      {{1, 2, 3, 4}, 0, 4, 2},          // 2.5, a half toward zero
      {{-1, -2, -3, -4}, 0, 4, -2},     // -2.5
      {{3, 8}, 0, 2, 5},                // nothing left: the mean 5.5, half down
      {{100, 1, 2, 3, 1000}, 1, 4, 2},  // only the range counts
      {{10, 20}, 1, 1, 20},             // empty range: the value at start
  };
  for (const auto& c : cases) EXPECT_EQ(m->AverageParam(c.v, c.start, c.end), c.expected);
}

TEST_F(NumericsTest, AverageParam2UsesMaskedEntriesOrFallsBack) {
  const series v = {50, 10, 20, 31, 1000, 7};
  EXPECT_EQ(m->AverageParam2(v, 1, 4, series{0, 1, 1, 1, 0, 0}), 20);  // 61 / 3
  EXPECT_EQ(m->AverageParam2(v, 1, 4, series{0, 1, 0, 1, 1, 0}), 20);  // 41 / 2, half down
  EXPECT_EQ(m->AverageParam2(v, 0, 6, series(6, 0)), m->AverageParam(v, 0, 6));
  EXPECT_EQ(m->AvrValInt(v, 1, 4), 20);
  EXPECT_EQ(m->AvrValInt(v, 3, 3), 31);
}

TEST_F(NumericsTest, StudentUsesTheRowOfTheCollectedCount) {
  // Values 1000, 2000, ..., n * 1000: the limits name the quantile row used
  // (n - 1 degrees of freedom up to 31 values, then the largest tabulated row).
  struct Case {
    int n, lower, upper, result;
  } const cases[] = {
      {2, -1657, 4657, 1500},                                    // 1 degree of freedom, 6.314
      {31, 13229, 18771, 16000},                                 // 30, 1.697
      {32, 13692, 19308, 16500},                                 // 32, 1.693
      {33, 14150, 19850, 17000},                                 // 32 as well
      {34, 14612, 20388, 17500},                                 // 34, 1.691
      {35, 15071, 20929, 18000},     {50, 22045, 28955, 25500},  // 50, 1.676
      {54, 23912, 31088, 27500},     {55, 24386, 31614, 28000},  // 55, 1.673
      {499, 239356, 260644, 250000},                             // 400, 1.649
      {500, 239858, 261142, 250500},                             // 500, 1.647
  };
  for (const auto& c : cases) {
    series v;
    for (int i = 1; i <= c.n; ++i) v.push_back(1000 * i);
    v.push_back(0);  // zeros are not values
    int lower = 0, upper = 0;
    EXPECT_EQ(m->student(v, c.n + 1, &lower, &upper), c.result) << c.n;
    EXPECT_EQ(lower, c.lower) << c.n;
    EXPECT_EQ(upper, c.upper) << c.n;
  }
}

TEST_F(NumericsTest, StudentEdgeCases) {
  int lower = -5, upper = -6;
  EXPECT_EQ(m->student(series{0, 42, 0}, 3, &lower, &upper), 0);  // one value
  EXPECT_EQ(lower, -5);
  EXPECT_EQ(upper, -6);
  EXPECT_EQ(m->student(series{42, 43}, 1, &lower, &upper), 0);  // count 1
  EXPECT_EQ(lower, -5);

  // Two clusters: the limits around the mean 20 hold no value; the rounded mean
  // of all values is the result.
  series v;
  for (int i = 0; i < 16; ++i) v.push_back(10);
  for (int i = 0; i < 16; ++i) v.push_back(30);
  EXPECT_EQ(m->student(v, 32, &lower, &upper), 20);
  EXPECT_GT(lower, 10);
  EXPECT_LT(upper, 30);

  // An outlier falls outside and leaves the mean.
  series w = {100, 102, 98, 101, 99, 100, 100, 400};
  EXPECT_EQ(m->student(w, 8, &lower, &upper), 100);
}

TEST_F(NumericsTest, FuncLevelReturnsTheMiddleModalValue) {
  struct Case {
    series v;
    int first, last, expected;
  } const cases[] = {
      {{3, 3, 4, 4, 5}, 0, 4, 3},  // the 5 lies outside [min, max) of 0..3
      {{1, 2, 3, 9}, 0, 3, 2},     // three modal values: the middle one
      {{1, 2, 3, 4, 9}, 0, 4, 2},  // four: the lower middle
      {{7, 7, 7}, 0, 2, 7},
      {{-5, -5, -2, -2, -2, 0}, 0, 5, -2},
      {{8, 9, 10}, 2, 2, 10},  // last <= first: the sample at first
      {{8, 9, 10}, 2, 1, 10},
      {{0, 5, 5, 1000000000, -1000000000, 5}, 1, 5, 5},  // wide spread, no huge histogram
  };
  for (const auto& c : cases) EXPECT_EQ(m->FuncLevel(c.v, c.first, c.last), c.expected);
}

TEST_F(NumericsTest, SortArraySortsTheFirstNDescending) {
  series v = {3, 1, 3, 2, -4, 0};
  m->Sort_array(v, 4);
  EXPECT_EQ(v, (series{3, 3, 2, 1, -4, 0}));
  m->Sort_array(v, 6);
  EXPECT_EQ(v, (series{3, 3, 2, 1, 0, -4}));
}

TEST_F(NumericsTest, WaveSignWeighsNonPositiveAgainstPositiveSamples) {
  EXPECT_EQ(m->WaveSign(series{0, 0, 0}, 0, 2), 1);
  EXPECT_EQ(m->WaveSign(series{-3, 2}, 0, 1), -1);
  EXPECT_EQ(m->WaveSign(series{-2, 2}, 0, 1), 1);         // a tie is positive
  EXPECT_EQ(m->WaveSign(series{9, -3, 2, 9}, 1, 2), -1);  // both ends included
  EXPECT_EQ(m->WaveSign(series{-9, -3, 4, -9}, 1, 2), 1);
}

TEST_F(NumericsTest, CorComplexRemovesTheStraightLine) {
  series line;
  for (int i = 0; i < 120; ++i) line.push_back(500 - 7 * i);
  m->CorComplex(line, 0, 100);
  for (int i = 0; i <= 100; ++i) EXPECT_EQ(line[i], 500) << i;
  EXPECT_EQ(line[101], 500 - 7 * 101);  // past last: untouched

  series v = {1, 5, 9};
  m->CorComplex(v, 2, 2);
  EXPECT_EQ(v, (series{1, 5, 9}));
}

TEST_F(NumericsTest, SquareQRSCapsTheComplexAndSkipsMissingOnsets) {
  m->beatCount = 3;
  series s(10000);
  for (int i = 0; i < 10000; ++i) s[i] = 100 + 2 * i;  // a line: detrended to s[onset]
  series on(m->maxBeats, 0), en(m->maxBeats, 0);
  on[1] = 1000, en[1] = 1040;  // 40 samples
  on[2] = 2000, en[2] = 6000;  // capped at 199 * rateFactor = 796
  on[3] = NotDefined, en[3] = NotDefined;
  m->SquareQRS(s, on, en);
  EXPECT_EQ(m->qrsArea[0][1], 40 * 2100);
  EXPECT_EQ(m->qrsArea[0][2], 796 * 4100);
  EXPECT_EQ(m->qrsArea[0][3], NotDefined);
}

TEST_F(NumericsTest, KorrTEndFillsOnlyMissingEndsBeforeTheLastBeat) {
  m->beatCount = 5;
  series& te = m->tEnd[0];
  series& qe = m->qrsEnd[0];
  for (int i = 1; i <= 5; ++i) qe[i] = 1000 * i;
  te[1] = 0, te[2] = 0, te[3] = 3300, te[4] = 0, te[5] = 0;
  m->Korr_t_end();
  EXPECT_EQ(te[1], 1300);  // from beat 3's QT
  EXPECT_EQ(te[2], 2300);
  EXPECT_EQ(te[3], 3300);
  EXPECT_EQ(te[4], 4300);
  EXPECT_EQ(te[5], 0);  // the last beat is left alone
}

TEST_F(NumericsTest, RRIntMeanLeavesOutTheLastIntervalAndFollowsTheFirstAcceptedLead) {
  m->beatCount = 5;
  const int fid[] = {1000, 1700, 2500, 3310, 4310};
  for (int k = 0; k < 5; ++k) m->fiducial[k] = fid[k];
  for (int lead0Valid : {1, 0}) {
    m->leadValid.assign(12, 1);
    m->leadValid[0] = lead0Valid;
    for (auto& mask : m->leadBeatMask) mask.assign(m->maxBeats, 0);
    m->RR_Int();
    // Intervals 700, 800, 810, 1000 of beats 1..4, all marked: the mean 827.5
    // (not the trimmed 805, also when lead 0 is rejected); rr[5] takes the mean.
    EXPECT_EQ(m->meanRR, 827) << lead0Valid;
    EXPECT_EQ(m->rr[0], 827);
    EXPECT_EQ(m->rr[2], 800);
    EXPECT_EQ(m->rr[4], 1000);
    EXPECT_EQ(m->rr[5], 827);
    EXPECT_EQ(m->beatMask[5], 1);
    const int marked = lead0Valid ? 0 : 1;
    EXPECT_EQ(m->leadBeatMask[marked][3], 1);
  }
}

// The float conversions give the extended-precision ones' results everywhere:
// halves, the largest floats below 2^31, saturation, NaN and random values.
TEST(FloatConversions, MatchTheExtendedPrecisionConversions) {
  std::vector<float> values = {0.0f,        -0.0f,        0.5f,          -0.5f,         1.5f,
                               -1.5f,       2.4999998f,   -2.4999998f,   8388607.5f,    -8388607.5f,
                               16777217.0f, 2147483520.0f, -2147483520.0f, 2147483648.0f, -2147483648.0f,
                               3.0e38f,     -3.0e38f,     std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(), std::nanf("")};
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> wide(-3.0e9f, 3.0e9f), narrow(-2000.0f, 2000.0f);
  for (int i = 0; i < 20000; ++i) values.push_back(i % 2 ? wide(rng) : narrow(rng));
  for (float x : values) {
    EXPECT_EQ(z8num::TruncFloat(x), z8num::TruncInt(x)) << x;
    EXPECT_EQ(z8num::RoundFloat(x), z8num::RoundInt(x)) << x;
  }
}

// Division by a fixed divisor truncates toward zero as `/` does, at exact
// multiples, next to them, for both signs and beyond the multiplication's range.
TEST(DivideBy, MatchesIntegerDivision) {
  std::mt19937_64 rng(9);
  for (std::int64_t d : {1, 2, 3, 7, 20, 40, 500, 1000, 99991}) {
    const z8num::DivideBy divide(d);
    std::vector<std::int64_t> sums = {0, 1, -1, d, -d, d - 1, -(d - 1), d + 1, -(d + 1),
                                      (std::int64_t(1) << 50) - 1, -(std::int64_t(1) << 50) + 1,
                                      std::int64_t(1) << 50, -(std::int64_t(1) << 50),
                                      std::numeric_limits<std::int64_t>::max(),
                                      std::numeric_limits<std::int64_t>::min()};
    for (std::int64_t k : {std::int64_t(12345), std::int64_t(1) << 40, (std::int64_t(1) << 49) / d})
      for (std::int64_t delta : {-1, 0, 1}) {
        sums.push_back(k * d + delta);
        sums.push_back(-k * d + delta);
      }
    for (int i = 0; i < 20000; ++i) sums.push_back(static_cast<std::int64_t>(rng() >> (i % 40)) * (i % 3 ? 1 : -1));
    for (std::int64_t s : sums) EXPECT_EQ(divide(s), s / d) << s << " / " << d;
  }
}

}  // namespace
