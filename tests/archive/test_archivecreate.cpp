// A new archive made by the creation worker with the embedded engine: its
// catalogue, its countries and version row, and what its stored procedures do.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "archive/dbcreationhelper.h"
#include "platform/fbdatabase.h"
#include "platform/fbscript.h"
#include "tests/archive/archivetestenv.h"
#include "tests/support/filebytes.h"

namespace fs = std::filesystem;

namespace {

// The order counts: the country test compares this list, cut up by Words, element by element with
// the rows of COUNTRY. Adjacent literals are joined without a separator, so the blank that ends a
// line belongs to the list: without the one after "CM", the codes "CM" and "CA" would become one
// word, "CMCA".
const char* const kCountryCodes =
    "AL DZ AS AD AO AI AQ AG AR AM AW AU AT AZ BS BH BD BB BY BE BZ BJ BM BT BO BA BW BV BR IO BN BG BF BI KH CM "
    "CA CV KY CF TD CL CN CX CC CO KM CG CD CK CR CI HR CU CY CZ DK DJ DM DO EC EG SV GB GQ ER EE ET FO FK FJ FI FR "
    "GF PF TF GA GM GE DE GH GI GR GL GD GP GU GT GN GW GY HT HM HN HK HU IS IN ID IR IQ IE IL IT JM JP JO KZ KE KI "
    "KR KP KW KG LA LV LB LS LR LY LI LT LU MO MK MG MW MY MV ML MT MH MQ MR MU YT MX FM MD MC MN MS MA MZ MM NA NR "
    "NP NL AN NC NZ NI NE NG NU NF MP NO OM PK PW PS PA PG PY PE PH PN PL PT PR QA RE RO RU RW SH KN LC PM VC WS SM "
    "ST SA SN SC SL SG SK SI SB SO ZA GS ES LK SD SR SJ SZ SE CH SY TW TJ TZ TH TL TG TK TO TT TN TR TM TC TV UG UA "
    "AE US UM UY UZ VU VA VE VN VG VI WF EH YE YU ZM ZW AF";

// Splits on any run of blanks, so a text joined from several literals gives one element per word;
// an empty text gives an empty vector. The expected name lists of the catalogue test are written
// this way.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

using Rows = std::vector<std::vector<std::string>>;

// Gives a test an archive made by the program's own creation and one connection to it. The helpers
// below open a transaction of their own on that connection, and those that write commit before
// they return, so a test may mix writing helpers and queries in any order.
class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = z8test::TestDir() / "arch.fdb";
    // The file must be made first: the attach below opens an existing database and creates none.
    z8test::CreateArchive(path_);
    db_.Attach(path_.string(), "SYSDBA", "masterkey");
  }

  // Every row of a query as text, fields in order.
  Rows Query(const std::string& sql, const std::vector<std::pair<std::string, std::int64_t>>& ints = {}) {
    // A new transaction for each query, so the rows include whatever Call, AddPatient or
    // AddExaminationWithEntry has committed by then.
    FbTransaction ro(db_, FbTransactionKind::ReadCommitted, true);
    FbStatement q(db_, ro, sql);
    for (const auto& [name, value] : ints) q.SetInt(name, value);
    Rows rows;
    for (q.Open(); !q.Eof(); q.Next()) {
      std::vector<std::string> row;
      // A null is written as "<null>", which keeps it apart from an empty text in the expected
      // rows: a patient stored without a country must give "<null>" there, and "" would fail the
      // comparison. The other types come as GetString writes them, for example "true" for a
      // boolean and "1.500000" for 1.5.
      for (int i = 0; i < q.FieldCount(); ++i)
        row.push_back(q.IsNull(i) ? "<null>" : q.GetString(i));
      rows.push_back(std::move(row));
    }
    return rows;
  }

  // Keeps the first field of each row and drops the others, in the order the query gives the rows;
  // a caller that compares with a fixed list therefore sorts in the query or afterwards.
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> values;
    for (auto& row : Query(sql)) values.push_back(row.at(0));
    return values;
  }

  // For queries that give one number. No row at all throws from at(), and a null, which arrives as
  // "<null>", throws from stoll, so a query that finds nothing fails the test instead of passing
  // as zero.
  std::int64_t Scalar(const std::string& sql, const std::vector<std::pair<std::string, std::int64_t>>& ints = {}) {
    return std::stoll(Query(sql, ints).at(0).at(0));
  }

  // Runs one statement with text and integer parameters on its own write
  // transaction; returns the first field of its row, if it has one.
  std::string Call(const std::string& sql, const std::map<std::string, std::string>& texts = {},
                   const std::map<std::string, std::int64_t>& ints = {}) {
    // An error thrown while the statement runs leaves before Commit is reached. The test of the
    // check constraints relies on that exception coming through to its EXPECT_THROW.
    FbTransaction rw(db_, FbTransactionKind::Concurrency);
    rw.Start();
    FbStatement q(db_, rw, sql);
    for (const auto& [name, value] : texts) q.SetString(name, value);
    for (const auto& [name, value] : ints) q.SetInt(name, value);
    // Open serves the three kinds of statement the tests pass: a select from a procedure, an
    // execute procedure, and a plain insert or update.
    q.Open();
    // A plain insert or update has no fields, hence the check before a field is asked for; the
    // result is then an empty string. The value is taken before Close, while the row is still
    // there. For the procedures that add something it is the new id, as text, which callers turn
    // back with stoll.
    std::string result = (!q.Eof() && q.FieldCount() > 0) ? q.GetString(q.FieldName(0)) : std::string();
    q.Close();
    rw.Commit();
    return result;
  }

  // Stores a patient with fixed details and returns the id the procedure gave. An empty `country`
  // is passed on as an empty text; that the archive stores it as null is the procedure's doing,
  // which a test below checks. Any other code must exist in COUNTRY, since PATIENT2COUNTRY_FK
  // refers to it.
  std::int64_t AddPatient(const std::string& name, const std::string& country) {
    std::map<std::string, std::string> p = {
        {"PRIVATE_CODE", "П-1"}, {"NAME", name},       {"SEX", "M"},     {"COUNTRY_ID", country},
        {"CITY", "Минск"},       {"ADDRESSLINE1", "ул. Ленина"},         {"ADDRESSLINE2", ""},
        {"POSTAL_CODE", "220000"}, {"PHONE1", "+375 17 000"}, {"PHONE2", ""}, {"MOBILE", ""}, {"EMAIL", "a@b.by"}};
    FbTransaction rw(db_, FbTransactionKind::Concurrency);
    rw.Start();
    FbStatement q(db_, rw,
                  "select * from \"spAddPatient1\"(:PRIVATE_CODE, :NAME, :SEX, :BIRTHDATE, :COUNTRY_ID, :CITY, "
                  ":ADDRESSLINE1, :ADDRESSLINE2, :POSTAL_CODE, :PHONE1, :PHONE2, :MOBILE, :EMAIL)");
    for (const auto& [k, v] : p) q.SetString(k, v);
    // Dates are passed as a count of days from 1899-12-30, as the datediff in the modify test
    // confirms; 25000 is 11 June 1968.
    q.SetDate("BIRTHDATE", 25000);
    q.Open();
    // The id is a field of the open row, so it is read before the statement is closed and the
    // transaction committed.
    std::int64_t id = q.GetInt64("PATIENT_ID");
    q.Close();
    rw.Commit();
    return id;
  }

  // An examination with one entry carrying `marks` reference-point rows and
  // as many P-wave rows, and one signal.
  std::int64_t AddExaminationWithEntry(std::int64_t patient, int marks, std::int64_t* entryOut = nullptr) {
    // One transaction for the examination and all that hangs on it. The order follows the foreign
    // keys: the examination's id is needed for the entry, and the entry's id for the marks, P
    // waves and signal. An error on the way throws before the commit at the end.
    FbTransaction rw(db_, FbTransactionKind::Concurrency);
    rw.Start();
    FbStatement ex(db_, rw,
                   "select * from \"spAddExamination1\"(:PATIENT_ID, :CREATION_DATE, :LEAD_SYSTEM, :DOCTOR_ID, "
                   ":ANAMNESIS_PROBLEM, :DIAGNOSE, :COMMENT, :CONCLUSION)");
    ex.SetInt("PATIENT_ID", patient);
    ex.SetDateTime("CREATION_DATE", 45000.5);
    ex.SetString("LEAD_SYSTEM", "S");
    // An examination may have no doctor: the foreign key lets a null through, and the read-back
    // test expects "<null>" in this field.
    ex.SetNull("DOCTOR_ID");
    ex.SetInt("ANAMNESIS_PROBLEM", 3);
    ex.SetString("DIAGNOSE", "ИБС");
    ex.SetString("COMMENT", "");
    ex.SetTextBlob("CONCLUSION", "Заключение");
    ex.Open();
    std::int64_t exam = ex.GetInt64("EXAMINATION_ID");
    ex.Close();

    FbStatement en(db_, rw,
                   "execute procedure \"spAddExaminationEntry\"(:EXAMINATION_ID, :CREATION_DATE, :METHOD, "
                   ":AP_SYST, :AP_DYAST, :HR, :HR7, :HR8, :QT_T, :DQT_T, :DQRS_T, :DQT_TIME_T, :DTPTE_T, :DJT_T, "
                   ":ASR, :DC, :AC, :FQRS, :ALPHAQRS_T, :SRRP, :T_ONSET, :T_SLOPE, :VAR_T_AMP, :VAR_T_DUR, "
                   ":CONCLUSION, :CONCLUSION7, :CONCLUSION8, :P_AMP_2, :IAB, :P_DISP, :P_TFV_V1, :P_ALPHA, "
                   ":PR_T, :MVP_SCORE)");
    // The 34 parameters of the procedure are set by type: 23 integers here, then 6 doubles, 3 text
    // blobs, the examination's id and the date. A parameter added to the statement must be added
    // to one of these groups as well. The shared values come back in the read-back test as HR "60"
    // and DC "1.500000".
    for (const char* n : {"METHOD", "AP_SYST", "AP_DYAST", "HR", "HR7", "HR8", "QT_T", "DQT_T", "DQRS_T",
                          "DQT_TIME_T", "DTPTE_T", "DJT_T", "FQRS", "ALPHAQRS_T", "SRRP", "VAR_T_AMP", "VAR_T_DUR",
                          "P_AMP_2", "IAB", "P_DISP", "P_ALPHA", "PR_T", "MVP_SCORE"})
      en.SetInt(n, 60);
    for (const char* n : {"ASR", "DC", "AC", "T_ONSET", "T_SLOPE", "P_TFV_V1"}) en.SetDouble(n, 1.5);
    for (const char* n : {"CONCLUSION", "CONCLUSION7", "CONCLUSION8"}) en.SetTextBlob(n, "Текст");
    en.SetInt("EXAMINATION_ID", exam);
    en.SetDateTime("CREATION_DATE", 45000.5);
    en.Execute();
    // An execute procedure gives its single output row through Execute itself, so the new id is
    // read here without an Open.
    std::int64_t entry = en.GetInt64("EXAMINATION_ENTRY_ID");

    FbStatement rp(db_, rw,
                   "execute procedure \"spAddRefPoints\"(:EXAMINATION_ENTRY_ID, :PBEG, :PEND, :QWAVE, :TEND)");
    FbStatement pw(db_, rw,
                   "execute procedure \"spAdd_P_Wave\"(:EXAMINATION_ENTRY_ID, :LEAD_NUMB, :P_AMP_1, :P_DUR_1, "
                   ":P_AMP_2, :P_DUR_2)");
    // The two statements are prepared once and run again with new values. For k = 2 the mark gets
    // 200 in its four fields, and the P wave gets lead number 2 and 2 in its four measures. The
    // lead number thus tells the order in which the waves were stored, which the order test reads
    // back. With `marks` 0 the entry has neither.
    for (int k = 0; k < marks; ++k) {
      rp.SetInt("EXAMINATION_ENTRY_ID", entry);
      for (const char* n : {"PBEG", "PEND", "QWAVE", "TEND"}) rp.SetInt(n, 100 * k);
      rp.Execute();
      pw.SetInt("EXAMINATION_ENTRY_ID", entry);
      pw.SetInt("LEAD_NUMB", k);
      for (const char* n : {"P_AMP_1", "P_DUR_1", "P_AMP_2", "P_DUR_2"}) pw.SetInt(n, k);
      pw.Execute();
    }
    FbStatement sg(db_, rw,
                   "execute procedure \"spAddSignal\"(:EXAMINATION_ENTRY_ID, :NAME, :SAMPLING, :ECG, "
                   ":SAMPLE_LENGTH, :STATUS)");
    sg.SetInt("EXAMINATION_ENTRY_ID", entry);
    sg.SetString("NAME", "0");
    sg.SetInt("SAMPLING", 1000);
    // The length is given because the bytes hold zeros: built from the literal alone, the string
    // would end after its first byte. The 7 bytes are 04, three zeros and "xyz"; the read-back
    // test compares them all, so a blob cut at a zero is noticed.
    sg.SetBlob("ECG", std::string("\x04\0\0\0xyz", 7));
    sg.SetInt("SAMPLE_LENGTH", 1);
    sg.SetInt("STATUS", 1);
    sg.Execute();
    rw.Commit();
    // The entry's id is handed out after the commit, and just to callers that asked for it; the
    // examination's id is the return value.
    if (entryOut) *entryOut = entry;
    return exam;
  }

  fs::path path_;
  FbDatabase db_;
};

TEST_F(ArchiveTest, CatalogueHoldsEveryObjectOfTheSchema) {
  // Listed in the order of the character codes, as the query sorts them. The underscore comes
  // after the capital letters, so GEN_PATIENT_ID stands before GEN_P_WAVE_ID; the table list below
  // has PATIENT2MEDGROUP before P_WAVE for the same reason.
  const std::vector<std::string> generators = Words(
      "GEN_DOCTOR_ID GEN_EXAMINATION_ENTRY_ID GEN_EXAMINATION_ID GEN_MEDICAL_GROUP_ID GEN_PATIENT_ID "
      "GEN_P_WAVE_ID GEN_REFPOINTS_ID GEN_SIGNAL_ID");
  EXPECT_EQ(Column("select trim(RDB$GENERATOR_NAME) from RDB$GENERATORS where coalesce(RDB$SYSTEM_FLAG, 0) = 0 "
                   "order by 1"),
            generators);

  // Views are kept in the same system table as tables, and the condition on RDB$VIEW_BLR leaves
  // them out. The system flag may be null for a user's object, hence the coalesce; trim takes off
  // the blanks that pad the names.
  EXPECT_EQ(Column("select trim(RDB$RELATION_NAME) from RDB$RELATIONS where coalesce(RDB$SYSTEM_FLAG, 0) = 0 "
                   "and RDB$VIEW_BLR is null order by 1"),
            Words("COUNTRY DBVERSION DOCTOR EXAMINATION EXAMINATION_ENTRY MEDICAL_CENTRE MEDICAL_GROUP PATIENT "
                  "PATIENT2MEDGROUP P_WAVE REFPOINTS SIGNAL"));

  // Trigger types: 1 before insert, 3 before update.
  Rows triggers = Query(
      "select trim(RDB$TRIGGER_NAME), trim(RDB$RELATION_NAME), RDB$TRIGGER_TYPE, RDB$TRIGGER_SEQUENCE, "
      "RDB$TRIGGER_INACTIVE from RDB$TRIGGERS where coalesce(RDB$SYSTEM_FLAG, 0) = 0 and RDB$TRIGGER_NAME not in "
      "(select RDB$TRIGGER_NAME from RDB$CHECK_CONSTRAINTS) order by 1");
  // The engine carries out a CHECK constraint through triggers of its own, which the query leaves
  // out by way of RDB$CHECK_CONSTRAINTS. The last two fields are the firing position and the
  // inactive flag, 0 meaning active. EXAMINATION and EXAMINATION_ENTRY have no trigger here, so a
  // plain insert into either must bring its own id, as the check test does.
  EXPECT_EQ(triggers, (Rows{{"DOCTOR_BI0", "DOCTOR", "1", "0", "0"},
                            {"MEDICAL_GROUP_BI0", "MEDICAL_GROUP", "1", "0", "0"},
                            {"PATIENT_BI0", "PATIENT", "1", "0", "0"},
                            {"PATIENT_BU0", "PATIENT", "3", "0", "0"},
                            {"P_WAVE_BI0", "P_WAVE", "1", "0", "0"},
                            {"REFPOINTS_BI0", "REFPOINTS", "1", "0", "0"},
                            {"SIGNAL_BI0", "SIGNAL", "1", "0", "0"}}));

  std::vector<std::string> procedures = Words(
      "spAddDoctor1 spAddDoctor2 spAddExamination1 spAddExamination2 spAddExaminationEntry spAddMedicalGroup1 "
      "spAddMedicalGroup2 spAddPatient1 spAddPatient2 spAddPatientToGroup spAddRefPoints spAdd_P_Wave spAddSignal "
      "spDeleteDoctor spDeleteExamination spDeleteExaminationEntry spDeleteMedicalGroup spDeletePatient "
      "spDeletePatientFromGroup spGetCountries spGetDbVersion spGetDoctor spGetDoctors spGetExamination "
      "spGetExaminationEntries spGetGroupsForPatient spGetMedicalCentre spGetMedicalGroup spGetMedicalGroups "
      "spGetPatient spGetRefPoints spGet_P_Wave spGetSignals spModifyDoctor spModifyExamination "
      "spModifyExaminationEntry spModifyMedicalCentre spModifyMedicalGroup spModifyPatient spModifyRefPoints "
      "spModify_P_Wave");
  // Guards the list above against a slip in its typing: a name lost there would otherwise show up
  // only as a puzzling difference from the archive.
  ASSERT_EQ(procedures.size(), 41u);
  std::vector<std::string> stored =
      Column("select trim(RDB$PROCEDURE_NAME) from RDB$PROCEDURES where coalesce(RDB$SYSTEM_FLAG, 0) = 0");
  // Both lists are sorted here by the same comparison, so neither the order they are written in
  // nor the database's own ordering of mixed-case names matters.
  std::sort(procedures.begin(), procedures.end());
  std::sort(stored.begin(), stored.end());
  EXPECT_EQ(stored, procedures) << "quoted, case-sensitive names";

  Rows constraints = Query(
      "select trim(c.RDB$CONSTRAINT_NAME), trim(c.RDB$CONSTRAINT_TYPE), trim(c.RDB$RELATION_NAME), "
      "coalesce(trim(r.RDB$DELETE_RULE), ''), coalesce(trim(r.RDB$UPDATE_RULE), '') "
      "from RDB$RELATION_CONSTRAINTS c left join RDB$REF_CONSTRAINTS r on r.RDB$CONSTRAINT_NAME = "
      "c.RDB$CONSTRAINT_NAME where c.RDB$CONSTRAINT_TYPE in ('PRIMARY KEY', 'FOREIGN KEY', 'CHECK') order by 1");
  // The two rules come from the left join, so they are filled for foreign keys and empty for the
  // rest. Deletion cascades along all the foreign keys but PATIENT2COUNTRY_FK, where the patient
  // stays and loses the country. EXAM_TO_DOCTOR_FK cascades too: deleting a DOCTOR row would take
  // its examinations along, whereas spDeleteDoctor keeps the row and just hides it from the list.
  EXPECT_EQ(constraints,
            (Rows{{"COUNTRY_PK", "PRIMARY KEY", "COUNTRY", "", ""},
                  {"DBVERSION_PK", "PRIMARY KEY", "DBVERSION", "", ""},
                  {"DOCTOR_PK", "PRIMARY KEY", "DOCTOR", "", ""},
                  {"EXAMINATION_CHK_LEAD_SYSTEM", "CHECK", "EXAMINATION", "", ""},
                  {"EXAMINATION_ENTRY_PK", "PRIMARY KEY", "EXAMINATION_ENTRY", "", ""},
                  {"EXAMINATION_PK", "PRIMARY KEY", "EXAMINATION", "", ""},
                  {"EXAM_ENTRY_TO_EXAM_FK", "FOREIGN KEY", "EXAMINATION_ENTRY", "CASCADE", "RESTRICT"},
                  {"EXAM_TO_DOCTOR_FK", "FOREIGN KEY", "EXAMINATION", "CASCADE", "RESTRICT"},
                  {"EXAM_TO_PATIENT_FK", "FOREIGN KEY", "EXAMINATION", "CASCADE", "RESTRICT"},
                  {"MEDICAL_CENTRE_PK", "PRIMARY KEY", "MEDICAL_CENTRE", "", ""},
                  {"MEDICAL_GROUP_PK", "PRIMARY KEY", "MEDICAL_GROUP", "", ""},
                  {"P2MG_TO_MEDGROUP_FK", "FOREIGN KEY", "PATIENT2MEDGROUP", "CASCADE", "RESTRICT"},
                  {"P2MG_TO_PATIENT_FK", "FOREIGN KEY", "PATIENT2MEDGROUP", "CASCADE", "RESTRICT"},
                  {"PATIENT2COUNTRY_FK", "FOREIGN KEY", "PATIENT", "SET NULL", "CASCADE"},
                  {"PATIENT2MEDGROUP_PK", "PRIMARY KEY", "PATIENT2MEDGROUP", "", ""},
                  {"PATIENT_CHK_SEX", "CHECK", "PATIENT", "", ""},
                  {"PATIENT_PK", "PRIMARY KEY", "PATIENT", "", ""},
                  {"PW_TO_EXAM_ENTRY_FK", "FOREIGN KEY", "P_WAVE", "CASCADE", "RESTRICT"},
                  {"P_WAVE_PK", "PRIMARY KEY", "P_WAVE", "", ""},
                  {"REFPOINTS_PK", "PRIMARY KEY", "REFPOINTS", "", ""},
                  {"RP_TO_EXAM_ENTRY_FK", "FOREIGN KEY", "REFPOINTS", "CASCADE", "RESTRICT"},
                  {"SIGNAL_PK", "PRIMARY KEY", "SIGNAL", "", ""},
                  {"SIG_TO_EXAM_ENTRY_FK", "FOREIGN KEY", "SIGNAL", "CASCADE", "RESTRICT"}}));

  // In LIKE the underscore stands for exactly one character, so the pattern takes names that end
  // in IDX and one more, such as PATIENT_IDX5, and would pass over a PATIENT_IDX10. The join gives
  // one row per indexed column, so an index on two columns would appear twice.
  Rows indexes = Query(
      "select trim(i.RDB$INDEX_NAME), trim(i.RDB$RELATION_NAME), trim(s.RDB$FIELD_NAME) from RDB$INDICES i "
      "join RDB$INDEX_SEGMENTS s on s.RDB$INDEX_NAME = i.RDB$INDEX_NAME where trim(i.RDB$INDEX_NAME) like '%IDX_' "
      "order by 1");
  EXPECT_EQ(indexes, (Rows{{"COUNTRY_IDX1", "COUNTRY", "NAME"},
                           {"DOCTOR_IDX1", "DOCTOR", "NAME"},
                           {"PATIENT_IDX1", "PATIENT", "NAME"},
                           {"PATIENT_IDX2", "PATIENT", "PRIVATE_CODE"},
                           {"PATIENT_IDX3", "PATIENT", "BIRTHDATE"},
                           {"PATIENT_IDX4", "PATIENT", "ADDRESSLINE1"},
                           {"PATIENT_IDX5", "PATIENT", "PHONE1"}}));
}

TEST_F(ArchiveTest, DatabaseAndColumnsUseWin1251WithCyrillicOrdering) {
  EXPECT_EQ(Query("select MON$PAGE_SIZE, MON$SQL_DIALECT from MON$DATABASE"), (Rows{{"4096", "3"}}));
  EXPECT_EQ(Column("select trim(RDB$CHARACTER_SET_NAME) from RDB$DATABASE"), std::vector<std::string>{"WIN1251"});
  // Every CHAR and VARCHAR column of the schema, with the collation it was given.
  Rows text = Query(
      "select trim(rf.RDB$RELATION_NAME) || '.' || trim(rf.RDB$FIELD_NAME), trim(cs.RDB$CHARACTER_SET_NAME), "
      "trim(co.RDB$COLLATION_NAME) from RDB$RELATION_FIELDS rf "
      "join RDB$RELATIONS r on r.RDB$RELATION_NAME = rf.RDB$RELATION_NAME and coalesce(r.RDB$SYSTEM_FLAG, 0) = 0 "
      "join RDB$FIELDS f on f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE and f.RDB$FIELD_TYPE in (14, 37) "
      "join RDB$CHARACTER_SETS cs on cs.RDB$CHARACTER_SET_ID = f.RDB$CHARACTER_SET_ID "
      "join RDB$COLLATIONS co on co.RDB$CHARACTER_SET_ID = f.RDB$CHARACTER_SET_ID "
      "and co.RDB$COLLATION_ID = coalesce(rf.RDB$COLLATION_ID, f.RDB$COLLATION_ID, 0)");
  // The count also keeps the loop below from passing on an empty result. A new text column in the
  // schema changes it. Field types 14 and 37 are CHAR and VARCHAR; the collation is the column's
  // own where it has one, else that of its field definition, else the character set's first.
  EXPECT_EQ(text.size(), 23u);
  for (const auto& row : text) {
    EXPECT_EQ(row[1], "WIN1251") << row[0];
    EXPECT_EQ(row[2], "PXW_CYRL") << row[0];
  }
  // Measurement columns default to NotDefined.
  EXPECT_EQ(Scalar("select count(*) from RDB$RELATION_FIELDS where RDB$RELATION_NAME = 'EXAMINATION_ENTRY' "
                   "and RDB$DEFAULT_SOURCE = 'DEFAULT 999999999'"),
            28);
}

TEST_F(ArchiveTest, HoldsTheCountriesInTheirOrderAndTheVersionRow) {
  // No ORDER BY on purpose of the check: the rows are wanted as the table gives them, to be
  // compared with the order of kCountryCodes.
  Rows countries = Query("select COUNTRY_ID, NAME from COUNTRY");
  std::vector<std::string> codes;
  std::set<std::string> names;
  for (const auto& row : countries) {
    codes.push_back(row[0]);
    names.insert(row[1]);
    EXPECT_FALSE(row[1].empty()) << row[0];
  }
  EXPECT_EQ(codes, Words(kCountryCodes)) << "239 rows in insertion order";
  // The set drops repeated names, so its size equals the number of rows only if no two countries
  // share a name.
  EXPECT_EQ(names.size(), 239u) << "every name differs";
  // A name with an apostrophe shows that the quoting in the creation script came through, and
  // Cyrillic text that its character set did. The codes sort CI before RU, which gives the order
  // of the two rows.
  EXPECT_EQ(Query("select NAME from COUNTRY where COUNTRY_ID in ('RU', 'CI') order by COUNTRY_ID"),
            (Rows{{"Кот-д'Ивуар"}, {"Россия"}}));
  // The procedure gives three countries of the 239 in the table. A patient's country is held to
  // the table by the foreign key, not to this short list.
  EXPECT_EQ(Query("select * from \"spGetCountries\""),
            (Rows{{"BY", "Беларусь"}, {"RU", "Россия"}, {"UA", "Украина"}}));
  EXPECT_EQ(Query("select * from \"spGetDbVersion\""), (Rows{{"ZELMORA8", "3", "0"}}));
}

TEST_F(ArchiveTest, DoctorsAreFoundByNameUntilMarkedDeleted) {
  // The procedure returns the doctor's id, which Call gives back as text; equal texts therefore
  // mean the same row was used again.
  const std::string add = "select * from \"spAddDoctor1\"(:NAME)";
  std::string first = Call(add, {{"NAME", "Иванов И.И."}});
  EXPECT_EQ(Call(add, {{"NAME", "Иванов И.И."}}), first) << "an active doctor of that name is reused";
  EXPECT_EQ(Scalar("select count(*) from DOCTOR"), 1);
  std::string other = Call(add, {{"NAME", "Абрамова А.А."}});
  EXPECT_EQ(Query("select * from \"spGetDoctors\""),
            (Rows{{other, "Абрамова А.А."}, {first, "Иванов И.И."}})) << "ordered by name";

  Call("execute procedure \"spDeleteDoctor\"(:DOCTOR_ID)", {}, {{"DOCTOR_ID", std::stoll(first)}});
  // After the deletion the doctor is gone from the list but still found by his id, so an
  // examination that refers to him can go on showing his name. This is why deletion marks the row
  // instead of removing it.
  EXPECT_EQ(Query("select * from \"spGetDoctors\""), (Rows{{other, "Абрамова А.А."}}));
  EXPECT_EQ(Query("select * from \"spGetDoctor\"(:DOCTOR_ID)", {{"DOCTOR_ID", std::stoll(first)}}),
            (Rows{{"Иванов И.И."}})) << "a deleted doctor keeps his name";
  // The search for a doctor of the same name passes over deleted ones: the name now gets a second
  // row with a new id, and the old row stays deleted.
  std::string again = Call(add, {{"NAME", "Иванов И.И."}});
  EXPECT_NE(again, first) << "a deleted doctor's name makes a new doctor";

  Call("execute procedure \"spModifyDoctor\"(:DOCTOR_ID, :NAME)", {{"NAME", "Иванова И.И."}},
       {{"DOCTOR_ID", std::stoll(again)}});
  EXPECT_EQ(Query("select * from \"spGetDoctor\"(:DOCTOR_ID)", {{"DOCTOR_ID", std::stoll(again)}}),
            (Rows{{"Иванова И.И."}}));
  // The trigger numbers a row inserted without an id.
  Call("insert into DOCTOR (NAME) values (:NAME)", {{"NAME", "Без номера"}});
  EXPECT_EQ(Scalar("select count(*) from DOCTOR where DOCTOR_ID is null"), 0);
}

TEST_F(ArchiveTest, GroupMembershipIsAHistoryOfRows) {
  std::int64_t patient = AddPatient("Петров", "RU");
  std::string cardio = Call("select * from \"spAddMedicalGroup1\"(:NAME)", {{"NAME", "Кардиология"}});
  std::string other = Call("select * from \"spAddMedicalGroup1\"(:NAME)", {{"NAME", "Аритмии"}});
  // The same pair is added, removed and added again below. Removal sets a date on the membership
  // row, and the second adding makes a new row beside the closed one.
  const std::map<std::string, std::int64_t> pair = {{"PATIENT_ID", patient}, {"MEDICAL_GROUP_ID", std::stoll(cardio)}};

  Call("execute procedure \"spAddPatientToGroup\"(:PATIENT_ID, :MEDICAL_GROUP_ID)", {}, pair);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));  // membership rows are keyed by their time
  Call("execute procedure \"spDeletePatientFromGroup\"(:PATIENT_ID, :MEDICAL_GROUP_ID)", {}, pair);
  EXPECT_TRUE(Query("select * from \"spGetGroupsForPatient\"(:PATIENT_ID)", {{"PATIENT_ID", patient}}).empty());
  Call("execute procedure \"spAddPatientToGroup\"(:PATIENT_ID, :MEDICAL_GROUP_ID)", {}, pair);

  // Oldest first: the closed membership has a DELETION_DATE, so "is null" gives "false", and the
  // one made by the second adding gives "true". A procedure that reopened the old row would leave
  // a single row here.
  EXPECT_EQ(Query("select DELETION_DATE is null from PATIENT2MEDGROUP order by CREATION_DATE"),
            (Rows{{"false"}, {"true"}}));
  EXPECT_EQ(Query("select * from \"spGetGroupsForPatient\"(:PATIENT_ID)", {{"PATIENT_ID", patient}}),
            (Rows{{cardio, "Кардиология"}})) << "listed once";

  Call("execute procedure \"spDeleteMedicalGroup\"(:MEDICAL_GROUP_ID)", {}, {{"MEDICAL_GROUP_ID", std::stoll(other)}});
  // A deleted group behaves as a deleted doctor does: it leaves the list, while its name can still
  // be read by its id.
  EXPECT_EQ(Query("select * from \"spGetMedicalGroups\""), (Rows{{cardio, "Кардиология"}}));
  EXPECT_EQ(Query("select * from \"spGetMedicalGroup\"(:MEDICAL_GROUP_ID)", {{"MEDICAL_GROUP_ID", std::stoll(other)}}),
            (Rows{{"Аритмии"}}));
}

TEST_F(ArchiveTest, MedicalCentreKeepsOneRow) {
  const std::string modify = "execute procedure \"spModifyMedicalCentre\"(:NAME, :DESCRIPTION)";
  // The first call is made on a fresh archive, so the procedure must work there without any
  // preparation. The second must replace what the first stored: the comparison is with exactly one
  // row, so an added row would fail it as surely as an old text.
  Call(modify, {{"NAME", "Центр"}, {"DESCRIPTION", "Первый"}});
  EXPECT_EQ(Query("select * from \"spGetMedicalCentre\""), (Rows{{"Центр", "Первый"}}));
  Call(modify, {{"NAME", "Клиника"}, {"DESCRIPTION", "Второй"}});
  EXPECT_EQ(Query("select * from \"spGetMedicalCentre\""), (Rows{{"Клиника", "Второй"}}));
}

TEST_F(ArchiveTest, AnEmptyCountryCodeIsStoredAsNullOnAddAndModify) {
  std::int64_t none = AddPatient("Без страны", "");
  std::int64_t ru = AddPatient("Из России", "RU");
  EXPECT_EQ(Query("select COUNTRY_ID from PATIENT order by PATIENT_ID"), (Rows{{"<null>"}, {"RU"}}));

  // The call is written out here because Call binds texts and integers only, while BIRTHDATE needs
  // SetDate. Each parameter of the statement has to be given, as the procedure writes the whole
  // patient: fields passed empty here replace what AddPatient had stored.
  std::map<std::string, std::string> p = {
      {"PRIVATE_CODE", "X"}, {"NAME", "Из России"}, {"SEX", "F"}, {"COUNTRY_ID", ""}, {"CITY", ""},
      {"ADDRESSLINE1", ""}, {"ADDRESSLINE2", ""}, {"POSTAL_CODE", ""}, {"PHONE1", ""}, {"PHONE2", ""},
      {"MOBILE", ""}, {"EMAIL", ""}};
  FbTransaction rw(db_, FbTransactionKind::Concurrency);
  rw.Start();
  FbStatement q(db_, rw,
                "execute procedure \"spModifyPatient\"(:PATIENT_ID, :PRIVATE_CODE, :NAME, :SEX, :BIRTHDATE, "
                ":COUNTRY_ID, :CITY, :ADDRESSLINE1, :ADDRESSLINE2, :POSTAL_CODE, :PHONE1, :PHONE2, :MOBILE, :EMAIL)");
  for (const auto& [k, v] : p) q.SetString(k, v);
  q.SetInt("PATIENT_ID", ru);
  q.SetDate("BIRTHDATE", 26000);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));  // so the update time differs
  q.Execute();
  rw.Commit();
  // The birth date is turned back into the number given to SetDate: 26000 days after 1899-12-30 is
  // 8 March 1971. The last field compares the two times of the row, which is why the call above
  // waited a few milliseconds.
  EXPECT_EQ(Query("select COUNTRY_ID, SEX, datediff(day from date '1899-12-30' to BIRTHDATE), "
                  "UPDATE_DATE > CREATION_DATE from PATIENT where PATIENT_ID = :PATIENT_ID",
                  {{"PATIENT_ID", ru}}),
            (Rows{{"<null>", "F", "26000", "true"}}));
  // The patient that was not modified keeps the city and postal code of AddPatient, so the change
  // went to one row; the null country also comes through the reading procedure as a null.
  EXPECT_EQ(Query("select NAME, COUNTRY_ID, CITY, POSTAL_CODE from \"spGetPatient\"(:PATIENT_ID)",
                  {{"PATIENT_ID", none}}),
            (Rows{{"Без страны", "<null>", "Минск", "220000"}}));
}

TEST_F(ArchiveTest, ChecksRefuseUnknownSexAndLeadSystem) {
  // The other values are acceptable, and the trigger supplies the id, so the sex is what the
  // insert can be refused for.
  EXPECT_THROW(Call("insert into PATIENT (NAME, SEX, BIRTHDATE) values ('X', 'X', current_date)"), FbError);
  // A real patient is needed: with an id that does not exist the foreign key would refuse the
  // insert below, and the test would pass without the lead system having been checked.
  std::int64_t patient = AddPatient("Сидоров", "");
  EXPECT_THROW(Call("insert into EXAMINATION (EXAMINATION_ID, PATIENT_ID, LEAD_SYSTEM) values (1, :P, 'Q')", {},
                    {{"P", patient}}),
               FbError);
}

TEST_F(ArchiveTest, MarksAndPWavesComeBackInTheOrderStored) {
  std::int64_t patient = AddPatient("Порядок", "");
  std::int64_t entry = 0;
  // Twelve rows take the ids past one digit, where the order of numbers and the order of texts
  // part.
  AddExaminationWithEntry(patient, 12, &entry);
  // Reshuffle the rows physically: the procedures must still give them by id.
  Call("update REFPOINTS set TEND = TEND + 1 where mod(REFPOINTS_ID, 2) = 0");
  Call("update P_WAVE set P_DUR_2 = P_DUR_2 + 1 where mod(P_WAVE_ID, 3) = 0");
  std::vector<std::string> marks, waves;
  for (auto& row : Query("select REFPOINTS_ID from \"spGetRefPoints\"(:EXAMINATION_ENTRY_ID)",
                         {{"EXAMINATION_ENTRY_ID", entry}}))
    marks.push_back(row[0]);
  for (auto& row : Query("select LEAD_NUMB from \"spGet_P_Wave\"(:EXAMINATION_ENTRY_ID)",
                         {{"EXAMINATION_ENTRY_ID", entry}}))
    waves.push_back(row[0]);
  ASSERT_EQ(marks.size(), 12u);
  // The ids arrive as text and are compared as numbers: as text "10" would come before "9", and a
  // right order would be taken for a wrong one.
  EXPECT_TRUE(std::is_sorted(marks.begin(), marks.end(),
                             [](const std::string& a, const std::string& b) { return std::stoll(a) < std::stoll(b); }));
  // The lead numbers were counted up from 0 as the waves were stored, so this list is the order of
  // storing.
  EXPECT_EQ(waves, Words("0 1 2 3 4 5 6 7 8 9 10 11"));
}

TEST_F(ArchiveTest, DeletingAPatientRemovesEverythingOfHisInOneStatement) {
  // Two patients get the same kind of data, so that the counts at the end show both that
  // everything of the one is gone and that nothing of the other went with it.
  std::int64_t patient = AddPatient("Удаляемый", "BY");
  std::int64_t keep = AddPatient("Остающийся", "BY");
  AddExaminationWithEntry(patient, 3);
  AddExaminationWithEntry(keep, 3);
  std::string group = Call("select * from \"spAddMedicalGroup1\"(:NAME)", {{"NAME", "Г"}});
  Call("execute procedure \"spAddPatientToGroup\"(:PATIENT_ID, :MEDICAL_GROUP_ID)", {},
       {{"PATIENT_ID", patient}, {"MEDICAL_GROUP_ID", std::stoll(group)}});

  // A single call: the rows below the patient go by the cascading foreign keys, from PATIENT to
  // EXAMINATION and PATIENT2MEDGROUP, from EXAMINATION to EXAMINATION_ENTRY, and from there to
  // REFPOINTS, P_WAVE and SIGNAL.
  Call("execute procedure \"spDeletePatient\"(:PATIENT_ID)", {}, {{"PATIENT_ID", patient}});
  // What is left belongs to the other patient.
  const std::map<std::string, int> left = {{"PATIENT", 1}, {"EXAMINATION", 1}, {"EXAMINATION_ENTRY", 1},
                                           {"REFPOINTS", 3}, {"P_WAVE", 3}, {"SIGNAL", 1},
                                           {"PATIENT2MEDGROUP", 0}};
  // The numbers are what one AddExaminationWithEntry with 3 marks stores: one examination, one
  // entry, three marks, three P waves and one signal. Memberships drop to 0 because only the
  // deleted patient was put in the group.
  for (const auto& [table, rows] : left) EXPECT_EQ(Scalar("select count(*) from " + table), rows) << table;
}

TEST_F(ArchiveTest, ExaminationAndEntriesReadBackThroughTheirProcedures) {
  std::int64_t patient = AddPatient("Читаемый", "");
  std::int64_t entry = 0;
  std::int64_t exam = AddExaminationWithEntry(patient, 1, &entry);
  EXPECT_EQ(Query("select PATIENT_ID, LEAD_SYSTEM, DOCTOR_ID, DIAGNOSE, CONCLUSION from \"spGetExamination\""
                  "(:EXAMINATION_ID)",
                  {{"EXAMINATION_ID", exam}}),
            (Rows{{std::to_string(patient), "S", "<null>", "ИБС", "Заключение"}}));
  EXPECT_EQ(Query("select EXAMINATION_ENTRY_ID, HR, DC, CONCLUSION8 from \"spGetExaminationEntries\""
                  "(:EXAMINATION_ID)",
                  {{"EXAMINATION_ID", exam}}),
            (Rows{{std::to_string(entry), "60", "1.500000", "Текст"}}));
  // The signal's bytes must come back whole, zeros included, so the expected value is again built
  // with its length.
  EXPECT_EQ(Query("select NAME, SAMPLING, ECG, STATUS from \"spGetSignals\"(:EXAMINATION_ENTRY_ID)",
                  {{"EXAMINATION_ENTRY_ID", entry}}),
            (Rows{{"0", "1000", std::string("\x04\0\0\0xyz", 7), "1"}}));
  // The entry goes first, and its signal with it by the cascade; the examination is still there
  // afterwards and is deleted by its own procedure.
  Call("execute procedure \"spDeleteExaminationEntry\"(:EXAMINATION_ENTRY_ID)", {}, {{"EXAMINATION_ENTRY_ID", entry}});
  EXPECT_EQ(Scalar("select count(*) from SIGNAL"), 0);
  Call("execute procedure \"spDeleteExamination\"(:EXAMINATION_ID)", {}, {{"EXAMINATION_ID", exam}});
  EXPECT_EQ(Scalar("select count(*) from EXAMINATION"), 0);
}

// ---------------------------------------------------------------- creation

// The names in the folder of `archive` other than its own.
std::set<std::string> Beside(const fs::path& archive) {
  // Looks at the folder itself and not into its subfolders: a work folder counts as one name,
  // whatever it holds. The set makes two looks comparable, since a folder is listed in no fixed
  // order. A folder that does not exist throws.
  std::set<std::string> names;
  for (const fs::directory_entry& e : fs::directory_iterator(archive.parent_path()))
    if (e.path().filename() != archive.filename()) names.insert(e.path().filename().string());
  return names;
}

// A creation script of the program's last step alone, its version row: the
// tests of what a creation leaves and removes need no more than the file
// made whole, and the program's script takes seconds on a loaded machine.
constexpr std::string_view kVersionRowOnly =
    "CREATE TABLE DBVERSION (NAME VARCHAR(20), MAJOR INTEGER, MINOR INTEGER)\n;\n"
    "INSERT INTO DBVERSION (NAME, MAJOR, MINOR) VALUES ('ZELMORA8', 6, 0)\n;\n";

// Whether the archive at `path` is whole: it has its version row, which its
// creation writes last.
bool WholeArchive(const fs::path& path) {
  // Attaches with a connection of its own, which is let go on return. A file that is absent or not
  // a database throws here instead of giving false, and the test fails with the engine's message.
  // The count query gives one row even for an empty table, so no end check is needed before
  // reading N.
  FbDatabase db;
  db.Attach(path.string(), "SYSDBA", "masterkey");
  FbTransaction ro(db, FbTransactionKind::ReadCommitted, true);
  FbStatement q(db, ro, "select count(*) N from DBVERSION");
  q.Open();
  return q.GetInt("N") == 1;
}

// A local archive is named only once whole: a script that stops half-way
// leaves nothing under the name, nor beside it.
TEST(ArchiveCreation, AScriptThatStopsHalfWayLeavesNothingUnderTheName) {
  // A folder of its own, so that Beside lists nothing but what this creation may have left.
  fs::create_directories(z8test::TestDir() / "archives");
  fs::path path = z8test::TestDir() / "archives" / "half.fdb";
  std::string script(CreationScript());
  std::size_t at = script.find("CREATE PROCEDURE \"spGetCountries\"");
  ASSERT_NE(at, std::string::npos);
  // The broken statement goes in front of a procedure in the middle of the script, at the start of
  // that statement and closed by a semicolon on its own line as the script's statements are. What
  // stands before it has therefore already been carried out when the creation fails.
  script.insert(at, "CREATE PROCEDURE \"broken\" AS BEGIN NOT SQL; END\n;\n");

  DbCreationHelper helper(FBSettings("", 3050, path.string(), "SYSDBA", "masterkey"), script);
  EXPECT_FALSE(helper.Finished());
  helper.Start();
  helper.Wait();
  EXPECT_TRUE(helper.Finished());
  EXPECT_NE(helper.errorText.find("creation script, statement"), std::string::npos) << helper.errorText;
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(Beside(path).empty());
}

// What lies beside the name of a new local archive when its creation begins
// is not the creation's: an archive the user keeps under the name with
// ".new" after it, a database another tool half made, an empty file, one of
// zeros, a file or link of the user's, a folder or file that only looks like
// a creation's work, another creation under way in the folder. All of it
// stays byte for byte, and the archive is made all the same.
TEST(ArchiveCreation, WhatLiesBesideTheNameOfANewArchiveStaysByteForByte) {
  // Made once and copied into the cases that need a real database. Execute does the work on this
  // thread, so the result can be checked at once without Start and Wait.
  const fs::path whole = z8test::TestDir() / "whole.fdb";
  {
    DbCreationHelper made(FBSettings("", 3050, whole.string(), "SYSDBA", "masterkey"), kVersionRowOnly);
    made.Execute();
    ASSERT_EQ(made.errorText, "");
  }
  // A name that begins as a creation's work folder does, with an ending made up here: the cases
  // below put things under it that no creation made.
  const std::string work = std::string(kCreationWorkPrefix) + "abcdef";
  struct Case {
    const char* what;
    // Puts it beside `archive` in `dir`; the files whose bytes must stay.
    std::function<std::vector<fs::path>(const fs::path& dir)> put;
    bool anotherCreation = false;
  };
  const Case cases[] = {
      {"a whole archive kept as <name>.new",
       [&](const fs::path& dir) {
         fs::copy_file(whole, dir / "a.fdb.new");
         return std::vector<fs::path>{dir / "a.fdb.new"};
       }},
      {"a database half made by another tool",
       [](const fs::path& dir) {
         // Stopping after one table gives a real database without the version row. It is detached
         // before the case returns, so that the engine has finished with the file when its bytes
         // are read for the comparison.
         FbDatabase db;
         db.Create((dir / "a.fdb.new").string(), "SYSDBA", "masterkey", 4096, "WIN1251");
         RunScript(db, SplitScript("CREATE TABLE COUNTRY (COUNTRY_ID CHAR(2))\n;\n"), FbScriptMode::CommitEachDdl,
                   "half");
         db.Detach();
         return std::vector<fs::path>{dir / "a.fdb.new"};
       }},
      {"an empty file",
       [](const fs::path& dir) {
         std::ofstream{dir / "a.fdb.new"};
         return std::vector<fs::path>{dir / "a.fdb.new"};
       }},
      {"a file of zeros",
       [](const fs::path& dir) {
         std::ofstream(dir / "a.fdb.new") << std::string(409600, '\0');
         return std::vector<fs::path>{dir / "a.fdb.new"};
       }},
      {"a link to a file of the user's",
       [](const fs::path& dir) {
         // The file the link points to is returned, as its contents are what could be lost through
         // the link; that the link itself still points there is checked separately after the
         // creation.
         std::ofstream(dir / "elsewhere.txt") << "precious";
         fs::create_symlink(dir / "elsewhere.txt", dir / "a.fdb.new");
         return std::vector<fs::path>{dir / "elsewhere.txt"};
       }},
      {"a folder of a work folder's name that the user made",
       [&](const fs::path& dir) {
         fs::create_directory(dir / work);
         fs::permissions(dir / work, fs::perms::owner_all, fs::perm_options::replace);
         std::ofstream(dir / work / "notes.txt") << "precious";
         return std::vector<fs::path>{dir / work / "notes.txt"};
       }},
      {"a folder of a work folder's name, its marker and file the user's",
       [&](const fs::path& dir) {
         fs::create_directory(dir / work);
         fs::permissions(dir / work, fs::perms::owner_all, fs::perm_options::replace);
         std::ofstream(dir / work / kCreationWorkMarker) << "precious";
         fs::copy_file(whole, dir / work / kCreationWorkFile);
         return std::vector<fs::path>{dir / work / kCreationWorkMarker, dir / work / kCreationWorkFile};
       }},
      {"a folder of a work folder's name, its marker empty",
       [&](const fs::path& dir) {
         fs::create_directory(dir / work);
         fs::permissions(dir / work, fs::perms::owner_all, fs::perm_options::replace);
         // An empty marker beside a whole database comes closest to a real work folder, and even
         // this must not be taken for one.
         std::ofstream{dir / work / kCreationWorkMarker};
         fs::copy_file(whole, dir / work / kCreationWorkFile);
         return std::vector<fs::path>{dir / work / kCreationWorkMarker, dir / work / kCreationWorkFile};
       }},
      {"a link of a work folder's name to a folder of the user's",
       [&](const fs::path& dir) {
         // Here the folder's name is right but leads elsewhere: a clean-up that followed the link
         // would empty the user's folder "mine". The link and the folder are both among the names
         // that must still be there afterwards.
         fs::create_directory(dir / "mine");
         fs::permissions(dir / "mine", fs::perms::owner_all, fs::perm_options::replace);
         std::ofstream{dir / "mine" / kCreationWorkMarker};
         fs::copy_file(whole, dir / "mine" / kCreationWorkFile);
         fs::create_directory_symlink(dir / "mine", dir / work);
         return std::vector<fs::path>{dir / "mine" / kCreationWorkMarker, dir / "mine" / kCreationWorkFile};
       }},
      {"a file of a work folder's name",
       [&](const fs::path& dir) {
         std::ofstream(dir / work) << "precious";
         return std::vector<fs::path>{dir / work};
       }},
      {"another creation under way in the folder", [](const fs::path&) { return std::vector<fs::path>{}; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // `c` refers to an element of the array, so the difference of the addresses is its index; each
    // case gets a numbered folder and does not see what the others left.
    const fs::path dir = z8test::TestDir() / std::to_string(&c - cases);
    fs::create_directories(dir);
    const fs::path path = dir / "a.fdb";
    const std::vector<fs::path> kept = c.put(dir);
    std::map<fs::path, std::string> bytes;
    // The contents are taken before the creation starts and compared after it. Names alone would
    // not show a file rewritten in place.
    for (const fs::path& file : kept) bytes[file] = z8test::FileBytes(file);
    std::set<std::string> before = Beside(path);
    // The other creation holds once the engine has made its file, as the
    // engine holds one inside a step of its own, until this one has ended.
    std::unique_ptr<DbCreationHelper> other;
    std::atomic<bool> otherHeld{false}, otherGoesOn{false};
    if (c.anotherCreation) {
      // The hook is shared by all creations of the process, so the flag lets the first caller wait
      // and the next one, the creation under test, pass. The flag is held by a shared pointer
      // because a lambda that owned an atomic directly could not be copied.
      DbCreationHelper::SetAfterMaking([&, first = std::make_shared<std::atomic<bool>>(true)] {
        if (!first->exchange(false)) return;
        otherHeld = true;
        while (!otherGoesOn) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      });
      other = std::make_unique<DbCreationHelper>(
          FBSettings("", 3050, (dir / "b.fdb").string(), "SYSDBA", "masterkey"), kVersionRowOnly);
      other->Start();
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      // Three ways out: the other creation is held, it ended early, or a minute has passed. The
      // check after the loop tells the first from the other two.
      while (!otherHeld && !other->Finished() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_TRUE(otherHeld) << "the other creation never made its file";
      // Taken again, as the other creation's work folder has appeared meanwhile. It is the one
      // name there: b.fdb gets its name only when that archive is whole.
      before = Beside(path);
      ASSERT_EQ(before.size(), 1u);
    }

    DbCreationHelper helper(FBSettings("", 3050, path.string(), "SYSDBA", "masterkey"), kVersionRowOnly);
    helper.Start();
    helper.Wait();
    EXPECT_EQ(helper.errorText, "");
    EXPECT_TRUE(WholeArchive(path));
    EXPECT_EQ(Beside(path), before);
    // The comparison is made inside EXPECT_TRUE, so a failure prints the name of the file and not
    // the bytes of two databases.
    for (const auto& [file, was] : bytes) EXPECT_TRUE(z8test::FileBytes(file) == was) << file << " changed";
    if (fs::is_symlink(dir / "a.fdb.new")) {
      EXPECT_EQ(fs::read_symlink(dir / "a.fdb.new"), dir / "elsewhere.txt");
    }

    if (other) {
      // The other creation must be let go before it is waited for, or Wait would not return; the
      // hook is taken away once the worker has ended. Its archive must have come out whole
      // although a second creation ran and finished beside it.
      otherGoesOn = true;
      other->Wait();
      DbCreationHelper::SetAfterMaking(nullptr);
      EXPECT_EQ(other->errorText, "");
      EXPECT_TRUE(WholeArchive(dir / "b.fdb"));
      EXPECT_EQ(Beside(path), std::set<std::string>{"b.fdb"});
    }
  }
}

// A disk that cannot write what a creation made: the sync of the archive's
// file, or of its folder once it is named there, fails (EIO). The creation
// fails, says why, and leaves no archive under the name and nothing beside
// it. A file system that has no sync for a file or a folder (EINVAL) is no
// reason to refuse the archive.
bool syncFailsForFolders = false;
int syncError = 0;
// Put in the place of fsync as a plain function pointer, which can carry no state, so the case is
// passed through the two variables above. It fails for one kind of file: with syncFailsForFolders
// true, the sync of the archive's file goes to the system and that of its folder fails with
// syncError.
int SyncThatFails(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) == syncFailsForFolders) {
    errno = syncError;
    return -1;
  }
  return ::fsync(fd);
}

TEST(ArchiveCreation, ASyncThatFailsFailsTheCreationAndNamesNothing) {
  struct Case {
    const char* what;
    bool folder;
    int error;
    bool made;
  } const cases[] = {
      {"the archive's file, an input/output error", false, EIO, false},
      {"the archive's file, no room left", false, ENOSPC, false},
      {"its folder, an input/output error", true, EIO, false},
      {"a file system without a sync for files", false, EINVAL, true},
      {"a file system without a sync for folders", true, EINVAL, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = z8test::TestDir() / std::to_string(&c - cases);
    fs::create_directories(dir);
    const fs::path path = dir / "a.fdb";
    // A copy of the system's calls, put back after Wait: the creation's worker uses the table
    // while it runs, and the next case, like the checks below, must find it unchanged.
    const NoReplaceCalls system = RenameCalls();
    syncFailsForFolders = c.folder;
    syncError = c.error;
    RenameCalls().fsync = SyncThatFails;
    DbCreationHelper helper(FBSettings("", 3050, path.string(), "SYSDBA", "masterkey"), kVersionRowOnly);
    helper.Start();
    helper.Wait();
    RenameCalls() = system;
    EXPECT_TRUE(Beside(path).empty()) << *Beside(path).begin();
    // The EINVAL cases end here with a whole archive; what follows is for the errors that must
    // fail the creation.
    if (c.made) {
      EXPECT_EQ(helper.errorText, "");
      EXPECT_TRUE(WholeArchive(path));
      continue;
    }
    // The message has to carry the system's own words for the error, for example those for ENOSPC,
    // so that the user learns the cause.
    EXPECT_NE(helper.errorText.find(std::strerror(c.error)), std::string::npos) << helper.errorText;
    // In the folder case the archive already had its name when the sync failed, so the name must
    // have been taken back. symlink_status looks at the name itself and would also report a link
    // that leads nowhere.
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  }
}

TEST(ArchiveCreation, NeverOverwritesAnExistingFile) {
  fs::path path = z8test::TestDir() / "exists.fdb";
  { std::ofstream(path) << "precious"; }
  DbCreationHelper helper(FBSettings("", 3050, path.string(), "SYSDBA", "masterkey"));
  helper.Start();
  helper.Wait();
  EXPECT_FALSE(helper.errorText.empty());
  // The eight bytes are the length of "precious": the old file is neither replaced nor emptied,
  // and the creation reports an error.
  EXPECT_EQ(fs::file_size(path), 8u);
}

// A creation cut short stops at its next step, wherever the cut finds it:
// before it began, while the database is being made (no connection to cut
// yet), or while the script runs. It leaves no archive.
TEST(ArchiveCreation, ACutCreationStopsAtItsNextStep) {
  enum class Cut { BeforeTheStart, AtTheStart, OnceTheFileIsThere };
  for (const Cut cut : {Cut::BeforeTheStart, Cut::AtTheStart, Cut::OnceTheFileIsThere}) {
    SCOPED_TRACE(static_cast<int>(cut));
    const fs::path dir = z8test::TestDir() / std::to_string(static_cast<int>(cut));
    fs::create_directories(dir);
    const fs::path path = dir / "cut.fdb";
    DbCreationHelper helper(FBSettings("", 3050, path.string(), "SYSDBA", "masterkey"));
    // Cancel comes before Start here, so the request has to be kept until the worker looks at it.
    if (cut == Cut::BeforeTheStart) helper.Cancel();
    helper.Start();
    if (cut == Cut::OnceTheFileIsThere) {
      // Polled: the file appears, in the creation's work folder, as the
      // engine begins to make it.
      auto fileThere = [&dir] {
        // The work folder's name is not known beforehand, so each entry is tried for the engine's
        // file inside it. The error code takes the place of an exception when the folder cannot be
        // listed or an entry cannot be looked into; that counts as not there yet.
        std::error_code ec;
        for (const fs::directory_entry& e : fs::directory_iterator(dir, ec))
          if (fs::exists(e.path() / kCreationWorkFile, ec)) return true;
        return false;
      };
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!fileThere() && !helper.Finished() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Without this check a creation that was quicker than the polling would be cut after its
      // end, and the expected error would be absent for the wrong reason.
      ASSERT_FALSE(helper.Finished()) << "the creation ended before it could be cut";
    }
    if (cut != Cut::BeforeTheStart) helper.Cancel();
    helper.Wait();
    EXPECT_FALSE(helper.errorText.empty());
    // Never named, and what it made is gone.
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(Beside(path).empty());
  }
}

// A creation let go while the engine is still inside a step it cannot leave
// (the program ending under it): the engine may still be making its file in
// the work folder. The folder stays whole, its marker locked, and what the
// engine writes after the let go lands there; a creation in the same folder
// meanwhile leaves it alone; once the engine has returned, the work takes the
// folder with it and names nothing.
TEST(ArchiveCreation, ACreationLetGoKeepsItsWorkFolderUntilTheEngineHasReturned) {
  const fs::path dir = z8test::TestDir() / "let-go";
  fs::create_directories(dir);
  const fs::path path = dir / "a.fdb";
  // Shared with the worker, which may outlive a test that failed half-way.
  struct Hold {
    std::atomic<bool> held{false};
    std::atomic<bool> goOn{false};
    std::atomic<bool> first{true};
  };
  const auto hold = std::make_shared<Hold>();
  // Its destructor runs on every way out of the test, the early return of a failed ASSERT
  // included: it lets the held worker go on and removes the hook, which would otherwise hold for
  // later tests too.
  struct GoOnAtTheEnd {
    std::shared_ptr<Hold> hold;
    ~GoOnAtTheEnd() {
      hold->goOn = true;
      DbCreationHelper::SetAfterMaking(nullptr);
    }
  } goOnAtTheEnd{hold};
  // The first creation's engine holds once it has made the file, as one that
  // makes a large database on a slow disk holds inside its step.
  DbCreationHelper::SetAfterMaking([hold] {
    // Exchange returns the old value, so the first creation alone gets past this line into the
    // wait; the second one, made below while the first is held, returns at once.
    if (!hold->first.exchange(false)) return;
    hold->held = true;
    // The wait has a limit of its own, so the worker ends even if nobody sets goOn.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!hold->goOn && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  DbCreationHelper helper(FBSettings("", 3050, path.string(), "SYSDBA", "masterkey"), kVersionRowOnly);
  helper.Start();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!hold->held && !helper.Finished() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(hold->held) << "the engine never made the file";
  const std::set<std::string> working = Beside(path);
  // One name, the work folder: the archive is not yet named, and its folder's name has to be
  // learned from the listing.
  ASSERT_EQ(working.size(), 1u);
  const fs::path folder = dir / *working.begin();

  // The engine is held by the hook and cannot end within the 50 milliseconds, so the answer is
  // false and the creation is counted among those left running.
  EXPECT_FALSE(helper.LetGoIfCutTakesLonger(std::chrono::milliseconds(50)));
  EXPECT_EQ(CreationsLeftRunning(), 1);
  // The engine goes on writing its file after the let go.
  {
    // Stands for the engine writing on by the path it was given: one page of zeros at the end of
    // the file. With the folder removed the file could not be opened, and the stream would not be
    // good.
    std::ofstream pages(folder / kCreationWorkFile, std::ios::binary | std::ios::app);
    pages << std::string(4096, '\0');
    EXPECT_TRUE(pages.good()) << "the engine's file went while the engine still made it";
  }
  EXPECT_TRUE(fs::is_regular_file(folder / kCreationWorkMarker))
      << "the marker went while the engine still made its file: a file made then stays in a folder no creation "
         "takes for its own";

  // Run on this thread in the same folder while the first work folder is in use. It must succeed
  // and leave that folder alone, although it has the name and marker of a creation's work.
  DbCreationHelper other(FBSettings("", 3050, (dir / "b.fdb").string(), "SYSDBA", "masterkey"), kVersionRowOnly);
  other.Execute();
  EXPECT_EQ(other.errorText, "");
  EXPECT_TRUE(fs::is_regular_file(folder / kCreationWorkFile)) << "another creation removed a work folder in use";

  hold->goOn = true;
  // The count falls to zero when the released worker has ended, so the checks after the loop see
  // the folder as it finally is. The limit is the earlier one and a further minute.
  while (CreationsLeftRunning() > 0 && std::chrono::steady_clock::now() < limit + std::chrono::seconds(60))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(CreationsLeftRunning(), 0);
  // The first creation could have finished its archive once released, but after being let go it
  // may not give it the name; of its work folder nothing is left, and b.fdb is the one name in the
  // folder.
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  EXPECT_EQ(Beside(path), std::set<std::string>{"b.fdb"});
}

// File systems as the rename meets them: one that refuses a taken name
// within the rename, one that cannot (a hard link does), one without hard
// links either (some user-space file systems: a copy under a name made only
// where none is).
int NoNoReplaceRename(const char*, const char*) {
  // The answer Linux gives to a rename that must not replace when the file system does not know
  // that flag. The renaming code has to take it as "not possible here" and try another way, not as
  // a failure.
  errno = EINVAL;
  return -1;
}
int NoHardLinks(const char*, const char*) {
  // EPERM is what link reports on a file system without hard links, so this too stands for a way
  // that does not exist rather than a refused name.
  errno = EPERM;
  return -1;
}
// A first name that cannot be removed (a file system that says it is busy).
int FirstNameStays(const char* path) {
  // Fails for the first name alone, which ends in ".new" in the tests. Other names go to the real
  // unlink, since the renaming code must still be able to remove the new name it has just made.
  if (std::string_view(path).ends_with(".new")) {
    errno = EBUSY;
    return -1;
  }
  return ::unlink(path);
}

enum class FileSystem { RenamesWithoutReplacing, LinksOnly, NeitherRenameNorLink };

// Stands in for the file system's calls while it lives.
class FileSystemAs {
 public:
  // The table is saved before anything in it is changed. The ways build on each other: LinksOnly
  // loses the rename, NeitherRenameNorLink loses the rename and the link, and
  // RenamesWithoutReplacing keeps both. The unlink is set in each case, to the system's own unless
  // another is given.
  explicit FileSystemAs(FileSystem fs, int (*unlink)(const char*) = ::unlink) : saved_(RenameCalls()) {
    if (fs != FileSystem::RenamesWithoutReplacing) RenameCalls().renameNoReplace = NoNoReplaceRename;
    if (fs == FileSystem::NeitherRenameNorLink) RenameCalls().link = NoHardLinks;
    RenameCalls().unlink = unlink;
  }
  // Puts the whole table back at the end of the scope, also after a failed ASSERT. A copy would
  // put it back a second time, at some later moment, hence no copying.
  ~FileSystemAs() { RenameCalls() = saved_; }
  FileSystemAs(const FileSystemAs&) = delete;
  FileSystemAs& operator=(const FileSystemAs&) = delete;

 private:
  NoReplaceCalls saved_;
};

// The new archive is given its name only where no file has it: a file there
// is never replaced, whatever a check before said, on every file system; a
// step that fails leaves the file as it was and nothing under the new name.
TEST(ArchiveCreation, ANewArchiveIsNamedOnlyWhereNoFileHasTheName) {
  for (const FileSystem way :
       {FileSystem::RenamesWithoutReplacing, FileSystem::LinksOnly, FileSystem::NeitherRenameNorLink}) {
    SCOPED_TRACE(static_cast<int>(way));
    const fs::path dir = z8test::TestDir() / std::to_string(static_cast<int>(way));
    fs::create_directories(dir);
    const fs::path made = dir / "a.fdb.new";
    const fs::path taken = dir / "a.fdb";
    const fs::path linked = dir / "c.fdb";
    const fs::path free = dir / "b.fdb";
    { std::ofstream(made) << "new"; }
    // Set exactly, whatever the umask, and compared after the renaming: where the file has to be
    // copied, the new one must get the same permissions as the first.
    fs::permissions(made, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    { std::ofstream(taken) << "precious"; }
    // A link that leads nowhere. fs::exists says false for it, yet the name is taken, so it must
    // be refused like a file; writing through it would put the archive somewhere else.
    fs::create_symlink(dir / "absent-disk" / "c.fdb", linked);
    const FileSystemAs fileSystem(way);

    std::error_code ec;
    for (const fs::path& name : {taken, linked}) {
      EXPECT_FALSE(RenameWithoutReplacing(made, name, ec));
      EXPECT_EQ(ec, std::errc::file_exists);
      // A refusal must leave the first name and its contents in place, for the next round of the
      // loop and for the successful renaming below start from the same file.
      EXPECT_EQ(z8test::FileBytes(made), "new");
    }
    EXPECT_EQ(z8test::FileBytes(taken), "precious");
    EXPECT_EQ(fs::read_symlink(linked), dir / "absent-disk" / "c.fdb");
    EXPECT_FALSE(fs::exists(dir / "absent-disk"));

    // The same file now goes to a name that is free. The error code still holds file_exists from
    // the loop above, so the call has to clear it, which the next check confirms.
    EXPECT_TRUE(RenameWithoutReplacing(made, free, ec)) << ec.message();
    EXPECT_FALSE(ec);
    EXPECT_EQ(z8test::FileBytes(free), "new");
    EXPECT_EQ(fs::status(free).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(made));
  }
}

// Where the first name cannot be removed, the file is not left under two
// names: the new one goes again, and the failure is told.
TEST(ArchiveCreation, ANewArchiveWhoseFirstNameStaysIsNotNamedTwice) {
  // The rename without replacing is left out, as it moves the name in one step. The other two
  // first make the new name and then remove the old one, and it is this second step that fails
  // here.
  for (const FileSystem way : {FileSystem::LinksOnly, FileSystem::NeitherRenameNorLink}) {
    SCOPED_TRACE(static_cast<int>(way));
    const fs::path dir = z8test::TestDir() / std::to_string(static_cast<int>(way));
    fs::create_directories(dir);
    const fs::path made = dir / "a.fdb.new";
    const fs::path free = dir / "a.fdb";
    { std::ofstream(made) << "new"; }
    const FileSystemAs fileSystem(way, FirstNameStays);
    std::error_code ec;
    EXPECT_FALSE(RenameWithoutReplacing(made, free, ec));
    // The error told is that of the removal, EBUSY, and not one from the undoing that followed.
    // Afterwards the file has its first name and no other.
    EXPECT_EQ(ec, std::errc::device_or_resource_busy);
    EXPECT_FALSE(fs::exists(free));
    EXPECT_TRUE(fs::exists(made));
  }
}

TEST(ArchiveCreation, PathsWithBlanksAndQuotesWork) {
  fs::path dir = z8test::TestDir() / "folder with blanks";
  fs::create_directories(dir);
  // The name holds an apostrophe and double quotes of its own, so the pair put around the whole
  // alias below must be taken off without touching those inside.
  fs::path path = dir / "it's a \"quoted\" archive.fdb";
  // The settings window may give the alias in double quotes.
  DbCreationHelper helper(FBSettings("", 3050, "\"" + path.string() + "\"", "SYSDBA", "masterkey"));
  helper.Start();
  helper.Wait();
  ASSERT_EQ(helper.errorText, "");
  EXPECT_TRUE(fs::exists(path));
  FbDatabase db;
  // Attached by the plain path, without the outer quotes: this shows that the archive was made
  // under exactly that name.
  db.Attach(path.string(), "SYSDBA", "masterkey");
  EXPECT_TRUE(db.Connected());
}

}  // namespace
