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
  if (e.code() == kLoginRefused) return ArchiveFault::LoginRefused;
  // A right the administrator has not granted: the login itself was taken.
  if (e.code() == kNoPrivilege) return ArchiveFault::NoPrivilege;
  return ArchiveFault::Other;
}

std::string FaultSentence(ArchiveFault fault) {
  switch (fault) {
    case ArchiveFault::LoginRefused: return ArchiveMessage(ArchiveText::LoginRefused);
    case ArchiveFault::NoPrivilege: return ArchiveMessage(ArchiveText::WriteRefused);
    case ArchiveFault::ReadOnlyArchive: return ArchiveMessage(ArchiveText::ReadOnlyArchive);
    case ArchiveFault::ConcurrentChange: return ArchiveMessage(ArchiveText::ConcurrentChange);
    case ArchiveFault::Other: break;
  }
  return {};
}

std::string ConnectionFaultSentence(ArchiveFault fault) {
  if (fault == ArchiveFault::NoPrivilege) return ArchiveMessage(ArchiveText::AccessRefused);
  return FaultSentence(fault);
}

}  // namespace z8::archive
