#pragma once
// Reads of the archive that the program takes as facts.
//
// The engine (Firebird 3) can pass over a row in a read-committed read while
// another connection's commit updates that very row: a patient another
// workstation saves at that moment reads as no patient at all. A read in a
// snapshot transaction is far less exposed: it reads the rows of one
// committed state. It is not proof against it either: while a read-committed
// transaction stays open on the same connection (as the module's does), a
// count in a fresh snapshot has been measured to see a commit's deletes but
// not its stores, a few times in a hundred thousand counts
// (tests/archive/test_patientlist.cpp). So a read whose finding no row the
// program acts on reads again in a snapshot of its own before it believes
// the absence (a miss of both reads is far rarer than one of the first
// alone), and a count or a list the program acts on as a whole (an export's
// examinations, the signals to convert, the reference lists, the duplicate
// check of a new patient) is read in a snapshot. The lists the user browses
// (BrowseDataSet) are still read committed: a row passed over there is
// missing from that reading of the list.

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/fbdatabase.h"

namespace z8::archive {

// Runs `read` in a read-only snapshot transaction of its own on `db`, started
// here and ended when `read` returns (rolled back when it throws); what
// `read` returns, if anything. Its end lost with the connection is a lost read.
template <class Read>
auto InSnapshot(FbDatabase& db, Read&& read) {
  FbTransaction snapshot(db, FbTransactionKind::Snapshot);
  snapshot.Start();
  if constexpr (std::is_void_v<std::invoke_result_t<Read&&, FbTransaction&>>) {
    std::forward<Read>(read)(snapshot);
    snapshot.Commit();
  } else {
    auto result = std::forward<Read>(read)(snapshot);
    snapshot.Commit();
    return result;
  }
}

// A read of a row by its key: `read` opens its statement on the transaction
// it is given, takes the row when there is one, and says whether there was.
// Run on `tr`; when `tr` is read-committed and finds no row, run again in a
// snapshot started after it, which a row deleted elsewhere is missing from
// as well. Whether the row is there. Costs one transaction more only when the
// first read finds nothing.
bool ReadRowByKey(FbDatabase& db, FbTransaction& tr, const std::function<bool(FbTransaction&)>& read);

// Whether `table` holds the row whose `key` column is `id`, read as
// ReadRowByKey reads.
bool RowThere(FbDatabase& db, FbTransaction& tr, const std::string& table, const std::string& key, std::int64_t id);

}  // namespace z8::archive
