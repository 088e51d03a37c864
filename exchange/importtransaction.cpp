#include "exchange/importtransaction.h"

#include <cmath>

#include "archive/z8datamodule.h"

namespace z8::exchange {

PatientImportTransaction::PatientImportTransaction(TZ8DataModule& module) : module_(module) {}

PatientImportTransaction::~PatientImportTransaction() {
  if (!open_) return;
  try {
    Rollback();
  } catch (...) {
    // A destructor must not throw; the first error has been reported already.
  }
}

PatientImportTransaction::PatientOutcome PatientImportTransaction::AddPatient(Patient& patient) {
  // The steps of the data module's AddPatient with the duplicate check, taken
  // one by one so that a new patient and a chosen archived one can be told apart.
  if (patient.name.empty() || std::floor(patient.birthDate) == 0) {
    patient.id = 0;
    return PatientOutcome::Skipped;
  }
  const int chosen = module_.PrecheckPatient(patient, 0);
  if (chosen < 0) {
    patient.id = 0;
    return PatientOutcome::Skipped;
  }
  if (chosen > 0) {
    patient = module_.GetPatient(chosen);
    return PatientOutcome::Matched;
  }
  module_.AddPatient(patient, false);
  createdPatientId_ = patient.id;
  return PatientOutcome::Stored;
}

void PatientImportTransaction::AddExamination(Examination& exam) {
  // The row and its entries in one write transaction: a failure, or a killed
  // program, leaves the examination whole or not at all.
  module_.StoreNewExamination(exam);
  examinationIds_.push_back(exam.id);
}

void PatientImportTransaction::Commit() { open_ = false; }

void PatientImportTransaction::Rollback() {
  open_ = false;
  if (createdPatientId_ != 0) {
    // The archive removes the patient's examinations, entries, marks, P waves and signals with it.
    module_.DeletePatient(createdPatientId_);
  } else {
    for (int id : examinationIds_) module_.DeleteExamination(id);
  }
  createdPatientId_ = 0;
  examinationIds_.clear();
}

}  // namespace z8::exchange
