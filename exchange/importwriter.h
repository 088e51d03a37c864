#pragma once
// Every write of the import goes through this class: the patient when its card
// ends, each examination with all its entries when it ends.
//
// Each examination is one write transaction holding its row, its entries and
// their signals, marks and P waves: a failure, or a killed program, leaves it
// whole or not at all. What was stored stays stored when a later part of the
// file fails; nothing is taken back afterwards, so the archive never depends
// on a clean-up that a dying program cannot run.

#include <exception>
#include <vector>

class Examination;
class Patient;
class TZ8DataModule;

namespace z8::exchange {

class ExchangeUi;

class ImportWriter {
 public:
  enum class PatientOutcome {
    Stored,   // a new patient was written
    Matched,  // the user took an archived patient for this one
    // Nothing is stored for it, for one of these reasons:
    NoName,
    NoBirthDate,
    Cancelled,  // the duplicate check
  };
  enum class ExaminationOutcome {
    Stored,
    AlreadyThere,  // the patient holds one of the same time and the same entry kinds
  };

  explicit ImportWriter(TZ8DataModule& module, ExchangeUi* ui = nullptr) : module_(module), ui_(ui) {}

  // Stores the patient with the duplicate check; the record then carries the
  // id of the stored or chosen patient (0 when skipped).
  PatientOutcome AddPatient(Patient& patient);
  // The examination with every entry, for the patient its record names; not
  // stored again when the archive already holds it.
  // A server that stops answering under either is asked about through `ui`:
  // "Повтор" connects again and stores again, a write whose commit the
  // network cut settled with the server first, so that nothing is stored
  // twice, and with the answer the user gave to the duplicate question;
  // otherwise the error goes on to the caller.
  ExaminationOutcome AddExamination(Examination& exam);

 private:
  // Whether the store that failed with `e` is to be made again: the server
  // was lost and the user chose "Повтор". The rows named are those a cut
  // commit of that store may hold; such a commit not made again stops the
  // run with the refusal that says it is not known yet.
  bool Retry(const std::exception& e, int patientId, int examId, const std::vector<int>& entryIds);
  // The same for a cut commit the server still holds.
  bool RetryPending();

  TZ8DataModule& module_;
  ExchangeUi* ui_;
};

}  // namespace z8::exchange
