/*
 * Gives an archive test a live data module on a newly created database file, and the means to fill
 * and check it. SetUp builds the folder, the archive and the connected module in that order, and
 * TearDown closes the module again. Tests can store what SyntheticExamination builds, load it back
 * and hand both to ExpectSameExamination, which knows what the archive narrows or drops. Query and
 * Exec use the module's database connection directly, in transactions of their own, so they see
 * what has been committed.
 */
#include "tests/archive/archiveapifixture.h"

#include <cmath>

#include "archive/derivedleads.h"
#include "model/datetime.h"
#include "platform/fbdatabase.h"
#include "platform/secretstore.h"

namespace fs = std::filesystem;

namespace z8test {

// Records the mode, lets whileShown act, and then reads the candidates, so a change the hook makes
// to the data set is in the recorded names. The answer is returned as it stands unless it is
// kChooseFirstRow, which becomes the first row's PATIENT_ID.
int FakePrecheckDialog::ShowPrecheckForm(TZ8DataModule& module, int mode) {
  modes.push_back(mode);
  if (whileShown) whileShown();
  std::vector<std::string> names;
  BrowseDataSet& set = module.DataSetPrecheck;
  for (int r = 0; r < set.RecordCount(); ++r) {
    set.SetRecNo(r);
    names.push_back(set.AsString("NAME"));
  }
  shown.push_back(names);
  if (answer == kChooseFirstRow) {
    // The loop above left the set on its last row, so it must go back before the field is read.
    set.First();
    return static_cast<int>(set.AsInteger("PATIENT_ID"));
  }
  return answer;
}

// Order matters: the secret store and the patch scripts are in place before the module is made,
// and the archive exists before Connect opens it. When an ASSERT fails here, googletest skips the
// test body but still runs TearDown.
void ArchiveApiTest::SetUp() {
  dir_ = TestDir();
  SetProgramSecretStore(&secrets_);
  fs::copy_file(PatchSourceDir() / "patch.8.4.sql", dir_ / "patch.8.4.sql");
  fs::copy_file(PatchSourceDir() / "patch.8.5.sql", dir_ / "patch.8.5.sql");
  fs::copy_file(PatchSourceDir() / "patch.8.6.sql", dir_ / "patch.8.6.sql");
  archive_ = dir_ / "arch.fdb";
  CreateArchive(archive_);
  module_ = std::make_unique<TZ8DataModule>(dir_, &ui_);
  module_->SetPrecheckDialog(&precheck_);
  module_->SetDisplayLocale(QLocale::c());
  std::string error = module_->Connect(FBSettings("", 3050, archive_.string(), "SYSDBA", "masterkey"));
  ASSERT_EQ(error, "");
  // A connection leaves the caches filled and the browse lists open.
  ASSERT_FALSE(module_->GetCountries().empty());
  ASSERT_EQ(CountryList, &module_->GetCountries());
  ASSERT_TRUE(module_->DataSetPatients.Active());
  ASSERT_TRUE(module_->DataSetExams12.Active());
  ui_.messages.clear();
}

// module_ is still null if creating the archive failed, as CreateArchive throws. The module is
// destroyed before the secret store it was connected with is withdrawn.
void ArchiveApiTest::TearDown() {
  if (module_) {
    module_->CloseDataSets();
    module_->Disconnect();
  }
  module_.reset();
  SetProgramSecretStore(nullptr);
}

std::vector<std::vector<std::string>> ArchiveApiTest::Query(const std::string& sql) {
  FbTransaction tr(module_->Z8DataBase, FbTransactionKind::ReadCommitted, true);
  FbStatement q(module_->Z8DataBase, tr, sql);
  std::vector<std::vector<std::string>> rows;
  for (q.Open(); !q.Eof(); q.Next()) {
    std::vector<std::string> row;
    for (int i = 0; i < q.FieldCount(); ++i) row.push_back(q.IsNull(i) ? "<null>" : q.GetString(i));
    rows.push_back(std::move(row));
  }
  q.Close();
  tr.Commit();
  return rows;
}

std::string ArchiveApiTest::One(const std::string& sql) {
  auto rows = Query(sql);
  return rows.empty() || rows[0].empty() ? "<none>" : rows[0][0];
}

void ArchiveApiTest::Exec(const std::string& sql) {
  FbTransaction tr(module_->Z8DataBase, FbTransactionKind::Concurrency);
  tr.Start();
  FbExecuteImmediate(tr, sql);
  tr.Commit();
}

Patient ArchiveApiTest::StorePatient(const std::string& name, char sex, int year) {
  Patient p;
  p.name = name;
  p.sex = sex;
  p.birthDate = z8::EncodeDate(year, 5, 17);
  module_->AddPatient(p, false);
  return p;
}

// The seed shifts many of the values, so entries with different seeds cannot be swapped unnoticed:
// HR7 is 61 for seed 1 and 62 for seed 2. Others are fixed edge cases, such as an undefined
// T_SLOPE and -1.7, which single precision cannot hold exactly.
void FillMeasurements(ExaminationEntry& e, int seed) {
  EntryData7& d7 = e.data7;
  EntryData8& d8 = e.data8;
  d7.HR7 = 60 + seed;
  d7.QT_T = 380 + seed;
  d7.DQT_TIME_T = 20 + seed;
  d7.DQT_T = 40 + seed;
  d7.DJT_T = 35 + seed;
  d7.DTPTE_T = 15 + seed;
  d7.DQRS_T = 12 + seed;
  d7.DC = 4.5 + seed;
  d7.AC = -6.25 - seed;
  d7.T_ONSET = -1.7;
  d7.T_SLOPE = z8::NotDefinedF;
  d7.VAR_T_AMP = 1999999999;
  d7.VAR_T_DUR = 7;
  d7.FQRS = 1;
  d7.ALPHAQRS_T = 95 + seed;
  d7.SetConclusion7(std::string("\x07") + "Заключение:\nСинусовый ритм " + std::to_string(seed));
  d8.HR8 = 61 + seed;
  d8.P_AMP_2 = 150;
  d8.IAB = 3;
  d8.P_DISP = 44;
  d8.P_TFV_V1 = -40.04;
  d8.P_ALPHA = 2;
  d8.PR_T = 160;
  d8.MVP_SCORE = 4;
  d8.VAR_PR = 9;
  d8.POINCARE = 0.456;
  d8.SetConclusion8("Предсердия: норма " + std::to_string(seed));
  e.systPressure = 120;
  e.diastPressure = 80;
}

namespace {

// A sine whose frequency grows with the lead, plus 37 per lead, less a sawtooth of period 17, cut
// to whole numbers. Lead 0 at sample 16 gives 206.5 - 16, stored as 190; lead 2 at sample 0 gives
// 74.
std::vector<std::int32_t> Wave(int n, int lead) {
  std::vector<std::int32_t> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    v[std::size_t(i)] = static_cast<std::int32_t>(1000 * std::sin(0.013 * i * (lead + 1)) + 37 * lead - (i % 17));
  return v;
}

}  // namespace

std::unique_ptr<Examination> SyntheticExamination(char leadSystem, int patientId, int samples12, int samples1) {
  auto exam = std::make_unique<Examination>();
  exam->leadSystem = leadSystem;
  exam->patient.id = patientId;
  exam->creationDate = z8::EncodeDate(2024, 2, 29) + z8::EncodeTime(9, 41, 7, 250);
  exam->diagnose = "ИБС";
  exam->comment = "O'Brien; -- %_";
  exam->conclusion = "Заключение врача\r\nвторая строка";

  ExaminationEntry* e12 = exam->AddEntry();
  e12->kind = EntryKindLeads12;
  e12->creationDate = exam->creationDate;
  FillMeasurements(*e12, 1);
  for (int lead = 0; lead < 12; ++lead) {
    Signal* s = e12->GetSignal(lead);
    s->samples = Wave(samples12, lead);
    s->status = StatusMainsFilter | StatusDriftFilter;
    std::vector<RefPoint> marks;
    // One mark for each kind from 0 to 6, in order. Kind 3 on lead 2 lies at 100 + 150 + 2 = 252.
    for (int kind = 0; kind < 7; ++kind) marks.emplace_back(kind, 100 + 50 * kind + lead, 7, 0, 0);
    e12->GetQRSData(lead)->complexes.push_back(marks);
    e12->GetQRSData(lead)->complexes.push_back(marks);  // a beat: not stored
    PWave* w = e12->data8.GetPWave(lead);
    w->lead = lead;
    w->amp1 = 100 + lead;
    w->dur1 = 40 + lead;
    w->amp2 = lead % 3 == 0 ? 0 : -20 - lead;
    w->dur2 = lead % 3 == 0 ? 0 : 30;
  }
  // Must follow the loop above, which gives all twelve leads a wave and would overwrite the
  // calculated ones.
  if (leadSystem == 'S' || leadSystem == 'A') CalcDerivedLeads(exam.get());

  ExaminationEntry* e1 = exam->AddEntry();
  e1->kind = EntryKindSingleLead;
  e1->creationDate = exam->creationDate + z8::EncodeTime(0, 2, 0);
  FillMeasurements(*e1, 2);
  Signal* s = e1->GetSignal(0);
  s->samples = Wave(samples1, 1);
  s->status = StatusTremorFilter;
  // A single-lead complex: eight marks, T end in the last place.
  e1->GetQRSData(0)->complexes.push_back({RefPoint(RP_PBeg, 210, 0, 0, 0), RefPoint(RP_PEnd, 290, 0, 0, 0),
                                          RefPoint(RP_QRSBeg, 330, 0, 0, 0), RefPoint(RP_RPeak, 370, 0, 0, 0),
                                          RefPoint(RP_RPeak, NotDefined, 0, 0, 0), RefPoint(RP_QRSEnd, 420, 0, 0, 0),
                                          RefPoint(RP_TPeak, 600, 300, 1, 0), RefPoint(RP_TEnd, 720, 0, 0, 0)});
  PWave* w = e1->data8.GetPWave(0);
  w->lead = 0;
  w->amp1 = 90;
  w->dur1 = 50;
  return exam;
}

namespace {

// The value as it returns from single precision. 0.456 comes back as a slightly different double,
// so an exact comparison needs the expected value narrowed in the same way.
double AsFloat(double v) { return static_cast<double>(static_cast<float>(v)); }

// Four positions of the first complex must survive: P begin, P end, QRS begin and T end. The
// loaded lead holds exactly one complex of seven marks, kinds 0 to 6 in order, with R peak, QRS
// end and T peak undefined even where the stored examination had them.
void ExpectSameMark(const ExaminationEntry& stored, const ExaminationEntry& loaded, int lead) {
  SCOPED_TRACE("lead " + std::to_string(lead));
  // Takes the first mark of the kind in the first complex. A missing lead, complex or mark gives
  // NotDefined, so a mark absent from both sides compares equal.
  auto find = [](const ExaminationEntry& e, int lead, int kind) {
    auto it = e.qrsData.find(lead);
    if (it == e.qrsData.end() || it->second->complexes.empty()) return NotDefined;
    for (const RefPoint& r : it->second->complexes.front())
      if (r.kind == kind) return r.position;
    return NotDefined;
  };
  for (int kind : {RP_PBeg, RP_PEnd, RP_QRSBeg, RP_TEnd})
    EXPECT_EQ(find(loaded, lead, kind), find(stored, lead, kind)) << "kind " << kind;
  ASSERT_TRUE(loaded.qrsData.count(lead));
  const auto& complexes = loaded.qrsData.at(lead)->complexes;
  ASSERT_EQ(complexes.size(), 1u);
  ASSERT_EQ(complexes[0].size(), 7u);
  for (int kind = 0; kind < 7; ++kind) EXPECT_EQ(complexes[0][std::size_t(kind)].kind, kind);
  for (int kind : {RP_RPeak, RP_QRSEnd, RP_TPeak}) EXPECT_EQ(complexes[0][std::size_t(kind)].position, NotDefined);
}

}  // namespace

void ExpectSameExamination(const Examination& stored, const Examination& loaded) {
  EXPECT_EQ(loaded.id, stored.id);
  EXPECT_EQ(loaded.state, StateStored);
  EXPECT_EQ(loaded.leadSystem, stored.leadSystem);
  EXPECT_EQ(loaded.patient.id, stored.patient.id);
  EXPECT_EQ(loaded.doctor.id, stored.doctor.id);
  EXPECT_EQ(loaded.doctor.name, stored.doctor.name);
  // Dates are counted in days, so 1e-8 allows just under a millisecond.
  EXPECT_NEAR(loaded.creationDate, stored.creationDate, 1e-8);
  EXPECT_EQ(loaded.diagnose, stored.diagnose);
  EXPECT_EQ(loaded.comment, stored.comment);
  EXPECT_EQ(loaded.conclusion, stored.conclusion);
  ASSERT_EQ(loaded.entries.size(), stored.entries.size());
  for (std::size_t i = 0; i < stored.entries.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const ExaminationEntry& s = *stored.entries[i];
    const ExaminationEntry& l = *loaded.entries[i];
    EXPECT_EQ(l.id, s.id);
    EXPECT_EQ(l.kind, s.kind);
    EXPECT_NEAR(l.creationDate, s.creationDate, 1e-8);
    EXPECT_EQ(l.systPressure, s.systPressure);
    EXPECT_EQ(l.diastPressure, s.diastPressure);
    const EntryData7 &s7 = s.data7, &l7 = l.data7;
    EXPECT_EQ(l7.HR7, s7.HR7);
    EXPECT_EQ(l7.QT_T, s7.QT_T);
    EXPECT_EQ(l7.DQT_TIME_T, s7.DQT_TIME_T);
    EXPECT_EQ(l7.DQT_T, s7.DQT_T);
    EXPECT_EQ(l7.DJT_T, s7.DJT_T);
    EXPECT_EQ(l7.DTPTE_T, s7.DTPTE_T);
    EXPECT_EQ(l7.DQRS_T, s7.DQRS_T);
    EXPECT_EQ(l7.DC, AsFloat(s7.DC));
    EXPECT_EQ(l7.AC, AsFloat(s7.AC));
    EXPECT_EQ(l7.T_ONSET, AsFloat(s7.T_ONSET));
    EXPECT_EQ(z8::IsNotDefined(l7.T_SLOPE), z8::IsNotDefined(s7.T_SLOPE));
    if (!z8::IsNotDefined(s7.T_SLOPE)) {
      EXPECT_EQ(l7.T_SLOPE, AsFloat(s7.T_SLOPE));
    }
    EXPECT_EQ(l7.VAR_T_AMP, s7.VAR_T_AMP);
    EXPECT_EQ(l7.VAR_T_DUR, s7.VAR_T_DUR);
    EXPECT_EQ(l7.FQRS, s7.FQRS);
    EXPECT_EQ(l7.ALPHAQRS_T, s7.ALPHAQRS_T);
    EXPECT_EQ(l7.CONCLUSION7, s7.CONCLUSION7);
    const EntryData8 &s8 = s.data8, &l8 = l.data8;
    EXPECT_EQ(l8.HR8, s8.HR8);
    EXPECT_EQ(l8.P_AMP_2, s8.P_AMP_2);
    EXPECT_EQ(l8.IAB, s8.IAB);
    EXPECT_EQ(l8.P_DISP, s8.P_DISP);
    EXPECT_EQ(l8.P_TFV_V1, AsFloat(s8.P_TFV_V1));
    EXPECT_EQ(l8.P_ALPHA, s8.P_ALPHA);
    EXPECT_EQ(l8.PR_T, s8.PR_T);
    EXPECT_EQ(l8.MVP_SCORE, s8.MVP_SCORE);
    EXPECT_EQ(l8.VAR_PR, s8.VAR_PR);
    EXPECT_EQ(z8::IsNotDefined(l8.POINCARE), z8::IsNotDefined(s8.POINCARE));
    if (!z8::IsNotDefined(s8.POINCARE)) {
      EXPECT_EQ(l8.POINCARE, AsFloat(s8.POINCARE));
    }
    EXPECT_EQ(l8.CONCLUSION8, s8.CONCLUSION8);

    const int leads = s.Is12Lead() ? 12 : 1;
    for (int lead = 0; lead < leads; ++lead) {
      ExpectSameMark(s, l, lead);
      auto sw = s.data8.pWaves.find(lead);
      auto lw = l.data8.pWaves.find(lead);
      ASSERT_NE(lw, l.data8.pWaves.end()) << "P wave of lead " << lead;
      // A loaded lead must have a P wave record even when none was stored; its first amplitude is
      // then NotDefined.
      int amp1 = sw == s.data8.pWaves.end() ? NotDefined : sw->second->amp1;
      EXPECT_EQ(lw->second->lead, lead);
      EXPECT_EQ(lw->second->amp1, amp1);
      if (sw != s.data8.pWaves.end()) {
        EXPECT_EQ(lw->second->dur1, sw->second->dur1);
        EXPECT_EQ(lw->second->amp2, sw->second->amp2);
        EXPECT_EQ(lw->second->dur2, sw->second->dur2);
      }
    }
    // The archive keeps eight signals for an entry with METHOD 1 (see kIncompleteEntriesSql), yet
    // a loaded 12-lead entry must have twelve, so the other four have to be made on loading and
    // match the stored samples exactly.
    ASSERT_EQ(l.signals.size(), std::size_t(leads));
    for (int lead = 0; lead < leads; ++lead) {
      SCOPED_TRACE("signal " + std::to_string(lead));
      const Signal& ss = *s.signals.at(lead);
      const Signal& ls = *l.signals.at(lead);
      EXPECT_EQ(ls.samples, ss.samples);
      EXPECT_EQ(ls.sampling, ss.sampling);
      EXPECT_EQ(ls.status, ss.status);
    }
  }
}

}  // namespace z8test
