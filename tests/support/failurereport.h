#pragma once
// What a failed test tells beside its own failure: the state of what
// surrounded it (the test's servers, its network proxies, the program's
// attaches, the boxes it met), so that a failure under load says its cause
// rather than only its symptom. Linked into every test program (z8teststep):
// a test helper registers itself as a source while it lives, and notes what
// happens to it; after a test that failed, its listener prints each live
// source's state at the first failure and at the test's end, what the
// sources that went during the test said last, and the notes of the test in
// the order they came. A test that passes prints nothing.
//
// Every call is safe from any thread. A source's description runs without
// the report's own lock held, and never while its source is being removed.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace z8test {

// A source of the report for as long as the object lives: `describe` says
// its state now, in a line or a few, from any thread; it must not take a lock
// that its owner holds while removing the source. What it says as the object
// goes is kept for the report of the test under way.
class ReportSource {
 public:
  explicit ReportSource(std::function<std::string()> describe);
  ~ReportSource();
  ReportSource(const ReportSource&) = delete;
  ReportSource& operator=(const ReportSource&) = delete;

 private:
  std::uint64_t id_;
};

// Notes what happened during the test under way (a box shown, the network
// held), with the time it happened; kept for the test's report, the first
// and the last of them where a test notes very many.
void NoteForReport(const std::string& what);

// Sums up the test's notes of one kind at its end, after its live sources
// (the program's attaches of the test, say); `sinceTestBegan` is called at
// every test's start, on the main thread, to mark where its test begins.
struct ReportSummary {
  std::function<void()> sinceTestBegan;
  std::function<std::string()> summary;
};
void AddReportSummary(ReportSummary summary);

// The report of the test under way as it stands now, under `heading`; empty
// when there is nothing to tell.
std::string ReportText(const std::string& heading);

// Prints the report of the test under way now (to standard error), with
// `why`: for a run that ends before its test does (a step past its bound).
void PrintReportNow(const std::string& why);

// "HH:MM:SS.mmm" of a moment, the clock of the machine's logs.
std::string ClockTime(std::chrono::system_clock::time_point at);

}  // namespace z8test
