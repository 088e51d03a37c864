// Reads of rows by their keys while another connection commits updates of
// those very rows. The engine (Firebird 3) can pass over such a row in a
// read-committed read, now and then: the module must not take that for a row
// that is gone. A seam makes the read-committed read find nothing on demand,
// so that the read again is shown every time; a second connection updating
// the rows in a loop is the real engine's check.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "archive/rowread.h"
#include "tests/archive/archiveapifixture.h"

namespace {

using z8::archive::MissReadCommittedRowsForTests;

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
    MissReadCommittedRowsForTests(0);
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
    MissReadCommittedRowsForTests(1000);
    EXPECT_EQ(read.wrong(*this), "");
    MissReadCommittedRowsForTests(0);
    EXPECT_TRUE(ui_.errors.empty()) << ui_.errors.front();
    ui_.errors.clear();
  }
  // The connection itself reads the version row: an archive whose row was
  // passed over would be refused as one whose creation was never finished.
  module_->Disconnect();
  MissReadCommittedRowsForTests(1000);
  EXPECT_EQ(module_->Connect(FBSettings("", 3050, archive_.string(), "SYSDBA", "masterkey")), "");
  MissReadCommittedRowsForTests(0);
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
    MissReadCommittedRowsForTests(misses);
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
    MissReadCommittedRowsForTests(0);
  }
}

// A second connection updates the patient, the doctor, the group, the
// examination, its entries and their signals and commits, over and over;
// meanwhile every read of the module finds each of them as stored.
TEST_F(ArchiveReadsTest, RowsUpdatedByAnotherConnectionAreNeverToldMissing) {
  std::atomic<bool> stop{false};
  std::atomic<int> commits{0};
  std::string writerError;
  std::thread writer([&] {
    try {
      FbDatabase other;
      other.Attach(archive_.string(), "SYSDBA", "masterkey");
      const std::string exam = std::to_string(exam_->id);
      const std::string updates[] = {
          "update PATIENT set CITY = 'Город ' || cast(:N as varchar(12)) where PATIENT_ID = " +
              std::to_string(patient_.id),
          "update DOCTOR set NAME = NAME where DOCTOR_ID = " + std::to_string(doctor_.id),
          "update MEDICAL_GROUP set NAME = NAME where MEDICAL_GROUP_ID = " + std::to_string(group_.id),
          "update DBVERSION set MINOR = MINOR",
          "update EXAMINATION set DIAGNOSE = cast(:N as varchar(12)) where EXAMINATION_ID = " + exam,
          "update EXAMINATION_ENTRY set AP_SYST = 100 + mod(:N, 50) where EXAMINATION_ID = " + exam,
          "update SIGNAL set STATUS = STATUS where EXAMINATION_ENTRY_ID in "
          "(select EXAMINATION_ENTRY_ID from EXAMINATION_ENTRY where EXAMINATION_ID = " + exam + ")",
      };
      for (int n = 0; !stop.load(); ++n) {
        FbTransaction tr(other, FbTransactionKind::Concurrency);
        tr.Start();
        for (const std::string& sql : updates) {
          FbStatement q(other, tr, sql);
          if (q.HasParameter("N")) q.SetInt("N", n);
          q.Execute();
        }
        tr.Commit();
        commits.fetch_add(1);
      }
    } catch (const std::exception& e) {
      writerError = e.what();
      stop = true;
    }
  });
  // The reads begin once the writer commits.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (commits.load() == 0 && !stop.load() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int before = commits.load();
  int wrong = 0;
  for (int round = 0; round < 150 && !stop.load(); ++round)
    for (const Read& read : Reads()) {
      const std::string told = read.wrong(*this);
      if (!told.empty() && ++wrong <= 5) ADD_FAILURE() << read.what << " in round " << round << ": " << told;
    }
  const int during = commits.load() - before;
  stop = true;
  writer.join();
  EXPECT_EQ(writerError, "");
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(during, 0) << "no commit of the other connection came while the rows were read";
  EXPECT_TRUE(ui_.errors.empty()) << ui_.errors.front();
}

}  // namespace
