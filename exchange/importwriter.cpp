#include "exchange/importwriter.h"

#include <cmath>

#include "archive/archivefault.h"
#include "archive/z8datamodule.h"
#include "exchange/exchangeui.h"
#include "exchange/z8saxhandlers.h"

namespace z8::exchange {

namespace {

std::vector<int> EntryIds(const Examination& exam) {
  std::vector<int> ids;
  for (const auto& e : exam.entries) ids.push_back(e ? e->id : 0);
  return ids;
}

}  // namespace

bool ImportWriter::Retry(const std::exception& e, int patientId, int examId, const std::vector<int>& entryIds) {
  // A connection made again that the server did not greet leaves it lost as well.
  const bool lost = module_.NoteServerLost(e) || module_.ServerLost();
  if (!lost || !ui_) return false;
  // The server may hold what was stored: "not saved" would be untrue.
  const bool unknown = z8::archive::CommitOutcomeUnknown(e) || module_.HasCutWrite(patientId, examId, entryIds);
  if (ui_->AskRetryServerLost(
          {unknown ? FormText::Exchange::ImportCommitUnknown : FormText::Exchange::ImportServerLost, {module_.ServerText()}},
          e.what()))
    return true;
  // Stopped there: the summary says that the last write is not known yet to be stored.
  if (unknown) throw ImportRefusal{{FormText::Exchange::ImportNotKnownYet, {module_.ServerText()}}, 0};
  return false;
}

bool ImportWriter::RetryPending() {
  return ui_ && ui_->AskRetryServerLost({FormText::Exchange::ImportCommitUnknown, {module_.ServerText()}}, {});
}

ImportWriter::PatientOutcome ImportWriter::AddPatient(Patient& patient) {
  // The steps of the data module's AddPatient with the duplicate check, taken
  // one by one so that a new patient and a chosen archived one can be told apart.
  if (patient.name.empty() || std::floor(patient.birthDate) == 0) {
    patient.id = 0;
    return patient.name.empty() ? PatientOutcome::NoName : PatientOutcome::NoBirthDate;
  }
  // The duplicate question is answered once per patient, and "Повтор" goes on
  // with that answer: the archived patient the user took stays taken when the
  // server was lost as he was read, never stored as a new one beside him.
  bool asked = false;
  int chosen = 0;
  for (;;) {
    try {
      module_.Reconnect();
      if (const auto cut = module_.SettleCutWrite(patient.id, 0, {})) {
        if (cut->outcome == TZ8DataModule::CutWriteOutcome::Unknown) {
          if (RetryPending()) continue;
          // Stopped: the server's answer is not known, the patient keeps the id it may hold.
          throw ImportRefusal{{FormText::Exchange::ImportNotKnownYet, {module_.ServerText()}}, 0};
        }
        if (cut->outcome == TZ8DataModule::CutWriteOutcome::Stored) return PatientOutcome::Stored;
        patient.id = 0;
      }
      if (!asked) {
        chosen = module_.PrecheckPatient(patient, 0);
        asked = true;
        if (chosen < 0) {
          patient.id = 0;
          return PatientOutcome::Cancelled;
        }
      }
      if (chosen > 0) {
        patient = module_.GetPatient(chosen);
        return PatientOutcome::Matched;
      }
      module_.AddPatient(patient, false);
      return PatientOutcome::Stored;
    } catch (const std::exception& e) {
      if (!Retry(e, patient.id, 0, {})) throw;
    }
  }
}

ImportWriter::ExaminationOutcome ImportWriter::AddExamination(Examination& exam) {
  for (;;) {
    try {
      module_.Reconnect();
      if (const auto cut = module_.SettleCutWrite(0, exam.id, EntryIds(exam))) {
        if (cut->outcome == TZ8DataModule::CutWriteOutcome::Unknown) {
          if (RetryPending()) continue;
          throw ImportRefusal{{FormText::Exchange::ImportNotKnownYet, {module_.ServerText()}}, 0};
        }
        if (cut->outcome == TZ8DataModule::CutWriteOutcome::Stored) return ExaminationOutcome::Stored;
        // Nothing of it is there: stored again, as the first time.
        exam.id = 0;
        for (const auto& e : exam.entries)
          if (e) e->id = 0;
      }
      // A file imported twice, or exported from this archive and read back, would
      // otherwise give the patient every examination a second time.
      if (module_.FindSameExamination(exam) != 0) return ExaminationOutcome::AlreadyThere;
      module_.StoreNewExamination(exam);
      return ExaminationOutcome::Stored;
    } catch (const std::exception& e) {
      if (!Retry(e, 0, exam.id, EntryIds(exam))) throw;
    }
  }
}

}  // namespace z8::exchange
