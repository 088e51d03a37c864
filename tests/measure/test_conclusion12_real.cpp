// The whole 12-lead measurement of the reference recordings: every value stored
// in the entry is defined or NotDefined, never garbage, and the conclusion texts
// are printed for the reader. Nothing is tuned to these figures.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/derivedleads.h"
#include "measure/measz8.h"
#include "model/examination.h"
#include "resources/stringtable.h"
#include "tests/support/recordings.h"

namespace {

namespace fs = std::filesystem;

// A value is defined or NotDefined, never garbage: inside [lo, hi] or NotDefined.
::testing::AssertionResult Plausible(const char* name, int v, int lo, int hi) {
  // NotDefined is tested before the range, so it passes even where it lies outside [lo, hi]; both
  // bounds are inclusive.
  if (v == NotDefined || (v >= lo && v <= hi)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << name << " = " << v << " outside [" << lo << ", " << hi << "]";
}
::testing::AssertionResult PlausibleF(const char* name, double v, double lo, double hi) {
  // The sentinel is compared exactly, so a value merely close to it still has to lie in the range.
  // A NaN fails both tests and is reported.
  if (v == z8::NotDefinedF || (v >= lo && v <= hi)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << name << " = " << v << " outside [" << lo << ", " << hi << "]";
}

class Recording12 : public ::testing::TestWithParam<const char*> {};

TEST_P(Recording12, EveryValueDefinedOrNotDefined) {
  const fs::path folder = fs::path(Z8_DATA_DIR) / "ecg12" / GetParam();
  // A missing folder skips this recording instead of failing it, so the suite can run without the
  // data.
  if (!fs::exists(folder)) GTEST_SKIP() << "no reference recordings at " << Z8_DATA_DIR;
  auto exam = std::make_unique<Examination>();
  exam->leadSystem = 'S';
  exam->patient.sex = 'F';
  ExaminationEntry* e = exam->AddEntry();
  e->kind = EntryKindLeads12;
  const std::pair<const char*, int> files[] = {{"1", 0},  {"2", 1},  {"V1", 6},  {"V2", 7},
                                               {"V3", 8}, {"V4", 9}, {"V5", 10}, {"V6", 11}};
  for (const auto& [name, lead] : files) e->GetSignal(lead)->samples = z8test::ReadSampleFile(folder / name);
  // Must follow the reads, since it works from their samples, and precede the measurement, which
  // is expected to give a P wave for all twelve leads.
  CalcDerivedLeads(exam.get());

  TMeasZ8 m(*exam, 0);
  int status = 0, done = 0;
  m.Z8_ECG_12(&ProgramStringTable(), nullptr, status, done, 1);
  std::printf("==== %s: status %d, done %d, heart rate %d\n", GetParam(), status, done, e->data7.HR7);
  // A refused recording is an accepted outcome: it must leave no conclusion text, and the value
  // checks below do not apply to it.
  if (status != MR_Success) {
    EXPECT_TRUE(e->data7.CONCLUSION7.empty());
    return;
  }
  EXPECT_EQ(done, 1);
  const EntryData7& d7 = e->data7;
  const EntryData8& d8 = e->data8;
  std::printf("QT_T %d DQT_T %d DJT_T %d DTPTE_T %d DQRS_T %d FQRS %d ALPHAQRS_T %d | P_AMP_2 %d IAB %d "
              "P_DISP %d P_TFV_V1 %g P_ALPHA %d PR_T %d MVP_SCORE %d\n",
              d7.QT_T, d7.DQT_T, d7.DJT_T, d7.DTPTE_T, d7.DQRS_T, d7.FQRS, d7.ALPHAQRS_T, d8.P_AMP_2,
              d8.IAB, d8.P_DISP, d8.P_TFV_V1, d8.P_ALPHA, d8.PR_T, d8.MVP_SCORE);
  EXPECT_TRUE(Plausible("HR7", d7.HR7, 20, 300));
  EXPECT_TRUE(Plausible("QT_T", d7.QT_T, 150, 800));
  EXPECT_TRUE(Plausible("DQT_T", d7.DQT_T, 0, 500));
  EXPECT_TRUE(Plausible("DJT_T", d7.DJT_T, 0, 500));
  EXPECT_TRUE(Plausible("DTPTE_T", d7.DTPTE_T, -500, 500));
  EXPECT_TRUE(Plausible("DQRS_T", d7.DQRS_T, 0, 300));
  EXPECT_TRUE(Plausible("FQRS", d7.FQRS, 0, 1));
  EXPECT_TRUE(Plausible("ALPHAQRS_T", d7.ALPHAQRS_T, 0, 180));
  EXPECT_TRUE(Plausible("HR8", d8.HR8, 20, 300));
  EXPECT_TRUE(Plausible("P_AMP_2", d8.P_AMP_2, -5000, 5000));
  EXPECT_TRUE(Plausible("IAB", d8.IAB, 0, 9));
  EXPECT_TRUE(Plausible("P_DISP", d8.P_DISP, 0, 400));
  EXPECT_TRUE(PlausibleF("P_TFV_V1", d8.P_TFV_V1, 0, 1000));
  EXPECT_TRUE(Plausible("P_ALPHA", d8.P_ALPHA, 0, 3));
  // The lower bound is 1, so an interval of 0 fails; one that could not be measured has to be
  // NotDefined.
  EXPECT_TRUE(Plausible("PR_T", d8.PR_T, 1, 600));
  EXPECT_TRUE(Plausible("MVP_SCORE", d8.MVP_SCORE, 0, 6));
  for (int k = 0; k < 12; ++k) {
    SCOPED_TRACE(k);
    const auto it = d8.pWaves.find(k);
    // Stops the test on a missing lead, because the next line dereferences the iterator.
    ASSERT_NE(it, d8.pWaves.end());
    const PWave& w = *it->second;
    EXPECT_EQ(w.lead, k);
    EXPECT_TRUE(Plausible("amp1", w.amp1, -10000, 10000));
    EXPECT_TRUE(Plausible("amp2", w.amp2, -10000, 10000));
    EXPECT_TRUE(Plausible("dur1", w.dur1, 0, 800));
    EXPECT_TRUE(Plausible("dur2", w.dur2, 0, 800));
  }
  for (const std::string* text : {&d7.CONCLUSION7, &d8.CONCLUSION8}) {
    // Has to stop the test, as back() on an empty string is undefined.
    ASSERT_FALSE(text->empty());
    // The final newline keeps the next header of the printout below on its own line.
    EXPECT_EQ(text->back(), '\n');
    EXPECT_EQ(text->find("999999"), std::string::npos);
  }
  std::printf("---- CONCLUSION7\n%s---- CONCLUSION8\n%s", d7.CONCLUSION7.c_str(), d8.CONCLUSION8.c_str());
}

INSTANTIATE_TEST_SUITE_P(Records, Recording12,
                         ::testing::Values("ludb-002", "ludb-010", "ludb-015", "ludb-024", "ludb-088",
                                           "ludb-105", "ludb-114", "ptb-s0010"),
                         [](const auto& info) {
                           // GoogleTest does not accept hyphens in a test name, so ludb-002
                           // becomes ludb002. The names must stay distinct after this.
                           std::string n = info.param;
                           n.erase(std::remove(n.begin(), n.end(), '-'), n.end());
                           return n;
                         });

}  // namespace
