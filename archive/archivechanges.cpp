/*
 * Reads the sum and row count of ARCHIVE_CHANGES, and folds its rows with a null SEED into the row
 * whose SEED is 1.
 */
#include "archive/archivechanges.h"

std::optional<ArchiveChangeCount> ReadArchiveChanges(FbDatabase& db) {
  FbTransaction tr(db, FbTransactionKind::Snapshot);
  tr.Start();
  // Selecting from a missing table would fail, so the system tables are asked first.
  FbStatement kept(db, tr, "select COUNT(*) from RDB$RELATIONS where RDB$RELATION_NAME = 'ARCHIVE_CHANGES'");
  kept.Open();
  const bool counted = !kept.Eof() && kept.GetInt(0) > 0;
  kept.Close();
  std::optional<ArchiveChangeCount> count;
  if (counted) {
    FbStatement q(db, tr, "select COALESCE(SUM(CHANGES), 0), COUNT(*) from ARCHIVE_CHANGES");
    q.Open();
    count = ArchiveChangeCount{};
    if (!q.Eof()) {
      count->total = q.GetInt64(0);
      count->unfolded = q.GetInt64(1);
    }
    q.Close();
  }
  tr.Commit();
  return count;
}

bool FoldArchiveChanges(FbDatabase& db) {
  try {
    FbTransaction tr(db, FbTransactionKind::ConcurrencyNoWait);
    tr.Start();
    // Delete and new sum commit together: seed 100 and null rows of 1, 1 and 3 give 105; without
    // null rows the SUM is null and nothing changes.
    FbExecuteImmediate(
        tr,
        "EXECUTE BLOCK AS DECLARE CHANGES BIGINT; BEGIN "
        "CHANGES = (SELECT SUM(CHANGES) FROM ARCHIVE_CHANGES WHERE SEED IS NULL); "
        "IF (CHANGES IS NOT NULL) THEN BEGIN "
        "DELETE FROM ARCHIVE_CHANGES WHERE SEED IS NULL; "
        "UPDATE OR INSERT INTO ARCHIVE_CHANGES (SEED, CHANGES) VALUES (1, COALESCE((SELECT CHANGES FROM "
        "ARCHIVE_CHANGES WHERE SEED = 1), 0) + :CHANGES) MATCHING (SEED); END END");
    tr.Commit();
    return true;
  } catch (const FbError&) {
    return false;
  }
}
