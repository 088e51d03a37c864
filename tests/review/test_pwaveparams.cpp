// The P-wave parameter table on a real embedded archive: the stored P waves of
// the current 12-lead entry (leads I, II, III, aVF, V1) with their display
// texts, a real 12-lead recording measured by the library and stored, an entry
// without P waves, the keys the window keeps from the grid, and the column
// layout kept between openings.

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "app/modalresult.h"
#include "platform/regreader.h"
#include "records/datasetgrid.h"
#include "review/archivesaving.h"
#include "review/measureworker.h"
#include "review/showpwaveparams.h"
#include "tests/app/apptestsupport.h"
#include "tests/archive/archiveapifixture.h"
#include "tests/records/recordstestsupport.h"
#include "tests/review/ecg12fixture.h"

namespace {

class PWaveTable : public z8test::ArchiveApiTest {
 protected:
  void SetUp() override {
    TestApp();
    ArchiveApiTest::SetUp();
    Z8DataModule = module_.get();
  }
  void TearDown() override {
    Z8DataModule = nullptr;
    ArchiveApiTest::TearDown();
  }

  // Stores the examination of a new patient and makes its 12-lead entry current.
  void StoreAndShow(Examination& exam) {
    module_->StoreNewExamination(exam);
    module_->ReopenMainDataSets();
    ASSERT_TRUE(module_->DataSetPatients.Locate("PATIENT_ID", std::int64_t(exam.patient.id)));
    ASSERT_TRUE(module_->DataSetExams12.Locate("EXAMINATION_ENTRY_ID", std::int64_t(exam.Entry(0)->id)));
  }

  // A synthetic examination of a new patient, stored and current; `change`
  // alters it before it is stored.
  std::unique_ptr<Examination> StoreSynthetic(const std::string& name,
                                              const std::function<void(Examination&)>& change = {}) {
    const Patient p = StorePatient(name);
    auto exam = z8test::SyntheticExamination('S', p.id);
    exam->patient = p;
    if (change) change(*exam);
    StoreAndShow(*exam);
    return exam;
  }

  static std::vector<std::vector<std::string>> Rows(TShowPWaveParamsForm& form) {
    std::vector<std::vector<std::string>> rows;
    const QAbstractItemModel* m = form.GridPWaves->model();
    for (int r = 0; r < m->rowCount(); ++r) {
      rows.emplace_back();
      for (int c = 0; c < m->columnCount(); ++c) rows.back().push_back(m->index(r, c).data().toString().toStdString());
    }
    return rows;
  }
};

TEST_F(PWaveTable, StoredPWavesOfTheCurrentEntryWithTheirTexts) {
  auto exam = StoreSynthetic("Зубцова Полина");

  TShowPWaveParamsForm form(nullptr);
  form.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(form.windowTitle().toStdString(), "Результаты измерения усреднённых параметров зубцов P");
  const QAbstractItemModel* m = form.GridPWaves->model();
  ASSERT_EQ(m->columnCount(), 5);
  const char* titles[] = {"Отведение", "Амплитуда  первой фазы  P (мВ)", "Длительность первой фазы  P (мс)",
                          "Амплитуда  второй фазы  P (мВ)", "Длительность второй фазы  P (мс)"};
  for (int c = 0; c < 5; ++c) EXPECT_EQ(m->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(), titles[c]);
  // Amplitudes in millivolts to two significant digits (aVF's 105 µV, a half,
  // away from zero), durations in ms, a stored 0 as "нет".
  const std::vector<std::vector<std::string>> expected = {
      {"I", "0.1", "40", "нет", "нет"},
      {"II", "0.1", "41", "-0.021", "30"},
      {"III", "0.1", "42", "-0.022", "30"},
      {"aVF", "0.11", "45", "-0.025", "30"},
      {"V1", "0.11", "46", "нет", "нет"},
  };
  EXPECT_EQ(Rows(form), expected);
  EXPECT_EQ(m->index(0, 2).data(Qt::TextAlignmentRole).toInt() & Qt::AlignHCenter, Qt::AlignHCenter);
  // Without a stored layout the columns keep the design's proportions, filling the grid.
  int total = 0;
  for (int c = 0; c < 5; ++c) total += form.GridPWaves->columnWidth(c);
  EXPECT_EQ(total, form.GridPWaves->viewport()->width());
  EXPECT_NEAR(form.GridPWaves->columnWidth(0) / double(form.GridPWaves->columnWidth(3)), 122.0 / 85, 0.05);
  // The window's silver face around the grid.
  EXPECT_EQ(form.grab().toImage().pixelColor(2, form.height() - 3), QColor(0xC0, 0xC0, 0xC0));
  EXPECT_TRUE(SavePicture(form, "pwave-synthetic.png"));
}

TEST_F(PWaveTable, KeysStayWithTheWindowAndEnterClosesWithOk) {
  auto exam = StoreSynthetic("Клавишин Пётр");
  TShowPWaveParamsForm form(nullptr);
  form.show();
  BrowseDataSet& set = module_->DataSetPWaves;
  set.SetRecNo(1);
  for (QWidget* target : {static_cast<QWidget*>(form.GridPWaves), form.GridPWaves->viewport(),
                          static_cast<QWidget*>(&form)}) {
    QTest::keyClick(target, Qt::Key_Down);
    QTest::keyClick(target, Qt::Key_Up);
    QTest::keyClick(target, Qt::Key_End);
    EXPECT_EQ(set.RecNo(), 1);
    EXPECT_TRUE(form.isVisible());
  }
  QTest::keyClick(form.GridPWaves, Qt::Key_Return);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.result(), mrOk);

  TShowPWaveParamsForm escaped(nullptr);
  escaped.show();
  QTest::keyClick(&escaped, Qt::Key_Escape);
  EXPECT_EQ(escaped.result(), mrOk);
  TShowPWaveParamsForm clicked(nullptr);
  clicked.show();
  QTest::mouseClick(clicked.BitBtn1, Qt::LeftButton);
  EXPECT_EQ(clicked.result(), mrOk);
}

TEST_F(PWaveTable, AnEntryWithoutPWavesShowsAnEmptyGrid) {
  auto exam = StoreSynthetic("Беззубцов Олег", [](Examination& e) { e.Entry(0)->data8.pWaves.clear(); });
  TShowPWaveParamsForm form(nullptr);
  form.show();
  // The archive keeps a row per lead with every value undefined: "н/о".
  for (const auto& row : Rows(form))
    for (std::size_t c = 1; c < row.size(); ++c) EXPECT_EQ(row[c], "н/о");

  // No 12-lead entry at all: nothing.
  module_->ReopenMainDataSets();
  const Patient empty = StorePatient("Пустов Иван");
  module_->ReopenMainDataSets();
  ASSERT_TRUE(module_->DataSetPatients.Locate("PATIENT_ID", std::int64_t(empty.id)));
  TShowPWaveParamsForm none(nullptr);
  none.show();
  EXPECT_EQ(none.GridPWaves->model()->rowCount(), 0);

  // No archive: an empty grid, no failure.
  Z8DataModule = nullptr;
  TShowPWaveParamsForm closed(nullptr);
  EXPECT_EQ(closed.GridPWaves->model()->rowCount(), 0);
}

// After a save the table shows the saved entry's P waves, also while the
// archive filter keeps the lists from reaching its patient: never those of
// the entry the lists stand on.
TEST_F(PWaveTable, AfterASaveTheTableShowsTheSavedEntryWhereverTheListsStand) {
  const Patient shown = StorePatient("Видимова Вера", 'F');
  auto other = z8test::SyntheticExamination('S', shown.id);
  other->patient = shown;
  module_->StoreNewExamination(*other);
  module_->SetFilter({"P.SEX = :F_SEX", {{"F_SEX", SqlValue::Text("F")}}}, {});
  ASSERT_EQ(module_->DataSetExams12.AsInteger("EXAMINATION_ENTRY_ID"), other->Entry(0)->id);

  const Patient saved = StorePatient("Сохранов Савва", 'M');  // outside the filter
  auto exam = z8test::SyntheticExamination('S', saved.id);
  exam->patient = saved;
  for (auto& [lead, w] : exam->Entry(0)->data8.pWaves)
    if (w) w->dur1 += 7;  // other values than the entry in the lists
  module_->StoreNewExamination(*exam);
  ShowSavedEntry(*module_, *exam, 0);

  auto ids = [&](std::int64_t entry) {
    std::vector<std::string> v;
    for (const auto& row : Query("select P_WAVE_ID from P_WAVE where EXAMINATION_ENTRY_ID = " + std::to_string(entry) +
                                 " and LEAD_NUMB in (0, 1, 2, 5, 6) order by P_WAVE_ID"))
      v.push_back(row[0]);
    return v;
  };
  BrowseDataSet& set = module_->DataSetPWaves;
  std::vector<std::string> listed;
  for (int r = 0; r < set.RecordCount(); ++r) listed.push_back(std::to_string(std::get<std::int64_t>(set.Value(r, 0))));
  ASSERT_EQ(ids(exam->Entry(0)->id).size(), 5u);
  EXPECT_EQ(listed, ids(exam->Entry(0)->id));
  TShowPWaveParamsForm form(nullptr);
  form.show();
  EXPECT_EQ(Rows(form)[1][2], std::to_string(exam->Entry(0)->data8.pWaves.at(1)->dur1));

  // The lists read again bring the table back to the entry they stand on.
  module_->ReopenMainDataSets();
  listed.clear();
  for (int r = 0; r < set.RecordCount(); ++r) listed.push_back(std::to_string(std::get<std::int64_t>(set.Value(r, 0))));
  EXPECT_EQ(listed, ids(other->Entry(0)->id));
}

TEST_F(PWaveTable, ColumnLayoutIsKeptBetweenOpenings) {
  auto settings = std::make_unique<ScopedSettings>(FreshTestFolder("pwave"));
  const QString key = QString::fromUtf8(Z8res::_MainKey) + "ShowPWaveParamsForm";
  {
    TShowPWaveParamsForm form(nullptr);
    form.show();
    form.GridPWaves->horizontalHeader()->moveSection(4, 1);
    form.done(mrOk);
  }
  EXPECT_EQ(TRegReader(key).ReadString("ColumnOrder", "").toStdString(), "0,4,1,2,3");
  TShowPWaveParamsForm again(nullptr);
  again.show();
  EXPECT_EQ(again.GridPWaves->horizontalHeader()->logicalIndex(1), 4);
}

TEST_F(PWaveTable, ARealRecordingMeasuredStoredAndShown) {
  auto exam = z8test::LoadEcg12("ludb-015");
  if (!exam) GTEST_SKIP() << "no recording ludb-015";
  exam->patient = StorePatient("Предсердная Анна", 'F', 1958);
  exam->Entry(0)->creationDate = exam->creationDate;
  MeasureECGHelper worker(exam.get(), 0, nullptr, nullptr, 1);
  worker.Execute();
  ASSERT_EQ(worker.result, 1) << worker.errorText;
  StoreAndShow(*exam);

  TShowPWaveParamsForm form(nullptr);
  form.resize(560, form.height());
  form.show();
  QCoreApplication::processEvents();
  const auto rows = Rows(form);
  ASSERT_EQ(rows.size(), 5u);
  const char* leads[] = {"I", "II", "III", "aVF", "V1"};
  const int numbers[] = {0, 1, 2, 5, 6};
  for (std::size_t r = 0; r < 5; ++r) {
    SCOPED_TRACE(leads[r]);
    EXPECT_EQ(rows[r][0], leads[r]);
    const PWave* w = exam->Entry(0)->data8.pWaves.at(numbers[r]).get();
    auto dur = [](int v) { return v == NotDefined ? std::string("н/о") : v == 0 ? std::string("нет") : std::to_string(v); };
    EXPECT_EQ(rows[r][2], dur(w->dur1));
    EXPECT_EQ(rows[r][4], dur(w->dur2));
  }
  EXPECT_TRUE(SavePicture(form, "pwave.png"));
}

}  // namespace
