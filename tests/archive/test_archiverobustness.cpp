// The archive against what a user, a language module or a failure can hand it:
// texts the archive cannot hold are refused before anything is written, with
// a message naming the field in the interface language; an examination is
// stored whole or not at all.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "archive/archivetext.h"
#include "archive/dbcreationhelper.h"
#include "model/datetime.h"
#include "resources/formtextids_archive.h"
#include "resources/stringtable.h"
#include "resources/z8res.h"
#include "tests/archive/archiveapifixture.h"

namespace {

using z8test::ArchiveApiTest;

// ---- texts ---------------------------------------------------------------------

TEST(ArchiveTextCheck, CharactersLengthsAndEncoding) {
  using z8::archive::CheckArchiveText;
  using z8::archive::TextFault;
  struct Case {
    const char* what;
    std::string text;
    std::size_t max;
    TextFault fault;
    char32_t character;
  } const cases[] = {
      {"Cyrillic, quotes, dash, numero", "Иванов «Ё» – №5 ‘x’ € ™", 0, TextFault::None, 0},
      {"e acute", "Poincaré", 0, TextFault::NotInCharset, U'é'},
      {"L stroke", "Łukasz", 0, TextFault::NotInCharset, U'Ł'},
      {"CJK", "王", 0, TextFault::NotInCharset, U'王'},
      {"emoji", "ok \xF0\x9F\x98\x80", 0, TextFault::NotInCharset, U'\U0001F600'},
      {"invalid byte", "a\xFF", 0, TextFault::InvalidUtf8, 0},
      {"cut sequence", "Ива\xD0", 0, TextFault::InvalidUtf8, 0},
      {"overlong slash", "\xC0\xAF", 0, TextFault::InvalidUtf8, 0},
      {"surrogate", "\xED\xA0\x80", 0, TextFault::InvalidUtf8, 0},
      {"45 Cyrillic letters fit 45", std::string(45 * 2, '\0'), 45, TextFault::None, 0},
      {"46 characters in 45", std::string(46, 'x'), 45, TextFault::TooLong, 0},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.what);
    if (c.text.size() == 90 && c.text[0] == '\0')
      for (std::size_t i = 0; i < 90; i += 2) c.text[i] = '\xD0', c.text[i + 1] = '\xAF';  // "Я"
    const auto check = CheckArchiveText(c.text, c.max);
    EXPECT_EQ(check.fault, c.fault);
    if (c.fault == TextFault::NotInCharset) {
      EXPECT_EQ(check.character, c.character);
    }
  }
}

// One field of one operation given a hostile text: the message names the field,
// and the archive is left as it was.
struct HostileText {
  const char* what;
  std::function<void(TZ8DataModule&, Patient&)> store;  // stores with the hostile text
  std::string message;                                   // expected message, Russian
  std::string englishMessage;
};

class HostileTexts : public ArchiveApiTest {
 protected:
  int Rows() {
    return std::stoi(One("select (select count(*) from PATIENT) + (select count(*) from EXAMINATION) + "
                         "(select count(*) from EXAMINATION_ENTRY) + (select count(*) from DOCTOR) + "
                         "(select count(*) from MEDICAL_GROUP) from RDB$DATABASE"));
  }
};

std::unique_ptr<Examination> Exam(int patientId) { return z8test::SyntheticExamination('S', patientId, 100, 300); }

TEST_F(HostileTexts, AreRefusedBeforeWritingWithTheFieldNamed) {
  Patient stored = StorePatient("Текстов Тимур");
  const std::string emoji = "\xF0\x9F\x98\x80";
  const HostileText cases[] = {
      {"emoji in the patient's name",
       [&](TZ8DataModule& m, Patient&) {
         Patient p = stored;
         p.id = 0;
         p.name = "Смайлов " + emoji;
         m.AddPatient(p, true);
       },
       "Поле «Фамилия, имя, отчество»: символ «" + emoji + "» не может быть сохранен в архиве. Исправьте текст.",
       "Field \"Full name\": the character \"" + emoji + "\" cannot be stored in the archive. Please correct the text."},
      {"CJK city of a stored patient",
       [&](TZ8DataModule& m, Patient&) {
         Patient p = stored;
         p.address.city = "北京";
         m.ModifyPatient(p, false);
       },
       "Поле «Город»: символ «北» не может быть сохранен в архиве. Исправьте текст.",
       "Field \"City\": the character \"北\" cannot be stored in the archive. Please correct the text."},
      {"33-character e-mail",
       [&](TZ8DataModule& m, Patient&) {
         Patient p = stored;
         p.contact.email = std::string(33, 'e');
         m.ModifyPatient(p, false);
       },
       "Поле «Электронная почта» слишком длинное: 33 символов, допускается не более 32.",
       "Field \"E-mail\" is too long: 33 characters, at most 32 are allowed."},
      {"Lukasz as a doctor",
       [&](TZ8DataModule& m, Patient&) {
         Doctor d(0, "Łukasz Nowak");
         m.AddDoctor(d);
       },
       "Поле «Врач»: символ «Ł» не может быть сохранен в архиве. Исправьте текст.",
       "Field \"Doctor\": the character \"Ł\" cannot be stored in the archive. Please correct the text."},
      {"46-character group",
       [&](TZ8DataModule& m, Patient&) {
         MedicalGroup g(0, std::string(46, 'g'));
         m.AddGroup(g);
       },
       "Поле «Группа» слишком длинное: 46 символов, допускается не более 45.",
       "Field \"Group\" is too long: 46 characters, at most 45 are allowed."},
      {"invalid UTF-8 in the diagnosis",
       [&](TZ8DataModule& m, Patient&) {
         auto exam = Exam(stored.id);
         exam->diagnose = "ИБС\xFF";
         m.StoreNewExamination(*exam);
       },
       "Поле «Диагноз» содержит недопустимую последовательность символов. Исправьте текст.",
       "Field \"Diagnosis\" contains an invalid character sequence. Please correct the text."},
      {"46-character comment",
       [&](TZ8DataModule& m, Patient&) {
         auto exam = Exam(stored.id);
         exam->comment = std::string(46, 'c');
         m.StoreNewExamination(*exam);
       },
       "Поле «Комментарий» слишком длинное: 46 символов, допускается не более 45.",
       "Field \"Comment\" is too long: 46 characters, at most 45 are allowed."},
      {"the old English single-lead phrase in an entry's conclusion",
       [&](TZ8DataModule& m, Patient&) {
         auto exam = Exam(stored.id);
         exam->entries[1]->data8.CONCLUSION8 = "- Poincaré index:   0.41\n";
         m.StoreNewExamination(*exam);
       },
       "Поле «Заключение по записи ЭКГ»: символ «é» не может быть сохранен в архиве. Исправьте текст.",
       "Field \"ECG record conclusion\": the character \"é\" cannot be stored in the archive. Please correct the "
       "text."},
  };

  const Z8StringEntry english[] = {
#include "resources/formtexts_archive_enu.inc"
  };
  auto englishModule = std::make_shared<StringTable>(english, std::size(english));
  const int before = Rows();
  for (const HostileText& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool inEnglish : {false, true}) {
      SetCurrentResourceModule(inEnglish ? englishModule : nullptr);
      Patient scratch;
      try {
        c.store(*module_, scratch);
        ADD_FAILURE() << "stored";
      } catch (const ArchiveTextError& e) {
        EXPECT_EQ(std::string(e.what()), inEnglish ? c.englishMessage : c.message);
      }
    }
    EXPECT_EQ(Rows(), before) << "something was written";
  }
  SetCurrentResourceModule(nullptr);
  EXPECT_EQ(module_->GetPatient(stored.id).address.city, stored.address.city);
}

TEST_F(HostileTexts, TextsTheArchiveHoldsRoundTrip) {
  Patient p;
  p.name = "Ёлкина-О'Нил Анна «Ася»";
  p.birthDate = z8::EncodeDate(1970, 5, 1);
  p.address.city = "Санкт-Петербург №1 – центр";
  ASSERT_TRUE(module_->AddPatient(p, false));
  EXPECT_EQ(module_->GetPatient(p.id).name, p.name);
  EXPECT_EQ(module_->GetPatient(p.id).address.city, p.address.city);
}

TEST_F(HostileTexts, FilterValuesTheArchiveCannotHoldFindNothing) {
  StorePatient("Фильтров Филипп");
  for (const std::string& value : {std::string(5000, 'A'), std::string("Łukasz"), std::string("\xF0\x9F\x98\x80"),
                                   std::string("a\xFF")}) {
    SCOPED_TRACE(value.substr(0, 20));
    for (const char* condition : {"P.NAME = :F_NAME", "P.NAME CONTAINING :F_NAME", "P.NAME STARTING WITH :F_NAME"}) {
      SCOPED_TRACE(condition);
      ASSERT_NO_THROW(module_->SetFilter({condition, {{"F_NAME", SqlValue::Text(value)}}}, {}));
      EXPECT_EQ(module_->DataSetPatients.RecordCount(), 0);
    }
  }
  module_->SetFilter({}, {});
  EXPECT_EQ(module_->DataSetPatients.RecordCount(), 1);
}

// ---- the archive file is the patient data -----------------------------------------

TEST(ArchiveFileAccess, FoldersAndArchiveAreOwnerOnly) {
  namespace fs = std::filesystem;
  const fs::path data = z8test::TestDir() / "data" / "Zelmora8";
  CreateOwnerOnlyFolders(data);
  for (const fs::path& folder : {data.parent_path(), data})
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
  const fs::path archive = data / "archive.fdb";
  z8test::CreateArchive(archive);
  EXPECT_EQ(fs::status(archive).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// ---- one examination, one transaction -------------------------------------------

TEST_F(ArchiveApiTest, NewExaminationIsStoredWithItsEntriesOrNotAtAll) {
  Patient p = StorePatient("Целостный Цезарь");
  auto exam = Exam(p.id);
  module_->StoreNewExamination(*exam);
  EXPECT_GT(exam->id, 0);
  EXPECT_GT(exam->entries[0]->id, 0);
  EXPECT_GT(exam->entries[1]->id, 0);
  std::unique_ptr<Examination> loaded(module_->LoadExamination(exam->id, nullptr));
  ASSERT_NE(loaded, nullptr);
  z8test::ExpectSameExamination(*exam, *loaded);

  // The single-lead entry fails at its signal (a name the archive's CHAR(3)
  // cannot hold): the examination row and the 12-lead entry go with it.
  auto failing = Exam(p.id);
  failing->entries[1]->GetSignal(0)->name = "1234";
  EXPECT_ANY_THROW(module_->StoreNewExamination(*failing));
  EXPECT_EQ(failing->id, 0);
  EXPECT_EQ(failing->entries[0]->id, 0);
  EXPECT_EQ(failing->entries[1]->id, 0);
  EXPECT_EQ(One("select count(*) from EXAMINATION"), "1");
  EXPECT_EQ(One("select count(*) from EXAMINATION_ENTRY"), "2");
  EXPECT_FALSE(module_->TransactionRW.Active());
}

TEST_F(ArchiveApiTest, OperationsJoinTheCallersWriteTransaction) {
  Patient p = StorePatient("Общий Олег");
  auto exam = Exam(p.id);
  {
    TZ8DataModule::WriteScope scope = module_->BeginWrite();
    module_->AddExamination(*exam);
    module_->AddExaminationEntry(*exam, 0);
    EXPECT_TRUE(module_->TransactionRW.Active());  // joined, not committed
    EXPECT_THROW(module_->BeginWrite(), FbError);  // one group at a time
  }  // left without Commit: rolled back
  EXPECT_EQ(One("select count(*) from EXAMINATION"), "0");
  {
    TZ8DataModule::WriteScope scope = module_->BeginWrite();
    module_->AddExamination(*exam);
    module_->AddExaminationEntry(*exam, 0);
    module_->AddExaminationEntry(*exam, 1);
    scope.Commit();
  }
  EXPECT_EQ(One("select count(*) from EXAMINATION_ENTRY"), "2");
  // A later single-lead entry is added in a transaction of its own, as before.
  exam->AddEntry()->kind = EntryKindSingleLead;
  exam->entries[2]->GetSignal(0)->samples = {1, 2, 3};
  module_->AddExaminationEntry(*exam, 2);
  EXPECT_EQ(One("select count(*) from EXAMINATION_ENTRY"), "3");
  EXPECT_FALSE(module_->TransactionRW.Active());
}

// ---- a writer killed at random moments ------------------------------------------

// The writer stores examinations of a 12-lead and a single-lead entry without
// pause and is killed (SIGKILL) at a random moment after it connected. Whatever
// the moment, the archive must hold each examination with both entries and
// every row of them, or nothing of it: the check does not depend on when the
// kill came, only the number of examinations stored does. Each writer runs
// with an engine lock folder of its own, as a start after a crash does, and
// must connect within the engine's bound: a round whose writer never reached
// the archive fails, its kill would have tested nothing. Z8_STORE_KILLS sets
// the number of kills for a longer run by hand.
TEST_F(ArchiveApiTest, KilledWriterLeavesNoExaminationWithoutEntries) {
  const char* wanted = std::getenv("Z8_STORE_KILLS");
  const int kills = wanted ? std::max(1, std::atoi(wanted)) : 6;
  const Patient p = StorePatient("Прерванный Павел");
  module_->CloseDataSets();
  module_->Disconnect();  // the embedded engine lets one process have the file

  std::random_device device;
  const unsigned seed = device();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::uniform_int_distribution<int> delayMs(0, 400);
  int stored = 0;
  for (int round = 0; round < kills; ++round) {
    z8test::ChildProcess w = z8test::StartChildProcess(
        {Z8_STORE_CHILD, archive_.string(), std::to_string(p.id), (dir_ / "settings").string(), dir_.string()});
    const std::optional<std::string> first = z8test::NextLine(w, z8test::kEngineBound);
    const bool ready = first == "ready";
    if (ready) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
    ::kill(w.pid, SIGKILL);
    while (const std::optional<std::string> line = z8test::NextLine(w, z8test::kEngineBound))
      stored += *line == "stored" ? 1 : 0;
    const bool silent = w.silent;
    z8test::EndChildProcess(w);
    ASSERT_TRUE(ready) << (silent ? "the engine stopped answering: the writer did not connect within " +
                                        std::to_string(z8test::kEngineBound.count()) + " s"
                                  : "the writer did not connect: " + first.value_or("nothing said"))
                       << " (round " << round << ")";
  }

  std::optional<z8test::EngineStep> step(std::in_place, "the check of the archive after the writers' kills");
  ASSERT_EQ(module_->Connect(FBSettings("", 3050, archive_.string(), "SYSDBA", "masterkey")), "");
  EXPECT_EQ(One("select count(*) from EXAMINATION EX where (select count(*) from EXAMINATION_ENTRY EN "
                "where EN.EXAMINATION_ID = EX.EXAMINATION_ID) <> 2"),
            "0");
  // Every entry with all of its rows: 12 or 1 mark and P-wave rows, 8 or 1 signals.
  EXPECT_EQ(One(z8test::kIncompleteEntriesSql), "0");
  const int exams = std::stoi(One("select count(*) from EXAMINATION"));
  // Reported "stored" only after the commit: those are there, and at most the
  // one in hand at each kill more.
  EXPECT_GE(exams, stored);
  EXPECT_LE(exams, stored + kills);
  std::vector<int> ids;
  module_->GetExaminationIds(p.id, ids);
  step.reset();
  for (int id : ids) {
    z8test::EngineStep load("the load of examination " + std::to_string(id) + " after the writers' kills");
    std::unique_ptr<Examination> loaded(module_->LoadExamination(id, nullptr));
    EXPECT_NE(loaded, nullptr) << id;
  }
  std::printf("%d examinations stored by %d killed writers\n", exams, kills);
}

}  // namespace
