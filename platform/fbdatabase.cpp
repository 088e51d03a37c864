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
#include <deque>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <type_traits>

#include "platform/databasename.h"
#include "platform/fbclient.h"
#include "platform/fbserverattaches.h"
#include "platform/serverattach.h"

using namespace Firebird;
using namespace z8::fbclient;
using z8::serverattach::OwnDescriptorOfNewSocket;
using z8::serverattach::SocketsTo;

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
// The tests' snapshot reads whose end is still to fail; 0 in the program.
std::atomic<int> failedSnapshotEndsForTests{0};

bool FailSnapshotEndForTests() {
  int left = failedSnapshotEndsForTests.load(std::memory_order_relaxed);
  while (left > 0 && !failedSnapshotEndsForTests.compare_exchange_weak(left, left - 1)) {
  }
  return left > 0;
}
}  // namespace

namespace {
// The attaches to a server noted for the tests (FbServerAttachesAfter).
struct ServerAttachNotes {
  std::mutex lock;
  std::uint64_t begun = 0;
  std::deque<FbServerAttach> ended;
};
ServerAttachNotes& AttachNotes() {
  // Never destroyed: an attach of a thread still running may end while the process ends.
  static ServerAttachNotes* const notes = new ServerAttachNotes;
  return *notes;
}

// Makes `connect`, an attach to a server (`toServer`) or to a local file,
// and notes a server's with how it ended; throws what it threw.
void NoteServerAttach(bool toServer, const std::string& database, const std::function<void()>& connect) {
  if (!toServer) return connect();
  FbServerAttach note;
  note.database = database;
  note.began = std::chrono::system_clock::now();
  {
    ServerAttachNotes& notes = AttachNotes();
    const std::lock_guard<std::mutex> held(notes.lock);
    note.number = ++notes.begun;
  }
  const auto start = std::chrono::steady_clock::now();
  auto keep = [&](std::string outcome) {
    note.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    note.outcome = std::move(outcome);
    ServerAttachNotes& notes = AttachNotes();
    const std::lock_guard<std::mutex> held(notes.lock);
    notes.ended.push_back(std::move(note));
    if (notes.ended.size() > kFbServerAttachesKept) notes.ended.pop_front();
  };
  try {
    connect();
  } catch (const FbError& e) {
    keep(e.detail().empty() ? e.what() : e.detail());
    throw;
  } catch (const std::exception& e) {
    keep(e.what());
    throw;
  }
  keep({});
}
}  // namespace

std::uint64_t FbServerAttachesBegun() {
  ServerAttachNotes& notes = AttachNotes();
  const std::lock_guard<std::mutex> held(notes.lock);
  return notes.begun;
}

std::vector<FbServerAttach> FbServerAttachesAfter(std::uint64_t after) {
  ServerAttachNotes& notes = AttachNotes();
  std::vector<FbServerAttach> kept;
  {
    const std::lock_guard<std::mutex> held(notes.lock);
    for (const FbServerAttach& a : notes.ended)
      if (a.number > after) kept.push_back(a);
  }
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.number < b.number; });
  return kept;
}

void FbSetAttachEndingStep(void (*step)(FbDatabase&)) { attachEndingStep.store(step); }

void FbFailSnapshotEndsForTests(int ends) { failedSnapshotEndsForTests.store(ends); }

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
  NoteServerAttach(toServer_, database,
                   [&] { Connect(database, user, password, false, 0, {}, connectTimeout, loginTimeout); });
}

void FbDatabase::Create(const std::string& database, const std::string& user, const std::string& password,
                        int pageSize, const std::string& defaultCharset, int connectTimeout, int loginTimeout) {
  toServer_ = z8::ParseDatabaseName(database).server;
  if (HandsOver())
    return HandOver(
        [&] { Create(database, user, password, pageSize, defaultCharset, connectTimeout, loginTimeout); },
        database, true);
  NoteServerAttach(toServer_, database, [&] {
    Connect(database, user, password, true, pageSize, defaultCharset, connectTimeout, loginTimeout);
  });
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
  if (kind_ == FbTransactionKind::Snapshot && FailSnapshotEndForTests())
    throw FbError("commit", db_.DatabaseName(), "the end of the read failed (for a test)");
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
