// The commands of the 12-lead analysis screen on a real recording, measured by
// the real library, saving into a real embedded archive: the save command and
// what it stores, OK with unsaved work, failures that keep the command offered,
// the QT dispersion of the entry's marks and the sign check boxes.

#include <QButtonGroup>
#include <QCheckBox>
#include <QKeyEvent>
#include <QTextEdit>
#include <QTest>
#include <QToolButton>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "model/datetime.h"
#include "platform/regreader.h"
#include "reports/conclusionform.h"
#include "review/analysecg12.h"
#include "review/correctlabels8.h"
#include "review/showpwaveparams.h"
#include "records/datasetgrid.h"
#include "tests/app/apptestsupport.h"
#include "tests/archive/archiveapifixture.h"
#include "tests/review/ecg12fixture.h"
#include "tests/support/testoutput.h"

namespace {

class AnalysECG12CommandsTest : public z8test::ArchiveApiTest {
 protected:
  void SetUp() override {
    TestApp();
    ArchiveApiTest::SetUp();
    Z8DataModule = module_.get();
    main_ = std::make_unique<TMainECGForm8>(DeviceSources{});
    MainECGForm8 = main_.get();
    SetPrintablePageWidthMM(200.0);
    exam_ = z8test::LoadEcg12("ludb-114");
    if (!exam_) GTEST_SKIP() << "no recording ludb-114";
    exam_->state = StateRecordedNew;
    exam_->patient = StorePatient("Петров Иван Сергеевич");
    exam_->Entry(0)->creationDate = exam_->creationDate;
    surface_ = z8test::MakeSurface(*exam_);
  }
  void TearDown() override {
    MainECGForm8 = nullptr;
    main_.reset();
    Z8DataModule = nullptr;
    ArchiveApiTest::TearDown();
  }

  std::unique_ptr<TAnalysECG12Form> Open() {
    auto form = std::make_unique<TAnalysECG12Form>(nullptr, exam_.get(), surface_.get());
    form->show();
    QCoreApplication::processEvents();
    return form;
  }

  int Count(const std::string& table) { return std::stoi(One("select count(*) from " + table)); }

  std::unique_ptr<TMainECGForm8> main_;
  std::unique_ptr<Examination> exam_;
  std::unique_ptr<TSigScreen> surface_;
};

TEST_F(AnalysECG12CommandsTest, SavingTwiceStoresOneExaminationAndOneEntry) {
  auto form = Open();
  ASSERT_EQ(form->measureResult, 1);
  ASSERT_TRUE(form->SaveToArc->isEnabled());
  ModalWatcher watcher;
  form->SaveToArc->trigger();
  EXPECT_TRUE(watcher.texts.isEmpty()) << watcher.texts.join("|").toStdString();
  EXPECT_FALSE(form->SaveToArc->isEnabled());
  EXPECT_EQ(Count("EXAMINATION"), 1);
  EXPECT_EQ(Count("EXAMINATION_ENTRY"), 1);
  // Eight recorded leads of lead system 'S', twelve rows of marks and of P waves.
  EXPECT_EQ(Count("SIGNAL"), 8);
  EXPECT_EQ(Count("REFPOINTS"), 12);
  // The archive window opens on this patient next time.
  EXPECT_EQ(TRegReader(QString::fromUtf8(Z8res::_MainKey) + "ArchiveECG8Form").ReadInteger("PatNo", 0),
            exam_->patient.id);

  // An edited conclusion enables the command again, and so does a sign; the
  // second save modifies the same rows.
  watcher.dialog = [](QDialog* d) {
    auto* editor = dynamic_cast<TConclusionForm*>(d);
    ASSERT_NE(editor, nullptr);
    editor->RichEdit1->moveCursor(QTextCursor::End);
    QKeyEvent key(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral(" (edited)"));
    QCoreApplication::sendEvent(editor->RichEdit1, &key);
    editor->SBOK->click();
  };
  form->ShowConclusion->trigger();
  EXPECT_TRUE(form->SaveToArc->isEnabled());
  const std::string conclusion = exam_->Entry(0)->data8.CONCLUSION8;
  EXPECT_NE(conclusion.find(" (edited)\n"), std::string::npos);
  form->CheckBox2->click();
  form->SaveToArc->trigger();
  EXPECT_FALSE(form->SaveToArc->isEnabled());
  EXPECT_EQ(Count("EXAMINATION"), 1);
  EXPECT_EQ(Count("EXAMINATION_ENTRY"), 1);
  EXPECT_EQ(One("select count(*) from SIGNAL where bin_and(STATUS, 16) = 16"), "8");
  EXPECT_EQ(One("select CONCLUSION8 from EXAMINATION_ENTRY"), conclusion);
  // The measured conclusion's headings are still headings.
  EXPECT_NE(conclusion.find('\a'), std::string::npos);

  // What was stored loads back with the measurement and the marks.
  std::unique_ptr<Examination> loaded(module_->LoadExamination(exam_->id, nullptr));
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(loaded->entries.size(), 1u);
  EXPECT_EQ(loaded->entries[0]->data7.HR7, exam_->Entry(0)->data7.HR7);
  EXPECT_EQ(loaded->entries[0]->data8.CONCLUSION8, exam_->Entry(0)->data8.CONCLUSION8);
  EXPECT_EQ(loaded->entries[0]->GetQRSData(6)->complexes[0][RP_TEnd].position,
            exam_->Entry(0)->GetQRSData(6)->complexes[0][RP_TEnd].position);
}

TEST_F(AnalysECG12CommandsTest, AFailedSaveKeepsTheCommandOfferedAndTheWindowOpen) {
  auto form = Open();
  // A lead name the archive cannot hold makes the last signal row fail.
  exam_->Entry(0)->GetSignal(11)->name = "1234";
  ModalWatcher watcher;
  watcher.choose = [](const QString&) { return QStringLiteral("Button6"); };  // Yes
  form->SaveToArc->trigger();
  ASSERT_EQ(watcher.texts.size(), 1);
  EXPECT_TRUE(form->SaveToArc->isEnabled());
  EXPECT_EQ(Count("EXAMINATION"), 0);
  EXPECT_EQ(Count("SIGNAL"), 0);
  EXPECT_EQ(exam_->id, 0);

  // OK offers the save again; it fails again and the window stays.
  form->RGLeadsButtons->button(2)->click();
  form->OKExecute();
  ASSERT_EQ(watcher.texts.size(), 3);
  EXPECT_EQ(watcher.texts[1].toStdString(), "Имеются данные, не сохраненные в архиве. Сохранить ?");
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(Count("EXAMINATION"), 0);

  // Repaired, the next OK saves and closes.
  exam_->Entry(0)->GetSignal(11)->name = "11";
  form->OKExecute();
  EXPECT_EQ(form->result(), mrOk);
  EXPECT_EQ(Count("EXAMINATION_ENTRY"), 1);
}

TEST_F(AnalysECG12CommandsTest, OkWithUnsavedWork) {
  struct Case {
    const char* name;
    std::string patientName;
    const char* answer;  // to "save?"
    bool closes;
    int exams;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"No closes without saving", "Петров Иван Сергеевич", "Button7", true, 0,
       {"Имеются данные, не сохраненные в архиве. Сохранить ?"}},
      {"Yes saves and closes", "Петров Иван Сергеевич", "Button6", true, 1,
       {"Имеются данные, не сохраненные в архиве. Сохранить ?"}},
      {"Yes without a name stays open", "", "Button6", false, 0,
       {"Имеются данные, не сохраненные в архиве. Сохранить ?",
        "Не указана фамилия обследуемого. Запись в архив невозможна"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (exam_->id != 0) module_->DeleteExamination(exam_->id);
    exam_->id = 0;
    exam_->Entry(0)->id = 0;
    exam_->patient.name = c.patientName;
    auto form = Open();
    form->RGLeadsButtons->button(2)->click();  // II: a lead is chosen
    ModalWatcher watcher;
    watcher.choose = [&c](const QString&) { return QString::fromLatin1(c.answer); };
    form->OKExecute();
    QStringList expected;
    for (const std::string& t : c.texts) expected << QString::fromStdString(t);
    EXPECT_EQ(watcher.texts, expected);
    EXPECT_EQ(form->result(), c.closes ? mrOk : 0);
    EXPECT_EQ(Count("EXAMINATION"), c.exams);
    if (c.closes) {
      EXPECT_EQ(exam_->Entry(0)->GetSignal(0)->selectedLead, 1);
    }
  }
}

TEST_F(AnalysECG12CommandsTest, OkAsksForALeadOnTheRoadOnly) {
  const struct {
    std::uint8_t state;
    bool asks;
  } cases[] = {{StateNewPatient, false}, {StateRecordedNew, true}, {StateArchivedPatient, true}, {StateStored, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    exam_->state = c.state;
    auto form = Open();
    form->SaveToArc->setEnabled(false);  // nothing unsaved: only the lead question
    ModalWatcher watcher;
    form->OKExecute();
    EXPECT_EQ(watcher.texts.size(), c.asks ? 1 : 0);
    if (c.asks) {
      EXPECT_EQ(watcher.texts[0].toStdString(), "Выберите отведение с наиболее информативным положительным зубцом P");
    }
    EXPECT_EQ(form->result(), c.asks ? 0 : mrOk);
  }
}

TEST_F(AnalysECG12CommandsTest, TheFirstSaveFillsThePWaveTable) {
  // On the road the archive's patient list stands on the patient, whose
  // 12-lead list is still empty when the analysis opens.
  module_->ReopenAndLocate(module_->DataSetPatients, "PATIENT_ID",
                           FieldValue(static_cast<std::int64_t>(exam_->patient.id)));
  ASSERT_EQ(module_->DataSetExams12.RecordCount(), 0);
  auto form = Open();
  ASSERT_EQ(form->measureResult, 1);
  ModalWatcher watcher;
  form->SaveToArc->trigger();
  ASSERT_TRUE(watcher.texts.isEmpty()) << watcher.texts.join("|").toStdString();
  EXPECT_EQ(module_->DataSetExams12.AsInteger("EXAMINATION_ENTRY_ID"), exam_->Entry(0)->id);

  TShowPWaveParamsForm table(form.get());
  table.show();
  QCoreApplication::processEvents();
  const QAbstractItemModel* m = table.GridPWaves->model();
  ASSERT_EQ(m->rowCount(), 5);
  const char* leads[] = {"I", "II", "III", "aVF", "V1"};
  for (int r = 0; r < 5; ++r) EXPECT_EQ(m->index(r, 0).data().toString().toStdString(), leads[r]);
  const auto out = z8test::TestOutputFolder();
  EXPECT_TRUE(table.grab().save(QString::fromStdString((out / "pwave-after-first-save.png").string())));
}

TEST_F(AnalysECG12CommandsTest, AnArchivedExaminationIsSavedByModification) {
  {
    auto form = Open();
    form->SaveToArc->trigger();
  }
  ASSERT_GT(exam_->id, 0);
  std::unique_ptr<Examination> loaded(module_->LoadExamination(exam_->id, nullptr));
  ASSERT_NE(loaded, nullptr);
  auto surface = z8test::MakeSurface(*loaded);
  TAnalysECG12Form form(nullptr, loaded.get(), surface.get());
  form.show();
  QCoreApplication::processEvents();
  EXPECT_FALSE(form.SaveToArc->isEnabled());
  form.CheckBox3->click();  // flutter
  ASSERT_TRUE(form.SaveToArc->isEnabled());
  form.SaveToArc->trigger();
  EXPECT_FALSE(form.SaveToArc->isEnabled());
  EXPECT_EQ(Count("EXAMINATION"), 1);
  EXPECT_EQ(Count("EXAMINATION_ENTRY"), 1);
  EXPECT_EQ(One("select count(*) from SIGNAL where bin_and(STATUS, 32) = 32"), "8");
}

TEST_F(AnalysECG12CommandsTest, QtDispersionOverTheLeadsWithBothMarks) {
  auto form = Open();
  ExaminationEntry* e = exam_->Entry(0);
  auto marks = [e](int lead, int qrsOnset, int tEnd) {
    std::vector<RefPoint> complex;
    for (int kind = 0; kind < 7; ++kind) complex.emplace_back(kind, NotDefined, 0, 0, 0);
    complex[RP_QRSBeg].position = qrsOnset;
    complex[RP_TEnd].position = tEnd;
    e->GetQRSData(lead)->complexes = {complex};
  };
  for (int lead = 0; lead < 12; ++lead) marks(lead, NotDefined, NotDefined);
  EXPECT_EQ(form->CalcQTDispersion(), NotDefined);
  marks(0, 300, 680);   // QT 380
  marks(4, 310, 710);   // 400
  marks(9, 290, 710);   // 420
  marks(10, 300, NotDefined);  // no T end
  marks(11, 0, 650);           // no QRS onset
  EXPECT_EQ(form->CalcQTDispersion(), 40);
  e->GetQRSData(7)->complexes.clear();  // a lead without marks is skipped
  EXPECT_EQ(form->CalcQTDispersion(), 40);
}

TEST_F(AnalysECG12CommandsTest, SignBoxesSetTheirBitsOnEveryLead) {
  auto form = Open();
  const int base = exam_->Entry(0)->GetSignal(0)->status;
  const struct {
    QCheckBox* box;
    int expected;  // the sign bits after the click
  } steps[] = {
      {form->CheckBox3, StatusAtrialFlutter},
      {form->CheckBox2, StatusAtrialFibrillation},  // fibrillation clears flutter
      {form->CheckBox3, StatusAtrialFlutter},       // and back
      {form->CheckBox3, 0},
      {form->CheckBox1, StatusPacemaker},
  };
  const int signs = StatusPacemaker | StatusAtrialFibrillation | StatusAtrialFlutter;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.expected);
    form->SaveToArc->setEnabled(false);
    step.box->click();
    EXPECT_TRUE(form->SaveToArc->isEnabled());
    EXPECT_FALSE(form->CheckBox2->isChecked() && form->CheckBox3->isChecked());
    for (int lead = 0; lead < 12; ++lead)
      EXPECT_EQ(exam_->Entry(0)->GetSignal(lead)->status, (base & ~signs) | step.expected) << lead;
  }
  // The pacemaker sign measured again: only the heart rate, no mark correction.
  EXPECT_FALSE(form->SBCorrectLabels->isEnabled());
}

}  // namespace

namespace {

TEST_F(AnalysECG12CommandsTest, TheWindowCommandsOpenTheirWindowsWithTheirButtonPressed) {
  auto form = Open();
  form->SaveToArc->setEnabled(false);
  const struct {
    QAction* action;
    QToolButton* button;
    const char* window;
  } commands[] = {
      {form->ShowPWaveData, form->SBPWave, "ShowPWaveParamsForm"},
      {form->ShowConclusion, form->SBConclusion, "ConclusionForm"},
      {form->ShowInitData, form->SBInitData, "ExamDataForm"},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(c.window);
    ModalWatcher watcher;
    QString opened;
    bool pressed = false;
    watcher.dialog = [&](QDialog* d) {
      opened = d->objectName();
      pressed = c.button->isDown();
      QMetaObject::invokeMethod(d, [d] { d->reject(); }, Qt::QueuedConnection);
    };
    c.action->trigger();
    EXPECT_EQ(opened.toStdString(), c.window);
    EXPECT_TRUE(pressed);
    EXPECT_FALSE(c.button->isDown());
  }
  // Left without a change: nothing new to save.
  EXPECT_FALSE(form->SaveToArc->isEnabled());
}

}  // namespace

namespace {

TEST_F(AnalysECG12CommandsTest, ACorrectionTakenBackMovesTheEntrysMarksOnlyWhenOneMoved) {
  auto form = Open();
  ASSERT_EQ(form->measureResult, 1);
  auto shownTEnd = [this](int lead) -> RefPoint& { return surface_->Labels[std::size_t(lead)]->Complexes[0][RP_TEnd]; };
  auto storedTEnd = [this](int lead) -> RefPoint& { return exam_->Entry(0)->GetQRSData(lead)->complexes[0][RP_TEnd]; };
  ASSERT_NE(storedTEnd(3).position, NotDefined);
  const int original = storedTEnd(3).position;
  form->SaveToArc->setEnabled(false);

  // OK without a moved mark: nothing happens.
  form->TakeCorrectedMarks(mrOk);
  EXPECT_FALSE(form->SaveToArc->isEnabled());

  // Cancel: the surface gets the entry's marks back.
  shownTEnd(3).position = original + 30;
  form->TakeCorrectedMarks(mrCancel);
  EXPECT_EQ(shownTEnd(3).position, original);
  EXPECT_FALSE(form->SaveToArc->isEnabled());

  // OK with a moved T end: the entry takes it and keeps it through the
  // measurement that follows.
  shownTEnd(3).position = original + 30;
  form->TakeCorrectedMarks(mrOk);
  EXPECT_EQ(storedTEnd(3).position, original + 30);
  EXPECT_EQ(shownTEnd(3).position, original + 30);
  EXPECT_EQ(form->measureResult, 1);
  EXPECT_TRUE(form->SaveToArc->isEnabled());
  EXPECT_NE(exam_->Entry(0)->data7.DQT_T, NotDefined);
}

}  // namespace

namespace {

TEST_F(AnalysECG12CommandsTest, AChangedPatientLeavesTheArchiveListsOnHimAndThisRecording) {
  // Patients listed before and after him by name.
  StorePatient("Агеев Андрей");
  StorePatient("Яковлев Яков");
  {
    auto form = Open();
    form->SaveToArc->trigger();
    ASSERT_GT(exam_->Entry(0)->id, 0);
    form->patientChanged = true;  // as the card reports an edit
    module_->DataSetPatients.First();
  }
  ASSERT_TRUE(module_->DataSetPatients.Active());
  EXPECT_EQ(module_->DataSetPatients.AsInteger("PATIENT_ID"), exam_->patient.id);
  EXPECT_EQ(module_->DataSetExams12.AsInteger("EXAMINATION_ENTRY_ID"), exam_->Entry(0)->id);
  EXPECT_FALSE(module_->DataSetPatients.ControlsDisabled());
  EXPECT_FALSE(module_->DataSetExams12.ControlsDisabled());
}

}  // namespace

namespace {

TEST_F(AnalysECG12CommandsTest, TheCorrectionWindowWorksOnTheComplexesAndHandsItsResultBack) {
  auto form = Open();
  ASSERT_EQ(form->measureResult, 1);
  ASSERT_TRUE(form->CorrectLabels->isEnabled());
  const int screenSpeed = surface_->SpeedIndex();
  const int tEnd = exam_->Entry(0)->GetQRSData(3)->complexes[0][RP_TEnd].position;
  ASSERT_NE(tEnd, NotDefined);

  // Cancelled after a QT typed 30 ms longer: nothing of it remains.
  const struct {
    bool accept;
    int expectedTEnd;
  } cases[] = {{false, tEnd}, {true, tEnd + 30}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accept);
    form->SaveToArc->setEnabled(false);
    ModalWatcher watcher;
    int openedAtSpeed = -1;
    watcher.dialog = [&](QDialog* d) {
      // The wait window of the measurement that follows comes and goes by itself.
      auto* correction = dynamic_cast<TCorrectLabels8Form*>(d);
      if (!correction) return;
      openedAtSpeed = surface_->SpeedIndex();
      correction->TableQT->Post(3, correction->TableQT->Value(3) + 30);
      correction->SlowExecute();  // the user's own speed for the complexes
      (c.accept ? correction->SBOK : correction->SBEscape)->click();
    };
    form->CorrectLabels->trigger();
    EXPECT_EQ(exam_->Entry(0)->GetQRSData(3)->complexes[0][RP_TEnd].position, c.expectedTEnd);
    EXPECT_EQ(surface_->Labels[3]->Complexes[0][RP_TEnd].position, c.expectedTEnd);
    EXPECT_EQ(form->SaveToArc->isEnabled(), c.accept);
    EXPECT_FALSE(form->SBCorrectLabels->isDown());
    // The complexes' speed is remembered; the screen gets its own back.
    EXPECT_EQ(form->complexesSpeedIndex, openedAtSpeed - 1);
    EXPECT_EQ(surface_->SpeedIndex(), screenSpeed);
  }
  EXPECT_EQ(form->measureResult, 1);
}

}  // namespace
