// The commands of the archive window: patient commands (examine, edit, delete,
// filter, mark, export, import, recalculate, find), examination commands
// (analyse with the sample dumps, delete, mark, recalculate, prognosis) and the
// settings item. Every database change goes through the data module.

#include <QAction>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QStandardPaths>
#include <QTabWidget>
#include <QToolButton>
#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <set>

#include "app/application.h"
#include "app/errortexts.h"
#include "app/formtexts.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/serverwaitingline.h"
#include "app/restext.h"
#include "archive/archivefault.h"
#include "exchange/z8export.h"
#include "exchange/z8import.h"
#include "model/datetime.h"
#include "model/examination.h"
#include "platform/regreader.h"
#include "records/archiveecg8.h"
#include "records/archivegrids.h"
#include "records/archivescopes.h"
#include "records/patdata.h"
#include "reports/previewgrids.h"
#include "records/sampledumps.h"
#include "records/setup.h"
#include "recording/screenelements.h"
#include "recording/sigscreen.h"
#include "resources/formtextids_archivewindow.h"
#include "resources/z8res.h"

namespace AW = FormText::ArchiveWindow;

namespace {

const char kPatientId[] = "PATIENT_ID";
const char kExamId[] = "EXAMINATION_ID";
const char kEntryId[] = "EXAMINATION_ENTRY_ID";

std::int64_t IntValue(const FieldValue& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
  return 0;
}

std::int64_t RowInt(const BrowseDataSet& set, int row, const char* field) {
  return IntValue(set.Value(row, set.FieldIndex(field)));
}

// Takes a data set's after-scroll reaction off until the scope ends.
class AfterScrollOff {
 public:
  explicit AfterScrollOff(BrowseDataSet& set) : set_(set), saved_(std::move(set.afterScroll)) {
    set_.afterScroll = nullptr;
  }
  ~AfterScrollOff() { set_.afterScroll = std::move(saved_); }
  AfterScrollOff(const AfterScrollOff&) = delete;
  AfterScrollOff& operator=(const AfterScrollOff&) = delete;

 private:
  BrowseDataSet& set_;
  std::function<void(BrowseDataSet&)> saved_;
};

// The settings value that keeps the folder of the last exchange file.
const char kExchangeFolder[] = "ExchangeFolder";

// A file chosen in the program's own file dialog (the same on every platform,
// and one that tests can answer); empty when cancelled. The dialog opens in
// the folder of the last exchange file, at first in the user's documents: the
// process's current folder is wherever the last sample dump left it.
QString ChooseFile(QWidget* owner, bool save, const QString& title) {
  const QString key = TArchiveECG8Form::RegistryKey();
  QString folder = TRegReader(key).ReadString(QString::fromLatin1(kExchangeFolder), QString());
  if (folder.isEmpty() || !QFileInfo(folder).isDir())
    folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) folder = QDir::homePath();
  QFileDialog dialog(owner, title, folder);
  dialog.setObjectName(save ? QStringLiteral("SaveDialogExport") : QStringLiteral("OpenDialogImport"));
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setNameFilter(FormStr(AW::XmlFilter));
  dialog.setDefaultSuffix(QStringLiteral("xml"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  const QString file = dialog.selectedFiles().first();
  TRegWriter(key).WriteString(QString::fromLatin1(kExchangeFolder), QFileInfo(file).absolutePath());
  return file;
}

}  // namespace

// ---- Helpers of the commands ------------------------------------------------------

std::vector<std::int64_t> TArchiveECG8Form::MarkedExaminationIds() const {
  std::vector<std::int64_t> ids;
  std::set<std::int64_t> seen;
  for (ArchiveGrid* g : {DBGridExams7_12, DBGridExams8_12, DBGridExams7_1, DBGridExams8_1}) {
    const BrowseDataSet* set = g->Model()->DataSet();
    if (!set) continue;
    for (int row : g->MarkedRows()) {
      const std::int64_t id = RowInt(*set, row, kExamId);
      if (id != 0 && seen.insert(id).second) ids.push_back(id);
    }
  }
  return ids;
}

std::vector<std::int64_t> TArchiveECG8Form::MarkedEntryIds() const {
  std::vector<std::int64_t> ids;
  std::set<std::int64_t> seen;
  for (ArchiveGrid* g : {DBGridExams7_12, DBGridExams8_12, DBGridExams7_1, DBGridExams8_1})
    for (std::int64_t id : g->MarkedKeys())
      if (id != 0 && seen.insert(id).second) ids.push_back(id);
  return ids;
}

bool TArchiveECG8Form::RemeasureExamination(BrowseDataSet& set, int examId, int kindMask, bool anyKind) {
  if (!module_->ExaminationStored(examId)) return false;
  std::unique_ptr<Examination> exam(module_->LoadExamination(examId, nullptr));
  if (!exam) return true;
  for (std::size_t i = 0; i < exam->entries.size(); ++i) {
    if (!anyKind && !(exam->entries[i]->kind & kindMask)) continue;
    module_->RemeasureEntry(exam.get(), static_cast<int>(i));
    module_->ReopenAndLocate(set, kExamId, FieldValue(std::int64_t(examId)));
  }
  return true;
}

bool TArchiveECG8Form::ExaminationStillStored(int examId) {
  if (module_->ExaminationStored(examId)) return true;
  SayDeletedElsewhere(AW::ExaminationDeletedElsewhere);
  return false;
}

void TArchiveECG8Form::SayNotRecalculated(int patients, int exams) {
  if (patients == 0 && exams == 0) return;
  QStringList parts;
  if (patients > 0) parts << FormStr(AW::PatientsNotRecalculated).arg(patients);
  if (exams > 0) parts << FormStr(AW::ExaminationsNotRecalculated).arg(exams);
  parts << FormStr(AW::ListsReadAfresh);
  SayDeletedElsewhere(parts.join(QLatin1Char(' ')));
}

// ---- Patient commands ------------------------------------------------------------

void TArchiveECG8Form::ExitExecute() { done(mrCancel); }

void TArchiveECG8Form::ExaminPatientExecute() {
  if (busy_ || !ExaminPatient->isEnabled()) return;
  if (module_ && !module_->PatientStored(static_cast<int>(CurrentPatientId()))) {
    SayDeletedElsewhere(AW::PatientDeletedElsewhere);
    return;
  }
  {
    ButtonDown down(SBExamin);
    // The road of the main window, for the patient current in this list.
    if (MainECGForm8) MainECGForm8->ArchivedPatientExam();
  }
  UpdatePatientsState();
  UpdateExamsState();
}

void TArchiveECG8Form::EditPatientExecute() {
  if (busy_ || !module_ || !EditPatient->isEnabled()) return;
  ButtonDown down(SBEditPat);
  // The list may still show a patient deleted at another workstation: his
  // card would open empty and store nothing.
  const int patientId = static_cast<int>(CurrentPatientId());
  if (!module_->PatientStored(patientId)) {
    SayDeletedElsewhere(AW::PatientDeletedElsewhere);
    return;
  }
  int examId = 0;
  if (OnECG12Page() && module_->DataSetExams12.RecordCount() > 0)
    examId = static_cast<int>(module_->DataSetExams12.AsInteger(kExamId));
  else
    examId = static_cast<int>(module_->DataSetExamsZ7_1.AsInteger(kExamId));
  // An examination deleted elsewhere: the card edits the patient alone.
  if (examId != 0 && !module_->ExaminationStored(examId)) examId = 0;

  std::unique_ptr<Examination> exam;
  if (examId != 0) {
    exam.reset(module_->LoadExamination(examId, nullptr));
    if (!exam) return;
  } else {
    // A patient without examinations: the card edits the patient alone.
    exam = std::make_unique<Examination>();
    Patient patient;
    module_->GetPatient(patientId, patient);
    exam->SetPatient(patient);
    exam->creationDate = z8::Now();
    exam->state = StateNewPatient;
  }

  bool changed = false;
  std::int64_t storedId = 0;
  // Stored while the card is on screen: a patient deleted elsewhere in the
  // meantime keeps his card, and what was typed, in front of the user.
  const auto store = [&](Patient& typed) {
    // Confirmed again after the server was lost: connected again first.
    if (module_->ServerLost()) {
      ServerWaitingLine waiting(module_->ServerText());
      module_->Reconnect();
    }
    // This card's own merge whose commit the network cut is settled first: a
    // patient it merged away is no patient deleted elsewhere.
    while (const auto cut = module_->SettleCutWrite(typed.id, 0, {})) {
      if (cut->write.mergedFrom != typed.id) break;
      if (cut->outcome == TZ8DataModule::CutWriteOutcome::Unknown) {
        // The server answers but does not let the cut connection go yet.
        const QString unknown =
            QString::fromStdString(z8::archive::CommitUnknownSentence(false, module_->ServerText()));
        if (AskRetryOrCancel(unknown, QString()) == mrRetry) continue;
        return false;
      }
      const Patient taken = module_->GetPatient(cut->write.mergedInto);
      if (cut->outcome == TZ8DataModule::CutWriteOutcome::Stored) {
        Message(FormStr(AW::CardMergeCutStored).arg(QString::fromStdString(taken.name)), mtInformation, 104000,
                mbOK);
        typed = taken;
        storedId = taken.id;
        return true;
      }
      // Nothing was merged: the card is confirmed again, the question asked again.
      Message(FormStr(AW::CardMergeCutNotStored).arg(QString::fromStdString(taken.name)), mtInformation, 104000,
              mbOK);
      break;
    }
    Patient copy = typed;
    if (module_->PatientStored(copy.id)) {
      // Held by another connection: "Повтор" stores again, "Отмена" keeps the card as typed.
      for (;;) {
        try {
          module_->ModifyPatient(copy, true);
          break;
        } catch (const std::exception& e) {
          const int held = TellPatientHeld(e);
          if (held < 0) throw;
          if (held != mrRetry) return false;
          copy = typed;
        }
      }
      // Stored only if he is there afterwards (no row was changed otherwise).
      if (module_->PatientStored(copy.id)) {
        typed = copy;
        storedId = copy.id;
        return true;
      }
    }
    SayDeletedElsewhere(AW::PatientCardNotStored);
    return false;
  };
  const int result = ShowPatDataFormStoring(this, exam.get(), changed, store);
  if (result == mrOk && storedId != 0) {
    module_->ReopenAndLocate(module_->DataSetPatients, kPatientId, FieldValue(storedId));
    UpdatePatientsState();
    UpdateExamsState();
  }
  DBGridPts->ClearMarks();
  DBGridPts->MarkRow(module_->DataSetPatients.RecNo());
  UpdateMarksStatus();
}

void TArchiveECG8Form::DeletePatientExecute() {
  if (busy_ || !module_ || !DeletePatient->isEnabled()) return;
  ButtonDown down(SBDeletePat);
  BrowseDataSet& patients = module_->DataSetPatients;
  const std::vector<int> rows = DBGridPts->MarkedRows();
  const int n = static_cast<int>(rows.size());
  if (n == 0) {
    Message(ResStr(Z8res::_MarkPtsToDelete), mtError, 104200, mbOK);
    return;
  }
  if (Message(FormatRes(ResStr(Z8res::_DelMarkedRecords), {(long long)n}), mtConfirmation, 104200, mbYesNo) != mrYes)
    return;
  QCoreApplication::processEvents();

  std::int64_t returnId = 0;
  {
    ControlsOff off({&patients, &module_->DataSetExams12, &module_->DataSetExamsZ7_1});
    std::vector<std::int64_t> ids;
    for (int row : rows) ids.push_back(RowInt(patients, row, kPatientId));
    // The patient after the last marked one; past the end the list reopens on its first patient.
    const int after = std::min(rows.back() + 1, patients.RecordCount() - 1);
    returnId = RowInt(patients, after, kPatientId);
    for (std::int64_t id : ids) {
      module_->DeletePatient(static_cast<int>(id));
      QCoreApplication::processEvents();
    }
    module_->ReopenMainDataSets();
    DBGridPts->ClearMarks();
    module_->ReopenAndLocate(patients, kPatientId, FieldValue(returnId));
  }
  UpdatePatientsState();
  UpdateExamsState();
  UpdateMarksStatus();
}

void TArchiveECG8Form::FilterArcExecute() {
  if (busy_ || !module_ || !FilterArc->isEnabled()) {
    SBFilter->setChecked(false);
    return;
  }
  const FieldValue current = module_->DataSetPatients.Value(kPatientId);
  // A selection that met the server lost stays chosen: the list is read with
  // it once the window has connected again. Said once the lists are free, so
  // that the window can close the question then.
  std::exception_ptr lost;
  {
    ControlsOff off({&module_->DataSetPatients, &module_->DataSetExams12, &module_->DataSetExamsZ7_1});
    // Down: ask for the selection; up: the whole archive. Filter and ExamDates
    // keep their values for the next time either way.
    bool apply = true;
    SqlCondition patients, exams;
    if (SBFilter->isChecked()) {
      apply = ExecuteArchiveFilter(this, Filter, ExamDates);
      if (apply) {
        exams = BuildExamDateWhere(ExamDates, "EN.");
        patients = BuildPatientWhere(Filter, "P.");
      } else {
        SBFilter->setChecked(false);
      }
    }
    if (apply) {
      try {
        Lock lock(this);
        module_->SetFilter(patients, exams);
        module_->ReopenAndLocate(module_->DataSetPatients, kPatientId, current);
      } catch (const std::exception& e) {
        if (!module_->NoteServerLost(e)) throw;
        lost = std::current_exception();
      }
      for (ArchiveGrid* g : {DBGridPts, DBGridExams7_12, DBGridExams8_12, DBGridExams7_1, DBGridExams8_1})
        g->ClearMarks();
      ShowFilterDescription();
    }
  }
  UpdatePatientsState();
  UpdateExamsState();
  UpdateMarksStatus();
  if (lost) {
    try {
      std::rethrow_exception(lost);
    } catch (const std::exception& e) {
      TellServerLost(e, FormStr(FormText::ListsServerLost));
    }
  }
}

void TArchiveECG8Form::MarkAllPtsExecute() {
  if (busy_ || !module_ || !MarkAllPts->isEnabled()) return;
  // The list in one read: pages read at different times may no longer meet
  // while another workstation stores or deletes patients.
  BrowseDataSet& patients = module_->DataSetPatients;
  patients.FetchAll();
  for (int r = 0; r < patients.RecordCount(); ++r) DBGridPts->MarkRow(r);
  UpdateMarksStatus();
}

void TArchiveECG8Form::FindExecute() {
  if (busy_ || !module_ || !Find->isEnabled()) return;
  bool ok = false;
  const QString text =
      QInputDialog::getText(this, FormStr(AW::ActFind), FormStr(AW::FindLabel), QLineEdit::Normal, QString(), &ok);
  if (ok && !text.isEmpty()) {
    // Every column as the list shows it, from the row after the current one on, round to it.
    BrowseDataSet& patients = module_->DataSetPatients;
    patients.FetchAll();  // the rows looked at are the rows found
    const DataSetModel* model = DBGridPts->Model();
    const int count = model->rowCount();
    const int start = std::max(patients.RecNo(), 0);
    int found = -1;
    for (int k = 1; k <= count && found < 0; ++k) {
      const int row = (start + k) % count;
      for (int c = 0; c < model->columnCount() && found < 0; ++c)
        if (model->index(row, c).data().toString().contains(text, Qt::CaseInsensitive)) found = row;
    }
    if (found >= 0)
      patients.SetRecNo(found);
    else
      Message(FormStr(AW::FindNotFound).arg(text), mtInformation, 104000, mbOK);
  }
  DBGridPts->ClearMarks();
  UpdateExamsState();
  UpdateMarksStatus();
}

void TArchiveECG8Form::PrintPatientsExecute() {
  if (busy_ || !module_ || !PrintPatients->isEnabled()) return;
  ButtonDown down(SBPrintPts);
  Lock lock(this);
  // Every page printed from one read of the list, each patient once.
  module_->DataSetPatients.FetchAll();
  UpdatePatientsState();
  const QString title = StaticText1->text() + ResStr(Z8res::_Defis) + StatusPanels[2]->text();
  RunPreviewGridsForm(this, DBGridPts, title);
}

void TArchiveECG8Form::ReCalcPtsExecute() {
  if (busy_ || !module_ || !ReCalcPts->isEnabled()) return;
  BrowseDataSet& patients = module_->DataSetPatients;
  const std::vector<int> rows = DBGridPts->MarkedRows();
  const int n = static_cast<int>(rows.size());
  if (n == 0) {
    Message(ResStr(Z8res::_MarkPtsToRecalc), mtError, 104700, mbOK);
    return;
  }
  if (Message(FormatRes(ResStr(Z8res::_RecalcMarkedRecords), {(long long)n}), mtConfirmation, 104700, mbYesNo) !=
      mrYes)
    return;

  AfterScrollOff off12(module_->DataSetExams12);
  AfterScrollOff off1(module_->DataSetExamsZ7_1);
  int gonePatients = 0, goneExams = 0;
  {
    Busy busy(this, ResStr(Z8res::_ArchiveRecalc));
    Lock lock(this);
    std::vector<std::int64_t> ids;
    long long total = 0;
    for (int row : rows) {
      ids.push_back(RowInt(patients, row, kPatientId));
      total += RowInt(patients, row, "RECORDS_AMOUNT");
    }
    long long processed = 0;
    // The examinations of the list are taken before any is measured: storing a
    // measurement may change the order of rows equal in date when the list is read again.
    auto walk = [&](BrowseDataSet& set, int kind) {
      std::vector<std::int64_t> exams;
      std::map<std::int64_t, int> rowsOf;
      for (int r = 0; r < set.RecordCount(); ++r) {
        const std::int64_t examId = RowInt(set, r, kExamId);
        if (rowsOf[examId]++ == 0) exams.push_back(examId);
      }
      for (std::int64_t examId : exams) {
        if (busy.Cancelled()) break;
        set.Locate(kExamId, FieldValue(examId));
        if (examId != 0 && !RemeasureExamination(set, static_cast<int>(examId), kind, false)) ++goneExams;
        processed += rowsOf[examId];
        busy.Gauge(total > 0 ? static_cast<int>(std::min(processed * 100 / total, 100LL)) : 100);
        QCoreApplication::processEvents();
      }
    };
    for (std::int64_t id : ids) {
      if (busy.Cancelled()) break;
      // A patient deleted at another workstation since he was marked: his row
      // may still be listed, but nothing of him is left to check or recalculate.
      if (!module_->PatientStored(static_cast<int>(id))) {
        ++gonePatients;
        continue;
      }
      patients.Locate(kPatientId, FieldValue(id));
      module_->ResyncDataSet(patients);
      ExamsStateLocked = false;
      UpdateExamsState();
      ExamsStateLocked = true;
      QCoreApplication::processEvents();
      int patientId = static_cast<int>(id);
      module_->NormalizePatientRecord(patientId);
      if (patientId == 0) continue;
      walk(module_->DataSetExams12, EntryKindLeads12);
      walk(module_->DataSetExamsZ7_1, EntryKindSingleLead);
    }
  }
  DBGridPts->ClearMarks();
  SayNotRecalculated(gonePatients, goneExams);
  UpdateMarksStatus();
  UpdateExamsState();
}

void TArchiveECG8Form::ExportExecute() {
  if (busy_ || !module_ || !Export->isEnabled()) return;
  const std::vector<std::int64_t> ids = DBGridPts->MarkedKeys();
  const int n = static_cast<int>(ids.size());
  if (n == 0) {
    Message(ResStr(Z8res::_MarkPtsToExport), mtError, 104500, mbOK);
    return;
  }
  const QString file = ChooseFile(this, true, FormStr(AW::ExportDialogTitle));
  if (file.isEmpty()) return;
  if (QFileInfo::exists(file) &&
      Message(FormatRes(ResStr(Z8res::_FileExists), {QDir::toNativeSeparators(file)}), mtConfirmation, 104500,
              mbYesNo) != mrYes)
    return;
  if (Message(FormatRes(ResStr(Z8res::_ExportMarkedRecords), {(long long)n}), mtConfirmation, 104500, mbYesNo) !=
      mrYes)
    return;

  AfterScrollOff off12(module_->DataSetExams12);
  AfterScrollOff off1(module_->DataSetExamsZ7_1);
  struct CleanUp {
    TArchiveECG8Form* f;
    ~CleanUp() {
      f->DBGridPts->ClearMarks();
      f->UpdateMarksStatus();
    }
  } cleanUp{this};
  Busy busy(this, ResStr(Z8res::_ArchiveExport));
  Lock lock(this);
  std::unique_ptr<Z8Export> exporter;
  try {
    exporter = std::make_unique<Z8Export>(module_, file.toStdString(), this);
  } catch (const z8::exchange::ExportError&) {
    return;  // already told to the user
  }
  BrowseDataSet& patients = module_->DataSetPatients;
  for (int i = 0; i < n; ++i) {
    if (busy.Cancelled()) break;
    patients.Locate(kPatientId, FieldValue(ids[std::size_t(i)]));
    module_->ResyncDataSet(patients);
    ExamsStateLocked = false;
    UpdateExamsState();
    ExamsStateLocked = true;
    QCoreApplication::processEvents();
    exporter->ExportPatient(static_cast<int>(ids[std::size_t(i)]));
    QCoreApplication::processEvents();
    busy.Gauge((i + 1) * 100 / n);
    QCoreApplication::processEvents();
  }
  if (busy.Cancelled()) exporter->Cancel();
  exporter.reset();
}

void TArchiveECG8Form::ImportExecute() {
  if (busy_ || !module_ || !Import->isEnabled()) return;
  const QString file = ChooseFile(this, false, FormStr(AW::ImportDialogTitle));
  if (file.isEmpty()) return;

  int result = 0;
  {
    Busy busy(this, QString());
    struct Panel {
      TArchiveECG8Form* f;
      ~Panel() { f->PanelArchiveOps->hide(); }
    } panel{this};
    LabelOperation->setText(ResStr(Z8res::_ArchiveImport));
    PanelArchiveOps->show();
    PanelArchiveOps->raise();
    QCoreApplication::processEvents();
    importSummaryShown_ = false;
    z8::exchange::ImportSummary summary;
    try {
      Z8Import importer(module_, this);
      result = importer.Import(file.toStdString());
      summary = importer.Summary();
    } catch (const std::exception& e) {
      result = 0;
      importSummaryShown_ = true;
      Message(ResStr(Z8res::_ImportError) + QStringLiteral(":\n") + QString::fromUtf8(e.what()), mtError, 104600,
              mbOK);
    } catch (...) {
      result = 0;
      importSummaryShown_ = true;
      Message(ResStr(Z8res::_ImportError), mtError, 104600, mbOK);
    }
    PanelArchiveOps->hide();
    // A complete import is told too: the user sees what reached the archive.
    if (!importSummaryShown_) ShowImportSummary(summary);
  }
  // An import stopped on a lost server leaves the lists to the reconnection.
  if (result != 0 && !module_->ServerLost()) {
    {
      ControlsOff off({&module_->DataSetPatients, &module_->DataSetExams12, &module_->DataSetExamsZ7_1});
      module_->ReopenMainDataSets();
      module_->ReopenAndLocate(module_->DataSetPatients, kPatientId, FieldValue(std::int64_t(result)));
    }
    UpdatePatientsState();
    UpdateExamsState();
    UpdateMarksStatus();
  }
}

// ---- Examination commands --------------------------------------------------------

QString TArchiveECG8Form::DumpRoot() const {
  return dumpRoot_.isEmpty() ? QDir(UserDataFolder()).filePath(QStringLiteral("SAVED_ECG")) : dumpRoot_;
}

void TArchiveECG8Form::DumpExamination(Examination& exam) {
  for (std::size_t i = 0; i < exam.entries.size(); ++i) {
    DumpSignals12(exam, static_cast<int>(i));
    DumpSignals1(exam, static_cast<int>(i));
  }
}

namespace {

// The dump folder, created when missing; empty (after telling the user) when
// it cannot be used.
std::filesystem::path DumpFolder(const QString& root, const char* sub, const std::function<void(const QString&)>& tell) {
  const std::filesystem::path folder = std::filesystem::path(root.toStdString()) / sub;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (!std::filesystem::is_directory(folder, ec)) {
    tell(FormStr(AW::DumpFolderUnusable).arg(QString::fromStdString(folder.string())));
    return {};
  }
  return folder;
}

}  // namespace

void TArchiveECG8Form::DumpSignals12(Examination& exam, int entryIndex) {
  ExaminationEntry* entry = exam.Entry(static_cast<std::size_t>(entryIndex));
  if (!entry || !entry->Is12Lead()) return;
  const auto tell = [this](const QString& text) { Message(text, mtWarning, 0, mbOK); };
  const std::filesystem::path folder = DumpFolder(DumpRoot(), "ECG12", tell);
  if (folder.empty()) return;
  const std::size_t count = entry->GetSignal(0)->samples.size();
  for (const z8::dumps::DumpFile& f : z8::dumps::Files12(exam.leadSystem)) {
    const std::filesystem::path file = folder / f.name;
    const QString name = QString::fromStdString(file.string());
    const auto written = z8::dumps::WriteSamples(file, entry->GetSignal(f.lead)->samples, count);
    if (written == z8::dumps::WriteResult::CannotCreate) {
      Message(FormatRes(ResStr(Z8res::_CannotCreateFile), {name}), mtWarning, 0, mbOK);
      return;
    }
    if (written == z8::dumps::WriteResult::CannotWrite) {
      Message(FormatRes(ResStr(Z8res::_CannotWriteFile), {(long long)count, name}), mtWarning, 0, mbOK);
      return;
    }
  }
}

void TArchiveECG8Form::DumpSignals1(Examination& exam, int entryIndex) {
  ExaminationEntry* entry = exam.Entry(static_cast<std::size_t>(entryIndex));
  if (!entry || entry->Is12Lead()) return;
  const Signal* lead0 = entry->GetSignal(0);
  const auto tell = [this](const QString& text) { Message(text, mtWarning, 0, mbOK); };
  // The name comes from the archive (or an imported file): only a lead's name may name a file.
  const std::filesystem::path root = std::filesystem::path(DumpRoot().toStdString()) / "ECG1";
  if (!z8::dumps::FilePath(root, lead0->name)) {
    tell(FormStr(AW::DumpUnknownLead).arg(QString::fromStdString(lead0->name)));
    return;
  }
  const std::filesystem::path folder = DumpFolder(DumpRoot(), "ECG1", tell);
  if (folder.empty()) return;
  const std::filesystem::path file = *z8::dumps::FilePath(folder, lead0->name);
  const QString name = QString::fromStdString(file.string());
  const std::size_t count = lead0->samples.size();
  const auto written = z8::dumps::WriteSamples(file, lead0->samples, count);
  if (written == z8::dumps::WriteResult::CannotCreate)
    Message(FormatRes(ResStr(Z8res::_CannotCreateFile), {name}), mtWarning, 0, mbOK);
  else if (written == z8::dumps::WriteResult::CannotWrite)
    Message(FormatRes(ResStr(Z8res::_CannotWriteFile), {(long long)count, name}), mtWarning, 0, mbOK);
}

void TArchiveECG8Form::AnalysExamExecute() {
  if (busy_ || !module_ || !AnalysExam->isEnabled() || AnalysisBusy) return;
  const bool page12 = OnECG12Page();
  BrowseDataSet& set = page12 ? module_->DataSetExams12 : module_->DataSetExamsZ7_1;
  const int examId = static_cast<int>(set.AsInteger(kExamId));
  if (examId == 0 || !ExaminationStillStored(examId)) return;

  ButtonDown down(SBAnalysExam);
  struct BusyFlag {
    bool& flag;
    explicit BusyFlag(bool& f) : flag(f) { flag = true; }
    ~BusyFlag() { flag = false; }
  } analysing(AnalysisBusy);
  std::unique_ptr<Examination> exam(module_->LoadExamination(examId, nullptr));
  if (!exam || exam->entries.empty()) return;

  DumpExamination(*exam);
  // The page decides the variant on whichever entry the screen opens (the
  // single-lead screen shows entry 1 of a full examination), and with it the
  // conclusion that is edited and the pages that are printed.
  const std::uint8_t analysisKind = OnVentricularPage() ? 0 : 1;
  for (auto& entry : exam->entries) entry->analysisKind = analysisKind;

  auto surface = std::make_unique<TSigScreen>(
      0, 0, QString::fromUtf8(Z8res::_MainKey) + QString::fromUtf8(Z8res::_KeySigScreen));
  std::int64_t bookmark = 0;
  const auto addCurves = [&surface](int count) {
    for (int i = 0; i < count; ++i) {
      auto* curve = new TCurve;
      curve->Color = surface->ECGColor;
      surface->Curves.push_back(curve);
      surface->Labels.push_back(new TLabels);
    }
  };
  if (page12) {
    if (exam->entries[0]->Is12Lead()) {
      addCurves(12);
      if (exam->leadSystem == 'S' || exam->leadSystem == 'A')
        for (int i = 0; i < 12; ++i) surface->SetCurveName(i, QString::fromLatin1(LeadName(exam->leadSystem, i)));
      surface->ArrangeCurves();
      bookmark = set.AsInteger(kEntryId);
      if (hooks_.analyse12) hooks_.analyse12(this, exam.get(), surface.get());
    }
  } else {
    int k = -1;
    if (exam->entries[0]->kind & EntryKindSingleLead)
      k = 0;
    else if (exam->entries.size() >= 2 && (exam->entries[1]->kind & EntryKindSingleLead))
      k = 1;
    if (k >= 0) {
      addCurves(1);
      surface->ArrangeCurves();
      surface->SetCurveName(0, QString::fromStdString(exam->entries[std::size_t(k)]->GetSignal(0)->name));
      bookmark = set.AsInteger(kEntryId);
      if (hooks_.analyse1) hooks_.analyse1(this, exam.get(), k, surface.get());
    }
  }
  exam.reset();
  module_->DataSetExams12.Reopen();
  module_->DataSetExamsZ7_1.Reopen();
  if (bookmark != 0) set.Locate(kEntryId, FieldValue(bookmark));
  UpdatePatientsState();
  UpdateExamsState();
}

void TArchiveECG8Form::DeleteExamExecute() {
  if (busy_ || !module_ || !DeleteExam->isEnabled()) return;
  ButtonDown down(SBDeleteExam);
  const std::vector<std::int64_t> entries = MarkedEntryIds();
  const int n = static_cast<int>(entries.size());
  if (n == 0) {
    Message(ResStr(Z8res::_MarkExamsToDelete), mtError, 104900, mbOK);
    return;
  }
  if (Message(FormatRes(ResStr(Z8res::_DelMarkedExams), {(long long)n}), mtConfirmation, 104900, mbYesNo) != mrYes)
    return;
  const FieldValue patient = module_->DataSetPatients.Value(kPatientId);
  {
    ControlsOff off({&module_->DataSetPatients, &module_->DataSetExams12, &module_->DataSetExamsZ7_1});
    for (std::int64_t id : entries) module_->DeleteExaminationEntry(static_cast<int>(id));
    module_->ReopenMainDataSets();
    for (ArchiveGrid* g : ExamGrids()) g->ClearMarks();
    Lock lock(this);
    module_->ReopenAndLocate(module_->DataSetPatients, kPatientId, patient);
  }
  UpdatePatientsState();
  UpdateExamsState();
  UpdateMarksStatus();
}

void TArchiveECG8Form::MarkAllExamsExecute() {
  if (busy_ || !module_ || !MarkAllExams->isEnabled()) return;
  // The grids of the sub-pages in view: marks the user can see.
  ArchiveGrid* grid12 = PageControlECG12->currentWidget() == TabSheetECG12_7 ? DBGridExams7_12 : DBGridExams8_12;
  ArchiveGrid* grid1 = PageControlECG1->currentWidget() == TabSheetECG1_7 ? DBGridExams7_1 : DBGridExams8_1;
  for (int r = 0; r < module_->DataSetExams12.RecordCount(); ++r) grid12->MarkRow(r);
  for (int r = 0; r < module_->DataSetExamsZ7_1.RecordCount(); ++r) grid1->MarkRow(r);
  UpdateMarksStatus();
}

void TArchiveECG8Form::ReCalcExamsExecute() {
  if (busy_ || !module_ || !ReCalcExams->isEnabled()) return;
  // The question counts what is processed: each marked examination once.
  const std::vector<std::int64_t> ids = MarkedExaminationIds();
  const int n = static_cast<int>(ids.size());
  if (n == 0) {
    Message(ResStr(Z8res::_MarkExamsToRecalc), mtError, 105200, mbOK);
    return;
  }
  if (Message(FormatRes(ResStr(Z8res::_RecalcMarkedExams), {(long long)n}), mtConfirmation, 105200, mbYesNo) !=
      mrYes)
    return;
  int gone = 0;
  {
    Busy busy(this, ResStr(Z8res::_ArchiveRecalc));
    Lock lock(this);
    BrowseDataSet& set = *VisibleExamSet();
    for (int j = 0; j < n && !busy.Cancelled(); ++j) {
      if (!RemeasureExamination(set, static_cast<int>(ids[std::size_t(j)]), 0, true)) ++gone;
      busy.Gauge((j * 100 + 100) / n);
      QCoreApplication::processEvents();
    }
    for (ArchiveGrid* g : ExamGrids()) g->ClearMarks();
  }
  SayNotRecalculated(0, gone);
  UpdateMarksStatus();
}

void TArchiveECG8Form::PrognosisExecute() {
  if (busy_ || !module_ || !Prognosis->isEnabled()) return;
  struct Up {
    QToolButton* b;
    ~Up() { b->setChecked(false); }
  } up{SBPrognosis};
  // Both entries come from the one examination the user stands on in the list
  // in view. The two lists follow each other by EXAMINATION_ID and their row
  // numbers differ as soon as an examination lacks one of its recordings, so
  // neither a row number nor the other list's row may choose the partner.
  const BrowseDataSet* set = VisibleExamSet();
  const std::int64_t examId = set ? set->AsInteger(kExamId) : 0;
  if (examId != 0 && !ExaminationStillStored(static_cast<int>(examId))) return;
  std::unique_ptr<Examination> exam;
  ExaminationEntry* entry12 = nullptr;
  int k = -1;
  if (examId != 0) exam.reset(module_->LoadExamination(static_cast<int>(examId), nullptr));
  if (exam && !exam->entries.empty()) {
    for (const auto& e : exam->entries)
      if (e->Is12Lead()) {
        entry12 = e.get();
        break;
      }
    if (exam->entries[0]->kind & EntryKindSingleLead)
      k = 0;
    else if (exam->entries.size() >= 2 && (exam->entries[1]->kind & EntryKindSingleLead))
      k = 1;
  }
  if (!entry12 || k < 0) {
    Message(ResStr(Z8res::_NoPrognosis), mtError, 104200, mbOK);
    return;
  }
  if (hooks_.prognosis)
    hooks_.prognosis(this, exam.get(), entry12, exam->entries[std::size_t(k)].get());
}

void TArchiveECG8Form::AddRecordExecute() {
  SBAddRecord->setChecked(false);
  UpdateExamsState();
}

void TArchiveECG8Form::MSetupClick() {
  if (busy_ || !module_) return;
  if (SetupDlg) SetupDlg->ShowArchivePage(this);
  QString caption = ResStr(Z8res::_ArchiveCaption);
  const std::string centre = module_->GetMedicalCenter().name;
  if (!centre.empty()) caption += QStringLiteral(":    ") + QString::fromStdString(centre);
  setWindowTitle(caption);
  if (module_->Connected()) {
    if (!module_->DataSetPatients.Active()) module_->OpenDataSets();
    module_->DataSetExams12.Reopen();
    module_->DataSetExamsZ7_1.Reopen();
  }
  UpdatePatientsState();
  UpdateExamsState();
}
