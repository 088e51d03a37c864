// Examinations and entries stored and loaded field by field, the rows they
// write, writes that fail midway, damaged stored samples, re-compression and
// batch re-measurement, against a real archive.

#include <gtest/gtest.h>

#include <optional>

#include "archive/calcfields.h"
#include "archive/signalcompression.h"
#include "model/datetime.h"
#include "tests/archive/archiveapifixture.h"

using z8test::ArchiveApiTest;
using Rows = std::vector<std::vector<std::string>>;

namespace {

std::string Column(const Rows& rows, std::size_t column) {
  std::string text;
  for (const auto& row : rows) text += (text.empty() ? "" : " ") + row[column];
  return text;
}

}  // namespace

class StoredExamTest : public ArchiveApiTest, public ::testing::WithParamInterface<char> {};

TEST_P(StoredExamTest, StoreAndLoadFieldByField) {
  const char leadSystem = GetParam();
  Patient patient = StorePatient("Тестов Тест", 'M', 1950);
  Doctor doctor(0, "Врачев В.В.");
  module_->AddDoctor(doctor);
  auto exam = z8test::SyntheticExamination(leadSystem, patient.id);
  exam->SetDoctor(doctor);
  exam->SetPatient(module_->GetPatient(patient.id));
  module_->AddExamination(*exam);
  ASSERT_GT(exam->id, 0);
  module_->AddExaminationEntry(*exam, 0);
  module_->AddExaminationEntry(*exam, 1);
  ASSERT_GT(exam->entries[0]->id, 0);
  ASSERT_GT(exam->entries[1]->id, 0);

  // The rows: marks and P waves for every lead in lead order, samples of the recorded leads only.
  std::string e12 = std::to_string(exam->entries[0]->id), e1 = std::to_string(exam->entries[1]->id);
  Rows marks = Query("select PBEG, TEND from REFPOINTS where EXAMINATION_ENTRY_ID = " + e12 + " order by REFPOINTS_ID");
  ASSERT_EQ(marks.size(), 12u);
  EXPECT_EQ(marks[5][0], "105");
  EXPECT_EQ(marks[5][1], "405");
  EXPECT_EQ(Column(Query("select LEAD_NUMB from P_WAVE where EXAMINATION_ENTRY_ID = " + e12 + " order by P_WAVE_ID"), 0),
            "0 1 2 3 4 5 6 7 8 9 10 11");
  EXPECT_EQ(Column(Query("select NAME from SIGNAL where EXAMINATION_ENTRY_ID = " + e12 + " order by SIGNAL_ID"), 0),
            leadSystem == 'S' ? "0 1 6 7 8 9 10 11" : "0 1 3 4");
  EXPECT_EQ(Query("select METHOD, DOCTOR_ID, ANAMNESIS_PROBLEM, ASR, HR from EXAMINATION_ENTRY EN join EXAMINATION "
                  "EX on EX.EXAMINATION_ID = EN.EXAMINATION_ID where EN.EXAMINATION_ENTRY_ID = " + e1),
            Rows({{"2", std::to_string(doctor.id), "999999999", std::to_string(999999999.0f), "62"}}));
  // The single-lead complex keeps its T end in its last place: found by kind.
  EXPECT_EQ(Query("select PBEG, PEND, QWAVE, TEND from REFPOINTS where EXAMINATION_ENTRY_ID = " + e1),
            Rows({{"210", "290", "330", "720"}}));
  EXPECT_EQ(One("select count(*) from P_WAVE where EXAMINATION_ENTRY_ID = " + e1), "1");
  EXPECT_EQ(Query("select NAME, SAMPLE_LENGTH, STATUS from SIGNAL where EXAMINATION_ENTRY_ID = " + e1),
            Rows({{"0", "30000", "2"}}));

  std::unique_ptr<Examination> loaded(module_->LoadExamination(exam->id, nullptr));
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(ui_.errors.empty());
  z8test::ExpectSameExamination(*exam, *loaded);
  EXPECT_EQ(loaded->patient.name, "Тестов Тест");
  EXPECT_EQ(loaded->examType, 'R');
}

INSTANTIATE_TEST_SUITE_P(LeadSystems, StoredExamTest, ::testing::Values('S', 'A'));

TEST_F(ArchiveApiTest, ExaminationWithoutDoctorAndModify) {
  Patient patient = StorePatient("Тестов Тест", 'M', 1950);
  auto exam = z8test::SyntheticExamination('S', patient.id, 100, 100);
  module_->AddExamination(*exam);
  EXPECT_EQ(One("select DOCTOR_ID from EXAMINATION"), "<null>");
  Doctor doctor(0, "Врачев В.В.");
  module_->AddDoctor(doctor);
  exam->SetDoctor(doctor);
  exam->diagnose = "Новый диагноз";
  exam->leadSystem = 'A';  // never rewritten
  module_->ModifyExamination(*exam);
  EXPECT_EQ(Query("select DOCTOR_ID, DIAGNOSE, LEAD_SYSTEM from EXAMINATION"),
            Rows({{std::to_string(doctor.id), "Новый диагноз", "S"}}));
}

TEST_F(ArchiveApiTest, EntryIndexOutsideTheEntriesDoesNothing) {
  Patient patient = StorePatient("Тестов Тест", 'M', 1950);
  auto exam = z8test::SyntheticExamination('S', patient.id, 100, 100);
  module_->AddExamination(*exam);
  for (int index : {-1, 2}) {
    module_->AddExaminationEntry(*exam, index);
    module_->ModifyExaminationEntry(*exam, index);
    EXPECT_FALSE(module_->TransactionRW.Active());
  }
  EXPECT_EQ(module_->CountEntries(), 0);
}

// A statement failing in the middle of storing an entry leaves nothing of it.
TEST_F(ArchiveApiTest, EntryWriteFailingMidwayLeavesTheArchiveAsItWas) {
  Patient patient = StorePatient("Тестов Тест", 'M', 1950);
  auto exam = z8test::SyntheticExamination('S', patient.id, 1000, 100);
  module_->AddExamination(*exam);
  exam->entries[0]->GetSignal(9)->SetName("LEAD-NINE");  // longer than SIGNAL.NAME holds
  EXPECT_THROW(module_->AddExaminationEntry(*exam, 0), FbError);
  EXPECT_EQ(exam->entries[0]->id, 0);
  EXPECT_FALSE(module_->TransactionRW.Active());
  EXPECT_EQ(module_->CountEntries(), 0);
  for (const char* table : {"REFPOINTS", "P_WAVE", "SIGNAL"})
    EXPECT_EQ(One(std::string("select count(*) from ") + table), "0") << table;

  // The module is usable afterwards, and the entry stores once it can.
  exam->entries[0]->GetSignal(9)->SetName("9");
  module_->AddExaminationEntry(*exam, 0);
  EXPECT_EQ(module_->CountEntries(), 1);
  EXPECT_EQ(One("select count(*) from SIGNAL"), "8");
}

TEST_F(ArchiveApiTest, ModifyFailingMidwayLeavesTheStoredEntry) {
  Patient patient = StorePatient("Тестов Тест", 'M', 1950);
  auto exam = z8test::SyntheticExamination('S', patient.id, 100, 100);
  module_->AddExamination(*exam);
  module_->AddExaminationEntry(*exam, 0);
  Exec("CREATE EXCEPTION E_TEST 'injected failure'");
  Exec("CREATE TRIGGER T_PW FOR P_WAVE BEFORE UPDATE AS BEGIN IF (NEW.LEAD_NUMB = 7) THEN EXCEPTION E_TEST; END");

  ExaminationEntry& e = *exam->entries[0];
  e.data7.HR7 = 99;
  for (int lead = 0; lead < 12; ++lead) {
    e.GetQRSData(lead)->complexes[0][0].SetPosition(1);
    e.data8.GetPWave(lead)->amp1 = 1;
  }
  EXPECT_THROW(module_->ModifyExaminationEntry(*exam, 0), FbError);
  EXPECT_FALSE(module_->TransactionRW.Active());
  EXPECT_EQ(One("select HR7 from EXAMINATION_ENTRY"), "61");
  EXPECT_EQ(One("select min(PBEG) from REFPOINTS"), "100");
  EXPECT_EQ(One("select min(P_AMP_1) from P_WAVE"), "100");
}

TEST_F(ArchiveApiTest, ModifyEntryUpdatesMarksAndPWavesInPlace) {
  Patient patient = StorePatient("Тестов Тест", 'M', 1950);
  auto exam = z8test::SyntheticExamination('S', patient.id, 100, 100);
  module_->AddExamination(*exam);
  module_->AddExaminationEntry(*exam, 0);
  module_->AddExaminationEntry(*exam, 1);
  std::string e12 = std::to_string(exam->entries[0]->id);

  // An entry whose P waves are gone gets twelve; one with rows has them updated.
  Exec("delete from P_WAVE where EXAMINATION_ENTRY_ID = " + e12);
  ExaminationEntry& e = *exam->entries[0];
  e.data7.HR7 = 77;
  e.data8.POINCARE = 1.25;
  e.data7.SetConclusion7("новое заключение");
  for (int lead = 0; lead < 12; ++lead) {
    // A complex as loaded from the archive: the marks in other places than measured.
    e.GetQRSData(lead)->complexes = {{RefPoint(RP_TEnd, 900 + lead, 0, 0, 0), RefPoint(RP_PBeg, 10 + lead, 0, 0, 0)}};
    e.data8.GetPWave(lead)->amp1 = 500 + lead;
  }
  module_->ModifyExaminationEntry(*exam, 0);
  EXPECT_EQ(One("select count(*) from P_WAVE where EXAMINATION_ENTRY_ID = " + e12), "12");
  module_->ModifyExaminationEntry(*exam, 0);
  EXPECT_EQ(One("select count(*) from P_WAVE where EXAMINATION_ENTRY_ID = " + e12), "12");
  EXPECT_EQ(One("select count(*) from REFPOINTS where EXAMINATION_ENTRY_ID = " + e12), "12");
  Rows marks = Query("select PBEG, PEND, TEND from REFPOINTS where EXAMINATION_ENTRY_ID = " + e12 +
                     " order by REFPOINTS_ID");
  EXPECT_EQ(marks[3], std::vector<std::string>({"13", "999999999", "903"}));
  EXPECT_EQ(Query("select HR7, HR, CONCLUSION7 from EXAMINATION_ENTRY where EXAMINATION_ENTRY_ID = " + e12),
            Rows({{"77", "77", "новое заключение"}}));

  // A single-lead entry without P-wave rows gets none.
  std::string e1 = std::to_string(exam->entries[1]->id);
  Exec("delete from P_WAVE where EXAMINATION_ENTRY_ID = " + e1);
  module_->ModifyExaminationEntry(*exam, 1);
  EXPECT_EQ(One("select count(*) from P_WAVE where EXAMINATION_ENTRY_ID = " + e1), "0");

  std::unique_ptr<Examination> loaded(module_->LoadExamination(exam->id, nullptr));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->entries[0]->data7.HR7, 77);
  EXPECT_EQ(loaded->entries[0]->data8.GetPWave(11)->amp1, 511);
  EXPECT_EQ(loaded->entries[0]->GetQRSData(4)->complexes[0][RP_TEnd].position, 904);
}

// P-wave rows are rewritten in their order, as they are added and loaded: row k
// takes the P wave of lead k and the lead number that P wave carries; a P wave
// the measurement did not reach keeps the row's place as its number.
TEST_F(ArchiveApiTest, ModifyEntryRewritesPWaveRowsInTheirOrder) {
  struct Case {
    const char* what;
    const char* before;  // applied to the stored rows before the rewrite
    int undefinedLead;   // a lead whose P wave has no lead number, or -1
  };
  const Case cases[] = {
      {"rows in lead order", nullptr, -1},
      {"rows numbered in reverse", "update P_WAVE set LEAD_NUMB = 11 - LEAD_NUMB", -1},
      {"a P wave without a lead number", nullptr, 4},
  };
  Patient patient = StorePatient("Волнов Пётр", 'M', 1950);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto exam = z8test::SyntheticExamination('S', patient.id, 100, 100);
    module_->AddExamination(*exam);
    module_->AddExaminationEntry(*exam, 0);
    const std::string entry = std::to_string(exam->entries[0]->id);
    if (c.before) Exec(std::string(c.before) + " where EXAMINATION_ENTRY_ID = " + entry);
    for (int lead = 0; lead < 12; ++lead) {
      PWave* w = exam->entries[0]->data8.GetPWave(lead);
      w->lead = lead == c.undefinedLead ? NotDefined : lead;
      w->amp1 = 300 + lead;
    }
    module_->ModifyExaminationEntry(*exam, 0);
    Rows rows = Query("select LEAD_NUMB, P_AMP_1 from P_WAVE where EXAMINATION_ENTRY_ID = " + entry +
                      " order by P_WAVE_ID");
    Rows expected;
    for (int k = 0; k < 12; ++k) expected.push_back({std::to_string(k), std::to_string(300 + k)});
    EXPECT_EQ(rows, expected);
  }
}

TEST_F(ArchiveApiTest, SignalStatusDeleteAndCounts) {
  Patient patient = StorePatient("Тестов Тест", 'M', 1950);
  auto exam = z8test::SyntheticExamination('S', patient.id, 100, 100);
  module_->AddExamination(*exam);
  module_->AddExaminationEntry(*exam, 0);
  module_->AddExaminationEntry(*exam, 1);
  EXPECT_EQ(module_->CountPatients(), 1);
  EXPECT_EQ(module_->CountEntries(), 2);
  module_->SetEntrySignalsStatus(exam->entries[0]->id, 40);
  EXPECT_EQ(Column(Query("select distinct STATUS from SIGNAL order by 1"), 0), "2 40");
  module_->SetEntrySignalsStatus(123456, 1);  // no such entry: nothing changes
  module_->DeleteExaminationEntry(exam->entries[0]->id);
  EXPECT_EQ(module_->CountEntries(), 1);
  EXPECT_EQ(One("select count(*) from SIGNAL"), "1");
  EXPECT_EQ(One("select count(*) from REFPOINTS"), "1");
  std::vector<int> ids{42};
  module_->GetExaminationIds(patient.id + 1000, ids);
  EXPECT_TRUE(ids.empty());
}

// ---- Loader ------------------------------------------------------------------

class LoaderTest : public ArchiveApiTest {
 protected:
  void StoreExam() {
    patient_ = StorePatient("Тестов Тест", 'M', 1950);
    exam_ = z8test::SyntheticExamination('S', patient_.id, 2000, 1000);
    module_->AddExamination(*exam_);
    module_->AddExaminationEntry(*exam_, 0);
    module_->AddExaminationEntry(*exam_, 1);
  }
  Patient patient_;
  std::unique_ptr<Examination> exam_;
};

// A load whose read's end fails (its connection lost under it) throws, as a
// lost read does, and keeps nothing: the examination it made is freed (the
// sanitizer build tells one left), no error box is shown for it, and the next
// load reads the examination whole.
TEST_F(LoaderTest, ALoadWhoseReadEndFailsThrowsAndKeepsNothing) {
  StoreExam();
  ui_.errors.clear();
  FbFailSnapshotEndsForTests(1);
  EXPECT_THROW(module_->LoadExamination(exam_->id, nullptr), FbError);
  FbFailSnapshotEndsForTests(0);
  EXPECT_TRUE(ui_.errors.empty());
  std::unique_ptr<Examination> loaded(module_->LoadExamination(exam_->id, nullptr));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->entries.size(), 2u);
}

// A damaged stored value is an error of that examination: shown, and no examination.
TEST_F(LoaderTest, DamagedStoredSamplesAreRefused) {
  StoreExam();
  std::int32_t samples[] = {1, 2, 3, 4};
  std::string good = z8::CompressSamples(samples, samples + 4);
  std::string grown = good;
  grown[0] = 20;  // five samples announced, four inflate
  std::string huge = good;
  huge[3] = 0x7F;
  struct Case {
    const char* what;
    std::string value;
  } cases[] = {{"length word larger than the data", grown},
               {"length word beyond any lead", huge},
               {"bare samples", std::string(reinterpret_cast<const char*>(samples), 16)},
               {"cut short", good.substr(0, 7)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui_.errors.clear();
    module_->TransactionRO.Commit();
    {
      FbTransaction tr(module_->Z8DataBase, FbTransactionKind::Concurrency);
      tr.Start();
      FbStatement q(module_->Z8DataBase, tr, "update SIGNAL set ECG = :ECG where NAME = '7'");
      q.SetBlob("ECG", c.value);
      q.Execute();
      tr.Commit();
    }
    EXPECT_EQ(module_->LoadExamination(exam_->id, nullptr), nullptr);
    ASSERT_EQ(ui_.errors.size(), 1u);
    // The message says whose recording, which one and which lead (NAME 7 is V2).
    EXPECT_EQ(ui_.errors[0], "Не удалось прочитать запись из архива.\nПациент: Тестов Тест\nИсследование от " +
                                 z8::calc::ExamDate(exam_->creationDate) + " " +
                                 z8::calc::ExamTime(exam_->creationDate) +
                                 "\nЭКГ в 12 отведениях, отведение V2\nОшибка распаковки данных");
    EXPECT_EQ(ui_.errorContexts[0], 104000);
  }
}

TEST_F(LoaderTest, SignalNameThatIsNoLeadNumberIsRefused) {
  StoreExam();
  Exec("update SIGNAL set NAME = '1x' where NAME = '1'");
  Examination target;
  EXPECT_EQ(module_->LoadExamination(exam_->id, &target), nullptr);
  ASSERT_EQ(ui_.errors.size(), 1u);
  EXPECT_NE(ui_.errors[0].find("Пациент: Тестов Тест\n"), std::string::npos) << ui_.errors[0];
  EXPECT_NE(ui_.errors[0].find("ЭКГ в 12 отведениях, отведение 1x\n"), std::string::npos) << ui_.errors[0];
  Exec("update SIGNAL set NAME = '12' where NAME = '1x'");
  EXPECT_EQ(module_->LoadExamination(exam_->id, nullptr), nullptr);
}

TEST_F(LoaderTest, TargetEntriesAreReusedAndSurplusRemoved) {
  StoreExam();
  Examination target;
  for (int i = 0; i < 3; ++i) target.AddEntry();
  ExaminationEntry* first = target.entries[0].get();
  ExaminationEntry* second = target.entries[1].get();
  ASSERT_EQ(module_->LoadExamination(exam_->id, &target), &target);
  ASSERT_EQ(target.entries.size(), 2u);
  EXPECT_EQ(target.entries[0].get(), first);
  EXPECT_EQ(target.entries[1].get(), second);
  EXPECT_TRUE(target.entries[0]->Is12Lead());
  EXPECT_EQ(target.state, StateStored);
}

// Derived leads are computed on the 12-lead entry even when it is not the first.
TEST_F(LoaderTest, DerivedLeadsOnTheTwelveLeadEntryWhereverItIs) {
  patient_ = StorePatient("Тестов Тест", 'M', 1950);
  exam_ = z8test::SyntheticExamination('S', patient_.id, 500, 700);
  module_->AddExamination(*exam_);
  exam_->entries[0]->creationDate += 1.0;  // the single-lead entry now comes first
  module_->AddExaminationEntry(*exam_, 1);
  module_->AddExaminationEntry(*exam_, 0);
  std::unique_ptr<Examination> loaded(module_->LoadExamination(exam_->id, nullptr));
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->entries.size(), 2u);
  const ExaminationEntry& single = *loaded->entries[0];
  const ExaminationEntry& twelve = *loaded->entries[1];
  EXPECT_FALSE(single.Is12Lead());
  EXPECT_EQ(single.signals.size(), 1u);
  EXPECT_EQ(single.signals.at(0)->samples.size(), 700u);
  ASSERT_EQ(twelve.signals.size(), 12u);
  for (int lead = 0; lead < 12; ++lead)
    EXPECT_EQ(twelve.signals.at(lead)->samples, exam_->entries[0]->signals.at(lead)->samples) << lead;
}

TEST_F(LoaderTest, MarksOfZeroComeBackNotDefined) {
  StoreExam();
  Exec("update REFPOINTS set PBEG = 0, PEND = -5");
  std::unique_ptr<Examination> loaded(module_->LoadExamination(exam_->id, nullptr));
  ASSERT_TRUE(loaded);
  const auto& marks = loaded->entries[0]->GetQRSData(0)->complexes[0];
  EXPECT_EQ(marks[RP_PBeg].position, NotDefined);
  EXPECT_EQ(marks[RP_PEnd].position, NotDefined);
  EXPECT_EQ(marks[RP_QRSBeg].position, 200);
}

TEST_F(ArchiveApiTest, LoadingAnUnknownExaminationThrows) {
  EXPECT_THROW(module_->LoadExamination(4711, nullptr), FbError);
}

// ---- Re-compression ----------------------------------------------------------

TEST_F(LoaderTest, RecompressConvertsBareValuesOnlyOnce) {
  const auto none = module_->RecompressAllSignals();  // an archive without signals: nothing to do
  EXPECT_EQ(none.converted + none.stored + none.damaged, 0);
  StoreExam();
  const auto& original = exam_->entries[0]->signals.at(6)->samples;
  std::string bare(reinterpret_cast<const char*>(original.data()), original.size() * 4);
  {
    FbTransaction tr(module_->Z8DataBase, FbTransactionKind::Concurrency);
    tr.Start();
    FbStatement q(module_->Z8DataBase, tr, "update SIGNAL set ECG = :ECG where NAME = '6'");
    q.SetBlob("ECG", bare + "\x01\x02");  // trailing bytes of no sample are dropped
    q.Execute();
    tr.Commit();
  }
  EXPECT_EQ(module_->LoadExamination(exam_->id, nullptr), nullptr);
  ui_.errors.clear();

  const auto first = module_->RecompressAllSignals();
  EXPECT_EQ(first.converted, 1);
  EXPECT_EQ(first.stored, 8);  // seven leads of the 12-lead entry and the single lead
  EXPECT_EQ(first.damaged, 0);
  const auto second = module_->RecompressAllSignals();  // a second run leaves converted values alone
  EXPECT_EQ(second.converted, 0);
  EXPECT_EQ(second.stored, 9);
  std::unique_ptr<Examination> loaded(module_->LoadExamination(exam_->id, nullptr));
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(ui_.errors.empty());
  z8test::ExpectSameExamination(*exam_, *loaded);
}

// A value of neither layout is not turned into a lead: a damaged stored value
// (12 bytes, once read as three samples of lead I), one cut short, an empty one
// and a missing one stay exactly as they were and are counted as damaged.
TEST_F(LoaderTest, RecompressLeavesDamagedValuesAsTheyAre) {
  StoreExam();
  std::int32_t samples[] = {5, 6, 7};
  const std::string damagedStored = z8::CompressSamples(samples, samples + 3).substr(0, 12);
  const std::string bareCut(reinterpret_cast<const char*>(samples), 8);  // 2 of its 2000 samples
  struct Case {
    const char* name;  // the SIGNAL's NAME
    std::optional<std::string> value;
  } const cases[] = {{"0", damagedStored}, {"1", bareCut}, {"6", std::string()}, {"7", std::nullopt}};
  for (const Case& c : cases) {
    FbTransaction tr(module_->Z8DataBase, FbTransactionKind::Concurrency);
    tr.Start();
    FbStatement q(module_->Z8DataBase, tr,
                  "update SIGNAL set ECG = :ECG where NAME = :NAME and EXAMINATION_ENTRY_ID = :EXAMINATION_ENTRY_ID");
    q.SetString("NAME", c.name);
    q.SetInt("EXAMINATION_ENTRY_ID", exam_->entries[0]->id);
    if (c.value)
      q.SetBlob("ECG", *c.value);
    else
      q.SetNull("ECG");
    q.Execute();
    tr.Commit();
  }
  module_->TransactionRO.Commit();
  const auto summary = module_->RecompressAllSignals();
  EXPECT_EQ(summary.converted, 0);
  EXPECT_EQ(summary.damaged, 4);
  EXPECT_EQ(summary.stored, 5);
  module_->TransactionRO.Commit();
  FbTransaction tr(module_->Z8DataBase, FbTransactionKind::ReadCommitted, true);
  FbStatement q(module_->Z8DataBase, tr, "select NAME, ECG from SIGNAL S join EXAMINATION_ENTRY EN on "
                                         "EN.EXAMINATION_ENTRY_ID = S.EXAMINATION_ENTRY_ID where EN.METHOD = 1");
  int checked = 0;
  for (q.Open(); !q.Eof(); q.Next()) {
    const std::string name = q.GetString("NAME");
    for (const Case& c : cases) {
      if (name != c.name) continue;
      SCOPED_TRACE(c.name);
      EXPECT_EQ(q.IsNull("ECG"), !c.value.has_value());
      if (c.value) {
        EXPECT_EQ(q.GetBlob("ECG"), *c.value);
      }
      ++checked;
    }
  }
  q.Close();
  EXPECT_EQ(checked, 4);
}
