#pragma once
// A read-only browse data set over the archive: one select, its bound
// parameters, the rows it returned, a current row, and the display texts
// computed for every row. The archive window's grids show these through table
// models; nothing writes through a data set.
//
// A set reads all its rows when it opens, or, when it is given a paged select,
// only its row count and then its rows a page at a time as they are asked for:
// a list of any length then opens, scrolls and finds a row at the cost of the
// pages it touches. A paged set reads along its order's index (the page after a
// page read already starts after that page's last key), counts the rows before
// a row to place it, and leaves searching to the engine.
//
// Other workstations store and delete rows while a paged set is open, and
// every page is read in a statement of its own. So each page is read one row
// longer than it is and must meet the pages read beside it: a page that comes
// back short, that does not run into the next page read, or that finds rows
// past the end or before the start of the list tells that the list changed.
// The set is then read afresh around its current row (counted again, that row
// kept current by its key) and its views are told. A row found by a search is
// made current only once the row placed for it holds its key.
//
// A page that was read once is not read again, so a list whose pages are all
// held would never see a change again. A select that names the archive's own
// count of changes (`PagedSelect::changes`) lets the set tell in one short read
// whether anything changed since the rows it holds were read: the whole-list
// reads, a locate and the window's periodic check ask it, and read the list
// afresh when it moved.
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
#include <optional>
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

// A select read a page at a time. `from` is its FROM clause with a WHERE
// clause that further conditions can be joined to with AND; `columns` its
// column list. `order` is the whole order, ending with a key that no two rows
// share. `count`, when given, is a select of the number of rows that is
// cheaper than counting them (a tally the archive keeps).
struct PagedSelect {
  struct Key {
    std::string field;   // field of the data set
    std::string column;  // its expression in the select
    bool descending = false;
    bool nullable = false;
  };
  std::string columns;
  std::string from;
  std::vector<Key> order;
  std::string count;
  // Expressions of the fields that a search may name, besides the order's.
  std::map<std::string, std::string> searchColumns;
  // When given, reads one value that changes whenever a row of the list may
  // have changed (the count of changes the archive keeps; nothing when it
  // keeps none); read before the rows are.
  std::function<std::optional<std::int64_t>()> changes;
};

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
  // Refreshed: the rows were read afresh because the archive changed under
  // them; the current row is the same one wherever it stands now (or the row
  // that took its place when it is gone).
  enum class Change { Reset, Scroll, Refreshed };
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
  // A paged select instead; SQL() then reads as its whole select.
  void SetPagedSQL(PagedSelect paged);
  // Rows a paged set reads at a time (at least 2; 128 unless set). Closes the set.
  void SetPageRows(int rows);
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
  // Reads the rows of `masterValue` instead of the master's current row; the
  // next move of the master's current row brings the set back to it.
  void ReopenFor(const FieldValue& masterValue);

  // Reads every row. An open set is left as it is, unless the database was
  // attached anew since (its rows then belong to the old connection).
  void Open();
  void Close();
  bool Active() const { return active_ && !Stale(); }
  void Reopen();

  int RecordCount() const { return static_cast<int>(rows_.size()); }
  // Reads every row, in one pass, unless a paged set holds them all and the
  // archive's count says nothing changed since they were read; the current
  // row stays on its key (a row gone since leaves the cursor at its place) and
  // the views and details are told what changed.
  void FetchAll();
  // A paged set whose select names the archive's count of changes: true when
  // the count is what it was before the rows held were read (one short read).
  // False when it moved, and always without a count.
  bool Unchanged() const;
  // The archive's count of changes as it was before the rows held were read;
  // nullopt without a count (or before a reading).
  std::optional<std::int64_t> Mark() const { return mark_; }
  // Reads the list afresh around the current row when the archive's count
  // moved since the rows held were read; true when it did (views told
  // Refreshed, details read again when the current row is another one).
  bool Refresh();
  // Current row from 0; -1 when the set is closed or empty.
  int RecNo() const { return current_; }
  // A paged set that finds its list changed on the way reads it afresh and
  // takes the step from the current row where it now stands (Next stays
  // the next row), as often as it finds it changed.
  void SetRecNo(int row);
  // The list's own ends, also when it is read afresh on the way.
  void First() { MoveTo(0, Target::Start); }
  void Last() { MoveTo(RecordCount() - 1, Target::End); }
  void Next() { SetRecNo(current_ + 1); }
  bool Eof() const { return current_ < 0 || current_ >= RecordCount() - 1; }
  // The first row whose field equals the value exactly (an integer field also
  // matches a whole floating value); stays put when none.
  bool Locate(std::string_view field, const FieldValue& value);
  // The first row whose text field begins with `prefix`, case ignored; stays
  // put when none (also for a prefix longer than the field).
  bool LocatePrefix(std::string_view field, const std::string& prefix);

  // Fields of the current row (null, 0 or empty when there is none).
  const FieldValue& Value(std::string_view field) const;
  const FieldValue& Value(int row, int field) const;
  bool IsNull(std::string_view field) const;
  std::int64_t AsInteger(std::string_view field) const;
  double AsFloat(std::string_view field) const;
  std::string AsString(std::string_view field) const;
  // Every row (a paged set reads those it has not read yet).
  const std::vector<Row>& Rows();

  // Run after the current row changed (the design's after-scroll handler).
  std::function<void(BrowseDataSet&)> afterScroll;
  // Views: told when the rows were read anew or the current row moved, unless
  // controls are disabled.
  int Subscribe(Observer observer);
  void Unsubscribe(int id);
  // Expires when the set is destroyed: a view that may outlive the set
  // unsubscribes only while it has not.
  std::weak_ptr<const void> Lifetime() const { return lifetime_; }
  void DisableControls() { ++disabled_; }
  void EnableControls();
  // Enables the controls until none is disabled and tells the views to show
  // the rows anew, the current row kept.
  void Resync();
  bool ControlsDisabled() const { return disabled_ > 0; }

 private:
  enum class Target { Step, Start, End };
  void MoveTo(int row, Target target);
  // The archive's count of changes; none without a `changes` select.
  std::optional<std::int64_t> ReadMark() const;
  void MasterScrolled();
  bool Stale() const;
  void Notify(Change change);
  Row ReadRow(const FbStatement& statement, const std::vector<int>& columns) const;
  std::vector<int> ColumnsOf(const FbStatement& statement) const;
  std::map<std::string, SqlValue> BoundValues() const;
  using Key = std::vector<FieldValue>;
  void OpenPaged();
  // A paged set's rows: the page of `row` read when it is not yet; the list
  // is read afresh when the page shows it changed.
  void EnsureRow(int row) const;
  // Reads a page that meets the pages read beside it; false, with nothing
  // kept, when the list is found changed.
  bool ReadPage(int page) const;
  // Reads the page of `row` with the row of `key` (or the first after it) at `row`.
  bool ReadAround(int row, const Key& key) const;
  // Counts the rows again and reads the page around `anchor` (the first page
  // without one), which becomes current; the whole list in one pass when the
  // list keeps changing under it.
  void ReadAfresh(const Key* anchor);
  // Every row in one statement; the current row stays on `anchor` when it is there.
  void ReadWhole(const Key* anchor);
  // The list was found changed: read afresh around the current row, views
  // told, details read again when that row is another one.
  void ListChanged(const Key* anchor);
  void AfterRowsReplaced(const Key& oldCurrent, bool changed);
  // The row that holds `key`, the list read afresh around it when the rows
  // held do not place it; -1 when it is gone.
  int PlaceKey(const Key& key);
  Key KeyOf(const Row& row) const;
  Key CurrentKey() const;
  std::int64_t CountRows() const;
  std::vector<Row> FetchRows(FbStatement& st) const;
  std::vector<Row> RowsAfter(const Key& key, bool inclusive, int rows) const;
  std::vector<Row> RowsBefore(const Key& key, int rows) const;  // nearest first
  std::vector<Row> RowsAt(int first, int rows) const;
  std::int64_t CountBefore(const Key& key);
  // The order's key of the first row (in the set's order) that meets a
  // condition on the value bound as Z8_V; empty when none does.
  std::vector<FieldValue> FirstKeyWhere(const std::string& condition, const SqlValue& value);
  std::string SearchColumn(std::string_view field) const;
  SqlValue TypedValue(int field, const FieldValue& value) const;
  FbStatement& PagedStatement(const std::string& sql) const;
  std::string OrderClause(bool reversed = false) const;
  // Rows ordered before (or after) a key, and the key's own row when
  // `inclusive`, as a condition over the select's columns; its values are
  // bound as Z8_K0, Z8_K1, ...
  std::string KeyCondition(const std::vector<FieldValue>& key, bool after, bool inclusive = false) const;
  void BindKey(FbStatement& st, const std::vector<FieldValue>& key) const;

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
  mutable std::vector<Row> rows_;
  int current_ = -1;

  std::optional<PagedSelect> paged_;
  int pageRows_ = 128;
  mutable std::vector<bool> pageRead_;
  unsigned readings_ = 0;  // times the rows were read afresh
  std::optional<std::int64_t> mark_;  // the count of changes before the rows held were read
  std::optional<FieldValue> masterOverride_;
  mutable std::map<std::string, std::unique_ptr<FbStatement>> pagedStatements_;
  // The count runs in a snapshot of its own: read committed, a sum or count
  // met rows that another workstation's transaction committed halfway
  // through it (a patient stored and another deleted together, a tally
  // folded), and told one more or one less than the archive ever held.
  mutable std::unique_ptr<FbTransaction> countTransaction_;
  mutable std::unique_ptr<FbStatement> countStatement_;

  int disabled_ = 0;
  int nextObserver_ = 1;
  std::map<int, Observer> observers_;
  std::shared_ptr<const void> lifetime_ = std::make_shared<int>(0);
};
