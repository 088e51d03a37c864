// How often the embedded Firebird engine counts rows that a commit of
// another connection's moves or updates right then, and gets the count wrong:
// the engine's client library alone (its C interface), on an archive of its
// own in a temporary folder, nothing of Zelmora8's.
//
// A writer connection commits, again and again, 20 rows stored and 20 deleted
// in a table that holds 300 in every committed state, and an update of every
// row of a table of 50. A counting connection counts both tables in a fresh
// transaction each time: a snapshot read-only (read, concurrency, nowait) or
// read-write (write, concurrency, nowait), read committed read-only (read,
// read_committed rec_version, nowait) or read-write, or a snapshot of table
// stability (read, consistency, wait, lock time-out 10 s), which keeps the
// writers out of the tables it reads until it ends. A third connection,
// where there is one, commits writes of its own without pause: a row stored,
// the row stored before deleted and a seed row updated, as the archive's
// folds of its tallies do. Every configuration runs for the seconds given.
//
// On a wrong count the counter reads again: every other time at once and on
// until a count is right (the burst: how many counts and how long it lasts),
// otherwise once after a pause of the milliseconds given, none at first
// (whether a second read after that pause misses as well).
//
//   snapshotmisses [seconds per configuration, 60] [pause ms, 50] [folder]
//                  [configurations, all] [engine settings, none]
//
// The configurations are named by a comma-separated list of ro, ro3, rw, rw3,
// rc, rc3, rcw, rcw3, ts, ts3 (read-only or read-write snapshot, read-only or
// read-write read committed, table stability; 3: with the third connection).
// The pause is 50 ms by default, as the program's before it reads a row again
// that its read-committed read did not find (z8::archive::ReadRowByKey). The
// engine settings, such as "GCPolicy=cooperative", are given to each attach
// as a databases.conf entry would give them. The folder decides much: in
// memory (/dev/shm) the third connection commits many times faster than on a
// disk, and a read-write snapshot showed part of a commit there too, which it
// never did on a disk; so did one of table stability, though no other
// connection can write the tables it counts while it runs. Prints a line per
// configuration; the exit status is 0 unless the engine failed, whatever the
// counts.

#include <ibase.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kRows = 300;
constexpr int kAtOnce = 20;
constexpr int kUpdated = 50;

using Clock = std::chrono::steady_clock;

void Check(const ISC_STATUS* status, const char* what) {
  if (status[0] != 1 || status[1] == 0) return;
  std::string text = what;
  char buffer[512];
  const ISC_STATUS* vector = status;
  while (fb_interpret(buffer, sizeof buffer, &vector) > 0) text += std::string(": ") + buffer;
  throw std::runtime_error(text);
}

// The engine's settings given to each attach (isc_dpb_config), as a
// databases.conf entry would give them; none by default.
std::string engineConfig;

class Connection {
 public:
  explicit Connection(const std::string& path) {
    std::vector<char> dpb = {isc_dpb_version1};
    const auto put = [&](char tag, const std::string& value) {
      dpb.push_back(tag);
      dpb.push_back(static_cast<char>(value.size()));
      dpb.insert(dpb.end(), value.begin(), value.end());
    };
    put(isc_dpb_user_name, "SYSDBA");
    put(isc_dpb_password, "masterkey");
    if (!engineConfig.empty()) put(isc_dpb_config, engineConfig);
    ISC_STATUS_ARRAY status;
    isc_attach_database(status, 0, path.c_str(), &handle_, static_cast<short>(dpb.size()), dpb.data());
    Check(status, "attach");
  }
  ~Connection() {
    ISC_STATUS_ARRAY status;
    if (handle_) isc_detach_database(status, &handle_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  isc_db_handle* Handle() { return &handle_; }

 private:
  isc_db_handle handle_ = 0;
};

// The writers' transactions (Write) and the counters': a snapshot read-only
// as the program's reads are, or read-write (it writes nothing all the
// same); read committed read-only as the lists the user browses are, or
// read-write; a read-only snapshot of table stability.
enum class Kind { Write, Snapshot, WriteSnapshot, ReadCommitted, WriteReadCommitted, TableStability };

class Transaction {
 public:
  Transaction(Connection& db, Kind kind) {
    std::vector<char> tpb = {isc_tpb_version3};
    if (kind == Kind::Write) {
      tpb.insert(tpb.end(), {isc_tpb_write, isc_tpb_concurrency, isc_tpb_wait});
    } else if (kind == Kind::Snapshot) {
      tpb.insert(tpb.end(), {isc_tpb_read, isc_tpb_concurrency, isc_tpb_nowait});
    } else if (kind == Kind::WriteSnapshot) {
      tpb.insert(tpb.end(), {isc_tpb_write, isc_tpb_concurrency, isc_tpb_nowait});
    } else if (kind == Kind::TableStability) {
      tpb.insert(tpb.end(), {isc_tpb_read, isc_tpb_consistency, isc_tpb_wait, isc_tpb_lock_timeout, 1, 10});
    } else if (kind == Kind::ReadCommitted) {
      tpb.insert(tpb.end(), {isc_tpb_read, isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_nowait});
    } else {
      tpb.insert(tpb.end(), {isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_nowait});
    }
    ISC_STATUS_ARRAY status;
    isc_start_transaction(status, &handle_, 1, db.Handle(), static_cast<unsigned short>(tpb.size()), tpb.data());
    Check(status, "start");
    db_ = db.Handle();
  }
  ~Transaction() {
    ISC_STATUS_ARRAY status;
    if (handle_) isc_rollback_transaction(status, &handle_);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void Execute(const std::string& sql) {
    ISC_STATUS_ARRAY status;
    isc_dsql_execute_immediate(status, db_, &handle_, 0, sql.c_str(), SQL_DIALECT_V6, nullptr);
    Check(status, sql.c_str());
  }
  // The one integer a select gives.
  long long Number(const std::string& sql) {
    ISC_STATUS_ARRAY status;
    isc_stmt_handle stmt = 0;
    isc_dsql_allocate_statement(status, db_, &stmt);
    Check(status, "allocate");
    XSQLDA out{};
    out.version = SQLDA_VERSION1;
    out.sqln = 1;
    isc_dsql_prepare(status, &handle_, &stmt, 0, sql.c_str(), SQL_DIALECT_V6, &out);
    Check(status, sql.c_str());
    ISC_INT64 value = 0;
    short null = 0;
    out.sqlvar[0].sqltype = SQL_INT64 + 1;
    out.sqlvar[0].sqlscale = 0;
    out.sqlvar[0].sqllen = sizeof value;
    out.sqlvar[0].sqldata = reinterpret_cast<char*>(&value);
    out.sqlvar[0].sqlind = &null;
    isc_dsql_execute(status, &handle_, &stmt, SQL_DIALECT_V6, nullptr);
    Check(status, sql.c_str());
    const ISC_STATUS fetched = isc_dsql_fetch(status, &stmt, SQL_DIALECT_V6, &out);
    if (fetched != 100) Check(status, sql.c_str());
    isc_dsql_free_statement(status, &stmt, DSQL_drop);
    return fetched == 0 && !null ? value : 0;
  }
  void Commit() {
    ISC_STATUS_ARRAY status;
    isc_commit_transaction(status, &handle_);
    Check(status, "commit");
  }

 private:
  isc_db_handle* db_ = nullptr;
  isc_tr_handle handle_ = 0;
};

void Run(Connection& db, Kind kind, const std::string& sql) {
  Transaction tr(db, kind);
  tr.Execute(sql);
  tr.Commit();
}

std::string Repeat(const std::string& body, int times) {
  return "execute block as declare I integer = 0; begin while (I < " + std::to_string(times) + ") do begin " + body +
         " I = I + 1; end end";
}

void CreateArchive(const std::string& path) {
  ISC_STATUS_ARRAY status;
  isc_db_handle db = 0;
  isc_tr_handle tr = 0;
  const std::string sql = "create database '" + path + "' user 'SYSDBA' password 'masterkey' page_size 8192";
  isc_dsql_execute_immediate(status, &db, &tr, 0, sql.c_str(), SQL_DIALECT_V6, nullptr);
  Check(status, "create database");
  isc_detach_database(status, &db);
  Connection c(path);
  Run(c, Kind::Write, "create table MOVED (ID integer not null primary key, NAME varchar(32))");
  Run(c, Kind::Write, "create sequence MOVED_ID");
  Run(c, Kind::Write, "create table UPDATED (ID integer not null primary key, V integer)");
  Run(c, Kind::Write, "create table THIRD (SEED integer, V integer)");
  Run(c, Kind::Write, Repeat("insert into MOVED values (next value for MOVED_ID, 'row ' || :I);", kRows));
  Run(c, Kind::Write, Repeat("insert into UPDATED values (:I, 0);", kUpdated));
  Run(c, Kind::Write, "insert into THIRD values (1, 0)");
}

struct Counts {
  // Every count; the wrong ones, those of the reads after a miss included;
  // the misses the reads again followed.
  long long counts = 0, wrong = 0, misses = 0, updatedMissing = 0;
  long long writerCommits = 0, thirdCommits = 0;
  // Misses followed by a read at once until one was right.
  long long bursts = 0, burstReadsMost = 0, nextAlsoWrong = 0;
  double burstMsMost = 0;
  // Misses followed by one read after the pause.
  long long paused = 0, pausedAlsoWrong = 0;
  std::vector<long long> seen;  // the first wrong counts
};

// Whether a count in a fresh transaction of `kind` was wrong.
bool CountWrong(Connection& db, Kind kind, Counts& c) {
  Transaction tr(db, kind);
  const long long moved = tr.Number("select count(*) from MOVED");
  const long long updated = tr.Number("select count(*) from UPDATED");
  tr.Commit();
  ++c.counts;
  if (updated != kUpdated) ++c.updatedMissing;
  const bool wrong = moved != kRows || updated != kUpdated;
  if (wrong) ++c.wrong;
  if (wrong && c.seen.size() < 10) c.seen.push_back(moved != kRows ? moved : updated);
  return wrong;
}

// The first failure of any thread of a measure, which stops them all.
class Failure {
 public:
  void Set(const char* what) {
    const std::lock_guard<std::mutex> hold(lock_);
    if (what_.empty()) what_ = what;
    stop = true;
  }
  std::string What() {
    const std::lock_guard<std::mutex> hold(lock_);
    return what_;
  }
  std::atomic<bool> stop{false};

 private:
  std::mutex lock_;
  std::string what_;
};

// A connection of its own that commits `statements` in one transaction
// after another until told to stop, counting its commits.
std::thread Committer(const std::string& path, std::vector<std::string> statements, std::atomic<long long>& commits,
                      Failure& failure) {
  return std::thread([&path, statements = std::move(statements), &commits, &failure] {
    try {
      Connection db(path);
      while (!failure.stop) {
        Transaction tr(db, Kind::Write);
        for (const std::string& sql : statements) tr.Execute(sql);
        tr.Commit();
        ++commits;
      }
    } catch (const std::exception& e) {
      failure.Set(e.what());
    }
  });
}

Counts Measure(const std::string& path, Kind kind, bool third, double seconds, int pauseMs) {
  Counts c;
  Failure failure;
  std::atomic<bool>& stop = failure.stop;
  std::atomic<long long> writes{0}, thirds{0};
  std::thread writer = Committer(path,
                                 {Repeat("insert into MOVED values (next value for MOVED_ID, 'new');", kAtOnce),
                                  "delete from MOVED where ID in (select first " + std::to_string(kAtOnce) +
                                      " ID from MOVED order by ID)",
                                  "update UPDATED set V = V + 1"},
                                 writes, failure);
  std::thread other;
  if (third)
    other = Committer(path,
                      {"insert into THIRD values (null, 1)", "delete from THIRD where SEED is null",
                       "update THIRD set V = V + 1 where SEED = 1"},
                      thirds, failure);
  try {
    Connection db(path);
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    bool burstNext = true;
    while (!stop && Clock::now() < end) {
      if (!CountWrong(db, kind, c)) continue;
      ++c.misses;
      if (burstNext) {
        const auto from = Clock::now();
        long long reads = 0;
        bool wrong = true;
        while (wrong && Clock::now() - from < std::chrono::seconds(5)) {
          wrong = CountWrong(db, kind, c);
          if (reads == 0 && wrong) ++c.nextAlsoWrong;
          ++reads;
        }
        ++c.bursts;
        c.burstReadsMost = std::max(c.burstReadsMost, reads - 1);
        c.burstMsMost =
            std::max(c.burstMsMost, std::chrono::duration<double, std::milli>(Clock::now() - from).count());
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        ++c.paused;
        if (CountWrong(db, kind, c)) ++c.pausedAlsoWrong;
      }
      burstNext = !burstNext;
    }
  } catch (const std::exception& e) {
    failure.Set(e.what());
  }
  stop = true;
  writer.join();
  if (other.joinable()) other.join();
  if (const std::string what = failure.What(); !what.empty()) throw std::runtime_error(what);
  c.writerCommits = writes;
  c.thirdCommits = thirds;
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60;
  const int pauseMs = argc > 2 ? std::atoi(argv[2]) : 50;
  const std::string chosen = argc > 4 && argv[4][0] ? std::string(",") + argv[4] + "," : std::string();
  if (argc > 5) engineConfig = argv[5];
  namespace fs = std::filesystem;
  std::string folderTemplate =
      (argc > 3 && argv[3][0] ? fs::path(argv[3]) : fs::temp_directory_path()) / "snapshotmisses.XXXXXX";
  if (!mkdtemp(folderTemplate.data())) {
    std::perror("mkdtemp");
    return 2;
  }
  const fs::path folder = folderTemplate;
  const std::string path = (folder / "misses.fdb").string();
  int rc = 0;
  try {
    CreateArchive(path);
    std::printf("%d rows, %d stored and %d deleted a commit; %d rows updated a commit; %.0f s each; pause %d ms; "
                "engine settings: %s\n",
                kRows, kAtOnce, kAtOnce, kUpdated, seconds, pauseMs,
                engineConfig.empty() ? "the engine's own" : engineConfig.c_str());
    const struct {
      const char* key;
      const char* name;
      Kind kind;
      bool third;
    } configurations[] = {
        {"ro", "read-only snapshot, no third connection", Kind::Snapshot, false},
        {"ro3", "read-only snapshot, third connection", Kind::Snapshot, true},
        {"rw", "read-write snapshot, no third connection", Kind::WriteSnapshot, false},
        {"rw3", "read-write snapshot, third connection", Kind::WriteSnapshot, true},
        {"rc", "read-only read committed, no third connection", Kind::ReadCommitted, false},
        {"rc3", "read-only read committed, third connection", Kind::ReadCommitted, true},
        {"rcw", "read-write read committed, no third connection", Kind::WriteReadCommitted, false},
        {"rcw3", "read-write read committed, third connection", Kind::WriteReadCommitted, true},
        {"ts", "table stability, no third connection", Kind::TableStability, false},
        {"ts3", "table stability, third connection", Kind::TableStability, true}};
    for (const auto& conf : configurations) {
      if (!chosen.empty() && chosen.find(std::string(",") + conf.key + ",") == std::string::npos) continue;
      const Counts c = Measure(path, conf.kind, conf.third, seconds, pauseMs);
      std::string seen;
      for (long long n : c.seen) seen += (seen.empty() ? "" : " ") + std::to_string(n);
      std::printf("%s: %lld counts, %lld wrong (%lld with the updated rows missing; %lld misses read again); writer %lld commits, third "
                  "%lld; read at once after a miss wrong too %lld of %lld, longest burst %lld counts %.1f ms; read "
                  "after %d ms wrong too %lld of %lld; first wrong counts [%s]\n",
                  conf.name, c.counts, c.wrong, c.updatedMissing, c.misses, c.writerCommits, c.thirdCommits, c.nextAlsoWrong,
                  c.bursts, c.burstReadsMost, c.burstMsMost, pauseMs, c.pausedAlsoWrong, c.paused, seen.c_str());
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "snapshotmisses: %s\n", e.what());
    rc = 1;
  }
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return rc;
}
