// Batch re-measurement of stored entries: through a fake worker beneath the
// measurement interface, and with the real measurement library on recordings,
// whose measured examinations are stored and loaded back field by field.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "archive/derivedleads.h"
#include "measure/measz8.h"
#include "resources/formtextids_archive.h"
#include "resources/stringtable.h"
#include "resources/z8res.h"
#include "tests/archive/archiveapifixture.h"
#include "tests/support/recordings.h"

using z8test::ArchiveApiTest;
namespace fs = std::filesystem;

namespace {

// Stands in for the worker: writes what it is told into the entry.
class FakeMeasurement : public EntryMeasurement {
 public:
  // Writes the heart rate and conclusion whatever `outcome` says, so a run reported as refused
  // still changes the entry it was given. That lets the test tell "measured" from "stored". The
  // index and pointer are used unchecked, so the caller must have validated both.
  MeasureOutcome Measure(Examination& exam, int entryIndex) override {
    ++runs;
    ExaminationEntry& e = *exam.entries[std::size_t(entryIndex)];
    e.data7.HR7 = hr;
    e.data7.SetConclusion7(conclusion);
    return outcome;
  }
  // The tests pair status 1 and an empty text with success, and status 0 and a text with refusal.
  MeasureOutcome outcome{1, ""};
  int hr = 88;
  std::string conclusion = "после пересчёта";
  int runs = 0;
};

// The measurement worker's body on the measurement library, as the review
// subsystem's worker runs it.
class LibraryMeasurement : public EntryMeasurement {
 public:
  // Picks the 12-lead or single-lead routine by the entry's kind, then turns the resulting status
  // into an outcome whose text explains a refusal.
  MeasureOutcome Measure(Examination& exam, int entryIndex) override {
    int status = 0, done = 0;
    try {
      TMeasZ8 m(exam, entryIndex);
      if (exam.entries[std::size_t(entryIndex)]->Is12Lead())
        m.Z8_ECG_12(&ProgramStringTable(), nullptr, status, done, MM_Full);
      else
        m.Z8_ECG_1(&ProgramStringTable(), status, done, MM_Full);
    } catch (...) {
      // Replaces any status set before the throw, so an exception reaches the caller as an
      // ordinary refusal with its own text.
      status = MR_InternalError;
    }
    MeasureOutcome out{status, ""};
    switch (status) {
      case MR_NoSignal: out.errorText = Z8res::_NoSignal.Text(); break;
      case MR_TooManyQRS: out.errorText = Z8res::_TooMuchComp.Text(); break;
      case MR_FewTypicalQRS: out.errorText = Z8res::_TooLittleComp.Text(); break;
      case MR_Noisy: out.errorText = Z8res::_NoisySignal.Text(); break;
      case MR_LowAmplitude: out.errorText = Z8res::_LowSignal.Text(); break;
      case MR_UnsupportedRate: out.errorText = LoadStr(ArchiveText::UnsupportedRate); break;
      case MR_InternalError: out.errorText = Z8res::_IntMeasureErr.Text(); break;
      // Any other status passes through unchanged with an empty error text.
      default: break;
    }
    return out;
  }
};

}  // namespace

TEST_F(ArchiveApiTest, RemeasureStoresOnlyASuccessfulMeasurement) {
  Patient patient = StorePatient("Пересчётов Пётр");
  auto exam = z8test::SyntheticExamination('S', patient.id, 100, 100);
  module_->AddExamination(*exam);
  module_->AddExaminationEntry(*exam, 0);
  // Read only after the entry is added, since storing is what gives it its id.
  std::string entry = std::to_string(exam->entries[0]->id);
  // Copied before any measurement, because the fake overwrites the conclusion of the entry it is
  // handed.
  const std::string stored = exam->entries[0]->data7.CONCLUSION7;

  FakeMeasurement fake;
  module_->RemeasureEntry(exam.get(), 0);  // no worker yet: nothing happens
  module_->SetEntryMeasurement(&fake);
  module_->RemeasureEntry(nullptr, 0);
  // A null examination and an index past the last entry must both be turned away before the worker
  // is called, which the zero run count confirms.
  module_->RemeasureEntry(exam.get(), 5);
  EXPECT_EQ(fake.runs, 0);

  fake.outcome = {0, "Нет сигнала"};
  module_->RemeasureEntry(exam.get(), 0);
  EXPECT_EQ(fake.runs, 1);
  ASSERT_EQ(ui_.errors.size(), 1u);
  EXPECT_EQ(ui_.errors[0], "Отказ от измерений : Нет сигнала");
  EXPECT_EQ(ui_.errorContexts[0], 0);
  // The fake has already written 88 by now, so finding 61 and the old conclusion in the row shows
  // that the refused result was not saved.
  EXPECT_EQ(Query("select HR7, CONCLUSION7 from EXAMINATION_ENTRY where EXAMINATION_ENTRY_ID = " + entry),
            std::vector<std::vector<std::string>>({{"61", stored}}));

  fake.outcome = {1, ""};
  module_->RemeasureEntry(exam.get(), 0);
  // The list is not cleared between runs, so a count still at 1 means the successful run added no
  // message.
  EXPECT_EQ(ui_.errors.size(), 1u);
  EXPECT_EQ(Query("select HR7, CONCLUSION7 from EXAMINATION_ENTRY where EXAMINATION_ENTRY_ID = " + entry),
            std::vector<std::vector<std::string>>({{"88", "после пересчёта"}}));
}

// Recordings measured by the library, stored, loaded back and measured again.
class MeasuredRecordingTest : public ArchiveApiTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MeasuredRecordingTest, MeasureStoreLoadRemeasure) {
  fs::path data = fs::path(Z8_DATA_DIR);
  fs::path folder = data / "ecg12" / GetParam();
  fs::path single = data / "ecg1" / "mitdb-100-5min";
  if (!fs::exists(folder) || !fs::exists(single)) GTEST_SKIP() << "recordings not found in " << data;

  Patient patient = StorePatient("Записев Захар");
  Examination exam;
  exam.patient = module_->GetPatient(patient.id);
  exam.leadSystem = 'S';
  ExaminationEntry* e12 = exam.AddEntry();
  e12->kind = EntryKindLeads12;
  e12->creationDate = exam.creationDate;
  // Slots 2 to 5 have no file; their leads are calculated below from the recorded ones, so that
  // step must come after loading and before measuring.
  const char* files[] = {"1", "2", nullptr, nullptr, nullptr, nullptr, "V1", "V2", "V3", "V4", "V5", "V6"};
  for (int lead = 0; lead < 12; ++lead)
    if (files[lead]) e12->GetSignal(lead)->samples = z8test::ReadSampleFile(folder / files[lead], 10000);
  CalcDerivedLeads(&exam);
  ExaminationEntry* e1 = exam.AddEntry();
  e1->kind = EntryKindSingleLead;
  e1->creationDate = exam.creationDate + 0.001;
  e1->GetSignal(0)->samples = z8test::ReadSampleFile(single, 300000);

  LibraryMeasurement library;
  MeasureOutcome m12 = library.Measure(exam, 0);
  MeasureOutcome m1 = library.Measure(exam, 1);
  // The statuses are recorded and printed but not asserted: a recording the library refuses must
  // still survive storing and loading.
  RecordProperty("status12", m12.status);
  RecordProperty("status1", m1.status);
  std::cout << GetParam() << ": 12-lead status " << m12.status << ", HR " << e12->data7.HR7 << "; single-lead status "
            << m1.status << ", HR " << e1->data7.HR7 << "\n";

  module_->AddExamination(exam);
  module_->AddExaminationEntry(exam, 0);
  module_->AddExaminationEntry(exam, 1);
  // The caller owns the loaded examination, hence the unique_ptr.
  std::unique_ptr<Examination> loaded(module_->LoadExamination(exam.id, nullptr));
  ASSERT_TRUE(loaded);
  z8test::ExpectSameExamination(exam, *loaded);

  // Measured again from the archive: a success is stored, a refusal leaves the row.
  module_->SetEntryMeasurement(&library);
  for (int index : {0, 1}) {
    SCOPED_TRACE("entry " + std::to_string(index));
    // Cleared for each entry, so that an empty list after the call speaks for this entry alone and
    // selects the right check below.
    ui_.errors.clear();
    std::string row = "select HR7, CONCLUSION7 from EXAMINATION_ENTRY where EXAMINATION_ENTRY_ID = " +
                      std::to_string(loaded->entries[std::size_t(index)]->id);
    // Kept for the refusal case, where the row must come back identical.
    auto before = Query(row);
    module_->RemeasureEntry(loaded.get(), index);
    auto after = Query(row);
    const EntryData7& measured = loaded->entries[std::size_t(index)]->data7;
    if (ui_.errors.empty()) {
      // On success the row must match the loaded entry in memory, which shows that the new values
      // reached both places.
      EXPECT_EQ(after[0][0], std::to_string(measured.HR7));
      EXPECT_EQ(after[0][1], measured.CONCLUSION7);
    } else {
      EXPECT_EQ(after, before);
    }
  }
}

// Each name is a folder of 12-lead files; the single-lead recording is the same in both runs.
INSTANTIATE_TEST_SUITE_P(Recordings, MeasuredRecordingTest, ::testing::Values("ludb-002", "ludb-088"));
