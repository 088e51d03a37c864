#include "review/archivesaving.h"

#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/errortexts.h"
#include "app/formtexts.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/restext.h"
#include "archive/archivefault.h"
#include "archive/archivetext.h"
#include "archive/z8datamodule.h"
#include "model/examination.h"
#include "platform/regreader.h"
#include "resources/z8res.h"

namespace {

constexpr int kSaveHelp = 103700;

// What a failed save gives back to the examination in memory.
struct SavedIds {
  explicit SavedIds(Examination& exam) : exam_(exam), examId_(exam.id), patient_(exam.patient) {
    for (const auto& e : exam.entries) entryIds_.push_back(e ? e->id : 0);
  }
  void Restore() {
    exam_.id = examId_;
    exam_.SetPatient(patient_);
    for (std::size_t i = 0; i < exam_.entries.size() && i < entryIds_.size(); ++i)
      if (exam_.entries[i]) exam_.entries[i]->id = entryIds_[i];
  }

 private:
  Examination& exam_;
  int examId_;
  Patient patient_;
  std::vector<int> entryIds_;
};

std::vector<int> EntryIds(const Examination& exam) {
  std::vector<int> ids;
  for (const auto& e : exam.entries) ids.push_back(e ? e->id : 0);
  return ids;
}

bool Holds(const std::vector<int>& ids, int id) { return id != 0 && std::find(ids.begin(), ids.end(), id) != ids.end(); }

}  // namespace

ArchiveSaveResult StoreExaminationEntry(TZ8DataModule& module, Examination& exam, int entryIndex,
                                        bool patientChanged, EarlierCutSave* earlier) {
  ExaminationEntry* entry = exam.Entry(static_cast<std::size_t>(entryIndex));
  if (!entry) throw std::invalid_argument("no entry " + std::to_string(entryIndex) + " in the examination");
  if (earlier) *earlier = EarlierCutSave::None;
  if (const auto cut = module.SettleCutWrite(exam.patient.id, exam.id, EntryIds(exam))) {
    if (cut->outcome == TZ8DataModule::CutWriteOutcome::Unknown) return ArchiveSaveResult::Pending;
    const TZ8DataModule::CutWrite& w = cut->write;
    const bool stored = cut->outcome == TZ8DataModule::CutWriteOutcome::Stored;
    if (!stored) {
      // Nothing of that save is there: the ids it gave go, and this save adds its rows again.
      if (Holds(w.patients, exam.patient.id)) exam.patient.id = 0;
      if (Holds(w.examinations, exam.id)) exam.id = 0;
    }
    for (const auto& e : exam.entries) {
      if (!e || !Holds(w.entries, e->id)) continue;
      if (stored)
        e->replacedId = 0;  // deleted in that same write
      else
        e->id = 0;
    }
    if (earlier) *earlier = stored ? EarlierCutSave::Stored : EarlierCutSave::NotStored;
  }
  SavedIds saved(exam);
  ArchiveSaveResult result = ArchiveSaveResult::Added;
  try {
    TZ8DataModule::WriteScope scope = module.BeginWrite();
    if (patientChanged || exam.patient.id == 0) {
      // The archive may merge the patient into one the user picks as the same
      // person: the examination then belongs to that one.
      Patient patient = exam.patient;
      module.ModifyPatient(patient, true);
      // A patient still without id was not stored: the duplicate dialog was
      // cancelled, and an examination cannot be stored without its patient.
      if (patient.id == 0) return ArchiveSaveResult::Cancelled;
      exam.SetPatient(patient);
    }
    // A recording made again after its entry was saved is a new entry: the
    // stored copy it replaces goes in the same write.
    if ((exam.state == StateStored && entry->replacedId == 0) || entry->id != 0) {
      module.ModifyExamination(exam);
      module.ModifyExaminationEntry(exam, entryIndex);
      // The recording's signs belong to the whole examination.
      const int status = entry->GetSignal(0)->status;
      for (const auto& e : exam.entries)
        if (e && e->id != 0) module.SetEntrySignalsStatus(e->id, status);
      result = ArchiveSaveResult::Modified;
    } else {
      // The examination row exists once: a second entry of the same
      // examination (or one recorded again) joins it.
      if (exam.id == 0)
        module.AddExamination(exam);
      else
        module.ModifyExamination(exam);
      if (entry->replacedId != 0) module.DeleteExaminationEntry(entry->replacedId);
      module.AddExaminationEntry(exam, entryIndex);
    }
    scope.Commit();
  } catch (const std::exception& e) {
    // A commit the network cut may be stored: its ids stay for the next save to settle.
    if (!z8::archive::CommitOutcomeUnknown(e)) saved.Restore();
    throw;
  } catch (...) {
    saved.Restore();
    throw;
  }
  if (result == ArchiveSaveResult::Added) entry->replacedId = 0;
  return result;
}

void ShowSavedEntry(TZ8DataModule& module, const Examination& exam, int entryIndex) {
  const ExaminationEntry* entry = exam.Entry(static_cast<std::size_t>(entryIndex));
  BrowseDataSet& patients = module.DataSetPatients;
  if (!entry || entry->id == 0 || !patients.Active() || !module.DataSetExams12.Active()) return;
  const FieldValue patientId(static_cast<std::int64_t>(exam.patient.id));
  if (patients.RecNo() < 0 || !(patients.Value(Z8res::_arg_PATIENT_ID) == patientId))
    module.ReopenAndLocate(patients, Z8res::_arg_PATIENT_ID, patientId);
  // A first save adds a row the open list has not read yet.
  const FieldValue entryId(static_cast<std::int64_t>(entry->id));
  module.ReopenAndLocate(module.DataSetExams12, Z8res::_arg_ENTRY_ID, entryId);
  // The lists may not reach the entry (the archive filter leaves its patient
  // or its examination out): the table shows the saved entry's P waves all the
  // same, never those of the row the lists stand on.
  if (module.DataSetPWaves.Active()) module.DataSetPWaves.ReopenFor(entryId);
}

int ReviewMessageDlg(QWidget* owner, const QString& text, int type, int helpContext, int buttons,
                     const QString& detail) {
  if (MainECGForm8)
    return MainECGForm8->ShowMessageDlg(text, static_cast<MsgDlgType>(type), helpContext, buttons, detail);
  // Before the main window exists (tests of a single window): a plain box with
  // the same buttons and results.
  QMessageBox box(type == mtError ? QMessageBox::Critical
                  : type == mtWarning ? QMessageBox::Warning
                  : type == mtConfirmation ? QMessageBox::Question
                                           : QMessageBox::Information,
                  ApplicationTitle(), text, QMessageBox::NoButton, owner);
  if (!detail.isEmpty()) box.setDetailedText(detail);
  QPushButton* yes = nullptr;
  QPushButton* no = nullptr;
  if (buttons & mbYes) {
    yes = box.addButton(FormStr(FormText::BtnYes), QMessageBox::YesRole);
    yes->setObjectName(QStringLiteral("Button%1").arg(mrYes));
  }
  if (buttons & mbNo) {
    no = box.addButton(FormStr(FormText::BtnNo), QMessageBox::NoRole);
    no->setObjectName(QStringLiteral("Button%1").arg(mrNo));
  }
  if (!yes && !no) box.addButton(FormStr(FormText::Ok), QMessageBox::AcceptRole)->setObjectName("Button1");
  box.exec();
  if (yes && box.clickedButton() == yes) return mrYes;
  if (no && box.clickedButton() == no) return mrNo;
  return yes || no ? mrNo : mrOk;
}

bool AskToSaveUnsavedChanges() {
  return ReviewMessageDlg(nullptr, ResStr(Z8res::_ArchiveNotSaved), mtConfirmation, kSaveHelp, mbYesNo) == mrYes;
}

ArchiveSaveResult SaveToArchive(QWidget* owner, Examination& exam, int entryIndex, bool patientChanged) {
  if (exam.patient.name.empty()) {
    ReviewMessageDlg(owner, ResStr(Z8res::_NoName), mtError, kSaveHelp, mbOK);
    return ArchiveSaveResult::Refused;
  }
  if (std::trunc(exam.patient.birthDate) == 0) {
    ReviewMessageDlg(owner, ResStr(Z8res::_NoBirthdate), mtError, kSaveHelp, mbOK);
    return ArchiveSaveResult::Refused;
  }
  if (!Z8DataModule || !(Z8DataModule->Connected() || Z8DataModule->ServerLost())) {
    ReviewMessageDlg(owner, ResStr(Z8res::_NoArcConnect), mtError, kSaveHelp, mbOK);
    return ArchiveSaveResult::Failed;
  }
  TZ8DataModule& module = *Z8DataModule;
  const auto unsettled = [&] { return QString::fromStdString(z8::archive::CommitUnknownSentence(true, module.ServerText())); };
  // Each turn waits for the user's answer: "Повтор" saves again.
  for (;;) {
    ArchiveSaveResult result;
    EarlierCutSave earlier = EarlierCutSave::None;
    try {
      // A save again after the server was lost connects again first.
      module.Reconnect();
      result = StoreExaminationEntry(module, exam, entryIndex, patientChanged, &earlier);
    } catch (const std::exception& e) {
      // A connection made again that the server did not greet leaves it lost as well.
      const bool lost = module.NoteServerLost(e) || module.ServerLost();
      // The server may hold the examination already: "not saved" would be untrue.
      if (lost && (z8::archive::CommitOutcomeUnknown(e) ||
                   module.HasCutWrite(exam.patient.id, exam.id, EntryIds(exam)))) {
        if (AskRetryOrCancel(unsettled(), QString::fromUtf8(e.what())) == mrRetry) continue;
        return ArchiveSaveResult::Failed;
      }
      if (const int held = TellPatientHeld(e); held >= 0) {
        if (held == mrRetry) continue;
        return ArchiveSaveResult::Failed;
      }
      // A change of the same patient at another workstation is said in a
      // sentence; the engine's words stay as the detail. A server that does not
      // answer leaves the examination unsaved on the screen, to be saved again.
      ErrorTexts texts = ErrorTextsOf(e);
      if (lost)
        texts.text = QString::fromStdString(
            z8::archive::SaveFaultSentence(z8::archive::ArchiveFault::ServerLost, module.ServerText()));
      ReviewMessageDlg(owner, texts.text, mtError, kSaveHelp, mbOK, texts.detail);
      return ArchiveSaveResult::Failed;
    }
    if (result == ArchiveSaveResult::Pending) {
      if (AskRetryOrCancel(unsettled()) == mrRetry) continue;
      return ArchiveSaveResult::Failed;
    }
    if (earlier != EarlierCutSave::None)
      ReviewMessageDlg(owner,
                       QString::fromStdString(z8::archive::ArchiveMessage(
                           earlier == EarlierCutSave::Stored ? ArchiveText::CutSaveStored : ArchiveText::CutSaveNotStored)),
                       mtInformation, kSaveHelp, mbOK);
    if (result == ArchiveSaveResult::Added || earlier != EarlierCutSave::None) {
      // The archive window opens on this patient next time.
      TRegWriter key(QString::fromUtf8(Z8res::_MainKey) + QStringLiteral("ArchiveECG8Form"));
      key.WriteInteger(QString::fromUtf8(Z8res::_KeyPatNo), exam.patient.id);
    }
    return result;
  }
}
