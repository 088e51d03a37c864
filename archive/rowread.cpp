/*
 * Confirms a row's absence by a second, later look, and ends read transactions so that a failed
 * commit still reaches the caller.
 */
#include "archive/rowread.h"

#include <thread>

namespace z8::archive {

void EndRead(FbTransaction& tr) {
  try {
    tr.Commit();
  } catch (const FbError&) {
    try {
      tr.Rollback();
    } catch (const FbError&) {
      // Gone with its connection; the commit's error tells more.
    }
    // The inner handler has ended by now, so this rethrows the commit's error, not the rollback's.
    throw;
  }
}

bool ReadRowByKey(FbDatabase& db, FbTransaction& tr, const std::function<bool(FbTransaction&)>& read) {
  if (read(tr)) return true;
  std::this_thread::sleep_for(kAbsenceConfirmedAfter);
  return InSnapshot(db, read);
}

bool RowThere(FbDatabase& db, FbTransaction& tr, const std::string& table, const std::string& key, std::int64_t id) {
  return ReadRowByKey(db, tr, [&](FbTransaction& t) {
    // Built on `t`, not `tr`, so that the second run reads in its own snapshot.
    FbStatement q(db, t, "select COUNT(*) from " + table + " where " + key + " = :ID");
    q.SetInt("ID", id);
    q.Open();
    const bool stored = !q.Eof() && q.GetInt(0) > 0;
    q.Close();
    return stored;
  });
}

}  // namespace z8::archive
