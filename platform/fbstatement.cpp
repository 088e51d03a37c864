/*
 * Runs SQL over the Firebird client: named parameters become question marks, values are kept by
 * name until execution, and the getters read the current row from one buffer, outBuffer_. Execute
 * and Open prepare the statement if it is not prepared on the present connection, then BuildInput
 * turns the bound values into an input message; Open leaves the first row current and Next moves
 * on. Where the database hands calls over to another thread, methods such as Prepare, Open and
 * Close pass themselves to it, and a plain select then brings later rows in blocks that Next
 * serves from memory. Values must be bound after SetSQL, which clears them.
 */
#include "platform/fbstatement.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fbclient.h"

using namespace Firebird;
using namespace z8::fbclient;

namespace {

// The tests' read-committed reads still to find no row; 0 in the program.
std::atomic<int> missesForTests{0};

// Takes one from the count if any is left and tells whether it did. With 2 left, the exchange
// stores 1 while `left` stays 2, so the answer is true; with 0 the loop is not entered and the
// answer is false.
bool MissForTests() {
  int left = missesForTests.load(std::memory_order_relaxed);
  // A failed exchange reloads `left`, so the loop tries again with the fresh count and two threads
  // cannot take the same miss.
  while (left > 0 && !missesForTests.compare_exchange_weak(left, left - 1)) {
  }
  return left > 0;
}

// The tests' snapshot selects still to pass over a row, and the texts that
// choose them (FbMissSnapshotRowsForTests); 0 in the program, which reads
// the count alone.
std::atomic<int> snapshotMissesForTests{0};
// Guards the texts below, and keeps the count from changing between the check and the subtraction.
std::mutex snapshotMissLock;
std::vector<std::string> snapshotMissReadOf;

// Uses up one miss if the statement contains at least one of the chosen texts. The search is
// case-sensitive, and an empty list of texts chooses no statement.
bool SnapshotMissForTests(const std::string& sql) {
  if (snapshotMissesForTests.load(std::memory_order_relaxed) <= 0) return false;
  const std::lock_guard<std::mutex> held(snapshotMissLock);
  // Asked again under the lock, as another thread may have used the last miss since the first
  // look.
  if (snapshotMissesForTests.load() <= 0) return false;
  if (std::none_of(snapshotMissReadOf.begin(), snapshotMissReadOf.end(),
                   [&](const std::string& text) { return sql.find(text) != std::string::npos; }))
    return false;
  // Cannot go below zero: the check above and the other place that sets the count hold the same
  // lock.
  snapshotMissesForTests.fetch_sub(1);
  return true;
}

// A count or a tally's sum: the seam tells one fewer where the engine passed
// over a row it sums.
bool IsCountSelect(std::string_view sql) {
  // Leading blanks are skipped, but after them the match is literal except for case: one blank
  // after the first word and none before the parenthesis.
  const std::size_t from = sql.find_first_not_of(" \t\r\n");
  if (from == std::string_view::npos) return false;
  const auto begins = [&](std::string_view word) {
    // The subtraction cannot wrap, as `from` is a position inside the text.
    if (sql.size() - from < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(sql[from + i])) != word[i]) return false;
    return true;
  };
  return begins("select count(") || begins("select sum(");
}

// A fetch handed over to the call thread brings the rows after it as well, a
// block at a time: the first block after the cursor opens is small, for the
// many reads of a row or a screenful, and each next one twice the last, up to
// a bound in rows and in bytes (a block is held as whole row buffers, let go
// with the cursor): a long read then costs a hand-over every thousand rows.
constexpr std::size_t kFirstAheadRows = 32;
// The row bound stops the doubling; the byte bound below may cut a block of wide rows shorter
// still.
constexpr std::size_t kMostAheadRows = 1024;
constexpr std::size_t kMostAheadBytes = 1024 * 1024;

}  // namespace

// Replaces the count rather than adding to it, so 0 switches the misses off.
void FbMissReadCommittedRowsForTests(int reads) { missesForTests.store(reads); }

// Sets texts and count under one lock, so that no select is matched against the new texts with the
// old count. Returns the misses that were still unused.
int FbMissSnapshotRowsForTests(std::vector<std::string> readOf, int reads) {
  const std::lock_guard<std::mutex> held(snapshotMissLock);
  snapshotMissReadOf = std::move(readOf);
  return snapshotMissesForTests.exchange(reads);
}

// ---------------------------------------------------------------------------

FbParameterMap MapNamedParameters(std::string_view sql) {
  // Copies the text, replacing each :NAME with a question mark and noting the name. There is one
  // entry per occurrence, so "a = :x or b = :x" becomes "a = ? or b = ?" with the names X, X, and
  // entry i belongs to the engine's parameter i. Literals, quoted identifiers and comments are
  // copied whole, so a colon inside them starts no parameter.
  FbParameterMap map;
  map.sql.reserve(sql.size());
  // The cast matters: the character functions are undefined for negative values, which bytes of
  // UTF-8 text can be where char is signed.
  auto identStart = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
  auto identPart = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; };
  std::size_t i = 0;
  const std::size_t n = sql.size();
  // The last word was WITH, with only blanks and comments after it.
  bool afterWith = false;
  while (i < n) {
    char c = sql[i];
    if (c == '\'' || c == '"') {
      // A literal or quoted identifier; a doubled quote stays inside it.
      std::size_t j = i + 1;
      // Ends on the closing quote. For 'it''s' the pair in the middle is stepped over as two
      // characters, and the search goes on to the last quote.
      while (j < n) {
        if (sql[j] == c) {
          if (j + 1 < n && sql[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      // An unclosed literal leaves j at n, and the bound keeps the end inside the text.
      std::size_t end = std::min(j + 1, n);
      map.sql.append(sql.substr(i, end - i));
      i = end;
      afterWith = false;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      // A comment leaves afterWith as it was, so WITH and LOCK are still recognized with a comment
      // between them. The line break itself is not part of the copy; the next turn of the loop
      // copies it.
      std::size_t end = sql.find('\n', i);
      if (end == std::string_view::npos) end = n;
      map.sql.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      std::size_t end = sql.find("*/", i + 2);
      // An unclosed comment runs to the end of the text.
      end = (end == std::string_view::npos) ? n : end + 2;
      map.sql.append(sql.substr(i, end - i));
      i = end;
    } else if (c == ':' && i + 1 < n && identStart(sql[i + 1])) {
      std::size_t j = i + 1;
      while (j < n && identPart(sql[j])) ++j;
      // Stored in upper case, as Bind and HasParameter look names up, so :id and :ID are one
      // parameter.
      map.names.push_back(Upper(sql.substr(i + 1, j - i - 1)));
      map.sql.push_back('?');
      i = j;
      afterWith = false;
    } else if (identStart(c)) {
      // The word is taken whole, so that WITHIN is not read as WITH, nor LOCKED as LOCK.
      std::size_t j = i + 1;
      while (j < n && identPart(sql[j])) ++j;
      const std::string word = Upper(sql.substr(i, j - i));
      if (afterWith && word == "LOCK") map.withLock = true;
      // Set only by the word just read, so another word between WITH and LOCK breaks the pair.
      // FetchAhead relies on withLock to keep from fetching rows early.
      afterWith = word == "WITH";
      map.sql.append(sql.substr(i, j - i));
      i = j;
    } else {
      // Punctuation breaks the pair as well; blanks and line breaks do not.
      if (!std::isspace(static_cast<unsigned char>(c))) afterWith = false;
      map.sql.push_back(c);
      ++i;
    }
  }
  return map;
}

FbStatement::FbStatement(FbDatabase& db, FbTransaction& transaction, std::string sql)
    : db_(db), tr_(&transaction) {
  // The database holds a plain pointer to this statement, which the destructor must take out
  // again.
  db_.statements_.push_back(this);
  SetSQL(std::move(sql));
}

FbStatement::~FbStatement() {
  Unprepare();
  auto& list = db_.statements_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

// The cursor and the prepared statement belong to the old text and are let go before it changes.
// Preparing the new text waits until something needs it, so an SQL error appears there and not
// here.
void FbStatement::SetSQL(std::string sql) {
  Unprepare();
  sql_ = std::move(sql);
  map_ = MapNamedParameters(sql_);
  values_.clear();
}

std::string FbStatement::Describe() const { return Excerpt(sql_); }

// Marks an error raised in a read-only transaction, so that whoever catches it can tell this
// without knowing the statement.
void FbStatement::NoteTransaction(FbError& e) const {
  if (FbReadOnly(tr_->Kind())) e.MarkReadOnlyTransaction();
}

void FbStatement::Unprepare() {
  // Handed over only when there is an engine object to let go; a statement that was not prepared
  // is cleared on the calling thread. The inner call must find HandsOver false, or it would hand
  // itself over again.
  if ((stmt_ || cursor_) && db_.HandsOver()) return db_.HandOver([this] { Unprepare(); });
  const FbDatabase::CallMark mark(db_);
  // The cursor goes first, as it was opened from the statement freed below.
  Close();
  if (inMeta_) inMeta_->release();
  if (outMeta_) outMeta_->release();
  inMeta_ = outMeta_ = nullptr;
  if (stmt_) {
    Status st;
    // A successful free also gives up the reference to the statement; after a failed one the
    // reference is still held and has to be released.
    stmt_->free(st.get());
    if (st.Failed()) stmt_->release();  // the attachment is gone already
    stmt_ = nullptr;
  }
  // PrepareOutput appends to these lists, so leftovers would shift the fields of the next prepare.
  fieldNames_.clear();
  columns_.clear();
  outBuffer_.clear();
  hasRow_ = false;
  eof_ = true;
}

// Prepares the mapped text, not the one given, since the engine knows no named parameters. Keeps
// the connection's generation beside the statement, so that EnsurePrepared can tell when the
// statement belongs to an earlier connection.
void FbStatement::Prepare() {
  if (db_.HandsOver()) return db_.HandOver([this] { Prepare(); });
  const FbDatabase::CallMark mark(db_);
  try {
    Unprepare();
    if (sql_.empty()) throw FbError("prepare statement", "", "no statement text");
    Status st;
    ITransaction* tr = tr_->Handle();
    IStatement* stmt = db_.Handle()->prepare(st.get(), tr, static_cast<unsigned>(map_.sql.size()),
                                             map_.sql.c_str(), kDialect, IStatement::PREPARE_PREFETCH_METADATA);
    if (st.Failed() || !stmt) {
      if (stmt) stmt->release();
      throw st.Error("prepare statement", Describe());
    }
    stmt_ = stmt;
    generation_ = db_.Generation();
    type_ = stmt_->getType(st.get());
    st.Check("prepare statement", [this] { return Describe(); });

    IMessageMetadata* in = stmt_->getInputMetadata(st.get());
    st.Check("prepare statement", [this] { return Describe(); });
    unsigned count = in->getCount(st.get());
    // Released before the status is checked, so that a failed count does not leak it.
    in->release();
    st.Check("prepare statement", [this] { return Describe(); });
    // A bare question mark in the text reaches the engine without a name: "a = ? and b = :B" has
    // two parameters but one name, and is refused here, because values are matched to parameters
    // by position in the list of names.
    if (count != map_.names.size())
      throw FbError("prepare statement", Describe(), "every parameter must be named as :NAME");
    PrepareOutput();
  } catch (FbError& e) {
    NoteTransaction(e);
    throw;
  }
}

void FbStatement::EnsurePrepared() {
  // A statement of an earlier connection counts as not prepared. Preparing anew keeps the bound
  // values, as only SetSQL clears them.
  if (!stmt_ || generation_ != db_.Generation()) Prepare();
}

std::string FbStatement::Plan() {
  if (db_.HandsOver()) {
    std::string plan;
    // The local is filled through a reference, so the hand-over has to be finished before the text
    // is returned.
    db_.HandOver([&] { plan = Plan(); });
    return plan;
  }
  const FbDatabase::CallMark mark(db_);
  EnsurePrepared();
  Status st;
  const char* plan = stmt_->getPlan(st.get(), false);
  st.Check("read the statement's plan", [this] { return Describe(); });
  // Copied into a string of our own, as the text the pointer leads to belongs to the statement.
  return plan ? plan : "";
}

// Reads the layout of a result row once, so that the getters can find a field by offset without
// asking the engine. The field names and columns_ share one index.
void FbStatement::PrepareOutput() {
  Status st;
  outMeta_ = stmt_->getOutputMetadata(st.get());
  st.Check("prepare statement", [this] { return Describe(); });
  unsigned count = outMeta_->getCount(st.get());
  st.Check("prepare statement", [this] { return Describe(); });
  for (unsigned i = 0; i < count; ++i) {
    const char* alias = outMeta_->getAlias(st.get(), i);
    st.Check("prepare statement", [this] { return Describe(); });
    fieldNames_.push_back(Upper(alias ? alias : ""));
    Column c{};
    c.offset = outMeta_->getOffset(st.get(), i);
    c.nullOffset = outMeta_->getNullOffset(st.get(), i);
    // The lowest bit of the type only tells that the field may be NULL; without it the getters can
    // compare with the plain type constants.
    c.type = outMeta_->getType(st.get(), i) & ~1u;
    c.length = outMeta_->getLength(st.get(), i);
    c.scale = outMeta_->getScale(st.get(), i);
    st.Check("prepare statement", [this] { return Describe(); });
    columns_.push_back(c);
  }
  unsigned length = outMeta_->getMessageLength(st.get());
  st.Check("prepare statement", [this] { return Describe(); });
  // Held in 64-bit words so that the buffer is aligned for the values in it. The length is rounded
  // up and one word added: 20 bytes give 27 / 8 + 1 = 4 words, and a length of 0 still gives one.
  outBuffer_.assign((length + 7) / 8 + 1, 0);
}

// Refuses a name the text does not contain, so a misspelled parameter shows at once and not at
// execution. One value serves every occurrence of the name, and binding again replaces it.
void FbStatement::Bind(std::string_view name, Value value) {
  std::string key = Upper(name);
  if (std::find(map_.names.begin(), map_.names.end(), key) == map_.names.end())
    throw FbError("set parameter", key, "the statement has no such parameter: " + Describe());
  values_[key] = std::move(value);
}

void FbStatement::SetNull(std::string_view name) { Bind(name, std::monostate{}); }
void FbStatement::SetInt(std::string_view name, std::int64_t value) { Bind(name, value); }
void FbStatement::SetDouble(std::string_view name, double value) { Bind(name, value); }
void FbStatement::SetString(std::string_view name, std::string_view utf8) {
  Bind(name, std::string(utf8));
}
void FbStatement::SetDate(std::string_view name, double dayNumber) { Bind(name, DateValue{dayNumber}); }
void FbStatement::SetDateTime(std::string_view name, double dateTime) {
  Bind(name, DateTimeValue{dateTime});
}
// The flag decides how BuildInput declares the blob: false gives the binary subtype, true the text
// subtype with UTF-8 as its character set.
void FbStatement::SetBlob(std::string_view name, std::string_view bytes) {
  Bind(name, BlobValue{std::string(bytes), false});
}
void FbStatement::SetTextBlob(std::string_view name, std::string_view utf8) {
  Bind(name, BlobValue{std::string(utf8), true});
}
bool FbStatement::HasParameter(std::string_view name) {
  std::string key = Upper(name);
  return std::find(map_.names.begin(), map_.names.end(), key) != map_.names.end();
}

// Gives the declared length for a text parameter, and 0 for an unknown name or another type. Where
// a name occurs more than once, its first occurrence is the one described.
unsigned FbStatement::ParameterTextCapacity(std::string_view name) {
  const std::string key = Upper(name);
  const auto at = std::find(map_.names.begin(), map_.names.end(), key);
  if (at == map_.names.end()) return 0;
  EnsurePrepared();
  Status st;
  IMessageMetadata* in = stmt_->getInputMetadata(st.get());
  st.Check("describe parameter", Describe());
  const auto index = static_cast<unsigned>(at - map_.names.begin());
  const unsigned type = in->getType(st.get(), index) & ~1u;
  const unsigned length = in->getLength(st.get(), index);
  // The outcome is kept before the metadata is released, so that it is released on both paths.
  const bool failed = st.Failed();
  in->release();
  if (failed) throw st.Error("describe parameter", Describe());
  return type == SQL_TEXT || type == SQL_VARYING ? length : 0;
}

// Works in two passes, because the offsets in the message depend on the types: the first pass
// declares a type for each parameter and has the layout built, the second writes the values at the
// offsets of that layout. Blobs are written to the server during the second pass, in the
// transaction given.
void FbStatement::BuildInput(ITransaction* tr) {
  if (inMeta_) inMeta_->release();
  inMeta_ = nullptr;
  Status st;
  // The statement's own parameter types, changed to the types of the bound
  // values: the engine converts them to what the statement needs.
  struct Release {
    // Releases the object on every way out, including the throws below.
    IReferenceCounted* object;
    ~Release() {
      if (object) object->release();
    }
  };
  IMessageMetadata* original = stmt_->getInputMetadata(st.get());
  st.Check("bind parameters", [this] { return Describe(); });
  Release releaseOriginal{original};
  IMetadataBuilder* builder = original->getBuilder(st.get());
  st.Check("bind parameters", [this] { return Describe(); });
  Release releaseBuilder{builder};
  auto check = [&] { st.Check("bind parameters", [this] { return Describe(); }); };
  auto setType = [&](unsigned i, unsigned type, unsigned length) {
    // The added bit declares the parameter nullable, so that the null indicator written later
    // counts.
    builder->setType(st.get(), i, type | 1);
    check();
    builder->setLength(st.get(), i, length);
    check();
  };

  // Pointers into values_, valid because nothing here changes that map.
  std::vector<const Value*> values;
  for (unsigned i = 0; i < map_.names.size(); ++i) {
    auto it = values_.find(map_.names[i]);
    // A parameter left out is an error and not a NULL; a NULL has to be bound with SetNull.
    if (it == values_.end())
      throw FbError("bind parameters", map_.names[i], "no value was set for the parameter of " + Describe());
    const Value& v = it->second;
    values.push_back(&v);
    if (std::holds_alternative<std::monostate>(v)) {
      // NULL has no type of its own, so the statement's own type is kept.
      unsigned type = original->getType(st.get(), i);
      check();
      builder->setType(st.get(), i, type | 1);
      check();
    } else if (std::holds_alternative<std::int64_t>(v)) {
      setType(i, SQL_INT64, sizeof(ISC_INT64));
      // The statement's parameter may be a decimal with a scale of -2, under which a bound 5 would
      // be taken as 0.05.
      builder->setScale(st.get(), i, 0);
      check();
    } else if (std::holds_alternative<double>(v)) {
      setType(i, SQL_DOUBLE, sizeof(double));
      builder->setScale(st.get(), i, 0);
      check();
    } else if (auto* s = std::get_if<std::string>(&v)) {
      if (s->size() > kMaxVarchar)
        throw FbError("bind parameters", map_.names[i], "the text is longer than a statement parameter allows");
      // An empty text is declared one byte long; its true length of 0 goes into the message
      // itself.
      setType(i, SQL_VARYING, static_cast<unsigned>(std::max<std::size_t>(s->size(), 1)));
      builder->setCharSet(st.get(), i, kCharsetUtf8);
      check();
    } else if (std::holds_alternative<DateValue>(v)) {
      setType(i, SQL_TYPE_DATE, sizeof(ISC_DATE));
    } else if (std::holds_alternative<DateTimeValue>(v)) {
      setType(i, SQL_TIMESTAMP, sizeof(ISC_TIMESTAMP));
    } else if (auto* b = std::get_if<BlobValue>(&v)) {
      // The message carries just the blob's id; its bytes travel separately, below.
      setType(i, SQL_BLOB, sizeof(ISC_QUAD));
      builder->setSubType(st.get(), i, b->text ? 1 : 0);
      check();
      if (b->text) {
        builder->setCharSet(st.get(), i, kCharsetUtf8);
        check();
      }
    }
  }
  inMeta_ = builder->getMetadata(st.get());
  check();

  unsigned length = inMeta_->getMessageLength(st.get());
  st.Check("bind parameters", [this] { return Describe(); });
  inBuffer_.assign((length + 7) / 8 + 1, 0);
  auto* base = reinterpret_cast<unsigned char*>(inBuffer_.data());

  for (unsigned i = 0; i < values.size(); ++i) {
    unsigned offset = inMeta_->getOffset(st.get(), i);
    st.Check("bind parameters", [this] { return Describe(); });
    unsigned nullOffset = inMeta_->getNullOffset(st.get(), i);
    st.Check("bind parameters", [this] { return Describe(); });
    unsigned char* p = base + offset;
    const Value& v = *values[i];
    // The indicator is -1 for NULL and 0 for a value. For NULL nothing more is written, and the
    // zeros of the buffer stay.
    Store<ISC_SHORT>(base + nullOffset, std::holds_alternative<std::monostate>(v) ? -1 : 0);
    if (auto* n = std::get_if<std::int64_t>(&v)) {
      Store<ISC_INT64>(p, *n);
    } else if (auto* d = std::get_if<double>(&v)) {
      Store<double>(p, *d);
    } else if (auto* s = std::get_if<std::string>(&v)) {
      // A varying text is a two-byte length followed by its bytes, without a terminator: "abc"
      // takes five bytes.
      Store<ISC_USHORT>(p, static_cast<ISC_USHORT>(s->size()));
      std::memcpy(p + sizeof(ISC_USHORT), s->data(), s->size());
    } else if (auto* dv = std::get_if<DateValue>(&v)) {
      ISC_DATE date;
      ISC_TIME time;
      // The time of day is cut off first: 45000.75 is stored as day 45000.
      SplitDateTime(std::trunc(dv->day), &date, &time);
      Store<ISC_DATE>(p, date);
    } else if (auto* tv = std::get_if<DateTimeValue>(&v)) {
      ISC_TIMESTAMP ts;
      SplitDateTime(tv->dateTime, &ts.timestamp_date, &ts.timestamp_time);
      Store<ISC_TIMESTAMP>(p, ts);
    } else if (auto* b = std::get_if<BlobValue>(&v)) {
      // The blob must exist before the statement runs, since the message refers to it by the id
      // filled in here.
      ISC_QUAD id{};
      IBlob* blob = db_.Handle()->createBlob(st.get(), tr, &id, 0, nullptr);
      if (st.Failed() || !blob) {
        if (blob) blob->release();
        throw st.Error("write blob", map_.names[i]);
      }
      // Written in pieces of at most kBlobChunk bytes. Empty content writes no piece and gives an
      // empty blob, not a NULL.
      for (std::size_t pos = 0; pos < b->bytes.size() && !st.Failed(); pos += kBlobChunk) {
        std::size_t n = std::min<std::size_t>(kBlobChunk, b->bytes.size() - pos);
        blob->putSegment(st.get(), static_cast<unsigned>(n), b->bytes.data() + pos);
      }
      if (st.Failed()) {
        // The error is taken out before the status is used again for cancel, which would overwrite
        // it.
        FbError error = st.Error("write blob", map_.names[i]);
        st.Reset();
        blob->cancel(st.get());
        if (st.Failed()) blob->release();
        throw error;
      }
      // The id is stored only after the blob was closed without error. As with free, a successful
      // close gives up the reference and a failed one leaves it to be released.
      blob->close(st.get());
      if (st.Failed()) {
        blob->release();
        throw st.Error("write blob", map_.names[i]);
      }
      Store<ISC_QUAD>(p, id);
    }
  }
}

// Runs a statement that opens no cursor. The single row of a procedure lands in outBuffer_ and is
// read with the same getters as a row of a select.
void FbStatement::Execute() {
  if (db_.HandsOver()) return db_.HandOver([this] { Execute(); });
  const FbDatabase::CallMark mark(db_);
  try {
    Close();
    EnsurePrepared();
    ITransaction* tr = tr_->Handle();
    BuildInput(tr);
    Status st;
    unsigned outCount = outMeta_->getCount(st.get());
    st.Check("execute statement", [this] { return Describe(); });
    bool withRow = outCount > 0 && type_ == isc_info_sql_stmt_exec_procedure;
    // Refused before anything runs, as there would be no place for the rows.
    if (outCount > 0 && !withRow)
      throw FbError("execute statement", Describe(), "the statement returns rows: open it instead");
    // The start is measured so that NoteLockWait can work with the time the failed call took.
    const auto start = std::chrono::steady_clock::now();
    stmt_->execute(st.get(), tr, inMeta_, inBuffer_.data(), withRow ? outMeta_ : nullptr,
                   withRow ? outBuffer_.data() : nullptr);
    if (st.Failed()) {
      FbError error = st.Error("execute statement", Describe());
      NoteLockWait(error, start);
      throw error;
    }
    // There is no cursor behind this row, so a following Next ends the result.
    hasRow_ = withRow;
    eof_ = !withRow;
  } catch (FbError& e) {
    NoteTransaction(e);
    throw;
  }
}

void FbStatement::Open() {
  // Opening, the first row and the first block ahead share one hand-over, so a short read needs no
  // second one.
  if (db_.HandsOver()) return db_.HandOver([this] {
      Open();
      FetchAhead();
    });
  const FbDatabase::CallMark mark(db_);
  try {
    Close();
    EnsurePrepared();
    // A statement that is no select is executed instead, so callers can use Open without knowing
    // the kind of statement.
    if (type_ != isc_info_sql_stmt_select && type_ != isc_info_sql_stmt_select_for_upd) {
      Execute();
      return;
    }
    // Close has already left no cursor and no row, so the caller sees an ordinary empty result.
    if (tr_->Kind() == FbTransactionKind::ReadCommitted && MissForTests()) return;  // no row, as the pass-over
    ITransaction* tr = tr_->Handle();
    BuildInput(tr);
    Status st;
    const auto start = std::chrono::steady_clock::now();
    IResultSet* rs = stmt_->openCursor(st.get(), tr, inMeta_, inBuffer_.data(), outMeta_, 0);
    if (st.Failed() || !rs) {
      if (rs) rs->release();
      FbError error = st.Error("open", Describe());
      NoteLockWait(error, start);
      throw error;
    }
    // Kept before the first fetch, so that Close can still let the cursor go if that fetch throws.
    cursor_ = rs;
    FetchRow();
    if (tr_->Kind() == FbTransactionKind::Snapshot && SnapshotMissForTests(sql_)) PassOverRowForTests();
  } catch (FbError& e) {
    NoteTransaction(e);
    throw;
  }
}

void FbStatement::FetchRow() {
  hasRow_ = FetchInto(outBuffer_.data());
  eof_ = !hasRow_;
}

// Imitates a row the snapshot did not see. A plain select moves on to its next row; a count or sum
// is lowered by one, so 5 becomes 4, while 0, a negative sum and NULL stay as they are.
void FbStatement::PassOverRowForTests() {
  if (!hasRow_) return;
  if (!IsCountSelect(sql_)) return FetchRow();
  auto* base = reinterpret_cast<unsigned char*>(outBuffer_.data());
  const Column& c = columns_.front();
  if (Load<ISC_SHORT>(base + c.nullOffset) != 0) return;
  unsigned char* p = base + c.offset;
  if (c.type == SQL_INT64 && Load<ISC_INT64>(p) > 0) Store<ISC_INT64>(p, Load<ISC_INT64>(p) - 1);
  if (c.type == SQL_LONG && Load<ISC_LONG>(p) > 0) Store<ISC_LONG>(p, Load<ISC_LONG>(p) - 1);
}

// Fetches the cursor's next row into the buffer given, which must have as many words as
// outBuffer_. False means the end of the rows; a failure throws.
bool FbStatement::FetchInto(std::uint64_t* row) {
  const FbDatabase::CallMark mark(db_);
  try {
    Status st;
    const auto start = std::chrono::steady_clock::now();
    int result = cursor_->fetchNext(st.get(), row);
    // The statement's excerpt is built only for an error: fetching is the hot path.
    if (st.Failed()) {
      FbError error = st.Error("fetch", Describe());
      NoteLockWait(error, start);
      throw error;
    }
    return result == IStatus::RESULT_OK;
  } catch (FbError& e) {
    NoteTransaction(e);
    throw;
  }
}

void FbStatement::FetchAhead() {
  // Only a select that changes nothing as it is fetched. A select for update
  // is fetched by the engine a row at a time (its current row is the one an
  // update where current of changes); a select with lock locks each row it
  // gives, and must lock none that the asking thread has not come to. The
  // engine tells the first by its type, but describes a select with lock and
  // no for update exactly as a plain select (type, flags, batch fetching and
  // plan alike): its own words tell it.
  if (!cursor_ || !hasRow_ || type_ != isc_info_sql_stmt_select || map_.withLock) return;
  // The cursor runs ahead from here while outBuffer_ keeps the current row, so the getters are not
  // disturbed.
  const FbDatabase::CallMark mark(db_);
  const std::size_t words = outBuffer_.size();
  // A block of 0 marks a cursor just opened. The sizes then run 32, 64, 128 and on to 1024.
  ahead_.block = ahead_.block == 0 ? kFirstAheadRows : std::min(ahead_.block * 2, kMostAheadRows);
  // With a row buffer of 4096 bytes the byte bound allows 1048576 / 4096 = 256 rows, even when the
  // block has grown to 1024. A row wider than the whole bound divides to 0, and the outer maximum
  // makes it one row.
  const std::size_t rows =
      std::max<std::size_t>(1, std::min(ahead_.block, kMostAheadBytes / (words * sizeof(std::uint64_t))));
  // Only grows, so later blocks use the same memory until DropAhead lets it go.
  if (ahead_.rows.size() < rows * words) ahead_.rows.resize(rows * words);
  ahead_.count = ahead_.next = 0;
  ahead_.end = false;
  ahead_.error = nullptr;
  // Lets ServeAhead notice that the connection was made anew while these rows waited.
  ahead_.generation = db_.Generation();
  try {
    // The count goes up only after a fetch that gave a row, so at an end or an error it is the
    // number of good rows before it.
    for (; ahead_.count < rows; ++ahead_.count) {
      if (!FetchInto(ahead_.rows.data() + ahead_.count * words)) {
        ahead_.end = true;
        break;
      }
    }
  } catch (...) {
    // Raised when the asking thread comes to this row, as its own fetch would have.
    ahead_.error = std::current_exception();
  }
}

// Moves to the next waiting row and returns true, or returns false when nothing waits and the
// caller must fetch. Waiting rows come before a noted end or error, so the caller meets these at
// the same row as without fetching ahead.
bool FbStatement::ServeAhead() {
  if (ahead_.next == ahead_.count && !ahead_.end && !ahead_.error) return false;
  // Rows of a connection that broke, was cut or was made again are not
  // served, nor is the cursor asked on: its next rows would follow those let
  // go here, as if they were not there.
  if (db_.Broken() || db_.Generation() != ahead_.generation) {
    DropAhead();
    // Carries the engine's code for a network error, so that code checking for a lost connection
    // recognizes it.
    FbError error("fetch", Describe(), "the connection broke while rows fetched ahead waited",
                  std::vector<long>{isc_network_error});
    NoteTransaction(error);
    throw error;
  }
  if (ahead_.next < ahead_.count) {
    const std::size_t words = outBuffer_.size();
    // The whole row is copied, as the getters read from outBuffer_ alone.
    std::memcpy(outBuffer_.data(), ahead_.rows.data() + ahead_.next * words, words * sizeof(std::uint64_t));
    ++ahead_.next;
    hasRow_ = true;
    eof_ = false;
    return true;
  }
  ahead_.count = ahead_.next = 0;
  // The end was seen while fetching ahead, so it is told from here without asking the cursor
  // again.
  if (ahead_.end) {
    ahead_.end = false;
    hasRow_ = false;
    eof_ = true;
    return true;
  }
  // Taken out before it is thrown, so that it is raised once.
  std::exception_ptr error = std::move(ahead_.error);
  ahead_.error = nullptr;
  std::rethrow_exception(error);
}

// Starting from a fresh value also sets the block size back to 0, so the next cursor begins with a
// small block again.
void FbStatement::DropAhead() { ahead_ = ReadAhead{}; }

// Waiting rows are served on the calling thread. With narrow rows, Open brings the first row and
// 32 more; the next 32 calls need no hand-over, and the one after them fetches its own row and up
// to 64 ahead. Past the end, or without a cursor, it just leaves no current row.
void FbStatement::Next() {
  if (cursor_ && !eof_) {
    if (ServeAhead()) return;
    if (db_.HandsOver()) return db_.HandOver([this] {
        FetchRow();
        FetchAhead();
      });
    FetchRow();
  } else {
    hasRow_ = false;
    eof_ = true;
  }
}

// May be called at any time, also without a cursor: it then drops waiting rows and clears the
// current one. The statement stays prepared and can be opened again.
void FbStatement::Close() {
  if (cursor_ && db_.HandsOver()) return db_.HandOver([this] { Close(); });
  const FbDatabase::CallMark mark(db_);
  DropAhead();
  if (cursor_) {
    Status st;
    cursor_->close(st.get());
    if (st.Failed()) cursor_->release();  // its transaction has ended already
    cursor_ = nullptr;
  }
  hasRow_ = false;
  eof_ = true;
}

// Gives 0 for a statement that is not prepared, without asking the engine.
std::uint64_t FbStatement::RowsAffected() {
  if (stmt_ && db_.HandsOver()) {
    std::uint64_t n = 0;
    db_.HandOver([&] { n = RowsAffected(); });
    return n;
  }
  const FbDatabase::CallMark mark(db_);
  if (!stmt_) return 0;
  Status st;
  std::uint64_t n = stmt_->getAffectedRecords(st.get());
  st.Check("count affected rows", [this] { return Describe(); });
  return n;
}

int FbStatement::FieldCount() const { return static_cast<int>(fieldNames_.size()); }

// An index out of range gives an empty name here, whereas reading a field by such an index throws.
std::string FbStatement::FieldName(int index) const {
  return index >= 0 && index < FieldCount() ? NameOf(index) : std::string();
}

// Where two columns share a name the first is found; the second can be reached by its index.
int FbStatement::FieldIndex(std::string_view field) const {
  std::string key = Upper(field);
  for (std::size_t i = 0; i < fieldNames_.size(); ++i)
    if (fieldNames_[i] == key) return static_cast<int>(i);
  throw FbError("read field", key, "the result has no such field: " + Describe());
}

// Null when the field holds NULL; throws when there is no such field or no current row.
const unsigned char* FbStatement::FieldData(int index, unsigned* type) const {
  if (index < 0 || index >= FieldCount())
    throw FbError("read field", std::to_string(index), "the result has no such field: " + Describe());
  if (!hasRow_) throw FbError("read field", NameOf(index), "there is no current row");
  const auto* base = reinterpret_cast<const unsigned char*>(outBuffer_.data());
  const Column& c = columns_[static_cast<std::size_t>(index)];
  *type = c.type;
  if (Load<ISC_SHORT>(base + c.nullOffset) != 0) return nullptr;
  return base + c.offset;
}

bool FbStatement::IsNull(int index) const {
  unsigned type;
  return FieldData(index, &type) == nullptr;
}

std::int64_t FbStatement::GetInt64(int index) const {
  unsigned type;
  const unsigned char* p = FieldData(index, &type);
  if (!p) return 0;
  const int scale = columns_[static_cast<std::size_t>(index)].scale;
  std::int64_t v;
  switch (type) {
    case SQL_SHORT: v = Load<ISC_SHORT>(p); break;
    case SQL_LONG: v = Load<ISC_LONG>(p); break;
    case SQL_INT64: v = Load<ISC_INT64>(p); break;
    case SQL_BOOLEAN: return Load<FB_BOOLEAN>(p) ? 1 : 0;
    case SQL_FLOAT: return std::llround(Load<float>(p));
    case SQL_DOUBLE: return std::llround(Load<double>(p));
    default: throw FbError("read field", NameOf(index), "the field holds no number");
  }
  return scale < 0 ? v / Pow10(-scale) : v;
}

std::int32_t FbStatement::GetInt(int index) const {
  std::int64_t v = GetInt64(index);
  // Throws instead of cutting off the upper bits.
  if (v < INT32_MIN || v > INT32_MAX)
    throw FbError("read field", NameOf(index), "the value does not fit a 32-bit integer");
  return static_cast<std::int32_t>(v);
}

// Applies the scale without dropping decimals: 1999 with scale -2 gives 19.99. A 64-bit value
// beyond 2^53 may lose its last digits, and a boolean, which GetInt64 accepts, is refused.
double FbStatement::GetDouble(int index) const {
  unsigned type;
  const unsigned char* p = FieldData(index, &type);
  if (!p) return 0.0;
  const int scale = columns_[static_cast<std::size_t>(index)].scale;
  double v;
  switch (type) {
    case SQL_FLOAT: return Load<float>(p);
    case SQL_DOUBLE: return Load<double>(p);
    case SQL_SHORT: v = Load<ISC_SHORT>(p); break;
    case SQL_LONG: v = Load<ISC_LONG>(p); break;
    case SQL_INT64: v = static_cast<double>(Load<ISC_INT64>(p)); break;
    default: throw FbError("read field", NameOf(index), "the field holds no number");
  }
  return scale < 0 ? v / static_cast<double>(Pow10(-scale)) : v;
}

// NULL reads as 0.0. A date alone has the time 0, and a time alone is a fraction of a day, so noon
// gives 0.5.
double FbStatement::GetDateTime(int index) const {
  unsigned type;
  const unsigned char* p = FieldData(index, &type);
  if (!p) return 0.0;
  switch (type) {
    case SQL_TIMESTAMP: {
      auto ts = Load<ISC_TIMESTAMP>(p);
      return JoinDateTime(ts.timestamp_date, ts.timestamp_time);
    }
    case SQL_TYPE_DATE: return JoinDateTime(Load<ISC_DATE>(p), 0);
    case SQL_TYPE_TIME: return static_cast<double>(Load<ISC_TIME>(p)) / static_cast<double>(kTicksPerDay);
    default: throw FbError("read field", NameOf(index), "the field holds no date");
  }
}

// Reads the content from the server at each call, since the row holds only the blob's id. NULL
// gives the same empty string as an empty blob.
std::string FbStatement::GetBlob(int index) const {
  if (db_.HandsOver()) {
    std::string bytes;
    db_.HandOver([&] { bytes = GetBlob(index); });
    return bytes;
  }
  const FbDatabase::CallMark mark(db_);
  unsigned type;
  const unsigned char* p = FieldData(index, &type);
  if (!p) return {};
  // Text columns go to GetString, which comes back here for blobs only, so the two cannot call
  // each other without end.
  if (type == SQL_TEXT || type == SQL_VARYING) return GetString(index);
  if (type != SQL_BLOB) throw FbError("read field", NameOf(index), "the field holds no blob");
  ISC_QUAD id = Load<ISC_QUAD>(p);
  Status st;
  IBlob* blob = db_.Handle()->openBlob(st.get(), tr_->Handle(), &id, 0, nullptr);
  if (st.Failed() || !blob) {
    if (blob) blob->release();
    throw st.Error("read blob", NameOf(index));
  }
  std::string bytes;
  std::vector<char> chunk(kBlobChunk);
  for (;;) {
    unsigned got = 0;
    int result = blob->getSegment(st.get(), kBlobChunk, chunk.data(), &got);
    if (st.Failed()) break;
    // RESULT_SEGMENT means that the segment is longer than the chunk: the part received is kept
    // and the next turn reads the rest.
    if (result != IStatus::RESULT_OK && result != IStatus::RESULT_SEGMENT) break;
    bytes.append(chunk.data(), got);
  }
  if (st.Failed()) {
    FbError error = st.Error("read blob", NameOf(index));
    blob->release();
    throw error;
  }
  blob->close(st.get());
  // The bytes are complete by now, so a failed close only costs the release of the reference and
  // is not reported.
  if (st.Failed()) blob->release();
  return bytes;
}

std::string FbStatement::GetString(int index) const {
  unsigned type;
  const unsigned char* p = FieldData(index, &type);
  if (!p) return {};
  const Column& c = columns_[static_cast<std::size_t>(index)];
  switch (type) {
    case SQL_TEXT: {
      std::string s(reinterpret_cast<const char*>(p), c.length);
      // A fixed-length text comes padded with blanks. For a text of blanks alone the search gives
      // npos, npos + 1 is 0, and the whole string is erased.
      s.erase(s.find_last_not_of(' ') + 1);
      return s;
    }
    case SQL_VARYING: {
      auto length = Load<ISC_USHORT>(p);
      return std::string(reinterpret_cast<const char*>(p + sizeof(ISC_USHORT)), length);
    }
    case SQL_BLOB: return GetBlob(index);
    case SQL_BOOLEAN: return Load<FB_BOOLEAN>(p) ? "true" : "false";
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
      // Whole numbers are printed exactly. One with a scale goes on to the floating branch and
      // gets six decimals: 1999 with scale -2 becomes "19.990000".
      if (c.scale == 0) return std::to_string(GetInt64(index));
      [[fallthrough]];
    case SQL_FLOAT:
    case SQL_DOUBLE: return std::to_string(GetDouble(index));
    default: throw FbError("read field", NameOf(index), "the field holds no text");
  }
}

// Prepares, runs and frees a statement in one go and returns its type. The text goes to the engine
// as it is: named parameters are not mapped, and no values or rows are passed.
unsigned FbExecuteImmediate(FbTransaction& transaction, std::string_view sql) {
  if (transaction.Database().HandsOver()) {
    unsigned type = 0;
    transaction.Database().HandOver([&] { type = FbExecuteImmediate(transaction, sql); });
    return type;
  }
  const FbDatabase::CallMark mark(transaction.Database());
  FbDatabase& db = transaction.Database();
  Status st;
  // A string_view need not end in a zero byte, so a string is made for the call; it lives until
  // the call returns.
  IStatement* stmt = db.Handle()->prepare(st.get(), transaction.Handle(), static_cast<unsigned>(sql.size()),
                                          std::string(sql).c_str(), kDialect, IStatement::PREPARE_PREFETCH_TYPE);
  if (st.Failed() || !stmt) {
    if (stmt) stmt->release();
    throw st.Error("prepare statement", Excerpt(sql));
  }
  struct Free {
    IStatement* s;
    ~Free() {
      // Uses a status of its own, so that freeing the statement does not disturb the one an error
      // is being made from.
      Status fst;
      s->free(fst.get());
      if (fst.Failed()) s->release();
    }
  } guard{stmt};
  unsigned type = stmt->getType(st.get());
  st.Check("prepare statement", Excerpt(sql));
  stmt->execute(st.get(), transaction.Handle(), nullptr, nullptr, nullptr, nullptr);
  st.Check("execute statement", Excerpt(sql));
  return type;
}
