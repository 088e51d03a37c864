#pragma once
// A thin layer over the Firebird client's object API (firebird/Interface.h):
// attachments, transactions, prepared statements with bound parameters only,
// blobs, and the typed reading of result rows.
//
// Every connection uses the character set UTF8, so the engine transliterates
// between the strings of the program (UTF-8) and the archive's own character
// set (WIN1251) in both directions, text blobs included.
//
// Statement texts name their parameters as `:NAME`; the layer sends them to
// the engine as positional markers and binds each value to every place that
// names it. Values never become part of a statement text.
//
// Dates and times are the archive's floating day numbers: whole days since
// 30 December 1899, the fraction the time of day.
//
// Errors are thrown as `FbError`, which says what failed, on which object and
// what the engine answered. No password ever appears in one.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/fbenginesettings.h"
#include "platform/fbstatement.h"
#include "platform/servertiming.h"

namespace z8::serverattach {
class AttachWatch;
}

namespace Firebird {
class IAttachment;
class IMessageMetadata;
class IProvider;
class IResultSet;
class IStatement;
class ITransaction;
}  // namespace Firebird

class FbError : public std::runtime_error {
 public:
  // `operation` and `object` say what failed on what ("attach database", a path);
  // `detail` is the engine's message (or ours). `code` is the engine's first
  // error code, 0 for errors found by this layer.
  FbError(std::string operation, std::string object, std::string detail, long code = 0);
  // As above with every engine code of the status, the first one first: the
  // engine gives one first code to faults that only the later codes tell apart.
  FbError(std::string operation, std::string object, std::string detail, std::vector<long> codes,
          std::vector<std::string> arguments = {}, std::vector<long> systemErrors = {});

  const std::string& operation() const { return operation_; }
  const std::string& object() const { return object_; }
  const std::string& detail() const { return detail_; }
  long code() const { return code_; }
  // The engine's codes in the order of its status (empty for errors of this layer).
  const std::vector<long>& codes() const { return codes_; }
  bool HasCode(long code) const;
  // The text parameters of the engine's messages, in order ("read-write" of
  // "no permission for read-write access to database", say).
  const std::vector<std::string>& arguments() const { return arguments_; }
  // The operating system's error numbers in the status (errno of a file the
  // server could not open, say), in order.
  const std::vector<long>& systemErrors() const { return systemErrors_; }
  // Whether the failing statement ran in a read-only transaction: whatever
  // it was refused, it was refused a read.
  bool readOnlyTransaction() const { return readOnlyTransaction_; }
  void MarkReadOnlyTransaction() { readOnlyTransaction_ = true; }
  // Whether the commit call of a transaction that may have written (not a
  // read-only one) itself failed: when the connection broke there, the
  // request may have reached the server, which may have committed it.
  bool inCommit() const { return inCommit_; }
  void MarkInCommit() { inCommit_ = true; }
  // Whether the engine reported an update conflict only after the lock
  // time-out: the other transaction still holds the row.
  bool lockWaitedOut() const { return lockWaitedOut_; }
  void MarkLockWaitedOut() { lockWaitedOut_ = true; }

 private:
  std::string operation_;
  std::string object_;
  std::string detail_;
  long code_;
  std::vector<long> codes_;
  std::vector<std::string> arguments_;
  std::vector<long> systemErrors_;
  bool readOnlyTransaction_ = false;
  bool inCommit_ = false;
  bool lockWaitedOut_ = false;
};

// Whether `e` says that the server does not answer, or that the connection
// to it broke (or was cut): nothing more goes through that connection.
bool FbConnectionLost(const FbError& e);

// What a connection read about itself on the server when it was made. Its
// number there starts again when the archive file is replaced by a copy, so
// another workstation's connection may have it later; the moment it was made,
// from where and as whom tell the two apart.
struct FbConnectionIdentity {
  std::int64_t id = 0;         // MON$ATTACHMENT_ID; 0: none read
  std::string since;           // MON$TIMESTAMP, as the server writes it out
  std::string remoteAddress;   // MON$REMOTE_ADDRESS (address and port); empty for the embedded engine
  std::int64_t remotePid = 0;  // MON$REMOTE_PID
  std::string user;            // MON$USER
  bool operator==(const FbConnectionIdentity&) const = default;
};

class FbDatabase;
class FbTransaction;
class FbStatement;

// Where the calls of one thread of the program (its interface thread) into the
// client library on connections to a server are made: a thread that paints
// and answers the user cannot show the wait on the network it sits in, so such
// a call is made on a thread of the program's while the asking thread waits
// for it and shows what it waits for. Calls on a local archive, and calls of
// other threads, are made where they are asked for.
class FbCallWait {
 public:
  virtual ~FbCallWait() = default;
  // Whether the calling thread's calls go through Make.
  virtual bool Takes() const = 0;
  // Makes `call` (on `connection`, to `database`; `attach`: the attach
  // itself) and returns once it has returned, throwing what it threw. The
  // caller's objects are used on another thread meanwhile: the caller touches
  // none of them until this returns; `connection` may be cut (Cancel) meanwhile.
  virtual void Make(FbDatabase& connection, const std::string& database, bool attach,
                    const std::function<void()>& call) = 0;
};

// Sets the program's FbCallWait (null: none) before any call it would take.
// Once it returns, no thread asks the wait it replaced anything more: that
// wait's object may go.
void FbSetCallWait(FbCallWait* wait);

// For tests only: `step` runs in every attach (and creation) that got its
// connection and read what it is, on the attaching thread, with the
// connection, as the attach takes the lock a cut takes to end under it, told
// connected or failing as cut: anything the attach looked at before that
// lock is held apart from it while the step runs. A test holds the attach there, or cuts it
// there, so that a cut meets the attach's last step every time rather than
// by the luck of a race. Null (the program's) runs nothing: one load of a
// pointer in each attach.
void FbSetAttachEndingStep(void (*step)(FbDatabase& connection));

// For tests only: the next `reads` selects opened on read-committed
// transactions find no row without asking the engine, as the engine's
// pass-over of a row another connection's commit updates does now and then
// (z8::archive::ReadRowByKey); 0 (the program's) none. A read the program
// takes as a fact that is made read committed alone then fails its test.
void FbMissReadCommittedRowsForTests(int reads);

// For tests only: the next `reads` selects opened on snapshot transactions
// whose text holds one of `readOf` (a list and the count of it, for a miss
// that the count shares) pass over one row that is there, as a snapshot of
// the engine's does now and then while other connections commit
// (archive/rowread.h): the first row such a select would give is not
// returned, and a count or a sum (a select that begins "select COUNT(" or
// "select SUM(") tells one fewer. 0 (the program's) none: each select pays
// one relaxed load. A read again that makes up for such a miss is then seen
// to work, and one left out fails its test. Gives how many of the reads set
// before were still to come.
int FbMissSnapshotRowsForTests(std::vector<std::string> readOf, int reads);

// For tests only: the next `ends` commits of snapshot transactions fail
// before they reach the engine, the transaction left as it was, as the end
// of a read fails on a connection lost under it; 0 (the program's) none.
void FbFailSnapshotEndsForTests(int ends);

// Transactions and statements belong to one database object and must not
// outlive it.
class FbDatabase {
 public:
  FbDatabase();
  ~FbDatabase();
  FbDatabase(const FbDatabase&) = delete;
  FbDatabase& operator=(const FbDatabase&) = delete;

  // `database` is a file path for the embedded engine or "host/port:path" for a
  // server. SQL dialect 3, connection character set UTF8.
  // `connectTimeout` (seconds, 0: the client's own) bounds the wait for a
  // server that has sent nothing at all, from the start of the connection:
  // a host that never answers the TCP connection included; an attach cut
  // there fails as a server that does not answer. A server that has answered
  // is busy, not lost: the login then has `loginTimeout` seconds from the
  // start of the attach (-1: z8::servertiming::kLoginSeconds where a connect
  // timeout is given, else none; 0: none), and an attach cut there fails as a
  // broken connection. Neither applies to a local file. What an attach to a
  // server promises, and how it is bounded and cut: platform/serverattach.h.
  void Attach(const std::string& database, const std::string& user, const std::string& password,
              int connectTimeout = 0, int loginTimeout = -1);
  // Creates a new database (never overwrites a file) and stays attached to
  // it; the bounds as Attach's.
  void Create(const std::string& database, const std::string& user, const std::string& password,
              int pageSize, const std::string& defaultCharset, int connectTimeout = 0, int loginTimeout = -1);
  // Ends the open transactions (readers commit, writers roll back), then detaches.
  void Detach();
  // Removes the attached database's file; the object is detached afterwards.
  void Drop();
  // Whether attached; from any thread.
  bool Connected() const;
  // Cuts the client side of the connection from any thread: a call blocked in
  // it on a server that stopped answering returns with an error, and so does
  // every later one until the connection is let go. An attach under way is cut
  // as a call is (it fails as a broken connection), its TCP connect and its
  // wait for the attach before it included. Nothing when neither attached nor attaching.
  // On a server connection whose socket was found at the attach, the socket
  // is shut down through a descriptor of this object's own, which stays open
  // until the connection is let go: the client library's descriptor is closed
  // by the thread that uses it, never under a read blocked on another thread,
  // so its number cannot pass to a socket or file opened meanwhile while that
  // read still holds it. Otherwise the client library's own cut is used. The
  // socket is found by what the attach added: the attaches of this process to
  // servers run one at a time for it, each waiting for the one under way for
  // as long as that one's bounds let it run (and servertiming's
  // kAttachQueueMargin); only one that waited longer (another whose socket
  // was not found) goes on without finding its socket.
  void Cancel();
  // Cancel for a cut decided about the connection of `generation` (a
  // Generation() read when the decision began): a connection made again since
  // then, or being made, is left alone. `beforeCut` runs just before the cut,
  // only when there is one, under the lock the cut takes. Whether it cut.
  bool Cancel(unsigned generation, const std::function<void()>& beforeCut);
  // Whether Cancel shuts this connection's socket down itself.
  bool CutsItsOwnSocket() const { return cutSocket_ >= 0; }
  // Whether Cancel cut the connection since its attach began (an attach cut
  // while under way included: it failed then as cut).
  bool WasCut() const { return cut_; }
  // Whether an attach (or a creation) is under way: from its start until it
  // has returned connected or failed. Changed under the lock a cut takes, so
  // that Cancel's `beforeCut` tells by it whether its cut is the attach's
  // (which then fails as cut) or a cut of a connection that was made.
  bool AttachUnderWay() const { return attachUnderWay_; }
  // Whether the connection broke since it was made: Cancel cut it, or the end
  // of a transaction found it gone. Nothing more goes through it.
  bool Broken() const { return cut_ || broken_; }
  // Calls into the client library are timed while this is on (a connection
  // that a guard watches): CallSince then tells when the call under way
  // began, from any thread. Off, a call costs one load more.
  void SetCallsTimed(bool timed) { callsTimed_ = timed; }
  // The start of the call into the client library under way (the first of
  // calls made at once from several threads); nullopt while none runs or
  // calls are not timed.
  std::optional<std::chrono::steady_clock::time_point> CallSince() const;
  const std::string& DatabaseName() const { return name_; }
  // The server's version lines as the engine reports them.
  std::vector<std::string> ServerVersion();
  // The engine's number of this connection (MON$ATTACHMENT_ID), asked of the
  // server when it attached; kept after the connection is let go (0 before
  // the first attach).
  std::int64_t AttachmentId() const { return identity_.id; }
  // What the connection read about itself when it attached (one read of
  // MON$ATTACHMENTS); kept after the connection is let go.
  const FbConnectionIdentity& Identity() const { return identity_; }

  // Changes with every attach, so statements know to prepare again; read from
  // any thread (a guard's cut tells by it which connection it was about).
  unsigned Generation() const { return generation_.load(); }
  Firebird::IAttachment* Handle() const;

 private:
  friend class FbTransaction;
  friend class FbStatement;
  friend unsigned FbExecuteImmediate(FbTransaction& transaction, std::string_view sql);
  // Marks a call into the client library for CallSince, nesting calls counted once.
  class CallMark {
   public:
    explicit CallMark(const FbDatabase& db);
    ~CallMark();
    CallMark(const CallMark&) = delete;
    CallMark& operator=(const CallMark&) = delete;

   private:
    const FbDatabase* db_;
  };
  // Whether the calling thread's call on this connection goes through the
  // program's FbCallWait; HandOver makes it there (`database`: the name
  // attached to, empty: this connection's).
  bool HandsOver() const;
  void HandOver(const std::function<void()>& call, const std::string& database = {}, bool attach = false);
  void Connect(const std::string& database, const std::string& user, const std::string& password,
               bool create, int pageSize, const std::string& defaultCharset, int connectTimeout,
               int loginTimeout);
  // Cancel's work; with `generation`, only on the connection of that generation.
  bool Cut(const unsigned* generation, const std::function<void()>& beforeCut);
  // Sets or lets go of the attachment under cancelLock_, so that Cancel never
  // calls on one that is being released.
  void SetAttachment(Firebird::IAttachment* attachment);
  // Ends what lives on the attachment while it still exists: the client
  // library must not be asked about its cursors and statements afterwards.
  void EndTransactions();
  void CloseCursorsOn(const FbTransaction* transaction);
  FbConnectionIdentity ReadIdentity();

  Firebird::IProvider* provider_ = nullptr;
  Firebird::IAttachment* attachment_ = nullptr;
  // Closes the own descriptor of the socket; under cancelLock_.
  void ForgetSocket();
  // cancelLock_, taken as the attach ends, after the tests' ending step.
  std::mutex& EndingAttachLock();
  mutable std::mutex cancelLock_;
  // A descriptor of this object's own on the connection's socket; -1: none.
  int cutSocket_ = -1;
  // The attach under way, while one is; under cancelLock_.
  z8::serverattach::AttachWatch* attaching_ = nullptr;
  std::atomic<bool> cut_{false};
  std::atomic<bool> broken_{false};
  std::atomic<bool> attachUnderWay_{false};
  std::atomic<bool> callsTimed_{false};
  // Attached (or attaching) to a server: its calls can wait on the network.
  bool toServer_ = false;
  mutable std::atomic<int> callDepth_{0};
  // steady_clock ticks of the first call under way; 0: none.
  mutable std::atomic<std::int64_t> callSince_{0};
  std::string name_;
  // Raised under cancelLock_ with the attachment set.
  std::atomic<unsigned> generation_{0};
  FbConnectionIdentity identity_;
  std::vector<FbTransaction*> transactions_;
  std::vector<FbStatement*> statements_;
};

enum class FbTransactionKind {
  ReadCommitted,  // read only, read-committed, record version, no wait
  Concurrency,    // write, concurrency (snapshot), waits servertiming's lock time-out at most
  Consistency,    // write, consistency (table reservation), waits servertiming's lock time-out at most
  Snapshot,       // read only, concurrency (snapshot), no wait: one consistent view of the archive
  NoWait,         // write, concurrency (snapshot), no wait: gives up at once on another's lock
};

// Whether a transaction of `kind` only reads.
inline bool FbReadOnly(FbTransactionKind kind) {
  return kind == FbTransactionKind::ReadCommitted || kind == FbTransactionKind::Snapshot;
}

class FbTransaction {
 public:
  // An auto-start transaction starts by itself when a statement needs it.
  FbTransaction(FbDatabase& db, FbTransactionKind kind, bool autoStart = false);
  ~FbTransaction();  // rolls back when still active
  FbTransaction(const FbTransaction&) = delete;
  FbTransaction& operator=(const FbTransaction&) = delete;

  void Start();
  // Commit and Rollback that fail because the connection broke let the
  // transaction go with the connection: it is no longer active here, and the
  // server ends it when it ends the connection.
  void Commit();
  void CommitRetaining();
  void Rollback();
  bool Active() const { return handle_ != nullptr; }
  FbTransactionKind Kind() const { return kind_; }
  FbDatabase& Database() const { return db_; }
  // The started transaction; starts it when it may start by itself, else throws.
  Firebird::ITransaction* Handle();

 private:
  friend class FbDatabase;
  void Release();
  // The transaction goes with a connection that broke under its end.
  void LetGoIfConnectionBroke(const FbError& error);

  FbDatabase& db_;
  FbTransactionKind kind_;
  bool autoStart_;
  Firebird::ITransaction* handle_ = nullptr;
};

// Releases the client library's engines and connections at the end of the
// process. Nothing may use the layer afterwards.
void FbShutdown();

// True when the client library can reach a Firebird engine for `database`
// ("host/port:path" asks the server, a plain path the embedded engine): the
// attempt fails for another reason than a missing or unreachable engine.
// Credentials are not needed; nothing is created. `connectTimeout` (seconds,
// 0: the client's own) bounds the wait for a server that does not answer;
// one that does not answer within it is not reached.
bool FbEngineReachable(const std::string& database, std::string* detail = nullptr, int connectTimeout = 0);
