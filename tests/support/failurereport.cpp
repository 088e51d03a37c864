// The report of a failed test (failurereport.h) and the listener that prints it.

#include "tests/support/failurereport.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace z8test {
namespace {

using SystemClock = std::chrono::system_clock;

// The first and the last of a test's notes are kept: an attach storm or a
// box asked again without end still leaves how it began and how it ended.
constexpr std::size_t kFirstNotesKept = 100;
constexpr std::size_t kLastNotesKept = 200;

// Serves both for the notes and for the last words of removed sources; `what` may run over several
// lines, which the report indents under the time.
struct Note {
  SystemClock::time_point at;
  std::string what;
};

// Where both locks are needed, `describing` is taken before `data`; the reverse order in one place
// could deadlock two threads. `data` is not recursive and is released before any description,
// summary or sinceTestBegan runs, so those may themselves add notes. `describing` is recursive, so
// a description may create or remove another source on its own thread.
struct Registry {
  // Everything below but the sources' descriptions themselves.
  std::mutex data;
  // Held while live sources describe themselves and while one is removed:
  // no source goes while it is being described.
  std::recursive_mutex describing;
  // Ids only grow, so walking the map describes the sources in the order they were registered.
  std::map<std::uint64_t, std::function<std::string()>> live;
  std::uint64_t nextId = 0;
  std::vector<Note> firstNotes;
  std::deque<Note> lastNotes;
  // Counts the dropped notes too, which is how the report knows how many are missing.
  std::uint64_t notes = 0;
  std::vector<Note> gone;  // the last words of the sources that went during the test
  bool failed = false;
  SystemClock::time_point firstFailureAt;
  std::vector<std::string> atFirstFailure;
  // Unlike the notes, these stay from test to test.
  std::vector<ReportSummary> summaries;
  std::string test;
};

// Never destroyed: a source of a static object may go after it otherwise.
Registry& Reg() {
  static Registry* const registry = new Registry;
  return *registry;
}

// Puts `first` before the first line and `rest` before the later ones, and ends each with a
// newline: "a\nb" with prefixes of 4 and 6 spaces gives "    a\n      b\n". Empty text gives
// nothing, not even the prefix.
std::string Indented(const std::string& text, const std::string& first, const std::string& rest) {
  std::istringstream lines(text);
  std::string line, out;
  bool firstLine = true;
  while (std::getline(lines, line)) {
    out += (firstLine ? first : rest) + line + "\n";
    firstLine = false;
  }
  return out;
}

// What each live source says now.
std::vector<std::string> DescribeLive() {
  Registry& r = Reg();
  const std::lock_guard<std::recursive_mutex> describing(r.describing);
  std::vector<std::function<std::string()>> sources;
  {
    const std::lock_guard<std::mutex> held(r.data);
    // Copied so that the calls below run without `data`; `describing`, still held, keeps the
    // owners from going meanwhile.
    for (const auto& [id, describe] : r.live) sources.push_back(describe);
  }
  std::vector<std::string> said;
  // A source with nothing to say (a server not started yet) is left out.
  for (const auto& describe : sources)
    if (std::string text = describe(); !text.empty()) said.push_back(std::move(text));
  return said;
}

}  // namespace

std::string ReportText(const std::string& heading) {
  Registry& r = Reg();
  // Must come before `data` is locked below, since DescribeLive locks it itself.
  const std::vector<std::string> now = DescribeLive();
  std::vector<std::string> summaries;
  std::vector<ReportSummary> sums;
  {
    const std::lock_guard<std::mutex> held(r.data);
    sums = r.summaries;
  }
  for (const ReportSummary& s : sums)
    if (std::string said = s.summary(); !said.empty()) summaries.push_back(said);
  const std::lock_guard<std::mutex> held(r.data);
  // A failure alone makes no report: without sources, summaries or notes the heading would stand
  // over nothing.
  if (now.empty() && r.gone.empty() && r.atFirstFailure.empty() && summaries.empty() && r.notes == 0) return {};
  std::string out = "[ report   ] " + heading + "\n";
  if (r.failed) {
    out += "[ report   ] at its first failure, " + ClockTime(r.firstFailureAt) + ":\n";
    for (const std::string& s : r.atFirstFailure) out += Indented(s, "    ", "      ");
  }
  out += "[ report   ] now, " + ClockTime(SystemClock::now()) + ":\n";
  for (const std::string& s : now) out += Indented(s, "    ", "      ");
  if (!r.gone.empty()) {
    out += "[ report   ] gone during the test, as they last said:\n";
    for (const Note& n : r.gone) out += Indented(n.what, "    " + ClockTime(n.at) + " ", "      ");
  }
  for (const std::string& s : summaries) out += Indented(s, "[ report   ] ", "    ");
  if (r.notes > 0) {
    out += "[ report   ] noted during the test, in order (" + std::to_string(r.notes) + "):\n";
    for (const Note& n : r.firstNotes) out += Indented(n.what, "    " + ClockTime(n.at) + " ", "      ");
    // With 350 notes, the first 100 and the last 200 are kept, so the line between them says 50
    // more.
    const std::uint64_t shown = r.firstNotes.size() + r.lastNotes.size();
    if (r.notes > shown) out += "    ... " + std::to_string(r.notes - shown) + " more, not kept ...\n";
    for (const Note& n : r.lastNotes) out += Indented(n.what, "    " + ClockTime(n.at) + " ", "      ");
  }
  return out;
}

namespace {

class ReportListener : public ::testing::EmptyTestEventListener {
 public:
  // Clears what belongs to one test but leaves the live sources, as one may outlive a test, such
  // as a server shared by a suite.
  void OnTestStart(const ::testing::TestInfo& info) override {
    Registry& r = Reg();
    std::vector<ReportSummary> sums;
    {
      const std::lock_guard<std::mutex> held(r.data);
      r.firstNotes.clear();
      r.lastNotes.clear();
      r.notes = 0;
      r.gone.clear();
      r.failed = false;
      r.atFirstFailure.clear();
      r.test = std::string(info.test_suite_name()) + "." + info.name();
      sums = r.summaries;
    }
    for (const ReportSummary& s : sums)
      if (s.sinceTestBegan) s.sinceTestBegan();
  }
  void OnTestPartResult(const ::testing::TestPartResult& result) override {
    if (!result.failed()) return;
    Registry& r = Reg();
    {
      const std::lock_guard<std::mutex> held(r.data);
      // Only the first failure is captured. As the flag is set before the sources are described,
      // an assertion that fails inside a description returns here instead of describing them all
      // again.
      if (r.failed) return;
      r.failed = true;
      r.firstFailureAt = SystemClock::now();
    }
    std::vector<std::string> said = DescribeLive();
    const std::lock_guard<std::mutex> held(r.data);
    r.atFirstFailure = std::move(said);
  }
  // GoogleTest has already destroyed the fixture by now, so sources it owned appear among the gone
  // ones, and "now" shows just those that outlive the test.
  void OnTestEnd(const ::testing::TestInfo& info) override {
    if (!info.result()->Failed()) return;
    const std::string report =
        ReportText("What surrounded the failure of " + std::string(info.test_suite_name()) + "." + info.name() + ":");
    if (report.empty()) return;
    std::fflush(stdout);
    std::fputs(report.c_str(), stdout);
    std::fflush(stdout);
  }
};

// A run under testenv.sh is ended at Z8_TEST_HANG_S without a word from the
// test itself: a minute before, the report of the test under way is printed.
void ReportBeforeTheRunsBound(SystemClock::time_point processBegan) {
  if (!std::getenv("Z8_TEST_STEP_FILE")) return;
  const char* hang = std::getenv("Z8_TEST_HANG_S");
  // Unset or empty means 540, so the report comes 480 s after the start. Text that is not a number
  // reads as 0 and, like any bound up to 60, starts no thread.
  const long bound = hang && *hang ? std::strtol(hang, nullptr, 10) : 540;
  constexpr long kAheadS = 60;
  if (bound <= kAheadS) return;
  // Detached because the tests usually finish first: nobody waits for the thread, and it ends with
  // the process. It takes its values by copy, since this function returns long before it wakes.
  std::thread([processBegan, bound] {
    std::this_thread::sleep_until(processBegan + std::chrono::seconds(bound - kAheadS));
    PrintReportNow("The run is " + std::to_string(kAheadS) + " s from testenv's bound of " + std::to_string(bound) +
                   " s, which ends it without a word:");
  }).detach();
}

// Runs during static initialization, before main, so a test program needs no call of its own.
// GoogleTest owns the appended listener and deletes it.
[[maybe_unused]] const bool kListening = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ReportListener);
  ReportBeforeTheRunsBound(SystemClock::now());
  return true;
}();

}  // namespace

// Another thread may call `describe` as soon as it is in the map, so whatever it reads must be
// initialized before the source is constructed.
ReportSource::ReportSource(std::function<std::string()> describe) {
  Registry& r = Reg();
  const std::lock_guard<std::mutex> held(r.data);
  id_ = ++r.nextId;
  r.live[id_] = std::move(describe);
}

ReportSource::~ReportSource() {
  Registry& r = Reg();
  // Waits for a description in progress on another thread. The owner's state must still be alive
  // here, as `describe` is called once more below: a member source belongs after the members it
  // reads.
  const std::lock_guard<std::recursive_mutex> describing(r.describing);
  std::function<std::string()> describe;
  {
    const std::lock_guard<std::mutex> held(r.data);
    const auto it = r.live.find(id_);
    if (it == r.live.end()) return;
    describe = std::move(it->second);
    r.live.erase(it);
  }
  std::string last = describe();
  if (last.empty()) return;
  const std::lock_guard<std::mutex> held(r.data);
  r.gone.push_back({SystemClock::now(), std::move(last)});
}

void NoteForReport(const std::string& what) {
  Registry& r = Reg();
  // The time is taken before waiting for the lock, so notes from several threads may stand
  // slightly out of time order.
  Note note{SystemClock::now(), what};
  const std::lock_guard<std::mutex> held(r.data);
  ++r.notes;
  if (r.firstNotes.size() < kFirstNotesKept) {
    r.firstNotes.push_back(std::move(note));
    return;
  }
  r.lastNotes.push_back(std::move(note));
  // Drops the oldest of the later notes, so memory stays bounded however many come.
  if (r.lastNotes.size() > kLastNotesKept) r.lastNotes.pop_front();
}

// A summary cannot be removed, so what its functions refer to must last as long as tests run.
void AddReportSummary(ReportSummary summary) {
  Registry& r = Reg();
  const std::lock_guard<std::mutex> held(r.data);
  r.summaries.push_back(std::move(summary));
}

void PrintReportNow(const std::string& why) {
  // Copied in a scope of its own, because ReportText locks `data` again. Empty before the first
  // test starts.
  std::string test;
  {
    Registry& r = Reg();
    const std::lock_guard<std::mutex> held(r.data);
    test = r.test;
  }
  const std::string report = ReportText(why + (test.empty() ? std::string() : " the test under way is " + test));
  if (report.empty()) return;
  std::fputs(report.c_str(), stderr);
  std::fflush(stderr);
}

// Gives local time; localtime_r fills the caller's own buffer, so threads do not disturb each
// other.
std::string ClockTime(SystemClock::time_point at) {
  const std::time_t seconds = SystemClock::to_time_t(at);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  // The remainder within the second, padded to three digits: 7 ms prints as ".007".
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count() % 1000;
  char withMs[40];
  std::snprintf(withMs, sizeof withMs, "%s.%03d", text, static_cast<int>(ms));
  return withMs;
}

}  // namespace z8test
