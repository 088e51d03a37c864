#pragma once
// The run's teller of settings writes that could not take their lock.

#include <QSet>
#include <QString>
#include <atomic>
#include <mutex>

struct SettingsWriteFault;

// Writes of the settings that could not take their lock, said while this
// lives (a run), once for each lock and reason: as a box on the interface
// thread while the program is not being ended, else on the standard error
// alone (a box would hold the end, and cannot be shown from another thread).
// Being ended: the system's request or a quit under way (ProgramEnding), and
// all that follows the run's own loop (EndBegun), where the windows that go
// write their places.
class SettingsWriteFaultsTold {
 public:
  SettingsWriteFaultsTold();
  ~SettingsWriteFaultsTold();
  SettingsWriteFaultsTold(const SettingsWriteFaultsTold&) = delete;
  SettingsWriteFaultsTold& operator=(const SettingsWriteFaultsTold&) = delete;

  void EndBegun() { ending_ = true; }

 private:
  void Tell(const SettingsWriteFault& fault);

  std::atomic<bool> ending_{false};
  std::mutex lock_;
  QSet<QString> told_;
};
