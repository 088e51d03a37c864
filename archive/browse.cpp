// The browse data sets of the data module: their selects and fields, the
// display texts computed for every row, the archive filter, the reopening of
// the lists after a change, and the lists kept in step.

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "archive/archivechanges.h"
#include "archive/calcfields.h"
#include "archive/rowread.h"
#include "archive/z8datamodule.h"
#include "resources/z8res.h"

namespace calc = z8::calc;

namespace {

constexpr char kFilterMarker[] = "/*Filter*/ 1=1";
constexpr char kAnd[] = "\nand\n";

// The design joins every patient to his examinations and entries and groups the
// rows on the eight patient columns; counting each patient's entries through
// the foreign-key indexes returns the same rows at a fraction of the cost, and
// an archive that keeps the count with the patient (PATIENT.ENTRY_COUNT, set by
// its triggers) needs no counting at all, except for patients stored before it
// kept one (NULL there). The patient condition of the archive filter names
// patient columns ("P.") only; the examination condition narrows the entries
// counted, as it narrows the examination lists, so under it the entries are
// always counted.
// Patients equal on every sort key come in the order of their ids: the grouped
// select leaves that order to the engine's sort.
const char kPatientsColumns[] =
    "P.PATIENT_ID AS PATIENT_ID, P.PRIVATE_CODE AS PRIVATE_CODE, P.NAME AS NAME, P.SEX, "
    "P.BIRTHDATE AS BIRTHDATE, P.CITY, P.ADDRESSLINE1, P.ADDRESSLINE2, ";
const char kCountEntries[] =
    "(select COUNT(*) FROM EXAMINATION EX INNER JOIN EXAMINATION_ENTRY EN ON EN.EXAMINATION_ID = "
    "EX.EXAMINATION_ID WHERE EX.PATIENT_ID = P.PATIENT_ID";

// The examination lists join the entries to the patient's examinations as an
// outer join filtered on the entry's method, which returns the rows of the
// inner join: an outer join is read in its written order, so the engine starts
// from the patient's examinations through their index. Under an inner join it
// may start from a scan of every entry of the archive (on each change of the
// patient) while the index statistics are those the archive was created with.
const char kExams12Select[] =
    " select EX.EXAMINATION_ID, EN.EXAMINATION_ENTRY_ID, EN.CREATION_DATE, EN.AP_SYST, EN.AP_DYAST, "
    "EX.LEAD_SYSTEM, EN.HR7, EN.QT_T, EN.DQT_T, EN.DQRS_T, EN.DJT_T, EN.FQRS, EN.ALPHAQRS_T, EN.DTPTE_T, "
    "EN.CONCLUSION7, EN.HR8, EN.P_AMP_2, EN.IAB, EN.P_DISP, EN.P_TFV_V1, EN.P_ALPHA, EN.PR_T, EN.MVP_SCORE, "
    "EN.CONCLUSION8, EX.DIAGNOSE, EX.COMMENT, D.NAME AS DOCTOR_NAME from EXAMINATION EX LEFT OUTER JOIN "
    "EXAMINATION_ENTRY EN ON EN.EXAMINATION_ID = EX.EXAMINATION_ID LEFT OUTER JOIN DOCTOR D ON EX.DOCTOR_ID = "
    "D.DOCTOR_ID WHERE (EX.PATIENT_ID = :PATIENT_ID and EN.METHOD=1)";

const char kExamsZ7_1Select[] =
    " select EX.EXAMINATION_ID, EN.EXAMINATION_ENTRY_ID, EN.CREATION_DATE, EN.AP_SYST, EN.AP_DYAST, EN.HR7, "
    "EN.HR8, EN.VAR_T_AMP, EN.VAR_T_DUR, EN.T_ONSET, EN.T_SLOPE, EN.DC, EN.AC, EN.VAR_PR, EN.POINCARE, "
    "EN.CONCLUSION7, EN.CONCLUSION8, EX.DIAGNOSE, EX.COMMENT, D.NAME AS DOCTOR_NAME, S.NAME AS ECG_NAME, "
    "S.SAMPLE_LENGTH from EXAMINATION EX LEFT OUTER JOIN EXAMINATION_ENTRY EN ON EN.EXAMINATION_ID = "
    "EX.EXAMINATION_ID LEFT OUTER JOIN DOCTOR D ON EX.DOCTOR_ID = D.DOCTOR_ID LEFT OUTER JOIN SIGNAL S ON "
    "EN.EXAMINATION_ENTRY_ID = S.EXAMINATION_ENTRY_ID where (EX.PATIENT_ID = :PATIENT_ID and EN.METHOD=2)";

const char kExamsOrder[] = " ORDER BY EN.CREATION_DATE";

// Parameters the selects bind themselves; a filter condition may not reuse them.
const char* const kReservedParams[] = {"PATIENT_ID", "EXAMINATION_ENTRY_ID"};

// Sortable fields of the patient list and the fields and columns they order
// by. A key that may be NULL says so: the paged list then places NULL where
// the engine's order does.
struct SortPart {
  const char* field;
  const char* column;
  bool nullable;
};
struct SortColumn {
  const char* field;
  std::vector<SortPart> parts;
};
const SortColumn kSortColumns[] = {
    {"PATIENT_ID", {{"PATIENT_ID", "P.PATIENT_ID", false}}},
    {"PRIVATE_CODE", {{"PRIVATE_CODE", "P.PRIVATE_CODE", true}}},
    {"NAME", {{"NAME", "P.NAME", false}}},
    {"SEX", {{"SEX", "P.SEX", true}}},
    {"GENDER", {{"SEX", "P.SEX", true}}},
    {"BIRTHDATE", {{"BIRTHDATE", "P.BIRTHDATE", false}}},
    {"CITY", {{"CITY", "P.CITY", true}}},
    {"ADDRESSLINE1", {{"ADDRESSLINE1", "P.ADDRESSLINE1", true}}},
    {"ADDRESSLINE2", {{"ADDRESSLINE2", "P.ADDRESSLINE2", true}}},
    {"ADDRESS",
     {{"CITY", "P.CITY", true}, {"ADDRESSLINE1", "P.ADDRESSLINE1", true}, {"ADDRESSLINE2", "P.ADDRESSLINE2", true}}},
    {"RECORDS_AMOUNT", {{"RECORDS_AMOUNT", nullptr, false}}},  // the count's own expression
};

std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

const SortColumn* FindSortColumn(const std::string& field) {
  std::string key = Upper(field);
  for (const SortColumn& c : kSortColumns)
    if (key == c.field) return &c;
  return nullptr;
}

void CheckCondition(const SqlCondition& condition, const char* what) {
  std::vector<std::string> placeholders = MapNamedParameters(condition.text).names;
  for (const std::string& name : placeholders) {
    for (const char* reserved : kReservedParams)
      if (name == reserved)
        throw std::invalid_argument(std::string(what) + " condition uses the reserved parameter " + name);
    bool bound = std::any_of(condition.params.begin(), condition.params.end(),
                             [&](const auto& p) { return Upper(p.first) == name; });
    if (!bound) throw std::invalid_argument(std::string(what) + " condition has no value for :" + name);
  }
}

std::string WithCondition(const std::string& select, const SqlCondition& condition) {
  std::string sql = select;
  if (!condition.Empty()) sql += kAnd + condition.text;
  return sql + kAnd + kFilterMarker + kExamsOrder;
}

bool SameValue(const SqlValue& a, const SqlValue& b) {
  return a.kind == b.kind && a.i == b.i && a.d == b.d && a.s == b.s;
}

// The values of both conditions of one select; a name may serve both only with one value.
SqlCondition Joined(const SqlCondition& first, const SqlCondition& second) {
  SqlCondition joined = first;
  for (const auto& [name, value] : second.params) {
    const auto same = std::find_if(joined.params.begin(), joined.params.end(),
                                   [&](const auto& p) { return Upper(p.first) == Upper(name); });
    if (same == joined.params.end())
      joined.params.emplace(name, value);
    else if (!SameValue(same->second, value))
      throw std::invalid_argument("the patient and the examination condition give :" + name + " two values");
  }
  return joined;
}

void SetConditionParams(BrowseDataSet& set, const SqlCondition& condition) {
  set.ClearParams();
  for (const auto& [name, value] : condition.params) set.SetParam(name, value);
}

// Reads the data fields of a row being computed, by field index.
class RowView {
 public:
  explicit RowView(const BrowseDataSet::Row& row) : row_(row) {}
  std::int64_t Int(int i) const {
    const FieldValue& v = row_[std::size_t(i)];
    if (auto* n = std::get_if<std::int64_t>(&v)) return *n;
    if (auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
    return 0;
  }
  double Float(int i) const {
    const FieldValue& v = row_[std::size_t(i)];
    if (auto* d = std::get_if<double>(&v)) return *d;
    if (auto* n = std::get_if<std::int64_t>(&v)) return double(*n);
    return 0.0;
  }
  std::string Text(int i) const {
    const FieldValue& v = row_[std::size_t(i)];
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    return {};
  }

 private:
  const BrowseDataSet::Row& row_;
};

// Stores a calculated text cut to its field.
void Put(const BrowseDataSet& set, BrowseDataSet::Row& row, int field, const std::string& text) {
  row[std::size_t(field)] = calc::CutToField(text, set.Fields()[std::size_t(field)].size);
}

// Field indexes of a data set, looked up once when its fields are set.
struct Ix {
  const BrowseDataSet& set;
  int operator()(const char* name) const {
    int i = set.FieldIndex(name);
    if (i < 0) throw std::logic_error(std::string("no field ") + name + " in " + set.Name());
    return i;
  }
};

}  // namespace

const std::vector<std::string>& PatientSortColumns() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> v;
    for (const SortColumn& c : kSortColumns) v.push_back(c.field);
    return v;
  }();
  return names;
}

void TZ8DataModule::SetDisplayLocale(const QLocale& locale) { displayLocale_ = locale; }

// The list is read a page at a time along the index of its order (name, birth
// date or private code, each with the id, both ways: patch.8.4.sql) and the
// number of patients comes from the tally the archive keeps, so that opening
// it costs the same for a hundred patients as for a hundred thousand. A
// filtered list is counted by the engine.
PagedSelect TZ8DataModule::PatientsSelect() {
  std::string count = kCountEntries;
  if (!examCondition_.Empty()) count += " AND " + examCondition_.text;
  count += ")";
  if (examCondition_.Empty() && storedEntryCount_) count = "COALESCE(P.ENTRY_COUNT, " + count + ")";
  PagedSelect select;
  select.columns = kPatientsColumns + count + " AS RECORDS_AMOUNT";
  select.from = "FROM PATIENT P WHERE ";
  if (!patientCondition_.Empty()) select.from += patientCondition_.text + kAnd;
  select.from += kFilterMarker;
  std::vector<PatientSortKey> keys = patientOrder_;
  if (keys.empty()) keys.push_back({"NAME", false});
  for (const PatientSortKey& key : keys)
    for (const SortPart& part : FindSortColumn(key.column)->parts)
      select.order.push_back({part.field, part.column ? part.column : count, key.descending, part.nullable});
  // Patients equal on every key follow by id, the way the first key goes: one
  // index then serves the whole order.
  select.order.push_back({"PATIENT_ID", "P.PATIENT_ID", keys.front().descending, false});
  if (patientCondition_.Empty() && patientTally_) select.count = "select SUM(AMOUNT) from PATIENT_TALLY";
  if (archiveChanges_) {
    // The list's mark, read in a snapshot of its own; the rows left unfolded
    // are noted for the check that follows the archive.
    select.changes = [this]() -> std::optional<std::int64_t> {
      const std::optional<ArchiveChangeCount> count = changeReader_.Read();
      unfoldedChanges_ = count ? count->unfolded : 0;
      if (!count) return std::nullopt;
      return count->total;
    };
  }
  for (const SortColumn& c : kSortColumns)
    for (const SortPart& part : c.parts)
      if (part.column) select.searchColumns.emplace(part.field, part.column);
  return select;
}

void TZ8DataModule::DetectStoredEntryCount() {
  // What the archive keeps, read in one snapshot: read committed, the engine
  // may pass over a system table's row that another connection's commit
  // updates right then, and a kept count, tally or count of changes would be
  // taken for none for as long as the connection lasts.
  struct Kept {
    bool entryCount = false, tally = false, changes = false;
  };
  const Kept kept = z8::archive::InSnapshot(Z8DataBase, [&](FbTransaction& tr) {
    FbStatement q(Z8DataBase, tr,
                  "select (select COUNT(*) from RDB$RELATION_FIELDS where RDB$RELATION_NAME = 'PATIENT' and "
                  "RDB$FIELD_NAME = 'ENTRY_COUNT'), "
                  "(select COUNT(*) from RDB$RELATIONS where RDB$RELATION_NAME = 'PATIENT_TALLY'), "
                  "(select COUNT(*) from RDB$RELATIONS where RDB$RELATION_NAME = 'ARCHIVE_CHANGES') "
                  "from RDB$DATABASE");
    q.Open();
    Kept k;
    if (!q.Eof()) {
      k.entryCount = q.GetInt(0) > 0;
      k.tally = q.GetInt(1) > 0;
      k.changes = q.GetInt(2) > 0;
    }
    q.Close();
    return k;
  });
  storedEntryCount_ = kept.entryCount;
  DetectPatientTally(kept.tally);
  DetectArchiveChanges(kept.changes);
  DataSetPatients.SetPagedSQL(PatientsSelect());
}

// The archive counts the transactions that changed a patient, an examination
// or an entry (patch.8.5.sql): a row each, folded into the seed row now and
// then so that the sum stays a short read.
void TZ8DataModule::DetectArchiveChanges(bool kept) {
  archiveChanges_ = kept;
  unfoldedChanges_ = 0;
  if (archiveChanges_) FoldArchiveChanges();
}

// Through the archive's fold procedures (patch.8.6.sql), which any connection
// may run and which never wait for another fold; an older archive keeps its
// rows.
void TZ8DataModule::FoldArchiveChanges() {
  if (::FoldArchiveChanges(Z8DataBase)) unfoldedChanges_ = 0;
  if (patientTally_) FoldPatientTally(Z8DataBase);
}

bool TZ8DataModule::FollowArchive() {
  if (!Connected() || !DataSetPatients.Active()) return false;
  const FieldValue patient = DataSetPatients.Value(Z8res::_arg_PATIENT_ID);
  const bool refreshed = DataSetPatients.Refresh();
  // The check read the count (the list's mark): rows another workstation left
  // are folded here, whoever this user is, so that the next check reads as
  // few rows as the first.
  if (archiveChanges_ && unfoldedChanges_ > kUnfoldedArchiveChanges) FoldArchiveChanges();
  if (!refreshed) return false;
  // A patient still current keeps his examination lists, which the move of
  // the list did not read again; they may have changed too.
  if (DataSetPatients.Value(Z8res::_arg_PATIENT_ID) == patient) {
    for (BrowseDataSet* set : {&DataSetExams12, &DataSetExamsZ7_1}) {
      if (!set->Active()) continue;
      const FieldValue entry = set->Value(Z8res::_arg_ENTRY_ID);  // a copy: the reopening frees the row
      ReopenAndLocate(*set, Z8res::_arg_ENTRY_ID, entry);
    }
  }
  return true;
}

bool TZ8DataModule::FollowArchive(std::int64_t total) {
  if (!Connected() || !DataSetPatients.Active()) return false;
  const std::optional<std::int64_t> mark = DataSetPatients.Mark();
  if (!mark || *mark == total) return false;
  return FollowArchive();
}

bool TZ8DataModule::PatientStored(int id) {
  return z8::archive::RowThere(Z8DataBase, TransactionRO, "PATIENT", Z8res::_arg_PATIENT_ID, id);
}

bool TZ8DataModule::ExaminationStored(int id) {
  return z8::archive::RowThere(Z8DataBase, TransactionRO, "EXAMINATION", Z8res::_arg_EXAM_ID, id);
}

// The tally holds a row of +1 or -1 for every patient stored or deleted since
// the archive kept it (written by the triggers of PATIENT, in the transaction
// that stores the patient), and one seed row: the patients it had before. The
// seed is written once, by the first connection that finds none, as the count
// of patients less the rows already there; later connections fold the rows
// into the seed, so that the sum stays a short read. Both are done by the
// archive's own procedure (patch.8.6.sql) in one snapshot, where a patient is
// counted exactly when its tally row is seen, and any user may run it. A
// connection that meets another's fold leaves the tally as it is; without a
// seed the list counts its patients itself.
void TZ8DataModule::DetectPatientTally(bool kept) {
  patientTally_ = false;
  if (!kept) return;
  FoldPatientTally(Z8DataBase);
  // Every fold updates the seed row, another workstation's too: read after
  // this one's, a row told missing only once read again (rowread.h).
  try {
    patientTally_ = z8::archive::ReadRowByKey(Z8DataBase, TransactionRO, [&](FbTransaction& tr) {
      FbStatement seed(Z8DataBase, tr, "select COUNT(*) from PATIENT_TALLY where SEED = 1");
      seed.Open();
      const bool there = !seed.Eof() && seed.GetInt(0) > 0;
      seed.Close();
      return there;
    });
  } catch (const FbError&) {
    // A user who may not read the tally (an archive not yet given to
    // everyone): the list counts its patients itself.
  }
}

void TZ8DataModule::SetUpDataSets() {
  using FT = FieldType;

  // Patients.
  DataSetPatients.SetPagedSQL(PatientsSelect());
  std::vector<FieldDef> patientsData = {
      {"PATIENT_ID", FT::Integer}, {"PRIVATE_CODE", FT::Text, 16}, {"NAME", FT::Text, 64}, {"SEX", FT::Text, 2},
      {"BIRTHDATE", FT::Date}, {"CITY", FT::Text, 32}, {"ADDRESSLINE1", FT::Text, 64},
      {"ADDRESSLINE2", FT::Text, 64}, {"RECORDS_AMOUNT", FT::Integer}};
  std::vector<FieldDef> patientsCalc = {{"ADDRESS", FT::Text, 64}, {"GENDER", FT::Text, 1}};
  DataSetPatients.SetFields(patientsData, patientsCalc);
  {
    Ix ix{DataSetPatients};
    int city = ix("CITY"), line1 = ix("ADDRESSLINE1"), line2 = ix("ADDRESSLINE2"), sex = ix("SEX");
    int address = ix("ADDRESS"), gender = ix("GENDER");
    DataSetPatientsCalcFields = [=](const BrowseDataSet& set, BrowseDataSet::Row& row) {
      RowView r(row);
      Put(set, row, address, calc::Address(r.Text(city), r.Text(line1), r.Text(line2)));
      Put(set, row, gender, calc::Gender(r.Text(sex)));
    };
    DataSetPatients.SetFields(patientsData, patientsCalc, DataSetPatientsCalcFields);
  }

  // 12-lead entries of the current patient.
  DataSetExams12.SetSQL(WithCondition(kExams12Select, examCondition_));
  std::vector<FieldDef> exams12Data = {
      {"EXAMINATION_ID", FT::Integer}, {"EXAMINATION_ENTRY_ID", FT::Integer}, {"CREATION_DATE", FT::DateTime},
      {"AP_SYST", FT::Integer}, {"AP_DYAST", FT::Integer}, {"LEAD_SYSTEM", FT::Text, 2}, {"HR7", FT::Integer},
      {"QT_T", FT::Integer}, {"DQT_T", FT::Integer}, {"DQRS_T", FT::Integer}, {"DJT_T", FT::Integer},
      {"FQRS", FT::Integer}, {"ALPHAQRS_T", FT::Integer}, {"DTPTE_T", FT::Integer}, {"CONCLUSION7", FT::Memo},
      {"HR8", FT::Integer}, {"P_AMP_2", FT::Integer}, {"IAB", FT::Integer}, {"P_DISP", FT::Integer},
      {"P_TFV_V1", FT::Float}, {"P_ALPHA", FT::Integer}, {"PR_T", FT::Integer}, {"MVP_SCORE", FT::Integer},
      {"CONCLUSION8", FT::Memo}, {"DIAGNOSE", FT::Text, 45}, {"COMMENT", FT::Text, 45},
      {"DOCTOR_NAME", FT::Text, 64}};
  std::vector<FieldDef> exams12Calc = {
      {"EXAM_DATE", FT::Text, 10}, {"EXAM_TIME", FT::Text, 10}, {"AP_STRING", FT::Text, 12},
      {"LEAD_STRING", FT::Text, 20}, {"HR7_STRING", FT::Text, 10}, {"HR8_STRING", FT::Text, 10},
      {"QT_T_STRING", FT::Text, 10}, {"DQT_T_STRING", FT::Text, 10}, {"DQRS_T_STRING", FT::Text, 10},
      {"DTPTE_T_STRING", FT::Text, 10}, {"DJT_T_STRING", FT::Text, 10}, {"FQRS_STRING", FT::Text, 10},
      {"ALPHAQRS_T_STRING", FT::Text, 10}, {"P_AMP_2_STRING", FT::Text, 10}, {"P_DISP_STRING", FT::Text, 10},
      {"PR_T_STRING", FT::Text, 10}, {"IAB_STRING", FT::Text, 25}, {"P_TFV_V1_STRING", FT::Text, 20},
      {"P_ALPHA_STRING", FT::Text, 20}, {"MVP_SCORE_STRING", FT::Text, 12}};
  DataSetExams12.SetFields(exams12Data, exams12Calc);
  {
    Ix ix{DataSetExams12};
    struct Plain {
      int source, target;
    };
    std::vector<Plain> plain;
    for (const char* name : {"HR7", "HR8", "QT_T", "DQT_T", "DQRS_T", "DTPTE_T", "DJT_T", "ALPHAQRS_T", "P_DISP",
                              "PR_T"})
      plain.push_back({ix(name), ix((std::string(name) + "_STRING").c_str())});
    int date = ix("CREATION_DATE"), syst = ix("AP_SYST"), dyast = ix("AP_DYAST"), leads = ix("LEAD_SYSTEM");
    int fqrs = ix("FQRS"), pAmp2 = ix("P_AMP_2"), iab = ix("IAB"), tfv = ix("P_TFV_V1"), alpha = ix("P_ALPHA");
    int mvp = ix("MVP_SCORE");
    int examDate = ix("EXAM_DATE"), examTime = ix("EXAM_TIME"), ap = ix("AP_STRING"), leadText = ix("LEAD_STRING");
    int fqrsText = ix("FQRS_STRING"), pAmp2Text = ix("P_AMP_2_STRING"), iabText = ix("IAB_STRING");
    int tfvText = ix("P_TFV_V1_STRING"), alphaText = ix("P_ALPHA_STRING"), mvpText = ix("MVP_SCORE_STRING");
    DataSetExams12CalcFields = [=, this](const BrowseDataSet& set, BrowseDataSet::Row& row) {
      RowView r(row);
      const QLocale& locale = displayLocale_;
      Put(set, row, examDate, calc::ExamDate(r.Float(date)));
      Put(set, row, examTime, calc::ExamTime(r.Float(date)));
      Put(set, row, leadText, calc::LeadSystem(r.Text(leads)));
      Put(set, row, ap, calc::BloodPressure(r.Int(syst), r.Int(dyast)));
      for (const Plain& p : plain) Put(set, row, p.target, calc::IntOrNotDefined(r.Int(p.source)));
      Put(set, row, fqrsText, calc::Fqrs(r.Int(fqrs)));
      Put(set, row, pAmp2Text, calc::PAmp2(r.Int(pAmp2), locale));
      Put(set, row, iabText, calc::Iab(r.Int(iab)));
      Put(set, row, tfvText, calc::PTfvV1(r.Float(tfv), locale));
      Put(set, row, alphaText, calc::PAlpha(r.Int(alpha)));
      Put(set, row, mvpText, calc::MvpScore(r.Int(mvp)));
    };
    DataSetExams12.SetFields(exams12Data, exams12Calc, DataSetExams12CalcFields);
  }

  // Single-lead entries of the current patient.
  DataSetExamsZ7_1.SetSQL(WithCondition(kExamsZ7_1Select, examCondition_));
  std::vector<FieldDef> z7Data = {
      {"EXAMINATION_ID", FT::Integer}, {"EXAMINATION_ENTRY_ID", FT::Integer}, {"CREATION_DATE", FT::DateTime},
      {"SAMPLE_LENGTH", FT::Integer}, {"AP_SYST", FT::Integer}, {"AP_DYAST", FT::Integer}, {"HR7", FT::Integer},
      {"HR8", FT::Integer}, {"VAR_T_AMP", FT::Integer}, {"VAR_T_DUR", FT::Integer}, {"T_ONSET", FT::Float},
      {"T_SLOPE", FT::Float}, {"DC", FT::Float}, {"AC", FT::Float}, {"VAR_PR", FT::Integer},
      {"POINCARE", FT::Float}, {"ECG_NAME", FT::Text, 4}, {"CONCLUSION7", FT::Memo}, {"CONCLUSION8", FT::Memo},
      {"COMMENT", FT::Text, 45}, {"DIAGNOSE", FT::Text, 45}, {"DOCTOR_NAME", FT::Text, 32}};
  std::vector<FieldDef> z7Calc = {
      {"EXAM_DATE", FT::Text, 20}, {"EXAM_TIME", FT::Text, 20}, {"REC_DUR", FT::Integer},
      {"T_SLOPE_STRING", FT::Text, 5}, {"T_ONSET_STRING", FT::Text, 5}, {"VAR_T_AMP_STRING", FT::Text, 5},
      {"DC_STRING", FT::Text, 5}, {"AC_STRING", FT::Text, 5}, {"AP_STRING", FT::Text, 10},
      {"HR7_STRING", FT::Text, 10}, {"HR8_STRING", FT::Text, 10}, {"VAR_PR_STRING", FT::Text, 10},
      {"POINCARE_STRING", FT::Text, 10}};
  DataSetExamsZ7_1.SetFields(z7Data, z7Calc);
  {
    Ix ix{DataSetExamsZ7_1};
    int date = ix("CREATION_DATE"), length = ix("SAMPLE_LENGTH"), syst = ix("AP_SYST"), dyast = ix("AP_DYAST");
    int hr7 = ix("HR7"), hr8 = ix("HR8"), varPr = ix("VAR_PR"), varTAmp = ix("VAR_T_AMP");
    int tOnset = ix("T_ONSET"), tSlope = ix("T_SLOPE"), dc = ix("DC"), ac = ix("AC"), poincare = ix("POINCARE");
    int examDate = ix("EXAM_DATE"), examTime = ix("EXAM_TIME"), recDur = ix("REC_DUR"), ap = ix("AP_STRING");
    int hr7Text = ix("HR7_STRING"), hr8Text = ix("HR8_STRING"), varPrText = ix("VAR_PR_STRING");
    int tOnsetText = ix("T_ONSET_STRING"), tSlopeText = ix("T_SLOPE_STRING"), dcText = ix("DC_STRING");
    int acText = ix("AC_STRING"), varTAmpText = ix("VAR_T_AMP_STRING"), poincareText = ix("POINCARE_STRING");
    DataSetExamsZ7_1CalcFields = [=, this](const BrowseDataSet& set, BrowseDataSet::Row& row) {
      RowView r(row);
      const QLocale& locale = displayLocale_;
      Put(set, row, examDate, calc::ExamDate(r.Float(date)));
      Put(set, row, examTime, calc::ExamTime(r.Float(date)));
      row[std::size_t(recDur)] = std::int64_t(calc::RecordMinutes(r.Int(length)));
      Put(set, row, ap, calc::BloodPressure(r.Int(syst), r.Int(dyast)));
      Put(set, row, hr7Text, calc::IntOrNotDefined(r.Int(hr7)));
      Put(set, row, hr8Text, calc::IntOrNotDefined(r.Int(hr8)));
      Put(set, row, varPrText, calc::IntOrNotDefined(r.Int(varPr)));
      Put(set, row, tOnsetText, calc::FixedOrNotDefined(r.Float(tOnset), 1, locale));
      Put(set, row, tSlopeText, calc::FixedOrNotDefined(r.Float(tSlope), 1, locale));
      Put(set, row, dcText, calc::FixedOrNotDefined(r.Float(dc), 1, locale));
      Put(set, row, acText, calc::FixedOrNotDefined(r.Float(ac), 1, locale));
      Put(set, row, varTAmpText, calc::VarTAmp(r.Int(varTAmp)));
      Put(set, row, poincareText, calc::FixedOrNotDefined(r.Float(poincare), 2, locale));
    };
    DataSetExamsZ7_1.SetFields(z7Data, z7Calc, DataSetExamsZ7_1CalcFields);
  }

  // P waves of the current 12-lead entry, leads I, II, III, aVF and V1.
  DataSetPWaves.SetSQL(
      "SELECT P_WAVE_ID, LEAD_NUMB, P_AMP_1, P_DUR_1, P_AMP_2, P_DUR_2 FROM P_WAVE "
      "WHERE EXAMINATION_ENTRY_ID = :EXAMINATION_ENTRY_ID AND LEAD_NUMB IN (0, 1, 2, 5, 6) ORDER BY P_WAVE_ID");
  std::vector<FieldDef> pwData = {{"P_WAVE_ID", FT::Integer}, {"LEAD_NUMB", FT::Integer}, {"P_AMP_1", FT::Integer},
                                  {"P_DUR_1", FT::Integer},   {"P_AMP_2", FT::Integer},   {"P_DUR_2", FT::Integer}};
  std::vector<FieldDef> pwCalc = {{"LeadString", FT::Text, 5},     {"P_Amp_1_String", FT::Text, 6},
                                  {"P_Dur_1_String", FT::Text, 6}, {"P_Amp_2_String", FT::Text, 6},
                                  {"P_Dur_2_String", FT::Text, 6}};
  DataSetPWaves.SetFields(pwData, pwCalc);
  {
    Ix ix{DataSetPWaves};
    int lead = ix("LEAD_NUMB"), a1 = ix("P_AMP_1"), d1 = ix("P_DUR_1"), a2 = ix("P_AMP_2"), d2 = ix("P_DUR_2");
    int leadText = ix("LeadString"), a1Text = ix("P_Amp_1_String"), d1Text = ix("P_Dur_1_String");
    int a2Text = ix("P_Amp_2_String"), d2Text = ix("P_Dur_2_String");
    DataSetPWavesCalcFields = [=, this](const BrowseDataSet& set, BrowseDataSet::Row& row) {
      RowView r(row);
      Put(set, row, leadText, calc::PWaveLead(r.Int(lead)));
      Put(set, row, a1Text, calc::PWaveAmp(r.Int(a1), displayLocale_));
      Put(set, row, d1Text, calc::PWaveDur(r.Int(d1)));
      Put(set, row, a2Text, calc::PWaveAmp(r.Int(a2), displayLocale_));
      Put(set, row, d2Text, calc::PWaveDur(r.Int(d2)));
    };
    DataSetPWaves.SetFields(pwData, pwCalc, DataSetPWavesCalcFields);
  }

  DataSetDoctors.SetSQL("SELECT DOCTOR_ID, NAME FROM DOCTOR WHERE DELETION_DATE IS NULL ORDER BY NAME");
  DataSetDoctors.SetFields({{"DOCTOR_ID", FT::Integer}, {"NAME", FT::Text, 64}});
  DataSetGroups.SetSQL("SELECT MEDICAL_GROUP_ID, NAME FROM MEDICAL_GROUP WHERE DELETION_DATE IS NULL ORDER BY NAME");
  DataSetGroups.SetFields({{"MEDICAL_GROUP_ID", FT::Integer}, {"NAME", FT::Text, 45}});

  // Candidates of the duplicate check; the name pattern escapes "%" and "_" with "\".
  DataSetPrecheck.SetSQL(
      "SELECT PATIENT_ID, NAME, BIRTHDATE, SEX, PRIVATE_CODE FROM PATIENT "
      "WHERE UPPER(NAME) LIKE UPPER(CAST(:NAME AS VARCHAR(260))) ESCAPE '\\' AND PATIENT_ID <> :PATIENT_ID "
      "AND BIRTHDATE = :BIRTHDATE AND SEX = :SEX ORDER BY NAME");
  DataSetPrecheck.SetFields({{"PATIENT_ID", FT::Integer},
                             {"NAME", FT::Text, 64},
                             {"BIRTHDATE", FT::Date},
                             {"SEX", FT::Text, 1},
                             {"PRIVATE_CODE", FT::Text, 16}});

  // Masters. The single-lead list is linked first, so that the 12-lead list,
  // read after it, decides the examination both show.
  DataSetExamsZ7_1.SetMaster(&DataSetPatients, Z8res::_arg_PATIENT_ID);
  DataSetExams12.SetMaster(&DataSetPatients, Z8res::_arg_PATIENT_ID);
  DataSetPWaves.SetMaster(&DataSetExams12, Z8res::_arg_ENTRY_ID);

  DataSetPatients.afterScroll = [this](BrowseDataSet& set) { DataSetPatientsAfterScroll(set); };
  DataSetExams12.afterScroll = [this](BrowseDataSet& set) { DataSetExams12AfterScroll(set); };
  DataSetExamsZ7_1.afterScroll = [this](BrowseDataSet& set) { DataSetExamsZ7_1AfterScroll(set); };
}

ArchiveWindowLink* TZ8DataModule::ArchiveWindowOrNull() const { return ui_ ? ui_->ArchiveWindow() : nullptr; }

void TZ8DataModule::OpenDataSets() {
  DataSetPatients.Open();
  DataSetExamsZ7_1.Open();
  DataSetExams12.Open();
  DataSetDoctors.Open();
  DataSetGroups.Open();
  DataSetPWaves.Open();
}

void TZ8DataModule::CloseDataSets() {
  DataSetPWaves.Close();
  DataSetGroups.Close();
  DataSetDoctors.Close();
  DataSetExams12.Close();
  DataSetExamsZ7_1.Close();
  DataSetPatients.Close();
  TransactionRO.Commit();
}

void TZ8DataModule::SetFilter(const SqlCondition& patientCondition, const SqlCondition& examCondition) {
  CheckCondition(patientCondition, "the patient");
  CheckCondition(examCondition, "the examination");
  const SqlCondition patientsParams = Joined(patientCondition, examCondition);
  // The selection is the lists' from here on even when the server is lost
  // under their closing or reading: the lists read once connected again are
  // the selected ones, as the window says.
  std::exception_ptr cut;
  try {
    CloseDataSets();
  } catch (...) {
    cut = std::current_exception();
  }
  patientCondition_ = patientCondition;
  examCondition_ = examCondition;
  DataSetPatients.SetPagedSQL(PatientsSelect());
  SetConditionParams(DataSetPatients, patientsParams);
  DataSetExams12.SetSQL(WithCondition(kExams12Select, examCondition_));
  SetConditionParams(DataSetExams12, examCondition_);
  DataSetExamsZ7_1.SetSQL(WithCondition(kExamsZ7_1Select, examCondition_));
  SetConditionParams(DataSetExamsZ7_1, examCondition_);
  if (cut) std::rethrow_exception(cut);
  OpenDataSets();
}

void TZ8DataModule::SetPatientsOrder(const std::vector<PatientSortKey>& keys) {
  for (const PatientSortKey& key : keys)
    if (!FindSortColumn(key.column)) throw std::invalid_argument("the patient list cannot be sorted by " + key.column);
  patientOrder_ = keys;
  bool active = DataSetPatients.Active();
  FieldValue current = active ? DataSetPatients.Value(Z8res::_arg_PATIENT_ID) : FieldValue();
  DataSetPatients.SetPagedSQL(PatientsSelect());
  if (active) ReopenAndLocate(DataSetPatients, Z8res::_arg_PATIENT_ID, current);
}

void TZ8DataModule::ReopenMainDataSets() {
  ArchiveWindowLink* window = ArchiveWindowOrNull();
  if (window) window->SetSuppressUpdates(true);
  DataSetPWaves.Close();
  DataSetExams12.Close();
  DataSetExamsZ7_1.Close();
  DataSetPatients.Close();
  DataSetPatients.Open();
  DataSetExams12.Open();
  DataSetExamsZ7_1.Open();
  DataSetPWaves.Open();
  if (window) window->SetSuppressUpdates(false);
}

void TZ8DataModule::ReopenAndLocate(BrowseDataSet& set, const std::string& keyField, const FieldValue& keyValue) {
  ArchiveWindowLink* window = ArchiveWindowOrNull();
  if (window) window->SetSuppressUpdates(true);
  set.DisableControls();
  try {
    set.Reopen();
    set.Locate(keyField, keyValue);
  } catch (...) {
    // A read that failed holds neither the window nor the list's views.
    if (window) window->SetSuppressUpdates(false);
    ResyncDataSet(set);
    throw;
  }
  if (window) window->SetSuppressUpdates(false);
  ResyncDataSet(set);
}

void TZ8DataModule::ResyncDataSet(BrowseDataSet& set) { set.Resync(); }

void TZ8DataModule::DataSetPatientsAfterScroll(BrowseDataSet&) {
  if (ArchiveWindowLink* window = ArchiveWindowOrNull()) {
    window->ClearExamSelections();
    window->UpdateExamsState();
  }
}

// The 12-lead and the single-lead list show the same examination: each follows
// the other by EXAMINATION_ID (not by row number, which differs as soon as an
// examination lacks one of its recordings).
void TZ8DataModule::DataSetExams12AfterScroll(BrowseDataSet& set) {
  if (syncingExams_ || !DataSetExamsZ7_1.Active() || !set.Active() || set.RecNo() < 0) return;
  syncingExams_ = true;
  try {
    DataSetExamsZ7_1.Locate(Z8res::_arg_EXAM_ID, set.Value(Z8res::_arg_EXAM_ID));
  } catch (...) {
    syncingExams_ = false;
    throw;
  }
  syncingExams_ = false;
}

void TZ8DataModule::DataSetExamsZ7_1AfterScroll(BrowseDataSet& set) {
  if (syncingExams_ || !DataSetExams12.Active() || !set.Active() || set.RecNo() < 0) return;
  syncingExams_ = true;
  try {
    DataSetExams12.Locate(Z8res::_arg_EXAM_ID, set.Value(Z8res::_arg_EXAM_ID));
  } catch (...) {
    syncingExams_ = false;
    throw;
  }
  syncingExams_ = false;
}
