#pragma once
// Reads of the archive that the program takes as facts.
//
// The engine (Firebird 3) can pass over a row that another connection's commit
// moves or updates right then, in a read-committed read and, more seldom, in a
// fresh snapshot too. tools/snapshotmisses.cpp (make engine-misses) shows it
// on the engine's client library alone: while a writer commits 20 rows stored
// and 20 deleted at a time in a table of 300 and updates every row of one of
// 50, a snapshot count sees the deletes but not the stores, or none of the
// updated rows, now and then (3 of 68,383 counts in a minute on a disk) while
// a third connection commits writes of its own without pause (as the archive's
// tally folds do); without the third connection not once. No kind of snapshot
// is kept whole there: a read-write one, whole on a disk, missed 4 counts of
// 55,206 in an archive in memory, and one of table stability, which keeps the
// other connections from writing the tables it reads until it ends, 5 of
// 144,469 there. Nor does the engine's garbage collection settle it: done by
// the connections themselves alone (GCPolicy cooperative), a read-only
// snapshot there missed 1 count of 1,167,487, against 9 of 215,374 with the
// collector in the background. So the reads again below stay, with those of
// the loader, the duplicate check and the counts; a test makes a snapshot's
// select pass over a row (FbMissSnapshotRowsForTests) to see each of them make
// up for it. A read again at once after such a miss can miss as well: the
// misses come in bursts of a few milliseconds. So a read whose finding no row
// the program acts on (a patient told missing, a cut write settled as not
// stored) reads again in a snapshot of its own only after a pause longer than
// any burst the engine was seen to make, and believes the absence then. A
// count the user is shown (the archive's figures) is read from the tally the
// archive keeps where there is one, a short read, and read again after the
// pause until two readings agree (CountReadings); a list the program acts on
// as a whole (an export's examinations, the signals to convert, the reference
// lists) is read in a snapshot, as close as the engine comes. The lists the
// user browses (BrowseDataSet) are still read committed: a row passed over
// there is missing from that reading of the list, and the next refresh brings
// it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/fbdatabase.h"

namespace z8::archive {

// Ends the read-only transaction `tr`. Its end failing is a lost read, as a
// read's end lost with its connection is (FbTransaction::Commit): the error
// is thrown, and what was read with it is let go by the caller; `tr` is
// rolled back first, a failure of that ignored, so that no transaction of
// the read stays behind.
void EndRead(FbTransaction& tr);

// Runs `read` in a read-only snapshot transaction of its own on `db`, started
// here and ended by EndRead when `read` returns (rolled back when it throws);
// what `read` returns, if anything, which a failed end destroys with the
// error (a result that owns what it read lets nothing leak).
template <class Read>
auto InSnapshot(FbDatabase& db, Read&& read) {
  FbTransaction snapshot(db, FbTransactionKind::Snapshot);
  snapshot.Start();
  if constexpr (std::is_void_v<std::invoke_result_t<Read&&, FbTransaction&>>) {
    std::forward<Read>(read)(snapshot);
    EndRead(snapshot);
  } else {
    auto result = std::forward<Read>(read)(snapshot);
    EndRead(snapshot);
    return result;
  }
}

// How long a read that found no row waits before it reads again; the bursts
// of misses measured lasted a few milliseconds at most.
inline constexpr std::chrono::milliseconds kAbsenceConfirmedAfter{50};

// How many times at the most an examination's load that read less than the
// archive counts is read, each after that pause: under two connections that
// commit without pause, one in some 70,000 loads was read short twice.
inline constexpr int kReadsOfAShortLoad = 4;

// A read of a row by its key: `read` opens its statement on the transaction
// it is given, takes the row when there is one, and says whether there was.
// Run on `tr`; when it finds no row, run again after kAbsenceConfirmedAfter
// in a snapshot started then, which a row deleted elsewhere is missing from
// as well. Whether the row is there. A row that is gone costs the pause and
// one transaction more; a row that is there, nothing.
bool ReadRowByKey(FbDatabase& db, FbTransaction& tr, const std::function<bool(FbTransaction&)>& read);

// Whether `table` holds the row whose `key` column is `id`, read as
// ReadRowByKey reads.
bool RowThere(FbDatabase& db, FbTransaction& tr, const std::string& table, const std::string& key, std::int64_t id);

// The readings of a count that the engine's misses can make one fewer than
// the archive holds: each after kAbsenceConfirmedAfter in a snapshot of its
// own, until two in a row agree, which a miss is not met in (no second read
// after that pause was seen to miss as well), or kMostCountReadings where the
// archive keeps changing, the last of them standing.
class CountReadings {
 public:
  static constexpr int kMostCountReadings = 4;
  explicit CountReadings(std::int64_t first) : value_(first) {}
  void Add(std::int64_t reading) {
    ++readings_;
    settled_ = reading == value_ || readings_ >= kMostCountReadings;
    value_ = reading;
  }
  bool Settled() const { return settled_; }
  std::int64_t Value() const { return value_; }

 private:
  std::int64_t value_;
  int readings_ = 1;
  bool settled_ = false;
};

}  // namespace z8::archive
