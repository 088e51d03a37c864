// The recording filter chain: each stage on inputs whose answer is known by
// construction, the whole chain's response, and the warm start of a stage that
// is switched on later.

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "recording/filterchain.h"

namespace {

constexpr double kPi = 3.141592653589793;

TEST(FilterChain, ZeroStaysZeroInEveryStage) {
  TRecordingFilterChain f(2);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(f.RemoveBaseline(0, 0, 0.9997f), 0.0f);
    EXPECT_EQ(f.LowPass(0, 0), 0.0f);
    EXPECT_EQ(f.Cancel50Hz(0, 0), 0.0f);  // the residue does not move: no correction
    EXPECT_EQ(f.Smooth50(0, 0), 0.0f);
    EXPECT_EQ(f.Cancel35Hz(0, 0), 0.0f);
    EXPECT_EQ(f.Smooth35(0, 0), 0.0f);
    EXPECT_EQ(f.RemoveDrift(0, 0), 0.0f);
  }
}

TEST(FilterChain, BaselineStepDecaysByItsCoefficient) {
  TRecordingFilterChain f(1);
  float y = f.RemoveBaseline(0, 100, 0.9997f);
  EXPECT_FLOAT_EQ(y, 99.97f);
  for (int i = 0; i < 5; ++i) {
    const float next = f.RemoveBaseline(0, 100, 0.9997f);
    EXPECT_FLOAT_EQ(next, y * 0.9997f);
    y = next;
  }
  TRecordingFilterChain drift(1);
  EXPECT_FLOAT_EQ(drift.RemoveDrift(0, 100), 99.8f);
}

TEST(FilterChain, CancellerMovesItsPredictionByOneCountAtMost) {
  TRecordingFilterChain f(1);
  EXPECT_EQ(f.Cancel50Hz(0, 100), 99.0f);  // p became +1
  // From then on the prediction is c * e1 - e2 +/- 1: with e1 = 1, e2 = 0 and c = 1.9021131.
  const float c = 1.9021131f;
  const float out = f.Cancel50Hz(0, 100);
  const float p = 100 - out;
  EXPECT_NEAR(std::fabs(p - c * 1.0f), 1.0f, 1e-5);
  TRecordingFilterChain g(1);
  EXPECT_EQ(g.Cancel35Hz(0, -100), -99.0f);
}

TEST(FilterChain, SmoothingSpreadsAnImpulseOverNineSamples) {
  TRecordingFilterChain f(1);
  std::vector<float> out;
  for (int i = 0; i < 9; ++i) out.push_back(f.Smooth50(0, i == 0 ? 12.0f : 0.0f));
  const std::vector<float> expected{1, 0, 2, 0, 6, 0, 2, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(out[i], expected[i], 1e-6) << i;
  for (int i = 0; i < 9; ++i) f.Smooth35(0, 40.0f);
  EXPECT_NEAR(f.Smooth35(0, 40.0f), 40.0f, 1e-4);  // a full delay line passes a constant
}

TEST(FilterChain, LowPassHasUnitGainAtZeroAndCutsHighFrequencies) {
  TRecordingFilterChain f(1);
  float y = 0;
  for (int i = 0; i < 400; ++i) y = f.LowPass(0, 1000.0f);
  EXPECT_NEAR(y, 1000.0f, 0.5f);
  // Amplitude of a sine after the transient (by projection over whole periods),
  // against the design's figures.
  auto gain = [](double hz) {
    TRecordingFilterChain g(1);
    double s = 0, c = 0;
    for (int i = 0; i < 2000; ++i) {
      const float v = g.LowPass(0, static_cast<float>(1000.0 * std::sin(2 * kPi * hz * i / 1000.0)));
      if (i >= 1000) {
        s += v * std::sin(2 * kPi * hz * i / 1000.0);
        c += v * std::cos(2 * kPi * hz * i / 1000.0);
      }
    }
    return 2 * std::hypot(s, c) / 1000.0 / 1000.0;
  };
  EXPECT_NEAR(gain(50), 0.9985, 0.002);
  EXPECT_NEAR(gain(100), 0.770, 0.002);
}

TEST(FilterChain, MainsIsCancelledOnceTheCancellerHasConverged) {
  // 100 counts of 50 Hz on a slow 2 Hz wave of 200 counts, through the chain with
  // only the mains filter on; the residue of 50 Hz is read by correlation.
  TRecordingFilterChain on(1), off(1);
  auto mains = [](int i, const std::vector<float>& y) {
    double s = 0, c = 0;
    for (int k = i - 1000; k < i; ++k) {
      s += y[k] * std::sin(2 * kPi * 50 * k / 1000.0);
      c += y[k] * std::cos(2 * kPi * 50 * k / 1000.0);
    }
    return 2 * std::hypot(s, c) / 1000.0;
  };
  std::vector<float> yOn, yOff;
  for (int i = 0; i < 6000; ++i) {
    const float x = static_cast<float>(100 * std::sin(2 * kPi * 50 * i / 1000.0) + 200 * std::sin(2 * kPi * 2 * i / 1000.0));
    yOn.push_back(on.Run(0, x, 0.9997f, true, false, false, false));
    yOff.push_back(off.Run(0, x, 0.9997f, false, false, false, false));
  }
  EXPECT_GT(mains(6000, yOff), 90.0);
  EXPECT_LT(mains(6000, yOn), 5.0);
  // The slow wave passes.
  double peak = 0;
  for (int i = 5000; i < 6000; ++i) peak = std::max(peak, std::fabs(static_cast<double>(yOn[i])));
  EXPECT_GT(peak, 150.0);
}

TEST(FilterChain, StagesSwitchedOffKeepRunningSoSwitchingOnCausesNoJump) {
  // Chain A has one filter on throughout, chain B switches it on after 3000
  // samples; the other switches are the same in both. Their outputs agree from
  // that sample on, because B's stage ran on the same input all along.
  struct Case {
    const char* name;
    bool f50, f35, f032;  // which one switches; the others as given below
  } cases[] = {{"F50", true, false, false}, {"F35", false, true, false}, {"F032", false, false, true}};
  for (const Case& c : cases) {
    TRecordingFilterChain a(1), b(1);
    for (int i = 0; i < 3200; ++i) {
      const float x = static_cast<float>(80 * std::sin(2 * kPi * 50 * i / 1000.0) +
                                         30 * std::sin(2 * kPi * 35 * i / 1000.0) + (i % 800 < 40 ? 900 : 0));
      const bool late = i >= 3000;
      // The switched filter follows `late` in B; the stages before it are on in both.
      const float ya = a.Run(0, x, 0.9997f, true, c.f35 || c.f032, c.f032, false);
      const float yb = b.Run(0, x, 0.9997f, c.f50 ? late : true, c.f35 ? late : c.f032, c.f032 ? late : false, false);
      if (late) {
        ASSERT_EQ(ya, yb) << c.name << " " << i;
      }
    }
  }
}

TEST(FilterChain, HoldFlattensAndChannelsAreIndependent) {
  TRecordingFilterChain f(12);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(f.Run(3, 500.0f + i, 0.9f, true, true, true, true), 0.0f);
  TRecordingFilterChain g(12);
  for (int i = 0; i < 100; ++i) {
    g.Run(0, 1000.0f, 0.9997f, true, true, false, false);
    EXPECT_EQ(g.Run(1, 0.0f, 0.9997f, true, true, false, false), 0.0f);
  }
}

TEST(FilterChain, DrawnValueIsPixelsAt40mmPerMillivolt) {
  // 1 mV = 1000 / 0.15 counts = 4 cm at 40 mm/mV = 160 pixels at 40 px/cm.
  EXPECT_EQ(TRecordingFilterChain::PixelsAt40(1000.0f / 0.15f, 40.0f), 160);
  EXPECT_EQ(TRecordingFilterChain::PixelsAt40(-1000.0f / 0.15f, 40.0f), -160);
  // Half a pixel rounds away from zero: e * 0.024 = 0.5 at e = 20.8333 (40 px/cm).
  EXPECT_EQ(TRecordingFilterChain::PixelsAt40(20.84f, 40.0f), 1);
  EXPECT_EQ(TRecordingFilterChain::PixelsAt40(-20.84f, 40.0f), -1);
  EXPECT_EQ(TRecordingFilterChain::PixelsAt40(20.8f, 40.0f), 0);
}

}  // namespace
