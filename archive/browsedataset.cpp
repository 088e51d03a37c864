#include "archive/browsedataset.h"

#include <algorithm>
#include <stdexcept>

#include "archive/archivetext.h"
#include "platform/fbdatabase.h"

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

const FieldValue kNoValue;

// A text value the archive cannot hold (a character outside its set, broken
// UTF-8, more than the column it is compared with) equals, contains and starts
// no stored text; the engine would refuse the whole select instead, so such a
// condition is answered with no rows without asking it.
bool CanMatchAnyRow(FbStatement& st, const std::map<std::string, SqlValue>& values) {
  for (const auto& [name, value] : values) {
    if (value.kind != SqlValue::Kind::Text || !st.HasParameter(name)) continue;
    if (z8::archive::CheckArchiveText(value.s).fault != z8::archive::TextFault::None) return false;
    const unsigned capacity = st.ParameterTextCapacity(name);
    if (capacity != 0 && value.s.size() > capacity) return false;
  }
  return true;
}

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return u;
}

std::string TrimRight(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

SqlValue ToSqlValue(const FieldValue& v) {
  if (auto* i = std::get_if<std::int64_t>(&v)) return SqlValue::Int(*i);
  if (auto* d = std::get_if<double>(&v)) return SqlValue::Double(*d);
  if (auto* s = std::get_if<std::string>(&v)) return SqlValue::Text(*s);
  return SqlValue::Null();
}

}  // namespace

BrowseDataSet::BrowseDataSet(std::string name, FbDatabase& db, FbTransaction& transaction)
    : name_(std::move(name)), db_(db), transaction_(transaction) {}

BrowseDataSet::~BrowseDataSet() {
  if (master_) std::erase(master_->details_, this);
  for (BrowseDataSet* d : details_) d->master_ = nullptr;
}

void BrowseDataSet::SetSQL(std::string sql) {
  Close();
  sql_ = std::move(sql);
  statement_.reset();
}

void BrowseDataSet::SetFields(std::vector<FieldDef> dataFields, std::vector<FieldDef> calcFields,
                              CalcFieldsFn calc) {
  Close();
  dataFieldCount_ = static_cast<int>(dataFields.size());
  fields_ = std::move(dataFields);
  fields_.insert(fields_.end(), calcFields.begin(), calcFields.end());
  calc_ = std::move(calc);
}

int BrowseDataSet::FieldIndex(std::string_view name) const {
  std::string key = Upper(name);
  for (std::size_t i = 0; i < fields_.size(); ++i)
    if (Upper(fields_[i].name) == key) return static_cast<int>(i);
  return -1;
}

void BrowseDataSet::SetParam(const std::string& name, SqlValue value) { params_[Upper(name)] = std::move(value); }

void BrowseDataSet::ClearParams() { params_.clear(); }

void BrowseDataSet::SetMaster(BrowseDataSet* master, std::string field) {
  if (master_) std::erase(master_->details_, this);
  master_ = master;
  masterField_ = std::move(field);
  if (master_) master_->details_.push_back(this);
}

void BrowseDataSet::ReadRow(const FbStatement& st, const std::vector<int>& columns) {
  Row row(fields_.size());
  for (int i = 0; i < dataFieldCount_; ++i) {
    int c = columns[std::size_t(i)];
    if (st.IsNull(c)) continue;
    switch (fields_[std::size_t(i)].type) {
      case FieldType::Integer: row[std::size_t(i)] = st.GetInt64(c); break;
      case FieldType::Float: row[std::size_t(i)] = st.GetDouble(c); break;
      case FieldType::Date:
      case FieldType::DateTime: row[std::size_t(i)] = st.GetDateTime(c); break;
      case FieldType::Text: row[std::size_t(i)] = TrimRight(st.GetString(c)); break;
      case FieldType::Memo: row[std::size_t(i)] = st.GetString(c); break;
    }
  }
  if (calc_) calc_(*this, row);
  rows_.push_back(std::move(row));
}

bool BrowseDataSet::Stale() const { return !db_.Connected() || db_.Generation() != generation_; }

void BrowseDataSet::Open() {
  if (Active()) return;
  active_ = false;
  if (!statement_) statement_ = std::make_unique<FbStatement>(db_, transaction_, sql_);
  FbStatement& st = *statement_;
  std::map<std::string, SqlValue> values = params_;
  if (master_) values[Upper(masterField_)] = ToSqlValue(master_->Value(masterField_));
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
    std::vector<int> columns;
    for (int i = 0; i < dataFieldCount_; ++i) {
      std::string key = Upper(fields_[std::size_t(i)].name);
      int column = -1;
      for (int c = 0; c < st.FieldCount() && column < 0; ++c)
        if (st.FieldName(c) == key) column = c;
      if (column < 0) throw std::runtime_error("the select of " + name_ + " has no column " + key);
      columns.push_back(column);
    }
    if (canMatch)
      for (; !st.Eof(); st.Next()) ReadRow(st, columns);
    st.Close();
  } catch (...) {
    st.Close();
    rows_.clear();
    throw;
  }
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
  active_ = false;
  rows_.clear();
  current_ = -1;
  Notify(Change::Reset);
}

void BrowseDataSet::Reopen() {
  Close();
  Open();
}

void BrowseDataSet::SetRecNo(int row) {
  if (!active_ || rows_.empty()) return;
  row = std::clamp(row, 0, RecordCount() - 1);
  if (row == current_) return;
  current_ = row;
  Notify(Change::Scroll);
  for (BrowseDataSet* d : details_) d->MasterScrolled();
  if (afterScroll) afterScroll(*this);
}

bool BrowseDataSet::Locate(std::string_view field, const FieldValue& value) {
  int f = FieldIndex(field);
  if (f < 0) throw std::invalid_argument("the data set " + name_ + " has no field " + std::string(field));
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

void BrowseDataSet::MasterScrolled() {
  if (!active_) return;
  Close();
  Open();
}

const FieldValue& BrowseDataSet::Value(std::string_view field) const {
  int f = FieldIndex(field);
  if (f < 0) throw std::invalid_argument("the data set " + name_ + " has no field " + std::string(field));
  return Value(current_, f);
}

const FieldValue& BrowseDataSet::Value(int row, int field) const {
  if (row < 0 || row >= RecordCount() || field < 0 || field >= static_cast<int>(fields_.size())) return kNoValue;
  return rows_[std::size_t(row)][std::size_t(field)];
}

bool BrowseDataSet::IsNull(std::string_view field) const {
  return std::holds_alternative<std::monostate>(Value(field));
}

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
  if (auto* d = std::get_if<double>(&v)) return std::to_string(*d);
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  return {};
}

int BrowseDataSet::Subscribe(Observer observer) {
  int id = nextObserver_++;
  observers_[id] = std::move(observer);
  return id;
}

void BrowseDataSet::Unsubscribe(int id) { observers_.erase(id); }

void BrowseDataSet::EnableControls() {
  if (disabled_ > 0) --disabled_;
}

void BrowseDataSet::Resync() {
  disabled_ = 0;
  Notify(Change::Reset);
}

void BrowseDataSet::Notify(Change change) {
  if (disabled_ > 0) return;
  auto observers = observers_;  // an observer may unsubscribe
  for (auto& [id, observer] : observers) observer(*this, change);
}
