// The archive window's lists follow an archive that another workstation
// changes, also once the patient list holds every page: a second connection to
// the same archive stores and deletes patients and examinations, and the
// window's whole-list commands (print, mark all, the commands on marked rows,
// find) act on the archive as it is when they run; the shown list takes a
// change within seconds without the user doing anything, keeping the current
// patient on his place on the screen and a scroll bar being dragged where the
// user holds it; the heading's count and the footer follow every reading;
// Ctrl+End and Ctrl+Home reach the list's own ends; a locate by id of a
// patient deleted elsewhere finds nothing; a step taken while the list
// changes twice under it stays a step. A patient or an examination deleted
// elsewhere is said so in the interface language, the lists read afresh, and
// what was typed into his card stays on screen, never reported stored.
//
// The list reads 4 rows at a time here, so that 64 patients fill 16 pages.

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "platform/fbdatabase.h"
#include "records/archiveecg8.h"
#include "records/archivegrids.h"
#include "records/patdata.h"
#include "reports/previewgrids.h"
#include "tests/archive/archiveapifixture.h"
#include "tests/records/recordstestsupport.h"
#include "tests/records/twoworkstations.h"
#include "tests/reports/reporttestsupport.h"

namespace {

constexpr int kPatients = 64;
constexpr int kPageRows = 4;

struct Patient8 {
  std::int64_t id;
  std::string name;
};

class ListFollowsArchiveTest : public z8test::TwoWorkstationsTest {
 protected:
  void SetUp() override {
    TwoWorkstationsTest::SetUp();
    module_->DataSetPatients.SetPageRows(kPageRows);
    Refill();
    OpenWindow();
    // The follower is stopped where a test takes a change through another
    // way; tests of the following itself start it with a tick of their own.
    // The window starts it again whenever it reads its lists anew, so it is
    // also given a tick no test lasts: started so, it never checks.
    ArchiveGuard::Timing idle = module_->Guard().timing();
    idle.tick = std::chrono::hours(24);
    module_->Guard().SetTiming(idle);
    form_->StopFollowing();
  }

  // 64 patients "P0000" .. "P0063", each with an examination of a 12-lead
  // entry, in place of those there.
  void Refill() { RefillPatients(kPatients, "NULL", "DATE '1950-01-01'"); }

  // The list as the archive holds it now (by name).
  std::vector<Patient8> Expected() {
    std::vector<Patient8> patients;
    for (const auto& row : Query("select PATIENT_ID, NAME from PATIENT order by NAME, PATIENT_ID"))
      patients.push_back({std::stoll(row[0]), row[1]});
    return patients;
  }
  std::vector<std::string> Names(const std::vector<Patient8>& patients) {
    std::vector<std::string> names;
    for (const Patient8& p : patients) names.push_back(p.name);
    return names;
  }

  // The list opened anew on the patient at its half, with the pages a user
  // sees on the way read: the first, every other one from a quarter to three
  // quarters of the list, and the last.
  void OpenAndRead() {
    BrowseDataSet& set = module_->DataSetPatients;
    const std::vector<Patient8> list = Expected();
    form_->DBGridPts->ClearMarks();
    module_->ReopenMainDataSets();
    module_->ResyncDataSet(set);
    ASSERT_EQ(set.RecordCount(), kPatients);
    ASSERT_TRUE(set.Locate("PATIENT_ID", FieldValue(list[kPatients / 2].id)));
    const int name = set.FieldIndex("NAME");
    for (int page = kPatients / 4 / kPageRows; page <= 3 * kPatients / 4 / kPageRows; page += 2)
      for (int r = page * kPageRows; r < (page + 1) * kPageRows; ++r)
        ASSERT_EQ(std::get<std::string>(set.Value(r, name)), list[std::size_t(r)].name);
    ASSERT_EQ(std::get<std::string>(set.Value(kPatients - 1, name)), list.back().name);
    QApplication::processEvents();
  }

  // Every page held, as a print or "mark all" leaves the list.
  void ReadWhole() {
    OpenAndRead();
    module_->DataSetPatients.FetchAll();
    QApplication::processEvents();
  }

  std::string Id(const std::vector<Patient8>& list, int from, int count) {
    std::string ids;
    for (int r = from; r < from + count; ++r) ids += (ids.empty() ? "" : ", ") + std::to_string(list[std::size_t(r)].id);
    return ids;
  }
  void DeleteElsewhere(const std::string& ids) {
    Elsewhere("delete from EXAMINATION_ENTRY where EXAMINATION_ID in (select EXAMINATION_ID from EXAMINATION "
              "where PATIENT_ID in (" + ids + "))");
    Elsewhere("delete from EXAMINATION where PATIENT_ID in (" + ids + ")");
    Elsewhere("delete from PATIENT where PATIENT_ID in (" + ids + ")");
  }
  void StoreElsewhere(const std::vector<std::string>& names) {
    for (const std::string& name : names)
      Elsewhere("insert into PATIENT (NAME, SEX, BIRTHDATE, COUNTRY_ID) values ('" + name +
                "', 'F', DATE '1980-01-01', 'RU')");
  }
  // 4 patients deleted among those held, 3 stored among them, one before the
  // list and one after it.
  void ChangeElsewhere() {
    const std::vector<Patient8> list = Expected();
    DeleteElsewhere(Id(list, 20, 2) + ", " + Id(list, 40, 2));
    StoreElsewhere({"P0030 N", "A0001 N", "Z0001 N"});
  }

  std::string Current() { return module_->DataSetPatients.AsString("NAME"); }
  std::string Heading() { return form_->StaticText1->text().toStdString(); }
  std::string CountHeading(std::size_t n) { return "Список пациентов : " + std::to_string(n) + " чел."; }

  // The names on the pages of the list's print, printed to PDF from the
  // preview the print command opens.
  std::vector<std::string> Printed(const char* file) {
    const std::filesystem::path pdf = z8report::OutputFolder() / file;
    ModalWatcher watcher;
    watcher.dialog = [&](QDialog* d) {
      if (!qobject_cast<TPreviewGridsForm*>(d)) return;
      {
        z8report::PdfPage page(pdf);
        DrawGridPages(page.form, *form_->DBGridPts, QStringLiteral("Список пациентов"));
      }
      QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
    };
    form_->PrintPatientsExecute();
    std::vector<std::string> names;
    const QRegularExpression name(QStringLiteral("[APZ]\\d{4}( N)?"));
    for (auto m = name.globalMatch(z8report::PdfText(pdf)); m.hasNext();)
      names.push_back(m.next().captured(0).toStdString());
    return names;
  }

  std::vector<std::string> MarkedNames() {
    std::vector<std::string> names;
    for (int row : form_->DBGridPts->MarkedRows())
      names.push_back(module_->DataSetPatients.AsString("NAME").empty()
                          ? std::string()
                          : std::get<std::string>(module_->DataSetPatients.Value(
                                row, module_->DataSetPatients.FieldIndex("NAME"))));
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Print, "mark all", delete of the marked and find, each on a list that holds
// every page when the other workstation stores and deletes patients.
TEST_F(ListFollowsArchiveTest, WholeListCommandsActOnTheArchiveAsItIsWhenEveryPageIsHeld) {
  BrowseDataSet& set = module_->DataSetPatients;
  {
    SCOPED_TRACE("printed");
    ReadWhole();
    ChangeElsewhere();
    const std::vector<std::string> printed = Printed("follows-print.pdf");
    EXPECT_EQ(printed, Names(Expected()));
    EXPECT_EQ(Heading(), CountHeading(Expected().size())) << "the heading the print's title is made of";
  }
  {
    SCOPED_TRACE("marked whole");
    Refill();
    ReadWhole();
    const std::string current = Current();
    ChangeElsewhere();
    form_->MarkAllPtsExecute();
    std::vector<std::string> all = Names(Expected());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(MarkedNames(), all);
    EXPECT_EQ(Current(), current);
  }
  {
    SCOPED_TRACE("marked whole, then the marked deleted");
    Refill();
    ReadWhole();
    form_->MarkAllPtsExecute();
    // Deleted elsewhere after the marking: the question counts the patients
    // the marks still stand for.
    DeleteElsewhere(Id(Expected(), 10, 3));
    ModalWatcher watcher;  // answers Yes
    form_->DeletePatientExecute();
    ASSERT_EQ(watcher.texts.size(), 1u);
    EXPECT_EQ(watcher.texts[0].toStdString(),
              "Отмечено записей: " + std::to_string(kPatients - 3) + ". Удалить все отмеченные ?");
    EXPECT_EQ(One("select COUNT(*) from PATIENT"), "0");
  }
  {
    SCOPED_TRACE("found");
    Refill();
    ReadWhole();
    ChangeElsewhere();
    ModalWatcher watcher;
    watcher.dialog = [](QDialog* d) {
      if (auto* edit = d->findChild<QLineEdit*>()) edit->setText(QStringLiteral("Z0001"));
      QMetaObject::invokeMethod(d, "accept", Qt::QueuedConnection);
    };
    form_->FindExecute();
    EXPECT_TRUE(watcher.texts.isEmpty()) << watcher.texts.join(' ').toStdString();
    EXPECT_EQ(Current(), "Z0001 N");
    EXPECT_EQ(set.RecNo(), set.RecordCount() - 1);
    EXPECT_EQ(set.RecordCount(), static_cast<int>(Expected().size()));
  }
}

// A change elsewhere reaches the shown list through the window's follower:
// the count, the current patient on his place on the screen, the rows around
// him; and a check that finds nothing changed leaves the list as it was.
TEST_F(ListFollowsArchiveTest, AChangeElsewhereReachesTheShownListKeepingThePatientAndHisPlace) {
  BrowseDataSet& set = module_->DataSetPatients;
  OpenAndRead();
  ArchiveGrid& grid = *form_->DBGridPts;
  const std::string current = Current();
  QApplication::processEvents();
  const int top = grid.visualRect(grid.currentIndex()).top();
  ASSERT_GE(top, 0);
  ASSERT_EQ(Heading(), CountHeading(kPatients));
  const unsigned readings = set.RecordCount();

  ArchiveGuard::Timing brisk;
  brisk.tick = std::chrono::milliseconds(50);
  module_->Guard().SetTiming(brisk);
  form_->StartFollowing();
  for (int i = 0; i < 5; ++i) QTest::qWait(60);
  EXPECT_EQ(Current(), current) << "nothing changed, nothing moved";
  EXPECT_EQ(static_cast<unsigned>(set.RecordCount()), readings);

  // Ten stored before him, two after him deleted.
  std::vector<std::string> stored;
  for (int i = 0; i < 10; ++i) stored.push_back("A00" + std::to_string(10 + i) + " N");
  StoreElsewhere(stored);
  const std::vector<Patient8> before = Expected();
  DeleteElsewhere(Id(before, 50, 2));
  const std::vector<Patient8> now = Expected();
  // Within a few seconds, with nothing but the window's follower at work.
  for (int waited = 0; waited < 5000 && set.RecordCount() != static_cast<int>(now.size()); waited += 50)
    QTest::qWait(50);
  ASSERT_EQ(set.RecordCount(), static_cast<int>(now.size()));
  QApplication::processEvents();
  EXPECT_EQ(Current(), current);
  EXPECT_EQ(grid.currentIndex().row(), set.RecNo());
  EXPECT_EQ(grid.visualRect(grid.currentIndex()).top(), top) << "the current patient stays where he was on the screen";
  EXPECT_EQ(Heading(), CountHeading(now.size()));
  EXPECT_EQ(form_->PatientsFooter->text().toStdString(), std::to_string(now.size()));
  const int name = set.FieldIndex("NAME");
  for (int r = 0; r < set.RecordCount(); ++r)
    EXPECT_EQ(std::get<std::string>(set.Value(r, name)), now[std::size_t(r)].name) << "row " << r;
  EXPECT_TRUE(SavePicture(*form_, "archive-follows-change.png"));
}

// Ctrl+End and Ctrl+Home in the grid, after patients were stored elsewhere
// past both ends: with the list's last page held, and with only its middle held.
TEST_F(ListFollowsArchiveTest, CtrlEndAndCtrlHomeReachTheListsOwnEndsAfterAChangeElsewhere) {
  BrowseDataSet& set = module_->DataSetPatients;
  for (const bool lastHeld : {true, false}) {
    SCOPED_TRACE(lastHeld ? "last page held" : "last page not read");
    Refill();
    if (lastHeld) {
      OpenAndRead();
    } else {
      module_->ReopenMainDataSets();
      module_->ResyncDataSet(set);
      ASSERT_TRUE(set.Locate("PATIENT_ID", FieldValue(Expected()[kPatients / 2].id)));
      QApplication::processEvents();
    }
    std::vector<std::string> stored;
    for (int i = 0; i < 10; ++i) stored.push_back("Z00" + std::to_string(10 + i) + " N");
    for (int i = 0; i < 3; ++i) stored.push_back("A00" + std::to_string(10 + i) + " N");
    StoreElsewhere(stored);
    const std::vector<Patient8> now = Expected();
    QTest::keyClick(form_->DBGridPts, Qt::Key_End, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_EQ(Current(), now.back().name);
    EXPECT_EQ(set.RecNo(), set.RecordCount() - 1);
    EXPECT_EQ(set.RecordCount(), static_cast<int>(now.size()));
    EXPECT_EQ(form_->DBGridPts->currentIndex().row(), set.RecNo());
    // Read back from there, the ten stored past the old end are shown.
    std::vector<std::string> last;
    for (int r = set.RecordCount() - 10; r < set.RecordCount(); ++r)
      last.push_back(std::get<std::string>(set.Value(r, set.FieldIndex("NAME"))));
    EXPECT_EQ(last, std::vector<std::string>(stored.begin(), stored.begin() + 10));

    StoreElsewhere({"A0001 N"});
    QTest::keyClick(form_->DBGridPts, Qt::Key_Home, Qt::ControlModifier);
    QApplication::processEvents();
    EXPECT_EQ(Current(), "A0001 N");
    EXPECT_EQ(set.RecNo(), 0);
    EXPECT_EQ(Heading(), CountHeading(Expected().size()));
  }
}

// Another workstation's changes leave more than 50 rows of the archive's
// count of changes: the window's follower folds them into one, the sum kept,
// and the shown list takes the changes.
TEST_F(ListFollowsArchiveTest, TheFollowerFoldsTheCountOfChangesPastFiftyRowsKeepingItsSum) {
  BrowseDataSet& set = module_->DataSetPatients;
  OpenAndRead();
  std::vector<std::string> stored;
  for (int i = 0; i < 60; ++i) stored.push_back("A0" + std::to_string(100 + i) + " N");
  // A transaction, and a row of the count, each, stored while the other
  // workstation holds the rows of the count there before: a fold never
  // waits, so any fold run meanwhile gives up on them (the window starts
  // following again whenever it reads its lists), and the rows reach past
  // fifty however slowly they go in.
  {
    FbTransaction hold(other_, FbTransactionKind::Concurrency);
    hold.Start();
    FbExecuteImmediate(hold, "update ARCHIVE_CHANGES set CHANGES = CHANGES");
    StoreElsewhere(stored);
    ASSERT_GT(std::stoi(One("select COUNT(*) from ARCHIVE_CHANGES")), 50);
    hold.Commit();
  }
  const std::string sum = One("select SUM(CHANGES) from ARCHIVE_CHANGES");
  ArchiveGuard::Timing brisk;
  brisk.tick = std::chrono::milliseconds(50);
  module_->Guard().SetTiming(brisk);
  form_->StartFollowing();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return set.RecordCount() == kPatients + 60 && One("select COUNT(*) from ARCHIVE_CHANGES") == "1"; },
      20000));
  EXPECT_EQ(set.RecordCount(), kPatients + 60);
  EXPECT_EQ(One("select COUNT(*) from ARCHIVE_CHANGES"), "1");
  EXPECT_EQ(One("select SUM(CHANGES) from ARCHIVE_CHANGES"), sum);
  EXPECT_EQ(Heading(), CountHeading(kPatients + 60));
}

// The user holds the scroll bar far from the current patient while the list,
// painting the rows there, finds it changed and reads it afresh.
TEST_F(ListFollowsArchiveTest, AFreshReadingWhileTheScrollBarIsDraggedLeavesTheRowsWhereTheBarIs) {
  OpenAndRead();
  ArchiveGrid& grid = *form_->DBGridPts;
  QScrollBar* bar = grid.verticalScrollBar();
  // Patients of the unread page between two held pages, deleted elsewhere.
  DeleteElsewhere(Id(Expected(), 44, 4));
  bar->setSliderDown(true);
  const int dragged = std::min(40, bar->maximum());
  ASSERT_GT(dragged, 34) << "the grid shows too many rows for this list";
  bar->setValue(dragged);
  grid.viewport()->repaint();
  QApplication::processEvents();
  QApplication::processEvents();
  EXPECT_EQ(module_->DataSetPatients.RecordCount(), kPatients - 4) << "the list was read afresh";
  EXPECT_EQ(bar->value(), dragged) << "the view stays where the user holds the bar";
  bar->setSliderDown(false);
}

// Marked patients deleted elsewhere, and the list read anew by a way other
// than the window's own check (its print, the search box): the status bar
// counts the marked patients listed, and the marks of those gone are dropped.
TEST_F(ListFollowsArchiveTest, TheCountOfMarkedPatientsFollowsTheListReadAnew) {
  ArchiveGrid& grid = *form_->DBGridPts;
  const auto status = [&] { return form_->StatusPanels[1]->text().toStdString(); };
  const auto marked = [](int n) { return "Отмеч.: пац-тов " + std::to_string(n) + ", обслед-й 0"; };
  {
    SCOPED_TRACE("printed");
    ReadWhole();
    form_->MarkAllPtsExecute();
    ASSERT_EQ(status(), marked(kPatients));
    DeleteElsewhere(Id(Expected(), 10, 4));
    ModalWatcher watcher;
    watcher.dialog = [](QDialog* d) {
      if (qobject_cast<TPreviewGridsForm*>(d)) QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
    };
    form_->PrintPatientsExecute();
    EXPECT_EQ(Heading(), CountHeading(kPatients - 4));
    EXPECT_TRUE(QTest::qWaitFor([&] { return status() == marked(kPatients - 4); }, 5000)) << status();
    EXPECT_TRUE(QTest::qWaitFor([&] { return grid.GridModel()->marks.size() == std::size_t(kPatients - 4); }, 5000))
        << "the marks of those gone dropped";
  }
  {
    SCOPED_TRACE("searched");
    Refill();
    ReadWhole();
    // Three marked, two of them deleted with two patients before them.
    for (int row : {48, 49, 50}) grid.MarkRow(row);
    form_->UpdateMarksStatus();
    ASSERT_EQ(status(), marked(3));
    DeleteElsewhere(Id(Expected(), 46, 4));
    QTest::keyClicks(form_->EditSearch, QStringLiteral("P0050"));
    ASSERT_EQ(Current(), "P0050");
    ASSERT_EQ(module_->DataSetPatients.RecordCount(), kPatients - 4) << "the list was read afresh";
    // Read anew while the lists stood still: the marks follow once they move again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return grid.GridModel()->marks.size() == 1u; }, 5000))
        << grid.GridModel()->marks.size();
    EXPECT_EQ(status(), marked(1));
    EXPECT_EQ(MarkedNames(), std::vector<std::string>{"P0050"});
  }
}

// A locate by id of a patient deleted elsewhere, whose row the list holds.
TEST_F(ListFollowsArchiveTest, LocateOfAPatientDeletedElsewhereWhoseRowIsHeldFindsNothing) {
  BrowseDataSet& set = module_->DataSetPatients;
  OpenAndRead();
  const std::string current = Current();
  const Patient8 gone = Expected()[40];  // on a page held
  DeleteElsewhere(std::to_string(gone.id));
  EXPECT_FALSE(set.Locate("PATIENT_ID", FieldValue(gone.id)));
  EXPECT_EQ(Current(), current);
  EXPECT_NE(Current(), gone.name);
  for (int r = 0; r < set.RecordCount(); ++r)
    EXPECT_NE(std::get<std::string>(set.Value(r, set.FieldIndex("NAME"))), gone.name);
}

// One step (the next row) during which the list is found changed twice: on
// reading the page of the step, and again on reading the page the step was
// re-based on once the list was read afresh (the second change made meanwhile
// at the other workstation). The step stays one row from the current patient.
TEST_F(ListFollowsArchiveTest, ASecondChangeFoundInsideOneStepReBasesTheStep) {
  BrowseDataSet& set = module_->DataSetPatients;
  module_->ReopenMainDataSets();
  const std::vector<Patient8> list = Expected();
  // The last patient of his page; the page after it, the list's last, unread.
  ASSERT_TRUE(set.Locate("PATIENT_ID", FieldValue(list[59].id)));
  ASSERT_EQ(Current(), "P0059");
  // The first change: the page of the step comes back short, and the patient
  // moves on to the page after it.
  DeleteElsewhere(std::to_string(list[61].id));
  StoreElsewhere({"A0001 N", "A0002 N", "A0003 N", "A0004 N"});
  bool second = true;
  const int watch = set.Subscribe([&](BrowseDataSet&, BrowseDataSet::Change change) {
    if (change != BrowseDataSet::Change::Refreshed || !second) return;
    second = false;
    StoreElsewhere({"A0005 N", "A0006 N", "Z0001 N", "Z0002 N"});
  });
  set.Next();
  set.Unsubscribe(watch);
  EXPECT_FALSE(second) << "the list was read afresh during the step";
  EXPECT_EQ(Current(), "P0060");
  EXPECT_EQ(set.RecordCount(), static_cast<int>(Expected().size()));
  set.Next();
  EXPECT_EQ(Current(), "P0062");
}

// F2 on a patient deleted elsewhere, with and without examinations, and a card
// whose patient is deleted while it is on screen.
TEST_F(ListFollowsArchiveTest, ThePatientCardOfAPatientDeletedElsewhere) {
  BrowseDataSet& set = module_->DataSetPatients;
  const char* said = "Пациент удален из архива на другой рабочей станции. Списки архива прочитаны заново.";
  for (const bool withExaminations : {true, false}) {
    SCOPED_TRACE(withExaminations ? "with examinations" : "without examinations");
    OpenAndRead();
    const Patient8 gone{set.AsInteger("PATIENT_ID"), Current()};
    if (withExaminations) {
      DeleteElsewhere(std::to_string(gone.id));
    } else {
      Elsewhere("delete from EXAMINATION_ENTRY where EXAMINATION_ID in (select EXAMINATION_ID from EXAMINATION "
                "where PATIENT_ID = " + std::to_string(gone.id) + ")");
      Elsewhere("delete from EXAMINATION where PATIENT_ID = " + std::to_string(gone.id));
      module_->ReopenAndLocate(set, "PATIENT_ID", FieldValue(gone.id));
      ASSERT_EQ(module_->DataSetExams12.RecordCount(), 0);
      Elsewhere("delete from PATIENT where PATIENT_ID = " + std::to_string(gone.id));
    }
    ModalWatcher watcher;
    int cards = 0;
    watcher.dialog = [&](QDialog* d) {
      ++cards;
      QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
    };
    form_->EditPatientExecute();
    QApplication::processEvents();
    EXPECT_EQ(cards, 0) << "no card opens for him";
    ASSERT_EQ(watcher.texts.size(), 1);
    EXPECT_EQ(watcher.texts[0].toStdString(), said);
    EXPECT_NE(Current(), gone.name);
    EXPECT_EQ(set.RecordCount(), static_cast<int>(Expected().size()));
    EXPECT_EQ(Heading(), CountHeading(Expected().size()));
    EXPECT_TRUE(ui_.errors.empty() && windowUi_.errors.empty());
    Refill();
  }

  SCOPED_TRACE("deleted while his card is on screen");
  OpenAndRead();
  const Patient8 gone{set.AsInteger("PATIENT_ID"), Current()};
  ModalWatcher watcher;
  int cardShown = 0;
  QString typedAfterTheSentence;
  watcher.dialog = [&](QDialog* d) {
    auto* card = dynamic_cast<TPatDataForm*>(d);
    if (!card) return;
    if (++cardShown == 1) {
      card->EditName->setText(QStringLiteral("Петрова Анна Сергеевна"));
      DeleteElsewhere(std::to_string(gone.id));
      QMetaObject::invokeMethod(card->SBOk, "click", Qt::QueuedConnection);
      return;
    }
    // Back on the card after the sentence: what was typed is there.
    typedAfterTheSentence = card->EditName->text();
    SavePicture(*card, "patient-card-deleted-elsewhere.png");
    QMetaObject::invokeMethod(card->SBCancel, "click", Qt::QueuedConnection);
  };
  form_->EditPatientExecute();
  QApplication::processEvents();
  EXPECT_EQ(cardShown, 2) << "the card stays on screen after the sentence";
  ASSERT_EQ(watcher.texts.size(), 1);
  EXPECT_EQ(watcher.texts[0].toStdString(),
            "Пациент удален из архива на другой рабочей станции: введенное в карту не сохранено. Списки архива "
            "прочитаны заново.");
  EXPECT_EQ(typedAfterTheSentence, QStringLiteral("Петрова Анна Сергеевна"));
  EXPECT_EQ(One("select COUNT(*) from PATIENT where NAME = 'Петрова Анна Сергеевна'"), "0");
  EXPECT_NE(Current(), gone.name);
  EXPECT_EQ(set.RecordCount(), static_cast<int>(Expected().size()));
}

// Opening an examination deleted elsewhere.
TEST_F(ListFollowsArchiveTest, OpeningAnExaminationDeletedElsewhereSaysSoAndReadsTheListsAfresh) {
  OpenAndRead();
  BrowseDataSet& exams = module_->DataSetExams12;
  ASSERT_EQ(exams.RecordCount(), 1);
  const std::string exam = exams.AsString("EXAMINATION_ID");
  Elsewhere("delete from EXAMINATION_ENTRY where EXAMINATION_ID = " + exam);
  Elsewhere("delete from EXAMINATION where EXAMINATION_ID = " + exam);
  ModalWatcher watcher;
  form_->AnalysExamExecute();
  QApplication::processEvents();
  ASSERT_EQ(watcher.texts.size(), 1);
  EXPECT_EQ(watcher.texts[0].toStdString(),
            "Обследование удалено из архива на другой рабочей станции. Списки архива прочитаны заново.");
  EXPECT_EQ(exams.RecordCount(), 0) << "his examinations read afresh";
  EXPECT_EQ(module_->DataSetPatients.AsString("RECORDS_AMOUNT"), "0");
  EXPECT_TRUE(ui_.errors.empty() && windowUi_.errors.empty());
}

}  // namespace
