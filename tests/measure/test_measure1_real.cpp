// The whole single-lead measurement of the reference rhythm recordings: status,
// conclusion texts, reference marks, and every stored marker defined or
// NotDefined, never garbage. The markers are printed for the reader; nothing is
// tuned to them. The heart rate is checked against the annotated beats where a
// recording has them.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "measure/measz8.h"
#include "model/examination.h"
#include "resources/stringtable.h"
#include "tests/support/recordings.h"

namespace {

namespace fs = std::filesystem;

// Mean heart rate of the annotated beats inside the first `count` samples; 0
// without annotations.
int AnnotatedHeartRate(const fs::path& csv, std::size_t count) {
  // A file that cannot be opened gives no lines, so the beats stay empty and the result is 0.
  std::ifstream in(csv);
  std::string line;
  std::getline(in, line);  // header
  std::vector<long> beats;
  while (std::getline(in, line)) {
    // Only the first column is read, as a sample position; std::stol throws on a line that does
    // not start with a number.
    const long at = std::stol(line.substr(0, line.find(',')));
    if (at < static_cast<long>(count)) beats.push_back(at);
  }
  // One beat has no interval, and the division below would be by zero.
  if (beats.size() < 2) return 0;
  // The intervals between the first and the last beat add up to their distance, so the mean needs
  // only the two ends and relies on the rows being in time order. Beats at 0, 800 and 1600 give
  // 1600 / 2 = 800, hence a rate of 75.
  const double meanRR = double(beats.back() - beats.front()) / double(beats.size() - 1);
  return static_cast<int>(60000.0 / meanRR + 0.5);
}

::testing::AssertionResult Within(const char* name, double v, double lo, double hi) {
  // Undefined markers pass whatever the range is. A NaN fails every comparison here and is
  // reported. Integer markers arrive converted to double.
  if (v == z8::NotDefinedF || (v >= lo && v <= hi)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << name << " = " << v << " outside [" << lo << ", " << hi << "]";
}

struct Recording {
  const char* file;
  std::size_t samples;  // an entry of 5 or 2 minutes
};

class Recording1 : public ::testing::TestWithParam<Recording> {};

TEST_P(Recording1, MeasuresWithConclusionAndMarks) {
  const Recording& r = GetParam();
  const fs::path file = fs::path(Z8_DATA_DIR) / "ecg1" / r.file;
  if (!fs::exists(file)) GTEST_SKIP() << "no reference recordings at " << Z8_DATA_DIR;
  auto exam = std::make_unique<Examination>();
  ExaminationEntry* e = exam->AddEntry();
  e->kind = EntryKindSingleLead;
  e->GetSignal(0)->samples = z8test::ReadSampleFile(file, r.samples);
  // The segment count expected below is worked out from r.samples, so a file shorter than that
  // must stop the test here.
  ASSERT_EQ(e->GetSignal(0)->samples.size(), r.samples);
  // Copied before the measurement, to show afterwards that it left the stored signal unchanged.
  const std::vector<std::int32_t> recorded = e->GetSignal(0)->samples;

  TMeasZ8 m(*exam, 0);
  int status = 0, done = 0;
  m.Z8_ECG_1(&ProgramStringTable(), status, done, MM_Full);
  const EntryData7& d7 = e->data7;
  const EntryData8& d8 = e->data8;

  int ectopic = 0, events = 0;
  for (int k = 0; k < m.beatCount; ++k) ectopic += m.ectopicMarks[k] != 0;
  for (const int v : m.hrtEvents) events += v != 0;
  // Printed ahead of the assertions, so a recording that fails them still shows its markers.
  std::printf("==== %s, %zu samples: status %d, done %d, beats %d, ectopic %d\n", r.file, r.samples,
              status, done, m.beatCount, ectopic);
  std::printf(
      "HR7 %d HR8 %d | DC %g AC %g | T_ONSET %g T_SLOPE %g hrtCount %d | twaStatus %d "
      "VAR_T_AMP %d VAR_T_DUR %d segments",
      d7.HR7, d8.HR8, d7.DC, d7.AC, d7.T_ONSET, d7.T_SLOPE, d7.hrtCount, m.twaStatus, d7.VAR_T_AMP,
      d7.VAR_T_DUR);
  for (const int v : d7.twaSegments) std::printf(" %d", v);
  std::printf(" | VAR_PR %d POINCARE %g\n%s%s", d8.VAR_PR, d8.POINCARE, d7.CONCLUSION7.c_str(),
              d8.CONCLUSION8.c_str());

  ASSERT_EQ(status, MR_Success);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(e->GetSignal(0)->samples, recorded);

  // concat appends to the whole file name, giving for example mitdb-100-5min.beats.csv beside the
  // samples.
  const int annotated = AnnotatedHeartRate(fs::path(file).concat(".beats.csv"), r.samples);
  if (annotated > 0) {
    EXPECT_NEAR(d7.HR7, annotated, annotated * 0.05) << "annotated " << annotated;
  }
  EXPECT_TRUE(Within("HR7", d7.HR7, 30, 200));
  EXPECT_EQ(d8.HR8, d7.HR7);
  EXPECT_TRUE(Within("DC", d7.DC, -100, 100));
  EXPECT_TRUE(Within("AC", d7.AC, -100, 100));
  EXPECT_TRUE(Within("T_ONSET", d7.T_ONSET, -100, 100));
  EXPECT_TRUE(Within("T_SLOPE", d7.T_SLOPE, 0, 200));
  // The lower limit is 1, so a stored count of 0 fails: without events the field has to hold
  // NotDefined.
  EXPECT_TRUE(Within("hrtCount", d7.hrtCount, 1, m.beatCount));
  EXPECT_TRUE(Within("VAR_T_AMP", d7.VAR_T_AMP, 0, 100));
  EXPECT_TRUE(Within("VAR_PR", d8.VAR_PR, 0, 1000));
  EXPECT_TRUE(Within("POINCARE", d8.POINCARE, 0, 100));
  EXPECT_TRUE(m.twaStatus >= 1 && m.twaStatus <= 10) << m.twaStatus;
  if (m.twaStatus <= 5) {
    // One entry per full 15000 samples: 20 for 300000 samples and 8 for 120000.
    EXPECT_EQ(d7.twaSegments.size(), r.samples / 15000);
  }
  // hrtCount counts the events; at least as many as the marked onsets.
  if (events > 0) {
    EXPECT_GE(d7.hrtCount, events);
  }

  // Searching backwards from position 0 can match only at the very start, so this heading must
  // open the text, while the next one may stand anywhere in it.
  EXPECT_EQ(d7.CONCLUSION7.rfind("\x07"
                                 "АНАЛИЗ АЛЬТЕРНАЦИИ ЗУБЦА Т\n",
                                 0),
            0u);
  EXPECT_NE(d7.CONCLUSION7.find("\x07"
                                "АНАЛИЗ УСКОРЕНИЯ/ТОРМОЖЕНИЯ СЕРДЕЧНОГО РИТМА\n"),
            std::string::npos);
  EXPECT_EQ(d8.CONCLUSION8.rfind("\x07"
                                 "АНАЛИЗ PR-ИНТЕРВАЛОВ\n",
                                 0),
            0u);

  // Eight marks per complex, the turbulence events marked on their beats.
  const QRSData* q = e->GetQRSData(0);
  // Complex 0 is the averaged one; the beats follow from index 1.
  ASSERT_EQ(static_cast<int>(q->complexes.size()), m.beatCount + 1);
  int eventMarks = 0;
  for (const auto& c : q->complexes) {
    ASSERT_EQ(c.size(), 8u);
    // In the eight-mark layout index 4 is the second of the two marks of kind 3, and its flag2
    // carries the event.
    if (c[4].flag2 == 1) {
      ++eventMarks;
      EXPECT_NE(c[4].position, NotDefined);
    }
  }
  // Every non-zero entry of hrtEvents must have left exactly one mark; two events on one beat, or
  // one without a complex, would break the equality.
  EXPECT_EQ(eventMarks, events);
}

INSTANTIATE_TEST_SUITE_P(Ecg1, Recording1,
                         ::testing::Values(Recording{"mitdb-100-5min", 300000},
                                           Recording{"rest-11min", 300000},
                                           Recording{"rest-11min", 120000}),
                         [](const ::testing::TestParamInfo<Recording>& info) {
                           // GoogleTest names may not contain dashes and must be unique. The
                           // length in minutes keeps the two rest-11min entries apart:
                           // rest_11min_5min and rest_11min_2min.
                           std::string name = info.param.file;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name + "_" + std::to_string(info.param.samples / 60000) + "min";
                         });

}  // namespace
