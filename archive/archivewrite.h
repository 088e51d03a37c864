#pragma once
// Internal helpers of the archive API's source units.

#include <string>

#include "platform/fbdatabase.h"

namespace z8::archive {

// Runs a group of writes in `rw`: committed when `body` returns, rolled back
// when it throws (the error then goes on to the caller), so a failure never
// leaves part of the group in the archive. When the caller has already opened
// `rw` (TZ8DataModule::WriteScope), the group joins that transaction: it is
// neither started nor ended here, and the caller's scope commits or rolls back
// everything it holds at once.
template <class Body>
void InWriteTransaction(FbTransaction& rw, Body&& body) {
  if (rw.Active()) {
    body();
    return;
  }
  rw.Start();
  try {
    body();
  } catch (...) {
    try {
      rw.Rollback();
    } catch (const FbError&) {
      // The first error is the one worth reporting.
    }
    throw;
  }
  rw.Commit();
}

// Whether the server still holds `connection` itself: its number, the moment
// it was made, from where and as whom (a number alone may be another
// workstation's connection once the archive file was replaced by a copy).
bool ConnectionOnServer(FbDatabase& db, FbTransaction& tr, const FbConnectionIdentity& connection);
// The condition of MON$ATTACHMENTS that is true of `connection` alone, over
// :ID, :SINCE, :REMOTE_ADDRESS, :REMOTE_PID and :USER_NAME, and their binding.
extern const char kSameConnection[];
void BindConnection(FbStatement& q, const FbConnectionIdentity& connection);

}  // namespace z8::archive
