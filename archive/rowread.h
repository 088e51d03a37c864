#pragma once
// Reads of the archive that the program takes as facts.
//
// The engine (Firebird 3) can pass over a row that another connection's
// commit moves or updates right then, in a read-committed read, and it can
// show part of such a commit in a fresh read-only snapshot as well. A
// read-write snapshot it keeps whole. tools/snapshotmisses.cpp (make
// engine-misses) shows it on the engine's client library alone: while a
// writer commits 20 rows stored and 20 deleted at a time in a table of 300
// and updates every row of one of 50, and a third connection commits writes
// of its own without pause (as the archive's tally folds do), a count in a
// fresh read-only snapshot was wrong once in 300 to 650 of the writer's
// commits (280 of the 300 rows, or none of the 50 updated: part of one
// commit), in a read-write snapshot (that writes nothing) not once in some
// 23,000 commits; read committed, once in 200 to 600 counts, read-only or
// read-write. So the program's snapshots (FbTransactionKind::Snapshot) are
// read-write, and what one of them reads is taken as it is, with no pause
// and no reading again: a count, an examination with its entries, the
// duplicate check's candidates. Such a snapshot costs a commit that writes
// the engine's transaction page, about 2 ms more than a read-only one on a
// disk (archive_bench: the archive's two figures 4.4 ms against 0.1 ms
// read-only, 108 ms read-only with the pauses and second reads it needed):
// reads of a row by its key are made on the caller's transaction,
// read committed mostly, and only a row not found there is read again in
// a snapshot (ReadRowByKey). A count the user is shown (the list's heading,
// the archive's figures) is read from the tally the archive keeps where
// there is one. The lists the user browses (BrowseDataSet) are still read
// committed: a row passed over there is missing from that reading of the
// list, and the next refresh brings it.

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/fbdatabase.h"

namespace z8::archive {

// Ends the transaction `tr` that only read. Its end failing is a lost read,
// as a read's end lost with its connection is (FbTransaction::Commit): the
// error is thrown, and what was read with it is let go by the caller; `tr`
// is rolled back first, a failure of that ignored, so that no transaction of
// the read stays behind.
void EndRead(FbTransaction& tr);

// Runs `read` in a snapshot transaction of its own on `db` (kept whole, see
// above), started here and ended by EndRead when `read` returns (rolled back
// when it throws); what `read` returns, if anything, which a failed end
// destroys with the error (a result that owns what it read lets nothing
// leak).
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

// A read of a row by its key: `read` opens its statement on the transaction
// it is given, takes the row when there is one, and says whether there was.
// Run on `tr`; when it finds no row, run again at once in a snapshot of its
// own, which the engine keeps whole: a row there is found, a row deleted
// elsewhere is missing from it as well. Whether the row is there. A row that
// is gone costs one transaction more; a row that is there, nothing.
bool ReadRowByKey(FbDatabase& db, FbTransaction& tr, const std::function<bool(FbTransaction&)>& read);

// Whether `table` holds the row whose `key` column is `id`, read as
// ReadRowByKey reads.
bool RowThere(FbDatabase& db, FbTransaction& tr, const std::string& table, const std::string& key, std::int64_t id);

}  // namespace z8::archive
