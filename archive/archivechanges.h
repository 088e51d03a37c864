#pragma once
// The archive's count of changes (ARCHIVE_CHANGES): a row for every committed
// transaction that changed a patient, an examination or an entry, folded now
// and then into one seed row, the sum kept. A workstation tells whether its
// lists still show what the archive holds by reading the sum.
//
// Free functions over a connection, so that any connection may use them (the
// data module's, a follower's own on a worker thread). Each runs in a short
// transaction of its own on `db` and leaves none open; they are safe on
// several threads at once as long as each thread uses its own FbDatabase.

#include <cstdint>
#include <optional>

#include "platform/fbdatabase.h"

struct ArchiveChangeCount {
  // The sum of the count: grows by one with every committed change.
  std::int64_t total = 0;
  // Rows not yet folded into the seed row; what a read costs grows with them.
  std::int64_t unfolded = 0;
};

// Rows a reader leaves to the count before it folds them.
inline constexpr std::int64_t kUnfoldedArchiveChanges = 50;

// The count as one committed state of the archive shows it (read in a
// snapshot, so that a fold committing meanwhile is seen whole or not at all).
// Nothing when the archive keeps no count (an archive older than the count),
// or when this user may not read it (an archive whose upgrade has not given
// everyone the count yet). Throws the engine's error otherwise.
std::optional<ArchiveChangeCount> ReadArchiveChanges(FbDatabase& db);

// The same read for a connection that checks often: the statement is
// prepared once (again after a reconnection) and each Read runs it in a new
// snapshot, which costs a fraction of preparing it anew. Used on one thread.
class ArchiveChangeReader {
 public:
  explicit ArchiveChangeReader(FbDatabase& db);
  ArchiveChangeReader(const ArchiveChangeReader&) = delete;
  ArchiveChangeReader& operator=(const ArchiveChangeReader&) = delete;
  std::optional<ArchiveChangeCount> Read();

 private:
  FbTransaction transaction_;
  FbStatement statement_;
};

// Folds the rows of the count into its seed row, the sum kept. Never waits:
// a fold that meets another fold's rows gives up at once and leaves them to a
// later one. True when rows were folded; false when there was nothing to
// fold, another fold was at it, or the archive has no fold procedure (an
// archive older than 8.6).
bool FoldArchiveChanges(FbDatabase& db);

// Seeds the patient tally (PATIENT_TALLY) when it has no seed row, otherwise
// folds its rows into the seed, never waiting, like FoldArchiveChanges. True
// when it wrote the seed or folded rows.
bool FoldPatientTally(FbDatabase& db);
