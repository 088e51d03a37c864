#pragma once
// The run's teller of settings writes that failed.

#include <QSet>
#include <QString>
#include <atomic>
#include <mutex>

struct SettingsNameFault;
struct SettingsWriteFault;

// What the start and a write say of something else than a plain file of the
// user's at the settings' name: the same words, so that it is said once.
QString SettingsNameFaultText(const SettingsNameFault& fault);

// Writes of the settings that failed (their lock, their name, each step of
// the write), and damaged settings kept aside, said while this lives (a
// run), once for each cause, file and reason: as a box on the interface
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

  // Also: in the end, once a write found the settings' lock held, the
  // others do not wait for it again.
  void EndBegun() { ending_ = true; }
  // A text the start said itself: a write that meets the same is silent.
  void Said(const QString& text);

 private:
  void Tell(const SettingsWriteFault& fault);

  std::atomic<bool> ending_{false};
  std::mutex lock_;
  QSet<QString> told_;
};
