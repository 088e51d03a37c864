// The archive filter: the conditions its criteria give (text and bound values),
// each of them run on a real embedded archive of fixture patients whose texts
// hold apostrophes, "%", "_" and "\", the examination period on whole days and
// the entries the list counts under it, and the filter window: what it loads and
// stores, Enter and Esc, an invalid date that keeps it open, and its picture.

#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "app/formtexts.h"
#include "app/modalresult.h"
#include "model/datetime.h"
#include "platform/fbdatabase.h"
#include "records/archivefilter.h"
#include "resources/formtextids_archivefilter.h"
#include "tests/app/apptestsupport.h"
#include "tests/archive/archiveapifixture.h"
#include "tests/support/picturechecks.h"
#include "tests/support/testoutput.h"

namespace {

// Checks the filter at three levels that build on each other: the SQL conditions compared as text
// and bound values, the same conditions run on a small archive, and the window that edits the
// criteria. The archive fixture inserts patients, doctors, groups and examinations and keeps their
// generated ids for the tests. Apply turns one filter into a patient condition and an entry
// condition and hands both to the data module; Listed reads back the names with their entry
// counts. The window fixture adds the global module pointer and drives the modal window through a
// watcher callback. Dates are day numbers throughout, and 0 stands for an open bound.
double Day(int y, int m, int d) { return z8::EncodeDate(y, m, d); }

// A parameter list as "NAME=value" texts, in name order.
std::vector<std::string> Params(const SqlCondition& c) {
  std::vector<std::string> out;
  for (const auto& [name, v] : c.params) {
    std::string value;
    switch (v.kind) {
      // The quotes tell a bound text from a bound number: '5' is not 5.
      case SqlValue::Kind::Text: value = "'" + v.s + "'"; break;
      case SqlValue::Kind::Int: value = std::to_string(v.i); break;
      case SqlValue::Kind::Date: {
        // Only the calendar day is printed, so a time part in the value does not show in the
        // result.
        const z8::DateParts p = z8::DecodeDateTime(v.d);
        char text[16];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", p.year, p.month, p.day);
        value = std::string("date ") + text;
        break;
      }
      // No expected list contains this mark, so a value of another kind makes the comparison fail.
      default: value = "?"; break;
    }
    out.push_back(name + "=" + value);
  }
  return out;
}

// ---- The conditions as text and values ----------------------------------------

TEST(ArchiveFilterConditions, TextAndBoundValuesForATableOfCriteria) {
  // The C++ literal doubles the backslash; the SQL text has a single one as the escape character.
  const std::string cityLike = "CITY LIKE CAST(:F_CITY AS VARCHAR(260)) ESCAPE '\\'";
  struct Case {
    const char* what;
    PatientFilter filter;
    std::string text;
    std::vector<std::string> params;
  };
  PatientFilter example;  // the worked example of the design, values now bound
  example.Sex = 'F';
  example.CityText = "град";
  // Each id gets its own numbered parameter, counted from 1: F_GROUP_1 is 3 and F_GROUP_2 is 7.
  example.GroupIds = {3, 7};
  example.ExamFrom = Day(2020, 3, 1);
  example.BirthTo = Day(1960, 12, 31);
  PatientFilter onlyExamTo;
  onlyExamTo.ExamTo = Day(2020, 12, 31);
  PatientFilter oneGroup;
  oneGroup.GroupIds = {5};
  PatientFilter groupPeriodOnly;
  // A period without a chosen group must give no condition at all, as there is no membership to
  // apply it to.
  groupPeriodOnly.GroupFrom = Day(2020, 1, 1);
  groupPeriodOnly.GroupTo = Day(2020, 6, 30);
  PatientFilter bothBirth;
  bothBirth.BirthFrom = Day(1950, 1, 1);
  bothBirth.BirthTo = Day(1960, 12, 31);
  PatientFilter texts;
  texts.Sex = 'M';
  // The apostrophe passes unchanged because the value is bound, while percent, underscore and
  // backslash each get a backslash in front. The result is then wrapped in two unescaped percent
  // signs, which match the text anywhere in the column.
  texts.AddressText = "O'Brien 100%_\\";
  texts.PostalCodeText = "603";
  // Ends up whole inside the bound value; the SQL text is the same as for an ordinary phone
  // number.
  texts.PhoneText = "' OR 1=1 --";
  // Deliberately not in ascending order: the parameters keep the order of the list, 12 and then 4.
  texts.DoctorIds = {12, 4};
  PatientFilter examDay;
  examDay.ExamFrom = Day(2020, 3, 1) + 0.75;  // a time part counts for nothing
  examDay.ExamTo = Day(2020, 3, 1);

  // The texts are compared exactly, so the order of the clauses counts as well: sex, address
  // texts, groups or doctors, examination period, birth dates, in whatever order the fields were
  // set. A change of that order or of a blank in the builder needs the same change here.
  const Case cases[] = {
      {"no criterion", PatientFilter{}, "", {}},
      {"the worked example", example,
       "SEX = :F_SEX AND " + cityLike +
           " AND P.PATIENT_ID in (select PATIENT_ID from PATIENT2MEDGROUP where MEDICAL_GROUP_ID in "
           "(:F_GROUP_1,:F_GROUP_2) AND DELETION_DATE IS NULL) AND P.PATIENT_ID in (select PATIENT_ID from "
           "EXAMINATION where CAST(CREATION_DATE AS DATE) >= :F_EXAM_FROM) AND BIRTHDATE <= :F_BIRTH_TO",
       {"F_BIRTH_TO=date 1960-12-31", "F_CITY='%град%'", "F_EXAM_FROM=date 2020-03-01", "F_GROUP_1=3",
        "F_GROUP_2=7", "F_SEX='F'"}},
      {"only the end of the examination period", onlyExamTo,
       "P.PATIENT_ID in (select PATIENT_ID from EXAMINATION where CAST(CREATION_DATE AS DATE) <= :F_EXAM_TO)",
       {"F_EXAM_TO=date 2020-12-31"}},
      {"one group", oneGroup,
       "P.PATIENT_ID in (select PATIENT_ID from PATIENT2MEDGROUP where MEDICAL_GROUP_ID in (:F_GROUP_1) AND "
       "DELETION_DATE IS NULL)",
       {"F_GROUP_1=5"}},
      {"a group period without a group", groupPeriodOnly, "", {}},
      {"both birth dates", bothBirth, "BIRTHDATE >= :F_BIRTH_FROM AND BIRTHDATE <= :F_BIRTH_TO",
       {"F_BIRTH_FROM=date 1950-01-01", "F_BIRTH_TO=date 1960-12-31"}},
      {"texts with quotes, wildcards and escapes; doctors", texts,
       "SEX = :F_SEX AND ADDRESSLINE1 LIKE CAST(:F_ADDRESS AS VARCHAR(260)) ESCAPE '\\' AND POSTAL_CODE LIKE "
       "CAST(:F_POSTAL_CODE AS VARCHAR(260)) ESCAPE '\\' AND PHONE1 LIKE CAST(:F_PHONE AS VARCHAR(260)) "
       "ESCAPE '\\' AND P.PATIENT_ID in (select PATIENT_ID from EXAMINATION where DOCTOR_ID in "
       "(:F_DOCTOR_1,:F_DOCTOR_2))",
       {"F_ADDRESS='%O'Brien 100\\%\\_\\\\%'", "F_DOCTOR_1=12", "F_DOCTOR_2=4", "F_PHONE='%' OR 1=1 --%'",
        "F_POSTAL_CODE='%603%'", "F_SEX='M'"}},
      {"one examination day", examDay,
       "P.PATIENT_ID in (select PATIENT_ID from EXAMINATION where CAST(CREATION_DATE AS DATE) >= :F_EXAM_FROM "
       "AND CAST(CREATION_DATE AS DATE) <= :F_EXAM_TO)",
       {"F_EXAM_FROM=date 2020-03-01", "F_EXAM_TO=date 2020-03-01"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The prefix goes on the outer PATIENT_ID only, which keeps it apart from the PATIENT_ID
    // selected inside the subqueries. The other columns stay bare.
    const SqlCondition condition = BuildPatientWhere(c.filter, "P.");
    EXPECT_EQ(condition.text, c.text);
    EXPECT_EQ(Params(condition), c.params);
  }
}

TEST(ArchiveFilterConditions, ExaminationPeriodOfTheExaminationLists) {
  struct Case {
    ExamDateFilter dates;
    std::string text;
    std::vector<std::string> params;
  } cases[] = {
      {{0, 0}, "", {}},
      {{Day(2020, 3, 1), 0}, "CAST(EN.CREATION_DATE AS DATE) >= :F_ENTRY_FROM", {"F_ENTRY_FROM=date 2020-03-01"}},
      {{0, Day(2020, 12, 31)}, "CAST(EN.CREATION_DATE AS DATE) <= :F_ENTRY_TO", {"F_ENTRY_TO=date 2020-12-31"}},
      {{Day(2020, 3, 1), Day(2020, 12, 31)},
       "CAST(EN.CREATION_DATE AS DATE) >= :F_ENTRY_FROM AND CAST(EN.CREATION_DATE AS DATE) <= :F_ENTRY_TO",
       {"F_ENTRY_FROM=date 2020-03-01", "F_ENTRY_TO=date 2020-12-31"}},
  };
  for (const Case& c : cases) {
    // Here the prefix qualifies the entry's date. The parameters are named F_ENTRY_ and not
    // F_EXAM_, so they do not clash with those of the patient condition when both are given to
    // SetFilter.
    const SqlCondition condition = BuildExamDateWhere(c.dates, "EN.");
    EXPECT_EQ(condition.text, c.text);
    EXPECT_EQ(Params(condition), c.params);
  }
}

TEST(ArchiveFilterConditions, LikePatternEscapesItsWildcardsAndItsEscape) {
  EXPECT_EQ(EscapeLikePattern("Кривой Рог"), "Кривой Рог");
  EXPECT_EQ(EscapeLikePattern("100%"), "100\\%");
  EXPECT_EQ(EscapeLikePattern("a_b"), "a\\_b");
  // The escape character must be escaped as well, or it would take away the meaning of the
  // character after it in the pattern.
  EXPECT_EQ(EscapeLikePattern("c:\\x"), "c:\\\\x");
  EXPECT_EQ(EscapeLikePattern("O'Brien"), "O'Brien");
}

// ---- The conditions on a real archive --------------------------------------------

class ArchiveFilterDbTest : public z8test::ArchiveApiTest {
 protected:
  struct Fixture {
    const char* name;
    char sex;
    double birth;
    const char* city;  // null: none
    const char* address;
    const char* postal;
    const char* phone;
  };

  void SetUp() override {
    TestApp();
    ArchiveApiTest::SetUp();
    // The rows are near misses of each other. "100%" stands against "1000" and "a_b" against
    // "axb", so an unescaped wildcard would list one patient too many. The births on 31 December
    // 1960 and 1 January 1961 lie on either side of a bound used below.
    const Fixture patients[] = {
        {"Петренко Ольга", 'F', Day(1955, 5, 10), "Кривой Рог", "ул. Пушкина, 5", "500001", "+380 56 400-10"},
        {"O'Brien Patrick", 'M', Day(1960, 12, 31), "Dublin", "12 O'Connell St", "D02", "+353 1 555-0199"},
        {"Скидкин Семён", 'M', Day(1950, 1, 1), "Кривой Рогач", "Скидка 100% корп. a_b", "603000", "555-01"},
        {"Тысячин Иван", 'M', Day(1961, 1, 1), "Рог", "Скидка 1000 корп. axb", "603001", "555-02"},
        {"Слэшев Пётр", 'M', Day(1970, 6, 15), nullptr, "корп. 2\\3", "", ""},
    };
    for (const Fixture& f : patients) {
      Patient p;
      p.name = f.name;
      p.sex = f.sex;
      p.birthDate = f.birth;
      p.SetCountryCode("RU");
      // A null city is left unset, which is not the same as storing an empty text.
      if (f.city) p.SetCity(f.city);
      p.SetAddressLine1(f.address);
      p.SetPostalCode(f.postal);
      p.SetPhone1(f.phone);
      ASSERT_TRUE(module_->AddPatient(p, false));
      // AddPatient has put the new id into the record; the tests find it again by name.
      ids_[f.name] = p.id;
    }
    Doctor ilyin(0, "Ильин В. С."), orlova(0, "Орлова Е. А.");
    module_->AddDoctor(ilyin);
    module_->AddDoctor(orlova);
    module_->LoadReferenceLists(RefDoctors);
    MedicalGroup hypertension(0, "Гипертензия"), formerly(0, "Бывшие");
    module_->AddGroup(hypertension);
    module_->AddGroup(formerly);
    module_->AddPatientToGroup(ids_["Петренко Ольга"], hypertension.id);
    module_->AddPatientToGroup(ids_["Скидкин Семён"], formerly.id);
    // Leaves a membership that has ended, which the group criterion must pass over.
    module_->RemovePatientFromGroup(ids_["Скидкин Семён"], formerly.id);
    // Index 0 is Ильин and 1 is Орлова; for the groups below, 0 is Гипертензия and 1 is Бывшие.
    doctors_ = {ilyin.id, orlova.id};
    groups_ = {hypertension.id, formerly.id};

    // Ольга: two entries on 1 March 2020 (Ильин), one late on 31 December 2019 (Орлова).
    AddExam(ids_["Петренко Ольга"], Day(2020, 3, 1) + z8::EncodeTime(10, 0, 0), ilyin.id, {1, 2});
    // The last second of the day, to show that a period ending on 31 December still takes it in.
    AddExam(ids_["Петренко Ольга"], Day(2019, 12, 31) + z8::EncodeTime(23, 59, 59), orlova.id, {1});
    // Patrick: one entry on 2 March 2020 (Орлова).
    AddExam(ids_["O'Brien Patrick"], Day(2020, 3, 2) + z8::EncodeTime(8, 30, 0), orlova.id, {1});
    // The examinations were inserted behind the module's back; each test starts from here with no
    // condition set.
    module_->SetFilter({}, {});
  }

  // Writes straight to the tables: one examination, and under it one entry for each method. The
  // methods {1, 2} therefore count as two entries of a single examination.
  void AddExam(int patientId, double when, int doctorId, const std::vector<int>& methods) {
    FbTransaction tr(module_->Z8DataBase, FbTransactionKind::Concurrency);
    tr.Start();
    FbStatement exam(module_->Z8DataBase, tr,
                     "insert into EXAMINATION (EXAMINATION_ID, PATIENT_ID, CREATION_DATE, LEAD_SYSTEM, DOCTOR_ID) "
                     "values (gen_id(GEN_EXAMINATION_ID, 1), :PATIENT_ID, :CREATION_DATE, 'S', :DOCTOR_ID) "
                     "returning EXAMINATION_ID");
    exam.SetInt("PATIENT_ID", patientId);
    exam.SetDateTime("CREATION_DATE", when);
    exam.SetInt("DOCTOR_ID", doctorId);
    exam.Execute();
    // Takes the id returned by the insert while the statement is still open; the entries below
    // refer to it.
    const std::int64_t examId = exam.GetInt64("EXAMINATION_ID");
    exam.Close();
    FbStatement entry(module_->Z8DataBase, tr,
                      "insert into EXAMINATION_ENTRY (EXAMINATION_ENTRY_ID, EXAMINATION_ID, CREATION_DATE, METHOD) "
                      "values (gen_id(GEN_EXAMINATION_ENTRY_ID, 1), :EXAMINATION_ID, :CREATION_DATE, :METHOD)");
    for (int method : methods) {
      entry.SetInt("EXAMINATION_ID", examId);
      // The entry gets the same moment as its examination, because the patient condition tests the
      // examination's date and the entry condition the entry's own. With different moments the two
      // could disagree about the period.
      entry.SetDateTime("CREATION_DATE", when);
      entry.SetInt("METHOD", method);
      entry.Execute();
      // Closed after each run, so that the same statement can be executed again with the next
      // method.
      entry.Close();
    }
    // Until the commit the new rows are invisible to other transactions.
    tr.Commit();
  }

  // The names of the listed patients with their counted entries, in list order.
  std::vector<std::string> Listed() {
    std::vector<std::string> out;
    BrowseDataSet& set = module_->DataSetPatients;
    for (int r = 0; r < set.RecordCount(); ++r) {
      // Moves the data set's own cursor and leaves it on the last row. A test that then needs the
      // first patient has to go back to it.
      set.SetRecNo(r);
      out.push_back(set.AsString("NAME") + " " + std::to_string(set.AsInteger("RECORDS_AMOUNT")));
    }
    return out;
  }

  void Apply(const PatientFilter& filter) {
    // The examination period is used twice: it selects the patients and also limits which of their
    // entries are counted and listed.
    ExamDateFilter dates{filter.ExamFrom, filter.ExamTo};
    module_->SetFilter(BuildPatientWhere(filter, "P."), BuildExamDateWhere(dates, "EN."));
  }

  std::map<std::string, int> ids_;
  std::vector<int> doctors_, groups_;
};

TEST_F(ArchiveFilterDbTest, EveryConditionSelectsThePatientsItNames) {
  // Fills a fresh filter inside an expression, so that each row of the table sets only the
  // criteria it is about.
  auto with = [](auto set) {
    PatientFilter f;
    set(f);
    return f;
  };
  struct Case {
    const char* what;
    PatientFilter filter;
    std::vector<std::string> listed;  // name and counted entries
  };
  // The rows come in name order, the Latin name before the Cyrillic ones. Ольга's full count of 3
  // is made of two entries of 1 March 2020 and one of 31 December 2019. A period that starts in
  // March leaves 2 of them, and one that ends with 2019 leaves 1.
  const Case cases[] = {
      {"none", {},
       {"O'Brien Patrick 1", "Петренко Ольга 3", "Скидкин Семён 0", "Слэшев Пётр 0", "Тысячин Иван 0"}},
      {"women", with([](PatientFilter& f) { f.Sex = 'F'; }), {"Петренко Ольга 3"}},
      {"city with a blank", with([](PatientFilter& f) { f.CityText = "Кривой Рог"; }),
       {"Петренко Ольга 3", "Скидкин Семён 0"}},
      {"city is case-sensitive", with([](PatientFilter& f) { f.CityText = "кривой"; }), {}},
      {"apostrophe", with([](PatientFilter& f) { f.AddressText = "O'Connell"; }), {"O'Brien Patrick 1"}},
      {"a lone apostrophe", with([](PatientFilter& f) { f.AddressText = "'"; }), {"O'Brien Patrick 1"}},
      {"percent stands for itself", with([](PatientFilter& f) { f.AddressText = "100%"; }), {"Скидкин Семён 0"}},
      {"underscore stands for itself", with([](PatientFilter& f) { f.AddressText = "a_b"; }), {"Скидкин Семён 0"}},
      {"backslash stands for itself", with([](PatientFilter& f) { f.AddressText = "2\\3"; }), {"Слэшев Пётр 0"}},
      {"injection attempt is a text", with([](PatientFilter& f) { f.PhoneText = "' OR 1=1 --"; }), {}},
      {"postal code", with([](PatientFilter& f) { f.PostalCodeText = "6030"; }),
       {"Скидкин Семён 0", "Тысячин Иван 0"}},
      {"phone", with([](PatientFilter& f) { f.PhoneText = "555-0"; }),
       {"O'Brien Patrick 1", "Скидкин Семён 0", "Тысячин Иван 0"}},
      {"a text the archive cannot hold", with([](PatientFilter& f) { f.CityText = "Рог 🫀"; }), {}},
      {"a long text", with([](PatientFilter& f) { f.AddressText = std::string(60, '%'); }), {}},
      {"born on or before 31-12-1960",
       with([](PatientFilter& f) { f.BirthTo = Day(1960, 12, 31); }),
       {"O'Brien Patrick 1", "Петренко Ольга 3", "Скидкин Семён 0"}},
      {"born 1955 to 1961",
       with([](PatientFilter& f) {
         // Both bounds are birthdays of listed patients, Ольга's and Иван's, so the result shows
         // that each bound is inclusive.
         f.BirthFrom = Day(1955, 5, 10);
         f.BirthTo = Day(1961, 1, 1);
       }),
       {"O'Brien Patrick 1", "Петренко Ольга 3", "Тысячин Иван 0"}},
      {"examined from 1 March 2020: the entries counted are those of the period",
       with([](PatientFilter& f) { f.ExamFrom = Day(2020, 3, 1); }), {"O'Brien Patrick 1", "Петренко Ольга 2"}},
      {"examined on or before 31 December 2019, up to its last second",
       with([](PatientFilter& f) { f.ExamTo = Day(2019, 12, 31); }), {"Петренко Ольга 1"}},
      {"examined on 2 March 2020",
       with([](PatientFilter& f) { f.ExamFrom = f.ExamTo = Day(2020, 3, 2); }), {"O'Brien Patrick 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each call replaces both conditions, so nothing carries over from the case before.
    Apply(c.filter);
    EXPECT_EQ(Listed(), c.listed);
  }
}

TEST_F(ArchiveFilterDbTest, GroupsDoctorsAndTheWorkedExampleOnTheArchive) {
  PatientFilter f;
  f.GroupIds = {groups_[0]};
  Apply(f);
  EXPECT_EQ(Listed(), std::vector<std::string>{"Петренко Ольга 3"});
  f.GroupIds = {groups_[1]};  // the only membership was ended
  Apply(f);
  EXPECT_EQ(Listed(), std::vector<std::string>{});

  f = {};
  // Орлова made only one of Ольга's examinations, yet the count stays 3: the doctor criterion
  // selects patients and does not narrow their entries.
  f.DoctorIds = {doctors_[1]};
  Apply(f);
  EXPECT_EQ(Listed(), (std::vector<std::string>{"O'Brien Patrick 1", "Петренко Ольга 3"}));
  // Several doctors are alternatives. Ольга was examined by both and is still listed once.
  f.DoctorIds = {doctors_[0], doctors_[1]};
  Apply(f);
  EXPECT_EQ(Listed(), (std::vector<std::string>{"O'Brien Patrick 1", "Петренко Ольга 3"}));

  // The design's example on this archive: women of a city with "Рог", in the
  // group, examined from 1 March 2020, born by the end of 1960.
  f = {};
  f.Sex = 'F';
  f.CityText = "Рог";
  // One living membership is enough; the ended group beside it neither adds nor removes a patient.
  f.GroupIds = {groups_[0], groups_[1]};
  f.ExamFrom = Day(2020, 3, 1);
  f.BirthTo = Day(1960, 12, 31);
  Apply(f);
  EXPECT_EQ(Listed(), std::vector<std::string>{"Петренко Ольга 2"});
  // The examination lists under her show the entries of the period only.
  module_->DataSetPatients.First();
  // The two entries of 1 March have the methods 1 and 2, and each of the two lists shows one of
  // them. Without the period, the method 1 entry of 2019 joins this list and makes it 2, as
  // checked at the end.
  EXPECT_EQ(module_->DataSetExams12.RecordCount(), 1);
  EXPECT_EQ(module_->DataSetExamsZ7_1.RecordCount(), 1);

  Apply({});
  // With the filter gone, the first row is another patient, so the cursor has to be put on her by
  // name.
  module_->DataSetPatients.Locate("NAME", std::string("Петренко Ольга"));
  EXPECT_EQ(module_->DataSetExams12.RecordCount(), 2);
}

// ---- The filter window --------------------------------------------------------------

class ArchiveFilterWindowTest : public ArchiveFilterDbTest {
 protected:
  void SetUp() override {
    ArchiveFilterDbTest::SetUp();
    // The window is given no module as an argument, so the global pointer must be set before one
    // is created.
    Z8DataModule = module_.get();
  }
  void TearDown() override {
    // Cleared before the base class tears down, so that the global does not outlive the module it
    // points to.
    Z8DataModule = nullptr;
    ArchiveFilterDbTest::TearDown();
  }
  // Gives the texts in list order, which is by name and not by the order in which the rows were
  // added.
  static std::vector<QString> Checked(const QListWidget* list) {
    std::vector<QString> out;
    for (int i = 0; i < list->count(); ++i)
      if (list->item(i)->checkState() == Qt::Checked) out.push_back(list->item(i)->text());
    return out;
  }
};

TEST_F(ArchiveFilterWindowTest, LoadsAndStoresEveryCriterion) {
  PatientFilter f;
  f.Sex = 'F';
  f.ExamFrom = Day(2020, 3, 1);
  f.BirthTo = Day(1960, 12, 31);
  f.GroupFrom = Day(2019, 1, 1);
  f.GroupIds = {groups_[0]};
  f.DoctorIds = {doctors_[1]};
  f.CityText = "Кривой Рог";
  f.PhoneText = "555";
  TArchiveFilterForm form(nullptr);
  form.LoadFilter(f);
  EXPECT_TRUE(form.RadioFemale->isChecked());
  EXPECT_EQ(form.MaskEditMDS->displayText(), QStringLiteral("01-03-2020"));
  // A date of 0 is shown as the bare mask, not as a calendar day.
  EXPECT_EQ(form.MaskEditMDE->displayText(), QStringLiteral("  -  -    "));
  EXPECT_EQ(form.MaskEditBDE->displayText(), QStringLiteral("31-12-1960"));
  EXPECT_EQ(form.MaskEditGDS->displayText(), QStringLiteral("01-01-2019"));
  // Groups and doctors in the archive's order (by name), the chosen ones checked.
  ASSERT_EQ(form.CheckListBoxGroups->count(), 2);
  // Бывшие was added second but comes first by name, so a row number in the list is not an index
  // into groups_.
  EXPECT_EQ(form.CheckListBoxGroups->item(0)->text(), QStringLiteral("Бывшие"));
  EXPECT_EQ(Checked(form.CheckListBoxGroups), std::vector<QString>{QStringLiteral("Гипертензия")});
  EXPECT_EQ(Checked(form.CheckListBoxDoctors), std::vector<QString>{QStringLiteral("Орлова Е. А.")});
  EXPECT_EQ(form.MaskEditCity->text(), QStringLiteral("Кривой Рог"));

  form.RadioAny->setChecked(true);
  // The blanks at both ends must be gone after storing, while the one inside stays.
  form.MaskEditAddress->setText(QStringLiteral("  ул. Пушкина  "));
  form.MaskEditMDE->setText(QStringLiteral("31-12-2020"));
  // Row 0 is Ильин. Орлова keeps her check mark from loading, so both ids are expected.
  form.CheckListBoxDoctors->item(0)->setCheckState(Qt::Checked);
  PatientFilter stored;
  ExamDateFilter dates;
  // One call fills both results: the examination period goes into the filter and also into the
  // separate dates.
  form.StoreFilter(stored, dates);
  EXPECT_EQ(stored.Sex, 0);
  EXPECT_EQ(stored.AddressText, "ул. Пушкина");
  EXPECT_EQ(stored.CityText, "Кривой Рог");
  EXPECT_EQ(stored.ExamFrom, Day(2020, 3, 1));
  EXPECT_EQ(stored.ExamTo, Day(2020, 12, 31));
  EXPECT_EQ(stored.BirthFrom, 0);
  EXPECT_EQ(stored.BirthTo, Day(1960, 12, 31));
  EXPECT_EQ(stored.GroupFrom, Day(2019, 1, 1));
  EXPECT_EQ(stored.GroupIds, std::vector<int>{groups_[0]});
  EXPECT_EQ(stored.DoctorIds, (std::vector<int>{doctors_[0], doctors_[1]}));
  EXPECT_EQ(dates.DateFrom, Day(2020, 3, 1));
  EXPECT_EQ(dates.DateTo, Day(2020, 12, 31));
}

TEST_F(ArchiveFilterWindowTest, EscapeChangesNothingAndEnterApplies) {
  PatientFilter f;
  f.CityText = "Рог";
  // Differs from the filter's own empty period, so that any write to it would be noticed.
  ExamDateFilter dates{Day(2020, 1, 1), 0};
  {
    ModalWatcher watcher;
    // Runs while ExecuteArchiveFilter is still waiting for the window to close, so the callback
    // has to close it or the test would hang.
    watcher.dialog = [](QDialog* d) {
      auto* city = d->findChild<QLineEdit*>(QStringLiteral("MaskEditCity"));
      city->setText(QStringLiteral("Dublin"));
      QTest::keyClick(city, Qt::Key_Escape);
    };
    EXPECT_FALSE(ExecuteArchiveFilter(nullptr, f, dates));
  }
  EXPECT_EQ(f.CityText, "Рог");
  EXPECT_EQ(dates.DateFrom, Day(2020, 1, 1));

  {
    ModalWatcher enter;
    enter.dialog = [](QDialog* d) {
      auto* list = d->findChild<QListWidget*>(QStringLiteral("CheckListBoxDoctors"));
      list->setFocus();
      // The dates came in with 1 January 2020. With this field blank, Enter has to replace that by
      // 0.
      d->findChild<QLineEdit*>(QStringLiteral("MaskEditMDS"))->clear();
      d->findChild<QRadioButton*>(QStringLiteral("RadioMale"))->setChecked(true);
      QTest::keyClick(list, Qt::Key_Return);  // whichever control has the focus
    };
    EXPECT_TRUE(ExecuteArchiveFilter(nullptr, f, dates));
  }
  EXPECT_EQ(f.Sex, 'M');
  EXPECT_EQ(f.CityText, "Рог");
  EXPECT_EQ(f.ExamFrom, 0);
  EXPECT_EQ(dates.DateFrom, 0);
}

TEST_F(ArchiveFilterWindowTest, AnInvalidDateKeepsTheWindowOpen) {
  // Covers a day that the month does not have, a half-filled mask, all zeros, and 29 February in a
  // year that is not a leap year.
  const char* const invalid[] = {"31-02-2020", "12-0", "00-00-0000", "29-02-2019"};
  for (const char* text : invalid) {
    SCOPED_TRACE(text);
    PatientFilter f;
    // A valid neighbour of the wrong date, which must come through the refused attempt unchanged.
    f.BirthFrom = Day(1950, 1, 1);
    ExamDateFilter dates;
    ModalWatcher watcher;
    bool stayedOpen = false;
    QString focused;
    int shown = 0;
    watcher.dialog = [&](QDialog* d) {
      auto* edit = d->findChild<QLineEdit*>(QStringLiteral("MaskEditBDE"));
      // The callback comes twice for this window: first when it opens, and again after the message
      // box has been answered.
      if (shown++ == 0) {
        edit->setText(QString::fromLatin1(text));
        // Typed together with the wrong date, to show that the refusal does not throw away the
        // other input.
        d->findChild<QLineEdit*>(QStringLiteral("MaskEditCity"))->setText(QStringLiteral("Рог"));
        // The watcher answers the message box; then the window is its modal one again.
        QMetaObject::invokeMethod(d->findChild<QPushButton*>(QStringLiteral("SBFilter")), "click",
                                  Qt::QueuedConnection);
        return;
      }
      // The window becomes the modal one again while the message box's loop is
      // still running; it puts the focus back on the date only once that loop
      // has returned, which is after this callback has. So the focus is read
      // from the window's own loop, retried until it comes (or 5 s pass).
      auto* settle = new QTimer(d);
      // On the heap, because the timer goes on counting after this callback has returned. The
      // variables captured by reference outlive it, as ExecuteArchiveFilter returns only once the
      // window is closed.
      auto tries = std::make_shared<int>(0);
      QObject::connect(settle, &QTimer::timeout, d, [d, edit, settle, tries, &stayedOpen, &focused] {
        // Waits another 10 ms while the focus is elsewhere. After 500 such tries it goes on
        // regardless, and the focus check below then fails instead of the test hanging.
        if (d->focusWidget() != edit && ++*tries < 500) return;
        // Stopped first, so that the steps below run only once.
        settle->stop();
        stayedOpen = d->isVisible() && d->result() == 0;
        focused = d->focusWidget() ? d->focusWidget()->objectName() : QString();
        // Puts a valid date in place of the wrong one, so that Enter can now close the window.
        edit->setText(QStringLiteral("31-12-1960"));
        QTest::keyClick(edit, Qt::Key_Enter);
      });
      settle->start(10);
    };
    EXPECT_TRUE(ExecuteArchiveFilter(nullptr, f, dates));
    EXPECT_EQ(shown, 2);
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(focused, QStringLiteral("MaskEditBDE"));
    // Asserted, because the first text is read next. Exactly one message for one refused attempt.
    ASSERT_EQ(watcher.texts.size(), 1);
    EXPECT_EQ(watcher.texts[0], FormStr(FormText::ArchiveFilter::DateInvalid));
    EXPECT_EQ(f.BirthFrom, Day(1950, 1, 1));
    EXPECT_EQ(f.BirthTo, Day(1960, 12, 31));
    EXPECT_EQ(f.CityText, "Рог");
  }
}

TEST_F(ArchiveFilterWindowTest, PictureOfTheFilledWindow) {
  PatientFilter f;
  f.Sex = 'F';
  f.ExamFrom = Day(2020, 3, 1);
  f.ExamTo = Day(2020, 12, 31);
  f.BirthTo = Day(1960, 12, 31);
  f.GroupIds = {groups_[0]};
  f.DoctorIds = {doctors_[0]};
  f.CityText = "Кривой Рог";
  f.AddressText = "ул. Пушкина";
  TArchiveFilterForm form(nullptr);
  form.LoadFilter(f);
  form.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return form.isVisible(); }));
  // Every text of the window fits its control.
  for (QWidget* w : form.findChildren<QWidget*>()) {
    if (w->isVisible()) {
      // A control narrower than its own minimum hint would have to cut its text.
      EXPECT_GE(w->width(), w->minimumSizeHint().width()) << w->objectName().toStdString();
    }
  }
  const auto dir = z8test::TestOutputFolder();
  EXPECT_TRUE(form.grab().save(QString::fromStdString((dir / "filter.png").string())));

  // What the picture shows: the criteria as loaded, each whole in its field,
  // the groups' and doctors' names in their lists, and nothing cut off.
  EXPECT_TRUE(form.RadioFemale->isChecked());
  const struct {
    QLineEdit* edit;
    const char* shown;
  } fields[] = {{form.MaskEditMDS, "01-03-2020"},   {form.MaskEditMDE, "31-12-2020"},
                {form.MaskEditBDE, "31-12-1960"},   {form.MaskEditCity, "Кривой Рог"},
                {form.MaskEditAddress, "ул. Пушкина"}};
  for (const auto& c : fields) {
    SCOPED_TRACE(c.edit->objectName().toStdString());
    EXPECT_TRUE(c.edit->isVisible());
    EXPECT_EQ(c.edit->displayText(), QString::fromUtf8(c.shown));
    // Keeps 8 pixels of the width back, so a text that only just fits the outer edge does not
    // pass.
    EXPECT_LE(c.edit->fontMetrics().horizontalAdvance(c.edit->displayText()), c.edit->width() - 8);
  }
  for (QListWidget* list : {form.CheckListBoxGroups, form.CheckListBoxDoctors}) {
    SCOPED_TRACE(list->objectName().toStdString());
    // With fewer rows the loop would prove little; both lists have two names from the fixture.
    ASSERT_GE(list->count(), 2);
    for (int i = 0; i < list->count(); ++i) {
      // Each name is shown whole inside the list's viewport.
      const QRect item = list->visualItemRect(list->item(i));
      // The whole row has to be visible without scrolling, not just a part of it.
      EXPECT_TRUE(list->viewport()->rect().contains(item)) << i;
      // Measures from where the row starts, but does not add the width of the check box.
      EXPECT_LE(item.x() + list->fontMetrics().horizontalAdvance(list->item(i)->text()), list->viewport()->width()) << i;
    }
  }
  EXPECT_EQ(Checked(form.CheckListBoxGroups).size(), 1u);
  EXPECT_EQ(Checked(form.CheckListBoxDoctors).size(), 1u);
  for (QGroupBox* box : {form.RadioGroupGender, form.GroupBoxExamPeriod, form.GroupBoxGroups, form.GroupBoxDoctor,
                         form.GroupBoxBornPeriod, form.GroupBoxAddress}) {
    EXPECT_FALSE(box->title().isEmpty());
    // Allows 16 pixels beyond the title itself, so that a title reaching to the edge of its box
    // fails.
    EXPECT_LE(box->fontMetrics().horizontalAdvance(box->title()) + 16, box->width()) << box->title().toStdString();
  }
  // Joined into one text, so that a failure names all the parts at once.
  EXPECT_EQ(z8test::CutOffParts(form).join("; ").toStdString(), "");
}

}  // namespace
