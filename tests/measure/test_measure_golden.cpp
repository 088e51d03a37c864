// Everything the library returns on every reference recording, compared bit for
// bit with the record kept in golden/results/: the status and done flag, every
// mark of every complex of every lead (averaged complex and beats), every value
// of both entry records, the P waves, both conclusion texts, the averaged
// complexes handed to the caller, and checksums of the filtered leads and of the
// library's averaged complexes. Any change of a result, however small, fails
// here; a record changes only with a reviewed diff that says why.
//
// Regenerate after a reviewed change of results:
//   Z8_UPDATE_GOLDEN=1 build/tests/test_measure_golden

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "archive/derivedleads.h"
#include "measure/measz8.h"
#include "model/examination.h"
#include "resources/stringtable.h"
#include "tests/support/recordings.h"

namespace {

namespace fs = std::filesystem;

const fs::path kGolden = fs::path(Z8_GOLDEN_DIR) / "results";

// Exact text of a double: the shortest decimal that reads back to the same bits.
std::string Exact(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// The text with its control characters visible, one line of the record.
std::string Escaped(const std::string& s) {
  std::string out;
  for (const unsigned char c : s) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// FNV-1a of a series' values, with its length.
std::string Checksum(const std::vector<std::int32_t>& v) {
  std::uint64_t h = 1469598103934665603ull;
  for (const std::int32_t x : v) {
    auto u = static_cast<std::uint32_t>(x);
    for (int b = 0; b < 4; ++b) {
      h ^= (u >> (8 * b)) & 0xFF;
      h *= 1099511628211ull;
    }
  }
  char buf[48];
  std::snprintf(buf, sizeof buf, "n=%zu fnv=%016llx", v.size(), static_cast<unsigned long long>(h));
  return buf;
}

template <typename T>
std::string List(const std::vector<T>& v) {
  std::string out;
  for (const T& x : v) out += " " + std::to_string(x);
  return out;
}

std::string Dump(const TMeasZ8& m, const ExaminationEntry& e, int status, int done,
                 const std::vector<Signal>* complexes) {
  std::ostringstream o;
  o << "status " << status << "\ndone " << done << "\nbeatCount " << m.beatCount << "\nmeanRR "
    << m.meanRR << "\ncomplexLength " << m.complexLength << "\n";
  const EntryData7& d7 = e.data7;
  o << "HR7 " << d7.HR7 << "\nQT_T " << d7.QT_T << "\nDQT_TIME_T " << d7.DQT_TIME_T << "\nDQT_T "
    << d7.DQT_T << "\nDJT_T " << d7.DJT_T << "\nDTPTE_T " << d7.DTPTE_T << "\nDQRS_T " << d7.DQRS_T
    << "\nTPTE_T " << d7.TPTE_T << "\nDC " << Exact(d7.DC) << "\nAC " << Exact(d7.AC)
    << "\nT_ONSET " << Exact(d7.T_ONSET) << "\nT_SLOPE " << Exact(d7.T_SLOPE) << "\nhrtTachogram"
    << List(d7.hrtTachogram) << "\ntwaSegments" << List(d7.twaSegments) << "\nVAR_T_AMP "
    << d7.VAR_T_AMP << "\nVAR_T_DUR " << d7.VAR_T_DUR << "\nhrtCount " << d7.hrtCount << "\nFQRS "
    << d7.FQRS << "\nALPHAQRS_T " << d7.ALPHAQRS_T << "\nCONCLUSION7 " << Escaped(d7.CONCLUSION7)
    << "\n";
  const EntryData8& d8 = e.data8;
  o << "HR8 " << d8.HR8 << "\nP_AMP_2 " << d8.P_AMP_2 << "\nIAB " << d8.IAB << "\nP_DISP "
    << d8.P_DISP << "\nP_TFV_V1 " << Exact(d8.P_TFV_V1) << "\nP_ALPHA " << d8.P_ALPHA << "\nPR_T "
    << d8.PR_T << "\nMVP_SCORE " << d8.MVP_SCORE << "\nVAR_PR " << d8.VAR_PR << "\nPOINCARE "
    << Exact(d8.POINCARE) << "\nCONCLUSION8 " << Escaped(d8.CONCLUSION8) << "\n";
  for (const auto& [lead, p] : d8.pWaves)
    o << "pwave " << lead << ": lead " << p->lead << " amp1 " << p->amp1 << " dur1 " << p->dur1
      << " amp2 " << p->amp2 << " dur2 " << p->dur2 << "\n";
  for (const auto& [lead, s] : e.signals) o << "samples " << lead << " " << Checksum(s->samples) << "\n";
  for (int k = 0; k < 12; ++k) {
    if (!m.filtered[k].empty()) o << "filtered " << k << " " << Checksum(m.filtered[k]) << "\n";
    if (!m.avgComplex[k].empty()) o << "avgComplex " << k << " " << Checksum(m.avgComplex[k]) << "\n";
  }
  if (complexes)
    for (std::size_t k = 0; k < complexes->size(); ++k)
      o << "complexOut " << k << " level " << (*complexes)[k].selectedLead << " "
        << Checksum((*complexes)[k].samples) << "\n";
  // One line per complex: kind:position:value:flag1:flag2 of each mark.
  for (const auto& [lead, q] : e.qrsData)
    for (std::size_t c = 0; c < q->complexes.size(); ++c) {
      o << "marks " << lead << " " << c << ":";
      for (const RefPoint& p : q->complexes[c])
        o << " " << int(p.kind) << ":" << p.position << ":" << p.value << ":" << int(p.flag1) << ":"
          << int(p.flag2);
      o << "\n";
    }
  return o.str();
}

struct Case {
  const char* name;      // name of the record file
  const char* path;      // below the data folder
  bool twelveLeads;
  std::size_t samples;   // single lead: length of the entry
  int options = 0;       // recording options of lead 0 (the filters the recording asked for)
};

class GoldenResults : public ::testing::TestWithParam<Case> {};

TEST_P(GoldenResults, MatchRecordBitForBit) {
  const Case& c = GetParam();
  const fs::path source = fs::path(Z8_DATA_DIR) / c.path;
  if (!fs::exists(source)) GTEST_SKIP() << "no reference recordings at " << Z8_DATA_DIR;

  auto exam = std::make_unique<Examination>();
  exam->leadSystem = 'S';
  ExaminationEntry* e = exam->AddEntry();
  int status = 0, done = 0;
  std::string dump;
  if (c.twelveLeads) {
    e->kind = EntryKindLeads12;
    const std::pair<int, const char*> files[] = {{0, "1"},  {1, "2"},  {6, "V1"},  {7, "V2"},
                                                 {8, "V3"}, {9, "V4"}, {10, "V5"}, {11, "V6"}};
    for (const auto& [lead, file] : files) {
      e->GetSignal(lead)->samples = z8test::ReadSampleFile(source / file);
      ASSERT_FALSE(e->GetSignal(lead)->samples.empty()) << file;
    }
    e->GetSignal(0)->status = c.options;
    CalcDerivedLeads(exam.get());
    std::vector<Signal> complexes(12);
    TMeasZ8 m(*exam, 0);
    m.Z8_ECG_12(&ProgramStringTable(), complexes.data(), status, done, MM_Full);
    dump = Dump(m, *e, status, done, &complexes);
  } else {
    e->kind = EntryKindSingleLead;
    e->GetSignal(0)->samples = z8test::ReadSampleFile(source, c.samples);
    ASSERT_EQ(e->GetSignal(0)->samples.size(), c.samples);
    e->GetSignal(0)->status = c.options;
    TMeasZ8 m(*exam, 0);
    m.Z8_ECG_1(&ProgramStringTable(), status, done, MM_Full);
    dump = Dump(m, *e, status, done, nullptr);
  }

  const fs::path record = kGolden / (std::string(c.name) + ".txt");
  const char* update = std::getenv("Z8_UPDATE_GOLDEN");
  if (update && *update) {
    fs::create_directories(kGolden);
    std::ofstream(record, std::ios::binary) << dump;
    GTEST_SKIP() << "record written: " << record;
  }
  std::ifstream in(record, std::ios::binary);
  ASSERT_TRUE(in) << "no record " << record;
  std::stringstream expected;
  expected << in.rdbuf();
  if (expected.str() == dump) return;
  // Name the first lines that differ rather than printing two large texts.
  std::istringstream a(expected.str()), b(dump);
  std::string la, lb;
  int line = 0, shown = 0;
  while (shown < 10) {
    const bool ha = static_cast<bool>(std::getline(a, la));
    const bool hb = static_cast<bool>(std::getline(b, lb));
    if (!ha && !hb) break;
    ++line;
    if (!ha) la = "<end>";
    if (!hb) lb = "<end>";
    if (la != lb) {
      ADD_FAILURE() << record.filename() << " line " << line << "\n  record: " << la
                    << "\n  now:    " << lb;
      ++shown;
    }
  }
  FAIL() << "results differ from " << record;
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, GoldenResults,
    ::testing::Values(Case{"ptb-s0010", "ecg12/ptb-s0010", true, 0},
                      Case{"ludb-002", "ecg12/ludb-002", true, 0},
                      Case{"ludb-010", "ecg12/ludb-010", true, 0},
                      Case{"ludb-015", "ecg12/ludb-015", true, 0},
                      Case{"ludb-024", "ecg12/ludb-024", true, 0},
                      Case{"ludb-088", "ecg12/ludb-088", true, 0},
                      Case{"ludb-105", "ecg12/ludb-105", true, 0},
                      Case{"ludb-114", "ecg12/ludb-114", true, 0},
                      Case{"mitdb-100-5min", "ecg1/mitdb-100-5min", false, 300000},
                      Case{"rest-11min-5min", "ecg1/rest-11min", false, 300000},
                      Case{"rest-11min-2min", "ecg1/rest-11min", false, 120000},
                      // The mains, tremor and drift filters of the recording options.
                      Case{"ludb-010-filters", "ecg12/ludb-010", true, 0,
                           StatusMainsFilter | StatusTremorFilter | StatusDriftFilter},
                      Case{"ludb-024-mains", "ecg12/ludb-024", true, 0, StatusMainsFilter},
                      Case{"mitdb-100-5min-filters", "ecg1/mitdb-100-5min", false, 300000,
                           StatusMainsFilter | StatusTremorFilter | StatusDriftFilter},
                      Case{"rest-11min-2min-tremor", "ecg1/rest-11min", false, 120000,
                           StatusTremorFilter}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string name = info.param.name;
      for (char& ch : name)
        if (ch == '-') ch = '_';
      return name;
    });

}  // namespace
