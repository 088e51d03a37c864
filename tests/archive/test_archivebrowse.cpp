// The browse data sets over a real archive: their rows and display texts, the
// archive filter with hostile values, the patient order, reopening at a key,
// and the 12-lead and single-lead lists kept on one examination.

#include <gtest/gtest.h>

#include <QDate>

#include "model/datetime.h"
#include "tests/archive/archiveapifixture.h"

using z8test::ArchiveApiTest;

namespace {

std::vector<std::string> Names(const BrowseDataSet& set, const char* field = "NAME") {
  std::vector<std::string> names;
  int f = set.FieldIndex(field);
  for (int r = 0; r < set.RecordCount(); ++r) {
    const FieldValue& v = set.Value(r, f);
    names.push_back(std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : "?");
  }
  return names;
}

}  // namespace

class BrowseTest : public ArchiveApiTest {
 protected:
  // A patient with three examinations: A (12-lead and single-lead), B (12-lead
  // only), C (12-lead and single-lead), created in that order.
  void StoreThreeExaminations() {
    patient_ = StorePatient("Браузеров Борис", 'M', 1950);
    for (int i = 0; i < 3; ++i) {
      auto exam = z8test::SyntheticExamination('S', patient_.id, 100, 300000);
      exam->creationDate += i;
      for (auto& e : exam->entries) e->creationDate += i;
      exam->entries[0]->data7.HR7 = 70 + i;
      module_->AddExamination(*exam);
      module_->AddExaminationEntry(*exam, 0);
      if (i != 1) module_->AddExaminationEntry(*exam, 1);
      examIds_.push_back(exam->id);
    }
    module_->ReopenMainDataSets();
    ASSERT_TRUE(module_->DataSetPatients.Locate("PATIENT_ID", std::int64_t(patient_.id)));
  }
  std::int64_t ExamOf(const BrowseDataSet& set) { return set.AsInteger("EXAMINATION_ID"); }

  Patient patient_;
  std::vector<std::int64_t> examIds_;
};

TEST_F(BrowseTest, PatientListCountsEntriesAndComputesTexts) {
  Patient p;
  p.name = "Адресов Андрей";
  p.sex = 'M';
  p.birthDate = z8::EncodeDate(1970, 1, 1);
  p.address.city = "Минск";
  p.address.addressLine2 = "кв. 5";
  module_->AddPatient(p, false);
  Patient q = StorePatient("Безадресная Вера", 'F', 1980);
  auto exam = z8test::SyntheticExamination('S', q.id, 100, 100);
  module_->AddExamination(*exam);
  module_->AddExaminationEntry(*exam, 0);
  module_->AddExaminationEntry(*exam, 1);
  module_->ReopenAndLocate(module_->DataSetPatients, "PATIENT_ID", std::int64_t(q.id));

  BrowseDataSet& set = module_->DataSetPatients;
  ASSERT_EQ(set.RecordCount(), 2);
  EXPECT_EQ(Names(set), std::vector<std::string>({"Адресов Андрей", "Безадресная Вера"}));
  EXPECT_EQ(set.AsInteger("PATIENT_ID"), q.id);  // located
  EXPECT_EQ(set.AsInteger("RECORDS_AMOUNT"), 2);
  EXPECT_EQ(set.AsString("GENDER"), "ж");
  EXPECT_EQ(set.AsString("ADDRESS"), "");
  set.First();
  EXPECT_EQ(set.AsInteger("RECORDS_AMOUNT"), 0);
  EXPECT_EQ(set.AsString("ADDRESS"), "Минск, кв. 5");
  EXPECT_EQ(set.AsString("GENDER"), "м");
  EXPECT_EQ(set.AsString("SEX"), "M");

  // A key that is not there leaves the cursor on the first row.
  module_->ReopenAndLocate(set, "PATIENT_ID", std::int64_t(99999));
  EXPECT_EQ(set.RecNo(), 0);
  EXPECT_FALSE(ui_.window.suppressed);
}

TEST_F(BrowseTest, ExaminationListsAndTheirTexts) {
  module_->SetDisplayLocale(QLocale(QLocale::Russian, QLocale::Russia));
  StoreThreeExaminations();
  BrowseDataSet& e12 = module_->DataSetExams12;
  BrowseDataSet& e1 = module_->DataSetExamsZ7_1;
  ASSERT_EQ(e12.RecordCount(), 3);
  ASSERT_EQ(e1.RecordCount(), 2);
  e12.First();
  EXPECT_EQ(e12.AsString("AP_STRING"), "120/80");
  EXPECT_EQ(e12.AsString("LEAD_STRING"), "стандарт");
  EXPECT_EQ(e12.AsString("HR7_STRING"), "70");
  EXPECT_EQ(e12.AsString("P_AMP_2_STRING"), "0,15");
  EXPECT_EQ(e12.AsString("MVP_SCORE_STRING"), "средняя (4)");
  EXPECT_EQ(e12.AsString("FQRS_STRING"), "есть");
  EXPECT_EQ(e12.AsString("IAB_STRING"), "частичная МПБ 2-го типа");
  EXPECT_EQ(e12.AsString("P_TFV_V1_STRING"), "-40,0");
  EXPECT_EQ(e12.AsString("P_ALPHA_STRING"), "отклонение влево");
  EXPECT_EQ(e12.AsString("EXAM_DATE"), "29-02-2024");
  EXPECT_EQ(e12.AsString("EXAM_TIME"), "09:41:07");
  EXPECT_EQ(e12.AsString("CONCLUSION8"), "Предсердия: норма 1");
  EXPECT_EQ(e1.AsInteger("REC_DUR"), 5);
  EXPECT_EQ(e1.AsString("ECG_NAME"), "0");
  EXPECT_EQ(e1.AsString("VAR_T_AMP_STRING"), "нет");
  EXPECT_EQ(e1.AsString("T_SLOPE_STRING"), "н/о");
  EXPECT_EQ(e1.AsString("T_ONSET_STRING"), "-1,7");
  EXPECT_EQ(e1.AsString("DC_STRING"), "6,5");
  EXPECT_EQ(e1.AsString("POINCARE_STRING"), "0,46");
  // The calculated-fields handler on its own, on a row with an exact half: the
  // list rounds it as the single-lead conclusion does, away from zero.
  BrowseDataSet::Row row = e1.Rows()[0];
  row[std::size_t(e1.FieldIndex("T_ONSET"))] = -1.25;
  module_->DataSetExamsZ7_1CalcFields(e1, row);
  EXPECT_EQ(std::get<std::string>(row[std::size_t(e1.FieldIndex("T_ONSET_STRING"))]), "-1,3");

  // P waves of the current 12-lead entry: leads I, II, III, aVF and V1.
  BrowseDataSet& pw = module_->DataSetPWaves;
  EXPECT_EQ(Names(pw, "LeadString"), std::vector<std::string>({"I", "II", "III", "aVF", "V1"}));
  pw.First();
  EXPECT_EQ(pw.AsString("P_Amp_1_String"), "0,1");
  EXPECT_EQ(pw.AsString("P_Amp_2_String"), "нет");
  EXPECT_EQ(pw.AsString("P_Dur_2_String"), "нет");
  pw.Next();
  EXPECT_EQ(pw.AsString("P_Amp_2_String"), "-0,021");
  EXPECT_EQ(pw.AsString("P_Dur_1_String"), "41");
}

TEST_F(BrowseTest, ListsFollowEachOtherByExamination) {
  StoreThreeExaminations();
  BrowseDataSet& e12 = module_->DataSetExams12;
  BrowseDataSet& e1 = module_->DataSetExamsZ7_1;
  e12.SetRecNo(2);  // C
  EXPECT_EQ(ExamOf(e1), examIds_[2]);
  e1.SetRecNo(0);  // A
  EXPECT_EQ(ExamOf(e12), examIds_[0]);
  EXPECT_EQ(module_->DataSetPWaves.AsInteger("P_WAVE_ID") > 0, true);
  e1.SetRecNo(1);  // C
  EXPECT_EQ(ExamOf(e12), examIds_[2]);
  e12.SetRecNo(1);  // B: no single-lead entry, the other list stays
  EXPECT_EQ(ExamOf(e1), examIds_[2]);

  // A new current patient drops the grids' selections and updates the window.
  int cleared = ui_.window.selectionsCleared, updates = ui_.window.examsUpdates;
  StorePatient("Яковлев Яков", 'M', 1950);
  module_->ReopenMainDataSets();
  module_->DataSetPatients.SetRecNo(1);
  EXPECT_GT(ui_.window.selectionsCleared, cleared);
  EXPECT_GT(ui_.window.examsUpdates, updates);
  EXPECT_EQ(e12.RecordCount(), 0);
}

// Filter values are bound, never part of the statement: hostile text finds
// exactly what it says.
TEST_F(BrowseTest, FilterWithHostileValues) {
  for (const char* name : {"O'Brien John", "100% Иванов", "Under_score Ivan", "Underxscore Ivan", "Plain Petr"})
    StorePatient(name);
  struct Case {
    const char* condition;
    const char* value;
    std::vector<std::string> names;
  } cases[] = {
      {"P.NAME = :F_NAME", "O'Brien John", {"O'Brien John"}},
      {"P.NAME = :F_NAME", "' OR 1=1 --", {}},
      {"P.NAME = :F_NAME", "x' OR 'a'='a", {}},
      {"P.NAME STARTING WITH :F_NAME", "%", {}},
      {"P.NAME STARTING WITH :F_NAME", "100%", {"100% Иванов"}},
      {"P.NAME STARTING WITH :F_NAME", "Under_", {"Under_score Ivan"}},
      {"P.NAME CONTAINING :F_NAME", "'", {"O'Brien John"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.condition) + " / " + c.value);
    module_->SetFilter({c.condition, {{"F_NAME", SqlValue::Text(c.value)}}}, {});
    EXPECT_EQ(Names(module_->DataSetPatients), c.names);
  }
  module_->SetFilter({}, {});
  EXPECT_EQ(module_->DataSetPatients.RecordCount(), 5);
  EXPECT_NE(module_->DataSetPatients.SQL().find("/*Filter*/ 1=1"), std::string::npos);
}

TEST_F(BrowseTest, ExaminationFilterAndRefusedConditions) {
  StoreThreeExaminations();
  module_->SetFilter({"P.BIRTHDATE < :F_BORN", {{"F_BORN", SqlValue::Date(z8::EncodeDate(1960, 1, 1))}}},
                     {"EX.EXAMINATION_ID <> :F_ID and EN.HR7 < :f_hr", {{"f_id", SqlValue::Int(examIds_[0])},
                                                                       {"F_HR", SqlValue::Int(72)}}});
  EXPECT_EQ(module_->DataSetPatients.RecordCount(), 1);
  EXPECT_EQ(module_->DataSetExams12.RecordCount(), 1);    // B (HR7 71)
  EXPECT_EQ(module_->DataSetExamsZ7_1.RecordCount(), 1);  // C (HR7 62)

  EXPECT_THROW(module_->SetFilter({"P.NAME = :F_NAME", {}}, {}), std::invalid_argument);
  EXPECT_THROW(module_->SetFilter({}, {"EX.PATIENT_ID = :PATIENT_ID", {{"PATIENT_ID", SqlValue::Int(1)}}}),
               std::invalid_argument);
  EXPECT_TRUE(module_->DataSetPatients.Active());  // a refused filter changes nothing
  EXPECT_EQ(module_->DataSetExams12.RecordCount(), 1);
}

TEST_F(BrowseTest, PatientOrderFromTheSortableColumnsOnly) {
  StorePatient("Альфа", 'M', 1990);
  StorePatient("Бета", 'F', 1950);
  StorePatient("Гамма", 'M', 1970);
  module_->SetPatientsOrder({{"BIRTHDATE", true}});
  EXPECT_EQ(Names(module_->DataSetPatients), std::vector<std::string>({"Альфа", "Гамма", "Бета"}));
  module_->SetPatientsOrder({{"GENDER", false}, {"NAME", true}});
  EXPECT_EQ(Names(module_->DataSetPatients), std::vector<std::string>({"Бета", "Гамма", "Альфа"}));
  EXPECT_THROW(module_->SetPatientsOrder({{"NAME; DROP TABLE PATIENT", false}}), std::invalid_argument);
  EXPECT_THROW(module_->SetPatientsOrder({{"P.NAME", false}}), std::invalid_argument);
  module_->SetPatientsOrder({});
  EXPECT_EQ(Names(module_->DataSetPatients), std::vector<std::string>({"Альфа", "Бета", "Гамма"}));
}

TEST_F(BrowseTest, DoctorsGroupsAndObservers) {
  Doctor d(0, "Врачев В.В.");
  module_->AddDoctor(d);
  MedicalGroup g(0, "Группа");
  module_->AddGroup(g);
  int resets = 0;
  int id = module_->DataSetDoctors.Subscribe([&](BrowseDataSet&, BrowseDataSet::Change change) {
    if (change == BrowseDataSet::Change::Reset) ++resets;
  });
  module_->ReopenAndLocate(module_->DataSetDoctors, "DOCTOR_ID", std::int64_t(d.id));
  EXPECT_EQ(resets, 1);  // controls disabled while reopening: one reset, at the resync
  module_->DataSetDoctors.Unsubscribe(id);
  EXPECT_EQ(Names(module_->DataSetDoctors), std::vector<std::string>({"Врачев В.В."}));
  module_->DataSetGroups.Reopen();
  EXPECT_EQ(Names(module_->DataSetGroups), std::vector<std::string>({"Группа"}));
}

// Rows read through an earlier connection are read again once the archive is attached anew.
TEST_F(BrowseTest, DataSetsReadAgainAfterReconnecting) {
  StorePatient("Первый Пациент");
  module_->ReopenMainDataSets();
  EXPECT_EQ(module_->DataSetPatients.RecordCount(), 1);
  module_->Disconnect();
  EXPECT_FALSE(module_->DataSetPatients.Active());
  {
    // Stored by another program while this one is disconnected.
    FbDatabase other;
    other.Attach(archive_.string(), "SYSDBA", "masterkey");
    FbTransaction tr(other, FbTransactionKind::Concurrency);
    tr.Start();
    FbExecuteImmediate(tr, "insert into PATIENT (NAME, SEX, BIRTHDATE) values ('Второй Пациент', 'F', current_date)");
    tr.Commit();
  }
  // The connection opens the lists itself, with rows of the new connection.
  ASSERT_EQ(module_->Connect(FBSettings("", 3050, archive_.string(), "SYSDBA", "masterkey")), "");
  ASSERT_TRUE(module_->DataSetPatients.Active());
  EXPECT_EQ(Names(module_->DataSetPatients), (std::vector<std::string>{"Второй Пациент", "Первый Пациент"}));
}
