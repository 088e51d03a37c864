#pragma once
// Types of the archive API of the data module (patients, reference lists,
// browse data sets, examinations) and the small interfaces through which it
// reaches the duplicate-patient dialog and the measurement worker, which live
// in the window layers above it.

#include <string>
#include <vector>

class Examination;
class TZ8DataModule;

// What `TZ8DataModule::LoadReferenceLists` reloads.
enum ReferenceKind : int {
  RefAll = 0,
  RefDoctors = 1,
  RefCountries = 2,
  RefMedicalCenter = 3,
};

// The duplicate-patient dialog (`TPrecheckForm`, shown by `ShowPrecheckForm`).
class PrecheckDialog {
 public:
  virtual ~PrecheckDialog() = default;
  // Shows the rows of `module.DataSetPrecheck` (open, every row fetched) modally;
  // `mode` 0 registering a patient, 1 updating one. Returns 0 when the patient
  // stays new or as he is, -1 when the user cancelled, else the PATIENT_ID of
  // the row he chose.
  virtual int ShowPrecheckForm(TZ8DataModule& module, int mode) = 0;
};

// The result of one measurement run.
struct MeasureOutcome {
  int status = 0;          // MeasureResult: 1 success, else the refusal
  std::string errorText;   // the refusal's text, empty on success
};

// The body of the measurement worker (`MeasureECGHelper::Execute`) as the
// batch re-measurement runs it: on the calling thread, full measurement with
// conclusion (mode 1), no screen target, no averaged complexes. It writes its
// results into the entry.
class EntryMeasurement {
 public:
  virtual ~EntryMeasurement() = default;
  virtual MeasureOutcome Measure(Examination& exam, int entryIndex) = 0;
};

// One column of the patient list's order, as the patients grid's sort markers
// give it. Only the columns of `PatientSortColumns()` can be sorted by.
struct PatientSortKey {
  std::string column;   // a field of DataSetPatients ("NAME", "BIRTHDATE", "ADDRESS", ...)
  bool descending = false;
};

// The fields of DataSetPatients the list can be ordered by.
const std::vector<std::string>& PatientSortColumns();
