// Saving from the single-lead analysis screen into a real embedded archive: a
// new examination saved twice, the examination row the 12-lead step already
// stored, an archived examination saved by modification, a failed write that
// leaves the archive and the save command as they were, and what OK does with
// unsaved changes and with a patient that has nothing stored.

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/modalresult.h"
#include "app/restext.h"
#include "archive/z8datamodule.h"
#include "platform/regreader.h"
#include "recording/sigscreen.h"
#include "resources/z8res.h"
#include "records/patdata.h"
#include "reports/conclusionform.h"
#include "review/analysecg1.h"
#include "records/archiveecg8.h"
#include "review/archivesaving.h"
#include "tests/app/apptestsupport.h"
#include "tests/archive/archiveapifixture.h"
#include "tests/records/recordstestsupport.h"
#include "tests/reports/reporttestsupport.h"
#include "tests/review/ecg1fixture.h"

namespace fs = std::filesystem;

namespace {

// Opens the screen's conclusion editor, appends a line and confirms it.
void AppendToConclusion(TAnalysECG1Form& form, const char* line) {
  // The watcher and its handler must be in place before the action is triggered, because the
  // editor opens inside trigger() and is reached only through this handler.
  ModalWatcher watcher;
  watcher.dialog = [line](QDialog* d) {
    auto* editor = dynamic_cast<TConclusionForm*>(d);
    // An ASSERT inside the lambda returns from the lambda only, so a wrong dialog is recorded as a
    // failure but does not stop the calling test.
    ASSERT_NE(editor, nullptr);
    editor->RichEdit1->append(QString::fromUtf8(line));
    // The click is queued so that it runs from the event loop after this handler has returned; the
    // editor is not closed while its own handler is still on the stack.
    QMetaObject::invokeMethod(editor->SBOK, "click", Qt::QueuedConnection);
  };
  form.ShowConclusion->trigger();
}

// Every test starts from a recorded examination whose patient already has a PATIENT row while the
// examination and its entries have none. The form works on raw pointers to exam_ and surface_, so
// both must outlive it.
class AnalysECG1ArchiveTest : public z8test::ArchiveApiTest {
 protected:
  void SetUp() override {
    TestApp();
    ArchiveApiTest::SetUp();
    // The screen reaches the archive through this global, so it is set only after the base SetUp
    // has made module_ available and before a form is opened.
    Z8DataModule = module_.get();
    exam_ = z8test::SingleLeadExamination("rest-11min", 120000);
    if (!exam_) GTEST_SKIP() << "no recording rest-11min";
    // Storing the patient here gives it a non-zero id, so a plain save has only the examination to
    // add. It also means that PATIENT holds one row before a test does anything.
    exam_->patient = StorePatient("Орлова Анна Петровна", 'F', 1958);
    surface_ = z8test::SingleLeadSurface(*exam_);
    surface_->SetSpeedIndex(1);
  }
  // The form goes first: closing it still uses the archive's lists as well as the examination and
  // the surface. The global is cleared next, so that it does not point at the module while the
  // base class tears down.
  void TearDown() override {
    form_.reset();
    Z8DataModule = nullptr;
    ArchiveApiTest::TearDown();
  }

  // The lookup uses the recorded examination's index. It does not fit an examination loaded from
  // the archive with the single-lead entry alone, where that entry is at index 0.
  ExaminationEntry* Entry() const { return exam_->Entry(z8test::kSingleLeadEntry); }

  // Opening must raise no message, so any text the watcher collects fails the test. The watcher
  // ends with this call, and a test that expects dialogs later needs its own. On a second call the
  // new form is built before the assignment destroys the previous one.
  TAnalysECG1Form& Open() {
    ModalWatcher watcher;
    form_ = std::make_unique<TAnalysECG1Form>(nullptr, exam_.get(), z8test::kSingleLeadEntry, surface_.get());
    form_->show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(watcher.texts.isEmpty()) << watcher.texts.join("|").toStdString();
    return *form_;
  }

  int Count(const std::string& table) { return std::stoi(One("select count(*) from " + table)); }

  // Reads back the patient number kept in the archive window's settings; 0 means that nothing has
  // been written there.
  static int PatNo() {
    return TRegReader(QString::fromUtf8(Z8res::_MainKey) + "ArchiveECG8Form")
        .ReadInteger(QString::fromUtf8(Z8res::_KeyPatNo), 0);
  }

  // Members are destroyed in reverse order, so even without TearDown the form would go before the
  // surface and the examination it points to. Keep this order.
  std::unique_ptr<Examination> exam_;
  std::unique_ptr<TSigScreen> surface_;
  std::unique_ptr<TAnalysECG1Form> form_;
};

TEST_F(AnalysECG1ArchiveTest, ANewExaminationSavedTwiceIsOneExaminationWithOneEntry) {
  TAnalysECG1Form& form = Open();
  ASSERT_EQ(form.measureResult, 1);
  ASSERT_TRUE(form.SaveToArc->isEnabled());
  EXPECT_TRUE(form.SaveToArcExecute());
  EXPECT_FALSE(form.SaveToArc->isEnabled());
  EXPECT_EQ(exam_->state, StateStored);
  EXPECT_NE(exam_->id, 0);
  EXPECT_NE(Entry()->id, 0);
  EXPECT_EQ(exam_->Entry(0)->id, 0) << "the 12-lead entry was not saved by its screen";
  EXPECT_EQ(PatNo(), exam_->patient.id);
  EXPECT_EQ(Count("EXAMINATION"), 1);
  EXPECT_EQ(Count("EXAMINATION_ENTRY"), 1);
  // One() gives the value as text, hence the comparison with a string. METHOD tells the
  // single-lead entry from the 12-lead one, which has not been stored at this point.
  EXPECT_EQ(One("select METHOD from EXAMINATION_ENTRY"), "2");
  EXPECT_EQ(Count("SIGNAL"), 1);

  // An edited conclusion of the stored examination: something to save again.
  const int examId = exam_->id, entryId = Entry()->id;
  // The successful save has just disabled the command, so finding it enabled again afterwards
  // shows that the edit itself was noticed.
  AppendToConclusion(form, "Осмотрена кардиологом");
  EXPECT_FALSE(form.SBConclusion->isDown());
  ASSERT_TRUE(form.SaveToArc->isEnabled());
  EXPECT_TRUE(form.SaveToArcExecute());
  EXPECT_NE(One("select CONCLUSION8 from EXAMINATION_ENTRY").find("Осмотрена кардиологом"), std::string::npos);
  // A changed sign: the same rows, modified, and the signals' status follows.
  form.CheckBox2->click();
  ASSERT_TRUE(form.SaveToArc->isEnabled());
  EXPECT_TRUE(form.SaveToArcExecute());
  // Unchanged ids together with unchanged row counts prove an update in place; a delete followed
  // by an insert would keep the counts but not the ids.
  EXPECT_EQ(exam_->id, examId);
  EXPECT_EQ(Entry()->id, entryId);
  EXPECT_EQ(Count("EXAMINATION"), 1);
  EXPECT_EQ(Count("EXAMINATION_ENTRY"), 1);
  EXPECT_EQ(One("select STATUS from SIGNAL"), std::to_string(StatusAtrialFibrillation));

  // What is stored loads back with the measurement of the screen.
  std::unique_ptr<Examination> loaded(module_->LoadExamination(examId, nullptr));
  ASSERT_TRUE(loaded);
  // Only the single-lead entry was saved, so it comes back at index 0, although it has another
  // index in exam_. The check also guards the Entry(0) calls below.
  ASSERT_EQ(loaded->entries.size(), 1u);
  EXPECT_EQ(loaded->Entry(0)->data7.HR7, Entry()->data7.HR7);
  EXPECT_EQ(loaded->Entry(0)->GetSignal(0)->samples, Entry()->GetSignal(0)->samples);
}

// An archived examination with both recordings, opened from the single-lead
// list of the archive window: the page it is opened from decides the variant the
// screen shows, the conclusion its editor changes and the page it prints.
TEST_F(AnalysECG1ArchiveTest, ThePageOfTheArchiveDecidesTheVariantOfTheSingleLeadEntry) {
  auto stored = z8test::SyntheticExamination('S', exam_->patient.id);
  stored->patient = exam_->patient;
  // The synthetic entry receives the real recording's samples, giving the screen a lead it can
  // measure. The two different conclusion texts set below let the test tell which of them an edit
  // reached.
  stored->entries[1]->GetSignal(0)->samples = Entry()->GetSignal(0)->samples;
  stored->entries[1]->GetSignal(0)->SetName("II");
  stored->entries[1]->data7.CONCLUSION7 = "желудочковое";
  stored->entries[1]->data8.CONCLUSION8 = "предсердное";
  module_->StoreNewExamination(*stored);
  module_->ReopenMainDataSets();

  TArchiveECG8Form archive(nullptr, module_.get());
  ArchiveECG8Form = &archive;
  // Declared after the window, this guard is destroyed before it, so the global is cleared first
  // even when an ASSERT leaves the test early.
  struct Release {
    ~Release() { ArchiveECG8Form = nullptr; }
  } release;
  archive.SetDumpRoot(QString::fromStdString((dir_ / "SAVED_ECG").string()));
  archive.resize(1400, 900);
  archive.show();
  QCoreApplication::processEvents();
  ASSERT_TRUE(module_->DataSetPatients.Locate("PATIENT_ID", FieldValue(std::int64_t(exam_->patient.id))));
  QCoreApplication::processEvents();

  // Filled by the hook and examined after it returns. An entry of -1 means that the hook did not
  // run, which is why the record is reset before each page.
  struct Seen {
    int entry = -1;
    std::string caption, conclusion7, conclusion8, page;
  } seen;
  // The hook captures this pointer by reference, so one installed hook saves each pass under the
  // name set just before it.
  const char* picture = nullptr;
  ArchiveWindowHooks hooks;
  // Runs in place of the archive window's own analysis step: it opens the real form on the
  // examination, index and surface it is handed, and copies out everything the checks need before
  // the form is destroyed.
  hooks.analyse1 = [&](QWidget*, Examination* exam, int k, TSigScreen* surface) {
    seen.entry = k;
    surface->SetPixPerCM(40.0, 40.0);
    ModalWatcher refusals;
    TAnalysECG1Form form(nullptr, exam, k, surface);
    form.resize(1200, 700);
    form.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(refusals.texts.isEmpty()) << refusals.texts.join("|").toStdString();
    seen.caption = form.windowTitle().toStdString();
    EXPECT_TRUE(SavePicture(form, picture));
    AppendToConclusion(form, "дополнено");
    seen.conclusion7 = exam->Entry(std::size_t(k))->data7.CONCLUSION7;
    seen.conclusion8 = exam->Entry(std::size_t(k))->data8.CONCLUSION8;
    const fs::path pdf = dir_ / "page.pdf";
    z8report::PrintToPdf(pdf, exam, exam->Entry(std::size_t(k)), PK_SingleLead);
    // simplified() turns line breaks and runs of spaces into single spaces, so a title is still
    // found if the PDF text wraps it.
    seen.page = z8report::PdfText(pdf).simplified().toStdString();
    return 1;
  };
  archive.SetHooks(hooks);
  archive.PageControlExams->setCurrentWidget(archive.TabSheetECG1);

  // For the ventricular row CONCLUSION7 must contain "желудочковое" plus the appended word, while
  // CONCLUSION8 must still equal "предсердное". The atrial row expects the reverse.
  const struct {
    bool ventricular;
    const char* picture;
    Z8res::ResString caption, title;
    const char* edited;
    const char* untouched;
  } pages[] = {
      {true, "analysecg1-ventricular-page.png", Z8res::_AnalysisECG7_1, Z8res::_TWA, "желудочковое", "предсердное"},
      {false, "analysecg1-atrial-page.png", Z8res::_AnalysisECG8_1, Z8res::_PR, "предсердное", "желудочковое"},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.picture);
    archive.PageControlECG1->setCurrentWidget(page.ventricular ? archive.TabSheetECG1_7 : archive.TabSheetECG1_8);
    picture = page.picture;
    seen = {};
    archive.AnalysExamExecute();
    EXPECT_EQ(seen.entry, 1);
    EXPECT_TRUE(QString::fromStdString(seen.caption).startsWith(ResStr(page.caption))) << seen.caption;
    const std::string& edited = page.ventricular ? seen.conclusion7 : seen.conclusion8;
    const std::string& other = page.ventricular ? seen.conclusion8 : seen.conclusion7;
    EXPECT_NE(edited.find(page.edited), std::string::npos) << edited;
    EXPECT_NE(edited.find("дополнено"), std::string::npos) << edited;
    // Exact equality also checks the passes against each other: the first appends to CONCLUSION7,
    // and the second expects the original text there, so an unsaved edit must not carry over.
    EXPECT_EQ(other, page.untouched);
    EXPECT_NE(seen.page.find(ResStr(page.title).toStdString()), std::string::npos) << seen.page;
  }
}

TEST_F(AnalysECG1ArchiveTest, TheExaminationRowTheTwelveLeadStepStoredIsNotAddedAgain) {
  // Puts the archive in the state left by the 12-lead step: the examination row and entry 0 exist,
  // and exam_ already carries the row's id.
  module_->AddExamination(*exam_);
  module_->AddExaminationEntry(*exam_, 0);
  const int examId = exam_->id;
  TAnalysECG1Form& form = Open();
  // Changed after the row was stored, so finding the new diagnosis there shows that the save
  // updates the existing row as well as attaching an entry to it.
  exam_->diagnose = "ИБС";
  EXPECT_TRUE(form.SaveToArcExecute());
  EXPECT_EQ(exam_->id, examId);
  EXPECT_EQ(Count("EXAMINATION"), 1);
  EXPECT_EQ(Count("EXAMINATION_ENTRY"), 2);
  EXPECT_EQ(One("select DIAGNOSE from EXAMINATION"), "ИБС");
  EXPECT_EQ(One("select count(*) from EXAMINATION_ENTRY where METHOD = 2 and EXAMINATION_ID = " +
                std::to_string(examId)),
            "1");
}

TEST_F(AnalysECG1ArchiveTest, AnArchivedExaminationIsSavedByModificationOnlyAfterAChange) {
  // Stored once, loaded back as the archive window opens it.
  ASSERT_EQ(StoreExaminationEntry(*module_, *exam_, z8test::kSingleLeadEntry, false), ArchiveSaveResult::Added);
  exam_->state = StateStored;
  std::unique_ptr<Examination> loaded(module_->LoadExamination(exam_->id, nullptr));
  ASSERT_TRUE(loaded);
  const int entryId = loaded->Entry(0)->id;
  // The fixture takes over the loaded examination so that it outlives the local form below, which
  // is destroyed when the test body ends, before TearDown.
  exam_ = std::move(loaded);
  // The loaded examination holds the single-lead entry at index 0.
  auto form = std::make_unique<TAnalysECG1Form>(nullptr, exam_.get(), 0, surface_.get());
  {
    ModalWatcher watcher;
    form->show();
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(form->measureMode, 2);
  EXPECT_FALSE(form->SaveToArc->isEnabled());
  form->CheckBox3->click();
  ASSERT_TRUE(form->SaveToArc->isEnabled());
  EXPECT_TRUE(form->SaveToArcExecute());
  EXPECT_EQ(exam_->Entry(0)->id, entryId);
  EXPECT_EQ(Count("EXAMINATION"), 1);
  EXPECT_EQ(Count("EXAMINATION_ENTRY"), 1);
  EXPECT_EQ(One("select STATUS from SIGNAL"), std::to_string(StatusAtrialFlutter));
}

TEST_F(AnalysECG1ArchiveTest, AFailedSaveLeavesTheArchiveUnchangedAndTheCommandEnabled) {
  // The exception has to exist before the trigger that names it. The trigger blocks inserts into
  // EXAMINATION_ENTRY only, so an empty EXAMINATION table afterwards shows that the whole save was
  // rolled back.
  Exec("CREATE EXCEPTION E_TEST 'injected failure'");
  Exec("CREATE TRIGGER T_NO_ENTRY FOR EXAMINATION_ENTRY BEFORE INSERT AS BEGIN EXCEPTION E_TEST; END");
  TAnalysECG1Form& form = Open();
  {
    ModalWatcher watcher;
    EXPECT_FALSE(form.SaveToArcExecute());
    ASSERT_EQ(watcher.texts.size(), 1);
    EXPECT_TRUE(watcher.texts[0].contains("injected failure")) << watcher.texts[0].toStdString();
  }
  EXPECT_TRUE(form.SaveToArc->isEnabled());
  EXPECT_EQ(Count("EXAMINATION"), 0);
  EXPECT_EQ(Count("EXAMINATION_ENTRY"), 0);
  // The ids must return to 0 along with the rows. A leftover id would make the next save modify
  // rows that are not there, and the retry at the end of this test relies on adding them.
  EXPECT_EQ(exam_->id, 0);
  EXPECT_EQ(Entry()->id, 0);
  EXPECT_EQ(exam_->state, StateRecordedNew);
  EXPECT_EQ(exam_->entries.size(), 2u);
  EXPECT_EQ(exam_->Entry(z8test::kSingleLeadEntry), Entry());

  // OK still offers to save; a save that fails again keeps the window and the patient.
  {
    ModalWatcher watcher;
    // Only the question about unsaved data is answered with Button6, which goes on to save; other
    // messages get an empty choice. Two texts are therefore expected: the question, then the
    // failure.
    watcher.choose = [](const QString& text) {
      return text.startsWith("Имеются данные") ? QStringLiteral("Button6") : QString();
    };
    form.OK->trigger();
    ASSERT_EQ(watcher.texts.size(), 2);
    EXPECT_EQ(watcher.texts[0].toStdString(), "Имеются данные, не сохраненные в архиве. Сохранить ?");
  }
  EXPECT_EQ(form.result(), 0);
  EXPECT_TRUE(form.isVisible());
  // The patient stays even though no examination is stored, because the failed save kept the
  // window open; closing without saving would remove a new patient.
  EXPECT_EQ(Count("PATIENT"), 1);

  // Once the archive takes it, the same command stores it.
  Exec("DROP TRIGGER T_NO_ENTRY");
  EXPECT_TRUE(form.SaveToArcExecute());
  EXPECT_EQ(Count("EXAMINATION_ENTRY"), 1);
}

TEST_F(AnalysECG1ArchiveTest, OkWithUnsavedChangesOnAPatientWithoutNameStaysOpen) {
  // The name is cleared before opening, so the save chosen in the first message is refused by the
  // second, before anything is written.
  exam_->patient.name.clear();
  TAnalysECG1Form& form = Open();
  ModalWatcher watcher;
  watcher.choose = [](const QString&) { return QStringLiteral("Button6"); };
  form.OK->trigger();
  ASSERT_EQ(watcher.texts.size(), 2);
  EXPECT_EQ(watcher.texts[1].toStdString(), "Не указана фамилия обследуемого. Запись в архив невозможна");
  EXPECT_EQ(form.result(), 0);
  EXPECT_TRUE(form.SaveToArc->isEnabled());
  EXPECT_EQ(Count("EXAMINATION"), 0);
}

TEST_F(AnalysECG1ArchiveTest, OkWithoutSavingRemovesANewPatientWithNothingStored) {
  // Declining to save removes the patient's row when the examination is newly recorded (1 row
  // becomes 0), but leaves a patient who was already in the archive (1 stays 1).
  const struct {
    std::uint8_t state;
    int patientsAfter;
  } cases[] = {{StateRecordedNew, 0}, {StateArchivedPatient, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    // The first case deletes the patient and the second keeps it, so each pass empties the table
    // and stores the patient again to start from exactly one row.
    Exec("delete from PATIENT");
    exam_->patient = StorePatient("Орлова Анна Петровна", 'F', 1958);
    exam_->state = c.state;
    TAnalysECG1Form& form = Open();
    ModalWatcher watcher;
    watcher.choose = [](const QString&) { return QStringLiteral("Button7"); };  // No
    form.OK->trigger();
    EXPECT_EQ(watcher.texts.size(), 1);
    EXPECT_EQ(form.result(), mrOk);
    EXPECT_EQ(Count("PATIENT"), c.patientsAfter);
    EXPECT_EQ(Count("EXAMINATION"), 0);
  }
}

TEST_F(AnalysECG1ArchiveTest, ANewPatientNeverStoredIsStoredWithTheExamination) {
  // An id of 0 marks a patient the archive does not have. The row stored by SetUp is still there,
  // so the check below counts by name and not over the whole table.
  exam_->patient.id = 0;
  exam_->patient.name = "Кузнецов Олег Игоревич";
  exam_->patient.sex = 'M';
  TAnalysECG1Form& form = Open();
  EXPECT_TRUE(form.SaveToArcExecute());
  EXPECT_NE(exam_->patient.id, 0);
  EXPECT_EQ(One("select PATIENT_ID from EXAMINATION"), std::to_string(exam_->patient.id));
  EXPECT_EQ(One("select count(*) from PATIENT where NAME = 'Кузнецов Олег Игоревич'"), "1");
}

TEST_F(AnalysECG1ArchiveTest, ACardEditAfterThePatientWasStoredIsWrittenToThatPatient) {
  TAnalysECG1Form& form = Open();
  // Saving first leaves the command disabled, so the card edit is the only change that can enable
  // it again.
  ASSERT_TRUE(form.SaveToArcExecute());
  const int patientId = exam_->patient.id;
  ASSERT_FALSE(form.SaveToArc->isEnabled());
  {
    ModalWatcher watcher;
    watcher.dialog = [](QDialog* d) {
      auto* card = dynamic_cast<TPatDataForm*>(d);
      ASSERT_NE(card, nullptr);
      card->EditName->setText(QStringLiteral("Смирнова Анна Петровна"));
      QMetaObject::invokeMethod(card->SBOk, "click", Qt::QueuedConnection);
    };
    form.ShowPatient->trigger();
  }
  EXPECT_TRUE(form.patientChanged);
  EXPECT_TRUE(form.SaveToArc->isEnabled());
  EXPECT_TRUE(form.windowTitle().endsWith("Смирнова Анна Петровна")) << form.windowTitle().toStdString();
  EXPECT_TRUE(form.SaveToArcExecute());
  // The same id and a single PATIENT row show that the new name was written over the old one and
  // did not create a second patient.
  EXPECT_EQ(exam_->patient.id, patientId);
  EXPECT_EQ(Count("PATIENT"), 1);
  EXPECT_EQ(One("select NAME from PATIENT"), "Смирнова Анна Петровна");
  EXPECT_EQ(Count("EXAMINATION"), 1);
  // Closing relocates the archive's lists on the patient and this recording.
  form_.reset();
  EXPECT_TRUE(module_->DataSetPatients.Active());
  // std::get throws if the field does not hold a 64-bit integer, so this checks both the type and
  // that the list stands on the saved patient.
  EXPECT_EQ(std::get<std::int64_t>(module_->DataSetPatients.Value("PATIENT_ID")), patientId);
}

}  // namespace
