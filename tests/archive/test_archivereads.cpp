// Reads of rows by their keys while another connection commits updates of
// those very rows. The engine (Firebird 3) can pass over such a row in a
// read-committed read, now and then: the module must not take that for a row
// that is gone. A seam of the engine's layer makes every read-committed read
// find nothing on demand, so that a read the module takes as a fact without
// reading it again in a snapshot fails every time; a second connection
// updating the rows in a loop beside a third that commits writes of its own
// is the real engine's check.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archive/derivedleads.h"
#include "archive/rowread.h"
#include "model/datetime.h"
#include "platform/fbdatabase.h"
#include "tests/archive/archiveapifixture.h"

namespace {


class ArchiveReadsTest : public z8test::ArchiveApiTest {
 protected:
  void SetUp() override {
    ArchiveApiTest::SetUp();
    if (HasFatalFailure()) return;
    patient_ = StorePatient("Читаемый Пациент", 'M', 1951);
    doctor_.name = "Врачев Врач";
    module_->AddDoctor(doctor_);
    group_ = MedicalGroup(0, "Группа чтения");
    module_->AddGroup(group_);
    exam_ = z8test::SyntheticExamination('S', patient_.id, 2000, 1000);
    exam_->SetDoctor(doctor_);
    module_->StoreNewExamination(*exam_);
    ASSERT_NE(exam_->id, 0);
  }
  void TearDown() override {
    FbMissReadCommittedRowsForTests(0);
    module_->signalsListedForTests = nullptr;
    ArchiveApiTest::TearDown();
  }

  // What the module's reads tell of the stored rows; a text per read, empty
  // when it is as stored.
  struct Read {
    const char* what;
    std::function<std::string(ArchiveReadsTest&)> wrong;
  };
  static const std::vector<Read>& Reads() {
    static const std::vector<Read> reads = {
        {"GetPatient", [](ArchiveReadsTest& t) {
           const Patient p = t.module_->GetPatient(t.patient_.id);
           return p.name == t.patient_.name && p.birthDate == t.patient_.birthDate ? "" : "empty: '" + p.name + "'";
         }},
        {"PatientStored",
         [](ArchiveReadsTest& t) { return t.module_->PatientStored(t.patient_.id) ? "" : std::string("not stored"); }},
        {"ExaminationStored",
         [](ArchiveReadsTest& t) { return t.module_->ExaminationStored(t.exam_->id) ? "" : std::string("not stored"); }},
        {"GetDoctor", [](ArchiveReadsTest& t) {
           const Doctor d = t.module_->GetDoctor(t.doctor_.id);
           return d.name == t.doctor_.name ? "" : "empty: '" + d.name + "'";
         }},
        {"GetGroup", [](ArchiveReadsTest& t) {
           const MedicalGroup g = t.module_->GetGroup(t.group_.id);
           return g.name == t.group_.name ? "" : "empty: '" + g.name + "'";
         }},
        {"GetDbVersion", [](ArchiveReadsTest& t) {
           const DBVersion v = t.module_->GetDbVersion();
           return v.name == "ZELMORA8" && v.major > 0 ? "" : "no version row: '" + v.name + "'";
         }},
        {"RecompressAllSignals", [](ArchiveReadsTest& t) {
           const auto s = t.module_->RecompressAllSignals();
           return s.damaged == 0 && s.stored == 9 && s.converted == 0
                      ? ""
                      : "damaged " + std::to_string(s.damaged) + ", stored " + std::to_string(s.stored);
         }},
        // The duplicate check of a new patient like the stored one offers it.
        {"PrecheckPatient", [](ArchiveReadsTest& t) -> std::string {
           Patient same = t.patient_;
           same.id = 0;
           const std::size_t before = t.precheck_.shown.size();
           t.module_->PrecheckPatient(same, 0);
           if (t.precheck_.shown.size() != before + 1) return "the stored patient was not offered";
           const std::vector<std::string>& offered = t.precheck_.shown.back();
           return offered == std::vector<std::string>{t.patient_.name} ? "" : "offered other patients";
         }},
        {"LoadExamination", [](ArchiveReadsTest& t) -> std::string {
           std::unique_ptr<Examination> loaded;
           try {
             loaded.reset(t.module_->LoadExamination(t.exam_->id, nullptr));
           } catch (const std::exception& e) {
             return std::string("refused: ") + e.what();
           }
           if (!loaded) return "not loaded";
           if (loaded->patient.name != t.patient_.name) return "patient '" + loaded->patient.name + "'";
           if (loaded->doctor.name != t.doctor_.name) return "doctor '" + loaded->doctor.name + "'";
           if (loaded->entries.size() != t.exam_->entries.size())
             return std::to_string(loaded->entries.size()) + " entries";
           for (std::size_t i = 0; i < loaded->entries.size(); ++i)
             for (const auto& [lead, stored] : t.exam_->entries[i]->signals) {
               const auto& got = loaded->entries[i]->signals;
               const auto it = got.find(lead);
               if (stored && !stored->samples.empty() &&
                   (it == got.end() || !it->second || it->second->samples != stored->samples))
                 return "entry " + std::to_string(i) + " lead " + std::to_string(lead) + " without its samples";
             }
           return "";
         }},
    };
    return reads;
  }

  // Runs `round` (given its number) in a transaction of its own on a
  // connection of its own and commits it, round after round without pause,
  // counting each in `commits`, until `stop`. The engine's error if one
  // came, with `stop` set so that the reads end as well; empty otherwise.
  std::string CommitUntilStopped(std::atomic<bool>& stop, std::atomic<int>& commits,
                                 const std::function<void(FbDatabase&, FbTransaction&, int)>& round) {
    try {
      FbDatabase db;
      db.Attach(archive_.string(), "SYSDBA", "masterkey");
      for (int n = 0; !stop.load(); ++n) {
        FbTransaction tr(db, FbTransactionKind::Concurrency);
        tr.Start();
        round(db, tr, n);
        tr.Commit();
        commits.fetch_add(1);
      }
      db.Detach();
    } catch (const std::exception& e) {
      stop = true;
      return e.what();
    }
    return "";
  }

  Patient patient_;
  Doctor doctor_;
  MedicalGroup group_{0, ""};
  std::unique_ptr<Examination> exam_;
};

// The read-committed read finds no row: each read of a row that is there
// reads it again and finds it, never telling it missing, empty or damaged.
TEST_F(ArchiveReadsTest, ARowTheReadCommittedReadMissesIsReadAgain) {
  for (const Read& read : Reads()) {
    SCOPED_TRACE(read.what);
    // Every read-committed read of the call misses (the signals' one by one).
    FbMissReadCommittedRowsForTests(1000);
    EXPECT_EQ(read.wrong(*this), "");
    FbMissReadCommittedRowsForTests(0);
    EXPECT_TRUE(ui_.errors.empty()) << ui_.errors.front();
    ui_.errors.clear();
  }
  // The connection itself reads the version row: an archive whose row was
  // passed over would be refused as one whose creation was never finished.
  module_->Disconnect();
  FbMissReadCommittedRowsForTests(1000);
  EXPECT_EQ(module_->Connect(FBSettings("", 3050, archive_.string(), "SYSDBA", "masterkey")), "");
  FbMissReadCommittedRowsForTests(0);
  EXPECT_FALSE(module_->LastConnectFoundUnfinished());
}

// Rows deleted by another connection are still told as deleted, the read
// again in a snapshot included.
TEST_F(ArchiveReadsTest, ARowDeletedElsewhereIsToldAsDeleted) {
  {
    FbDatabase other;
    other.Attach(archive_.string(), "SYSDBA", "masterkey");
    FbTransaction tr(other, FbTransactionKind::Concurrency);
    tr.Start();
    FbExecuteImmediate(tr, "execute procedure \"spDeleteExamination\"(" + std::to_string(exam_->id) + ")");
    FbExecuteImmediate(tr, "execute procedure \"spDeletePatient\"(" + std::to_string(patient_.id) + ")");
    FbExecuteImmediate(tr, "delete from DOCTOR where DOCTOR_ID = " + std::to_string(doctor_.id));
    FbExecuteImmediate(tr, "delete from MEDICAL_GROUP where MEDICAL_GROUP_ID = " + std::to_string(group_.id));
    tr.Commit();
  }
  for (int misses : {0, 1000}) {
    SCOPED_TRACE(misses ? "the read-committed reads missing" : "as read");
    FbMissReadCommittedRowsForTests(misses);
    const Patient p = module_->GetPatient(patient_.id);
    EXPECT_EQ(p.id, patient_.id);
    EXPECT_EQ(p.name, "");
    EXPECT_FALSE(module_->PatientStored(patient_.id));
    EXPECT_FALSE(module_->ExaminationStored(exam_->id));
    EXPECT_EQ(module_->GetDoctor(doctor_.id).name, "");
    EXPECT_EQ(module_->GetGroup(group_.id).name, "");
    EXPECT_THROW(module_->LoadExamination(exam_->id, nullptr), FbError);
    const auto signals = module_->RecompressAllSignals();
    EXPECT_EQ(signals.converted + signals.stored + signals.damaged, 0);
    FbMissReadCommittedRowsForTests(0);
  }
}

// Signals another workstation deletes after the list of signals was read and
// before they are: neither converted nor damaged, the read again in a
// snapshot included.
TEST_F(ArchiveReadsTest, ASignalDeletedAfterTheListIsCountedAsNone) {
  ASSERT_EQ(One("select COUNT(*) from SIGNAL"), "9");
  int left = 9;
  for (int misses : {0, 1000}) {
    SCOPED_TRACE(misses ? "the read-committed reads missing" : "as read");
    module_->signalsListedForTests = [&] {
      Exec("delete from SIGNAL where SIGNAL_ID in (select first 2 SIGNAL_ID from SIGNAL order by SIGNAL_ID)");
    };
    FbMissReadCommittedRowsForTests(misses);
    const auto s = module_->RecompressAllSignals();
    FbMissReadCommittedRowsForTests(0);
    module_->signalsListedForTests = nullptr;
    left -= 2;
    EXPECT_EQ(s.damaged, 0);
    EXPECT_EQ(s.converted, 0);
    EXPECT_EQ(s.stored, left);
  }
  EXPECT_TRUE(ui_.errors.empty()) << ui_.errors.front();
}

// The module's reads in a snapshot that it acts on: an examination's load,
// the duplicate check, the signals to convert, a count, a row read by its
// key. Each case lets the first snapshot select whose text holds `readOf`
// pass over a row (or count one fewer), as the engine now and then does, and
// must come out as if none was missed, which it does only by reading again
// after the pause.
class SnapshotMissTest : public ArchiveReadsTest {
 protected:
  void TearDown() override {
    FbMissSnapshotRowsForTests({}, 0);
    ArchiveReadsTest::TearDown();
  }
  // How `loaded` differs from the same examination loaded with no miss: its
  // entries, and every lead's marks, P wave and samples; empty when alike.
  std::string Unlike(const Examination& loaded) {
    std::unique_ptr<Examination> clean(module_->LoadExamination(exam_->id, nullptr));
    if (!clean) return "the examination does not load without a miss";
    if (loaded.patient.name != clean->patient.name) return "patient '" + loaded.patient.name + "'";
    if (loaded.doctor.name != clean->doctor.name) return "doctor '" + loaded.doctor.name + "'";
    if (loaded.entries.size() != clean->entries.size()) return std::to_string(loaded.entries.size()) + " entries";
    for (std::size_t i = 0; i < clean->entries.size(); ++i) {
      ExaminationEntry& a = *loaded.entries[i];
      ExaminationEntry& b = *clean->entries[i];
      for (int lead = 0; lead < (b.Is12Lead() ? 12 : 1); ++lead) {
        const std::string where = "entry " + std::to_string(i) + " lead " + std::to_string(lead);
        const auto& am = a.GetQRSData(lead)->complexes;
        const auto& bm = b.GetQRSData(lead)->complexes;
        if (am.size() != bm.size() || (!am.empty() && am[0][0].position != bm[0][0].position))
          return where + ": other marks";
        if (a.data8.GetPWave(lead)->amp1 != b.data8.GetPWave(lead)->amp1) return where + ": another P wave";
        if (a.GetSignal(lead)->samples != b.GetSignal(lead)->samples) return where + ": other samples";
      }
    }
    return "";
  }
  std::string LoadUnlike() {
    std::unique_ptr<Examination> loaded;
    try {
      loaded.reset(module_->LoadExamination(exam_->id, nullptr));
    } catch (const std::exception& e) {
      return std::string("refused: ") + e.what();
    }
    if (!loaded) return "not loaded";
    return Unlike(*loaded);
  }
  struct Case {
    const char* readOf;
    std::function<std::string(SnapshotMissTest&)> wrong;
  };
  // A read of the module's and how what it told differs from what is stored.
  static const std::vector<Case>& Cases() {
    const auto load = [](SnapshotMissTest& t) { return t.LoadUnlike(); };
    static const std::vector<Case> cases = {
        // LoadExamination: the examination, its patient, its doctor, one of
        // its two entries, and a row of an entry's marks, P waves or signals.
        {"\"spGetExamination\"(", load},
        {"\"spGetPatient\"(", load},
        {"\"spGetDoctor\" (", load},
        {"\"spGetExaminationEntries\"(", load},
        {"\"spGetRefPoints\"(", load},
        {"\"spGet_P_Wave\"(", load},
        {"\"spGetSignals\"(", load},
        // The duplicate check of a new patient: the stored one is offered.
        {"UPPER(NAME) LIKE", [](SnapshotMissTest& t) -> std::string {
           Patient same = t.patient_;
           same.id = 0;
           const std::size_t before = t.precheck_.shown.size();
           t.module_->PrecheckPatient(same, 0);
           return t.precheck_.shown.size() == before + 1 ? "" : "the stored patient was not offered";
         }},
        // The list of the signals to convert: each is counted as stored.
        {"select SIGNAL_ID from SIGNAL", [](SnapshotMissTest& t) {
           const auto s = t.module_->RecompressAllSignals();
           return s.stored == 9 && s.damaged == 0 && s.converted == 0 ? ""
                                                                        : "stored " + std::to_string(s.stored);
         }},
        // A count the user is shown.
        {"SELECT COUNT(*) FROM EXAMINATION_ENTRY", [](SnapshotMissTest& t) {
           const int entries = t.module_->CountEntries();
           return entries == 2 ? "" : std::to_string(entries) + " entries counted";
         }},
        // The patients counted, read from the archive's tally.
        {"select SUM(AMOUNT) from PATIENT_TALLY", [](SnapshotMissTest& t) {
           const int patients = t.module_->CountPatients();
           return patients == 1 ? "" : std::to_string(patients) + " patients counted";
         }},
        // A row read by its key in a snapshot.
        {"from PATIENT where", [](SnapshotMissTest& t) {
           FbTransaction snapshot(t.module_->Z8DataBase, FbTransactionKind::Snapshot);
           snapshot.Start();
           const bool there =
               z8::archive::RowThere(t.module_->Z8DataBase, snapshot, "PATIENT", "PATIENT_ID", t.patient_.id);
           z8::archive::EndRead(snapshot);
           return there ? "" : std::string("told missing");
         }},
    };
    return cases;
  }
};

TEST_F(SnapshotMissTest, ARowTheSnapshotMissesIsReadAgain) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.readOf);
    FbMissSnapshotRowsForTests({c.readOf}, 1);
    EXPECT_EQ(c.wrong(*this), "");
    EXPECT_EQ(FbMissSnapshotRowsForTests({}, 0), 0) << "no read passed over a row";
    EXPECT_TRUE(ui_.errors.empty()) << ui_.errors.front();
    ui_.errors.clear();
  }
}

// An examination read short of what the archive counts is read again until
// a read is whole, up to kReadsOfAShortLoad reads; each of them short, the
// caller is told why, with the patient and the examination, and gets no
// examination; an examination found in none of them is thrown as one the
// archive does not hold.
TEST_F(SnapshotMissTest, AnExaminationReadShortEachTimeIsToldNotHandedOn) {
  constexpr int kReads = z8::archive::kReadsOfAShortLoad;
  // The selects of each load that pass over a row: the marks and the
  // signals are read for each of the two entries.
  const std::pair<const char*, int> cases[] = {{"\"spGetExaminationEntries\"(", 1},
                                               {"\"spGetRefPoints\"(", 2},
                                               {"\"spGetSignals\"(", 2},
                                               {"\"spGetPatient\"(", 1}};
  for (const auto& [readOf, perLoad] : cases)
    for (int shortLoads : {kReads - 1, kReads}) {
      SCOPED_TRACE(std::string(readOf) + ", " + std::to_string(shortLoads) + " loads short");
      FbMissSnapshotRowsForTests({readOf}, perLoad * (shortLoads - 1) + 1);
      std::unique_ptr<Examination> loaded(module_->LoadExamination(exam_->id, nullptr));
      EXPECT_EQ(FbMissSnapshotRowsForTests({}, 0), 0) << "the loads passed over fewer rows";
      if (shortLoads < kReads) {
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(Unlike(*loaded), "");
        EXPECT_TRUE(ui_.errors.empty()) << ui_.errors.front();
        ui_.errors.clear();
        continue;
      }
      EXPECT_EQ(loaded, nullptr) << "handed on with " << loaded->entries.size() << " entries";
      ASSERT_EQ(ui_.errors.size(), 1u);
      EXPECT_EQ(ui_.errors[0].rfind("Не удалось полностью прочитать исследование из архива.\n", 0), 0u)
          << ui_.errors[0];
      if (std::string(readOf) != "\"spGetPatient\"(") {
        EXPECT_NE(ui_.errors[0].find("Пациент: " + patient_.name + "\n"), std::string::npos) << ui_.errors[0];
      }
      ui_.errors.clear();
    }
  // Into an examination of the caller's: null as well.
  Examination target;
  FbMissSnapshotRowsForTests({"\"spGetExaminationEntries\"("}, kReads);
  EXPECT_EQ(module_->LoadExamination(exam_->id, &target), nullptr);
  EXPECT_EQ(ui_.errors.size(), 1u);
  ui_.errors.clear();

  FbMissSnapshotRowsForTests({"\"spGetExamination\"("}, kReads);
  EXPECT_THROW(module_->LoadExamination(exam_->id, nullptr), FbError);
  EXPECT_TRUE(ui_.errors.empty());
}

// The snapshot that passes over an examination's only entry can pass over
// it in the archive's count as well, so that the two agree on none: the load
// is read again all the same, since every stored examination holds an
// entry. One that the archive holds short (a signal deleted) reads so twice
// and is loaded as it is stored, not refused.
TEST_F(SnapshotMissTest, ALoadWhoseCountMissesAlikeIsReadAgain) {
  std::unique_ptr<Examination> one = z8test::SyntheticExamination('S', patient_.id, 2000, 1000);
  one->entries.pop_back();
  one->SetDoctor(doctor_);
  module_->StoreNewExamination(*one);
  const std::string signals = "select COUNT(*) from SIGNAL S join EXAMINATION_ENTRY EN on "
                              "EN.EXAMINATION_ENTRY_ID = S.EXAMINATION_ENTRY_ID where EN.EXAMINATION_ID = " +
                              std::to_string(one->id);
  ASSERT_EQ(One(signals), "8");

  FbMissSnapshotRowsForTests({"\"spGetExaminationEntries\"(", "COUNT(*) from EXAMINATION_ENTRY where"}, 2);
  std::unique_ptr<Examination> loaded(module_->LoadExamination(one->id, nullptr));
  EXPECT_EQ(FbMissSnapshotRowsForTests({}, 0), 0) << "the entry and its count were not both passed over";
  ASSERT_NE(loaded, nullptr);
  ASSERT_EQ(loaded->entries.size(), 1u);
  for (const auto& [lead, stored] : one->entries[0]->signals) {
    if (!StoresSignal('S', true, lead)) continue;
    EXPECT_EQ(loaded->entries[0]->GetSignal(lead)->samples, stored->samples) << "lead " << lead;
  }
  EXPECT_TRUE(ui_.errors.empty()) << ui_.errors.front();

  Exec("delete from SIGNAL where SIGNAL_ID = (" + std::string("select MAX(S.SIGNAL_ID)") +
       signals.substr(signals.find(" from SIGNAL S")) + ")");
  ASSERT_EQ(One(signals), "7");
  loaded.reset(module_->LoadExamination(one->id, nullptr));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->entries.size(), 1u);
  EXPECT_TRUE(ui_.errors.empty()) << ui_.errors.front();
}

// The duplicate check's reading ahead, taken while the card is filled in:
// where it found nobody kAbsenceConfirmedAfter or more before the check at
// OK, the check reads once. Another patient typed, one stored since, or one
// found since leaves the check reading twice, so that a stored patient whose
// row its first reading passes over is still offered. The reading ahead
// leaves the candidates of a dialog shown meanwhile as they are.
TEST_F(SnapshotMissTest, AReadingAheadThatFoundNobodyIsTheChecksSecondReading) {
  const auto typed = [](const char* name, int day) {
    Patient p;
    p.name = name;
    p.sex = 'F';
    p.birthDate = z8::EncodeDate(1970, 1, day);
    return p;
  };
  const std::string check = "UPPER(NAME) LIKE";
  // How many readings the check at OK makes, counted by the seam: none of
  // them has a row to pass over.
  const auto readings = [&](const Patient& p) {
    constexpr int kCounted = 10;
    FbMissSnapshotRowsForTests({check}, kCounted);
    EXPECT_EQ(module_->PrecheckPatient(p, 0), 0);
    return kCounted - FbMissSnapshotRowsForTests({}, 0);
  };
  const auto afterThePause = [] {
    std::this_thread::sleep_for(z8::archive::kAbsenceConfirmedAfter + std::chrono::milliseconds(10));
  };
  // The check at OK when its first reading passes over a row: whether the
  // candidate stored was offered.
  const auto offered = [&](const Patient& p) {
    FbMissSnapshotRowsForTests({check}, 1);
    const std::size_t before = precheck_.shown.size();
    EXPECT_EQ(module_->PrecheckPatient(p, 0), 0);
    EXPECT_EQ(FbMissSnapshotRowsForTests({}, 0), 0);
    return precheck_.shown.size() == before + 1;
  };

  EXPECT_EQ(readings(typed("Никтова Анна", 1)), 2) << "no reading ahead";

  const Patient nobody = typed("Никтова Белла", 2);
  module_->PrecheckAhead(nobody);
  afterThePause();
  EXPECT_EQ(readings(nobody), 1) << "a reading ahead that found nobody";

  module_->PrecheckAhead(typed("Никтова Вера", 3));
  afterThePause();
  EXPECT_EQ(readings(typed("Никтова Вера", 4)), 2) << "a reading ahead of a patient born another day";
  module_->PrecheckAhead(typed("Никтова Вера", 5));
  afterThePause();
  EXPECT_EQ(readings(typed("Иная Вера", 5)), 2) << "a reading ahead of a patient of another name";

  // Stored by this module since the reading ahead.
  Patient storedHere = typed("Позднова Галина", 6);
  module_->PrecheckAhead(storedHere);
  afterThePause();
  Patient stored = storedHere;
  ASSERT_TRUE(module_->AddPatient(stored, false));
  EXPECT_TRUE(offered(storedHere)) << "the patient stored here since the reading ahead";

  // Stored elsewhere since a reading ahead, and found by the next one.
  const Patient storedElsewhere = typed("Позднова Дарья", 7);
  module_->PrecheckAhead(storedElsewhere);
  Exec("insert into PATIENT (NAME, SEX, BIRTHDATE) values ('Позднова Дарья', 'F', '1970-01-07')");
  module_->PrecheckAhead(storedElsewhere);
  afterThePause();
  EXPECT_TRUE(offered(storedElsewhere)) << "the patient a later reading ahead found";

  // A reading ahead while the dialog shows the candidates of a check.
  precheck_.whileShown = [&] { module_->PrecheckAhead(typed("Никтова Анна", 1)); };
  const std::size_t before = precheck_.shown.size();
  EXPECT_EQ(module_->PrecheckPatient(storedElsewhere, 0), 0);
  precheck_.whileShown = nullptr;
  ASSERT_EQ(precheck_.shown.size(), before + 1);
  EXPECT_EQ(precheck_.shown.back(), std::vector<std::string>{"Позднова Дарья"});
}

// A second connection updates the patient, the doctor, the group, the
// examination, its entries and their signals and commits, over and over,
// while a third commits writes of its own without pause (as the archive's
// tally folds do): the engine then passes over an updated row now and then,
// a snapshot's read too (tools/snapshotmisses.cpp). Meanwhile every read of
// the module finds each of them as stored.
TEST_F(ArchiveReadsTest, RowsUpdatedByAnotherConnectionAreNeverToldMissing) {
  // Reads that met a commit, at the least: about one read in ten meets one
  // on two busy cores (one in four on idle ones), so 150 rounds of the reads
  // give some 130 to 250; a slower machine reads on until it has these.
  constexpr int kMet = 120;
  constexpr int kRounds = 150;
  // For a starved machine.
  constexpr auto kBound = std::chrono::seconds(240);
  // The number of the other connection's commits, which each of them sets:
  // a reading that differs before and after a read tells that a commit took
  // effect meanwhile.
  Exec("create table COMMITS_MADE (N integer)");
  Exec("insert into COMMITS_MADE values (0)");
  Exec("create table THIRD_WRITES (SEED integer, V integer)");
  Exec("insert into THIRD_WRITES values (1, 0)");
  std::atomic<bool> stop{false};
  std::atomic<int> commits{0}, thirdCommits{0};
  const std::string exam = std::to_string(exam_->id);
  const std::vector<std::string> updates = {
      "update PATIENT set CITY = 'Город ' || cast(:N as varchar(12)) where PATIENT_ID = " +
          std::to_string(patient_.id),
      "update DOCTOR set NAME = NAME where DOCTOR_ID = " + std::to_string(doctor_.id),
      "update MEDICAL_GROUP set NAME = NAME where MEDICAL_GROUP_ID = " + std::to_string(group_.id),
      "update DBVERSION set MINOR = MINOR",
      "update EXAMINATION set DIAGNOSE = cast(:N as varchar(12)) where EXAMINATION_ID = " + exam,
      "update EXAMINATION_ENTRY set AP_SYST = 100 + mod(:N, 50) where EXAMINATION_ID = " + exam,
      "update SIGNAL set STATUS = STATUS where EXAMINATION_ENTRY_ID in "
      "(select EXAMINATION_ENTRY_ID from EXAMINATION_ENTRY where EXAMINATION_ID = " + exam + ")",
      "update COMMITS_MADE set N = N + 1",
  };
  auto writer = std::async(std::launch::async, [&] {
    return CommitUntilStopped(stop, commits, [&](FbDatabase& db, FbTransaction& tr, int n) {
      for (const std::string& sql : updates) {
        FbStatement q(db, tr, sql);
        if (q.HasParameter("N")) q.SetInt("N", n);
        q.Execute();
      }
    });
  });
  auto third = std::async(std::launch::async, [&] {
    return CommitUntilStopped(stop, thirdCommits, [](FbDatabase&, FbTransaction& tr, int) {
      FbExecuteImmediate(tr, "insert into THIRD_WRITES values (null, 1)");
      FbExecuteImmediate(tr, "delete from THIRD_WRITES where SEED is null");
      FbExecuteImmediate(tr, "update THIRD_WRITES set V = V + 1 where SEED = 1");
    });
  });
  // Whatever ends the reads (an error of the engine's among them), the
  // writers stop before their threads are waited for.
  struct Stop {
    std::atomic<bool>& stop;
    ~Stop() { stop = true; }
  } stopAtTheEnd{stop};
  z8test::CommitWatch watch(archive_);
  // The reads begin once the writer commits.
  const auto start = std::chrono::steady_clock::now();
  while (commits.load() == 0 && !stop.load() && std::chrono::steady_clock::now() - start < kBound)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  int wrong = 0, reads = 0, met = 0, round = 0;
  for (; !stop.load() && (round < kRounds || met < kMet) && std::chrono::steady_clock::now() - start < kBound;
       ++round)
    for (const Read& read : Reads()) {
      std::string told;
      if (watch.MetACommit([&] { told = read.wrong(*this); })) ++met;
      ++reads;
      if (!told.empty() && ++wrong <= 5) ADD_FAILURE() << read.what << " in round " << round << ": " << told;
    }
  stop = true;
  const std::string writerError = writer.get();
  const std::string thirdError = third.get();
  std::printf("%d reads in %d rounds, %d of them met a commit, %d told a row wrong, while the other connection "
              "committed %d times and the third %d\n",
              reads, round, met, wrong, commits.load(), thirdCommits.load());
  EXPECT_EQ(writerError, "");
  EXPECT_EQ(thirdError, "");
  EXPECT_GT(thirdCommits.load(), 0);
  EXPECT_EQ(wrong, 0);
  EXPECT_GE(met, kMet) << "too few reads met a commit of the other connection to show anything";
  EXPECT_TRUE(ui_.errors.empty()) << ui_.errors.front();
}

}  // namespace
