#include "archive/archivechanges.h"

#include <string>

#include "platform/fbdatabase.h"

namespace {

// Engine codes: isc_dsql_relation_err (a table the archive does not have),
// isc_no_priv (a table the user may not read).
constexpr long kTableUnknown = 335544580;
constexpr long kNoPrivilege = 335544352;

// Runs the executable fold procedure `procedure` in a transaction that never
// waits; the number of rows it reports, 0 when it could not run.
int RunFold(FbDatabase& db, const std::string& procedure) {
  FbTransaction tr(db, FbTransactionKind::NoWait);
  tr.Start();
  int folded = 0;
  try {
    {
      FbStatement kept(db, tr, "select COUNT(*) from RDB$PROCEDURES where RDB$PROCEDURE_NAME = :NAME");
      kept.SetString("NAME", procedure);
      kept.Open();
      const bool exists = !kept.Eof() && kept.GetInt(0) > 0;
      kept.Close();
      if (!exists) {
        tr.Commit();
        return 0;
      }
    }
    // The name is one of this unit's constants, quoted as the archive has it.
    FbStatement fold(db, tr, "execute procedure \"" + procedure + "\"");
    fold.Execute();
    folded = fold.GetInt(0);
    fold.Close();
    tr.Commit();
  } catch (const FbError&) {
    // Another fold holds the rows (a lock or update conflict), or the fold is
    // refused: the rows stay, the sum is as it was, a later fold takes them.
    try {
      tr.Rollback();
    } catch (const FbError&) {
      // The transaction ends with the connection.
    }
    return 0;
  }
  return folded;
}

}  // namespace

ArchiveChangeReader::ArchiveChangeReader(FbDatabase& db)
    : transaction_(db, FbTransactionKind::Snapshot),
      statement_(db, transaction_,
                 "select COALESCE(SUM(CHANGES), 0), COUNT(*) - COUNT(SEED) from ARCHIVE_CHANGES") {}

std::optional<ArchiveChangeCount> ArchiveChangeReader::Read() {
  transaction_.Start();
  std::optional<ArchiveChangeCount> count;
  try {
    statement_.Open();
    count.emplace();
    if (!statement_.Eof()) {
      count->total = statement_.GetInt64(0);
      count->unfolded = statement_.GetInt64(1);
    }
    statement_.Close();
  } catch (const FbError& e) {
    statement_.Close();
    try {
      transaction_.Rollback();
    } catch (const FbError&) {
      // The transaction ends with the connection; the read's own error tells more.
    }
    if (e.HasCode(kTableUnknown) || e.HasCode(kNoPrivilege)) return std::nullopt;
    throw;
  }
  transaction_.Commit();
  return count;
}

std::optional<ArchiveChangeCount> ReadArchiveChanges(FbDatabase& db) {
  ArchiveChangeReader reader(db);
  return reader.Read();
}

bool FoldArchiveChanges(FbDatabase& db) { return RunFold(db, "spFoldArchiveChanges") > 0; }

bool FoldPatientTally(FbDatabase& db) { return RunFold(db, "spFoldPatientTally") > 0; }
