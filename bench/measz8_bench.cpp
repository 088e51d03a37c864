// Time and peak memory of one measurement, as the measurement worker runs it:
// construct the object on the entry, run the entry operation, delete it.
//
//   Z8_ECG_12 on a 10-second 12-lead recording (ecg12/ludb-002; leads III..aVF
//             computed from I and II as the archive loader does)
//   Z8_ECG_1  on a 5-minute single-lead recording (ecg1/mitdb-100-5min)
//
// The recordings are read from Z8_DATA_DIR (the environment variable of that
// name overrides the built-in folder). Peak memory is the process's resident
// high-water mark (getrusage ru_maxrss) after the runs; `baseline_rss_kB` is the
// mark before the first measurement, with the recordings loaded.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "archive/derivedleads.h"
#include "measure/measz8.h"
#include "model/examination.h"
#include "resources/stringtable.h"
#include "tests/support/recordings.h"

namespace {

std::string DataDir() {
  const char* env = std::getenv("Z8_DATA_DIR");
  return env && *env ? env : Z8_DATA_DIR;
}

long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The 12-lead recording as entry 0 of an examination, or null when it is missing.
std::unique_ptr<Examination> Load12Lead(const std::string& folder) {
  auto exam = std::make_unique<Examination>();
  exam->leadSystem = 'S';
  ExaminationEntry* e = exam->AddEntry();
  e->kind = EntryKindLeads12;
  const struct {
    int lead;
    const char* file;
  } files[] = {{0, "1"},  {1, "2"},  {6, "V1"},  {7, "V2"},
               {8, "V3"}, {9, "V4"}, {10, "V5"}, {11, "V6"}};
  for (const auto& f : files) {
    Signal* s = e->GetSignal(f.lead);
    s->samples = z8test::ReadSampleFile(folder + "/" + f.file);
    if (s->samples.empty()) return nullptr;
  }
  CalcDerivedLeads(exam.get());
  return exam;
}

std::unique_ptr<Examination> Load1Lead(const std::string& file) {
  auto exam = std::make_unique<Examination>();
  ExaminationEntry* e = exam->AddEntry();
  e->kind = EntryKindSingleLead;
  e->GetSignal(0)->samples = z8test::ReadSampleFile(file);
  if (e->GetSignal(0)->samples.empty()) return nullptr;
  return exam;
}

long baselineRss = 0;

// Measures entry 0 of `exam` once per iteration with the entry operation of its
// kind and reports the last status, the record length and the process's memory.
void RunMeasurement(benchmark::State& state, Examination* exam, const char* recording) {
  if (!exam) {
    state.SkipWithError((std::string("recording ") + recording + " not found").c_str());
    return;
  }
  if (!baselineRss) baselineRss = PeakRssKb();
  const bool twelveLeads = exam->entries[0]->Is12Lead();
  int status = 0;
  for (auto _ : state) {
    TMeasZ8 m(*exam, 0);
    int done = 0;
    status = 0;
    if (twelveLeads)
      m.Z8_ECG_12(&ProgramStringTable(), nullptr, status, done, MM_Full);
    else
      m.Z8_ECG_1(&ProgramStringTable(), status, done, MM_Full);
    benchmark::DoNotOptimize(m.filtered[0].data());
  }
  state.counters["status"] = status;
  state.counters["samples"] = static_cast<double>(exam->entries[0]->signals.at(0)->samples.size());
  state.counters["baseline_rss_kB"] = static_cast<double>(baselineRss);
  state.counters["peak_rss_kB"] = static_cast<double>(PeakRssKb());
}

void BM_Z8_ECG_12(benchmark::State& state) {
  static const auto exam = Load12Lead(DataDir() + "/ecg12/ludb-002");
  RunMeasurement(state, exam.get(), "ecg12/ludb-002");
}
BENCHMARK(BM_Z8_ECG_12)->Unit(benchmark::kMillisecond);

void BM_Z8_ECG_1(benchmark::State& state) {
  static const auto exam = Load1Lead(DataDir() + "/ecg1/mitdb-100-5min");
  RunMeasurement(state, exam.get(), "ecg1/mitdb-100-5min");
}
BENCHMARK(BM_Z8_ECG_1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
