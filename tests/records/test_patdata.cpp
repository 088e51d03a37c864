// The patient card on a real embedded archive (its country list): the age
// label and its limits, the card sizes, what OK writes back, the country a
// patient keeps, and the picture of a filled card.

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <cmath>

#include <gtest/gtest.h>

#include "app/application.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "model/datetime.h"
#include "model/examination.h"
#include "platform/regreader.h"
#include "records/patdata.h"
#include "resources/z8res.h"
#include "tests/app/apptestsupport.h"
#include "tests/archive/archiveapifixture.h"
#include "tests/support/picturechecks.h"
#include "tests/support/windowwait.h"
#include "tests/support/testoutput.h"

namespace {

// Drives the patient card form on a live archive and compares what its widgets show with what it
// writes back. Each test builds a card over the one shared examination, then works it through
// widget calls, key presses or its own handlers and reads the widgets, the examination and the
// caught message texts. Tests that look at the laid-out window set the size first, then arrange
// the rows, show the card and let pending events run. The archive module is reached through a
// global pointer, which is valid only between set-up and tear-down.
class PatDataTest : public z8test::ArchiveApiTest {
 protected:
  void SetUp() override {
    TestApp();
    ArchiveApiTest::SetUp();
    // The global only borrows the module; module_ keeps ownership, so it is set after the base
    // set-up and must not outlive the fixture.
    Z8DataModule = module_.get();
    exam_.patient.name = "Сидорова Мария Ивановна";
    exam_.patient.sex = 'F';
    exam_.patient.birthDate = z8::EncodeDate(1961, 4, 12);
    exam_.patient.SetPrivateCode("A-1047");
    exam_.patient.SetCountryCode("RU");
    exam_.patient.SetCity("Самара");
    exam_.patient.SetAddressLine1("ул. Ленинградская, 14");
    exam_.patient.SetAddressLine2("кв. 27");
    exam_.patient.SetPostalCode("443099");
    exam_.patient.SetPhone1("+7 846 332-14-07");
    exam_.patient.SetMobile("+7 927 101-22-33");
    exam_.patient.SetEmail("sidorova@example.ru");
    exam_.state = StateStored;
    exam_.creationDate = z8::EncodeDate(2026, 3, 2) + z8::EncodeTime(10, 15, 30);
  }
  void TearDown() override {
    // Cleared before the base tear-down, so the global is never left pointing at a module released
    // there.
    Z8DataModule = nullptr;
    ArchiveApiTest::TearDown();
  }

  // A card over exam_, arranged and filled as ShowPatDataForm does.
  std::unique_ptr<TPatDataForm> Card(bool fresh = false) {
    // The form gets no Qt parent, so the unique_ptr is its only owner. Tests that change the size
    // afterwards call ArrangeRows again.
    auto card = std::make_unique<TPatDataForm>(nullptr);
    card->ArrangeRows();
    card->FillFromExamination(&exam_, fresh);
    return card;
  }

  // Writes a day number in the dd-mm-yyyy form the birth date field takes: 12 April 1961 becomes
  // "12-04-1961".
  static QString Text(double day) {
    const z8::DateParts p = z8::DecodeDateTime(day);
    return QString::asprintf("%02d-%02d-%04d", p.day, p.month, p.year);
  }

  // GoogleTest builds a new fixture object for each test, so changes one test makes to the patient
  // or the state do not reach the next.
  Examination exam_;
};

TEST(PatDataAge, TheAgeWordFollowsRussianNumberAgreement) {
  TestApp();
  // The last digit decides except in the teens: 21 goes with 1 and 22 with 2, but 11 and 14 take
  // the word of 5. Fractions are covered too: 0.6 takes the word of 1, 0.2 does not.
  const struct {
    double age;
    const char* word;
  } table[] = {{1, " год"},   {21, " год"},  {0.6, " год"},  {2, " года"}, {3, " года"},  {4, " года"},
               {22, " года"}, {5, " лет"},   {11, " лет"},   {14, " лет"}, {20, " лет"},  {25, " лет"},
               {30, " лет"},  {100, " лет"}, {0.2, " лет"}};
  for (const auto& row : table) EXPECT_EQ(TPatDataForm::YearsWord(row.age).toStdString(), row.word) << row.age;
}

// The age is written with the decimal separator of the interface language,
// whatever the system's locale: "(21,3 год)" in a Russian window.
TEST(PatDataAge, TheAgeTakesTheDecimalSeparatorOfTheInterfaceLanguage) {
  TestApp();
  // A default-constructed QLocale copies the current default. It and the language are kept because
  // both settings hold for the whole process and would leak into later tests.
  const QLocale before;
  const int language = LanguageIdentifier();
  const struct {
    // Only the separator differs between the two rows; the age word stays Russian in both.
    int language;
    const char* age21;
    const char* age06;
  } table[] = {{1049, "(21,3 год)", "(0,6 год)"}, {1033, "(21.3 год)", "(0.6 год)"}};
  // Two system locales times two languages gives four runs. The C locale writes a point and the
  // Russian one a comma, so a caption that followed the system would fail in one run for each
  // language.
  for (const QLocale& system : {QLocale::c(), QLocale(QLocale::Russian, QLocale::Russia)}) {
    QLocale::setDefault(system);
    for (const auto& row : table) {
      SCOPED_TRACE(std::to_string(row.language) + " under " + system.name().toStdString());
      SetLanguageIdentifier(row.language);
      EXPECT_EQ(TPatDataForm::AgeCaption(21.3).toStdString(), row.age21);
      // The caption keeps one decimal, so 0.55 is shown as 0.6.
      EXPECT_EQ(TPatDataForm::AgeCaption(0.55).toStdString(), row.age06);
    }
  }
  // The checks above are EXPECT and do not leave the test, so the settings are restored even after
  // a failed row.
  SetLanguageIdentifier(language);
  QLocale::setDefault(before);
}

TEST_F(PatDataTest, ALoadedExaminationCountsTheAgeToItsOwnDate) {
  auto card = Card();
  EXPECT_EQ(card->STDate->text(), " 02-03-2026 ");
  EXPECT_EQ(card->STTime->text(), " 10:15:30 ");
  EXPECT_TRUE(card->RxClock1->isHidden());
  // From 12-04-1961 to 02-03-2026 is 64 full years and 324 days, about 64.89, which the label
  // rounds to 64,9. Counting to today instead would make this value drift.
  EXPECT_NEAR(card->age, 64.9, 0.05);
  EXPECT_EQ(card->LabelYears->text(), QString::fromUtf8("(64,9 лет)"));
  EXPECT_EQ(card->MaskEditBirthDate->displayText(), "12-04-1961");
  // The country code is the item's data; the visible text is separate.
  EXPECT_EQ(card->ComboBoxCountry->currentData().toString(), "RU");
}

TEST_F(PatDataTest, BirthDatesOutsideZeroToHundredYearsAndPartDatesAreRefused) {
  exam_.state = StateNewPatient;  // counted to today
  auto card = Card();
  ModalWatcher watcher;
  const double today = z8::Today();
  // The last birth day the program's own calendar still counts as 100 years or less.
  double oldest = today - 36400;
  while (TMainECGForm8::YearsBetween(oldest - 1, today) <= 100.0) oldest -= 1;
  // The search starts 36400 days back, about 99.7 years, and steps one day at a time while the
  // next older day still counts as 100 years or less. If even the starting day were over the limit
  // the loop would not run at all, and this check would catch it.
  ASSERT_LE(TMainECGForm8::YearsBetween(oldest, today), 100.0);
  struct Case {
    QString text;
    const char* message;  // empty: accepted
  };
  // The limits are tested in pairs one day apart: oldest and the day before it, today and
  // tomorrow. Then come a two-digit year, a day that does not exist and a year far out of range.
  // The full text given for the day before oldest is not compared; that row is matched by its
  // beginning only.
  const Case cases[] = {
      {Text(oldest), ""},
      {Text(oldest - 1), "Возраст 100 лет не входит в допустимый диапазон 0-100 лет"},
      {Text(today + 1), "Допустимый возраст: 0-100 лет"},
      {Text(today), ""},
      {QStringLiteral("12-05-19"), "Дата рождения введена не полностью или неверно"},
      {QStringLiteral("31-02-1970"), "Дата рождения введена не полностью или неверно"},
      {QStringLiteral("01-01-1890"), "Допустимый возраст: 0-100 лет"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    watcher.texts.clear();
    // In the middle size both size buttons are enabled, so finding them disabled below can only
    // come from the refused date. The state is set again for each row because a refusal leaves
    // them disabled.
    card->SetCardState(1);
    card->MaskEditBirthDate->setText(c.text);
    // Setting the text does not move the focus, so the handler for leaving the field is called
    // directly.
    card->MaskEditBirthDateExit();
    // Gives queued events time to run, so that a message raised late is still counted for this
    // row.
    QTest::qWait(30);
    if (std::string(c.message).empty()) {
      EXPECT_TRUE(watcher.texts.isEmpty()) << watcher.texts.join("|").toStdString();
      EXPECT_FALSE(card->LabelYears->isHidden());
      EXPECT_TRUE(card->SBMore->isEnabled());
      EXPECT_TRUE(card->SBLess->isEnabled());
    } else {
      // ASSERT, because texts[0] is read next and must exist.
      ASSERT_EQ(watcher.texts.size(), 1);
      // The age in the message is the one the program computed: at most 4 digits.
      if (c.text == Text(oldest - 1))
        EXPECT_TRUE(watcher.texts[0].startsWith(QString::fromUtf8("Возраст 100"))) << watcher.texts[0].toStdString();
      else
        EXPECT_EQ(watcher.texts[0].toStdString(), c.message);
      EXPECT_TRUE(card->LabelYears->isHidden());
      EXPECT_FALSE(card->SBMore->isEnabled());
      EXPECT_FALSE(card->SBLess->isEnabled());
    }
  }
  // An empty date is no error: the placeholder, and 0 stored.
  watcher.texts.clear();
  card->MaskEditBirthDate->clear();
  card->MaskEditBirthDateExit();
  EXPECT_TRUE(watcher.texts.isEmpty());
  // With no birth date there is no age to count, so question marks stand in its place.
  EXPECT_EQ(card->LabelYears->text(), QString::fromUtf8("(??? лет)"));
  card->WriteBack(&exam_);
  // The stored date goes from 1961 to 0, which is itself a change.
  EXPECT_TRUE(card->changed);
  EXPECT_EQ(exam_.patient.birthDate, 0.0);
}

TEST_F(PatDataTest, SizesCycleShortMediumLongAndBackShowingTheirRows) {
  auto card = Card();
  card->SetCardState(0);
  card->ArrangeRows();
  card->show();
  // Reads the widget's own hidden flag, so the answer does not depend on whether the window is on
  // screen.
  auto shown = [&](QWidget* w) { return !w->isHidden(); };
  std::vector<int> heights;
  // A walk through the sizes 0, 1, 2, 1, 0. The null click in the first row checks the starting
  // size without pressing anything.
  const struct {
    void (TPatDataForm::*click)();
    int state;
    // Whether each button is enabled: "less" is off at size 0 and "more" at size 2, so the state
    // cannot leave the range 0 to 2.
    bool more, less;
    bool code, country, address, phone1, email;
  } steps[] = {
      {nullptr, 0, true, false, false, false, false, false, false},
      {&TPatDataForm::SBMoreClick, 1, true, true, true, false, true, true, false},
      {&TPatDataForm::SBMoreClick, 2, false, true, true, true, true, true, true},
      {&TPatDataForm::SBLessClick, 1, true, true, true, false, true, true, false},
      {&TPatDataForm::SBLessClick, 0, true, false, false, false, false, false, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.state);
    // unique_ptr has no ->* operator, so the member pointer is called through the raw pointer.
    if (s.click) (card.get()->*s.click)();
    // The layout must settle before the height is read below.
    QCoreApplication::processEvents();
    EXPECT_EQ(card->cardState, s.state);
    EXPECT_EQ(card->SBMore->isEnabled(), s.more);
    EXPECT_EQ(card->SBLess->isEnabled(), s.less);
    EXPECT_EQ(shown(card->EditPrivateCode), s.code);
    EXPECT_EQ(shown(card->ComboBoxCountry), s.country);
    EXPECT_EQ(shown(card->EditAddressLine1), s.address);
    EXPECT_EQ(shown(card->EditAddressLine2), s.address);
    EXPECT_EQ(shown(card->EditPhone1), s.phone1);
    EXPECT_EQ(shown(card->EditEMail), s.email);
    EXPECT_TRUE(shown(card->EditName));
    EXPECT_TRUE(shown(card->MaskEditBirthDate));
    heights.push_back(card->height());
  }
  EXPECT_LT(heights[0], heights[1]);
  EXPECT_LT(heights[1], heights[2]);
  // Going back must give exactly the earlier heights: steps 1 and 3 are both the medium size,
  // steps 0 and 4 both the short one.
  EXPECT_EQ(heights[1], heights[3]);
  EXPECT_EQ(heights[0], heights[4]);
  card->hide();
  // The card is destroyed before the stored size is read back. The default of -1 tells a missing
  // entry from a stored 0.
  card.reset();
  // The last size is stored and a new card opens with it.
  EXPECT_EQ(TRegReader(QString::fromUtf8(Z8res::_MainKey) + "PatCard").ReadInteger("PatCardState", -1), 0);
}

TEST_F(PatDataTest, OkWritesBackOnlyWhatChanged) {
  Patient before = exam_.patient;
  {
    auto card = Card();
    card->WriteBack(&exam_);
    EXPECT_FALSE(card->changed);
  }
  EXPECT_EQ(exam_.patient.name, before.name);
  {
    auto card = Card();
    // Only the sex is touched, so the e-mail, postal code and birth date compared below must come
    // through the write unchanged.
    card->RBMale->setChecked(true);
    card->WriteBack(&exam_);
    EXPECT_TRUE(card->changed);
  }
  EXPECT_EQ(exam_.patient.sex, 'M');
  EXPECT_EQ(exam_.patient.GetEmail(), before.GetEmail());
  EXPECT_EQ(exam_.patient.GetPostalCode(), before.GetPostalCode());
  EXPECT_EQ(exam_.patient.birthDate, before.birthDate);

  // Through the modal run: OK without any change reports nothing.
  ModalWatcher watcher;
  // The close is queued, so it runs from the event loop after this callback has returned.
  watcher.dialog = [](QDialog* d) { QMetaObject::invokeMethod(d, [d] { d->done(mrOk); }, Qt::QueuedConnection); };
  // Starts as true, so the false expected below proves that the call wrote it.
  bool changed = true;
  EXPECT_EQ(ShowPatDataForm(nullptr, &exam_, false, changed), mrOk);
  EXPECT_FALSE(changed);
}

TEST_F(PatDataTest, ACountryTheArchiveDoesNotListIsKept) {
  exam_.patient.SetCountryCode("ZZ");
  auto card = Card();
  EXPECT_EQ(card->ComboBoxCountry->currentData().toString(), "ZZ");
  // Guards the reading of item 1: the unlisted "ZZ" takes index 0, and the archive's own countries
  // follow it.
  ASSERT_GT(card->ComboBoxCountry->count(), 1);
  EXPECT_EQ(card->ComboBoxCountry->currentIndex(), 0);
  // The expected code is read from the list, so the test does not depend on which country comes
  // first in the archive.
  const QString listed = card->ComboBoxCountry->itemData(1).toString();
  card->WriteBack(&exam_);
  EXPECT_FALSE(card->changed);
  EXPECT_EQ(exam_.patient.GetCountryCode(), "ZZ");
  // Choosing a listed country does change it.
  card->ComboBoxCountry->setCurrentIndex(1);
  card->WriteBack(&exam_);
  EXPECT_TRUE(card->changed);
  EXPECT_EQ(exam_.patient.GetCountryCode(), listed.toStdString());
}

TEST_F(PatDataTest, AFreshCardOffersTheLastPrivateCodeSelected) {
  {
    // The code is only typed, with no write back; destroying this card at the end of the block is
    // enough to keep it for the next one.
    auto card = Card();
    card->EditPrivateCode->setText("B-2231");
  }  // closing stores the code, whatever the result
  exam_.state = StateNewPatient;
  auto card = Card(true);
  card->SetCardState(1);
  card->ArrangeRows();
  card->show();
  QCoreApplication::processEvents();
  EXPECT_EQ(card->EditPrivateCode->text(), "B-2231");
  // The whole code is selected, so typing replaces it.
  EXPECT_EQ(card->EditPrivateCode->selectedText(), "B-2231");
  // exam_ still holds a name here, so an empty field shows that a fresh card does not take it
  // over.
  EXPECT_TRUE(card->EditName->text().isEmpty());
  EXPECT_TRUE(card->RBFemale->isChecked());
  EXPECT_EQ(card->ComboBoxCountry->currentData().toString(), "RU");
  EXPECT_FALSE(card->RxClock1->isHidden());
  // The code taken from the last card already counts as a change.
  card->WriteBack(&exam_);
  EXPECT_TRUE(card->changed);
  card->hide();
}

TEST_F(PatDataTest, KeysMoveThroughTheFieldsAndEscOnTheFirstCancels) {
  auto card = Card();
  card->SetCardState(2);
  card->ArrangeRows();
  card->show();
  // Keyboard focus goes to the active window, so the card is activated before any focus is
  // checked.
  card->activateWindow();
  QCoreApplication::processEvents();
  card->EditName->setFocus();
  card->EditName->setText("  Сидорова Мария  ");
  // Return settles the name, trimming the outer spaces, and moves on to the birth date. Escape
  // there steps back to the name, and Up from the name reaches the private code, the first field,
  // where Escape closes the card as cancelled.
  QTest::keyClick(card->EditName, Qt::Key_Return);
  EXPECT_EQ(card->EditName->text(), QString::fromUtf8("Сидорова Мария"));
  EXPECT_TRUE(z8test::FocusReaches(card->MaskEditBirthDate));
  QTest::keyClick(card->MaskEditBirthDate, Qt::Key_Escape);
  EXPECT_TRUE(z8test::FocusReaches(card->EditName));
  QTest::keyClick(card->EditName, Qt::Key_Up);
  EXPECT_TRUE(z8test::FocusReaches(card->EditPrivateCode));
  QTest::keyClick(card->EditPrivateCode, Qt::Key_Escape);
  EXPECT_EQ(card->result(), mrCancel);
}

// The card gives the patient as typed to its look ahead (the new patient's
// duplicate check read ahead) each time his name, birth date or sex is
// settled: the name once the card has put it in order, the birth date once
// it is accepted. Filling the card from the examination gives nothing.
TEST_F(PatDataTest, TheCardLooksAheadAsTheNameBirthDateAndSexAreSettled) {
  exam_.state = StateNewPatient;
  exam_.patient = Patient{};
  auto card = Card(true);
  // Keeps a copy of each patient given, in order: index 0 after the name, 1 after the birth date,
  // 2 after the sex.
  std::vector<Patient> given;
  card->lookAhead = [&](const Patient& typed) { given.push_back(typed); };
  card->SetCardState(1);
  card->ArrangeRows();
  card->show();
  card->activateWindow();
  QCoreApplication::processEvents();
  // Waits up to ten seconds for at least n calls, since they need not come at once. Extra calls
  // would pass here and are caught by the exact count at the end.
  const auto givenCount = [&](std::size_t n) { return QTest::qWaitFor([&] { return given.size() >= n; }, 10000); };

  card->EditName->setFocus();
  ASSERT_TRUE(z8test::FocusReaches(card->EditName));
  EXPECT_TRUE(given.empty()) << "given while the card was filled";
  card->EditName->setText(QString::fromUtf8("  Петрова   Анна "));
  QTest::keyClick(card->EditName, Qt::Key_Return);
  ASSERT_TRUE(givenCount(1));
  EXPECT_EQ(QString::fromStdString(given[0].name), card->EditName->text());
  // Runs of spaces inside the name are reduced to one as well, not just those at the ends.
  EXPECT_EQ(given[0].name, "Петрова Анна");
  // The birth date has not been typed yet, and 0 stands for none.
  EXPECT_EQ(given[0].birthDate, 0.0);

  ASSERT_TRUE(z8test::FocusReaches(card->MaskEditBirthDate));
  card->MaskEditBirthDate->setText(QStringLiteral("12-04-1962"));
  QTest::keyClick(card->MaskEditBirthDate, Qt::Key_Return);
  ASSERT_TRUE(givenCount(2));
  EXPECT_EQ(given[1].name, "Петрова Анна");
  EXPECT_EQ(given[1].birthDate, z8::EncodeDate(1962, 4, 12));
  EXPECT_EQ(given[1].sex, 'F');

  card->RBMale->setChecked(true);
  ASSERT_TRUE(givenCount(3));
  EXPECT_EQ(given[2].sex, 'M');
  EXPECT_EQ(given[2].birthDate, z8::EncodeDate(1962, 4, 12));
  // Lets a late repeat arrive before the calls are counted.
  QCoreApplication::processEvents();
  EXPECT_EQ(given.size(), 3u) << "a settled change given more than once";
  card->hide();
}

// The whole card, filled, as a person sees it: every field shows its whole
// value, every row its caption, and nothing is cut off.
TEST_F(PatDataTest, Picture) {
  auto card = Card();
  card->SetCardState(2);
  card->ArrangeRows();
  card->show();
  // The card takes its full size once its pending layout is done.
  ASSERT_TRUE(QTest::qWaitFor([&] { return card->isVisible() && card->size() == card->sizeHint(); }));
  const QImage shot = card->grab().toImage();
  // Saved before the field checks, so the picture is there to look at when one of them fails.
  EXPECT_TRUE(shot.save(QString::fromStdString((z8test::TestOutputFolder() / "patientcard.png").string())));

  EXPECT_EQ(card->windowTitle(), QString::fromUtf8("Личная карта пациента"));
  const struct {
    QLineEdit* edit;
    const char* value;
  } fields[] = {{card->EditPrivateCode, "A-1047"},
                {card->EditName, "Сидорова Мария Ивановна"},
                {card->MaskEditBirthDate, "12-04-1961"},
                {card->EditCity, "Самара"},
                {card->EditAddressLine1, "ул. Ленинградская, 14"},
                {card->EditAddressLine2, "кв. 27"},
                {card->MaskEditPostalCode, "443099"},
                {card->EditPhone1, "+7 846 332-14-07"},
                {card->EditMobilePhone, "+7 927 101-22-33"},
                {card->EditEMail, "sidorova@example.ru"}};
  for (const auto& f : fields) {
    SCOPED_TRACE(f.edit->objectName().toStdString());
    EXPECT_TRUE(f.edit->isVisible());
    EXPECT_EQ(f.edit->displayText(), QString::fromUtf8(f.value));
    // The whole value shows: the text is narrower than the field's text room.
    EXPECT_LE(f.edit->fontMetrics().horizontalAdvance(f.edit->displayText()), f.edit->width() - 8);
  }
  EXPECT_TRUE(card->RBFemale->isChecked());
  EXPECT_EQ(card->LabelYears->text(), QString::fromUtf8("(64,9 лет)"));
  EXPECT_TRUE(card->LabelYears->isVisible());
  EXPECT_EQ(card->ComboBoxCountry->currentData().toString(), "RU");
  EXPECT_FALSE(card->ComboBoxCountry->currentText().isEmpty());
  // Every row of the form has its caption beside its field.
  auto* form = card->findChild<QFormLayout*>();
  ASSERT_NE(form, nullptr);
  int captions = 0;
  for (int row = 0; row < form->rowCount(); ++row) {
    QLayoutItem* item = form->itemAt(row, QFormLayout::LabelRole);
    // Rows without a label item, or with another widget in its place, give null and are skipped,
    // as are hidden captions.
    auto* caption = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
    if (!caption || !caption->isVisible()) continue;
    EXPECT_FALSE(caption->text().trimmed().isEmpty()) << row;
    ++captions;
  }
  // Without this lower bound the loop would also pass if every caption were missing or hidden.
  EXPECT_GE(captions, 10);
  // The parts are joined into one string, so a failure names each of them.
  EXPECT_EQ(z8test::CutOffParts(*card).join("; ").toStdString(), "");
  card->hide();
}

}  // namespace
