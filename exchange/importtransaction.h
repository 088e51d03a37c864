#pragma once
// One patient of an exchange file with all its examinations reaches the
// archive as one unit: all of it, or after a failure none of it. Every write of
// the import goes through this class.
//
// Each examination is stored whole in one write transaction; the patient and
// its examinations are committed one by one, so a rollback here removes what
// this unit stored: the new patient with everything below it, or
// the examinations added to an archived patient the user chose. When the
// archive's writes can join a transaction the caller opened, this class is the
// one place to change: begin at the patient, commit or roll back at its end.

#include <vector>

class Examination;
class Patient;
class TZ8DataModule;

namespace z8::exchange {

class PatientImportTransaction {
 public:
  enum class PatientOutcome {
    Stored,   // a new patient was written
    Matched,  // the user took an archived patient for this one
    Skipped,  // nothing is stored for it: no name or birth date, or the duplicate check was cancelled
  };

  explicit PatientImportTransaction(TZ8DataModule& module);
  // Rolls back what was neither committed nor rolled back; never throws.
  ~PatientImportTransaction();
  PatientImportTransaction(const PatientImportTransaction&) = delete;
  PatientImportTransaction& operator=(const PatientImportTransaction&) = delete;

  // Stores the patient with the duplicate check; the record then carries the
  // id of the stored or chosen patient (0 when skipped).
  PatientOutcome AddPatient(Patient& patient);
  // The examination with every entry, for the patient of AddPatient.
  void AddExamination(Examination& exam);
  void Commit();
  // Removes what this unit stored; errors of the removal are thrown.
  void Rollback();
  bool Open() const { return open_; }

 private:
  TZ8DataModule& module_;
  bool open_ = true;
  int createdPatientId_ = 0;
  std::vector<int> examinationIds_;
};

}  // namespace z8::exchange
