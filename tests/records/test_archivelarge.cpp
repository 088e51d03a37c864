// The patient list and the archive window on a large archive, made once for
// the whole program by the engine itself: the list read a page at a time
// holds the engine's order under every sort order, whether it is read
// forwards, backwards or found by a patient; the window's heading counts
// every patient, the incremental search reaches a patient anywhere in the
// list, the examination lists follow the cursor, marks, the filter and the
// printing of the whole list work as on a small archive (every patient printed
// once, the last of the order on the last page). No time is asserted.

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTest>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "app/modalresult.h"
#include "platform/fbdatabase.h"
#include "records/archiveecg8.h"
#include "records/archivegrids.h"
#include "reports/previewgrids.h"
#include "tests/archive/archiveapifixture.h"
#include "tests/records/recordstestsupport.h"
#include "tests/reports/reporttestsupport.h"

namespace fs = std::filesystem;

namespace {

// Patients of the large archive (fewer in the sanitizer build, where the engine
// is no faster but every line of ours is).
constexpr int kPatients = Z8_LARGE_ARCHIVE_PATIENTS;

// The one patient whose name begins with "Яковлев"; his name sorts last.
constexpr char kLastName[] = "Яковлев Единственный";

class LargeArchiveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TestApp();
    dir_ = new fs::path(z8test::ProcessDir() / "large");
    fs::create_directories(*dir_);
    SetProgramSecretStore(&secrets_);
    fs::copy_file(z8test::PatchSourceDir() / "patch.8.4.sql", *dir_ / "patch.8.4.sql",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(z8test::PatchSourceDir() / "patch.8.5.sql", *dir_ / "patch.8.5.sql",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(z8test::PatchSourceDir() / "patch.8.6.sql", *dir_ / "patch.8.6.sql",
                  fs::copy_options::overwrite_existing);
    const fs::path archive = *dir_ / "large.fdb";
    z8test::CreateArchive(archive);
    module_ = new TZ8DataModule(*dir_, &ui_);
    module_->SetDisplayLocale(QLocale::c());
    ASSERT_EQ(module_->Connect(FBSettings("", 3050, archive.string(), "SYSDBA", "masterkey")), "");
    // Names in both alphabets and every case, repeated names, birth dates and
    // private codes (some missing); three patients in four have an examination
    // of a 12-lead and a single-lead entry.
    module_->ExecuteStatement(
        "EXECUTE BLOCK AS DECLARE i INTEGER = 0; DECLARE pid INTEGER; DECLARE eid INTEGER; BEGIN "
        "WHILE (i < " + std::to_string(kPatients - 1) + ") DO BEGIN "
        "SELECT PATIENT_ID FROM \"spAddPatient1\"(IIF(MOD(:i, 10) = 0, NULL, 'C' || MOD(:i * 7919, 5000)), "
        "DECODE(MOD(:i, 6), 0, 'Иванов', 1, 'петрова', 2, 'Сидоров', 3, 'КУЗНЕЦОВА', 4, 'Ёлкин', 'Smirnov') "
        "|| ' ' || (:i / 7), IIF(MOD(:i, 3) = 0, 'F', 'M'), DATEADD(MOD(:i * 37, 20000) DAY TO DATE '1930-01-01'), "
        "'RU', 'Самара', 'ул. Садовая, ' || MOD(:i, 200), '', '', '', '', '', '') INTO :pid; "
        "IF (MOD(:i, 4) <> 3) THEN BEGIN "
        "eid = GEN_ID(GEN_EXAMINATION_ID, 1); "
        "INSERT INTO EXAMINATION (EXAMINATION_ID, PATIENT_ID, LEAD_SYSTEM) VALUES (:eid, :pid, 'S'); "
        "INSERT INTO EXAMINATION_ENTRY (EXAMINATION_ENTRY_ID, EXAMINATION_ID, METHOD) "
        "VALUES (GEN_ID(GEN_EXAMINATION_ENTRY_ID, 1), :eid, 1); "
        "INSERT INTO EXAMINATION_ENTRY (EXAMINATION_ENTRY_ID, EXAMINATION_ID, METHOD) "
        "VALUES (GEN_ID(GEN_EXAMINATION_ENTRY_ID, 1), :eid, 2); END "
        "i = i + 1; END "
        "SELECT PATIENT_ID FROM \"spAddPatient1\"('Z-1', '" + std::string(kLastName) +
        "', 'M', DATE '1950-05-05', 'RU', 'Самара', '', '', '', '', '', '', '') INTO :pid; "
        "eid = GEN_ID(GEN_EXAMINATION_ID, 1); "
        "INSERT INTO EXAMINATION (EXAMINATION_ID, PATIENT_ID, LEAD_SYSTEM) VALUES (:eid, :pid, 'S'); "
        "INSERT INTO EXAMINATION_ENTRY (EXAMINATION_ENTRY_ID, EXAMINATION_ID, METHOD) "
        "VALUES (GEN_ID(GEN_EXAMINATION_ENTRY_ID, 1), :eid, 1); END");
    module_->ReopenMainDataSets();
  }

  static void TearDownTestSuite() {
    if (module_) {
      module_->CloseDataSets();
      module_->Disconnect();
    }
    delete module_;
    module_ = nullptr;
    SetProgramSecretStore(nullptr);
    delete dir_;
  }

  void SetUp() override {
    ASSERT_NE(module_, nullptr);
    z8test::TestDir();  // this test's settings
    Z8DataModule = module_;
    module_->SetUi(&ui_);
    module_->SetFilter({}, {});
    module_->SetPatientsOrder({});
  }
  void TearDown() override {
    ArchiveECG8Form = nullptr;
    window_.link = nullptr;
    form_.reset();
    Z8DataModule = nullptr;
  }

  // Rows of a select on a transaction of its own, the first column as text.
  static std::vector<std::string> Column(const std::string& sql) {
    FbTransaction tr(module_->Z8DataBase, FbTransactionKind::ReadCommitted, true);
    FbStatement q(module_->Z8DataBase, tr, sql);
    std::vector<std::string> values;
    for (q.Open(); !q.Eof(); q.Next()) values.push_back(q.IsNull(0) ? "<null>" : q.GetString(0));
    q.Close();
    tr.Commit();
    return values;
  }

  TArchiveECG8Form& Open() {
    form_ = std::make_unique<TArchiveECG8Form>(nullptr, module_);
    ArchiveECG8Form = form_.get();
    window_.link = form_.get();
    form_->resize(1400, 900);
    form_->show();
    QApplication::processEvents();
    return *form_;
  }

  class WindowUi : public z8test::FakeUi {
   public:
    ArchiveWindowLink* ArchiveWindow() override { return link ? link : &window; }
    ArchiveWindowLink* link = nullptr;
  };

  static inline fs::path* dir_ = nullptr;
  static inline z8test::MemorySecretStore secrets_;
  static inline z8test::FakeUi ui_;
  static inline TZ8DataModule* module_ = nullptr;
  WindowUi window_;
  std::unique_ptr<TArchiveECG8Form> form_;
};

std::vector<std::string> Ids(BrowseDataSet& set, const std::vector<int>& rows) {
  std::vector<std::string> ids(std::size_t(set.RecordCount()));
  const int id = set.FieldIndex("PATIENT_ID");
  for (int r : rows) ids[std::size_t(r)] = std::to_string(std::get<std::int64_t>(set.Value(r, id)));
  return ids;
}

TEST_F(LargeArchiveTest, ThePagedListHoldsTheEnginesOrderUnderEverySortOrder) {
  const struct {
    const char* column;
    bool descending;
  } orders[] = {{"NAME", false},      {"NAME", true},          {"BIRTHDATE", false},
                {"BIRTHDATE", true}, {"PRIVATE_CODE", false}, {"PRIVATE_CODE", true}};
  BrowseDataSet& set = module_->DataSetPatients;
  for (const auto& o : orders) {
    SCOPED_TRACE(std::string(o.column) + (o.descending ? " descending" : " ascending"));
    const char* direction = o.descending ? " DESC" : "";
    const std::vector<std::string> expected = Column(std::string("select PATIENT_ID from PATIENT order by ") +
                                                     o.column + direction + ", PATIENT_ID" + direction);
    module_->SetPatientsOrder({{o.column, o.descending}});
    ASSERT_EQ(set.RecordCount(), kPatients);
    std::vector<int> forwards, backwards;
    for (int r = 0; r < kPatients; ++r) forwards.push_back(r);
    backwards.assign(forwards.rbegin(), forwards.rend());
    // Page after page from the first, each starting after the last key read...
    set.Reopen();
    EXPECT_EQ(Ids(set, forwards), expected);
    // ...and from the last page back, each page found by its place.
    set.Reopen();
    EXPECT_EQ(Ids(set, backwards), expected);
    // A patient anywhere is found at his place, from a list just opened.
    for (int row : {0, 1, 127, 128, 129, kPatients / 2, kPatients - 2, kPatients - 1}) {
      set.Reopen();
      ASSERT_TRUE(set.Locate("PATIENT_ID", FieldValue(std::int64_t(std::stoll(expected[std::size_t(row)])))));
      EXPECT_EQ(set.RecNo(), row);
      EXPECT_EQ(set.AsString("PATIENT_ID"), expected[std::size_t(row)]);
    }
  }
}

TEST_F(LargeArchiveTest, TheWindowCountsSearchesMarksFiltersAndPrintsEveryPatient) {
  TArchiveECG8Form& f = Open();
  const std::string count = std::to_string(kPatients);
  EXPECT_EQ(f.StaticText1->text().toStdString(), "Список пациентов : " + count + " чел.");
  EXPECT_TRUE(SavePicture(f, "archivewindow-large.png"));

  // The search reaches patients anywhere in the list; the lists below follow.
  const struct {
    const char* typed;
    std::string expected;
    int entries;
  } searches[] = {
      {"яковлев", kLastName, 1},
      {"ЁЛКИН 1", Column("select first 1 NAME from PATIENT where NAME starting with 'Ёлкин 1' order by NAME, "
                         "PATIENT_ID")[0], -1},
      {"Петрова 2", Column("select first 1 NAME from PATIENT where NAME starting with 'петрова 2' order by NAME, "
                           "PATIENT_ID")[0], -1},
      {"Щукин", "", -1},  // nothing matches: the cursor stays
  };
  BrowseDataSet& patients = module_->DataSetPatients;
  std::string previous;
  for (const auto& s : searches) {
    SCOPED_TRACE(s.typed);
    f.EditSearch->setText(QString::fromUtf8(s.typed));
    QApplication::processEvents();
    const std::string name = patients.AsString("NAME");
    EXPECT_EQ(name, s.expected.empty() ? previous : s.expected);
    previous = name;
    EXPECT_EQ(f.DBGridPts->currentIndex().row(), patients.RecNo());
    EXPECT_EQ(f.StaticText2->text().toStdString(), "Список обследований : " + name);
    const std::string entries =
        Column("select COUNT(*) from EXAMINATION EX join EXAMINATION_ENTRY EN on EN.EXAMINATION_ID = "
               "EX.EXAMINATION_ID where EN.METHOD = 1 and EX.PATIENT_ID = " + patients.AsString("PATIENT_ID"))[0];
    EXPECT_EQ(std::to_string(module_->DataSetExams12.RecordCount()), entries);
    if (s.entries >= 0) {
      EXPECT_EQ(module_->DataSetExams12.RecordCount(), s.entries);
    }
  }
  // Every patient marked, and counted.
  f.MarkAllPtsExecute();
  f.UpdateMarksStatus();
  EXPECT_EQ(f.StatusPanels[1]->text().toStdString(), "Отмеч.: пац-тов " + count + ", обслед-й 0");
  f.DBGridPts->ClearMarks();

  // The filter narrows the list and its count; the engine counts it.
  SqlCondition women{"P.SEX = :SEX", {{"SEX", SqlValue::Text("F")}}};
  module_->SetFilter(women, {});
  f.UpdatePatientsState();
  const std::string womenCount = Column("select COUNT(*) from PATIENT where SEX = 'F'")[0];
  EXPECT_EQ(f.StaticText1->text().toStdString(), "Список пациентов : " + womenCount + " чел.");
  module_->SetFilter({}, {});
  f.UpdatePatientsState();
  EXPECT_EQ(f.StaticText1->text().toStdString(), "Список пациентов : " + count + " чел.");

  // The whole list goes to the print preview; its pages printed to PDF hold
  // every patient once (by his birth date, which no two patients share here
  // but the last one), the last patient of the order on the last page.
  const fs::path pdf = z8report::OutputFolder() / "patientlist-large.pdf";
  ModalWatcher watcher;
  int pages = 0, previewPages = -1;
  watcher.dialog = [&](QDialog* d) {
    auto* preview = qobject_cast<TPreviewGridsForm*>(d);
    if (!preview) return;
    previewPages = preview->PageCount();
    {
      z8report::PdfPage page(pdf);
      pages = DrawGridPages(page.form, *f.DBGridPts, QStringLiteral("Список пациентов"));
    }
    QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
  };
  f.PrintPatientsExecute();
  EXPECT_GT(previewPages, kPatients / 100) << "no page holds a hundred rows";
  ASSERT_GT(pages, kPatients / 100);
  std::map<std::string, int> expected, printed;
  for (const std::string& date : Column("select CAST(BIRTHDATE AS VARCHAR(10)) from PATIENT")) {
    const QDate d = QDate::fromString(QString::fromStdString(date), Qt::ISODate);
    ++expected[d.toString(QStringLiteral("dd-MM-yyyy")).toStdString()];
  }
  const QRegularExpression date(QStringLiteral("\\b\\d\\d-\\d\\d-\\d{4}\\b"));
  for (const QString& line : z8report::PdfText(pdf).split(QLatin1Char('\n'))) {
    if (!line.contains(QStringLiteral("Самара"))) continue;  // a patient's row: his address
    for (auto m = date.globalMatch(line); m.hasNext();) ++printed[m.next().captured(0).toStdString()];
  }
  EXPECT_EQ(printed, expected);
  const QString last = z8report::PdfText(pdf, pages);
  EXPECT_TRUE(last.contains(QString::fromUtf8(kLastName))) << "the last patient is not on the last page";
  EXPECT_FALSE(z8report::PdfText(pdf, pages - 1).contains(QString::fromUtf8(kLastName)));
}

}  // namespace
