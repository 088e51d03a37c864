// The examination data window on examinations in memory: the blood-pressure
// checks, the keyboard, the recording length and what OK writes back.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>

#include "app/formtexts.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/restext.h"
#include "model/datetime.h"
#include "model/examination.h"
#include "records/examdata.h"
#include "resources/formtextids_records.h"
#include "resources/z8res.h"
#include "tests/records/recordstestsupport.h"
#include "tests/support/windowwait.h"

namespace {

// Gives each test its own settings folder and a main form, and builds examinations in memory. A
// test fills a TExamDataForm from one of them, edits the fields, and lets the exit checks, the
// keys or OK act on them; WriteBack, called directly or through ShowExamDataForm, then puts the
// fields into that same examination, where the test reads the result.
class ExamDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    // The settings are replaced before the main form is built. The fixture's members are destroyed
    // only after TearDown has reset the form, so the replaced settings outlive it.
    settings_ = std::make_unique<ScopedSettings>(FreshTestFolder("examdata"));
    form_ = std::make_unique<TMainECGForm8>(DeviceSources{});
    MainECGForm8 = form_.get();
  }
  void TearDown() override {
    // The global is a plain pointer to what form_ owns, so it is cleared first and never points at
    // a form being destroyed.
    MainECGForm8 = nullptr;
    form_.reset();
  }

  // An examination as the new-examination road builds it: a 12-lead entry and
  // a single-lead entry whose buffer is still empty.
  static std::unique_ptr<Examination> NewExamination(std::uint8_t state) {
    auto exam = std::make_unique<Examination>();
    exam->state = state;
    exam->patient.id = 12;
    exam->patient.name = "Сидоров Сидор Сидорович";
    ExaminationEntry* e12 = exam->AddEntry();
    e12->kind = EntryKindLeads12;
    e12->GetSignal(0)->samples.resize(10000);
    ExaminationEntry* e1 = exam->AddEntry();
    e1->kind = EntryKindSingleLead;
    e1->GetSignal(0);
    return exam;
  }

  // A stored examination: its pressure, a 100000-sample rhythm recording, a doctor.
  static std::unique_ptr<Examination> LoadedExamination() {
    // Starts from the new examination and overwrites the parts a stored one has. 100000 samples
    // match neither length the window offers (120000 or 300000), so an unwanted resize would show
    // in the size, and the value 7 shows whether the contents were kept.
    auto exam = NewExamination(StateStored);
    exam->creationDate = z8::EncodeDate(2024, 3, 5) + z8::EncodeTime(9, 41, 7);
    exam->entries[0]->systPressure = 135;
    exam->entries[0]->diastPressure = 85;
    exam->entries[1]->GetSignal(0)->samples.assign(100000, 7);
    exam->doctor = Doctor(7, "Петров Петр Петрович");
    exam->diagnose = "ИБС";
    exam->comment = "Повторно";
    return exam;
  }

  std::unique_ptr<ScopedSettings> settings_;
  std::unique_ptr<TMainECGForm8> form_;
};

// --- Blood pressure -----------------------------------------------------------

struct PressureCase {
  const char* systolic;
  const char* diastolic;
  int message;  // the first message expected, 0 for none
};

TEST_F(ExamDataTest, PressureFieldsFollowTheRangesAndTheOrder) {
  // Each range is tried at its accepted edges (60 and 300, 20 and 200) and one step outside them.
  // 120/120 shows that equal values are refused too, and the last two rows hold text that is not a
  // number.
  const PressureCase cases[] = {
      {"", "", 0},
      {"60", "20", 0},
      {"300", "200", 0},
      {"59", "", Z8res::_AcceptedAPSyst},
      {"301", "", Z8res::_AcceptedAPSyst},
      {"", "19", Z8res::_AcceptedAPDiast},
      {"", "201", Z8res::_AcceptedAPDiast},
      {"120", "120", Z8res::_APDiastLessSyst},
      {"12x", "", Z8res::_APSystError},
      {"", "8-0", Z8res::_APDyastError},
  };
  for (const PressureCase& c : cases) {
    SCOPED_TRACE(std::string(c.systolic) + "/" + c.diastolic);
    // A new watcher for each case, so that texts[0] belongs to this pair and not to an earlier
    // one.
    ModalWatcher watcher;
    auto exam = NewExamination(StateNewPatient);
    TExamDataForm form(nullptr);
    form.FillFromExamination(exam.get(), true);
    form.EditAPSyst->setText(QString::fromUtf8(c.systolic));
    // The form is never shown here, so no field loses the focus by itself and the exit check is
    // called by hand.
    form.EditAPSystExit();
    form.EditAPDiast->setText(QString::fromUtf8(c.diastolic));
    form.EditAPDiastExit();
    if (c.message == 0) {
      EXPECT_TRUE(watcher.texts.isEmpty()) << watcher.texts.join('|').toStdString();
    } else {
      // An assertion that stops the test, because the lines below index the first element of the
      // lists.
      ASSERT_FALSE(watcher.texts.isEmpty());
      EXPECT_EQ(watcher.texts[0], ResStr(c.message));
      // The box says whose check it is: this window's, not the patient card's.
      EXPECT_EQ(watcher.captions[0], FormStr(FormText::Records::ExamDataCaption));
    }
  }
}

TEST_F(ExamDataTest, EmptyFieldsAreNotDefinedAndAHalfPairIsRefusedAtOk) {
  ModalWatcher watcher;
  auto exam = NewExamination(StateNewPatient);
  TExamDataForm form(nullptr);
  form.FillFromExamination(exam.get(), true);
  EXPECT_TRUE(form.EditAPSystExit());
  EXPECT_TRUE(form.EditAPDiastExit());
  EXPECT_EQ(form.systolic, NotDefined);
  EXPECT_EQ(form.diastolic, NotDefined);
  EXPECT_TRUE(form.BitBtnOkEnter());

  form.EditAPSyst->setText("130");
  form.EditAPSystExit();
  // Leaving the field with 130 alone raises nothing; the missing half is looked for only at OK.
  // The count of two messages further down relies on this.
  EXPECT_FALSE(form.BitBtnOkEnter());
  form.EditAPSyst->clear();
  // The cleared field is left again so that the form takes it as empty. Now 80 stands alone, and
  // the opposite half is the one reported.
  form.EditAPSystExit();
  form.EditAPDiast->setText("80");
  form.EditAPDiastExit();
  EXPECT_FALSE(form.BitBtnOkEnter());
  ASSERT_EQ(watcher.texts.size(), 2);
  EXPECT_EQ(watcher.texts[0], ResStr(Z8res::_NoAPDiast));
  EXPECT_EQ(watcher.texts[1], ResStr(Z8res::_NoAPSyst));
}

TEST_F(ExamDataTest, OnlyDigitsCanBeTyped) {
  auto exam = NewExamination(StateNewPatient);
  TExamDataForm form(nullptr);
  form.FillFromExamination(exam.get(), true);
  QTest::keyClicks(form.EditAPSyst, "1a2,b3");
  EXPECT_EQ(form.EditAPSyst->text(), "123");
  // Backspace turns 123 into 12; the first 9 makes 129 and the second finds the field full.
  QTest::keyClick(form.EditAPSyst, Qt::Key_Backspace);
  QTest::keyClicks(form.EditAPSyst, "99");  // three characters at most
  EXPECT_EQ(form.EditAPSyst->text(), "129");
}

// --- Keyboard -------------------------------------------------------------------

TEST_F(ExamDataTest, EscInTheFirstFieldStepsBackElsewhereItMovesBack) {
  auto exam = NewExamination(StateNewPatient);
  TExamDataForm form(nullptr);
  form.FillFromExamination(exam.get(), true);
  form.show();
  form.EditDiagnose->setFocus();
  QTest::keyClick(form.EditDiagnose, Qt::Key_Escape);
  EXPECT_TRUE(z8test::FocusChildBecomes(&form, form.EditGroup));
  EXPECT_TRUE(form.isVisible());
  // The pressure field comes first in the window, so there is nothing to move back to: Esc closes
  // the window with a result of its own, which tells the caller to go one step back.
  form.EditAPSyst->setFocus();
  QTest::keyClick(form.EditAPSyst, Qt::Key_Escape);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.result(), TExamDataForm::kModalBack);
}

TEST_F(ExamDataTest, EnterTrimsAndMovesOnCtrlEnterClosesOnlyWhenTheChecksPass) {
  ModalWatcher watcher;
  auto exam = NewExamination(StateNewPatient);
  TExamDataForm form(nullptr);
  form.FillFromExamination(exam.get(), true);
  form.show();
  form.EditDiagnose->setFocus();
  form.EditDiagnose->setText("  ИБС  ");
  QTest::keyClick(form.EditDiagnose, Qt::Key_Return);
  EXPECT_EQ(form.EditDiagnose->text(), "ИБС");
  EXPECT_TRUE(z8test::FocusChildBecomes(&form, form.EditComments));

  // A systolic value without its diastolic one: refused, and the window stays.
  form.EditAPSyst->setText("140");
  form.EditAPSystExit();
  QTest::keyClick(form.EditComments, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_TRUE(form.isVisible());
  // Exactly one message: leaving the systolic field said nothing, and Ctrl+Enter reported the
  // missing half once.
  ASSERT_EQ(watcher.texts.size(), 1);
  EXPECT_EQ(watcher.texts[0], ResStr(Z8res::_NoAPDiast));

  // A value refused on leaving its field is refused again at Ctrl+Enter.
  form.EditAPDiast->setText("210");
  // No exit check is called by hand this time: Ctrl+Enter has to take 210 from the field itself
  // and refuse it, being above 200.
  QTest::keyClick(form.EditAPDiast, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_TRUE(form.isVisible());
  ASSERT_EQ(watcher.texts.size(), 2);
  EXPECT_EQ(watcher.texts[1], ResStr(Z8res::_AcceptedAPDiast));

  form.EditAPDiast->setText("90");
  QTest::keyClick(form.EditAPDiast, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.result(), mrOk);
  // The accepted 90 has replaced the refused 210 in the form's value, not only in the field's
  // text.
  EXPECT_EQ(form.diastolic, 90);
}

// --- Recording length and writing back --------------------------------------------

TEST_F(ExamDataTest, FiveThenTwoMinutesSizeTheSingleLeadBuffer) {
  auto exam = NewExamination(StateNewPatient);
  {
    TExamDataForm form(nullptr);
    form.FillFromExamination(exam.get(), true);
    EXPECT_TRUE(form.RB2min->isChecked());
    EXPECT_TRUE(form.RB5min->isEnabled());
    form.RB5min->setChecked(true);
    // WriteBack returns whether the examination was changed; here the empty buffer gets its size.
    EXPECT_TRUE(form.WriteBack());
  }
  // Five minutes of 60 seconds at 1000 samples a second make 300000; two minutes make 120000.
  EXPECT_EQ(exam->entries[1]->GetSignal(0)->samples.size(), 300000u);
  {
    TExamDataForm form(nullptr);
    form.FillFromExamination(exam.get(), false);
    // The second form knows of the earlier choice only through the examination, so the button is
    // set from the length of the buffer.
    EXPECT_TRUE(form.RB5min->isChecked());
    form.RB2min->setChecked(true);
    EXPECT_TRUE(form.WriteBack());
  }
  EXPECT_EQ(exam->entries[1]->GetSignal(0)->samples.size(), 120000u);
  // The first OK on an empty buffer is a change of its own; the next one is not.
  TExamDataForm form(nullptr);
  form.FillFromExamination(exam.get(), false);
  EXPECT_FALSE(form.WriteBack());
}

TEST_F(ExamDataTest, OnlyASingleLeadEntryIsSized) {
  auto exam = NewExamination(StateNewPatient);
  // The entry keeps its place and its empty buffer and changes only its kind, so the kind alone
  // decides whether it is sized.
  exam->entries[1]->kind = EntryKindLeads12;
  TExamDataForm form(nullptr);
  form.FillFromExamination(exam.get(), true);
  form.RB5min->setChecked(true);
  form.WriteBack();
  EXPECT_TRUE(exam->entries[1]->GetSignal(0)->samples.empty());
}

TEST_F(ExamDataTest, ALoadedRecordingKeepsItsLengthAndItsDoctor) {
  auto exam = LoadedExamination();
  TExamDataForm form(nullptr);
  form.FillFromExamination(exam.get(), false);
  EXPECT_EQ(form.EditAPSyst->text(), "135");
  EXPECT_EQ(form.EditAPDiast->text(), "85");
  EXPECT_EQ(form.STDate->text(), " 05-03-2024 ");
  EXPECT_EQ(form.STTime->text(), " 09:41:07 ");
  // The length of a stored recording can't be chosen any more. It is the state that locks the
  // buttons: the same 100000 samples under StateArchivedPatient leave them enabled.
  EXPECT_FALSE(form.RB2min->isEnabled());
  EXPECT_FALSE(form.RB5min->isEnabled());
  EXPECT_FALSE(form.WriteBack());  // nothing edited: nothing changed

  form.EditDiagnose->setText("ИБС. Стенокардия");
  EXPECT_TRUE(form.WriteBack());
  EXPECT_EQ(exam->diagnose, "ИБС. Стенокардия");
  EXPECT_EQ(exam->entries[1]->GetSignal(0)->samples.size(), 100000u);
  // The last sample is still 7, so the buffer was neither cut nor filled anew.
  EXPECT_EQ(exam->entries[1]->GetSignal(0)->samples[99999], 7);
  // The doctor's name did not change: the doctor stays, id included.
  EXPECT_EQ(exam->doctor.id, 7);
  EXPECT_EQ(exam->doctor.name, "Петров Петр Петрович");
}

TEST_F(ExamDataTest, ANewExaminationOfAnArchivedPatientStartsEmptyEveryTime) {
  auto exam = LoadedExamination();
  // The examination still carries the old pressure, comment and recording. This state alone makes
  // the window pass over them, while the diagnosis is carried over.
  exam->state = StateArchivedPatient;
  // Both values of the flag must give the same window. Nothing is written back between the passes,
  // so the second starts from the same data.
  for (bool fresh : {true, false}) {
    TExamDataForm form(nullptr);
    form.FillFromExamination(exam.get(), fresh);
    EXPECT_TRUE(form.EditAPSyst->text().isEmpty());
    EXPECT_TRUE(form.EditAPDiast->text().isEmpty());
    EXPECT_TRUE(form.RB2min->isChecked());
    EXPECT_TRUE(form.RB2min->isEnabled());
    EXPECT_TRUE(form.EditComments->text().isEmpty());
    EXPECT_EQ(form.EditDiagnose->text(), "ИБС");
    EXPECT_EQ(form.STDate->text(), " " + DateText(z8::Today()) + " ");
    EXPECT_TRUE(form.STTime->text().isEmpty());
    EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Данные обследования - Сидоров Сидор Сидорович"));
  }
}

// Centred over the window it is opened from, the window is moved in where
// that one stands at a corner of the screen, rather than standing partly off it.
TEST_F(ExamDataTest, OverAWindowAtACornerOfTheScreenTheWindowStaysOnTheScreen) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // The second corner is set back by the opener's own size, so the opener lies inside the area: on
  // a 1920x1080 area at 0,0 it starts at 1769,979.
  for (const QPoint corner : {area.topLeft(), area.bottomRight() - QPoint(150, 100)}) {
    SCOPED_TRACE(corner.x());
    QWidget opener;
    opener.setGeometry(QRect(corner, QSize(150, 100)));
    opener.show();
    opener.activateWindow();
    // The form gets no parent, so the opener has to be the active window before the form is shown;
    // otherwise the form would not be placed over it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&opener));
    auto exam = NewExamination(StateNewPatient);
    TExamDataForm form(nullptr);
    form.FillFromExamination(exam.get(), true);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    // The frame includes the title bar and borders, which must fit on the screen as well, and is
    // measured once the window is exposed.
    const QRect frame = form.frameGeometry();
    EXPECT_TRUE(area.contains(frame)) << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                      << frame.height();
    form.hide();
  }
}

TEST_F(ExamDataTest, OkThroughTheRunFunctionReportsTheChangeAndLeavesAPicture) {
  auto exam = LoadedExamination();
  exam->state = StateArchivedPatient;
  // Emptied so that the choice of five minutes has a buffer to size.
  exam->entries[1]->GetSignal(0)->samples.clear();
  ModalWatcher watcher;
  bool pictured = false;
  // Set before the call below, which returns only when the dialog has closed; the edits and the
  // click are made from inside it.
  watcher.dialog = [&](QDialog* d) {
    auto* form = dynamic_cast<TExamDataForm*>(d);
    ASSERT_NE(form, nullptr);
    form->EditAPSyst->setText("128");
    form->EditAPDiast->setText("82");
    form->EditComments->setText("Контроль через месяц");
    form->RB5min->setChecked(true);
    // Taken before the click, which closes the window.
    pictured = SavePicture(*form, "examdata.png");
    form->BitBtnOK->click();
  };
  bool changed = false;
  EXPECT_EQ(ShowExamDataForm(nullptr, exam.get(), false, changed), mrOk);
  EXPECT_TRUE(pictured);
  EXPECT_TRUE(changed);
  EXPECT_EQ(exam->entries[0]->systPressure, 128);
  EXPECT_EQ(exam->entries[0]->diastPressure, 82);
  EXPECT_EQ(exam->comment, "Контроль через месяц");
  EXPECT_EQ(exam->entries[1]->GetSignal(0)->samples.size(), 300000u);

  // The flag is still true from the first run, so the false expected below shows that the function
  // sets it itself when the window is left without OK.
  watcher.dialog = [](QDialog* d) { dynamic_cast<TExamDataForm*>(d)->SBCancel->click(); };
  EXPECT_EQ(ShowExamDataForm(nullptr, exam.get(), false, changed), TExamDataForm::kModalLeave);
  EXPECT_FALSE(changed);
}

}  // namespace
