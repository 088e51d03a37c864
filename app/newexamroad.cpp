#include "app/newexamroad.h"

#include <memory>
#include <stdexcept>

#include "app/application.h"
#include "app/errortexts.h"
#include "app/formtexts.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/serverwait.h"
#include "app/restext.h"
#include "archive/archivefault.h"
#include "archive/z8datamodule.h"
#include "model/datetime.h"
#include "model/examination.h"
#include "platform/regreader.h"
#include "recording/inputecg1.h"
#include "recording/inputecg12.h"
#include "recording/screenelements.h"
#include "recording/sigscreen.h"
#include "records/examdata.h"
#include "records/patdata.h"
#include "resources/formtextids_archivewindow.h"
#include "resources/formtextids_road.h"
#include "resources/z8res.h"
#include "review/analysecg1.h"
#include "review/analysecg12.h"

namespace {

constexpr int kNewPatientHelpContext = 102000;
constexpr int kElectrodesHelpContext = 102300;
constexpr int kLeadCount = 12;
constexpr std::size_t kTwelveLeadSamples = 10000;  // 10 s at 1000 samples per second
constexpr int kNoLeadChosen = -1;                   // as the 12-lead analysis stores "Все"

QString Key(const char* subkey) { return QString::fromUtf8(Z8res::_MainKey) + QString::fromUtf8(subkey); }

int ElectrodePrompt(QWidget*) {
  if (!MainECGForm8) return mrAbort;  // no program window to ask through: the road is left
  return MainECGForm8->ShowMessageDlg(ResStr(Z8res::_PutElectrodes), mtConfirmation, kElectrodesHelpContext,
                                      mbOK | mbCancel | mbAbort);
}

// Copies the look the user gave the 12-lead screen onto the single-lead screen.
void TakeLook(TSigScreen& to, const TSigScreen& from) {
  to.SetSpeedIndex(from.SpeedIndex());
  to.SetAmplitudeIndex(from.AmplitudeIndex());
  to.BgndColor = from.BgndColor;
  to.Grid->BgndColor = from.BgndColor;
  to.KMV->BgndColor = from.BgndColor;
  to.Grid->GridColor = from.Grid->GridColor;
  to.Grid->Visible = from.Grid->Visible;
  to.Grid->Draw();
  to.Slider->Color = from.Slider->Color;
  to.SetLabelsColor(from.LabelsColor);
  to.LabelsVisible = from.LabelsVisible;
  to.SetCurveColor(from.ECGColor);
}

void AddCurve(TSigScreen& screen) {
  auto* curve = new TCurve;
  curve->Color = screen.ECGColor;
  screen.Curves.push_back(curve);
  screen.Labels.push_back(new TLabels);
}

// Lets the grids of a data set follow it again however the road leaves.
class ControlsHeld {
 public:
  explicit ControlsHeld(BrowseDataSet& set) : set_(set) { set_.DisableControls(); }
  ~ControlsHeld() { set_.EnableControls(); }
  ControlsHeld(const ControlsHeld&) = delete;
  ControlsHeld& operator=(const ControlsHeld&) = delete;

 private:
  BrowseDataSet& set_;
};

// One run of the road, from preparation to the end.
class RoadRun {
 public:
  RoadRun(const RoadWindows& windows, TZ8DataModule& module, QWidget* owner, bool archived)
      : w_(windows), module_(module), owner_(owner), archived_(archived),
        baseState_(archived ? StateArchivedPatient : StateNewPatient) {}

  void Run();

 private:
  enum class Step {
    PatientCard, ExaminationData, Electrodes, Recording12, Analysis12, SingleLeadPreparation, Recording1,
    Analysis1, End
  };

  void Prepare(int archivedPatientId);
  Step PatientCard();
  Step ExaminationData();
  Step Electrodes();
  Step Recording12();
  Step Analysis12();
  void SingleLeadPreparation();
  Step Recording1();
  Step Analysis1();
  void End();

  // The new patient's card's OK: stores `typed` (a patient already stored
  // gets the card's edits when `changed`); false keeps the card on screen.
  // An error is told with "Повтор", which stores again.
  bool StoreCard(Patient& typed, bool changed);
  enum class CardOutcome { Stored, Kept, Pending };  // Pending: a cut commit not settled yet
  CardOutcome StoreOnce(Patient& typed, bool changed);
  bool StoreNewPatient(Patient& typed);
  // "Повтор" or "Отмена" under the road's sentence `text`, which names the server.
  bool Ask(int text, const QString& detail = QString()) const;
  void Tell(const QString& text, MsgDlgType type) const;
  void LocatePatient();
  // The user goes back to record an entry again: its saved copy stays in the
  // archive until the new recording is saved, which replaces it in one write;
  // a road left without that save keeps the saved examination whole.
  static void RecordAgain(ExaminationEntry& entry);

  const RoadWindows& w_;
  TZ8DataModule& module_;
  QWidget* owner_;
  const bool archived_;
  const std::uint8_t baseState_;

  std::unique_ptr<Examination> exam_;
  std::unique_ptr<TSigScreen> screen12_;
  std::unique_ptr<TSigScreen> screen1_;
  bool fresh_ = true;
};

void RoadRun::Prepare(int archivedPatientId) {
  exam_ = std::make_unique<Examination>();
  exam_->state = StateNewPatient;
  exam_->leadSystem = 'S';
  exam_->creationDate = z8::Now();

  const QString screenKey = Key(Z8res::_KeySigScreen);
  screen12_ = std::make_unique<TSigScreen>(0, 0, screenKey);
  screen1_ = std::make_unique<TSigScreen>(0, 0, screenKey);

  const TRegReader setup(Key(Z8res::_Setup));
  exam_->SetDoctor(DoctorById(module_.GetDoctors(), setup.ReadInteger(Z8res::_KeyDoctorUID, 0)));

  ExaminationEntry* twelve = exam_->AddEntry();
  ExaminationEntry* single = exam_->AddEntry();

  if (archived_) {
    exam_->state = StateArchivedPatient;
    exam_->SetPatient(module_.GetPatient(archivedPatientId));
  }

  for (int lead = 0; lead < kLeadCount; ++lead) {
    twelve->GetSignal(lead);
    AddCurve(*screen12_);
  }
  twelve->GetSignal(0)->samples.resize(kTwelveLeadSamples, 0);
  screen12_->ArrangeCurves();

  single->GetSignal(0);
  AddCurve(*screen1_);
  screen1_->ArrangeCurves();

  twelve->kind = EntryKindLeads12;
  single->kind = EntryKindSingleLead;
  // A fresh card and data window are blank: only a new patient's first pass starts so.
  fresh_ = !archived_;
}

void RoadRun::Run() {
  int archivedPatientId = 0;
  if (archived_) {
    BrowseDataSet& patients = module_.DataSetPatients;
    if (!patients.Active() || patients.RecNo() < 0) return;  // no patient selected: nothing to examine
    archivedPatientId = static_cast<int>(patients.AsInteger(Z8res::_arg_PATIENT_ID));
    if (archivedPatientId <= 0) return;
  }
  Prepare(archivedPatientId);

  Step step = Step::PatientCard;
  // No window more once the program ends or a close the user asked for
  // during a wait is still to come.
  while (step != Step::End && !ProgramEnding() && !ClosePending()) {
    switch (step) {
      case Step::PatientCard: step = PatientCard(); break;
      case Step::ExaminationData: step = ExaminationData(); break;
      case Step::Electrodes: step = Electrodes(); break;
      case Step::Recording12: step = Recording12(); break;
      case Step::Analysis12: step = Analysis12(); break;
      case Step::SingleLeadPreparation:
        SingleLeadPreparation();
        step = Step::Recording1;
        break;
      case Step::Recording1: step = Recording1(); break;
      case Step::Analysis1: step = Analysis1(); break;
      case Step::End: break;
    }
  }
  End();
}

RoadRun::Step RoadRun::PatientCard() {
  bool changed = false;
  RoadWindows::CardStore store;
  RoadWindows::CardLookAhead lookAhead;
  if (!archived_) {
    store = [&](Patient& typed) { return StoreCard(typed, changed); };
    lookAhead = [this](const Patient& typed) { module_.PrecheckAhead(typed); };
  }
  if (w_.patientCard(owner_, exam_.get(), fresh_, changed, store, lookAhead) != mrOk) return Step::End;

  if (!archived_) {
    LocatePatient();
  } else if (changed) {
    Patient copy = exam_->patient;
    module_.ModifyPatient(copy, true);
    exam_->SetPatient(copy);
    ControlsHeld patients(module_.DataSetPatients);
    ControlsHeld exams(module_.DataSetExams12);
    module_.ReopenMainDataSets();
    LocatePatient();
  }
  return Step::ExaminationData;
}

bool RoadRun::StoreNewPatient(Patient& typed) {
  Patient copy = typed;
  try {
    // False: the duplicate dialog was cancelled, and the user decides again on the card.
    if (!module_.AddPatient(copy, true)) return false;
  } catch (const std::exception& e) {
    // The server may hold him: the id tells the server's answer at the next OK.
    if (z8::archive::CommitOutcomeUnknown(e)) typed.id = copy.id;
    throw;
  }
  if (copy.id == 0) {
    // Only a patient with name and birth date is stored; the card is where they are given.
    const auto text = typed.name.empty() ? Z8res::_NoName : Z8res::_NoBirthdate;
    Tell(ResStr(text), mtWarning);
    return false;
  }
  typed = copy;
  return true;
}

RoadRun::CardOutcome RoadRun::StoreOnce(Patient& typed, bool changed) {
  // A card confirmed again after the server was lost connects again first.
  module_.Reconnect();
  bool settled = false;
  if (const auto cut = module_.SettleCutWrite(typed.id, 0, {})) {
    if (cut->outcome == TZ8DataModule::CutWriteOutcome::Unknown) return CardOutcome::Pending;
    if (cut->write.mergedFrom == typed.id) {
      // The card's patient merged into the one taken in the duplicate
      // question: stored, the road goes on with that patient; not stored,
      // nothing was merged and the card is confirmed again as it is.
      const Patient taken = module_.GetPatient(cut->write.mergedInto);
      const bool merged = cut->outcome == TZ8DataModule::CutWriteOutcome::Stored;
      const int said = merged ? FormText::ArchiveWindow::CardMergeCutStored : FormText::ArchiveWindow::CardMergeCutNotStored;
      Tell(FormStr(said).arg(QString::fromStdString(taken.name)), mtInformation);
      if (merged) {
        typed = taken;
        return CardOutcome::Stored;
      }
    } else if (cut->outcome == TZ8DataModule::CutWriteOutcome::Stored) {
      settled = true;
      Tell(FormStr(FormText::Road::CardCutStored), mtInformation);
    } else {
      // Nothing of that write is there: he is stored now, as on a first OK.
      typed.id = 0;
      if (!StoreNewPatient(typed)) return CardOutcome::Kept;
      Tell(FormStr(FormText::Road::CardCutNotStored), mtInformation);
      return CardOutcome::Stored;
    }
  }
  if (typed.id == 0) return StoreNewPatient(typed) ? CardOutcome::Stored : CardOutcome::Kept;
  if (changed) {
    // The patient is stored already: the card's edits go to his row, never to
    // a second one. The duplicate question was answered when he was stored.
    Patient copy = typed;
    module_.ModifyPatient(copy, !settled);
    typed = copy;
  }
  return CardOutcome::Stored;
}

bool RoadRun::StoreCard(Patient& typed, bool changed) {
  for (;;) {
    try {
      switch (StoreOnce(typed, changed)) {
        case CardOutcome::Stored: return true;
        case CardOutcome::Kept: return false;
        case CardOutcome::Pending:
          // The server answers but still holds the connection the commit was cut on.
          if (Ask(FormText::Road::CardCommitUnknown)) continue;
          return false;
      }
    } catch (const std::exception& e) {
      // A connection made again that the server did not greet leaves it lost as well.
      const bool lost = module_.NoteServerLost(e) || module_.ServerLost();
      const QString detail = QString::fromUtf8(e.what());
      if (lost) {
        // The server may hold the patient already: "not saved" would be untrue.
        const bool unknown = z8::archive::CommitOutcomeUnknown(e) || module_.HasCutWrite(typed.id, 0, {});
        if (Ask(unknown ? FormText::Road::CardCommitUnknown : FormText::Road::CardServerLost, detail)) continue;
        return false;
      }
      if (const int held = TellPatientHeld(e); held >= 0) {
        if (held == mrRetry) continue;
        return false;
      }
      // Refused: said in its sentence, the card kept. Refused while the
      // archive waits for its owner's upgrade, "Повтор" confirms it again
      // (it stores once the owner has upgraded).
      if (!MainECGForm8) throw;
      const ErrorTexts texts = ErrorTextsOf(e);
      const auto* engine = dynamic_cast<const FbError*>(&e);
      if (engine && module_.RefusedForOwnersUpgrade(*engine)) {
        if (AskRetryOrCancel(texts.text, texts.detail) == mrRetry) continue;
        return false;
      }
      MainECGForm8->ShowMessageDlg(texts.text, mtError, 0, mbOK, texts.detail);
      return false;
    }
  }
}

bool RoadRun::Ask(int text, const QString& detail) const {
  return AskRetryOrCancel(FormStr(text).arg(QString::fromStdString(module_.ServerText())), detail) == mrRetry;
}

void RoadRun::Tell(const QString& text, MsgDlgType type) const {
  if (MainECGForm8) MainECGForm8->ShowMessageDlg(text, type, kNewPatientHelpContext, mbOK);
}

void RoadRun::LocatePatient() {
  module_.ReopenAndLocate(module_.DataSetPatients, Z8res::_arg_PATIENT_ID,
                          FieldValue(static_cast<std::int64_t>(exam_->patient.id)));
}

RoadRun::Step RoadRun::ExaminationData() {
  bool changed = false;
  const int result = w_.examinationData(owner_, exam_.get(), fresh_, changed);
  if (!archived_ && result != mrOk) {
    fresh_ = false;
    // The archive window opens at this patient.
    TRegWriter(Key("ArchiveECG8Form")).WriteInteger(Z8res::_KeyPatNo, exam_->patient.id);
  }
  if (result == mrOk) return Step::Electrodes;
  if (result == TExamDataForm::kModalBack) return Step::PatientCard;
  return Step::End;
}

RoadRun::Step RoadRun::Electrodes() {
  const int result = w_.electrodePrompt(owner_);
  if (result == mrOk) return Step::Recording12;
  if (result == mrAbort) return Step::End;
  fresh_ = false;
  return Step::ExaminationData;
}

RoadRun::Step RoadRun::Recording12() {
  if (w_.recording12(owner_, exam_.get(), screen12_.get()) != mrCancel) {
    // A new recording: its P-wave lead is still to be chosen on its analysis.
    exam_->Entry(0)->GetSignal(0)->selectedLead = kNoLeadChosen;
    return Step::Analysis12;
  }
  fresh_ = false;
  exam_->state = baseState_;
  return Step::ExaminationData;
}

RoadRun::Step RoadRun::Analysis12() {
  if (w_.analysis12(owner_, exam_.get(), screen12_.get()) == mrCancel) {
    exam_->state = baseState_;
    RecordAgain(*exam_->Entry(0));
    return Step::Recording12;
  }
  if (archived_) LocatePatient();
  return Step::SingleLeadPreparation;
}

void RoadRun::SingleLeadPreparation() {
  ExaminationEntry& twelve = *exam_->Entry(0);
  ExaminationEntry& single = *exam_->Entry(1);
  const int lead = twelve.GetSignal(0)->selectedLead;
  Signal& target = *single.GetSignal(0);
  const std::size_t n = target.samples.size();

  // Looked up, not created: a lead outside the recording must not add a signal to entry 0.
  const auto source = twelve.signals.find(lead);
  if (source != twelve.signals.end() && source->second)
    target.samples = source->second->samples;
  else
    target.samples.clear();
  target.samples.resize(n, 0);
  target.selectedLead = lead;
  target.status = twelve.GetSignal(0)->status;
  single.creationDate = z8::Now();

  TakeLook(*screen1_, *screen12_);
}

RoadRun::Step RoadRun::Recording1() {
  if (w_.recording1(owner_, exam_.get(), screen1_.get()) == mrCancel) return Step::Analysis12;
  return Step::Analysis1;
}

RoadRun::Step RoadRun::Analysis1() {
  const int result = w_.analysis1(owner_, exam_.get(), 1, screen1_.get());
  screen12_->LoadSettings();
  screen1_->LoadSettings();
  if (result == mrCancel) {
    exam_->state = baseState_;
    RecordAgain(*exam_->Entry(1));
    return Step::SingleLeadPreparation;
  }
  if (result == mrOk) return Step::End;
  // The card comes back with the patient stored: it must show him, not a blank card.
  fresh_ = false;
  return Step::PatientCard;
}

void RoadRun::RecordAgain(ExaminationEntry& entry) {
  if (entry.id == 0) return;  // nothing saved, or a replacement already pending
  entry.replacedId = entry.id;
  entry.id = 0;
}

void RoadRun::End() {
  if (archived_) LocatePatient();
  if (exam_->state == StateStored) {
    BrowseDataSet& exams = module_.DataSetExams12;
    if (exams.Active() && exams.RecordCount() > 0) exams.SetRecNo(exams.RecordCount() - 1);
  }
  TRegWriter(Key(Z8res::_Setup)).WriteInteger(Z8res::_KeyDoctorUID, exam_->doctor.id);
}

}  // namespace

RoadWindows RoadWindows::Program() {
  RoadWindows w;
  w.patientCard = [](QWidget* owner, Examination* exam, bool fresh, bool& changed, const CardStore& store,
                     const CardLookAhead& lookAhead) {
    return store ? ShowPatDataFormStoring(owner, exam, fresh, changed, store, lookAhead)
                 : ShowPatDataForm(owner, exam, fresh, changed);
  };
  w.examinationData = ShowExamDataForm;
  w.electrodePrompt = ElectrodePrompt;
  w.recording12 = RunInputECG12Form;
  w.analysis12 = RunAnalysECG12Form;
  w.recording1 = RunInputECG1Form;
  w.analysis1 = RunAnalysECG1Form;
  return w;
}

NewExamRoad::NewExamRoad(RoadWindows windows, TZ8DataModule* module)
    : windows_(std::move(windows)), module_(module) {}

void NewExamRoad::NewPatientExam(QWidget* owner) { Run(owner, false); }

void NewExamRoad::ArchivedPatientExam(QWidget* owner) { Run(owner, true); }

void NewExamRoad::Run(QWidget* owner, bool archived) {
  TZ8DataModule* module = module_ ? module_ : Z8DataModule;
  if (!module) throw std::logic_error("the examination road needs the archive");
  RoadRun(windows_, *module, owner, archived).Run();
}
