#pragma once
// The archive window object. It exists for the whole run of the program, from
// start-up on, because the analysis screens measure through it and the data
// module drives its state; its browsing content is not built yet.

#include <QWidget>

#include "archive/archiveapi.h"
#include "archive/z8datamodule.h"

class Examination;
class Signal;
class TSigScreen;

class TArchiveECG8Form : public QWidget, public ArchiveWindowLink, public EntryMeasurement {
 public:
  explicit TArchiveECG8Form(QWidget* owner = nullptr);
  ~TArchiveECG8Form() override;

  // The measuring routine of the program: measures entry `entryIndex` of `exam`
  // on the worker thread under the wait window, then hands the filtered leads
  // and marks to `target` (may be null) and the averaged complexes to
  // `complexes` (may be null). Shows a refusal as "Отказ от измерений : " and
  // its reason. 1 measured, 0 refused; `result` and `done` as the library left them.
  int MeasureExamination(QWidget* owner, Examination& exam, int entryIndex, TSigScreen* target, Signal* complexes,
                         int mode, int& result, int& done);

  // The batch re-measurement's body: the worker on the calling thread, mode 1.
  MeasureOutcome Measure(Examination& exam, int entryIndex) override;

  // The data module's hold on the grids while it reopens its data sets.
  void SetSuppressUpdates(bool suppress) override { ExamsStateLocked = suppress; }
  void UpdatePatientsState() override {}
  void UpdateExamsState() override {}

  bool ExamsStateLocked = false;
};

// The archive window, from start-up to the end of the run; null outside it.
extern TArchiveECG8Form* ArchiveECG8Form;
