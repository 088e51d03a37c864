// The patient list of the archive window while another workstation changes
// the archive: a second connection to the same archive stores or deletes four
// patients that sort before, among or after the pages the list has read, and
// then the list is walked to its end and back, searched, located, printed,
// marked whole and its marked patients deleted; under every sort order of the
// window and under the archive filter. Every walk and every print shows each
// patient that was there the whole time exactly once and no row without a
// patient; a search or a locate makes current the patient asked for; printing
// and marking keep the current patient current, the examination list below
// belongs to him; the delete command deletes exactly the patients marked.
//
// The list reads 4 rows at a time here, so that 64 patients fill 16 pages.

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <algorithm>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "platform/fbdatabase.h"
#include "records/archiveecg8.h"
#include "records/archivegrids.h"
#include "reports/previewgrids.h"
#include "tests/archive/archiveapifixture.h"
#include "tests/records/recordstestsupport.h"
#include "tests/records/twoworkstations.h"
#include "tests/reports/reporttestsupport.h"

namespace {

constexpr int kPatients = 64;
constexpr int kPageRows = 4;
constexpr int kChanged = 4;  // patients stored or deleted elsewhere

// A list of the window: its order, or the filter (by name).
struct ListCase {
  const char* name;
  const char* column;
  bool descending;
  bool filtered;  // women only
};

const ListCase kLists[] = {
    {"NameUp", "NAME", false, false},          {"NameDown", "NAME", true, false},
    {"BirthDateUp", "BIRTHDATE", false, false}, {"BirthDateDown", "BIRTHDATE", true, false},
    {"CodeUp", "PRIVATE_CODE", false, false},   {"CodeDown", "PRIVATE_CODE", true, false},
    {"WomenByName", "NAME", false, true},
};

// Where in the list the other workstation's change sorts, as a share of the
// list: the list has read its first page, every other page from a quarter to
// three quarters of it (around the current patient, at the half) and its last
// page.
enum class Where { Before, Among, After };
struct Change {
  const char* name;
  Where where;
  bool store;  // else delete
};
const Change kChanges[] = {
    {"stored before the pages read", Where::Before, true},   {"deleted before the pages read", Where::Before, false},
    {"stored among the pages read", Where::Among, true},     {"deleted among the pages read", Where::Among, false},
    {"stored after the pages read", Where::After, true},     {"deleted after the pages read", Where::After, false},
};

enum class Command { Walk, WalkBack, Search, Locate, Print, MarkAll, DeleteMarked };
const std::pair<Command, const char*> kCommands[] = {
    {Command::Walk, "walked to the end"}, {Command::WalkBack, "walked back to the start"},
    {Command::Search, "searched"},        {Command::Locate, "located"},
    {Command::Print, "printed"},          {Command::MarkAll, "marked whole"},
    {Command::DeleteMarked, "marked whole and the marked deleted"},
};

struct Patient8 {
  std::int64_t id;
  std::string name;
};

class SharedPatientListTest : public z8test::TwoWorkstationsTest, public ::testing::WithParamInterface<ListCase> {
 protected:
  void SetUp() override {
    TwoWorkstationsTest::SetUp();
    module_->DataSetPatients.SetPageRows(kPageRows);
    OpenWindow();
    // The order as a title click sets it.
    const ListCase& list = GetParam();
    if (list.filtered) module_->SetFilter({"P.SEX = :F_SEX", {{"F_SEX", SqlValue::Text("F")}}}, {});
    module_->SetPatientsOrder({{list.column, list.descending}});
  }

  // 64 patients "P0000" .. "P0063", each with an examination: private codes
  // in another order (every 25th none), birth dates in a third one, two
  // patients on each date; women and men by turns.
  void Refill() {
    const std::string n = std::to_string(kPatients);
    RefillPatients(kPatients, "IIF(MOD(:i, 25) = 0, NULL, 'K' || LPAD(MOD(:i * 37, " + n + "), 3, '0'))",
                   "DATEADD(MOD(:i * 53, " + n + ") / 2 DAY TO DATE '1940-01-01')");
  }

  // The list as the archive holds it now, in the list's order.
  std::vector<Patient8> Expected() {
    const ListCase& list = GetParam();
    const std::string direction = list.descending ? " DESC" : "";
    std::vector<Patient8> patients;
    for (const auto& row : Query(std::string("select PATIENT_ID, NAME from PATIENT P") +
                                 (list.filtered ? " where P.SEX = 'F'" : "") + " order by P." + list.column +
                                 direction + ", P.PATIENT_ID" + direction))
      patients.push_back({std::stoll(row[0]), row[1]});
    return patients;
  }

  // The list opened anew on the patient at its half, after reading the pages
  // a user sees on the way: the first, every other one from a quarter to
  // three quarters of the list, and the last.
  void OpenAndRead(const std::vector<Patient8>& list) {
    BrowseDataSet& set = module_->DataSetPatients;
    form_->DBGridPts->ClearMarks();
    module_->ReopenMainDataSets();
    ASSERT_EQ(set.RecordCount(), static_cast<int>(list.size()));
    const int n = static_cast<int>(list.size());
    ASSERT_TRUE(set.Locate("PATIENT_ID", FieldValue(list[std::size_t(n / 2)].id)));
    const int name = set.FieldIndex("NAME");
    for (int page = n / 4 / kPageRows; page <= 3 * n / 4 / kPageRows; page += 2)
      for (int r = page * kPageRows; r < (page + 1) * kPageRows; ++r)
        ASSERT_EQ(std::get<std::string>(set.Value(r, name)), list[std::size_t(r)].name);
    ASSERT_EQ(std::get<std::string>(set.Value(n - 1, name)), list.back().name);
    QApplication::processEvents();
  }

  // The other workstation's change; the names of the patients it stored or deleted.
  std::set<std::string> Make(const Change& change, const std::vector<Patient8>& list) {
    const int n = static_cast<int>(list.size());
    const int first = change.where == Where::Before ? n / 8 : change.where == Where::Among ? 3 * n / 8 : AfterAt(n);
    std::string ids;
    std::set<std::string> names;
    for (int r = first; r < first + kChanged; ++r) {
      ids += (ids.empty() ? "" : ", ") + std::to_string(list[std::size_t(r)].id);
      names.insert(change.store ? list[std::size_t(r)].name + " N" : list[std::size_t(r)].name);
    }
    if (change.store) {
      // Each a copy of a patient there, his name, code and birth date just after his.
      Elsewhere("insert into PATIENT (NAME, SEX, BIRTHDATE, PRIVATE_CODE, COUNTRY_ID) select NAME || ' N', SEX, "
                "BIRTHDATE, PRIVATE_CODE || 'N', COUNTRY_ID from PATIENT where PATIENT_ID in (" + ids + ")");
    } else {
      Elsewhere("delete from EXAMINATION_ENTRY where EXAMINATION_ID in (select EXAMINATION_ID from EXAMINATION "
                "where PATIENT_ID in (" + ids + "))");
      Elsewhere("delete from EXAMINATION where PATIENT_ID in (" + ids + ")");
      Elsewhere("delete from PATIENT where PATIENT_ID in (" + ids + ")");
    }
    return names;
  }

  // Where a change after the pages read begins.
  static int AfterAt(int n) { return 13 * n / 16; }

  std::string Current() { return module_->DataSetPatients.AsString("NAME"); }

  // The examination list below and the window's heading belong to the current patient.
  void ExpectExaminationsOfTheCurrentPatient() {
    const std::string id = module_->DataSetPatients.AsString("PATIENT_ID");
    EXPECT_EQ(form_->StaticText2->text().toStdString(), "Список обследований : " + Current());
    BrowseDataSet& exams = module_->DataSetExams12;
    const std::string expected = One("select COUNT(*) from EXAMINATION where PATIENT_ID = " + id);
    EXPECT_EQ(std::to_string(exams.RecordCount()), expected) << "patient " << Current();
    if (exams.RecordCount() > 0) {
      EXPECT_EQ(One("select PATIENT_ID from EXAMINATION where EXAMINATION_ID = " + exams.AsString("EXAMINATION_ID")),
                id);
    }
    EXPECT_EQ(form_->DBGridPts->currentIndex().row(), module_->DataSetPatients.RecNo());
  }

  // Names shown (walked, printed): each patient there the whole time once and
  // in the list's order, no row without a patient, none that was never there.
  static void ExpectEveryPatientOnce(const std::vector<std::string>& shown, const std::vector<Patient8>& before,
                                     const std::set<std::string>& changed) {
    std::vector<std::string> stable;
    std::set<std::string> known(changed);
    for (const Patient8& p : before) {
      known.insert(p.name);
      if (!changed.count(p.name)) stable.push_back(p.name);
    }
    std::map<std::string, int> times;
    std::vector<std::string> stableShown;
    for (const std::string& name : shown) {
      EXPECT_TRUE(known.count(name)) << "a row shows \"" << name << "\"";
      if (++times[name] == 2) ADD_FAILURE() << name << " shown twice";
      if (!changed.count(name) && times[name] == 1) stableShown.push_back(name);
    }
    std::vector<std::string> missing;
    for (const std::string& name : stable)
      if (!times.count(name)) missing.push_back(name);
    if (!missing.empty()) {
      ADD_FAILURE() << missing.size() << " patients missing, the first " << missing.front();
    } else {
      EXPECT_EQ(stableShown, stable) << "out of order";
    }
  }

  // The current patient along the list, row by row, from the first row to the
  // last (or back).
  std::vector<std::string> Walk(bool back) {
    BrowseDataSet& set = module_->DataSetPatients;
    std::vector<std::string> names;
    set.SetRecNo(back ? set.RecordCount() - 1 : 0);
    for (int steps = 0; steps < 2 * kPatients; ++steps) {
      names.push_back(Current());
      const int at = set.RecNo();
      set.SetRecNo(back ? at - 1 : at + 1);
      if (set.RecNo() == at && Current() == names.back()) break;
    }
    if (back) std::reverse(names.begin(), names.end());
    return names;
  }

  // The names on the pages of the list's print, printed to PDF from the
  // preview the print command opens; `pages` the number of pages.
  std::vector<std::string> Printed(int& pages) {
    const std::filesystem::path pdf = z8report::OutputFolder() / ("sharedlist-" + std::string(GetParam().name) + ".pdf");
    ModalWatcher watcher;
    pages = 0;
    watcher.dialog = [&](QDialog* d) {
      if (!qobject_cast<TPreviewGridsForm*>(d)) return;
      {
        z8report::PdfPage page(pdf);
        pages = DrawGridPages(page.form, *form_->DBGridPts, QStringLiteral("Список пациентов"));
      }
      QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
    };
    form_->PrintPatientsExecute();
    std::vector<std::string> names;
    const QRegularExpression name(QStringLiteral("P\\d{4}( N)?"));
    for (auto m = name.globalMatch(z8report::PdfText(pdf)); m.hasNext();)
      names.push_back(m.next().captured(0).toStdString());
    return names;
  }

  std::vector<std::string> MarkedNames() {
    std::vector<std::string> names;
    for (std::int64_t id : form_->DBGridPts->GridModel()->marks)
      names.push_back(id == 0 ? "<no patient>"
                              : One("select NAME from PATIENT where PATIENT_ID = " + std::to_string(id)));
    std::sort(names.begin(), names.end());
    return names;
  }

  void Run(const Change& change, Command command) {
    Refill();
    const std::vector<Patient8> before = Expected();
    OpenAndRead(before);
    const std::string current = before[before.size() / 2].name;
    ASSERT_EQ(Current(), current);
    std::set<std::string> changed;
    if (command != Command::DeleteMarked) changed = Make(change, before);
    const std::vector<Patient8> now = Expected();
    BrowseDataSet& set = module_->DataSetPatients;
    // A patient there the whole time, after every change.
    const Patient8 target = before[std::size_t(AfterAt(int(before.size())) + kChanged + 1)];
    switch (command) {
      case Command::Walk:
      case Command::WalkBack: {
        ExpectEveryPatientOnce(Walk(command == Command::WalkBack), before, changed);
        // The rows held once the list is walked: the same patients, counted.
        std::vector<std::string> rows;
        const int name = set.FieldIndex("NAME");
        for (int r = 0; r < set.RecordCount(); ++r) {
          const auto* text = std::get_if<std::string>(&set.Value(r, name));
          rows.push_back(text ? *text : "<no patient>");
        }
        ExpectEveryPatientOnce(rows, before, changed);
        ExpectExaminationsOfTheCurrentPatient();
        break;
      }
      case Command::Search:
        EXPECT_NO_THROW(form_->EditSearch->setText(QString::fromStdString(target.name)));
        QApplication::processEvents();
        EXPECT_EQ(Current(), target.name);
        ExpectExaminationsOfTheCurrentPatient();
        // A text longer than any name finds nothing, and says nothing.
        EXPECT_NO_THROW(form_->EditSearch->setText(QString(300, QLatin1Char('P'))));
        QApplication::processEvents();
        EXPECT_EQ(Current(), target.name);
        EXPECT_TRUE(ui_.errors.empty() && windowUi_.errors.empty());
        break;
      case Command::Locate:
        ASSERT_TRUE(set.Locate("PATIENT_ID", FieldValue(target.id)));
        EXPECT_EQ(Current(), target.name);
        QApplication::processEvents();
        ExpectExaminationsOfTheCurrentPatient();
        break;
      case Command::Print: {
        int pages = 0;
        ExpectEveryPatientOnce(Printed(pages), before, changed);
        EXPECT_GE(pages, 1);
        EXPECT_EQ(Current(), current) << "printing keeps the current patient";
        QApplication::processEvents();
        ExpectExaminationsOfTheCurrentPatient();
        EXPECT_EQ(form_->StaticText1->text().toStdString(),
                  "Список пациентов : " + std::to_string(set.RecordCount()) + " чел.");
        break;
      }
      case Command::MarkAll: {
        form_->MarkAllPtsExecute();
        EXPECT_EQ(Current(), current) << "marking keeps the current patient";
        QApplication::processEvents();
        ExpectExaminationsOfTheCurrentPatient();
        std::vector<std::string> all;
        for (const Patient8& p : now) all.push_back(p.name);
        std::sort(all.begin(), all.end());
        EXPECT_EQ(MarkedNames(), all) << "every patient of the list marked, and only those";
        break;
      }
      case Command::DeleteMarked: {
        // Changed elsewhere, then marked whole: the list's patients now are
        // marked. Then changed elsewhere again: a patient stored after the
        // marking is none of the marked.
        changed = Make(change, before);
        form_->MarkAllPtsExecute();
        const std::vector<Patient8> marked = Expected();
        Elsewhere("insert into PATIENT (NAME, SEX, BIRTHDATE, COUNTRY_ID) values ('P9999 N', 'F', "
                  "DATE '1980-01-01', 'RU')");
        ModalWatcher watcher;  // answers Yes
        form_->DeletePatientExecute();
        ASSERT_EQ(watcher.texts.size(), 1u);
        EXPECT_EQ(watcher.texts[0].toStdString(),
                  "Отмечено записей: " + std::to_string(marked.size()) + ". Удалить все отмеченные ?");
        for (const Patient8& p : marked)
          EXPECT_EQ(One("select COUNT(*) from PATIENT where PATIENT_ID = " + std::to_string(p.id)), "0")
              << p.name << " marked, not deleted";
        EXPECT_EQ(One("select COUNT(*) from PATIENT where NAME = 'P9999 N'"), "1");
        const int others = GetParam().filtered ? kPatients / 2 : 0;
        EXPECT_EQ(One("select COUNT(*) from PATIENT"), std::to_string(others + 1));
        break;
      }
    }
  }
};

TEST_P(SharedPatientListTest, TheListStaysTrueWhileAnotherWorkstationChangesTheArchive) {
  for (const Change& change : kChanges) {
    for (const auto& [command, what] : kCommands) {
      SCOPED_TRACE(std::string(change.name) + ", then " + what);
      Run(change, command);
      if (HasFatalFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryOrderAndTheFilter, SharedPatientListTest, ::testing::ValuesIn(kLists),
                         [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

}  // namespace
