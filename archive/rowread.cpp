#include "archive/rowread.h"

#include <atomic>

namespace z8::archive {

namespace {

// The tests' read-committed reads still to miss; 0 in the program.
std::atomic<int> missesForTests{0};

bool MissForTests() {
  int left = missesForTests.load();
  while (left > 0 && !missesForTests.compare_exchange_weak(left, left - 1)) {
  }
  return left > 0;
}

}  // namespace

bool ReadRowByKey(FbDatabase& db, FbTransaction& tr, const std::function<bool(FbTransaction&)>& read) {
  if (tr.Kind() != FbTransactionKind::ReadCommitted) return read(tr);
  if (!MissForTests() && read(tr)) return true;
  return InSnapshot(db, read);
}

void MissReadCommittedRowsForTests(int reads) { missesForTests.store(reads); }

}  // namespace z8::archive
