// The patient list returns, for a table of archives, the same rows in the same
// order as the list's design select (patients joined to examinations and
// entries, grouped on the eight patient columns): archives without
// examinations, with several examinations and entries per patient (and
// examinations without entries), with duplicate names and deleted patients,
// with the archive filter on and under every sort order of the list.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "archive/archivechanges.h"
#include "model/datetime.h"
#include "platform/fbdatabase.h"
#include "tests/archive/archiveapifixture.h"

using z8test::ArchiveApiTest;

namespace {

// The design select of the list, written out as it stands in the design.
const char kDesignSelect[] =
    " select P.PATIENT_ID AS PATIENT_ID, P.PRIVATE_CODE AS PRIVATE_CODE, P.NAME AS NAME, P.SEX, "
    "P.BIRTHDATE AS BIRTHDATE, P.CITY, P.ADDRESSLINE1, P.ADDRESSLINE2, COUNT(EN.EXAMINATION_ID) AS "
    "RECORDS_AMOUNT FROM PATIENT P LEFT OUTER JOIN EXAMINATION EX ON P.PATIENT_ID=EX.PATIENT_ID LEFT OUTER "
    "JOIN EXAMINATION_ENTRY EN ON EN.EXAMINATION_ID = EX.EXAMINATION_ID WHERE ";
const char kDesignGroupBy[] =
    " GROUP BY  P.PATIENT_ID,  P.PRIVATE_CODE,  P.NAME,  P.SEX,  P.BIRTHDATE,  P.CITY,  P.ADDRESSLINE1,  "
    "P.ADDRESSLINE2  ORDER BY ";

using Rows = std::vector<std::vector<std::string>>;

struct Patient8 {
  const char* name;
  char sex;
  int year;
  const char* city;  // null: no city
  std::vector<int> entriesPerExam;
};

// Sort keys of the list, the design's ORDER BY text for them, and the columns
// of a row (in the select's column order) those keys compare.
struct Order {
  std::vector<PatientSortKey> keys;
  const char* designOrder;
  std::vector<int> keyColumns;
};

// The design select leaves the order of rows equal on every sort key to the
// engine (the same select with fewer columns orders them differently); the
// list puts them in the order of their ids, the way its first key goes (so
// that one index serves the whole order). So the design's rows are brought
// into that order within each run of equal keys before they are compared.
Rows TiesById(Rows rows, const std::vector<int>& keyColumns, bool descending) {
  auto key = [&](const std::vector<std::string>& row) {
    std::vector<std::string> k;
    for (int c : keyColumns) k.push_back(row[std::size_t(c)]);
    return k;
  };
  std::size_t first = 0;
  while (first < rows.size()) {
    std::size_t last = first + 1;
    while (last < rows.size() && key(rows[last]) == key(rows[first])) ++last;
    std::sort(rows.begin() + long(first), rows.begin() + long(last),
              [descending](const auto& a, const auto& b) {
                return descending ? std::stoll(a[0]) > std::stoll(b[0]) : std::stoll(a[0]) < std::stoll(b[0]);
              });
    first = last;
  }
  return rows;
}

}  // namespace

class PatientListTest : public ArchiveApiTest {
 protected:
  // Stores the patients with their examinations and entries as the archive API
  // would leave the rows (only the columns the list reads).
  void Fill(const std::vector<Patient8>& patients) { Fill(module_->Z8DataBase, patients); }
  void Fill(FbDatabase& db, const std::vector<Patient8>& patients) {
    FbTransaction tr(db, FbTransactionKind::Concurrency);
    tr.Start();
    FbStatement patient(db, tr,
                        "select * from \"spAddPatient1\"(:PRIVATE_CODE, :NAME, :SEX, :BIRTHDATE, :COUNTRY_ID, "
                        ":CITY, :ADDRESSLINE1, :ADDRESSLINE2, :POSTAL_CODE, :PHONE1, :PHONE2, :MOBILE, :EMAIL)");
    FbStatement exam(db, tr,
                     "insert into EXAMINATION (EXAMINATION_ID, PATIENT_ID, LEAD_SYSTEM) "
                     "values (gen_id(GEN_EXAMINATION_ID, 1), :PATIENT_ID, 'S') returning EXAMINATION_ID");
    FbStatement entry(db, tr,
                      "insert into EXAMINATION_ENTRY (EXAMINATION_ENTRY_ID, EXAMINATION_ID, METHOD) "
                      "values (gen_id(GEN_EXAMINATION_ENTRY_ID, 1), :EXAMINATION_ID, :METHOD)");
    for (const Patient8& p : patients) {
      patient.SetString("PRIVATE_CODE", std::to_string(1000 + serial_++));
      patient.SetString("NAME", p.name);
      patient.SetString("SEX", std::string(1, p.sex));
      patient.SetDate("BIRTHDATE", z8::EncodeDate(p.year, 1 + serial_ % 12, 1 + serial_ % 28));
      patient.SetString("COUNTRY_ID", "RU");
      if (p.city) {
        patient.SetString("CITY", p.city);
      } else {
        patient.SetNull("CITY");
      }
      patient.SetString("ADDRESSLINE1", "ул. Ленина, " + std::to_string(serial_ % 5));
      patient.SetString("ADDRESSLINE2", serial_ % 3 ? "" : "кв. 1");
      for (const char* f : {"POSTAL_CODE", "PHONE1", "PHONE2", "MOBILE", "EMAIL"}) patient.SetString(f, "");
      patient.Open();
      const std::int64_t pid = patient.GetInt64("PATIENT_ID");
      patient.Close();
      ids_.push_back(pid);
      for (int entries : p.entriesPerExam) {
        exam.SetInt("PATIENT_ID", pid);
        exam.Execute();
        const std::int64_t eid = exam.GetInt64("EXAMINATION_ID");
        exam.Close();
        for (int k = 0; k < entries; ++k) {
          entry.SetInt("EXAMINATION_ID", eid);
          entry.SetInt("METHOD", 1 + k % 2);
          entry.Execute();
          entry.Close();
        }
      }
    }
    tr.Commit();
  }

  // Every row of a select with the condition's values bound, fields as text.
  Rows Select(const std::string& sql, const SqlCondition& condition) {
    FbTransaction tr(module_->Z8DataBase, FbTransactionKind::ReadCommitted, true);
    FbStatement q(module_->Z8DataBase, tr, sql);
    for (const auto& [name, value] : condition.params) BindSqlValue(q, name, value);
    Rows rows;
    for (q.Open(); !q.Eof(); q.Next()) {
      std::vector<std::string> row;
      for (int i = 0; i < q.FieldCount(); ++i) {
        if (q.IsNull(i)) {
          row.push_back("<null>");
        } else if (q.FieldName(i) == "BIRTHDATE") {
          row.push_back(std::to_string(q.GetDateTime(i)));
        } else {
          row.push_back(q.GetString(i));
        }
      }
      rows.push_back(std::move(row));
    }
    q.Close();
    tr.Commit();
    return rows;
  }

  std::string DesignSelect(const SqlCondition& condition, const char* order) {
    std::string sql = kDesignSelect;
    if (!condition.Empty()) sql += condition.text + "\nand\n";
    return sql + "/*Filter*/ 1=1" + kDesignGroupBy + order;
  }

  // The list under every order, with and without the conditions, against the
  // design select; the list's own rows must follow its select's rows.
  void ExpectDesignRows(const std::vector<SqlCondition>& conditions) {
    // Columns: 0 PATIENT_ID, 1 PRIVATE_CODE, 2 NAME, 3 SEX, 4 BIRTHDATE, 5 CITY,
    // 6 ADDRESSLINE1, 7 ADDRESSLINE2, 8 RECORDS_AMOUNT.
    const Order orders[] = {
        {{}, "P.NAME", {2}},
        {{{"NAME", true}}, "P.NAME DESC", {2}},
        {{{"RECORDS_AMOUNT", true}}, "COUNT(EN.EXAMINATION_ID) DESC", {8}},
        {{{"RECORDS_AMOUNT", false}, {"NAME", false}}, "COUNT(EN.EXAMINATION_ID), P.NAME", {8, 2}},
        {{{"SEX", false}}, "P.SEX", {3}},
        {{{"GENDER", true}}, "P.SEX DESC", {3}},
        {{{"ADDRESS", false}}, "P.CITY, P.ADDRESSLINE1, P.ADDRESSLINE2", {5, 6, 7}},
        {{{"BIRTHDATE", true}, {"PRIVATE_CODE", false}}, "P.BIRTHDATE DESC, P.PRIVATE_CODE", {4, 1}},
        {{{"CITY", false}, {"ADDRESSLINE2", true}}, "P.CITY, P.ADDRESSLINE2 DESC", {5, 7}},
        {{{"PATIENT_ID", true}}, "P.PATIENT_ID DESC", {0}},
    };
    std::vector<SqlCondition> all = conditions;
    all.insert(all.begin(), SqlCondition{});
    for (const SqlCondition& condition : all) {
      module_->SetFilter(condition, {});
      for (const Order& order : orders) {
        SCOPED_TRACE("condition [" + condition.text + "], order " + order.designOrder);
        module_->SetPatientsOrder(order.keys);
        const bool descending = !order.keys.empty() && order.keys.front().descending;
        const Rows expected =
            TiesById(Select(DesignSelect(condition, order.designOrder), condition), order.keyColumns, descending);
        const Rows listed = Select(module_->DataSetPatients.SQL(), condition);
        EXPECT_EQ(listed, expected);
        // The data set holds those rows in that order.
        BrowseDataSet& set = module_->DataSetPatients;
        ASSERT_EQ(set.RecordCount(), static_cast<int>(expected.size()));
        const int id = set.FieldIndex("PATIENT_ID"), amount = set.FieldIndex("RECORDS_AMOUNT");
        for (int r = 0; r < set.RecordCount(); ++r) {
          EXPECT_EQ(std::to_string(std::get<std::int64_t>(set.Value(r, id))), expected[std::size_t(r)][0]);
          EXPECT_EQ(std::to_string(std::get<std::int64_t>(set.Value(r, amount))), expected[std::size_t(r)][8]);
        }
      }
    }
    module_->SetFilter({}, {});
    module_->SetPatientsOrder({});
  }

  // Each patient's stored entry count beside his entries counted afresh.
  void ExpectStoredCounts() {
    for (const auto& row : Query("select P.PATIENT_ID, P.ENTRY_COUNT, (select COUNT(*) from EXAMINATION EX join "
                                 "EXAMINATION_ENTRY EN on EN.EXAMINATION_ID = EX.EXAMINATION_ID where EX.PATIENT_ID "
                                 "= P.PATIENT_ID) from PATIENT P"))
      EXPECT_EQ(row[1], row[2]) << "patient " << row[0];
  }

  int serial_ = 0;
  std::vector<std::int64_t> ids_;
};

TEST_F(PatientListTest, ArchiveWithoutExaminations) {
  ExpectDesignRows({});  // an empty archive
  Fill({{"Иванов Иван", 'M', 1950, "Москва", {}},
        {"Иванов Иван", 'M', 1961, "Москва", {}},
        {"Абрамова Анна", 'F', 1972, nullptr, {}},
        {"Яковлев Яков", 'M', 1940, "Тула", {}},
        {"Иванов Иван", 'M', 1950, "Москва", {}},
        {"Борисова Белла", 'F', 1990, "", {}}});
  ExpectDesignRows({{"P.SEX = :F_SEX", {{"F_SEX", SqlValue::Text("M")}}}});
}

TEST_F(PatientListTest, ArchiveWithSeveralEntriesAndFilters) {
  std::vector<Patient8> patients = {
      {"Петров Пётр", 'M', 1955, "Москва", {2}},
      {"Петров Пётр", 'M', 1955, "Москва", {2, 1}},
      {"Сидорова Светлана", 'F', 1948, "Казань", {}},
      {"Кузнецов Константин", 'M', 1980, nullptr, {0}},
      {"Андреева Алла", 'F', 1967, "Москва", {1, 1, 2}},
      {"Петров Пётр", 'M', 1970, "Тверь", {0, 2}},
      {"Волков Виктор", 'M', 1937, "Москва", {2}},
      {"Соколова София", 'F', 2001, "Казань", {1}},
  };
  // Enough rows for the engine to sort in more than one run, with ties on every key.
  for (int i = 0; i < 60; ++i)
    patients.push_back({i % 2 ? "Смирнов Сергей" : "Попова Полина", i % 2 ? 'M' : 'F', 1940 + i % 7,
                        i % 3 ? "Москва" : "Тула", std::vector<int>(std::size_t(i % 3), 1 + i % 2)});
  Fill(patients);
  // Deleted patients leave room that later rows take, so storage order is not id order.
  for (std::size_t i = 2; i < ids_.size(); i += 5) {
    Exec("delete from EXAMINATION_ENTRY where EXAMINATION_ID in (select EXAMINATION_ID from EXAMINATION where "
         "PATIENT_ID = " + std::to_string(ids_[i]) + ")");
    Exec("delete from EXAMINATION where PATIENT_ID = " + std::to_string(ids_[i]));
    Exec("delete from PATIENT where PATIENT_ID = " + std::to_string(ids_[i]));
  }
  Fill({{"Петров Пётр", 'M', 1955, "Москва", {1}}, {"Алексеев Алексей", 'M', 1966, "Тула", {2, 2}}});

  ExpectDesignRows({
      {"P.NAME STARTING WITH :F_NAME", {{"F_NAME", SqlValue::Text("Петров")}}},
      {"P.BIRTHDATE < :F_BORN", {{"F_BORN", SqlValue::Date(z8::EncodeDate(1960, 1, 1))}}},
      {"P.SEX = :F_SEX and P.CITY = :F_CITY",
       {{"F_SEX", SqlValue::Text("F")}, {"F_CITY", SqlValue::Text("Казань")}}},
      {"P.NAME = :F_NAME", {{"F_NAME", SqlValue::Text("Нет Такого")}}},
  });
}

// The count kept with each patient follows every way entries and examinations
// come, go and move, also through the cascades of a delete, and never passes
// for a change of the patient's own data.
TEST_F(PatientListTest, StoredEntryCountsFollowEveryChange) {
  Fill({{"Орлов Олег", 'M', 1950, "Москва", {2, 1}},
        {"Белова Вера", 'F', 1962, "Тула", {1}},
        {"Гусев Глеб", 'M', 1971, nullptr, {}},
        {"Дьячкова Дарья", 'F', 1983, "Москва", {0, 3}}});
  const std::string orlov = std::to_string(ids_[0]), belova = std::to_string(ids_[1]);
  const std::string gusev = std::to_string(ids_[2]), dyachkova = std::to_string(ids_[3]);
  auto exams = [&](const std::string& patient) {
    std::vector<int> ids;
    for (const auto& row : Query("select EXAMINATION_ID from EXAMINATION where PATIENT_ID = " + patient +
                                 " order by EXAMINATION_ID"))
      ids.push_back(std::stoi(row[0]));
    return ids;
  };
  auto firstEntry = [&](int exam) {
    return std::stoi(One("select min(EXAMINATION_ENTRY_ID) from EXAMINATION_ENTRY where EXAMINATION_ID = " +
                         std::to_string(exam)));
  };
  ExpectStoredCounts();
  const std::string stamps = "select PATIENT_ID, cast(UPDATE_DATE as varchar(30)) from PATIENT order by PATIENT_ID";
  const auto updated = Query(stamps);

  const struct {
    const char* change;
    std::function<void()> make;
  } changes[] = {
      {"a new examination stored through the archive",
       [&] {
         auto exam = z8test::SyntheticExamination('S', int(ids_[2]), 2000, 3000);
         module_->StoreNewExamination(*exam);
       }},
      {"an entry deleted", [&] { module_->DeleteExaminationEntry(firstEntry(exams(orlov)[0])); }},
      {"an examination deleted with its entries", [&] { module_->DeleteExamination(exams(dyachkova)[1]); }},
      {"an entry moved to another patient's examination",
       [&] {
         Exec("update EXAMINATION_ENTRY set EXAMINATION_ID = " + std::to_string(exams(belova)[0]) +
              " where EXAMINATION_ENTRY_ID = " + std::to_string(firstEntry(exams(orlov)[1])));
       }},
      {"an examination moved to another patient",
       [&] { Exec("update EXAMINATION set PATIENT_ID = " + dyachkova + " where PATIENT_ID = " + gusev); }},
      {"the values of every entry changed", [&] { Exec("update EXAMINATION_ENTRY set HR7 = 71"); }},
      {"an entry added and rolled back",
       [&] {
         FbTransaction tr(module_->Z8DataBase, FbTransactionKind::Concurrency);
         tr.Start();
         FbExecuteImmediate(tr, "insert into EXAMINATION_ENTRY (EXAMINATION_ENTRY_ID, EXAMINATION_ID, METHOD) "
                                "values (gen_id(GEN_EXAMINATION_ENTRY_ID, 1), " +
                                    std::to_string(exams(belova)[0]) + ", 1)");
         tr.Rollback();
       }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.change);
    c.make();
    ExpectStoredCounts();
    EXPECT_EQ(Query(stamps), updated);
  }
  EXPECT_EQ(One("select ENTRY_COUNT from PATIENT where PATIENT_ID = " + belova), "2");

  // A patient deleted with his examinations and entries takes his count along.
  module_->DeletePatient(int(ids_[3]));
  EXPECT_EQ(One("select count(*) from PATIENT where PATIENT_ID = " + dyachkova), "0");
  ExpectStoredCounts();
  ExpectDesignRows({});
}

// Patients stored before the archive kept their counts read NULL there; the
// list counts theirs (an archive upgraded with its patients), and an archive
// brought to this level by an earlier upgrade, which keeps no count at all,
// lists the same rows.
TEST_F(PatientListTest, ArchivesStoredBeforeTheCountWasKept) {
  const std::vector<Patient8> patients = {{"Орлов Олег", 'M', 1950, "Москва", {2, 1}},
                                          {"Белова Вера", 'F', 1962, "Тула", {1}},
                                          {"Гусев Глеб", 'M', 1971, nullptr, {}},
                                          {"Орлов Олег", 'M', 1950, "Москва", {0, 3}}};
  // An archive of the previous version with these patients in it, then upgraded
  // by its first connection.
  module_->CloseDataSets();
  module_->Disconnect();
  const std::filesystem::path old = dir_ / "old.fdb";
  z8test::CreateArchive(old);
  {
    FbDatabase db;
    db.Attach(old.string(), "SYSDBA", "masterkey");
    Fill(db, patients);
    db.Detach();
  }
  ASSERT_EQ(module_->Connect(FBSettings("", 3050, old.string(), "SYSDBA", "masterkey")), "");
  EXPECT_EQ(One("select MAJOR from DBVERSION"), "6");
  EXPECT_EQ(One("select count(*) from PATIENT where ENTRY_COUNT is null"), "4");
  ExpectDesignRows({{"P.SEX = :F_SEX", {{"F_SEX", SqlValue::Text("M")}}}});
  // The next change of a patient's entries stores his count.
  Exec("delete from EXAMINATION_ENTRY where EXAMINATION_ENTRY_ID = (select min(EXAMINATION_ENTRY_ID) from "
       "EXAMINATION_ENTRY)");
  EXPECT_EQ(One("select count(*) from PATIENT where ENTRY_COUNT is null"), "3");
  Fill({{"Белова Вера", 'F', 1962, "Тула", {2}}});
  EXPECT_EQ(One("select count(*) from PATIENT where ENTRY_COUNT is null"), "3");
  ExpectDesignRows({});

  // The same archive as the earlier upgrade left it: no count, no triggers.
  module_->CloseDataSets();
  module_->Disconnect();
  {
    FbDatabase db;
    db.Attach(old.string(), "SYSDBA", "masterkey");
    for (const char* drop : {"drop trigger EXAMINATION_ENTRY_AIUD1", "drop trigger EXAMINATION_AUD1",
                             "drop procedure \"spCountEntries\"", "drop index PATIENT_IDX6",
                             "alter trigger PATIENT_BU0 as begin NEW.UPDATE_DATE = 'NOW'; end",
                             "alter table PATIENT drop ENTRY_COUNT"}) {
      FbTransaction tr(db, FbTransactionKind::Concurrency);
      tr.Start();
      FbExecuteImmediate(tr, drop);
      tr.Commit();
    }
    db.Detach();
  }
  ASSERT_EQ(module_->Connect(FBSettings("", 3050, old.string(), "SYSDBA", "masterkey")), "");
  ExpectDesignRows({{"P.NAME STARTING WITH :F_NAME", {{"F_NAME", SqlValue::Text("Орлов")}}}});
}

// Opening the list and moving along it read the archive through its indexes,
// also while the index statistics are still those of the empty archive it was
// created as: the list in its own order along the name index, each patient's
// examination lists from his examinations, never a scan of every entry.
TEST_F(PatientListTest, ListsReadThroughIndexesOnAFreshArchive) {
  // Enough entries for a scan of all of them to look cheap to the engine.
  std::vector<Patient8> patients;
  for (int i = 0; i < 1000; ++i) patients.push_back({"Орлов Олег", 'M', 1950, "Москва", {2}});
  Fill(patients);
  ASSERT_EQ(One("select count(*) from RDB$INDICES where RDB$RELATION_NAME = 'EXAMINATION_ENTRY' and RDB$STATISTICS > 0"), "0");
  auto plan = [&](BrowseDataSet& set) {
    FbTransaction tr(module_->Z8DataBase, FbTransactionKind::ReadCommitted, true);
    FbStatement q(module_->Z8DataBase, tr, set.SQL());
    std::string text = q.Plan();
    tr.Commit();
    return text;
  };
  // Every order the user can choose walks an index of its own.
  const struct {
    const char* column;
    bool descending;
    const char* index;
  } orders[] = {{"NAME", false, "P ORDER PATIENT_IDX6"},          {"NAME", true, "P ORDER PATIENT_IDX7"},
                {"PRIVATE_CODE", false, "P ORDER PATIENT_IDX8"},  {"PRIVATE_CODE", true, "P ORDER PATIENT_IDX9"},
                {"BIRTHDATE", false, "P ORDER PATIENT_IDX10"},    {"BIRTHDATE", true, "P ORDER PATIENT_IDX11"}};
  for (const auto& o : orders) {
    module_->SetPatientsOrder({{o.column, o.descending}});
    EXPECT_NE(plan(module_->DataSetPatients).find(o.index), std::string::npos) << plan(module_->DataSetPatients);
  }
  module_->SetPatientsOrder({});
  for (BrowseDataSet* set : {&module_->DataSetExams12, &module_->DataSetExamsZ7_1}) {
    const std::string text = plan(*set);
    EXPECT_NE(text.find("EX INDEX (EXAM_TO_PATIENT_FK)"), std::string::npos) << text;
    EXPECT_EQ(text.find("NATURAL"), std::string::npos) << text;
  }
}

// The number of patients comes from the tally the archive keeps: a row per
// patient stored or deleted, in the transaction that stores or deletes him,
// folded into the seed row by the next connection; an archive whose tally has
// lost its seed is seeded again from a count of its patients.
TEST_F(PatientListTest, ThePatientCountIsKeptByTheArchive) {
  const std::string sum = "select SUM(AMOUNT) from PATIENT_TALLY";
  EXPECT_EQ(Query("select SEED, AMOUNT from PATIENT_TALLY"), (Rows{{"1", "0"}})) << "a new archive is seeded";
  Fill({{"Орлов Олег", 'M', 1950, "Москва", {1}},
        {"Белова Вера", 'F', 1962, "Тула", {}},
        {"Гусев Глеб", 'M', 1971, nullptr, {2}}});
  module_->ReopenMainDataSets();
  EXPECT_EQ(module_->DataSetPatients.RecordCount(), 3);
  EXPECT_EQ(One(sum), "3");

  module_->DeletePatient(static_cast<int>(ids_[1]));
  {
    TZ8DataModule::WriteScope scope = module_->BeginWrite();  // rolled back: never counted
    Patient p;
    p.name = "Зуев Захар";
    p.birthDate = z8::EncodeDate(1980, 1, 1);
    module_->AddPatient(p, false);
  }
  module_->ReopenMainDataSets();
  EXPECT_EQ(module_->DataSetPatients.RecordCount(), 2);
  EXPECT_EQ(One(sum), "2");
  // Under a patient condition the engine counts.
  module_->SetFilter({"P.SEX = :F_SEX", {{"F_SEX", SqlValue::Text("F")}}}, {});
  EXPECT_EQ(module_->DataSetPatients.RecordCount(), 0);
  module_->SetFilter({}, {});

  const FBSettings settings("", 3050, archive_.string(), "SYSDBA", "masterkey");
  module_->CloseDataSets();
  module_->Disconnect();
  ASSERT_EQ(module_->Connect(settings), "");
  EXPECT_EQ(Query("select SEED, AMOUNT from PATIENT_TALLY"), (Rows{{"1", "2"}})) << "the changes folded into the seed";
  EXPECT_EQ(module_->DataSetPatients.RecordCount(), 2);

  Exec("delete from PATIENT_TALLY");
  Fill({{"Жуков Юрий", 'M', 1940, "Тула", {}}});  // a change row without a seed
  module_->CloseDataSets();
  module_->Disconnect();
  ASSERT_EQ(module_->Connect(settings), "");
  EXPECT_EQ(One(sum), "3");
  EXPECT_EQ(module_->DataSetPatients.RecordCount(), 3);
}

// The archive counts the transactions that changed a patient, an examination
// or an entry, one each however many rows it changed, committed or not at all;
// the list reads the count as one value and holds what it read with its rows.
// The rows of the count are folded into its seed by a later connection, the
// sum kept.
TEST_F(PatientListTest, TheArchiveCountsItsChangesInOneValue) {
  const std::string sum = "select COALESCE(SUM(CHANGES), 0) from ARCHIVE_CHANGES";
  auto changes = [&] { return std::stoll(One(sum)); };
  BrowseDataSet& set = module_->DataSetPatients;
  const std::int64_t start = changes();
  EXPECT_TRUE(set.Unchanged());
  Fill({{"Орлов Олег", 'M', 1950, "Москва", {2, 1}}, {"Белова Вера", 'F', 1962, "Тула", {1}}});
  EXPECT_EQ(changes(), start + 1) << "two patients, three examinations, four entries: one transaction";
  EXPECT_FALSE(set.Unchanged());
  module_->ReopenMainDataSets();
  EXPECT_TRUE(set.Unchanged());

  const struct {
    const char* change;
    std::function<void()> make;
    int counted;
  } cases[] = {
      {"a patient's card", [&] { Exec("update PATIENT set CITY = 'Тверь' where PATIENT_ID = " + std::to_string(ids_[0])); }, 1},
      {"an examination's diagnosis", [&] { Exec("update EXAMINATION set DIAGNOSE = 'И'"); }, 1},
      {"every entry's values", [&] { Exec("update EXAMINATION_ENTRY set HR7 = 71"); }, 1},
      {"an entry deleted",
       [&] { Exec("delete from EXAMINATION_ENTRY where EXAMINATION_ENTRY_ID = (select min(EXAMINATION_ENTRY_ID) from EXAMINATION_ENTRY)"); },
       1},
      {"a patient deleted with all he had", [&] { module_->DeletePatient(int(ids_[1])); }, 1},
      {"a change rolled back",
       [&] {
         FbTransaction tr(module_->Z8DataBase, FbTransactionKind::Concurrency);
         tr.Start();
         FbExecuteImmediate(tr, "update PATIENT set CITY = 'Нигде'");
         tr.Rollback();
       },
       0},
      {"a doctor added", [&] { Exec("insert into DOCTOR (NAME) values ('Врач')"); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    const std::int64_t before = changes();
    c.make();
    EXPECT_EQ(changes(), before + c.counted);
    EXPECT_EQ(set.Unchanged(), c.counted == 0);
    set.Refresh();
    EXPECT_TRUE(set.Unchanged());
  }

  const std::int64_t total = changes();
  ASSERT_GT(std::stoll(One("select COUNT(*) from ARCHIVE_CHANGES where SEED is null")), 0);
  module_->CloseDataSets();
  module_->Disconnect();
  ASSERT_EQ(module_->Connect(FBSettings("", 3050, archive_.string(), "SYSDBA", "masterkey")), "");
  EXPECT_EQ(Query("select SEED, CHANGES from ARCHIVE_CHANGES"), (Rows{{"1", std::to_string(total)}}));
  EXPECT_TRUE(module_->DataSetPatients.Unchanged());
}

// A fold never waits for another: while one holds its transaction open, a
// second gives up at once and leaves the rows to it; the total reads the same
// before, during and after, and a later change is folded by the next fold.
TEST_F(PatientListTest, AFoldNeverWaitsForAnother) {
  Fill({{"Орлов Олег", 'M', 1950, "Москва", {1}}});
  Exec("update PATIENT set CITY = 'Тверь'");
  const std::optional<ArchiveChangeCount> start = ReadArchiveChanges(module_->Z8DataBase);
  ASSERT_TRUE(start);
  ASSERT_GT(start->unfolded, 0);
  FbDatabase first, second;
  first.Attach(archive_.string(), "SYSDBA", "masterkey");
  second.Attach(archive_.string(), "SYSDBA", "masterkey");
  FbTransaction held(first, FbTransactionKind::NoWait);
  held.Start();
  FbStatement fold(first, held, "execute procedure \"spFoldArchiveChanges\"");
  fold.Execute();
  EXPECT_EQ(fold.GetInt(0), start->unfolded);
  fold.Close();
  // On a thread of its own: a fold that waited would stay here until the
  // first one ends.
  std::future<bool> other = std::async(std::launch::async, [&] { return FoldArchiveChanges(second); });
  const bool returned = other.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "the second fold waits for the first";
  const std::optional<ArchiveChangeCount> during = ReadArchiveChanges(module_->Z8DataBase);
  held.Commit();
  const bool folded = other.get();
  EXPECT_FALSE(folded) << "the rows were the first fold's";
  ASSERT_TRUE(during);
  EXPECT_EQ(during->total, start->total);
  EXPECT_EQ(during->unfolded, start->unfolded) << "a fold not committed is not seen";
  std::optional<ArchiveChangeCount> after = ReadArchiveChanges(module_->Z8DataBase);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->total, start->total);
  EXPECT_EQ(after->unfolded, 0);

  Exec("update PATIENT set CITY = 'Тула'");
  EXPECT_TRUE(FoldArchiveChanges(second));
  EXPECT_FALSE(FoldArchiveChanges(second)) << "nothing left to fold";
  after = ReadArchiveChanges(module_->Z8DataBase);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->total, start->total + 1);
  EXPECT_EQ(after->unfolded, 0);
  first.Detach();
  second.Detach();
}

// One workstation stores patients and deletes as many in one transaction,
// again and again, while a second folds the tally without pause: the archive
// holds 300 patients in every committed state, and the list's count (its
// heading) and the module's count read 300 every time, never a state halfway
// through another's commit. Measured until the module's count has met a
// commit (one took effect while it read) a given number of times, within a
// bound for a starved machine; the figures say how many reads met one. A
// count read committed misses 4 to 35 times in 100 counts that met a commit.
//
// The engine's own snapshot count misses too, seldom, while a third
// connection commits beside the writer (here the fold): it sees a commit's
// deletes but not its stores, or none of the rows a commit updates. The
// engine alone shows it (make engine-misses, tools/snapshotmisses.cpp: 300
// rows, 20 stored and 20 deleted a commit, a third connection committing
// without pause, two busy cores): 10 wrong in 299,433 snapshot counts and 16
// in 286,751, none in 426,630 without the third connection, and never again
// in a snapshot read 20 or 50 ms after a miss (0 of 13). So the module's
// count reads the tally and reads it again after that pause until two
// readings agree, and none of its counts may be wrong.
TEST_F(PatientListTest, ThePatientCountIsOneCommittedStateWhileOthersStoreAndFold) {
  constexpr int kPatients = 300;
  constexpr int kAtOnce = 20;
  // Enough for a count read committed (an archive on a disk or in memory, two
  // busy cores) to miss every time: at 4 in 100 counts that met a commit, 16
  // times at the least.
  constexpr int kMet = 400;
  // The list's reads, one to ten counts, meet fewer meanwhile.
  constexpr int kListMet = kMet / 5;
  // About one count in 30 meets a commit, some 10 a second on two busy
  // cores; a starved machine takes longer.
  constexpr auto kBound = std::chrono::seconds(300);
  // The module's count is read once to the list's once: read again after a
  // pause until two readings agree, it meets a commit nearly every time.
  constexpr int kCountsPerList = 1;
  Exec("execute block as declare I integer = 0; begin while (I < " + std::to_string(kPatients) +
       ") do begin insert into PATIENT (PATIENT_ID, NAME, SEX, BIRTHDATE) values (gen_id(GEN_PATIENT_ID, 1), "
       "'Пациент ' || :I, 'M', current_date); I = I + 1; end end");
  // The number of the other workstation's commits, each of which sets it
  // with its stores: a reading that differs before and after a read tells
  // that a commit took effect meanwhile.
  Exec("create table COMMITS_MADE (N integer)");
  Exec("insert into COMMITS_MADE values (0)");
  ASSERT_TRUE(FoldPatientTally(module_->Z8DataBase));
  module_->ReopenMainDataSets();
  ASSERT_EQ(module_->DataSetPatients.RecordCount(), kPatients);

  struct Measure {
    int reads = 0, counts = 0, stores = 0, folds = 0, listWrong = 0, countWrong = 0;
    // Reads of the list and counts of the module's during which a commit
    // of the other workstation's took effect.
    int listMet = 0, countMet = 0;
    std::vector<int> wrong;
  };
  auto measure = [&] {
    Measure m;
    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> stop{false};
    std::atomic<int> stores{0}, folds{0};
    auto writer = std::async(std::launch::async, [&] {
      FbDatabase db;
      db.Attach(archive_.string(), "SYSDBA", "masterkey");
      while (!stop) {
        FbTransaction tr(db, FbTransactionKind::Concurrency);
        tr.Start();
        // Several at a time, so that each commit changes many rows at once
        // even where commits are slow (an archive on a disk).
        FbExecuteImmediate(tr, "execute block as declare I integer = 0; begin while (I < " +
                                   std::to_string(kAtOnce) +
                                   ") do begin insert into PATIENT (PATIENT_ID, NAME, SEX, BIRTHDATE) values "
                                   "(gen_id(GEN_PATIENT_ID, 1), 'Новый', 'F', current_date); I = I + 1; end end");
        FbExecuteImmediate(tr, "delete from PATIENT where PATIENT_ID in (select first " + std::to_string(kAtOnce) +
                                   " PATIENT_ID from PATIENT order by PATIENT_ID)");
        FbExecuteImmediate(tr, "update COMMITS_MADE set N = N + 1");
        tr.Commit();
        ++stores;
      }
      db.Detach();
    });
    auto folder = std::async(std::launch::async, [&] {
      FbDatabase db;
      db.Attach(archive_.string(), "SYSDBA", "masterkey");
      while (!stop) folds += FoldPatientTally(db) ? 1 : 0;
      db.Detach();
    });
    // Whatever ends the reads (an error of the engine's among them), the
    // other workstations stop before their threads are waited for.
    struct Stop {
      std::atomic<bool>& stop;
      ~Stop() { stop = true; }
    } stopAtTheEnd{stop};
    z8test::CommitWatch watch(archive_);
    const auto read = [&](const std::function<int()>& count, int& met) {
      int result = 0;
      if (watch.MetACommit([&] { result = count(); })) ++met;
      return result;
    };
    while ((m.countMet < kMet || m.listMet < kListMet) && std::chrono::steady_clock::now() - start < kBound) {
      const int listed = read(
          [&] {
            module_->DataSetPatients.Reopen();
            return module_->DataSetPatients.RecordCount();
          },
          m.listMet);
      ++m.reads;
      if (listed != kPatients) {
        ++m.listWrong;
        m.wrong.push_back(listed);
      }
      for (int i = 0; i < kCountsPerList; ++i) {
        const int counted = read([&] { return module_->CountPatients(); }, m.countMet);
        ++m.counts;
        if (counted != kPatients) {
          ++m.countWrong;
          m.wrong.push_back(counted);
        }
      }
    }
    stop = true;
    writer.get();
    folder.get();
    m.stores = stores;
    m.folds = folds;
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d reads of the list and %d counts in %lld ms while %d transactions stored and deleted patients "
                "and %d folds ran; %d reads and %d counts met a commit: the list's count wrong %d times, the "
                "module's %d\n",
                m.reads, m.counts, static_cast<long long>(tookMs), m.stores, m.folds, m.listMet, m.countMet,
                m.listWrong, m.countWrong);
    return m;
  };
  const Measure m = measure();
  EXPECT_GT(m.stores, 0);
  EXPECT_GT(m.folds, 0);
  EXPECT_GE(m.listMet, kListMet) << "too few of the list's reads met a commit to show anything";
  EXPECT_GE(m.countMet, kMet) << "too few of the module's counts met a commit to show anything";
  EXPECT_EQ(m.listWrong, 0) << ::testing::PrintToString(m.wrong);
  EXPECT_EQ(m.countWrong, 0) << ::testing::PrintToString(m.wrong);
  module_->ReopenMainDataSets();
  EXPECT_EQ(module_->DataSetPatients.RecordCount(), kPatients);
}
