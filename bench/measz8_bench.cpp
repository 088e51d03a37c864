// Time and peak memory of one measurement, as the measurement worker runs it:
// construct the object on the entry, run the entry operation, delete it.
//
//   Z8_ECG_12 on a 10-second 12-lead recording (ecg12/ludb-002; leads III..aVF
//             computed from I and II as the archive loader does)
//   Z8_ECG_1  on a 5-minute single-lead recording (ecg1/mitdb-100-5min)
//
//   QrsDetectorReference  the reference of Z8_ECG_1: a plain single-lead QRS
//             detector of the Pan-Tompkins kind (band-pass, derivative,
//             squaring, 150 ms moving integration, adaptive threshold with a
//             200 ms refractory period) on the same 5-minute recording
//
// The recordings are read from Z8_DATA_DIR (the environment variable of that
// name overrides the built-in folder). Peak memory is the resident high-water
// mark (VmHWM, reset first) of one more run in a child process, so that the
// heap left by earlier runs does not hide it; `baseline_rss_kB` is the child's
// resident size before that run, with the recordings loaded. A table at the end
// gives the medians beside the references and the goals.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/derivedleads.h"
#include "bench/benchsummary.h"
#include "measure/measz8.h"
#include "model/examination.h"
#include "resources/stringtable.h"
#include "tests/support/recordings.h"

namespace {

std::string DataDir() {
  const char* env = std::getenv("Z8_DATA_DIR");
  return env && *env ? env : Z8_DATA_DIR;
}

// A "kB" line of /proc/self/status (VmRSS, VmHWM); getrusage's high-water
// mark when the file cannot be read.
long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Starts the high-water mark afresh at the current resident size.
void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Runs entry 0 of `exam` once and returns its status.
int MeasureOnce(Examination& exam) {
  TMeasZ8 m(exam, 0);
  int status = 0, done = 0;
  if (exam.entries[0]->Is12Lead())
    m.Z8_ECG_12(&ProgramStringTable(), nullptr, status, done, MM_Full);
  else
    m.Z8_ECG_1(&ProgramStringTable(), status, done, MM_Full);
  benchmark::DoNotOptimize(m.filtered[0].data());
  return status;
}

// Resident size before and high-water mark during one measurement, in kB, taken
// in a child process so that no earlier run's heap hides what this one needs.
std::pair<long, long> PeakOfOneRun(Examination& exam) {
  int fds[2];
  if (pipe(fds) != 0) return {-1, -1};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    ResetPeakRss();
    const long out[2] = {StatusKb("VmRSS"), (MeasureOnce(exam), StatusKb("VmHWM"))};
    const ssize_t written = write(fds[1], out, sizeof out);
    _exit(written == sizeof out ? 0 : 1);
  }
  close(fds[1]);
  long out[2] = {-1, -1};
  if (pid < 0 || read(fds[0], out, sizeof out) != sizeof out) out[0] = out[1] = -1;
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return {out[0], out[1]};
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

// Measures entry 0 of `exam` once per iteration with the entry operation of its
// kind and reports the last status, the record length and the memory one run needs.
void RunMeasurement(benchmark::State& state, Examination* exam, const char* recording) {
  if (!exam) {
    state.SkipWithError((std::string("recording ") + recording + " not found").c_str());
    return;
  }
  int status = 0;
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  for (auto _ : state) status = MeasureOnce(*exam);
  getrusage(RUSAGE_SELF, &after);
  const auto [baseline, peak] = PeakOfOneRun(*exam);
  // Fresh pages touched per run: each costs a fault, slow and load-dependent on a busy host.
  state.counters["page_faults"] =
      double(after.ru_minflt - before.ru_minflt) / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["status"] = status;
  state.counters["samples"] = static_cast<double>(exam->entries[0]->signals.at(0)->samples.size());
  state.counters["baseline_rss_kB"] = static_cast<double>(baseline);
  state.counters["peak_rss_kB"] = static_cast<double>(peak);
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

// Pan-Tompkins QRS detection at 1000 samples per second, in one streaming pass
// as the toolkits' detectors run: the R positions found (at the integrator's peak).
class MovingAverage {
 public:
  explicit MovingAverage(std::size_t width) : ring_(width, 0.0) {}
  double Step(double v) {
    sum_ += v - ring_[at_];
    ring_[at_] = v;
    at_ = (at_ + 1) % ring_.size();
    return sum_ / double(ring_.size());
  }

 private:
  std::vector<double> ring_;
  std::size_t at_ = 0;
  double sum_ = 0;
};

std::vector<int> DetectQrs(const std::vector<std::int32_t>& x) {
  // Band-pass 5..15 Hz as the difference of a 25 ms and a 100 ms moving
  // average, a 5-point derivative, squaring and a 150 ms moving integration.
  MovingAverage fast(25), slow(100), integrator(150);
  double band[5] = {};
  double before = 0, previous = 0;  // integrator output at i-2, i-1
  double signalLevel = 0, noiseLevel = 0;
  int last = -1000;
  std::vector<int> beats;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double v = double(x[i]);
    for (int k = 4; k > 0; --k) band[k] = band[k - 1];
    band[0] = fast.Step(v) - slow.Step(v);
    const double d = (2 * band[0] + band[1] - band[3] - 2 * band[4]) / 8;
    const double now = integrator.Step(d * d);
    // The first two seconds set the signal level.
    if (i < 2000) {
      signalLevel = std::max(signalLevel, 0.5 * now);
    } else if (previous >= before && previous >= now) {  // a peak at i - 1
      const int at = static_cast<int>(i) - 1;
      if (previous > noiseLevel + 0.25 * (signalLevel - noiseLevel) && at - last > 200) {
        beats.push_back(at);
        last = at;
        signalLevel = 0.125 * previous + 0.875 * signalLevel;
      } else {
        noiseLevel = 0.125 * previous + 0.875 * noiseLevel;
      }
    }
    before = previous;
    previous = now;
  }
  return beats;
}

void BM_QrsDetectorReference(benchmark::State& state) {
  static const auto exam = Load1Lead(DataDir() + "/ecg1/mitdb-100-5min");
  if (!exam) {
    state.SkipWithError("recording ecg1/mitdb-100-5min not found");
    return;
  }
  const std::vector<std::int32_t>& samples = exam->entries[0]->signals.at(0)->samples;
  std::size_t beats = 0;
  for (auto _ : state) {
    const std::vector<int> found = DetectQrs(samples);
    beats = found.size();
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["beats"] = static_cast<double>(beats);
}
BENCHMARK(BM_QrsDetectorReference)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  z8bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  z8bench::PrintTable(reporter, {{"Z8_ECG_12, 10-s 12-lead", "BM_Z8_ECG_12", nullptr, "", 10, 0},
                                 {"Z8_ECG_1, 5-min single lead", "BM_Z8_ECG_1",
                                  "plain Pan-Tompkins QRS detector, same 5 min", "BM_QrsDetectorReference", 40, 0}});
  const double peak = reporter.Counter("BM_Z8_ECG_1", "peak_rss_kB");
  const double baseline = reporter.Counter("BM_Z8_ECG_1", "baseline_rss_kB");
  std::printf("peak memory of Z8_ECG_1: %.0f kB resident, %.0f kB above the %.0f kB before the run\n", peak,
              peak - baseline, baseline);
  benchmark::Shutdown();
  return z8bench::ExitStatus(reporter);
}
