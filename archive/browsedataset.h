#pragma once
// A read-only browse data set over the archive: one select, its bound
// parameters, the rows it returned (all fetched when it opens), a current row,
// and the display texts computed for every row. The archive window's grids show
// these through table models; nothing writes through a data set.
//
// A detail data set takes one parameter from the same-named field of its
// master's current row and is read again whenever that row changes.
//
// Conditions that narrow a select (the archive filter) are SQL text with `:NAME`
// placeholders and the values bound to them: values never become statement text.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

class FbDatabase;
class FbStatement;
class FbTransaction;

// A value bound to a statement parameter.
struct SqlValue {
  enum class Kind { Null, Int, Double, Text, Date, DateTime };
  Kind kind = Kind::Null;
  std::int64_t i = 0;
  double d = 0.0;  // also the day number of Date and DateTime
  std::string s;

  static SqlValue Null() { return {}; }
  static SqlValue Int(std::int64_t v) { return {Kind::Int, v, 0.0, {}}; }
  static SqlValue Double(double v) { return {Kind::Double, 0, v, {}}; }
  static SqlValue Text(std::string v) { return {Kind::Text, 0, 0.0, std::move(v)}; }
  static SqlValue Date(double dayNumber) { return {Kind::Date, 0, dayNumber, {}}; }
  static SqlValue DateTime(double dateTime) { return {Kind::DateTime, 0, dateTime, {}}; }
};

void BindSqlValue(FbStatement& statement, std::string_view name, const SqlValue& value);

// A condition of the archive filter: text over the select's columns with
// `:NAME` placeholders, and one value for every placeholder name.
struct SqlCondition {
  std::string text;
  std::map<std::string, SqlValue> params;

  bool Empty() const { return text.empty(); }
};

enum class FieldType { Integer, Float, Text, Date, DateTime, Memo };

struct FieldDef {
  std::string name;
  FieldType type;
  int size = 0;  // characters of a text field; 0 = as long as it comes
};

// A field's value: null, an integer, a floating value (dates as day numbers) or text.
using FieldValue = std::variant<std::monostate, std::int64_t, double, std::string>;

class BrowseDataSet {
 public:
  using Row = std::vector<FieldValue>;
  // Fills the calculated fields of a row whose data fields are read (indexes as
  // in Fields()).
  using CalcFieldsFn = std::function<void(const BrowseDataSet& set, Row& row)>;
  enum class Change { Reset, Scroll };
  using Observer = std::function<void(BrowseDataSet& set, Change change)>;

  BrowseDataSet(std::string name, FbDatabase& db, FbTransaction& transaction);
  ~BrowseDataSet();
  BrowseDataSet(const BrowseDataSet&) = delete;
  BrowseDataSet& operator=(const BrowseDataSet&) = delete;

  const std::string& Name() const { return name_; }

  // The select and its fields, data fields in the order of the select's
  // columns that are read, then calculated fields. Changing the select closes
  // the set.
  void SetSQL(std::string sql);
  const std::string& SQL() const { return sql_; }
  void SetFields(std::vector<FieldDef> dataFields, std::vector<FieldDef> calcFields = {},
                 CalcFieldsFn calc = {});
  const std::vector<FieldDef>& Fields() const { return fields_; }
  int FieldIndex(std::string_view name) const;  // -1 when unknown
  bool IsCalculated(int field) const { return field >= dataFieldCount_; }

  // Parameter values, kept until replaced or cleared; the detail parameter is
  // taken from the master.
  void SetParam(const std::string& name, SqlValue value);
  void ClearParams();
  void SetMaster(BrowseDataSet* master, std::string field);
  BrowseDataSet* Master() const { return master_; }

  // Reads every row. An open set is left as it is, unless the database was
  // attached anew since (its rows then belong to the old connection).
  void Open();
  void Close();
  bool Active() const { return active_ && !Stale(); }
  void Reopen();

  int RecordCount() const { return static_cast<int>(rows_.size()); }
  // Current row from 0; -1 when the set is closed or empty.
  int RecNo() const { return current_; }
  void SetRecNo(int row);
  void First() { SetRecNo(0); }
  void Next() { SetRecNo(current_ + 1); }
  bool Eof() const { return current_ < 0 || current_ >= RecordCount() - 1; }
  // The first row whose field equals the value exactly (an integer field also
  // matches a whole floating value); stays put when none.
  bool Locate(std::string_view field, const FieldValue& value);

  // Fields of the current row (null, 0 or empty when there is none).
  const FieldValue& Value(std::string_view field) const;
  const FieldValue& Value(int row, int field) const;
  bool IsNull(std::string_view field) const;
  std::int64_t AsInteger(std::string_view field) const;
  double AsFloat(std::string_view field) const;
  std::string AsString(std::string_view field) const;
  const std::vector<Row>& Rows() const { return rows_; }

  // Run after the current row changed (the design's after-scroll handler).
  std::function<void(BrowseDataSet&)> afterScroll;
  // Views: told when the rows were read anew or the current row moved, unless
  // controls are disabled.
  int Subscribe(Observer observer);
  void Unsubscribe(int id);
  void DisableControls() { ++disabled_; }
  void EnableControls();
  // Enables the controls until none is disabled and tells the views to show
  // the rows anew, the current row kept.
  void Resync();
  bool ControlsDisabled() const { return disabled_ > 0; }

 private:
  void MasterScrolled();
  bool Stale() const;
  void Notify(Change change);
  void ReadRow(const FbStatement& statement, const std::vector<int>& columns);

  std::string name_;
  FbDatabase& db_;
  FbTransaction& transaction_;
  std::string sql_;
  std::vector<FieldDef> fields_;
  int dataFieldCount_ = 0;
  CalcFieldsFn calc_;
  std::map<std::string, SqlValue> params_;

  BrowseDataSet* master_ = nullptr;
  std::string masterField_;
  std::vector<BrowseDataSet*> details_;
  std::unique_ptr<FbStatement> statement_;

  bool active_ = false;
  unsigned generation_ = 0;  // the attachment the rows were read from
  std::vector<Row> rows_;
  int current_ = -1;

  int disabled_ = 0;
  int nextObserver_ = 1;
  std::map<int, Observer> observers_;
};
