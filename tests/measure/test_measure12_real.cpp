// The 12-lead measurement on the real recordings of the shared data folder: every
// sinus recording measures (status 1) with its marks inside the record, and the P
// onset, QRS onset, QRS end and T end of the beats are compared with the
// cardiologists' manual boundaries of the LUDB recordings (ludb-NNN.waves.csv).
// The median and the spread of the differences are printed and kept within loose
// limits that catch a broken step, not a few milliseconds of change.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "measure/measz8.h"
#include "tests/support/recording12.h"

namespace {

namespace fs = std::filesystem;

const fs::path kData = fs::path(Z8_DATA_DIR) / "ecg12";

// The recorded leads of lead system 'S' and the four computed as the archive does.
std::unique_ptr<Examination> Load(const fs::path& folder) { return z8test::LoadRecording12(folder); }

// Manual boundaries of one lead: wave (0 P, 1 QRS, 2 T), onset, offset.
struct Wave {
  int kind, onset, offset;
};
std::map<std::string, std::vector<Wave>> ReadWaves(const fs::path& csv) {
  std::map<std::string, std::vector<Wave>> out;
  std::ifstream in(csv);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    std::string lead, wave, on, peak, off;
    std::getline(ss, lead, ',');
    std::getline(ss, wave, ',');
    std::getline(ss, on, ',');
    std::getline(ss, peak, ',');
    std::getline(ss, off, ',');
    const int kind = wave == "P" ? 0 : wave == "QRS" ? 1 : 2;
    out[lead].push_back({kind, std::stoi(on), std::stoi(off)});
  }
  return out;
}

struct Spread {
  int n = 0, median = 0, q1 = 0, q3 = 0;
};
Spread Summary(std::vector<int> v) {
  Spread s;
  s.n = static_cast<int>(v.size());
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.median = v[v.size() / 2];
  s.q1 = v[v.size() / 4];
  s.q3 = v[3 * v.size() / 4];
  return s;
}

const char* const kLeadNames[12] = {"I", "II", "III", "aVR", "aVL", "aVF",
                                    "V1", "V2", "V3", "V4", "V5", "V6"};

TEST(Measure12Real, RecordingsMeasureAndMatchTheManualBoundaries) {
  if (!fs::is_directory(kData)) GTEST_SKIP() << "no recordings in " << kData;
  std::vector<fs::path> folders;
  for (const auto& d : fs::directory_iterator(kData))
    if (d.is_directory()) folders.push_back(d.path());
  std::sort(folders.begin(), folders.end());
  ASSERT_FALSE(folders.empty());

  std::map<std::string, std::vector<int>> diff;  // ours - manual, in ms
  for (const auto& folder : folders) {
    const std::string name = folder.filename().string();
    SCOPED_TRACE(name);
    auto exam = Load(folder);
    ASSERT_TRUE(exam);
    TMeasZ8 m(*exam, 0);
    int status = 0, done = 0;
    m.Z8_ECG_12(nullptr, nullptr, status, done, MM_Full);
    const ExaminationEntry& e = *exam->entries[0];
    // Atrial fibrillation (ludb-088) is no sinus rhythm: any status will do.
    if (name != "ludb-088") {
      EXPECT_EQ(status, MR_Success);
    }
    std::printf("%-10s status %d, %d beats, mean RR %d ms\n", name.c_str(), status, m.beatCount, m.meanRR);
    for (const auto& [lead, q] : e.qrsData)
      for (std::size_t i = 0; i < q->complexes.size(); ++i)
        for (const RefPoint& p : q->complexes[i])
          if (p.position != NotDefined) {
            EXPECT_GE(p.position, 1);
            EXPECT_LT(p.position, i == 0 ? m.complexLength : m.sampleCount);
          }
    if (status != MR_Success) continue;

    const fs::path csv = kData / (name + ".waves.csv");
    if (!fs::exists(csv)) continue;
    auto waves = ReadWaves(csv);
    for (int k = 0; k < 12; ++k) {
      if (m.leadValid[k] == 0) continue;
      const auto& manual = waves[kLeadNames[k]];
      for (int b = 1; b <= m.beatCount; ++b) {
        const int q = m.qrsOnset[k][b];
        if (q == NotDefined) continue;
        const auto qrs = std::find_if(manual.begin(), manual.end(),
                                      [&](const Wave& w) { return w.kind == 1 && std::abs(w.onset - q) < 150; });
        if (qrs == manual.end()) continue;  // beats outside the annotated middle
        diff["QRS onset"].push_back(q - qrs->onset);
        if (m.qrsEnd[k][b] != NotDefined) diff["QRS end"].push_back(m.qrsEnd[k][b] - qrs->offset);
        for (const Wave& w : manual) {
          if (w.kind == 0 && w.offset <= qrs->onset + 20 && w.offset > qrs->onset - 400 &&
              m.pOnset[k][b] != NotDefined)
            diff["P onset"].push_back(m.pOnset[k][b] - w.onset);
          if (w.kind == 2 && w.onset >= qrs->offset - 20 && w.onset < qrs->offset + 400 &&
              m.tEnd[k][b] != NotDefined)
            diff["T end"].push_back(m.tEnd[k][b] - w.offset);
        }
      }
    }
  }

  const struct {
    const char* point;
    int medianLimit, spreadLimit;  // |median| and interquartile range, ms
  } limits[] = {{"P onset", 20, 50}, {"QRS onset", 20, 30}, {"QRS end", 20, 40}, {"T end", 30, 80}};
  for (const auto& l : limits) {
    const Spread s = Summary(diff[l.point]);
    std::printf("%-9s against the manual boundaries: n %d, median %+d ms, quartiles %+d .. %+d ms\n",
                l.point, s.n, s.median, s.q1, s.q3);
    ::testing::Test::RecordProperty(std::string(l.point) + " median", s.median);
    EXPECT_GE(s.n, 100) << l.point;
    EXPECT_LE(std::abs(s.median), l.medianLimit) << l.point;
    EXPECT_LE(s.q3 - s.q1, l.spreadLimit) << l.point;
  }
}

}  // namespace
