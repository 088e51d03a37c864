// The single-lead measurement end to end on a synthetic rhythm strip whose beats
// are placed by hand: sinus beats every 800 ms and isolated premature
// ventricular beats (wide, tall, no P wave) with a short coupling interval, a
// compensatory pause and a known turbulence pattern after it. The screening must
// flag exactly the premature beats, and the turbulence analysis must find them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "measure/measz8.h"
#include "model/examination.h"
#include "resources/stringtable.h"
#include "synth_ecg.h"

namespace {

using z8synth::BeatShape;
using z8synth::Pulse;

// Intervals after the pause: a short acceleration, then a slowing back to 800.
const std::vector<int> kAfterPause = {760, 760, 780, 800, 820, 840, 840, 830, 820, 810};
constexpr int kCoupling = 520, kPause = 1080;

struct Strip {
  std::vector<std::int32_t> samples;
  std::vector<int> premature;  // beat numbers (1-based, as the per-beat series count them)
};

// 120 s; a premature beat every 30 beats from beat 11 on.
Strip MakeStrip() {
  Strip strip;
  std::vector<double> uv(120000, 0.0);
  std::vector<int> rr;  // rr[b] precedes beat b + 1 (0-based beats)
  double t = 700;
  int sinceEctopic = 1000;
  for (int b = 0; t < 119000; ++b) {
    const bool ectopic = b >= 10 && (b - 10) % 30 == 0;
    BeatShape shape;
    if (ectopic) {
      strip.premature.push_back(b + 1);
      shape = {{-150, -30, 12}, {1900, 0, 20}, {-700, 45, 20}, {-350, 260, 55}};
      sinceEctopic = 0;
    } else {
      shape = z8synth::NormalBeat(1, 800);
      ++sinceEctopic;
    }
    for (const Pulse& p : shape) {
      const double centre = t + p.centreMs;
      for (int i = std::max(0, int(centre - 5 * p.widthMs));
           i < std::min(120000, int(centre + 5 * p.widthMs)); ++i) {
        const double z = (i - centre) / p.widthMs;
        uv[i] += p.amplitudeUv * std::exp(-0.5 * z * z);
      }
    }
    const bool nextEctopic = b + 1 >= 10 && (b + 1 - 10) % 30 == 0;
    int next = 800;
    if (nextEctopic)
      next = kCoupling;
    else if (sinceEctopic == 0)
      next = kPause;
    else if (sinceEctopic <= static_cast<int>(kAfterPause.size()))
      next = kAfterPause[sinceEctopic - 1];
    t += next;
  }
  strip.samples.resize(uv.size());
  for (std::size_t i = 0; i < uv.size(); ++i)
    strip.samples[i] = static_cast<std::int32_t>(std::lround(uv[i] / z8synth::kMicrovoltsPerCount));
  return strip;
}

TEST(Measure1, PrematureBeatsAreFlaggedAndDriveTheTurbulence) {
  const Strip strip = MakeStrip();
  auto exam = std::make_unique<Examination>();
  ExaminationEntry* e = exam->AddEntry();
  e->kind = EntryKindSingleLead;
  e->GetSignal(0)->samples = strip.samples;
  TMeasZ8 m(*exam, 0);
  int status = 0, done = 0;
  m.Z8_ECG_1(&ProgramStringTable(), status, done, MM_Full);
  ASSERT_EQ(status, MR_Success);
  ASSERT_EQ(done, 1);

  std::vector<int> flagged;
  for (int k = 0; k < m.beatCount; ++k)
    if (m.ectopicMarks[k] != 0) flagged.push_back(k + 1);
  EXPECT_EQ(flagged, strip.premature);
  for (const int b : strip.premature) {
    EXPECT_EQ(m.qrsOnset[0][b], NotDefined) << b;
    EXPECT_EQ(m.tEnd[0][b], NotDefined) << b;
  }

  // The first four premature beats are followed by more than 24 sinus intervals
  // and a later premature beat; the last one is not.
  const EntryData7& d7 = e->data7;
  EXPECT_EQ(d7.hrtCount, 4);
  std::vector<int> events;
  for (const int v : m.hrtEvents)
    if (v != 0) events.push_back(v);
  ASSERT_EQ(events.size(), 4u);
  for (std::size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i] + 1, strip.premature[i]);
  // Averaged tachogram: T0 = 800, T1 the coupling interval, T2 the pause, then
  // the intervals after it. The detection places the fiducial point of the wide
  // beat a little early, so coupling and pause are read off the tachogram; their
  // sum is the compensatory 1600 ms.
  const std::vector<int>& t = d7.hrtTachogram;
  ASSERT_EQ(t.size(), 25u);
  EXPECT_NEAR(t[0], 800, 3);
  EXPECT_LT(t[1], 560);
  EXPECT_GT(t[2], 1040);
  EXPECT_NEAR(t[1] + t[2], kCoupling + kPause, 3);
  for (std::size_t k = 0; k < kAfterPause.size(); ++k)
    EXPECT_NEAR(t[3 + k], kAfterPause[k], 3) << k;
  EXPECT_EQ(t[24], NotDefined);
  // The onset of the averaged tachogram compares its 5th and 6th intervals with the
  // 1st and 2nd; the steepest slope is that of 760 .. 840, 20 ms per interval.
  EXPECT_NEAR(d7.T_ONSET, (t[4] + t[5] - t[0] - t[1]) * 100.0 / (t[0] + t[1]), 1e-4);
  EXPECT_NEAR(d7.T_SLOPE, 20.0, 1.5);

  // The event marks sit on the beats that hrtEvents names.
  const QRSData* q = e->GetQRSData(0);
  int marked = 0;
  for (std::size_t i = 0; i < q->complexes.size(); ++i)
    if (q->complexes[i][4].flag2 == 1) {
      ++marked;
      EXPECT_NE(std::find(events.begin(), events.end(), static_cast<int>(i)), events.end()) << i;
      EXPECT_EQ(q->complexes[i][4].position, m.rPosition[i]);
    }
  EXPECT_EQ(marked, 4);
  EXPECT_NE(d7.CONCLUSION7.find("Количество проанализированных экстрасистол:   4."),
            std::string::npos)
      << d7.CONCLUSION7;
}

}  // namespace
