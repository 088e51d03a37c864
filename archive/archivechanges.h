#pragma once
// The archive's count of changes (patch.8.5.sql): every transaction that
// changes a patient, an examination or an entry adds a row, folded now and
// then into one seed row so that the sum stays a short read.

#include <cstdint>
#include <optional>

#include "platform/fbdatabase.h"

struct ArchiveChangeCount {
  std::int64_t total = 0;     // the sum of the count; moves with every change
  std::int64_t unfolded = 0;  // rows of the count not yet folded into the seed
};

// The count read in a short read-only snapshot of its own, so that the total
// and the rows belong together; nullopt when the archive keeps no count.
std::optional<ArchiveChangeCount> ReadArchiveChanges(FbDatabase& db);

// Folds the rows into the seed row, the sum kept; never waits on another
// connection's write. False when it could not (a concurrent fold, a user who
// may not write): a later fold does it.
bool FoldArchiveChanges(FbDatabase& db);
