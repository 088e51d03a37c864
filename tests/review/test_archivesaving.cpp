// Saving an analysis screen's examination to a real embedded archive: a new
// examination saved twice is stored once, a stored one is modified, a second
// entry joins its examination row, the patient's card edits and the duplicate
// dialog, and failures that leave the archive and the records as they were.

#include <gtest/gtest.h>

#include "archive/archivetext.h"
#include "archive/z8datamodule.h"
#include "model/datetime.h"
#include "platform/fbdatabase.h"
#include "review/archivesaving.h"
#include "tests/app/apptestsupport.h"
#include "tests/archive/archiveapifixture.h"

namespace {

using z8test::SyntheticExamination;

class ArchiveSavingTest : public z8test::ArchiveApiTest {
 protected:
  int Count(const std::string& table) { return std::stoi(One("select count(*) from " + table)); }
  // The examination a road recorded for a stored patient, not saved yet.
  std::unique_ptr<Examination> Recorded(const std::string& name) {
    Patient p = StorePatient(name);
    auto exam = SyntheticExamination('S', p.id);
    exam->patient = p;
    exam->state = StateRecordedNew;
    return exam;
  }
  // The STATUS values stored for the signals of an entry, distinct.
  std::string Statuses(int entryId) {
    std::string all;
    for (const auto& row : Query("select distinct STATUS from SIGNAL where EXAMINATION_ENTRY_ID = " +
                                 std::to_string(entryId)))
      all += row[0] + ";";
    return all;
  }
};

TEST_F(ArchiveSavingTest, ANewExaminationSavedTwiceIsStoredOnceThenModified) {
  auto exam = Recorded("Сохранов Пётр Ильич");

  EXPECT_EQ(StoreExaminationEntry(*module_, *exam, 0, false), ArchiveSaveResult::Added);
  EXPECT_GT(exam->id, 0);
  EXPECT_GT(exam->entries[0]->id, 0);
  EXPECT_EQ(exam->entries[1]->id, 0);  // the single-lead entry is not this screen's
  EXPECT_EQ(exam->state, StateRecordedNew);

  // A second save after an edit and a sign: the same rows, modified.
  exam->entries[0]->data8.SetConclusion8("\aЗаключение\nизменено\n");
  for (auto& [lead, s] : exam->entries[0]->signals) s->status |= StatusAtrialFibrillation;
  EXPECT_EQ(StoreExaminationEntry(*module_, *exam, 0, false), ArchiveSaveResult::Modified);
  EXPECT_EQ(Count("EXAMINATION"), 1);
  EXPECT_EQ(Count("EXAMINATION_ENTRY"), 1);
  EXPECT_EQ(One("select CONCLUSION8 from EXAMINATION_ENTRY"), "\aЗаключение\nизменено\n");
  EXPECT_EQ(Statuses(exam->entries[0]->id), std::to_string(StatusMainsFilter | StatusDriftFilter | StatusAtrialFibrillation) + ";");

  // The single-lead entry of the same road joins the examination row.
  EXPECT_EQ(StoreExaminationEntry(*module_, *exam, 1, false), ArchiveSaveResult::Added);
  EXPECT_EQ(Count("EXAMINATION"), 1);
  EXPECT_EQ(Count("EXAMINATION_ENTRY"), 2);
  EXPECT_FALSE(module_->TransactionRW.Active());
}

TEST_F(ArchiveSavingTest, AStoredExaminationIsSavedByModificationWithItsSignsOnEveryEntry) {
  Patient p = StorePatient("Архивова Анна");
  auto stored = SyntheticExamination('S', p.id);
  module_->StoreNewExamination(*stored);
  std::unique_ptr<Examination> exam(module_->LoadExamination(stored->id, nullptr));
  ASSERT_NE(exam, nullptr);
  ASSERT_EQ(exam->state, StateStored);
  exam->SetDiagnose("Пароксизм ФП");
  for (auto& [lead, s] : exam->entries[0]->signals) s->status = StatusAtrialFlutter;
  exam->entries[0]->data7.DQT_T = 55;

  EXPECT_EQ(StoreExaminationEntry(*module_, *exam, 0, false), ArchiveSaveResult::Modified);
  EXPECT_EQ(Count("EXAMINATION"), 1);
  EXPECT_EQ(Count("EXAMINATION_ENTRY"), 2);
  EXPECT_EQ(One("select DIAGNOSE from EXAMINATION"), "Пароксизм ФП");
  EXPECT_EQ(One("select DQT_T from EXAMINATION_ENTRY where EXAMINATION_ENTRY_ID = " +
                std::to_string(exam->entries[0]->id)),
            "55");
  // The 12-lead recording's signs go to the stored signals of both entries.
  EXPECT_EQ(Statuses(exam->entries[0]->id), "32;");
  EXPECT_EQ(Statuses(exam->entries[1]->id), "32;");
}

TEST_F(ArchiveSavingTest, CardEditsAreStoredAndANewPatientIsAddedWithTheExamination) {
  // A stored patient whose card was edited in the screen.
  Patient p = StorePatient("Старое Имя");
  auto exam = SyntheticExamination('S', p.id);
  exam->patient = p;
  exam->patient.name = "Новое Имя";
  EXPECT_EQ(StoreExaminationEntry(*module_, *exam, 0, true), ArchiveSaveResult::Added);
  EXPECT_EQ(One("select NAME from PATIENT where PATIENT_ID = " + std::to_string(p.id)), "Новое Имя");

  // A patient the road could not store yet (no birth date then): added now.
  auto fresh = SyntheticExamination('S', 0);
  fresh->patient.name = "Безархивный Борис";
  fresh->patient.birthDate = z8::EncodeDate(1971, 8, 3);
  EXPECT_EQ(StoreExaminationEntry(*module_, *fresh, 0, true), ArchiveSaveResult::Added);
  EXPECT_GT(fresh->patient.id, 0);
  EXPECT_EQ(One("select PATIENT_ID from EXAMINATION where EXAMINATION_ID = " + std::to_string(fresh->id)),
            std::to_string(fresh->patient.id));

  // The same again, but the user cancels the duplicate dialog: nothing is stored.
  auto twin = SyntheticExamination('S', 0);
  twin->patient = fresh->patient;
  twin->patient.id = 0;
  precheck_.answer = -1;
  const int exams = Count("EXAMINATION"), patients = Count("PATIENT");
  EXPECT_EQ(StoreExaminationEntry(*module_, *twin, 0, true), ArchiveSaveResult::Cancelled);
  EXPECT_EQ(Count("EXAMINATION"), exams);
  EXPECT_EQ(Count("PATIENT"), patients);
  EXPECT_EQ(twin->id, 0);
  EXPECT_EQ(twin->entries[0]->id, 0);
  EXPECT_FALSE(module_->TransactionRW.Active());
}

TEST_F(ArchiveSavingTest, AFailedSaveLeavesTheArchiveAndTheIdsAsTheyWere) {
  Patient p = StorePatient("Неудачин Ян");
  auto exam = SyntheticExamination('S', p.id);
  exam->patient = p;
  exam->patient.name = "Неудачин Ян Янович";

  // Adding: the last stored lead fails (a name the archive cannot hold).
  exam->entries[0]->GetSignal(11)->name = "1234";
  EXPECT_ANY_THROW(StoreExaminationEntry(*module_, *exam, 0, true));
  EXPECT_EQ(exam->id, 0);
  EXPECT_EQ(exam->entries[0]->id, 0);
  EXPECT_EQ(exam->patient.name, "Неудачин Ян Янович");
  EXPECT_EQ(Count("EXAMINATION"), 0);
  EXPECT_EQ(Count("EXAMINATION_ENTRY"), 0);
  EXPECT_EQ(One("select NAME from PATIENT where PATIENT_ID = " + std::to_string(p.id)), "Неудачин Ян");

  // Modifying: the examination row is written, then the entry's conclusion
  // holds a character the archive's code page lacks. Neither change stays.
  exam->entries[0]->GetSignal(11)->name = "11";
  ASSERT_EQ(StoreExaminationEntry(*module_, *exam, 0, false), ArchiveSaveResult::Added);
  const int examId = exam->id, entryId = exam->entries[0]->id;
  const std::string conclusion = One("select CONCLUSION8 from EXAMINATION_ENTRY");
  exam->SetDiagnose("Другой диагноз");
  exam->entries[0]->data8.SetConclusion8("Норма \U0001F600\n");
  EXPECT_ANY_THROW(StoreExaminationEntry(*module_, *exam, 0, false));
  EXPECT_EQ(exam->id, examId);
  EXPECT_EQ(exam->entries[0]->id, entryId);
  EXPECT_EQ(One("select DIAGNOSE from EXAMINATION"), "ИБС");
  EXPECT_EQ(One("select CONCLUSION8 from EXAMINATION_ENTRY"), conclusion);
  EXPECT_FALSE(module_->TransactionRW.Active());
}

TEST_F(ArchiveSavingTest, ARecordingMadeAgainReplacesItsStoredCopyInOneWrite) {
  auto exam = Recorded("Повторов Олег");
  ASSERT_EQ(StoreExaminationEntry(*module_, *exam, 0, false), ArchiveSaveResult::Added);
  const int examId = exam->id, first = exam->entries[0]->id;
  // Recorded again: the stored copy waits for the new recording's save.
  ExaminationEntry& entry = *exam->entries[0];
  entry.replacedId = first;
  entry.id = 0;

  // The new recording cannot be stored (its last lead has a name the archive
  // cannot hold): the stored copy stays, and so does the pending replacement.
  entry.GetSignal(11)->name = "1234";
  EXPECT_ANY_THROW(StoreExaminationEntry(*module_, *exam, 0, false));
  EXPECT_EQ(entry.id, 0);
  EXPECT_EQ(entry.replacedId, first);
  EXPECT_EQ(Query("select EXAMINATION_ENTRY_ID from EXAMINATION_ENTRY"),
            (std::vector<std::vector<std::string>>{{std::to_string(first)}}));
  EXPECT_EQ(Count("SIGNAL"), 8);

  // Stored: the new entry takes the old one's place in the same examination.
  entry.GetSignal(11)->name = "11";
  EXPECT_EQ(StoreExaminationEntry(*module_, *exam, 0, false), ArchiveSaveResult::Added);
  EXPECT_NE(entry.id, first);
  EXPECT_EQ(entry.replacedId, 0);
  EXPECT_EQ(exam->id, examId);
  EXPECT_EQ(Query("select EXAMINATION_ID, EXAMINATION_ENTRY_ID from EXAMINATION_ENTRY"),
            (std::vector<std::vector<std::string>>{{std::to_string(examId), std::to_string(entry.id)}}));
  EXPECT_EQ(Count("EXAMINATION"), 1);
  EXPECT_EQ(Count("SIGNAL"), 8);
  EXPECT_FALSE(module_->TransactionRW.Active());
}

// Another workstation stores the same patient while this one's save is under
// way: here while the duplicate dialog is open, inside the save's transaction,
// through a second connection to the same archive.
TEST_F(ArchiveSavingTest, AChangeOfThePatientElsewhereAtTheSameMomentIsSaidInASentenceAndSavingAgainWorks) {
  TestApp();
  Patient p = StorePatient("Конфликтов Иван", 'M', 1950);
  StorePatient("Конфликтов Иван Петрович", 'M', 1950);  // the duplicate dialog's candidate
  auto exam = SyntheticExamination('S', p.id);
  exam->patient = p;
  exam->patient.address.city = "Тверь";
  exam->state = StateRecordedNew;

  FbDatabase elsewhere;
  elsewhere.Attach(archive_.string(), "SYSDBA", "masterkey");
  precheck_.answer = 0;  // keep as a patient of his own
  precheck_.whileShown = [&] {
    FbTransaction tr(elsewhere, FbTransactionKind::Concurrency);
    tr.Start();
    FbExecuteImmediate(tr, "update PATIENT set PHONE1 = '5550101' where PATIENT_ID = " + std::to_string(p.id));
    tr.Commit();
    precheck_.whileShown = nullptr;
  };

  Z8DataModule = module_.get();
  ModalWatcher watcher;
  EXPECT_EQ(SaveToArchive(nullptr, *exam, 0, true), ArchiveSaveResult::Failed);
  ASSERT_EQ(watcher.texts.size(), 1);
  EXPECT_EQ(watcher.texts[0].toStdString(), z8::archive::ArchiveMessage(ArchiveText::ConcurrentChange));
  EXPECT_FALSE(watcher.texts[0].contains(QStringLiteral("update"))) << "no engine words in the sentence";
  EXPECT_TRUE(watcher.details[0].contains(QStringLiteral("update conflicts with concurrent update")))
      << watcher.details[0].toStdString();
  EXPECT_EQ(exam->id, 0);
  EXPECT_EQ(Count("EXAMINATION"), 0);
  EXPECT_FALSE(module_->TransactionRW.Active());

  // As the sentence says: the same save again goes through.
  EXPECT_EQ(SaveToArchive(nullptr, *exam, 0, true), ArchiveSaveResult::Added);
  EXPECT_EQ(watcher.texts.size(), 1);
  EXPECT_EQ(One("select CITY from PATIENT where PATIENT_ID = " + std::to_string(p.id)), "Тверь");
  EXPECT_EQ(Count("EXAMINATION"), 1);
  Z8DataModule = nullptr;
  elsewhere.Detach();
}

}  // namespace
