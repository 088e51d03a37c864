#pragma once
// The closing table of a benchmark program: each measured work beside its
// reference measured in the same run, their ratio and the goal. The reporter
// prints Google Benchmark's usual console output and keeps the real time of
// every repetition (or the median aggregate when only aggregates are
// reported); the table gives the median of each benchmark. It also keeps the
// cases that could not run (SkipWithError: a recording or an archive missing),
// so that the program fails instead of printing a table of gaps.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace z8bench {

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) {
        failed_.insert(r.run_name.str());
        continue;
      }
      // Single runs, or the median of repetitions when only aggregates are reported.
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type != Run::RT_Iteration && !median) continue;
      // Milliseconds, whatever unit the benchmark reports in.
      const double ms = r.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kMillisecond) /
                        benchmark::GetTimeUnitMultiplier(r.time_unit);
      const std::string& name = r.run_name.function_name;
      (median ? medians_ : times_)[name].push_back(ms);
      if (median || !medians_.count(name))
        for (const auto& [counter, value] : r.counters) counters_[name][counter] = value.value;
    }
  }

  // Median real time in ms of a benchmark (by its function name); negative when it did not run.
  double MedianMs(const std::string& name) const {
    auto m = medians_.find(name);
    if (m != medians_.end() && !m->second.empty()) return m->second.back();
    auto it = times_.find(name);
    if (it == times_.end() || it->second.empty()) return -1;
    std::vector<double> v = it->second;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
  // The cases that could not run, by their full names.
  const std::set<std::string>& Failed() const { return failed_; }
  double Counter(const std::string& name, const std::string& counter) const {
    auto it = counters_.find(name);
    if (it == counters_.end()) return -1;
    auto c = it->second.find(counter);
    return c == it->second.end() ? -1 : c->second;
  }

 private:
  std::map<std::string, std::vector<double>> times_;
  std::map<std::string, std::vector<double>> medians_;
  std::map<std::string, std::map<std::string, double>> counters_;
  std::set<std::string> failed_;
};

// The program's exit status: 0 when every case ran; otherwise the cases that
// could not run are named on stderr and the status is 1, so that a run in CI
// (make bench-smoke) fails on a benchmark that measured nothing.
inline int ExitStatus(const SummaryReporter& r) {
  if (r.Failed().empty()) return 0;
  std::fprintf(stderr, "\n%zu benchmark case(s) could not run:\n", r.Failed().size());
  for (const std::string& name : r.Failed()) std::fprintf(stderr, "  %s\n", name.c_str());
  return 1;
}

// One line of the table. A goal is either absolute (goalMs > 0) or a ratio to
// the reference (goalRatio > 0).
struct Line {
  const char* work;
  std::string benchmark;
  const char* referenceText;  // what the reference is; null without one
  std::string reference;      // benchmark name of the reference
  double goalMs = 0;
  double goalRatio = 0;
};

inline void PrintTable(const SummaryReporter& r, const std::vector<Line>& lines) {
  std::printf("\n%-44s %10s  %-46s %10s %7s  %s\n", "work", "now (ms)", "reference", "ref (ms)", "ratio", "goal");
  for (const Line& l : lines) {
    const double now = r.MedianMs(l.benchmark);
    const double ref = l.referenceText ? r.MedianMs(l.reference) : -1;
    char goal[64];
    bool met = false;
    if (l.goalRatio > 0) {
      std::snprintf(goal, sizeof goal, "<= %.1f x reference", l.goalRatio);
      met = now >= 0 && ref > 0 && now <= l.goalRatio * ref;
    } else {
      std::snprintf(goal, sizeof goal, "<= %.0f ms", l.goalMs);
      met = now >= 0 && now <= l.goalMs;
    }
    char ratio[16] = "-";
    if (now >= 0 && ref > 0) std::snprintf(ratio, sizeof ratio, "%.2f", now / ref);
    std::printf("%-44s %10.1f  %-46s %10s %7s  %s (%s)\n", l.work, now, l.referenceText ? l.referenceText : "-",
                ref > 0 ? std::to_string(ref).substr(0, std::to_string(ref).find('.') + 2).c_str() : "-", ratio, goal,
                now < 0 ? "not run" : met ? "met" : "not met");
  }
}

}  // namespace z8bench
