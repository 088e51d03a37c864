/*
 * Runs a select against the archive database and keeps the result as rows of typed values with a
 * current row, which views, detail sets and a scroll handler follow. A plain set reads all its
 * rows in Open; a paged set fills rows_ with empty placeholders and reads pages into them when
 * EnsureRow is asked for a row. Pages are placed by order key and checked against their
 * neighbours; a mismatch leads through ListChanged to ReadAfresh and, failing that, to ReadWhole.
 * Each such reading raises readings_, by which MoveTo and PlaceKey notice that row numbers shifted
 * under them. Fields and the select must be set before Open.
 */
#include "archive/browsedataset.h"

#include <QString>
#include <algorithm>
#include <stdexcept>

#include "archive/archivetext.h"
#include "platform/fbdatabase.h"

// Date and DateTime both travel in the floating member, so the kind alone decides which setter is
// called; a new kind needs its own case here or the parameter stays unbound.
void BindSqlValue(FbStatement& statement, std::string_view name, const SqlValue& value) {
  switch (value.kind) {
    case SqlValue::Kind::Null: statement.SetNull(name); break;
    case SqlValue::Kind::Int: statement.SetInt(name, value.i); break;
    case SqlValue::Kind::Double: statement.SetDouble(name, value.d); break;
    case SqlValue::Kind::Text: statement.SetString(name, value.s); break;
    case SqlValue::Kind::Date: statement.SetDate(name, value.d); break;
    case SqlValue::Kind::DateTime: statement.SetDateTime(name, value.d); break;
  }
}

namespace {

// Value hands this out by reference for a row or field out of range, so it has to live as long as
// the program does.
const FieldValue kNoValue;

// Times a changed list is read afresh by pages before it is read whole: only
// another workstation writing between every two statements gets that far.
constexpr int kFreshReadings = 3;

// The longest text a search compares (the cast of its value).
constexpr std::size_t kSearchChars = 260;

// Every text column of the archive is of this character set and compares
// under this collation; a search text is compared under it too, so that its
// capitals are those of the list.
constexpr char kTextType[] = "CHARACTER SET WIN1251) COLLATE PXW_CYRL";

// A text value the archive cannot hold (a character outside its set, broken
// UTF-8, more than the column it is compared with) equals, contains and starts
// no stored text; the engine would refuse the whole select instead, so such a
// condition is answered with no rows without asking it.
bool CanMatchAnyRow(FbStatement& st, const std::map<std::string, SqlValue>& values) {
  for (const auto& [name, value] : values) {
    // Values the statement does not name cannot affect its result, and numbers and dates have no
    // character set to violate.
    if (value.kind != SqlValue::Kind::Text || !st.HasParameter(name)) continue;
    if (z8::archive::CheckArchiveText(value.s).fault != z8::archive::TextFault::None) return false;
    // The length compared is in bytes, and a capacity of 0 sets no limit.
    const unsigned capacity = st.ParameterTextCapacity(name);
    if (capacity != 0 && value.s.size() > capacity) return false;
  }
  return true;
}

// Folds ASCII letters only, which is enough for field and parameter names; all other bytes pass
// unchanged.
std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

std::string TrimRight(std::string s) {
  // When the text is all blanks or empty, the search gives npos, and npos + 1 wraps to 0, so
  // everything is erased. For "ab  " it gives 1, and erasing starts at 2.
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// A field value does not tell a date from any other floating number, so a date leaves here as a
// Double; TypedValue restores the date kinds where the field is known.
SqlValue ToSqlValue(const FieldValue& v) {
  if (auto* i = std::get_if<std::int64_t>(&v)) return SqlValue::Int(*i);
  if (auto* d = std::get_if<double>(&v)) return SqlValue::Double(*d);
  if (auto* s = std::get_if<std::string>(&v)) return SqlValue::Text(*s);
  return SqlValue::Null();
}

}  // namespace

// The database and the transaction are held by reference and must outlive the set.
BrowseDataSet::BrowseDataSet(std::string name, FbDatabase& db, FbTransaction& transaction)
    : name_(std::move(name)), db_(db), transaction_(transaction) {}

// Master and details point at each other with plain pointers, so both directions are cut here;
// otherwise a later scroll or read would follow a pointer to a destroyed set.
BrowseDataSet::~BrowseDataSet() {
  if (master_) std::erase(master_->details_, this);
  for (BrowseDataSet* d : details_) d->master_ = nullptr;
}

// Everything built from the previous text goes with it: both kinds of statements, the paging
// description and the count.
void BrowseDataSet::SetSQL(std::string sql) {
  Close();
  sql_ = std::move(sql);
  statement_.reset();
  paged_.reset();
  pagedStatements_.clear();
  countStatement_.reset();
}

void BrowseDataSet::SetPagedSQL(PagedSelect paged) {
  SetSQL({});
  // OrderClause reads paged_, so the description has to be stored before the whole select is
  // composed. ReadWhole later runs that text.
  paged_ = std::move(paged);
  sql_ = "select " + paged_->columns + " " + paged_->from + OrderClause();
}

void BrowseDataSet::SetFields(std::vector<FieldDef> dataFields, std::vector<FieldDef> calcFields,
                              CalcFieldsFn calc) {
  Close();
  // This count is the border in fields_: indexes below it are read from the select, those from it
  // on are filled by the calculation.
  dataFieldCount_ = static_cast<int>(dataFields.size());
  fields_ = std::move(dataFields);
  fields_.insert(fields_.end(), calcFields.begin(), calcFields.end());
  calc_ = std::move(calc);
}

// Names compare without regard to ASCII case, and of two equal names the first wins.
int BrowseDataSet::FieldIndex(std::string_view name) const {
  std::string key = Upper(name);
  for (std::size_t i = 0; i < fields_.size(); ++i)
    if (Upper(fields_[i].name) == key) return static_cast<int>(i);
  return -1;
}

// Keys are folded to capitals, so "id" and "ID" are one parameter. Rows already held do not
// change, and a paged set binds the parameters anew for every page, so reopen the set after
// changing one.
void BrowseDataSet::SetParam(const std::string& name, SqlValue value) { params_[Upper(name)] = std::move(value); }

void BrowseDataSet::ClearParams() { params_.clear(); }

// Leaves the old master's list before joining the new one, so that one scroll does not reach the
// set from two masters. A null master detaches it. Rows are not read again here.
void BrowseDataSet::SetMaster(BrowseDataSet* master, std::string field) {
  if (master_) std::erase(master_->details_, this);
  master_ = master;
  masterField_ = std::move(field);
  if (master_) master_->details_.push_back(this);
}

BrowseDataSet::Row BrowseDataSet::ReadRow(const FbStatement& st, const std::vector<int>& columns) const {
  // Every field starts as null, so a null column can simply be skipped below and the calculated
  // fields are in place for the handler.
  Row row(fields_.size());
  for (int i = 0; i < dataFieldCount_; ++i) {
    int c = columns[std::size_t(i)];
    if (st.IsNull(c)) continue;
    switch (fields_[std::size_t(i)].type) {
      case FieldType::Integer: row[std::size_t(i)] = st.GetInt64(c); break;
      case FieldType::Float: row[std::size_t(i)] = st.GetDouble(c); break;
      case FieldType::Date:
      case FieldType::DateTime: row[std::size_t(i)] = st.GetDateTime(c); break;
      // Text loses its trailing blanks, the padding of fixed-width columns, while a memo keeps
      // them as part of its content.
      case FieldType::Text: row[std::size_t(i)] = TrimRight(st.GetString(c)); break;
      case FieldType::Memo: row[std::size_t(i)] = st.GetString(c); break;
    }
  }
  // The row is not in rows_ yet, so the calculation has to take its data from the row it is
  // passed, not from the current row.
  if (calc_) calc_(*this, row);
  return row;
}

// Gives for each data field the position of its column in the select: fields ID and NAME over
// columns NAME, CODE, ID give 2, 0. Only the declared name is folded; the column's name is
// compared as the statement reports it.
std::vector<int> BrowseDataSet::ColumnsOf(const FbStatement& st) const {
  std::vector<int> columns;
  for (int i = 0; i < dataFieldCount_; ++i) {
    std::string key = Upper(fields_[std::size_t(i)].name);
    int column = -1;
    for (int c = 0; c < st.FieldCount() && column < 0; ++c)
      if (st.FieldName(c) == key) column = c;
    if (column < 0) throw std::runtime_error("the select of " + name_ + " has no column " + key);
    columns.push_back(column);
  }
  return columns;
}

std::map<std::string, SqlValue> BrowseDataSet::BoundValues() const {
  std::map<std::string, SqlValue> values = params_;
  // The master's value replaces a parameter of the same name set by SetParam, and a value given to
  // ReopenFor goes before the master's current row.
  if (master_) values[Upper(masterField_)] = ToSqlValue(masterOverride_ ? *masterOverride_ : master_->Value(masterField_));
  return values;
}

// Closing first matters because Open leaves an active set alone; the override must be stored
// before Open, which binds it.
void BrowseDataSet::ReopenFor(const FieldValue& masterValue) {
  Close();
  masterOverride_ = masterValue;
  Open();
}

void BrowseDataSet::SetPageRows(int rows) {
  Close();
  // Closing before the change is needed because pageRead_ is indexed by row / pageRows_; pages
  // marked under the old size would stand for other rows.
  pageRows_ = std::max(rows, 2);
}

bool BrowseDataSet::Stale() const { return !db_.Connected() || db_.Generation() != generation_; }

void BrowseDataSet::Open() {
  if (Active()) return;
  // A set whose connection was replaced still has the flag on; clearing it means a failed read
  // leaves the set closed.
  active_ = false;
  if (paged_) return OpenPaged();
  if (!statement_) statement_ = std::make_unique<FbStatement>(db_, transaction_, sql_);
  FbStatement& st = *statement_;
  const std::map<std::string, SqlValue> values = BoundValues();
  for (const auto& [name, value] : values)
    if (st.HasParameter(name)) BindSqlValue(st, name, value);

  rows_.clear();
  try {
    const bool canMatch = CanMatchAnyRow(st, values);
    if (canMatch)
      st.Open();
    else
      st.Prepare();  // for the columns only
    // The select's columns of the declared data fields, found once.
    const std::vector<int> columns = ColumnsOf(st);
    if (canMatch)
      for (; !st.Eof(); st.Next()) rows_.push_back(ReadRow(st, columns));
    st.Close();
  } catch (...) {
    st.Close();
    // A failure halfway must not leave a partly filled list, so the rows go before the error is
    // passed on.
    rows_.clear();
    throw;
  }
  // The set has to count as open, with its current row in place, before anyone is told, since
  // views, details and the handler read values from it at once.
  active_ = true;
  generation_ = db_.Generation();
  current_ = rows_.empty() ? -1 : 0;
  Notify(Change::Reset);
  // Details follow before the handler runs, so that it sees them on the new row.
  for (BrowseDataSet* d : details_) d->MasterScrolled();
  if (afterScroll) afterScroll(*this);
}

void BrowseDataSet::Close() {
  if (!active_) return;
  // The flag and rows are cleared before the views are told, so they find an empty, closed set.
  // Details are not told and keep their rows.
  active_ = false;
  mark_.reset();
  rows_.clear();
  pageRead_.clear();
  current_ = -1;
  Notify(Change::Reset);
}

// Reads again even when the set is active, which Open alone would not do; the set starts again at
// its first row.
void BrowseDataSet::Reopen() {
  Close();
  Open();
}

void BrowseDataSet::SetRecNo(int row) { MoveTo(row, Target::Step); }

// All moves of the cursor by callers end here. For a paged set the target's page is read before
// current_ changes, so the current row is on a page already read.
void BrowseDataSet::MoveTo(int row, Target target) {
  if (!active_ || rows_.empty()) return;
  // The ends held may no longer be the list's ends.
  if (target != Target::Step && Refresh()) {
    if (rows_.empty()) return;
    row = target == Target::End ? RecordCount() - 1 : 0;
  }
  row = std::clamp(row, 0, RecordCount() - 1);
  if (paged_) {
    // The start and the key of the current row are noted so that the move can be worked out again
    // if EnsureRow replaces the list.
    int from = current_;
    Key was = CurrentKey();
    unsigned readings = readings_;
    // Each time the list is read afresh on the way, the move is taken again
    // from where the current row now stands: a step stays a step, an end the
    // list's end.
    for (int attempt = 0;; ++attempt) {
      EnsureRow(row);
      // An equal count means that rows_ was not replaced and the number asked for still means the
      // same row.
      if (readings_ == readings) break;
      if (rows_.empty()) return;
      if (target == Target::End) {
        row = RecordCount() - 1;
      } else if (target == Target::Start) {
        row = 0;
      } else {
        // A current row gone meanwhile has given its place to the row after it.
        int step = row - from;
        // Example: a step from row 10 to 11 finds row 10 deleted. The old row 11 now stands at 10
        // and is current, so the step of 1 drops to 0 and lands on it; without this, one row would
        // be skipped. Backward steps need no correction.
        if (step > 0 && CurrentKey() != was) --step;
        row = std::clamp(current_ + step, 0, RecordCount() - 1);
      }
      from = current_;
      was = CurrentKey();
      readings = readings_;
      if (attempt > kFreshReadings) {
        // EnsureRow has read the whole list by now; nothing is left to read.
        EnsureRow(row);
        break;
      }
    }
    // The last EnsureRow may have shortened the list, even to nothing, which makes the row
    // negative.
    row = std::min(row, RecordCount() - 1);
    if (row < 0) return;
  }
  // When the list was read afresh on the way, AfterRowsReplaced has already told views and
  // details, so an unchanged number needs no second notice.
  if (row == current_) return;
  current_ = row;
  Notify(Change::Scroll);
  for (BrowseDataSet* d : details_) d->MasterScrolled();
  if (afterScroll) afterScroll(*this);
}

// Tries the cheapest way first: rows already held, then a search by the engine, and only for a
// field without a search column a read of the whole list and a scan. Unknown fields throw.
bool BrowseDataSet::Locate(std::string_view field, const FieldValue& value) {
  int f = FieldIndex(field);
  if (f < 0) throw std::invalid_argument("the data set " + name_ + " has no field " + std::string(field));
  if (paged_ && active_) {
    // A key that no two rows share may be on a page read already, when the
    // archive's count says those rows are still its rows (a patient deleted
    // elsewhere is not found).
    Refresh();
    // The shortcut needs the last order key, which is unique; with another field an earlier match
    // could lie on a page not read yet.
    if (mark_ && Upper(field) == Upper(paged_->order.back().field))
      for (int r = 0; r < RecordCount(); ++r)
        if (pageRead_[std::size_t(r / pageRows_)] && rows_[std::size_t(r)][std::size_t(f)] == value) {
          SetRecNo(r);
          return true;
        }
    const std::string column = SearchColumn(field);
    if (!column.empty()) {
      // The engine returns the order key of the first match, not its row number; PlaceKey turns
      // that key into a row.
      const std::vector<FieldValue> key = FirstKeyWhere(column + " = :Z8_V", TypedValue(f, value));
      if (key.empty()) return false;
      const int row = PlaceKey(key);
      if (row < 0) return false;
      SetRecNo(row);
      return true;
    }
    // From here on every row is held, so the scan below works for both kinds of sets.
    FetchAll();
  }
  for (int r = 0; r < RecordCount(); ++r) {
    const FieldValue& v = rows_[std::size_t(r)][std::size_t(f)];
    bool equal = v == value;
    // Integer keys may be compared with a floating key and the other way round.
    if (!equal && std::holds_alternative<std::int64_t>(v) && std::holds_alternative<double>(value))
      equal = double(std::get<std::int64_t>(v)) == std::get<double>(value);
    if (equal) {
      SetRecNo(r);
      return true;
    }
  }
  return false;
}

// The override is dropped even while the set is closed, so a later Open follows the master again.
// A closed detail stays closed.
void BrowseDataSet::MasterScrolled() {
  masterOverride_.reset();
  if (!active_) return;
  Close();
  Open();
}

// An unknown name throws, but having no current row does not: row -1 gives the shared null value.
const FieldValue& BrowseDataSet::Value(std::string_view field) const {
  int f = FieldIndex(field);
  if (f < 0) throw std::invalid_argument("the data set " + name_ + " has no field " + std::string(field));
  return Value(current_, f);
}

// Asking for a value may read a page or replace the whole list, and so notify views. The reference
// points into rows_ and holds only until the rows are replaced; copy the value to keep it longer.
const FieldValue& BrowseDataSet::Value(int row, int field) const {
  if (row < 0 || row >= RecordCount() || field < 0 || field >= static_cast<int>(fields_.size())) return kNoValue;
  EnsureRow(row);
  // A list read afresh on the way may be shorter now.
  if (row >= RecordCount()) return kNoValue;
  return rows_[std::size_t(row)][std::size_t(field)];
}

bool BrowseDataSet::IsNull(std::string_view field) const {
  return std::holds_alternative<std::monostate>(Value(field));
}

// A floating value is cut toward zero, 2.9 giving 2. Text is parsed, and text that does not begin
// with a number throws; null and empty text give 0.
std::int64_t BrowseDataSet::AsInteger(std::string_view field) const {
  const FieldValue& v = Value(field);
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
  if (auto* s = std::get_if<std::string>(&v)) return s->empty() ? 0 : std::stoll(*s);
  return 0;
}

double BrowseDataSet::AsFloat(std::string_view field) const {
  const FieldValue& v = Value(field);
  if (auto* i = std::get_if<std::int64_t>(&v)) return double(*i);
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* s = std::get_if<std::string>(&v)) return s->empty() ? 0.0 : std::stod(*s);
  return 0.0;
}

std::string BrowseDataSet::AsString(std::string_view field) const {
  const FieldValue& v = Value(field);
  if (auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  // Floating values come with six decimals, 1.5 as "1.500000", and dates as their day number.
  if (auto* d = std::get_if<double>(&v)) return std::to_string(*d);
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  return {};
}

int BrowseDataSet::Subscribe(Observer observer) {
  // Numbers only rise and are not given out twice, so a stale id cannot remove a later subscriber.
  int id = nextObserver_++;
  observers_[id] = std::move(observer);
  return id;
}

void BrowseDataSet::Unsubscribe(int id) { observers_.erase(id); }

// Calls nest, so views are told again only after as many enables as disables; the count does not
// go below 0. Changes missed meanwhile are not sent again; Resync does that.
void BrowseDataSet::EnableControls() {
  if (disabled_ > 0) --disabled_;
}

void BrowseDataSet::Resync() {
  disabled_ = 0;
  Notify(Change::Reset);
}

// Notices sent while controls are disabled are dropped, not queued. Since a copy is walked, an
// observer removed during the round is still called in that round.
void BrowseDataSet::Notify(Change change) {
  if (disabled_ > 0) return;
  auto observers = observers_;  // an observer may unsubscribe
  for (auto& [id, observer] : observers) observer(*this, change);
}

// ---- Paged sets --------------------------------------------------------------

void BrowseDataSet::OpenPaged() {
  // Statements prepared on an earlier attachment cannot run on the new one, so they are dropped
  // before the first is asked for.
  if (generation_ != db_.Generation()) {
    pagedStatements_.clear();
    countStatement_.reset();
  }
  rows_.clear();
  pageRead_.clear();
  try {
    // The page select is prepared first: a field that its columns lack is an
    // error of the set, whatever the count.
    FbStatement& page = PagedStatement("select " + paged_->columns + " " + paged_->from + OrderClause() +
                                       " ROWS :Z8_FROM TO :Z8_TO");
    page.Prepare();
    ColumnsOf(page);
    active_ = true;
    generation_ = db_.Generation();
    // With no earlier row to keep, ReadWhole turns -1 into row 0 if the reading has to go that
    // far.
    current_ = -1;
    ReadAfresh(nullptr);
  } catch (...) {
    active_ = false;
    rows_.clear();
    pageRead_.clear();
    current_ = -1;
    throw;
  }
  Notify(Change::Reset);
  for (BrowseDataSet* d : details_) d->MasterScrolled();
  if (afterScroll) afterScroll(*this);
}

// Statements are kept by their text. Values are bound as parameters, so moving from page to page
// reuses the same few texts, which differ by direction and by which key parts are null.
FbStatement& BrowseDataSet::PagedStatement(const std::string& sql) const {
  auto& st = pagedStatements_[sql];
  if (!st) st = std::make_unique<FbStatement>(db_, transaction_, sql);
  return *st;
}

std::string BrowseDataSet::OrderClause(bool reversed) const {
  std::string order;
  for (const PagedSelect::Key& key : paged_->order) {
    order += order.empty() ? " ORDER BY " : ", ";
    order += key.column;
    // Reversing flips every key: "NAME, ID DESC" becomes "NAME DESC, ID", which also moves the
    // nulls to the other end.
    if (key.descending != reversed) order += " DESC";
  }
  return order;
}

std::string BrowseDataSet::SearchColumn(std::string_view field) const {
  const std::string key = Upper(field);
  for (const PagedSelect::Key& k : paged_->order)
    if (Upper(k.field) == key) return k.column;
  for (const auto& [name, column] : paged_->searchColumns)
    if (Upper(name) == key) return column;
  // An empty result tells the caller that the engine cannot search this field and that the rows
  // must be scanned.
  return {};
}

// The field's type chooses the parameter kind, so that a day number is compared with a date column
// as a date and not as a plain number.
SqlValue BrowseDataSet::TypedValue(int field, const FieldValue& value) const {
  if (std::holds_alternative<std::monostate>(value)) return SqlValue::Null();
  switch (fields_[std::size_t(field)].type) {
    case FieldType::Integer:
      if (auto* d = std::get_if<double>(&value)) return SqlValue::Int(static_cast<std::int64_t>(*d));
      break;
    case FieldType::Date:
      if (auto* d = std::get_if<double>(&value)) return SqlValue::Date(*d);
      break;
    case FieldType::DateTime:
      if (auto* d = std::get_if<double>(&value)) return SqlValue::DateTime(*d);
      break;
    default: break;
  }
  return ToSqlValue(value);
}

// Firebird places NULL before every value in an ascending order and after
// every value in a descending one: NULL sorts as the smallest value. A leading
// key that is never NULL also bounds the index range the engine walks.
std::string BrowseDataSet::KeyCondition(const std::vector<FieldValue>& key, bool after, bool inclusive) const {
  // Builds one alternative per key part: all earlier parts equal, this one beyond. For order NAME,
  // ID ascending, NAME not nullable, and the rows after ("B", 7), the result is NAME >= :Z8_K0 AND
  // ((NAME > :Z8_K0) OR (NAME = :Z8_K0 AND ID > :Z8_K1)).
  std::string any;
  std::string equal;
  for (std::size_t i = 0; i < paged_->order.size(); ++i) {
    const PagedSelect::Key& k = paged_->order[i];
    const bool null = std::holds_alternative<std::monostate>(key[i]);
    const std::string param = ":Z8_K" + std::to_string(i);
    const bool lowerSide = after == k.descending;  // the rows wanted hold smaller values
    std::string step;
    // No value is smaller than NULL, so on the lower side this part adds no alternative; on the
    // other side every non-null value lies beyond it.
    if (null)
      step = lowerSide ? "" : k.column + " IS NOT NULL";
    else if (lowerSide)
      step = k.nullable ? "(" + k.column + " IS NULL OR " + k.column + " < " + param + ")"
                        : k.column + " < " + param;
    else
      step = k.column + " > " + param;
    if (!step.empty()) {
      if (!any.empty()) any += " OR ";
      any += "(" + (equal.empty() ? step : equal + " AND " + step) + ")";
    }
    if (!equal.empty()) equal += " AND ";
    // Equality with NULL is never true in SQL, so a null part is written as IS NULL and has no
    // parameter.
    equal += null ? k.column + " IS NULL" : k.column + " = " + param;
  }
  if (inclusive) any += (any.empty() ? "(" : " OR (") + equal + ")";
  // Nothing can lie beyond the key, as before a single ascending NULL key; a false condition keeps
  // the statement valid.
  if (any.empty()) return "1=0";
  const PagedSelect::Key& first = paged_->order.front();
  // A comparison drops rows whose column is NULL, and these may be among the rows wanted, so the
  // extra bound is left out here.
  if (first.nullable || std::holds_alternative<std::monostate>(key.front())) return "(" + any + ")";
  const bool lowerSide = after == first.descending;
  return first.column + (lowerSide ? " <= " : " >= ") + ":Z8_K0 AND (" + any + ")";
}

void BrowseDataSet::BindKey(FbStatement& st, const std::vector<FieldValue>& key) const {
  for (std::size_t i = 0; i < key.size(); ++i) {
    const std::string name = "Z8_K" + std::to_string(i);
    // A null part has no parameter in the condition, hence the test before binding.
    if (st.HasParameter(name)) BindSqlValue(st, name, TypedValue(FieldIndex(paged_->order[i].field), key[i]));
  }
}

// Each order field must be among the set's fields, and the row must have been read: a placeholder
// of an unread page has no values to index.
BrowseDataSet::Key BrowseDataSet::KeyOf(const Row& row) const {
  Key key;
  for (const PagedSelect::Key& k : paged_->order) key.push_back(row[std::size_t(FieldIndex(k.field))]);
  return key;
}

BrowseDataSet::Key BrowseDataSet::CurrentKey() const {
  // An empty key means that there is no current row; ReadAfresh and ReadWhole then work without an
  // anchor.
  if (current_ < 0 || current_ >= RecordCount()) return {};
  return KeyOf(rows_[std::size_t(current_)]);
}

// Callers bind the key and the row range first; the set's own parameters are added here. Rows are
// gathered apart, so a failed read leaves rows_ untouched.
std::vector<BrowseDataSet::Row> BrowseDataSet::FetchRows(FbStatement& st) const {
  for (const auto& [name, value] : BoundValues())
    if (st.HasParameter(name)) BindSqlValue(st, name, value);
  std::vector<Row> rows;
  try {
    st.Open();
    const std::vector<int> columns = ColumnsOf(st);
    for (; !st.Eof(); st.Next()) rows.push_back(ReadRow(st, columns));
    st.Close();
  } catch (...) {
    st.Close();
    throw;
  }
  return rows;
}

// One index-bound select for the rows following a key. The condition is joined with AND, so the
// FROM text must already contain a WHERE clause.
std::vector<BrowseDataSet::Row> BrowseDataSet::RowsAfter(const Key& key, bool inclusive, int rows) const {
  FbStatement& st = PagedStatement("select " + paged_->columns + " " + paged_->from + " AND " +
                                   KeyCondition(key, true, inclusive) + OrderClause() + " ROWS :Z8_TO");
  BindKey(st, key);
  st.SetInt("Z8_TO", rows);
  return FetchRows(st);
}

std::vector<BrowseDataSet::Row> BrowseDataSet::RowsBefore(const Key& key, int rows) const {
  // The order is reversed so that the limit keeps the rows nearest to the key; in the list's own
  // order it would keep the farthest.
  FbStatement& st = PagedStatement("select " + paged_->columns + " " + paged_->from + " AND " +
                                   KeyCondition(key, false) + OrderClause(true) + " ROWS :Z8_TO");
  BindKey(st, key);
  st.SetInt("Z8_TO", rows);
  return FetchRows(st);
}

std::vector<BrowseDataSet::Row> BrowseDataSet::RowsAt(int first, int rows) const {
  FbStatement& st =
      PagedStatement("select " + paged_->columns + " " + paged_->from + OrderClause() + " ROWS :Z8_FROM TO :Z8_TO");
  // ROWS counts from 1 and includes both ends: first 256 and 45 rows ask for 257 to 301.
  st.SetInt("Z8_FROM", first + 1);
  st.SetInt("Z8_TO", first + rows);
  return FetchRows(st);
}

std::int64_t BrowseDataSet::CountRows() const {
  FbStatement& page = PagedStatement("select " + paged_->columns + " " + paged_->from + OrderClause() +
                                     " ROWS :Z8_FROM TO :Z8_TO");
  const std::map<std::string, SqlValue> values = BoundValues();
  // The page select is the one tested, since a separate count select may not name the same
  // parameters. A count of 0 makes ReadAfresh stop before it reads a page.
  if (!CanMatchAnyRow(page, values)) return 0;
  const std::string sql = paged_->count.empty() ? "select COUNT(*) " + paged_->from : paged_->count;
  if (!countTransaction_) countTransaction_ = std::make_unique<FbTransaction>(db_, FbTransactionKind::Snapshot);
  if (!countStatement_ || countStatement_->SQL() != sql)
    countStatement_ = std::make_unique<FbStatement>(db_, *countTransaction_, sql);
  FbStatement& count = *countStatement_;
  for (const auto& [name, value] : values)
    if (count.HasParameter(name)) BindSqlValue(count, name, value);
  std::int64_t rows = 0;
  // The transaction object is kept, but started for each count and ended after it, so every count
  // sees a new snapshot.
  countTransaction_->Start();
  try {
    count.Open();
    // A sum over no rows gives NULL, which is taken as 0.
    if (!count.Eof() && !count.IsNull(0)) rows = count.GetInt64(0);
    count.Close();
  } catch (...) {
    count.Close();
    try {
      countTransaction_->Rollback();
    } catch (const FbError&) {
      // The transaction ends with the connection; the count's own error tells more.
    }
    throw;
  }
  countTransaction_->Commit();
  return std::max<std::int64_t>(rows, 0);
}

// A page is read one row longer than it is: that row must be the first of the
// next page when it is read, and must not be there past the last page.
bool BrowseDataSet::ReadPage(int page) const {
  // With 300 rows and pages of 128, page 2 covers rows 256 to 299: n is 44, 45 rows are asked for,
  // and a 45th would prove the list longer than counted.
  const int first = page * pageRows_;
  const int last = std::min(RecordCount(), first + pageRows_);  // past the page
  const std::size_t n = std::size_t(last - first);
  const bool before = page > 0 && pageRead_[std::size_t(page - 1)];
  const bool after = std::size_t(page + 1) < pageRead_.size() && pageRead_[std::size_t(page + 1)];
  const bool lastPage = std::size_t(page + 1) == pageRead_.size();
  std::vector<Row> rows;
  // A neighbour already read is preferred as a starting point, since its key leads straight to the
  // rows, while ROWS makes the engine pass over all earlier ones.
  if (before) {
    rows = RowsAfter(KeyOf(rows_[std::size_t(first - 1)]), false, int(n) + 1);
    if (rows.size() < n) return false;
    // With both neighbours held, the extra row must be the first row of the next page; another key
    // means that rows came or went between the two readings.
    if (after && (rows.size() == n || KeyOf(rows[n]) != KeyOf(rows_[std::size_t(last)]))) return false;
    if (lastPage && rows.size() > n) return false;
  } else if (after) {
    rows = RowsBefore(KeyOf(rows_[std::size_t(last)]), int(n) + 1);
    if (rows.size() < n || (page == 0 && rows.size() > n)) return false;
    // Rows came nearest first, so the extra one is the earliest and stands last; it is cut off
    // before the rest is turned into list order.
    rows.resize(n);
    std::reverse(rows.begin(), rows.end());
  } else {
    rows = RowsAt(first, int(n) + 1);
    if (rows.size() < n || (lastPage && rows.size() > n)) return false;
  }
  // Rows are stored only after every check has passed, so a refused page leaves the list as it
  // was.
  for (std::size_t i = 0; i < n; ++i) rows_[std::size_t(first) + i] = std::move(rows[i]);
  pageRead_[std::size_t(page)] = true;
  return true;
}

bool BrowseDataSet::ReadAround(int row, const Key& key) const {
  const int page = row / pageRows_;
  const int first = page * pageRows_;
  const int last = std::min(RecordCount(), first + pageRows_);
  // For row 130 with pages of 128, page 1 covers 128 to 255: two rows lie ahead of the key and 126
  // run from it on.
  const std::size_t ahead = std::size_t(row - first), from = std::size_t(last - row);
  std::vector<Row> earlier;
  // On page 0 the select runs even with no row ahead, to prove that nothing precedes the list's
  // start.
  if (ahead > 0 || page == 0) {
    earlier = RowsBefore(key, int(ahead) + 1);
    if (earlier.size() < ahead || (page == 0 && earlier.size() > ahead)) return false;
    earlier.resize(ahead);
  }
  // The key's own row is included; if it is gone, the first row after it takes the place.
  std::vector<Row> later = RowsAfter(key, true, int(from) + 1);
  const bool lastPage = std::size_t(page + 1) == pageRead_.size();
  if (later.size() < from || (lastPage && later.size() > from)) return false;
  // The earlier rows come nearest first, so they are laid down backwards from the row before the
  // key.
  for (std::size_t i = 0; i < ahead; ++i) rows_[std::size_t(row) - 1 - i] = std::move(earlier[i]);
  for (std::size_t i = 0; i < from; ++i) rows_[std::size_t(row) + i] = std::move(later[i]);
  pageRead_[std::size_t(page)] = true;
  return true;
}

// The number of rows ordered before a key is also its row number counted from 0: five rows before
// it put it at row 5.
std::int64_t BrowseDataSet::CountBefore(const Key& key) {
  FbStatement& st = PagedStatement("select COUNT(*) " + paged_->from + " AND " + KeyCondition(key, false));
  for (const auto& [name, v] : BoundValues())
    if (st.HasParameter(name)) BindSqlValue(st, name, v);
  BindKey(st, key);
  std::int64_t before = 0;
  try {
    st.Open();
    if (!st.Eof()) before = st.GetInt64(0);
    st.Close();
  } catch (...) {
    st.Close();
    throw;
  }
  return before;
}

void BrowseDataSet::ReadAfresh(const Key* anchor) {
  // Raised before anything is replaced; MoveTo and PlaceKey compare this count to learn that their
  // row numbers are out of date.
  ++readings_;
  for (int attempt = 0; attempt < kFreshReadings; ++attempt) {
    // The mark is taken before the rows. A change in between then makes the mark look old and
    // costs one more reading; taken afterwards, it would hide the change.
    mark_ = ReadMark();
    const std::int64_t count = CountRows();
    rows_.assign(std::size_t(count), Row());  // filled a page at a time
    // Rounds up, so 300 rows by 128 give three pages, the last one partly filled.
    pageRead_.assign((rows_.size() + std::size_t(pageRows_) - 1) / std::size_t(pageRows_), false);
    if (rows_.empty()) {
      current_ = -1;
      return;
    }
    if (anchor && !anchor->empty()) {
      const std::int64_t before = CountBefore(*anchor);
      if (before < count) {
        if (ReadAround(int(before), *anchor)) {
          current_ = int(before);
          return;
        }
        // The count and the page disagree, so the list changed between the two statements; start
        // again with a new count.
        continue;
      }
      // Nothing from the anchor on: the list ends before it.
      if (ReadPage(int(pageRead_.size()) - 1)) {
        current_ = RecordCount() - 1;
        return;
      }
      continue;
    }
    if (ReadPage(0)) {
      current_ = 0;
      return;
    }
  }
  // One statement takes the whole list, so there are no separate pages left that could disagree.
  ReadWhole(anchor);
}

void BrowseDataSet::ReadWhole(const Key* anchor) {
  ++readings_;
  mark_ = ReadMark();
  std::vector<Row> rows = FetchRows(PagedStatement(sql_));
  // The old position is the fallback when the anchor is gone: the row now standing there, or the
  // last one if the list is shorter, becomes current.
  const int old = current_;
  rows_ = std::move(rows);
  pageRead_.assign((rows_.size() + std::size_t(pageRows_) - 1) / std::size_t(pageRows_), true);
  current_ = -1;
  if (anchor && !anchor->empty())
    for (int r = 0; r < RecordCount() && current_ < 0; ++r)
      if (KeyOf(rows_[std::size_t(r)]) == *anchor) current_ = r;
  if (current_ < 0 && !rows_.empty()) current_ = std::clamp(old, 0, RecordCount() - 1);
}

// Refreshed covers a changed list whether or not the cursor moved; Reset is sent when only the
// current key differs. Details and the handler run only for another current key, so an unrelated
// change does not reload them.
void BrowseDataSet::AfterRowsReplaced(const Key& oldCurrent, bool changed) {
  const bool moved = CurrentKey() != oldCurrent;
  if (changed)
    Notify(Change::Refreshed);
  else if (moved)
    Notify(Change::Reset);
  if (!moved) return;
  for (BrowseDataSet* d : details_) d->MasterScrolled();
  if (afterScroll) afterScroll(*this);
}

void BrowseDataSet::ListChanged(const Key* anchor) {
  // The key is copied before the reading, because the row it comes from is about to be replaced.
  const Key old = CurrentKey();
  ReadAfresh(anchor ? anchor : &old);
  AfterRowsReplaced(old, true);
}

void BrowseDataSet::EnsureRow(int row) const {
  if (!paged_ || !active_ || row < 0 || row >= RecordCount()) return;
  // A refused page is followed by a fresh reading, twice at most; the third time the whole list is
  // read, which marks all pages as read and so ends the loop. It also ends when the list has
  // become too short for the row.
  for (int attempt = 0; row < RecordCount(); ++attempt) {
    const std::size_t page = std::size_t(row / pageRows_);
    if (pageRead_[page] || ReadPage(int(page))) return;
    // The rows of a set are its own to read again whenever the archive shows
    // they changed, also while a caller only asks for a value; the set itself
    // is never const.
    auto& self = const_cast<BrowseDataSet&>(*this);
    if (attempt + 1 < kFreshReadings) {
      self.ListChanged(nullptr);
    } else {
      const Key old = CurrentKey();
      self.ReadWhole(&old);
      self.AfterRowsReplaced(old, true);
    }
  }
}

std::optional<std::int64_t> BrowseDataSet::ReadMark() const {
  if (!paged_ || !paged_->changes) return std::nullopt;
  return paged_->changes();
}

// False means "may have changed": it is also the answer when no mark was taken or none can be read
// now.
bool BrowseDataSet::Unchanged() const {
  if (!paged_ || !active_ || !mark_) return false;
  const std::optional<std::int64_t> now = ReadMark();
  return now && *now == *mark_;
}

bool BrowseDataSet::Refresh() {
  // Without a mark there is nothing to compare, so the rows stay; otherwise every call would read
  // the list again.
  if (!paged_ || !active_ || !mark_ || Unchanged()) return false;
  ListChanged(nullptr);
  return true;
}

void BrowseDataSet::FetchAll() {
  if (!paged_ || !active_) return;
  if (std::all_of(pageRead_.begin(), pageRead_.end(), [](bool b) { return b; }) && Unchanged()) return;
  // Keys of the pages already read are kept for comparison, while unread rows leave an empty key.
  // Filling in missing pages alone therefore does not count as a change.
  std::vector<Key> held(rows_.size());
  for (std::size_t r = 0; r < rows_.size(); ++r)
    if (pageRead_[r / std::size_t(pageRows_)]) held[r] = KeyOf(rows_[r]);
  const Key old = CurrentKey();
  ReadWhole(&old);
  bool changed = held.size() != rows_.size();
  for (std::size_t r = 0; r < rows_.size() && !changed; ++r)
    changed = !held[r].empty() && held[r] != KeyOf(rows_[r]);
  AfterRowsReplaced(old, changed);
}

// The reference points to the set's own list, which any later reading may replace.
const std::vector<BrowseDataSet::Row>& BrowseDataSet::Rows() {
  FetchAll();
  return rows_;
}

std::vector<FieldValue> BrowseDataSet::FirstKeyWhere(const std::string& condition, const SqlValue& value) {
  std::string columns;
  for (const PagedSelect::Key& k : paged_->order) columns += (columns.empty() ? "" : ", ") + k.column;
  FbStatement& st =
      PagedStatement("select FIRST 1 " + columns + " " + paged_->from + " AND " + condition + OrderClause());
  std::map<std::string, SqlValue> values = BoundValues();
  values["Z8_V"] = value;
  // An empty key here means the same as no row found, so callers need no separate case for an
  // impossible text.
  if (!CanMatchAnyRow(st, values)) return {};
  for (const auto& [name, v] : values)
    if (st.HasParameter(name)) BindSqlValue(st, name, v);
  std::vector<FieldValue> key;
  try {
    st.Open();
    if (!st.Eof()) {
      for (std::size_t i = 0; i < paged_->order.size(); ++i) {
        const int c = static_cast<int>(i);
        if (st.IsNull(c)) {
          key.emplace_back();
          continue;
        }
        // Values are converted by field type, so that the key can be compared with KeyOf of a row
        // already held, where the value types must match too.
        switch (fields_[std::size_t(FieldIndex(paged_->order[i].field))].type) {
          case FieldType::Integer: key.emplace_back(st.GetInt64(c)); break;
          case FieldType::Float: key.emplace_back(st.GetDouble(c)); break;
          case FieldType::Date:
          case FieldType::DateTime: key.emplace_back(st.GetDateTime(c)); break;
          default: key.emplace_back(TrimRight(st.GetString(c))); break;
        }
      }
    }
    st.Close();
  } catch (...) {
    st.Close();
    throw;
  }
  return key;
}

// Looks among the pages read first, then counts the rows before the key and reads the page there.
// The row is accepted only if no fresh reading happened and it holds the key.
int BrowseDataSet::PlaceKey(const Key& key) {
  for (int r = 0; r < RecordCount(); ++r)
    if (pageRead_[std::size_t(r / pageRows_)] && KeyOf(rows_[std::size_t(r)]) == key) return r;
  const std::int64_t before = CountBefore(key);
  if (before < RecordCount()) {
    const unsigned readings = readings_;
    EnsureRow(int(before));
    if (readings_ == readings && KeyOf(rows_[std::size_t(before)]) == key) return int(before);
  }
  // The rows held do not place him where he stands now: the list changed.
  ListChanged(&key);
  return current_ >= 0 && CurrentKey() == key ? current_ : -1;
}

bool BrowseDataSet::LocatePrefix(std::string_view field, const std::string& prefix) {
  const int f = FieldIndex(field);
  if (f < 0) throw std::invalid_argument("the data set " + name_ + " has no field " + std::string(field));
  if (!active_ || prefix.empty()) return false;
  // No text of the field begins with a longer one (nor with one the archive cannot hold).
  const int size = fields_[std::size_t(f)].size;
  // A field of 30 characters limits the prefix to 30, one of 400 to 260, and one without a size
  // also to 260.
  const std::size_t longest = size > 0 ? std::min(std::size_t(size), kSearchChars) : kSearchChars;
  if (z8::archive::CheckArchiveText(prefix, longest).fault != z8::archive::TextFault::None) return false;
  if (paged_) {
    const std::string column = SearchColumn(field);
    if (!column.empty()) {
      // Both sides are folded by the engine, and the cast gives the parameter a fixed type and
      // collation, so its capitals follow the same rules as the column's.
      const std::vector<FieldValue> key = FirstKeyWhere(
          "UPPER(" + column + ") STARTING WITH UPPER(CAST(:Z8_V AS VARCHAR(" + std::to_string(kSearchChars) + ") " +
              kTextType + ")",
          SqlValue::Text(prefix));
      if (key.empty()) return false;
      const int row = PlaceKey(key);
      if (row < 0) return false;
      SetRecNo(row);
      return true;
    }
    FetchAll();
  }
  // Qt compares by Unicode characters, so letters outside ASCII also match without regard to case,
  // which comparing bytes would not give.
  const QString text = QString::fromStdString(prefix);
  for (int r = 0; r < RecordCount(); ++r) {
    const auto* value = std::get_if<std::string>(&Value(r, f));
    if (value && QString::fromStdString(*value).startsWith(text, Qt::CaseInsensitive)) {
      SetRecNo(r);
      return true;
    }
  }
  return false;
}
