#include "archive/archivefault.h"

#include "archive/archivetext.h"
#include "platform/fbdatabase.h"

namespace z8::archive {
namespace {

// Engine codes (isc_login, isc_no_priv, isc_deadlock, isc_update_conflict).
constexpr long kLoginRefused = 335544472;
constexpr long kNoPrivilege = 335544352;
constexpr long kDeadlock = 335544336;
constexpr long kUpdateConflict = 335544451;

}  // namespace

ArchiveFault FaultOf(const FbError& e) {
  if (e.HasCode(kUpdateConflict) || e.code() == kDeadlock) return ArchiveFault::ConcurrentChange;
  // "no permission for read-write access to database": the file opened for
  // reading only, whoever the user is.
  if (e.code() == kNoPrivilege && !e.arguments().empty() && e.arguments().front() == "read-write")
    return ArchiveFault::ReadOnlyArchive;
  if (e.code() == kLoginRefused || e.code() == kNoPrivilege) return ArchiveFault::LoginRefused;
  return ArchiveFault::Other;
}

std::string FaultSentence(ArchiveFault fault) {
  switch (fault) {
    case ArchiveFault::LoginRefused: return ArchiveMessage(ArchiveText::LoginRefused);
    case ArchiveFault::ReadOnlyArchive: return ArchiveMessage(ArchiveText::ReadOnlyArchive);
    case ArchiveFault::ConcurrentChange: return ArchiveMessage(ArchiveText::ConcurrentChange);
    case ArchiveFault::Other: break;
  }
  return {};
}

}  // namespace z8::archive
