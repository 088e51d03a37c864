// Patients, the duplicate check, doctors, groups, the medical centre and the
// cached reference lists, against a real archive.

#include <gtest/gtest.h>

#include "model/datetime.h"
#include "tests/archive/archiveapifixture.h"

using z8test::ArchiveApiTest;
using z8test::FakePrecheckDialog;

namespace {

Patient FullPatient() {
  Patient p;
  p.name = "Иванова Анна Петровна";
  p.privateCode = "A-17";
  p.sex = 'F';
  p.birthDate = z8::EncodeDate(1971, 12, 31);
  p.address = {"RU", "Москва", "ул. Ленина, 5", "кв. 12", "123456"};
  p.contact = {"+7 495 1234567", "", "8-900-000", "anna@example.ru"};
  return p;
}

}  // namespace

TEST_F(ArchiveApiTest, PatientRoundTripsEveryField) {
  Patient p = FullPatient();
  ASSERT_TRUE(module_->AddPatient(p, true));
  ASSERT_GT(p.id, 0);
  EXPECT_TRUE(precheck_.shown.empty());  // nobody like her yet: no dialog

  Patient q = module_->GetPatient(p.id);
  EXPECT_EQ(q.id, p.id);
  EXPECT_EQ(q.name, p.name);
  EXPECT_EQ(q.privateCode, p.privateCode);
  EXPECT_EQ(q.sex, 'F');
  EXPECT_EQ(q.birthDate, p.birthDate);
  EXPECT_EQ(q.address.countryCode, "RU");
  EXPECT_EQ(q.address.city, p.address.city);
  EXPECT_EQ(q.address.addressLine1, p.address.addressLine1);
  EXPECT_EQ(q.address.addressLine2, p.address.addressLine2);
  EXPECT_EQ(q.address.postalCode, p.address.postalCode);
  EXPECT_EQ(q.contact.phone1, p.contact.phone1);  // CHAR(16): padding trimmed
  EXPECT_EQ(q.contact.phone2, "");
  EXPECT_EQ(q.contact.mobile, p.contact.mobile);
  EXPECT_EQ(q.contact.email, p.contact.email);

  // A changed birth date and sex are stored as such (bound as a date, not as text).
  q.birthDate = z8::EncodeDate(1972, 1, 2);
  q.sex = 'M';
  q.address.countryCode = "";
  module_->ModifyPatient(q, false);
  Patient r = module_->GetPatient(p.id);
  EXPECT_EQ(r.birthDate, z8::EncodeDate(1972, 1, 2));
  EXPECT_EQ(r.sex, 'M');
}

TEST_F(ArchiveApiTest, PatientWithoutNameOrBirthDateIsNotStored) {
  Patient noName = FullPatient();
  noName.name = "";
  Patient noDate = FullPatient();
  noDate.birthDate = 0.75;  // a time without a day
  EXPECT_TRUE(module_->AddPatient(noName, true));
  EXPECT_TRUE(module_->AddPatient(noDate, true));
  module_->ModifyPatient(noDate, true);
  EXPECT_EQ(noName.id, 0);
  EXPECT_EQ(noDate.id, 0);
  EXPECT_EQ(module_->CountPatients(), 0);
}

// The duplicate check: who is offered as a candidate, and what each answer does.
TEST_F(ArchiveApiTest, DuplicateCheckCandidatesAndAnswers) {
  Patient kuz = StorePatient("Кузнецова Анна", 'F', 1950);
  StorePatient("Кузнецов Иван", 'M', 1950);           // other sex
  StorePatient("Кузнецова Анна", 'F', 1951);          // other birth date
  Patient kim = StorePatient("Ким Пётр", 'F', 1950);
  StorePatient("КИМ ОЛЬГА", 'F', 1950);

  struct Case {
    const char* name;
    std::vector<std::string> candidates;
  } cases[] = {
      {"Кузнецов Иван", {"Кузнецова Анна"}},  // first blank after the 5th character: "Кузнецов%"
      {"кузнецова", {"Кузнецова Анна"}},       // case-insensitive
      {"Ким Иван", {}},                        // short first word: the whole name "Ким Иван%"
      {"Ким", {"КИМ ОЛЬГА", "Ким Пётр"}},
      {"ким п", {"Ким Пётр"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    precheck_.shown.clear();
    Patient p;
    p.name = c.name;
    p.sex = 'F';
    p.birthDate = z8::EncodeDate(1950, 5, 17);
    EXPECT_EQ(module_->PrecheckPatient(p, 0), 0);
    if (c.candidates.empty()) {
      EXPECT_TRUE(precheck_.shown.empty());
    } else {
      ASSERT_EQ(precheck_.shown.size(), 1u);
      EXPECT_EQ(precheck_.shown[0], c.candidates);
    }
  }
  EXPECT_FALSE(module_->DataSetPrecheck.Active());

  // Chosen row: nothing stored, the record becomes the archived patient.
  int before = module_->CountPatients();
  Patient p;
  p.name = "Кузнецова Анна Ивановна";
  p.sex = 'F';
  p.birthDate = z8::EncodeDate(1950, 5, 17);
  p.address.city = "Тверь";
  precheck_.answer = kuz.id;
  EXPECT_TRUE(module_->AddPatient(p, true));
  EXPECT_EQ(p.id, kuz.id);
  EXPECT_EQ(p.name, "Кузнецова Анна");
  EXPECT_EQ(p.address.city, "");
  EXPECT_EQ(module_->CountPatients(), before);
  EXPECT_EQ(precheck_.modes.back(), 0);

  // Cancelled: false, nothing stored, the record untouched.
  Patient c = p;
  c.id = 0;
  c.name = "Кузнецова Вера";
  precheck_.answer = -1;
  EXPECT_FALSE(module_->AddPatient(c, true));
  EXPECT_EQ(c.id, 0);
  EXPECT_EQ(c.name, "Кузнецова Вера");
  EXPECT_EQ(module_->CountPatients(), before);

  // Kept as new: stored.
  precheck_.answer = 0;
  EXPECT_TRUE(module_->AddPatient(c, true));
  EXPECT_GT(c.id, 0);
  EXPECT_EQ(module_->CountPatients(), before + 1);
  (void)kim;
}

// The duplicate check reads its candidates whole in a snapshot that is over
// before the dialog asks the user: a snapshot of the module's open on the
// server while the dialog waits would hold back the oldest snapshot of every
// workstation. Seen from another connection in the monitoring tables.
TEST_F(ArchiveApiTest, DuplicateCheckHoldsNoSnapshotWhileItsDialogWaits) {
  const Patient kuz = StorePatient("Кузнецова Анна", 'F', 1950);
  const std::string connection = One("select CURRENT_CONNECTION from RDB$DATABASE");
  FbDatabase other;
  other.Attach(archive_.string(), "SYSDBA", "masterkey");
  // The module's snapshots (concurrency or consistency) open on the server.
  const auto snapshotsOpen = [&] {
    FbTransaction tr(other, FbTransactionKind::ReadCommitted);
    tr.Start();
    FbStatement q(other, tr,
                  "select COUNT(*) from MON$TRANSACTIONS where MON$ATTACHMENT_ID = " + connection +
                      " and MON$ISOLATION_MODE in (0, 1)");
    q.Open();
    const int open = q.GetInt(0);
    q.Close();
    tr.Commit();
    return open;
  };
  int openWhileShown = -1;
  bool activeWhileShown = true;
  precheck_.whileShown = [&] {
    openWhileShown = snapshotsOpen();
    activeWhileShown = module_->TransactionPrecheck.Active();
  };
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode ? "updating" : "registering");
    precheck_.shown.clear();
    openWhileShown = -1;
    Patient p;
    p.name = "Кузнецова";
    p.sex = 'F';
    p.birthDate = kuz.birthDate;
    precheck_.answer = FakePrecheckDialog::kChooseFirstRow;
    EXPECT_EQ(module_->PrecheckPatient(p, mode), kuz.id);
    ASSERT_EQ(precheck_.shown.size(), 1u);
    EXPECT_EQ(precheck_.shown[0], std::vector<std::string>{"Кузнецова Анна"});
    EXPECT_EQ(openWhileShown, 0) << "the check's snapshot is open while its dialog waits";
    EXPECT_FALSE(activeWhileShown);
    EXPECT_EQ(snapshotsOpen(), 0);
  }
  precheck_.whileShown = nullptr;
  other.Detach();
}

// A duplicate check whose read's end fails (its connection lost under it)
// throws before the user is asked, and leaves no transaction of its own
// behind. It was: the end came after the dialog, and its failure was
// swallowed.
TEST_F(ArchiveApiTest, ADuplicateCheckWhoseReadEndFailsThrowsBeforeTheUserIsAsked) {
  const Patient kuz = StorePatient("Кузнецова Анна", 'F', 1950);
  Patient p;
  p.name = "Кузнецова";
  p.sex = 'F';
  p.birthDate = kuz.birthDate;
  precheck_.answer = FakePrecheckDialog::kChooseFirstRow;
  FbFailSnapshotEndsForTests(1);
  EXPECT_THROW(module_->PrecheckPatient(p, 0), FbError);
  FbFailSnapshotEndsForTests(0);
  EXPECT_TRUE(precheck_.shown.empty()) << "the user was asked";
  EXPECT_FALSE(module_->TransactionPrecheck.Active());
  EXPECT_EQ(module_->PrecheckPatient(p, 0), kuz.id);
  EXPECT_EQ(precheck_.shown.size(), 1u);
}

// "%", "_" and quotes in a name are text, never patterns or SQL.
TEST_F(ArchiveApiTest, DuplicateCheckTreatsWildcardsAndQuotesAsText) {
  StorePatient("Смирнова Анна", 'F', 1950);
  StorePatient("O'Brien John", 'F', 1950);
  StorePatient("100% Сидорова", 'F', 1950);
  struct Case {
    const char* name;
    std::vector<std::string> candidates;
  } cases[] = {
      {"С%", {}},
      {"_мирнова Анна", {}},
      {"%", {}},
      {"' OR 1=1 --", {}},
      {"O'Brien Jack", {"O'Brien John"}},
      {"100% Сидорова", {"100% Сидорова"}},
      {"100_ Сидорова", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    precheck_.shown.clear();
    Patient p;
    p.name = c.name;
    p.sex = 'F';
    p.birthDate = z8::EncodeDate(1950, 5, 17);
    module_->PrecheckPatient(p, 0);
    std::vector<std::string> shown = precheck_.shown.empty() ? std::vector<std::string>{} : precheck_.shown[0];
    EXPECT_EQ(shown, c.candidates);
  }
}

TEST_F(ArchiveApiTest, ModifyPatientOfIdZeroRunsTheCheckAnyway) {
  Patient a = StorePatient("Петров Иван", 'M', 1960);
  Patient p;
  p.name = "Петров Иван";
  p.sex = 'M';
  p.birthDate = a.birthDate;
  precheck_.answer = FakePrecheckDialog::kChooseFirstRow;
  module_->ModifyPatient(p, false);
  EXPECT_EQ(p.id, a.id);
  EXPECT_EQ(module_->CountPatients(), 1);
}

// Merging into a duplicate moves the examinations and deletes the edited
// patient, in one transaction; a failing merge leaves both as they were.
TEST_F(ArchiveApiTest, ModifyPatientMergesIntoTheChosenDuplicate) {
  Patient keep = StorePatient("Сергеев Олег", 'M', 1960);
  Patient edited = StorePatient("Сергеев Олег Ильич", 'M', 1961);
  auto exam = z8test::SyntheticExamination('S', edited.id, 100, 100);
  module_->AddExamination(*exam);

  edited.birthDate = keep.birthDate;  // now he matches
  precheck_.answer = keep.id;
  module_->ModifyPatient(edited, true);
  EXPECT_EQ(precheck_.modes.back(), 1);
  EXPECT_EQ(edited.id, keep.id);
  EXPECT_EQ(edited.name, "Сергеев Олег");
  EXPECT_EQ(module_->CountPatients(), 1);
  std::vector<int> ids;
  module_->GetExaminationIds(keep.id, ids);
  EXPECT_EQ(ids, std::vector<int>({exam->id}));
}

TEST_F(ArchiveApiTest, MergeThatFailsLeavesBothPatients) {
  Patient keep = StorePatient("Сергеев Олег", 'M', 1960);
  Patient other = StorePatient("Сергеев Олег", 'M', 1960);
  auto exam = z8test::SyntheticExamination('S', other.id, 100, 100);
  module_->AddExamination(*exam);
  Exec("CREATE EXCEPTION E_TEST 'injected failure'");
  Exec("CREATE TRIGGER T_NO_DELETE FOR PATIENT BEFORE DELETE AS BEGIN EXCEPTION E_TEST; END");
  precheck_.answer = keep.id;
  int id = other.id;
  EXPECT_THROW(module_->NormalizePatientRecord(id), FbError);
  EXPECT_EQ(id, other.id);
  EXPECT_EQ(module_->CountPatients(), 2);
  std::vector<int> ids;
  module_->GetExaminationIds(other.id, ids);
  EXPECT_EQ(ids, std::vector<int>({exam->id}));  // not moved
}

TEST_F(ArchiveApiTest, NormalizePatientRecord) {
  Patient p = StorePatient("  петров,  иван  ", 'M', 1960);
  int id = p.id;
  module_->NormalizePatientRecord(id);
  EXPECT_EQ(id, p.id);
  EXPECT_EQ(module_->GetPatient(id).name, "Петров Иван");
  EXPECT_TRUE(precheck_.shown.empty());

  // Now "петров иван" duplicates him once normalised, and the user merges.
  Patient dup = StorePatient("петров иван", 'M', 1960);
  auto exam = z8test::SyntheticExamination('S', dup.id, 100, 100);
  module_->AddExamination(*exam);
  precheck_.answer = FakePrecheckDialog::kChooseFirstRow;
  int dupId = dup.id;
  int updatesBefore = ui_.window.patientsUpdates;
  module_->NormalizePatientRecord(dupId);
  EXPECT_EQ(dupId, 0);
  EXPECT_EQ(module_->CountPatients(), 1);
  EXPECT_EQ(ui_.window.patientsUpdates, updatesBefore + 1);
  std::vector<int> ids;
  module_->GetExaminationIds(p.id, ids);
  EXPECT_EQ(ids.size(), 1u);
}

TEST_F(ArchiveApiTest, DeletePatientIfEmptyCountsEntriesInTheArchive) {
  Patient empty = StorePatient("Пустой Пациент", 'M', 1960);
  Patient busy = StorePatient("Занятой Пациент", 'M', 1960);
  auto exam = z8test::SyntheticExamination('S', busy.id, 100, 100);
  module_->AddExamination(*exam);
  module_->AddExaminationEntry(*exam, 1);
  // A filter that hides him from the patient list must not make him look empty.
  module_->SetFilter({"P.NAME = :F_NAME", {{"F_NAME", SqlValue::Text("Пустой Пациент")}}}, {});
  module_->DeletePatientIfEmpty(busy);
  EXPECT_EQ(module_->GetPatient(busy.id).name, "Занятой Пациент");
  module_->DeletePatientIfEmpty(empty);
  EXPECT_EQ(module_->GetPatient(empty.id).name, "");
  EXPECT_EQ(module_->CountPatients(), 1);
}

TEST_F(ArchiveApiTest, ReassignAndDeletePatient) {
  Patient a = StorePatient("Первый Пациент", 'M', 1960);
  Patient b = StorePatient("Второй Пациент", 'M', 1960);
  auto exam = z8test::SyntheticExamination('S', a.id, 100, 100);
  module_->AddExamination(*exam);
  module_->AddExaminationEntry(*exam, 0);
  module_->ReassignExaminations(a.id, b.id);
  std::vector<int> ids;
  module_->GetExaminationIds(a.id, ids);
  EXPECT_TRUE(ids.empty());
  module_->GetExaminationIds(b.id, ids);
  EXPECT_EQ(ids, std::vector<int>({exam->id}));
  module_->DeletePatient(b.id);
  EXPECT_EQ(module_->CountEntries(), 0);
  EXPECT_EQ(One("select count(*) from SIGNAL"), "0");
}

TEST_F(ArchiveApiTest, DoctorsAndTheirCache) {
  Doctor d(0, "Айболит А.А.");
  module_->AddDoctor(d);
  ASSERT_GT(d.id, 0);
  Doctor same(0, "Айболит А.А.");
  module_->AddDoctor(same);
  EXPECT_EQ(same.id, d.id);
  EXPECT_TRUE(module_->GetDoctors().empty());  // the cache changes only when reloaded
  module_->LoadReferenceLists(RefDoctors);
  ASSERT_EQ(module_->GetDoctors().size(), 1u);
  EXPECT_EQ(module_->FindDoctorByName("Айболит А.А.").id, d.id);
  EXPECT_EQ(module_->FindDoctorByName("Никто").id, 0);

  module_->ModifyDoctor(Doctor(d.id, "Айболит Б.Б."));
  module_->DeleteDoctor(d.id);
  module_->LoadReferenceLists(RefDoctors);
  EXPECT_TRUE(module_->GetDoctors().empty());
  EXPECT_EQ(module_->GetDoctor(d.id).name, "Айболит Б.Б.");  // deleted doctors still read
  Doctor again(0, "Айболит Б.Б.");
  module_->AddDoctor(again);
  EXPECT_NE(again.id, d.id);
}

TEST_F(ArchiveApiTest, GroupsAndMemberships) {
  Patient p = StorePatient("Групповой Пациент", 'M', 1960);
  MedicalGroup a(0, "A"), b(0, "B"), c(0, "C");
  module_->AddGroup(b);
  module_->AddGroup(a);
  module_->AddGroup(c);
  module_->DeleteGroup(c);
  std::vector<MedicalGroup> groups = module_->GetGroups();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].name, "A");
  EXPECT_EQ(module_->GetGroup(c.id).name, "C");

  EXPECT_EQ(module_->GetGroupNamesForPatient(p.id), "");
  module_->AddPatientToGroup(p.id, a.id);
  module_->AddPatientToGroup(p.id, b.id);
  module_->AddPatientToGroup(0, a.id);
  module_->AddPatientToGroup(p.id, 0);
  EXPECT_EQ(One("select count(*) from PATIENT2MEDGROUP"), "2");
  std::string names = module_->GetGroupNamesForPatient(p.id);
  EXPECT_TRUE(names == "A, B" || names == "B, A") << names;
  module_->RemovePatientFromGroup(p.id, b.id);
  EXPECT_EQ(module_->GetGroupNamesForPatient(p.id), "A");
  module_->ModifyGroup(MedicalGroup(a.id, "Гипертония"));
  EXPECT_EQ(module_->GetGroupNamesForPatient(p.id), "Гипертония");
  EXPECT_TRUE(module_->GetGroupsForPatient(0).empty());
}

TEST_F(ArchiveApiTest, MedicalCentreAndCountries) {
  EXPECT_EQ(module_->GetMedicalCenter().name, "");
  module_->ModifyMedicalCenter(MedicalCenter("Кардиоцентр", "ул. Мира, 1"));
  EXPECT_EQ(module_->GetMedicalCenter().name, "Кардиоцентр");
  module_->ModifyMedicalCenter(MedicalCenter("Кардиоцентр №2", ""));
  EXPECT_EQ(One("select count(*) from MEDICAL_CENTRE"), "1");
  module_->LoadReferenceLists(RefMedicalCenter);
  EXPECT_EQ(module_->GetMedicalCenter().name, "Кардиоцентр №2");

  const std::vector<Country>& countries = module_->GetCountries();
  ASSERT_EQ(countries.size(), 3u);
  EXPECT_EQ(countries[0].code, "BY");
  EXPECT_EQ(countries[1].code, "RU");
  EXPECT_EQ(countries[2].code, "UA");
  EXPECT_EQ(CountryCodeByName(countries, countries[1].name), "RU");
}
