#pragma once
// What the device tests share: one application object for the event loop, a
// receiving window that records the sample notifications, a watchdog wait, and
// the demonstration recording.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "recording/ecgsamples.h"
#include "tests/support/coreapp.h"
#include "tests/support/recordings.h"

namespace z8test {

// A window that receives sample notifications on the user-interface thread.
class SampleReceiver : public QObject {
 public:
  std::vector<int> counts;
  std::function<void(int)> onSamples;

 protected:
  bool event(QEvent* e) override {
    if (e->type() != WMEcgSamplesEvent::EventType()) return QObject::event(e);
    const int count = static_cast<WMEcgSamplesEvent*>(e)->count;
    counts.push_back(count);
    if (onSamples) onSamples(count);
    return true;
  }
};

// Runs the event loop until `done` holds. The limit only catches a hang (a
// deadlock fails the test instead of blocking the suite); no result depends on it.
inline bool RunUntil(const std::function<bool()>& done, std::chrono::seconds watchdog = std::chrono::seconds(60)) {
  App();
  // The loop sleeps until an event comes; the timer wakes it now and then to
  // look at conditions that no event announces.
  QTimer wake;
  wake.start(5);
  const auto limit = std::chrono::steady_clock::now() + watchdog;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

// Waits for `done` without running the event loop, so that queued calls stay
// queued; the limit only catches a hang.
inline bool WaitWithoutEvents(const std::function<bool()>& done,
                              std::chrono::seconds watchdog = std::chrono::seconds(60)) {
  const auto limit = std::chrono::steady_clock::now() + watchdog;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// One minute of the demonstration 12-lead recording at 1000 samples per second:
// its eight independent leads (I, II, V1 … V6), repeated from the start where the
// recording is shorter. Empty when the recording is missing.
inline std::vector<std::vector<std::int32_t>> DemonstrationMinute() {
  static const char* kLeads[] = {"1", "2", "V1", "V2", "V3", "V4", "V5", "V6"};
  const std::string folder = std::string(Z8_DATA_DIR) + "/ecg12/ptb-s0010/";
  std::vector<std::vector<std::int32_t>> leads;
  for (const char* lead : kLeads) {
    std::vector<std::int32_t> samples = ReadSampleFile(folder + lead);
    if (samples.empty()) return {};
    std::vector<std::int32_t> minute(60000);
    for (std::size_t i = 0; i < minute.size(); ++i) minute[i] = samples[i % samples.size()];
    leads.push_back(std::move(minute));
  }
  return leads;
}

}  // namespace z8test
