#pragma once
// The measurement worker: one run of the measurement library over one entry of
// an examination, on a thread of its own or on the calling thread, with the
// library's result code turned into the refusal text the user reads.
//
// Threading: the body writes the examination's entry (the library does) and
// keeps the filtered leads and the marks for the screen in buffers of its own.
// The screen surface is only touched by ApplyToTarget, which the owner calls on
// the user-interface thread once the thread has ended, so painting never meets
// a curve being rewritten.

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "model/examination.h"

class StringModule;
class TMeasZ8;
class TSigScreen;

class MeasureECGHelper {
 public:
  // Stores the arguments; nothing runs until Start or Execute.
  MeasureECGHelper(Examination* exam, int entryIndex, TSigScreen* target, Signal* complexes, int mode);
  // Waits for a started thread to end.
  virtual ~MeasureECGHelper();
  MeasureECGHelper(const MeasureECGHelper&) = delete;
  MeasureECGHelper& operator=(const MeasureECGHelper&) = delete;

  // Runs the body on a new thread; the surface is left for ApplyToTarget.
  void Start();
  bool Started() const { return started_; }
  bool Finished() const { return finished_.load(); }
  void Wait();

  // The whole run on the calling thread: the body, then the surface.
  void Execute();
  // Hands the kept filtered leads and marks to the screen target. User-interface
  // thread only, after the body has ended.
  void ApplyToTarget();

  // The refusal text of a result code: empty for success only; a code the
  // library does not name reads as its internal error.
  static std::string ResultText(int result);

  std::string errorText;
  int entryIndex;
  Examination* exam;
  TSigScreen* target;
  Signal* complexes;
  int mode;
  int result = 0;
  int done = 0;

 protected:
  // The library's entry operation for the entry's kind; a seam for tests.
  virtual void RunMeasurement(TMeasZ8& meas, const ExaminationEntry& entry, const StringModule* module);

 private:
  void Body();

  // What the surface receives, by lead: the filtered samples and the complexes.
  struct LeadForScreen {
    std::vector<std::int32_t> filtered;
    std::vector<std::vector<RefPoint>> complexes;
  };
  std::map<int, LeadForScreen> forScreen_;
  std::thread thread_;
  bool started_ = false;
  std::atomic<bool> finished_{false};
};
