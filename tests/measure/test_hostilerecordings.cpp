// Recordings the library is not made for, or that a damaged archive row or an
// imported file can hold: each must end with a refusal status or a measurement
// whose marks stay inside their lead, never with undefined behaviour (this
// table runs under the sanitizers too), an escaping exception or a wrong value
// reported as success.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "measure/measz8.h"
#include "tests/measure/synth_ecg.h"

namespace {

using z8synth::Options;
using z8synth::Record;

constexpr std::int32_t kFullScale = std::numeric_limits<std::int32_t>::max();

struct Hostile {
  const char* name;
  bool singleLead;
  int sampleRate;                            // of the synthetic recording
  std::function<void(ExaminationEntry&)> edit;  // applied to the entry before measuring
  int status;
};

void PrintTo(const Hostile& h, std::ostream* os) { *os << h.name; }

void SetRate(ExaminationEntry& e, int rate) {
  for (auto& [k, s] : e.signals) s->sampling = rate;
}

class HostileRecordings : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileRecordings, EndWithTheirStatusAndMarksInsideEachLead) {
  const Hostile& c = GetParam();
  Options o;
  o.sampleRate = c.sampleRate;
  o.heartRateBpm = 75;
  o.seconds = c.singleLead ? 60 : 10;
  o.noiseUv = 10;
  o.seed = 7;
  const Record rec = c.singleLead ? z8synth::MakeSingleLead(o) : z8synth::Make12Lead(o);
  auto exam = z8synth::MakeExamination(rec);
  ExaminationEntry& e = *exam->entries[0];
  if (c.edit) c.edit(e);

  int status = -1, done = 0;
  ASSERT_NO_THROW({
    TMeasZ8 m(*exam, 0);
    status = 0;
    if (e.Is12Lead()) {
      auto complexes = std::make_unique<Signal[]>(12);
      m.Z8_ECG_12(nullptr, complexes.get(), status, done, MM_Full);
    } else {
      m.Z8_ECG_1(nullptr, status, done, MM_Full);
    }
  });
  EXPECT_EQ(status, c.status);
  if (status == MR_UnsupportedRate) {
    // Refused before measuring: no value was written as if it were measured.
    EXPECT_EQ(done, 0);
    EXPECT_EQ(e.data7.HR7, NotDefined);
    EXPECT_TRUE(e.qrsData.empty());
  }
  if (status == MR_Success && !c.singleLead) {
    EXPECT_NEAR(e.data7.HR7, 75, 2);
  }

  // The beats' marks (complexes 1 on) are sample positions of their own lead.
  for (const auto& [lead, q] : e.qrsData) {
    const auto length = static_cast<int>(e.GetSignal(lead)->samples.size());
    for (std::size_t i = 1; i < q->complexes.size(); ++i)
      for (const RefPoint& p : q->complexes[i]) {
        if (p.position == NotDefined) continue;
        EXPECT_GE(p.position, 0) << "lead " << lead << " complex " << i;
        EXPECT_LT(p.position, length) << "lead " << lead << " complex " << i << " kind " << int(p.kind);
      }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileRecordings,
    ::testing::Values(
        Hostile{"clean_12_lead", false, 1000, nullptr, MR_Success},
        // Intervals are sample counts read as milliseconds: 500 and 2000 samples
        // per second gave heart rates of 150 and 37 for this 75-per-minute record.
        Hostile{"rate_500", false, 500, nullptr, MR_UnsupportedRate},
        Hostile{"rate_2000", false, 2000, nullptr, MR_UnsupportedRate},
        Hostile{"rate_2147483647", false, 1000,
                [](ExaminationEntry& e) { SetRate(e, std::numeric_limits<std::int32_t>::max()); },
                MR_UnsupportedRate},
        Hostile{"one_lead_at_500", false, 1000, [](ExaminationEntry& e) { e.GetSignal(8)->sampling = 500; },
                MR_UnsupportedRate},
        Hostile{"negative_rate", false, 1000, [](ExaminationEntry& e) { SetRate(e, -1000); },
                MR_UnsupportedRate},
        // One full-scale sample makes its lead noisy; one noisy lead is tolerated.
        Hostile{"one_full_scale_sample", false, 1000,
                [](ExaminationEntry& e) { e.GetSignal(2)->samples[5000] = kFullScale; }, MR_Success},
        Hostile{"full_scale_both_ways", false, 1000,
                [](ExaminationEntry& e) {
                  e.GetSignal(1)->samples[4000] = kFullScale;
                  e.GetSignal(1)->samples[4001] = std::numeric_limits<std::int32_t>::min();
                },
                MR_Success},
        Hostile{"a_lead_of_1478_samples", false, 1000,
                [](ExaminationEntry& e) { e.GetSignal(7)->samples.resize(1478); }, MR_Success},
        Hostile{"two_short_leads", false, 1000,
                [](ExaminationEntry& e) {
                  e.GetSignal(6)->samples.resize(3000);
                  e.GetSignal(9)->samples.resize(6500);
                },
                MR_Success},
        Hostile{"single_lead_rate_500", true, 500, nullptr, MR_UnsupportedRate},
        Hostile{"single_lead_rate_2000", true, 2000, nullptr, MR_UnsupportedRate},
        Hostile{"single_lead_rate_2147483647", true, 1000,
                [](ExaminationEntry& e) { SetRate(e, std::numeric_limits<std::int32_t>::max()); },
                MR_UnsupportedRate},
        Hostile{"single_lead_full_scale_sample", true, 1000,
                [](ExaminationEntry& e) { e.GetSignal(0)->samples[30000] = kFullScale; }, MR_Noisy}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
