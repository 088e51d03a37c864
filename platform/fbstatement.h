#pragma once
// Prepared statements of an engine connection (FbDatabase): parameters bound
// by name, never written into the text, and the typed reading of result rows.

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Firebird {
class IMessageMetadata;
class IResultSet;
class IStatement;
class ITransaction;
}  // namespace Firebird

class FbDatabase;
class FbError;
class FbTransaction;

// `:NAME` markers outside string literals, quoted identifiers and comments,
// replaced by "?"; names upper-cased in the order of their places.
struct FbParameterMap {
  std::string sql;
  std::vector<std::string> names;
  // The words WITH LOCK follow each other outside literals, quoted
  // identifiers and comments (comments and blanks between them): a select
  // that locks each row it gives.
  bool withLock = false;
};
FbParameterMap MapNamedParameters(std::string_view sql);

class FbStatement {
 public:
  FbStatement(FbDatabase& db, FbTransaction& transaction, std::string sql = {});
  ~FbStatement();
  FbStatement(const FbStatement&) = delete;
  FbStatement& operator=(const FbStatement&) = delete;

  // A new text drops the prepared statement and every bound value.
  void SetSQL(std::string sql);
  const std::string& SQL() const { return sql_; }
  void Prepare();
  // The engine's access plan of the statement (prepared if it is not yet).
  std::string Plan();

  // Parameters by name (case-insensitive). Every parameter of the statement
  // must be set before it runs; a value stays bound until changed or a new text is set.
  void SetNull(std::string_view name);
  void SetInt(std::string_view name, std::int64_t value);
  void SetDouble(std::string_view name, double value);
  void SetString(std::string_view name, std::string_view utf8);
  void SetDate(std::string_view name, double dayNumber);
  void SetDateTime(std::string_view name, double dateTime);
  void SetBlob(std::string_view name, std::string_view bytes);      // BLOB SUB_TYPE 0
  void SetTextBlob(std::string_view name, std::string_view utf8);   // BLOB SUB_TYPE 1
  bool HasParameter(std::string_view name);
  // The most bytes (in the connection's UTF-8) the engine takes for a text
  // parameter: a text compared with a column is described with that column's
  // length, and a longer value is refused. 0 for a parameter that is no text
  // of fixed length (a number, a blob). Prepares the statement.
  unsigned ParameterTextCapacity(std::string_view name);

  // Runs a statement without a cursor. The outputs of an executable procedure
  // become the current row.
  void Execute();
  // Opens a cursor and fetches its first row. A statement without a cursor
  // is executed instead: an executable procedure gives its one row of
  // outputs, any other statement no row.
  void Open();
  bool Eof() const { return eof_; }
  void Next();
  void Close();
  std::uint64_t RowsAffected();

  // The current row, fields by name (case-insensitive; the first of equal
  // names) or by index from 0.
  int FieldCount() const;
  std::string FieldName(int index) const;
  bool IsNull(std::string_view field) const { return IsNull(FieldIndex(field)); }
  bool IsNull(int index) const;
  // NULL reads as 0, 0.0 or empty.
  std::int32_t GetInt(std::string_view field) const { return GetInt(FieldIndex(field)); }
  std::int32_t GetInt(int index) const;
  std::int64_t GetInt64(std::string_view field) const { return GetInt64(FieldIndex(field)); }
  std::int64_t GetInt64(int index) const;
  double GetDouble(std::string_view field) const { return GetDouble(FieldIndex(field)); }
  double GetDouble(int index) const;
  // Texts without the blanks that pad a CHAR value; a text blob's text;
  // numbers and booleans written out.
  std::string GetString(std::string_view field) const { return GetString(FieldIndex(field)); }
  std::string GetString(int index) const;
  double GetDateTime(std::string_view field) const { return GetDateTime(FieldIndex(field)); }
  double GetDateTime(int index) const;
  // The bytes of any blob.
  std::string GetBlob(std::string_view field) const { return GetBlob(FieldIndex(field)); }
  std::string GetBlob(int index) const;

 private:
  struct BlobValue {
    std::string bytes;
    bool text;
  };
  struct DateValue {
    double day;
  };
  struct DateTimeValue {
    double dateTime;
  };
  using Value = std::variant<std::monostate, std::int64_t, double, std::string, DateValue,
                             DateTimeValue, BlobValue>;

  friend class FbDatabase;
  void Bind(std::string_view name, Value value);
  void EnsurePrepared();
  void BuildInput(Firebird::ITransaction* tr);
  void PrepareOutput();
  void FetchRow();
  // FbMissSnapshotRowsForTests's pass-over of the row just fetched.
  void PassOverRowForTests();
  // Fetches the cursor's next row into `row` (a buffer of outBuffer_'s
  // size); false at the cursor's end.
  bool FetchInto(std::uint64_t* row);
  // On the thread a fetch was handed over to, after its row: the rows that
  // follow, fetched ahead into a block, so that the asking thread is served
  // them without a hand-over each (ReadAhead).
  void FetchAhead();
  // Makes the next row of the block fetched ahead current, or meets the end
  // or the error fetched after its last row; false when there is no block
  // (or it was let go: its connection broke or was made again).
  bool ServeAhead();
  void DropAhead();
  void Unprepare();
  int FieldIndex(std::string_view field) const;
  const unsigned char* FieldData(int index, unsigned* type) const;
  const std::string& NameOf(int index) const { return fieldNames_[static_cast<std::size_t>(index)]; }
  std::string Describe() const;
  // Marks an error of this statement as a refused read when its transaction only reads.
  void NoteTransaction(FbError& e) const;

  FbDatabase& db_;
  FbTransaction* tr_;
  std::string sql_;
  FbParameterMap map_;
  std::map<std::string, Value, std::less<>> values_;

  Firebird::IStatement* stmt_ = nullptr;
  unsigned generation_ = 0;
  unsigned type_ = 0;
  Firebird::IMessageMetadata* inMeta_ = nullptr;
  std::vector<std::uint64_t> inBuffer_;
  Firebird::IMessageMetadata* outMeta_ = nullptr;
  std::vector<std::uint64_t> outBuffer_;
  std::vector<std::string> fieldNames_;
  // Layout of each output column in outBuffer_, read once when prepared: every
  // fetched field would otherwise ask the engine's metadata for it again.
  struct Column {
    unsigned offset, nullOffset, type, length;
    int scale;
  };
  std::vector<Column> columns_;
  Firebird::IResultSet* cursor_ = nullptr;
  bool eof_ = true;
  bool hasRow_ = false;
  // The rows fetched ahead of the asking thread on the thread its fetches
  // are handed over to, exactly as its own fetches would have given them,
  // one outBuffer_ each; then what the fetch after the last one met: the
  // cursor's end or an error (raised at that row). Let go with the cursor.
  struct ReadAhead {
    std::vector<std::uint64_t> rows;
    std::size_t count = 0;
    std::size_t next = 0;
    bool end = false;
    std::exception_ptr error;
    // The rows of the next block: blocks grow from a few, for a short read
    // that would not have needed more, to a bound.
    std::size_t block = 0;
    unsigned generation = 0;
  };
  ReadAhead ahead_;
};

// Runs one statement text as it stands, without parameters and without a
// result (DDL with procedure bodies, the statements of a script). Returns the
// engine's statement type (isc_info_sql_stmt_*).
unsigned FbExecuteImmediate(FbTransaction& transaction, std::string_view sql);
