// The rows of a cursor on a server read by a thread whose calls are handed
// over to a call thread of their own (as the interface thread's are): the
// rows fetched there ahead of the asking thread are the rows its own fetches
// give, in order, with their nulls, blobs and the cursor's end, and cost a
// hand-over a block rather than one a row; what ends the cursor lets go of
// what was fetched ahead, and a connection lost in the middle of a list is
// told as lost after the rows before it.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fbdatabase.h"
#include "tests/archive/archivetestenv.h"
#include "tests/archive/loopbackproxy.h"
#include "tests/archive/loopbackserver.h"

namespace {

// Hands the calls of the thread that makes it over to a thread of its own
// and waits for each, as the program's waiting does (without its line), and
// counts them.
class CountingCallWait : public FbCallWait {
 public:
  CountingCallWait() : asking_(std::this_thread::get_id()), thread_([this] { Work(); }) { FbSetCallWait(this); }
  ~CountingCallWait() override {
    FbSetCallWait(nullptr);
    {
      const std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  bool Takes() const override { return std::this_thread::get_id() == asking_; }
  void Make(FbDatabase&, const std::string&, bool, const std::function<void()>& call) override {
    ++made_;
    std::unique_lock<std::mutex> hold(lock_);
    asked_ = &call;
    error_ = nullptr;
    done_ = false;
    changed_.notify_all();
    changed_.wait(hold, [this] { return done_; });
    if (error_) std::rethrow_exception(error_);
  }
  int made() const { return made_; }

 private:
  void Work() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      changed_.wait(hold, [this] { return stop_ || asked_; });
      if (!asked_) return;
      const std::function<void()>* call = asked_;
      asked_ = nullptr;
      hold.unlock();
      std::exception_ptr error;
      try {
        (*call)();
      } catch (...) {
        error = std::current_exception();
      }
      hold.lock();
      error_ = error;
      done_ = true;
      changed_.notify_all();
    }
  }

  const std::thread::id asking_;
  std::atomic<int> made_{0};
  std::mutex lock_;
  std::condition_variable changed_;
  const std::function<void()>* asked_ = nullptr;
  std::exception_ptr error_;
  bool done_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// One row as the test reads it: every value, and whether it was NULL.
struct Row {
  std::optional<std::int64_t> id;
  std::optional<std::string> name;
  std::optional<std::string> note;  // a text blob
  std::optional<double> value;
  bool operator==(const Row&) const = default;
};

void PrintTo(const Row& r, std::ostream* os) {
  *os << "{" << (r.id ? std::to_string(*r.id) : "NULL") << ", " << (r.name ? *r.name : "NULL") << ", "
      << (r.note ? *r.note : "NULL") << ", " << (r.value ? std::to_string(*r.value) : "NULL") << "}";
}

Row ReadRow(const FbStatement& q) {
  Row r;
  if (!q.IsNull(0)) r.id = q.GetInt64(0);
  if (!q.IsNull(1)) r.name = q.GetString(1);
  if (!q.IsNull(2)) r.note = q.GetBlob(2);
  if (!q.IsNull(3)) r.value = q.GetDouble(3);
  return r;
}

constexpr int kTableRows = 3000;
// The rows of the table the locking selects read. Its text column makes a
// message of some 32 KB, and so the client library's own batches a few
// dozen rows (it fetches a select with lock and no for update in batches
// too, locking their rows): a block fetched ahead of the asking thread
// shows in the rows locked.
constexpr int kLockableRows = 300;
constexpr char kSelect[] = "select ID, NAME, NOTE, VAL from FETCHED where ID <= :LAST order by ID";

class ServerFetchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new z8test::LoopbackServer;
    startError_ = server_->Start(z8test::ProcessDir() / "server");
    if (!startError_.empty()) return;
    archive_ = (z8test::ProcessDir() / "fetched.fdb").string();
    try {
      FbDatabase db;
      db.Create(Through(server_->port()), "SYSDBA", server_->password(), 4096, "WIN1251");
      FbTransaction tr(db, FbTransactionKind::Concurrency);
      tr.Start();
      FbExecuteImmediate(tr, "create table FETCHED (ID integer, NAME varchar(40), NOTE blob sub_type 1, "
                             "VAL double precision)");
      tr.Commit();
      // Nulls in every column at rows of their own; a blob on every fifth row.
      tr.Start();
      FbExecuteImmediate(tr, "execute block as declare i integer = 1; begin while (i <= " +
                                 std::to_string(kTableRows) +
                                 ") do begin insert into FETCHED (ID, NAME, NOTE, VAL) values (:i, "
                                 "iif(mod(:i, 7) = 0, null, 'Имя ' || :i), "
                                 "iif(mod(:i, 5) = 0, 'заметка ' || :i || ' ' || rpad('', mod(:i, 300), 'x'), null), "
                                 "iif(mod(:i, 11) = 0, null, :i * 0.25)); i = i + 1; end end");
      tr.Commit();
      tr.Start();
      FbExecuteImmediate(tr, "create table LOCKABLE (ID integer not null primary key, TXT varchar(8000))");
      tr.Commit();
      tr.Start();
      FbExecuteImmediate(tr, "execute block as declare i integer = 1; begin while (i <= " +
                                 std::to_string(kLockableRows) +
                                 ") do begin insert into LOCKABLE (ID, TXT) values (:i, 'Строка ' || :i); "
                                 "i = i + 1; end end");
      tr.Commit();
      db.Detach();
    } catch (const std::exception& e) {
      startError_ = e.what();
    }
  }
  static void TearDownTestSuite() {
    server_->Stop();
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    Z8_REQUIRE_TEST_SERVER(startError_);
  }

  static std::string Through(int port) { return "127.0.0.1/" + std::to_string(port) + ":" + archive_; }

  // The rows up to `last`, read whole by the calling thread.
  static std::vector<Row> ReadAll(FbStatement& q, int last) {
    q.SetInt("LAST", last);
    std::vector<Row> rows;
    for (q.Open(); !q.Eof(); q.Next()) rows.push_back(ReadRow(q));
    q.Close();
    return rows;
  }

  static z8test::LoopbackServer* server_;
  static std::string startError_;
  static std::string archive_;
};

z8test::LoopbackServer* ServerFetchTest::server_ = nullptr;
std::string ServerFetchTest::startError_;
std::string ServerFetchTest::archive_;

// Lists of every length about the borders of the blocks fetched ahead (the
// first block after the cursor's first row, each next one larger) give the
// rows that the asking thread's own fetches give, and end where they end.
TEST_F(ServerFetchTest, RowsHandedOverAreTheRowsOfDirectFetchesAcrossEveryBlockBorder) {
  FbDatabase db;
  db.Attach(Through(server_->port()), "SYSDBA", server_->password());
  FbTransaction tr(db, FbTransactionKind::Snapshot);
  tr.Start();
  FbStatement q(db, tr, kSelect);
  for (int last : {0, 1, 2, 32, 33, 34, 97, 98, 99, 226, 227, 228, 483, 484, 485, 996, 997, 998, 2021, 2022, 2023, kTableRows}) {
    SCOPED_TRACE(last);
    const std::vector<Row> direct = ReadAll(q, last);
    ASSERT_EQ(direct.size(), std::size_t(last));
    std::vector<Row> handed;
    int made = 0;
    {
      CountingCallWait wait;
      handed = ReadAll(q, last);
      made = wait.made();
    }
    EXPECT_EQ(handed, direct);
    EXPECT_GT(made, 0);
  }
  tr.Commit();
  db.Detach();
}

// A row that fails in the middle of a list (a division by zero at the
// row asked for, at every place about the blocks' borders): the rows before
// it are served, then the error the thread's own fetches meet, at the same
// row.
TEST_F(ServerFetchTest, AnErrorFetchedAheadIsRaisedAtItsRowAfterTheRowsBeforeIt) {
  FbDatabase db;
  db.Attach(Through(server_->port()), "SYSDBA", server_->password());
  FbTransaction tr(db, FbTransactionKind::Snapshot);
  tr.Start();
  FbStatement q(db, tr, "select ID, 100 / (ID - cast(:FAILING as integer)) from FETCHED");
  struct Outcome {
    std::vector<std::int64_t> ids;
    std::vector<long> codes;
  };
  const auto read = [&](int failing) {
    Outcome o;
    q.SetInt("FAILING", failing);
    try {
      for (q.Open(); !q.Eof(); q.Next()) o.ids.push_back(q.GetInt64(0));
    } catch (const FbError& e) {
      o.codes = e.codes();
    }
    q.Close();
    return o;
  };
  for (int failing : {1, 2, 33, 34, 35, 98, 99, 100, 500, kTableRows}) {
    SCOPED_TRACE(failing);
    const Outcome direct = read(failing);
    ASSERT_EQ(direct.ids.size(), std::size_t(failing - 1));
    ASSERT_FALSE(direct.codes.empty());
    Outcome handed;
    {
      CountingCallWait wait;
      handed = read(failing);
    }
    EXPECT_EQ(handed.ids, direct.ids);
    EXPECT_EQ(handed.codes, direct.codes);
  }
  tr.Commit();
  db.Detach();
}

// The rows of a long list cost a hand-over a block, not one a row (the
// blobs, read one by one, are left out).
TEST_F(ServerFetchTest, AListCostsAHandOverABlockOfRows) {
  FbDatabase db;
  db.Attach(Through(server_->port()), "SYSDBA", server_->password());
  FbTransaction tr(db, FbTransactionKind::Snapshot);
  tr.Start();
  FbStatement q(db, tr, "select ID, NAME, VAL from FETCHED where ID <= :LAST order by ID");
  q.Prepare();
  q.SetInt("LAST", kTableRows);
  int made = 0;
  int rows = 0;
  {
    CountingCallWait wait;
    for (q.Open(); !q.Eof(); q.Next()) ++rows;
    q.Close();
    made = wait.made();
  }
  EXPECT_EQ(rows, kTableRows);
  EXPECT_LE(made, kTableRows / 50) << "hand-overs for " << rows << " rows";
  tr.Commit();
  db.Detach();
}

// Whatever ends the cursor lets go of the rows fetched ahead: the statement,
// read on from where it stands without being opened again, serves none of
// them (only the rows of the list opened again, in the last case), and the
// asking thread's next list, read by itself, is that list's rows alone.
TEST_F(ServerFetchTest, WhatEndsTheCursorLetsGoOfTheRowsFetchedAhead) {
  struct Case {
    const char* name;
    std::function<void(FbStatement&, FbTransaction&)> end;
    std::vector<std::int64_t> readOn;
  };
  const Case cases[] = {
      {"closed", [](FbStatement& q, FbTransaction&) { q.Close(); }, {}},
      {"committed", [](FbStatement&, FbTransaction& tr) { tr.Commit(); }, {}},
      {"rolled back", [](FbStatement&, FbTransaction& tr) { tr.Rollback(); }, {}},
      {"text set again", [](FbStatement& q, FbTransaction&) { q.SetSQL(kSelect); }, {}},
      {"opened again",
       [](FbStatement& q, FbTransaction&) {
         q.SetInt("LAST", 2);
         q.Open();
       },
       {1, 2}},
  };
  FbDatabase db;
  db.Attach(Through(server_->port()), "SYSDBA", server_->password());
  FbTransaction tr(db, FbTransactionKind::Snapshot, true);
  FbStatement q(db, tr, kSelect);
  const std::vector<Row> firstTwo = ReadAll(q, 2);
  ASSERT_EQ(firstTwo.size(), 2u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      CountingCallWait wait;
      q.SetInt("LAST", kTableRows);
      q.Open();
      for (int i = 0; i < 5; ++i) q.Next();
      ASSERT_FALSE(q.Eof());
      ASSERT_EQ(q.GetInt64(0), 6);
      c.end(q, tr);
    }
    // The identifiers alone, read from the row's buffer; a fetch from a
    // cursor that should have ended fails, and ends the reading here.
    std::vector<std::int64_t> readOn;
    try {
      for (int asked = 0; !q.Eof() && asked < 50; ++asked) {
        readOn.push_back(q.GetInt64(0));
        q.Next();
      }
    } catch (const FbError& e) {
      ADD_FAILURE() << "read on after the end: " << e.what();
    }
    EXPECT_EQ(readOn, c.readOn);
    EXPECT_EQ(ReadAll(q, 2), firstTwo);
  }
  if (tr.Active()) tr.Commit();
  db.Detach();
}

// A select that may lock (for update, with lock, both; the words in any case,
// a comment between them) is fetched only as far as the asking thread reads
// it, a hand-over a row, and locks exactly the rows its own fetches lock; a
// plain select is still fetched ahead, a hand-over a block.
TEST_F(ServerFetchTest, ASelectThatMayLockIsFetchedOnlyAsFarAsTheAskingThreadReads) {
  struct Case {
    const char* name;
    const char* sql;
    bool fetchedAhead;
  };
  const Case cases[] = {
      {"plain", "select ID, TXT from LOCKABLE", true},
      {"for update", "select ID, TXT from LOCKABLE for update", false},
      {"with lock", "select ID, TXT from LOCKABLE with lock", false},
      {"for update with lock", "select ID, TXT from LOCKABLE for update with lock", false},
      {"with lock in small letters, a comment between",
       "select ID, TXT from LOCKABLE where ID > 0 with -- each row as it is read\n /* and no other */ lock", false},
  };
  FbDatabase reader;
  reader.Attach(Through(server_->port()), "SYSDBA", server_->password());
  FbDatabase prober;
  prober.Attach(Through(server_->port()), "SYSDBA", server_->password());
  // The rows of LOCKABLE that a transaction of another connection cannot
  // change at once: those the reading transaction holds locked.
  const auto lockedRows = [&] {
    FbTransaction tr(prober, FbTransactionKind::NoWait);
    tr.Start();
    FbStatement probe(prober, tr,
                      "execute block returns (LOCKED integer) as begin LOCKED = 0; "
                      "for select ID from LOCKABLE as cursor C do begin "
                      "update LOCKABLE set TXT = TXT where current of C; "
                      "when any do LOCKED = LOCKED + 1; end suspend; end");
    probe.Open();
    const int locked = probe.GetInt(0);
    tr.Rollback();
    return locked;
  };
  struct Outcome {
    int locked = 0;
    int made = 0;
  };
  const auto read = [&](const char* sql, int rows, bool handedOver) {
    Outcome o;
    FbTransaction tr(reader, FbTransactionKind::NoWait);
    tr.Start();
    FbStatement q(reader, tr, sql);
    {
      std::optional<CountingCallWait> wait;
      if (handedOver) wait.emplace();
      q.Open();
      for (int i = 1; i < rows; ++i) q.Next();
      if (wait) o.made = wait->made();
    }
    EXPECT_FALSE(q.Eof());
    // A call of the connection's own after the reads: the batches that the
    // client library asked for meanwhile have been served, their rows locked.
    FbStatement after(reader, tr, "select 1 from RDB$DATABASE");
    after.Open();
    after.Close();
    o.locked = lockedRows();
    tr.Rollback();
    return o;
  };
  for (const Case& c : cases) {
    for (int rows : {1, 100}) {
      SCOPED_TRACE(std::string(c.name) + ", rows read: " + std::to_string(rows));
      const Outcome direct = read(c.sql, rows, false);
      const Outcome handed = read(c.sql, rows, true);
      EXPECT_EQ(handed.locked, direct.locked);
      if (c.fetchedAhead)
        EXPECT_LE(handed.made, std::max(1, rows / 20));
      else
        EXPECT_EQ(handed.made, rows);
    }
  }
  reader.Detach();
  prober.Detach();
}

// Waits made and taken away, one after the other, while another thread calls
// on a connection to the server all along (as the guard's threads do while
// the program's wait goes at its end): that thread asks each wait whether it
// takes its calls only while the wait is there. A wait asked as its object
// goes is a race that ThreadSanitizer reports (make test-tsan); here, the
// other thread's calls are made where it asks them, every one.
TEST_F(ServerFetchTest, AWaitTakenAwayIsNeverAskedAgainByAnotherThread) {
  FbDatabase db;
  db.Attach(Through(server_->port()), "SYSDBA", server_->password());
  std::atomic<bool> stop{false};
  std::atomic<bool> ended{false};
  std::atomic<int> calls{0};
  std::string failed;
  std::thread caller([&] {
    try {
      FbTransaction tr(db, FbTransactionKind::ReadCommitted);
      while (!stop) {
        tr.Start();
        tr.Commit();
        ++calls;
      }
    } catch (const std::exception& e) {
      failed = e.what();
    }
    ended = true;
  });
  for (int made = 0; (made < 200 || calls < 20) && !ended; ++made) {
    CountingCallWait wait;
    EXPECT_EQ(wait.made(), 0);
  }
  stop = true;
  caller.join();
  EXPECT_EQ(failed, "");
  EXPECT_GE(calls, 20);
  db.Detach();
}

// A connection cut while rows fetched ahead wait to be served serves none of
// them: the next row asked for fails as the lost connection.
TEST_F(ServerFetchTest, ACutConnectionServesNoRowFetchedAhead) {
  FbDatabase db;
  db.Attach(Through(server_->port()), "SYSDBA", server_->password());
  FbTransaction tr(db, FbTransactionKind::Snapshot);
  tr.Start();
  FbStatement q(db, tr, kSelect);
  q.SetInt("LAST", kTableRows);
  CountingCallWait wait;
  q.Open();
  q.Next();
  ASSERT_EQ(q.GetInt64(0), 2);
  db.Cancel();
  try {
    q.Next();
    FAIL() << "a row was served after the cut: " << q.GetInt64(0);
  } catch (const FbError& e) {
    EXPECT_TRUE(FbConnectionLost(e)) << e.what();
  }
}

// The network reset in the middle of a long list: the rows are served in
// their order up to the fetch that meets the reset, which fails as a lost
// connection; a row the client library still serves after it (from what it
// had read) is the next one, as to the thread's own fetches.
TEST_F(ServerFetchTest, AConnectionResetInTheMiddleOfAListIsToldAsLostAfterTheRowsBeforeIt) {
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port()), "");
  FbDatabase db;
  db.Attach(Through(proxy.port()), "SYSDBA", server_->password());
  FbTransaction tr(db, FbTransactionKind::Snapshot);
  tr.Start();
  FbStatement q(db, tr, "select ID, NAME, VAL from FETCHED a where ID <= :LAST order by ID");
  q.SetInt("LAST", kTableRows);
  CountingCallWait wait;
  q.Open();
  for (int i = 0; i < 100; ++i) q.Next();
  ASSERT_EQ(q.GetInt64(0), 101);
  proxy.Reset();
  std::int64_t expected = 102;
  int lost = 0;
  for (int asked = 0; asked < kTableRows && !q.Eof(); ++asked) {
    try {
      q.Next();
      if (!q.Eof()) {
        ASSERT_EQ(q.GetInt64(0), expected++);
      }
    } catch (const FbError& e) {
      EXPECT_TRUE(FbConnectionLost(e)) << e.what();
      ++lost;
    }
  }
  EXPECT_GT(lost, 0) << "the list ran to its end over a reset connection";
  EXPECT_LT(expected, kTableRows);
}

}  // namespace
