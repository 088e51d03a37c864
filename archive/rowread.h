#pragma once
// Reads of the archive that the program takes as facts.
//
// The engine (Firebird 3) can pass over a row in a read-committed read while
// another connection's commit updates that very row: a patient another
// workstation saves at that moment reads as no patient at all. A snapshot
// transaction sees every row as one committed state and never passes one
// over. So a read whose finding no row the program acts on, shows or counts
// reads again in a snapshot of its own before it believes the absence, and a
// list or a count the program shows or acts on is read in a snapshot.

#include <functional>
#include <utility>

#include "platform/fbdatabase.h"

namespace z8::archive {

// Runs `read` in a read-only snapshot transaction of its own on `db`, started
// here and committed when `read` returns (rolled back when it throws); what
// `read` returns.
template <class Read>
auto InSnapshot(FbDatabase& db, Read&& read) {
  FbTransaction snapshot(db, FbTransactionKind::Snapshot);
  snapshot.Start();
  auto result = std::forward<Read>(read)(snapshot);
  snapshot.Commit();
  return result;
}

// A read of a row by its key: `read` opens its statement on the transaction
// it is given, takes the row when there is one, and says whether there was.
// Run on `tr`; when `tr` is read-committed and finds no row, run again in a
// snapshot started after it, which a row deleted elsewhere is missing from
// as well. Whether the row is there. Costs one transaction more only when the
// first read finds nothing.
bool ReadRowByKey(FbDatabase& db, FbTransaction& tr, const std::function<bool(FbTransaction&)>& read);

// For tests only: the next `reads` read-committed reads of ReadRowByKey find
// no row without asking the engine, as the engine's pass-over does now and
// then; 0 (the program's) none.
void MissReadCommittedRowsForTests(int reads);

}  // namespace z8::archive
