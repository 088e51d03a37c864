#include "exchange/importwriter.h"

#include <cmath>

#include "archive/z8datamodule.h"

namespace z8::exchange {

ImportWriter::PatientOutcome ImportWriter::AddPatient(Patient& patient) {
  // The steps of the data module's AddPatient with the duplicate check, taken
  // one by one so that a new patient and a chosen archived one can be told apart.
  if (patient.name.empty() || std::floor(patient.birthDate) == 0) {
    patient.id = 0;
    return patient.name.empty() ? PatientOutcome::NoName : PatientOutcome::NoBirthDate;
  }
  const int chosen = module_.PrecheckPatient(patient, 0);
  if (chosen < 0) {
    patient.id = 0;
    return PatientOutcome::Cancelled;
  }
  if (chosen > 0) {
    patient = module_.GetPatient(chosen);
    return PatientOutcome::Matched;
  }
  module_.AddPatient(patient, false);
  return PatientOutcome::Stored;
}

ImportWriter::ExaminationOutcome ImportWriter::AddExamination(Examination& exam) {
  // A file imported twice, or exported from this archive and read back, would
  // otherwise give the patient every examination a second time.
  if (module_.FindSameExamination(exam) != 0) return ExaminationOutcome::AlreadyThere;
  module_.StoreNewExamination(exam);
  return ExaminationOutcome::Stored;
}

}  // namespace z8::exchange
