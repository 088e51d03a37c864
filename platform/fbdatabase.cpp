#include "platform/fbdatabase.h"

#include <firebird/Interface.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <type_traits>

#include "platform/databasename.h"
#include "platform/serverattach.h"

using namespace Firebird;
using z8::serverattach::OwnDescriptorOfNewSocket;
using z8::serverattach::SocketsTo;

namespace {

// The tests' read-committed reads still to find no row; 0 in the program.
std::atomic<int> missesForTests{0};

bool MissForTests() {
  int left = missesForTests.load(std::memory_order_relaxed);
  while (left > 0 && !missesForTests.compare_exchange_weak(left, left - 1)) {
  }
  return left > 0;
}

constexpr unsigned kDialect = SQL_DIALECT_V6;
constexpr unsigned kCharsetUtf8 = 4;           // CS_UTF8
constexpr std::int64_t kTicksPerDay = 864000000;  // ISC_TIME counts 1/10000 s
constexpr unsigned kBlobChunk = 32768;
constexpr std::size_t kMaxVarchar = 32765;
// A fetch handed over to the call thread brings the rows after it as well, a
// block at a time: the first block after the cursor opens is small, for the
// many reads of a row or a screenful, and each next one twice the last, up to
// a bound in rows and in bytes (a block is held as whole row buffers, let go
// with the cursor): a long read then costs a hand-over every thousand rows.
constexpr std::size_t kFirstAheadRows = 32;
constexpr std::size_t kMostAheadRows = 1024;
constexpr std::size_t kMostAheadBytes = 1024 * 1024;

IMaster* Master() {
  static IMaster* master = fb_get_master_interface();
  return master;
}

IUtil* Util() { return Master()->getUtilInterface(); }

// One status vector per call site, checked after the call.
class Status {
 public:
  Status() : raw_(Master()->getStatus()), wrapper_(raw_) {}
  ~Status() { raw_->dispose(); }
  Status(const Status&) = delete;
  Status& operator=(const Status&) = delete;

  CheckStatusWrapper* get() { return &wrapper_; }
  bool Failed() const { return (wrapper_.getState() & IStatus::STATE_ERRORS) != 0; }
  void Reset() { wrapper_.init(); }

  FbError Error(std::string operation, std::string object) {
    char text[2048] = {};
    Util()->formatStatus(text, sizeof(text) - 1, &wrapper_);
    // The status vector is pairs of kind and value up to isc_arg_end; a
    // message's parameters (texts, numbers) follow their code as pairs too.
    std::vector<long> codes;
    std::vector<std::string> arguments;
    std::vector<long> systemErrors;
    for (const intptr_t* v = wrapper_.getErrors(); v && v[0] != isc_arg_end; v += 2) {
      if (v[0] == isc_arg_gds) {
        codes.push_back(static_cast<long>(v[1]));
      } else if (v[0] == isc_arg_unix) {
        systemErrors.push_back(static_cast<long>(v[1]));
      } else if (v[0] == isc_arg_string) {
        arguments.emplace_back(reinterpret_cast<const char*>(v[1]));
      } else if (v[0] == isc_arg_cstring) {  // length, then the text
        arguments.emplace_back(reinterpret_cast<const char*>(v[2]), static_cast<std::size_t>(v[1]));
        ++v;
      }
    }
    return FbError(std::move(operation), std::move(object), text, std::move(codes), std::move(arguments),
                   std::move(systemErrors));
  }
  void Check(std::string_view operation, std::string_view object) {
    if (Failed()) throw Error(std::string(operation), std::string(object));
  }
  // The object's name is built only on failure (a statement's excerpt, say).
  template <typename Name, typename = std::enable_if_t<std::is_invocable_r_v<std::string, Name>>>
  void Check(std::string_view operation, Name&& name) {
    if (Failed()) throw Error(std::string(operation), name());
  }

 private:
  IStatus* raw_;
  CheckStatusWrapper wrapper_;
};

std::string Upper(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

// The first line of a statement, short enough for an error text.
std::string Excerpt(std::string_view sql) {
  std::size_t start = sql.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) return {};
  sql.remove_prefix(start);
  std::string line(sql.substr(0, sql.find_first_of("\r\n")));
  if (line.size() > 80) line = line.substr(0, 77) + "...";
  return line;
}

ISC_DATE DayZero() {
  static const ISC_DATE zero = Util()->encodeDate(1899, 12, 30);
  return zero;
}

void SplitDateTime(double value, ISC_DATE* date, ISC_TIME* time) {
  double whole = std::trunc(value);
  std::int64_t ticks = std::llround(std::fabs(value - whole) * static_cast<double>(kTicksPerDay));
  if (ticks >= kTicksPerDay) {
    ticks -= kTicksPerDay;
    whole += 1;
  }
  *date = static_cast<ISC_DATE>(static_cast<std::int64_t>(DayZero()) + static_cast<std::int64_t>(whole));
  *time = static_cast<ISC_TIME>(ticks);
}

double JoinDateTime(ISC_DATE date, ISC_TIME time) {
  double day = static_cast<double>(static_cast<std::int64_t>(date) - static_cast<std::int64_t>(DayZero()));
  double fraction = static_cast<double>(time) / static_cast<double>(kTicksPerDay);
  return day < 0 ? day - fraction : day + fraction;
}

template <typename T>
T Load(const unsigned char* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

template <typename T>
void Store(unsigned char* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

std::int64_t Pow10(int n) {
  std::int64_t r = 1;
  while (n-- > 0) r *= 10;
  return r;
}

// A conflict the engine reports after waiting out the lock time-out: the
// other transaction still holds the row (one that committed meanwhile is
// reported as soon as it commits, with the same codes).
void NoteLockWait(FbError& e, std::chrono::steady_clock::time_point start) {
  if (!e.HasCode(isc_update_conflict)) return;
  const auto waited = std::chrono::steady_clock::now() - start;
  if (waited >= z8::servertiming::kLockWaitedOut) e.MarkLockWaitedOut();
}

}  // namespace

// ---------------------------------------------------------------------------

FbError::FbError(std::string operation, std::string object, std::string detail, long code)
    : std::runtime_error(operation + (object.empty() ? std::string() : " \"" + object + "\"") + ": " +
                         detail),
      operation_(std::move(operation)),
      object_(std::move(object)),
      detail_(std::move(detail)),
      code_(code) {}

FbError::FbError(std::string operation, std::string object, std::string detail, std::vector<long> codes,
                 std::vector<std::string> arguments, std::vector<long> systemErrors)
    : FbError(std::move(operation), std::move(object), std::move(detail), codes.empty() ? 0 : codes.front()) {
  codes_ = std::move(codes);
  arguments_ = std::move(arguments);
  systemErrors_ = std::move(systemErrors);
}

bool FbError::HasCode(long code) const { return std::find(codes_.begin(), codes_.end(), code) != codes_.end(); }

void FbMissReadCommittedRowsForTests(int reads) { missesForTests.store(reads); }

bool FbConnectionLost(const FbError& e) {
  static const long kLost[] = {isc_network_error,  isc_net_connect_err, isc_net_connect_listen_err,
                               isc_net_lookup_err, isc_net_read_err,    isc_net_write_err,
                               isc_conn_lost,      isc_lost_db_connection, isc_att_shutdown,
                               isc_net_server_shutdown};
  for (long code : kLost)
    if (e.HasCode(code)) return true;
  return false;
}

namespace {

// The engine's codes of an attach that was cut, with that of a broken
// connection among them: a cut attach is told as a server that does not answer.
std::vector<long> CutAttachCodes(std::vector<long> codes) {
  if (std::find(codes.begin(), codes.end(), long(isc_net_read_err)) == codes.end()) codes.push_back(isc_net_read_err);
  return codes;
}

// The error of an attach cut at the login's bound: the engine's words, its
// codes (a broken connection, so a server that does not answer), and the bound.
FbError LoginCut(const FbError& e, int seconds) {
  return FbError(e.operation(), e.object(),
                 "the server did not complete the connection within " + std::to_string(seconds) + " s (" +
                     e.detail() + ")",
                 CutAttachCodes(e.codes()), e.arguments(), e.systemErrors());
}

}  // namespace

// ---------------------------------------------------------------------------

FbDatabase::FbDatabase() : provider_(Master()->getDispatcher()) {}

FbDatabase::~FbDatabase() {
  try {
    Detach();
  } catch (const FbError&) {
    // Nothing more can be done for a connection that is going away.
  }
  provider_->release();
}

FbDatabase::CallMark::CallMark(const FbDatabase& db) : db_(db.callsTimed_.load(std::memory_order_relaxed) ? &db : nullptr) {
  if (!db_) return;
  if (db_->callDepth_.fetch_add(1) == 0)
    db_->callSince_.store(std::chrono::steady_clock::now().time_since_epoch().count());
}

FbDatabase::CallMark::~CallMark() {
  if (db_ && db_->callDepth_.fetch_sub(1) == 1) db_->callSince_.store(0);
}

namespace {
// Read by every thread that calls on a connection, the guard's included, and
// held while such a thread asks the wait whether it takes its calls: a wait
// taken away (its object about to go) is never asked again afterwards.
std::shared_mutex callWaitLock;
FbCallWait* programCallWait = nullptr;
// Whether there is one, read without the lock: a program without one (a
// tool, a test) pays nothing more for it on every call.
std::atomic<bool> callWaitSet{false};
// The tests' attach-ending step (FbSetAttachEndingStep); none in the program.
std::atomic<void (*)(FbDatabase&)> attachEndingStep{nullptr};
}  // namespace

void FbSetAttachEndingStep(void (*step)(FbDatabase&)) { attachEndingStep.store(step); }

std::mutex& FbDatabase::EndingAttachLock() {
  if (const auto step = attachEndingStep.load()) step(*this);
  return cancelLock_;
}

void FbSetCallWait(FbCallWait* wait) {
  const std::unique_lock<std::shared_mutex> setting(callWaitLock);
  programCallWait = wait;
  callWaitSet.store(wait != nullptr);
}

bool FbDatabase::HandsOver() const {
  if (!toServer_ || !callWaitSet.load()) return false;
  const std::shared_lock<std::shared_mutex> asking(callWaitLock);
  return programCallWait && programCallWait->Takes();
}

void FbDatabase::HandOver(const std::function<void()>& call, const std::string& database, bool attach) {
  // Only the thread the wait takes comes here, which is the thread that takes
  // the wait away: the wait stays while it makes the call.
  FbCallWait* wait = nullptr;
  {
    const std::shared_lock<std::shared_mutex> asking(callWaitLock);
    wait = programCallWait;
  }
  // Gone since HandsOver: the call is made here, as it is without one.
  if (!wait) return call();
  wait->Make(*this, database.empty() ? name_ : database, attach, call);
}

bool FbDatabase::Connected() const {
  const std::lock_guard<std::mutex> lock(cancelLock_);
  return attachment_ != nullptr;
}

std::optional<std::chrono::steady_clock::time_point> FbDatabase::CallSince() const {
  const std::int64_t since = callSince_.load();
  if (since == 0) return std::nullopt;
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(since));
}

IAttachment* FbDatabase::Handle() const {
  if (!attachment_) throw FbError("use database", name_, "the database is not connected");
  return attachment_;
}

void FbDatabase::Attach(const std::string& database, const std::string& user, const std::string& password,
                        int connectTimeout, int loginTimeout) {
  toServer_ = z8::ParseDatabaseName(database).server;
  if (HandsOver())
    return HandOver([&] { Attach(database, user, password, connectTimeout, loginTimeout); }, database, true);
  Connect(database, user, password, false, 0, {}, connectTimeout, loginTimeout);
}

void FbDatabase::Create(const std::string& database, const std::string& user, const std::string& password,
                        int pageSize, const std::string& defaultCharset, int connectTimeout, int loginTimeout) {
  toServer_ = z8::ParseDatabaseName(database).server;
  if (HandsOver())
    return HandOver(
        [&] { Create(database, user, password, pageSize, defaultCharset, connectTimeout, loginTimeout); },
        database, true);
  Connect(database, user, password, true, pageSize, defaultCharset, connectTimeout, loginTimeout);
}

void FbDatabase::Connect(const std::string& database, const std::string& user, const std::string& password,
                         bool create, int pageSize, const std::string& defaultCharset, int connectTimeout,
                         int loginTimeout) {
  if (attachment_) Detach();
  const char* operation = create ? "create database" : "attach database";
  if (database.empty()) throw FbError(operation, database, "no database name");

  Status st;
  IXpbBuilder* dpb = Util()->getXpbBuilder(st.get(), IXpbBuilder::DPB, nullptr, 0);
  st.Check("build connection parameters", database);
  struct Dispose {
    IXpbBuilder* b;
    ~Dispose() { b->dispose(); }
  } disposeDpb{dpb};
  // Every call clears the status of the one before: check each.
  auto putText = [&](unsigned char tag, const std::string& value) {
    dpb->insertString(st.get(), tag, value.c_str());
    st.Check("build connection parameters", database);
  };
  auto putNumber = [&](unsigned char tag, int value) {
    dpb->insertInt(st.get(), tag, value);
    st.Check("build connection parameters", database);
  };
  putText(isc_dpb_user_name, user);
  putText(isc_dpb_password, password);
  putText(isc_dpb_lc_ctype, "UTF8");
  putNumber(isc_dpb_sql_dialect, 3);
  if (connectTimeout > 0) putNumber(isc_dpb_connect_timeout, connectTimeout);
  if (create) {
    putNumber(isc_dpb_page_size, pageSize);
    putText(isc_dpb_set_db_charset, defaultCharset);
  }

  unsigned length = dpb->getBufferLength(st.get());
  st.Check("build connection parameters", database);
  const unsigned char* buffer = dpb->getBuffer(st.get());
  st.Check("build connection parameters", database);

  // The connection's socket is found by what the attach added, so that
  // Cancel can shut it down without the client library closing it, and can
  // cut the attach itself. Another attach adding a socket meanwhile would
  // leave both unfound.
  const z8::DatabaseName server = z8::ParseDatabaseName(database);
  const int port = server.server ? server.port : 0;
  const int loginSeconds =
      loginTimeout >= 0 ? loginTimeout : connectTimeout > 0 ? z8::servertiming::kLoginSeconds : 0;
  std::unique_ptr<z8::serverattach::AttachWatch> watch;
  if (port > 0) watch = std::make_unique<z8::serverattach::AttachWatch>(port, connectTimeout, loginSeconds);
  {
    // A cut from here on is this attach's, whenever it comes: none is lost
    // to the start of the new connection.
    const std::lock_guard<std::mutex> lock(cancelLock_);
    cut_ = false;
    broken_ = false;
    attaching_ = watch.get();
    attachUnderWay_ = true;
  }
  // No longer cut through the watch once this returns; a failed attach has
  // ended once it let its connection go.
  struct Unwatch {
    FbDatabase* db;
    ~Unwatch() {
      const std::lock_guard<std::mutex> lock(db->cancelLock_);
      db->attaching_ = nullptr;
      db->attachUnderWay_ = false;
    }
  } unwatch{this};
  auto noGreetingError = [&](const FbError& engine) {
    return FbError(operation, database,
                   "the server sent no answer within " + std::to_string(connectTimeout) + " s (" + engine.detail() + ")",
                   std::vector<long>{isc_net_connect_err, isc_connect_reject});
  };
  auto cutError = [&](const FbError* engine) {
    cut_ = true;
    return FbError(operation, database,
                   "the connection was cut while it was made" + (engine ? " (" + engine->detail() + ")" : std::string()),
                   CutAttachCodes(engine ? engine->codes() : std::vector<long>{}));
  };
  if (watch) {
    if (!watch->Queue()) throw cutError(nullptr);
    watch->Begin(SocketsTo(port));
    switch (watch->LookUp(server.host)) {
      case z8::serverattach::AttachWatch::Lookup::Answered:
        break;
      case z8::serverattach::AttachWatch::Lookup::Cut:
        watch->Stop();
        throw cutError(nullptr);
      case z8::serverattach::AttachWatch::Lookup::NoAnswer:
        watch->Stop();
        throw FbError(operation, database,
                      "the server's name was not looked up within " + std::to_string(connectTimeout) +
                          " s: no name server answered",
                      std::vector<long>{isc_net_lookup_err});
    }
  }
  const auto attachStart = std::chrono::steady_clock::now();
  IAttachment* att = create ? provider_->createDatabase(st.get(), database.c_str(), length, buffer)
                            : provider_->attachDatabase(st.get(), database.c_str(), length, buffer);
  if (st.Failed() || !att) {
    if (att) att->release();
    FbError e = st.Error(operation, database);
    if (watch) watch->Stop();
    if (watch && watch->CutAsked()) throw cutError(&e);
    // The client library's own bound says "connection rejected", as a
    // server refusing the connection does; this one sent nothing at all. The
    // watch's bound, from the start of the connection, cut a host that did
    // not answer the connection itself, or said nothing within it.
    const bool noGreeting = (watch && watch->CutAtGreeting()) ||
                            (e.code() == isc_connect_reject && connectTimeout > 0 &&
                             std::chrono::steady_clock::now() - attachStart >=
                                 std::chrono::seconds(connectTimeout) - z8::servertiming::kGreetingEarly);
    if (noGreeting) throw noGreetingError(e);
    if (watch && watch->CutAtBound()) throw LoginCut(e, loginSeconds);
    throw e;
  }
  const int own = watch ? OwnDescriptorOfNewSocket(watch->Before(), SocketsTo(port)) : -1;
  if (watch) watch->Leave();
  bool cutMeanwhile = false;
  {
    // From here Cancel cuts the connection as any other.
    const std::lock_guard<std::mutex> lock(cancelLock_);
    attachment_ = att;
    cutSocket_ = own;
    attaching_ = nullptr;
    ++generation_;
    // Cut while the attach returned: the connection is of no use now.
    cutMeanwhile = cut_ || (watch && watch->CutAsked());
  }
  name_ = database;
  if (cutMeanwhile) Cancel();
  try {
    if (cutMeanwhile) throw cutError(nullptr);
    identity_ = ReadIdentity();
  } catch (const FbError& e) {
    if (watch) watch->Stop();
    try {
      Detach();
    } catch (const FbError&) {
      // A connection that is cut is let go all the same.
    }
    if (cutMeanwhile) throw;
    // Cut while it read what it is: the cut is what the caller is told.
    if (cut_) throw cutError(&e);
    if (watch && watch->CutAtBound()) throw LoginCut(e, loginSeconds);
    if (watch && watch->CutAtGreeting()) throw noGreetingError(e);
    throw;
  }
  if (watch) watch->Stop();
  if (watch && watch->CutAtBound()) {
    // Cut just as the connection was made: it is of no use now.
    Detach();
    throw FbError(operation, database,
                  "the server did not complete the connection within " + std::to_string(loginSeconds) + " s",
                  std::vector<long>{isc_net_read_err});
  }
  {
    // The attach ends here, under the lock a cut takes: a cut before this is
    // the attach's, one after it cuts a connection that was made, as any
    // later cut does. The tests' step runs just before the lock is taken
    // (EndingAttachLock), so that a test can cut between what the attach
    // looked at before and the lock.
    const std::lock_guard<std::mutex> lock(EndingAttachLock());
    if (!cut_) {
      attachUnderWay_ = false;
      return;
    }
  }
  // Cut after it read what it is, before it returned: it is not told
  // connected on a connection already cut.
  try {
    Detach();
  } catch (const FbError&) {
  }
  throw cutError(nullptr);
}

void FbDatabase::SetAttachment(IAttachment* attachment) {
  const std::lock_guard<std::mutex> lock(cancelLock_);
  attachment_ = attachment;
  // Let go with the attachment: the client library has closed its own descriptor by now.
  if (!attachment) ForgetSocket();
}

void FbDatabase::ForgetSocket() {
  if (cutSocket_ >= 0) ::close(cutSocket_);
  cutSocket_ = -1;
}

void FbDatabase::Cancel() { Cut(nullptr, {}); }

bool FbDatabase::Cancel(unsigned generation, const std::function<void()>& beforeCut) {
  return Cut(&generation, beforeCut);
}

bool FbDatabase::Cut(const unsigned* generation, const std::function<void()>& beforeCut) {
  IAttachment* att = nullptr;
  {
    const std::lock_guard<std::mutex> lock(cancelLock_);
    if (generation && (!attachment_ || generation_ != *generation)) return false;
    if (beforeCut) beforeCut();
    if (!attachment_) {
      // An attach under way is cut as a call is: its socket is shut down.
      if (attaching_) {
        cut_ = true;
        attaching_->Cut();
        return true;
      }
      return false;
    }
    if (cutSocket_ >= 0) {
      // A read blocked on the socket sees its end and returns; every later
      // call finds it shut. Its descriptors stay open until the attachment
      // is let go.
      cut_ = true;
      ::shutdown(cutSocket_, SHUT_RDWR);
      return true;
    }
    att = attachment_;
    // Held for the call: the owner's thread may let the attachment go meanwhile.
    att->addRef();
    // Marked under the lock, as every cut is: an attach ending meanwhile fails as cut.
    cut_ = true;
  }
  Status st;
  att->cancelOperation(st.get(), fb_cancel_abort);
  // A connection already gone has nothing left to cut.
  att->release();
  return true;
}

void FbDatabase::EndTransactions() {
  for (FbStatement* s : statements_) s->Unprepare();
  for (FbTransaction* t : transactions_) {
    if (!t->Active()) continue;
    try {
      if (FbReadOnly(t->Kind()))
        t->Commit();
      else
        t->Rollback();
    } catch (const FbError&) {
      t->Release();
    }
  }
}

void FbDatabase::CloseCursorsOn(const FbTransaction* transaction) {
  for (FbStatement* s : statements_)
    if (s->tr_ == transaction) s->Close();
}

void FbDatabase::Detach() {
  if (attachment_ && HandsOver()) return HandOver([this] { Detach(); });
  const CallMark mark(*this);
  if (!attachment_) return;
  EndTransactions();
  Status st;
  IAttachment* att = attachment_;
  att->detach(st.get());
  if (st.Failed()) {
    FbError error = st.Error("detach database", name_);
    SetAttachment(nullptr);
    att->release();
    throw error;
  }
  SetAttachment(nullptr);
}

void FbDatabase::Drop() {
  if (HandsOver()) return HandOver([this] { Drop(); });
  const CallMark mark(*this);
  IAttachment* att = Handle();
  EndTransactions();
  Status st;
  att->dropDatabase(st.get());
  if (st.Failed()) throw st.Error("drop database", name_);
  SetAttachment(nullptr);
}

std::vector<std::string> FbDatabase::ServerVersion() {
  if (HandsOver()) {
    std::vector<std::string> lines;
    HandOver([&] { lines = ServerVersion(); });
    return lines;
  }
  const CallMark mark(*this);
  class Collect : public IVersionCallbackImpl<Collect, CheckStatusWrapper> {
   public:
    void callback(CheckStatusWrapper*, const char* text) override { lines.emplace_back(text); }
    std::vector<std::string> lines;
  } collect;
  Status st;
  Util()->getFbVersion(st.get(), Handle(), &collect);
  st.Check("read server version", name_);
  return collect.lines;
}

FbConnectionIdentity FbDatabase::ReadIdentity() {
  // A snapshot: its finding no row is taken as a fact (the monitoring tables
  // are one state per transaction either way).
  FbTransaction tr(*this, FbTransactionKind::Snapshot);
  tr.Start();
  FbStatement q(*this, tr,
                "select MON$ATTACHMENT_ID, cast(MON$TIMESTAMP as varchar(32)), coalesce(MON$REMOTE_ADDRESS, ''), "
                "coalesce(MON$REMOTE_PID, 0), trim(MON$USER) from MON$ATTACHMENTS "
                "where MON$ATTACHMENT_ID = CURRENT_CONNECTION");
  q.Open();
  if (q.Eof()) throw FbError("read connection number", name_, "the server did not say it");
  FbConnectionIdentity identity{q.GetInt64(0), q.GetString(1), q.GetString(2), q.GetInt64(3), q.GetString(4)};
  q.Close();
  tr.Commit();
  return identity;
}

// ---------------------------------------------------------------------------

FbTransaction::FbTransaction(FbDatabase& db, FbTransactionKind kind, bool autoStart)
    : db_(db), kind_(kind), autoStart_(autoStart) {
  db_.transactions_.push_back(this);
}

FbTransaction::~FbTransaction() {
  if (handle_) {
    try {
      Rollback();
    } catch (const FbError&) {
      Release();
    }
  }
  auto& list = db_.transactions_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void FbTransaction::Start() {
  if (db_.HandsOver()) return db_.HandOver([this] { Start(); });
  const FbDatabase::CallMark mark(db_);
  if (handle_) throw FbError("start transaction", db_.DatabaseName(), "the transaction is already active");
  static const unsigned char kReadCommitted[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed,
                                                 isc_tpb_rec_version, isc_tpb_nowait};
  static const unsigned char kConcurrency[] = {isc_tpb_version3, isc_tpb_write,        isc_tpb_concurrency,
                                               isc_tpb_wait,     isc_tpb_lock_timeout, 1,
                                               z8::servertiming::kLockTimeoutSeconds};
  static const unsigned char kConsistency[] = {isc_tpb_version3, isc_tpb_write,        isc_tpb_consistency,
                                               isc_tpb_wait,     isc_tpb_lock_timeout, 1,
                                               z8::servertiming::kLockTimeoutSeconds};
  static const unsigned char kSnapshot[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_concurrency, isc_tpb_nowait};
  static const unsigned char kNoWait[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_concurrency, isc_tpb_nowait};
  const unsigned char* tpb = kConcurrency;
  unsigned length = sizeof kConcurrency;
  if (kind_ == FbTransactionKind::Snapshot) {
    tpb = kSnapshot;
    length = sizeof kSnapshot;
  } else if (kind_ == FbTransactionKind::NoWait) {
    tpb = kNoWait;
    length = sizeof kNoWait;
  } else if (kind_ == FbTransactionKind::ReadCommitted) {
    tpb = kReadCommitted;
    length = sizeof kReadCommitted;
  } else if (kind_ == FbTransactionKind::Consistency) {
    tpb = kConsistency;
    length = sizeof kConsistency;
  }
  Status st;
  ITransaction* t = db_.Handle()->startTransaction(st.get(), length, tpb);
  if (st.Failed() || !t) {
    if (t) t->release();
    throw st.Error("start transaction", db_.DatabaseName());
  }
  handle_ = t;
}

ITransaction* FbTransaction::Handle() {
  if (!handle_) {
    if (!autoStart_) throw FbError("use transaction", db_.DatabaseName(), "the transaction is not started");
    Start();
  }
  return handle_;
}

void FbTransaction::Commit() {
  if (handle_ && db_.HandsOver()) return db_.HandOver([this] { Commit(); });
  const FbDatabase::CallMark mark(db_);
  if (!handle_) return;
  db_.CloseCursorsOn(this);
  Status st;
  handle_->commit(st.get());
  if (st.Failed()) {
    FbError error = st.Error("commit", db_.DatabaseName());
    // Only a transaction that may have written leaves the user to wonder what
    // the server kept: the end of a read lost with its connection is a lost read.
    if (!FbReadOnly(kind_)) error.MarkInCommit();
    LetGoIfConnectionBroke(error);
    throw error;
  }
  handle_ = nullptr;  // a committed transaction releases its interface
}

void FbTransaction::CommitRetaining() {
  if (handle_ && db_.HandsOver()) return db_.HandOver([this] { CommitRetaining(); });
  const FbDatabase::CallMark mark(db_);
  if (!handle_) return;
  Status st;
  handle_->commitRetaining(st.get());
  st.Check("commit", db_.DatabaseName());
}

void FbTransaction::Rollback() {
  if (handle_ && db_.HandsOver()) return db_.HandOver([this] { Rollback(); });
  const FbDatabase::CallMark mark(db_);
  if (!handle_) return;
  db_.CloseCursorsOn(this);
  Status st;
  handle_->rollback(st.get());
  if (st.Failed()) {
    FbError error = st.Error("roll back", db_.DatabaseName());
    LetGoIfConnectionBroke(error);
    throw error;
  }
  handle_ = nullptr;
}

void FbTransaction::LetGoIfConnectionBroke(const FbError& error) {
  if (!db_.WasCut() && !FbConnectionLost(error)) return;
  db_.broken_ = true;
  Release();
}

void FbTransaction::Release() {
  if (handle_) handle_->release();
  handle_ = nullptr;
}

// ---------------------------------------------------------------------------

FbParameterMap MapNamedParameters(std::string_view sql) {
  FbParameterMap map;
  map.sql.reserve(sql.size());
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
      std::size_t end = std::min(j + 1, n);
      map.sql.append(sql.substr(i, end - i));
      i = end;
      afterWith = false;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      std::size_t end = sql.find('\n', i);
      if (end == std::string_view::npos) end = n;
      map.sql.append(sql.substr(i, end - i));
      i = end;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      std::size_t end = sql.find("*/", i + 2);
      end = (end == std::string_view::npos) ? n : end + 2;
      map.sql.append(sql.substr(i, end - i));
      i = end;
    } else if (c == ':' && i + 1 < n && identStart(sql[i + 1])) {
      std::size_t j = i + 1;
      while (j < n && identPart(sql[j])) ++j;
      map.names.push_back(Upper(sql.substr(i + 1, j - i - 1)));
      map.sql.push_back('?');
      i = j;
      afterWith = false;
    } else if (identStart(c)) {
      std::size_t j = i + 1;
      while (j < n && identPart(sql[j])) ++j;
      const std::string word = Upper(sql.substr(i, j - i));
      if (afterWith && word == "LOCK") map.withLock = true;
      afterWith = word == "WITH";
      map.sql.append(sql.substr(i, j - i));
      i = j;
    } else {
      if (!std::isspace(static_cast<unsigned char>(c))) afterWith = false;
      map.sql.push_back(c);
      ++i;
    }
  }
  return map;
}

// ---------------------------------------------------------------------------

FbStatement::FbStatement(FbDatabase& db, FbTransaction& transaction, std::string sql)
    : db_(db), tr_(&transaction) {
  db_.statements_.push_back(this);
  SetSQL(std::move(sql));
}

FbStatement::~FbStatement() {
  Unprepare();
  auto& list = db_.statements_;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

void FbStatement::SetSQL(std::string sql) {
  Unprepare();
  sql_ = std::move(sql);
  map_ = MapNamedParameters(sql_);
  values_.clear();
}

std::string FbStatement::Describe() const { return Excerpt(sql_); }

void FbStatement::NoteTransaction(FbError& e) const {
  if (FbReadOnly(tr_->Kind())) e.MarkReadOnlyTransaction();
}

void FbStatement::Unprepare() {
  if ((stmt_ || cursor_) && db_.HandsOver()) return db_.HandOver([this] { Unprepare(); });
  const FbDatabase::CallMark mark(db_);
  Close();
  if (inMeta_) inMeta_->release();
  if (outMeta_) outMeta_->release();
  inMeta_ = outMeta_ = nullptr;
  if (stmt_) {
    Status st;
    stmt_->free(st.get());
    if (st.Failed()) stmt_->release();  // the attachment is gone already
    stmt_ = nullptr;
  }
  fieldNames_.clear();
  columns_.clear();
  outBuffer_.clear();
  hasRow_ = false;
  eof_ = true;
}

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
    in->release();
    st.Check("prepare statement", [this] { return Describe(); });
    if (count != map_.names.size())
      throw FbError("prepare statement", Describe(), "every parameter must be named as :NAME");
    PrepareOutput();
  } catch (FbError& e) {
    NoteTransaction(e);
    throw;
  }
}

void FbStatement::EnsurePrepared() {
  if (!stmt_ || generation_ != db_.Generation()) Prepare();
}

std::string FbStatement::Plan() {
  if (db_.HandsOver()) {
    std::string plan;
    db_.HandOver([&] { plan = Plan(); });
    return plan;
  }
  const FbDatabase::CallMark mark(db_);
  EnsurePrepared();
  Status st;
  const char* plan = stmt_->getPlan(st.get(), false);
  st.Check("read the statement's plan", [this] { return Describe(); });
  return plan ? plan : "";
}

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
    c.type = outMeta_->getType(st.get(), i) & ~1u;
    c.length = outMeta_->getLength(st.get(), i);
    c.scale = outMeta_->getScale(st.get(), i);
    st.Check("prepare statement", [this] { return Describe(); });
    columns_.push_back(c);
  }
  unsigned length = outMeta_->getMessageLength(st.get());
  st.Check("prepare statement", [this] { return Describe(); });
  outBuffer_.assign((length + 7) / 8 + 1, 0);
}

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
  const bool failed = st.Failed();
  in->release();
  if (failed) throw st.Error("describe parameter", Describe());
  return type == SQL_TEXT || type == SQL_VARYING ? length : 0;
}

void FbStatement::BuildInput(ITransaction* tr) {
  if (inMeta_) inMeta_->release();
  inMeta_ = nullptr;
  Status st;
  // The statement's own parameter types, changed to the types of the bound
  // values: the engine converts them to what the statement needs.
  struct Release {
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
    builder->setType(st.get(), i, type | 1);
    check();
    builder->setLength(st.get(), i, length);
    check();
  };

  std::vector<const Value*> values;
  for (unsigned i = 0; i < map_.names.size(); ++i) {
    auto it = values_.find(map_.names[i]);
    if (it == values_.end())
      throw FbError("bind parameters", map_.names[i], "no value was set for the parameter of " + Describe());
    const Value& v = it->second;
    values.push_back(&v);
    if (std::holds_alternative<std::monostate>(v)) {
      unsigned type = original->getType(st.get(), i);
      check();
      builder->setType(st.get(), i, type | 1);
      check();
    } else if (std::holds_alternative<std::int64_t>(v)) {
      setType(i, SQL_INT64, sizeof(ISC_INT64));
      builder->setScale(st.get(), i, 0);
      check();
    } else if (std::holds_alternative<double>(v)) {
      setType(i, SQL_DOUBLE, sizeof(double));
      builder->setScale(st.get(), i, 0);
      check();
    } else if (auto* s = std::get_if<std::string>(&v)) {
      if (s->size() > kMaxVarchar)
        throw FbError("bind parameters", map_.names[i], "the text is longer than a statement parameter allows");
      setType(i, SQL_VARYING, static_cast<unsigned>(std::max<std::size_t>(s->size(), 1)));
      builder->setCharSet(st.get(), i, kCharsetUtf8);
      check();
    } else if (std::holds_alternative<DateValue>(v)) {
      setType(i, SQL_TYPE_DATE, sizeof(ISC_DATE));
    } else if (std::holds_alternative<DateTimeValue>(v)) {
      setType(i, SQL_TIMESTAMP, sizeof(ISC_TIMESTAMP));
    } else if (auto* b = std::get_if<BlobValue>(&v)) {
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
    Store<ISC_SHORT>(base + nullOffset, std::holds_alternative<std::monostate>(v) ? -1 : 0);
    if (auto* n = std::get_if<std::int64_t>(&v)) {
      Store<ISC_INT64>(p, *n);
    } else if (auto* d = std::get_if<double>(&v)) {
      Store<double>(p, *d);
    } else if (auto* s = std::get_if<std::string>(&v)) {
      Store<ISC_USHORT>(p, static_cast<ISC_USHORT>(s->size()));
      std::memcpy(p + sizeof(ISC_USHORT), s->data(), s->size());
    } else if (auto* dv = std::get_if<DateValue>(&v)) {
      ISC_DATE date;
      ISC_TIME time;
      SplitDateTime(std::trunc(dv->day), &date, &time);
      Store<ISC_DATE>(p, date);
    } else if (auto* tv = std::get_if<DateTimeValue>(&v)) {
      ISC_TIMESTAMP ts;
      SplitDateTime(tv->dateTime, &ts.timestamp_date, &ts.timestamp_time);
      Store<ISC_TIMESTAMP>(p, ts);
    } else if (auto* b = std::get_if<BlobValue>(&v)) {
      ISC_QUAD id{};
      IBlob* blob = db_.Handle()->createBlob(st.get(), tr, &id, 0, nullptr);
      if (st.Failed() || !blob) {
        if (blob) blob->release();
        throw st.Error("write blob", map_.names[i]);
      }
      for (std::size_t pos = 0; pos < b->bytes.size() && !st.Failed(); pos += kBlobChunk) {
        std::size_t n = std::min<std::size_t>(kBlobChunk, b->bytes.size() - pos);
        blob->putSegment(st.get(), static_cast<unsigned>(n), b->bytes.data() + pos);
      }
      if (st.Failed()) {
        FbError error = st.Error("write blob", map_.names[i]);
        st.Reset();
        blob->cancel(st.get());
        if (st.Failed()) blob->release();
        throw error;
      }
      blob->close(st.get());
      if (st.Failed()) {
        blob->release();
        throw st.Error("write blob", map_.names[i]);
      }
      Store<ISC_QUAD>(p, id);
    }
  }
}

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
    if (outCount > 0 && !withRow)
      throw FbError("execute statement", Describe(), "the statement returns rows: open it instead");
    const auto start = std::chrono::steady_clock::now();
    stmt_->execute(st.get(), tr, inMeta_, inBuffer_.data(), withRow ? outMeta_ : nullptr,
                   withRow ? outBuffer_.data() : nullptr);
    if (st.Failed()) {
      FbError error = st.Error("execute statement", Describe());
      NoteLockWait(error, start);
      throw error;
    }
    hasRow_ = withRow;
    eof_ = !withRow;
  } catch (FbError& e) {
    NoteTransaction(e);
    throw;
  }
}

void FbStatement::Open() {
  if (db_.HandsOver()) return db_.HandOver([this] {
      Open();
      FetchAhead();
    });
  const FbDatabase::CallMark mark(db_);
  try {
    Close();
    EnsurePrepared();
    if (type_ != isc_info_sql_stmt_select && type_ != isc_info_sql_stmt_select_for_upd) {
      Execute();
      return;
    }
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
    cursor_ = rs;
    FetchRow();
  } catch (FbError& e) {
    NoteTransaction(e);
    throw;
  }
}

void FbStatement::FetchRow() {
  hasRow_ = FetchInto(outBuffer_.data());
  eof_ = !hasRow_;
}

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
  const FbDatabase::CallMark mark(db_);
  const std::size_t words = outBuffer_.size();
  ahead_.block = ahead_.block == 0 ? kFirstAheadRows : std::min(ahead_.block * 2, kMostAheadRows);
  const std::size_t rows =
      std::max<std::size_t>(1, std::min(ahead_.block, kMostAheadBytes / (words * sizeof(std::uint64_t))));
  if (ahead_.rows.size() < rows * words) ahead_.rows.resize(rows * words);
  ahead_.count = ahead_.next = 0;
  ahead_.end = false;
  ahead_.error = nullptr;
  ahead_.generation = db_.Generation();
  try {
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

bool FbStatement::ServeAhead() {
  if (ahead_.next == ahead_.count && !ahead_.end && !ahead_.error) return false;
  // Rows of a connection that broke, was cut or was made again are not
  // served, nor is the cursor asked on: its next rows would follow those let
  // go here, as if they were not there.
  if (db_.Broken() || db_.Generation() != ahead_.generation) {
    DropAhead();
    FbError error("fetch", Describe(), "the connection broke while rows fetched ahead waited",
                  std::vector<long>{isc_network_error});
    NoteTransaction(error);
    throw error;
  }
  if (ahead_.next < ahead_.count) {
    const std::size_t words = outBuffer_.size();
    std::memcpy(outBuffer_.data(), ahead_.rows.data() + ahead_.next * words, words * sizeof(std::uint64_t));
    ++ahead_.next;
    hasRow_ = true;
    eof_ = false;
    return true;
  }
  ahead_.count = ahead_.next = 0;
  if (ahead_.end) {
    ahead_.end = false;
    hasRow_ = false;
    eof_ = true;
    return true;
  }
  std::exception_ptr error = std::move(ahead_.error);
  ahead_.error = nullptr;
  std::rethrow_exception(error);
}

void FbStatement::DropAhead() { ahead_ = ReadAhead{}; }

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

std::string FbStatement::FieldName(int index) const {
  return index >= 0 && index < FieldCount() ? NameOf(index) : std::string();
}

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
  if (v < INT32_MIN || v > INT32_MAX)
    throw FbError("read field", NameOf(index), "the value does not fit a 32-bit integer");
  return static_cast<std::int32_t>(v);
}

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
    if (result != IStatus::RESULT_OK && result != IStatus::RESULT_SEGMENT) break;
    bytes.append(chunk.data(), got);
  }
  if (st.Failed()) {
    FbError error = st.Error("read blob", NameOf(index));
    blob->release();
    throw error;
  }
  blob->close(st.get());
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
      if (c.scale == 0) return std::to_string(GetInt64(index));
      [[fallthrough]];
    case SQL_FLOAT:
    case SQL_DOUBLE: return std::to_string(GetDouble(index));
    default: throw FbError("read field", NameOf(index), "the field holds no text");
  }
}

// ---------------------------------------------------------------------------

unsigned FbExecuteImmediate(FbTransaction& transaction, std::string_view sql) {
  if (transaction.Database().HandsOver()) {
    unsigned type = 0;
    transaction.Database().HandOver([&] { type = FbExecuteImmediate(transaction, sql); });
    return type;
  }
  const FbDatabase::CallMark mark(transaction.Database());
  FbDatabase& db = transaction.Database();
  Status st;
  IStatement* stmt = db.Handle()->prepare(st.get(), transaction.Handle(), static_cast<unsigned>(sql.size()),
                                          std::string(sql).c_str(), kDialect, IStatement::PREPARE_PREFETCH_TYPE);
  if (st.Failed() || !stmt) {
    if (stmt) stmt->release();
    throw st.Error("prepare statement", Excerpt(sql));
  }
  struct Free {
    IStatement* s;
    ~Free() {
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

std::string FbServerMode() {
  IFirebirdConf* config = Master()->getConfigManager()->getFirebirdConf();
  const char* mode = config->asString(config->getKey("ServerMode"));
  std::string text = mode ? mode : "";
  config->release();
  return text;
}

std::string FbRootDirectory() {
  const char* root = Master()->getConfigManager()->getRootDirectory();
  return root ? root : "";
}

std::string KeepEngineLocksApart(const std::string& folder, FbArchiveSharing sharing) {
  if (const char* named = std::getenv("FIREBIRD_LOCK"); named && *named) return named;
  if (folder.empty()) return std::string();
  if (sharing != FbArchiveSharing::OneProcess) return std::string();
  ::setenv("FIREBIRD_LOCK", folder.c_str(), 1);
  return folder;
}

namespace {
FbArchiveSharing engineModeReadFault = FbArchiveSharing::OneProcess;
}  // namespace

void FailEngineModeReadForTests(FbArchiveSharing how) { engineModeReadFault = how; }

FbArchiveSharing FbReadArchiveSharing() {
  // Read by a child process: in this one the client library would fix its
  // lock folder as it read them. The child ends at once; one that does not
  // answer within moments leaves the folder the engine's own.
  if (engineModeReadFault == FbArchiveSharing::NoProcess) return FbArchiveSharing::NoProcess;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return FbArchiveSharing::NoProcess;
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return FbArchiveSharing::NoProcess;
  }
  if (child == 0) {
    ::close(fds[0]);
    if (engineModeReadFault == FbArchiveSharing::NoAnswer)
      for (;;) ::pause();
    const std::string mode = FbServerMode() + "\n";
    const ssize_t written = ::write(fds[1], mode.data(), mode.size());
    ::_exit(written == static_cast<ssize_t>(mode.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string answer;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(kFbEngineModeReadSeconds);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd readable{fds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[128];
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
    if (answer.find('\n') != std::string::npos) break;
  }
  ::close(fds[0]);
  int status = 0;
  if (::waitpid(child, &status, WNOHANG) != child) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  // A child that ended without its answer gave none as well.
  if (answer.empty() || answer.back() != '\n') return FbArchiveSharing::NoAnswer;
  answer.pop_back();
  std::string mode;
  for (const char c : answer) {
    const auto letter = static_cast<unsigned char>(c);
    if (!std::isspace(letter)) mode += static_cast<char>(std::tolower(letter));
  }
  // The engine's own names and their older ones for a process that keeps an
  // archive to itself.
  return mode.empty() || mode == "super" || mode == "threadeddedicated" ? FbArchiveSharing::OneProcess
                                                                         : FbArchiveSharing::Processes;
}

void FbShutdown() {
  Status st;
  IProvider* provider = Master()->getDispatcher();
  provider->shutdown(st.get(), 0, fb_shutrsn_app_stopped);
  provider->release();
}

bool FbEngineReachable(const std::string& database, std::string* detail, int connectTimeout) {
  FbDatabase db;
  try {
    db.Attach(database, "SYSDBA", "", connectTimeout);
    db.Detach();
    return true;
  } catch (const FbError& e) {
    if (detail) *detail = e.what();
    switch (e.code()) {
      case isc_unavailable:
      case isc_network_error:
      case isc_net_connect_err:
      case isc_net_lookup_err:
      case isc_net_read_err:
      case isc_net_write_err:
      case isc_connect_reject:
        return false;
      default:
        return e.code() != 0;
    }
  }
}
