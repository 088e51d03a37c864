#pragma once
// The measurement object of the library MeasZ_8: built on one entry of an
// examination, run once through Z8_ECG_12 (12-lead recording) or Z8_ECG_1
// (single-lead recording), then deleted by its creator. It writes its results,
// reference marks and conclusion texts into the entry it was built on.

#include "measure/measz8_export.h"
#include "model/examination.h"
#include "model/stringmodule.h"

// Refusal codes of a measurement (the status of the entry operations).
enum MeasureResult : int {
  MR_NoSignal = 0,
  MR_Success = 1,
  MR_TooManyQRS = 2,
  MR_FewTypicalQRS = 3,
  MR_Noisy = 4,
  MR_LowAmplitude = 5,
  MR_InternalError = 77,
};

enum MeasureMode : int {
  MM_Full = 1,           // full measurement with conclusion
  MM_KeepMarks = 2,      // keep the averaged complexes' marks, no conclusion texts
  MM_Remeasure = 3,      // keep hand-corrected marks, write the conclusion
};

class MEASZ_8_EXPORT TMeasZ8 {
 public:
  TMeasZ8(Examination& exam, int entryIndex);
  TMeasZ8(const TMeasZ8&) = delete;
  TMeasZ8& operator=(const TMeasZ8&) = delete;
  ~TMeasZ8();

  void Z8_ECG_12(const StringModule* module, Signal* averaged, int& status, int& done, int mode);
  void Z8_ECG_1(const StringModule* module, int& status, int& done, int mode);

 private:
  Examination& exam_;
  int entryIndex_;
};

// Version of the library, "major.minor.patch".
MEASZ_8_EXPORT const char* MeasZ8Version();
