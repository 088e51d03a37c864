#include "archive/archivefault.h"

#include <algorithm>
#include <cerrno>
#include <initializer_list>

#include "archive/archivetext.h"
#include "platform/databasename.h"
#include "platform/fbdatabase.h"
#include "resources/z8res.h"

namespace z8::archive {
namespace {

// Engine codes (isc_login, isc_no_priv, isc_deadlock, isc_update_conflict).
constexpr long kLoginRefused = 335544472;
constexpr long kNoPrivilege = 335544352;
constexpr long kDeadlock = 335544336;
constexpr long kUpdateConflict = 335544451;
// isc_lock_timeout: a wait on another's lock ran out.
constexpr long kLockTimeout = 335544510;
// isc_io_error with isc_io_open_err: a file the engine could not open.
constexpr long kIoError = 335544344;
constexpr long kIoOpenError = 335544734;
// isc_already_opened: an engine that keeps an archive to one process (its
// ServerMode Super) found the file locked by another process's engine.
constexpr long kAlreadyOpened = 335545107;
constexpr int kUsualPort = 3050;

bool Refused(const FbError& e, const char* privilege) {
  return !e.arguments().empty() && e.arguments().front() == privilege;
}

}  // namespace

ArchiveFault FaultOf(const FbError& e) {
  if (FbConnectionLost(e)) return ArchiveFault::ServerLost;
  // Before the conflict: the engine tells a wait on a row that ran out with
  // the codes of a conflict, and a wait on another lock with its own code.
  if (e.lockWaitedOut() || e.HasCode(kLockTimeout)) return ArchiveFault::PatientHeld;
  if (e.HasCode(kUpdateConflict) || e.code() == kDeadlock) return ArchiveFault::ConcurrentChange;
  // "no permission for read-write access to database": the file opened for
  // reading only, whoever the user is.
  if (e.code() == kNoPrivilege && !e.arguments().empty() && e.arguments().front() == "read-write")
    return ArchiveFault::ReadOnlyArchive;
  if (e.code() == kLoginRefused) return ArchiveFault::LoginRefused;
  if (e.HasCode(kAlreadyOpened)) return ArchiveFault::ArchiveInUse;
  // A right the administrator has not granted: the login itself was taken. A
  // statement that only reads, or a refused SELECT, was refused a read.
  if (e.code() == kNoPrivilege)
    return e.readOnlyTransaction() || Refused(e, "SELECT") ? ArchiveFault::ReadRefused : ArchiveFault::NoPrivilege;
  // The embedded engine names a file it did not find by the system's error
  // number; a server passes the system's text on instead of the number.
  const std::vector<long>& system = e.systemErrors();
  if (e.code() == kIoError && e.HasCode(kIoOpenError) &&
      (std::find(system.begin(), system.end(), ENOENT) != system.end() ||
       e.detail().find("No such file or directory") != std::string::npos))
    return ArchiveFault::NoSuchArchive;
  return ArchiveFault::Other;
}

std::string FaultSentence(ArchiveFault fault, const std::string& server) {
  switch (fault) {
    case ArchiveFault::ServerLost: return ArchiveMessage(ArchiveText::ServerLost, {server});
    case ArchiveFault::LoginRefused: return ArchiveMessage(ArchiveText::LoginRefused);
    case ArchiveFault::NoPrivilege: return ArchiveMessage(ArchiveText::WriteRefused);
    case ArchiveFault::ReadOnlyArchive: return ArchiveMessage(ArchiveText::ReadOnlyArchive);
    case ArchiveFault::ConcurrentChange: return ArchiveMessage(ArchiveText::ConcurrentChange);
    case ArchiveFault::ReadRefused: return ArchiveMessage(ArchiveText::ReadRefused);
    case ArchiveFault::NoSuchArchive: return ArchiveMessage(ArchiveText::NoSuchArchive);
    case ArchiveFault::PatientHeld: return ArchiveMessage(ArchiveText::PatientHeld);
    case ArchiveFault::ArchiveInUse: return ArchiveMessage(ArchiveText::ArchiveInUse);
    case ArchiveFault::Other: break;
  }
  return {};
}

bool CommitOutcomeUnknown(const FbError& e) { return e.inCommit() && FaultOf(e) == ArchiveFault::ServerLost; }

bool CommitOutcomeUnknown(const std::exception& e) {
  const auto* engine = dynamic_cast<const FbError*>(&e);
  return engine && CommitOutcomeUnknown(*engine);
}

std::string CommitUnknownSentence(bool examinationSave, const std::string& server) {
  return ArchiveMessage(examinationSave ? ArchiveText::CommitUnknownSave : ArchiveText::CommitUnknown, {server});
}

std::string ConnectionFaultSentence(ArchiveFault fault, const std::string& server) {
  if (fault == ArchiveFault::NoPrivilege || fault == ArchiveFault::ReadRefused)
    return ArchiveMessage(ArchiveText::AccessRefused);
  // A connection not made yet has lost no server: the server it asked for does not answer.
  if (fault == ArchiveFault::ServerLost)
    return server.empty() ? ArchiveMessage(ArchiveText::ServerUnreachable)
                          : ArchiveMessage(ArchiveText::ServerSilent, {server});
  return FaultSentence(fault);
}

std::string NoConnectionText(const std::string& connectError, bool unfinished, ArchiveFault fault) {
  std::string reason = connectError;
  const std::string prefix = Z8res::_ConnectionError.Text();
  if (reason.rfind(prefix, 0) == 0) reason.erase(0, prefix.size());
  if (reason.empty()) return Z8res::_NoArcConnect.Text();
  if (unfinished || fault == ArchiveFault::ArchiveInUse) return reason;
  return Z8res::_NoArcConnect.Text() + "\n\r\n\r" + reason;
}

std::string CreationFaultSentence(ArchiveFault fault) {
  switch (fault) {
    case ArchiveFault::NoPrivilege: return ArchiveMessage(ArchiveText::CreateRefused);
    case ArchiveFault::LoginRefused:
    case ArchiveFault::ServerLost: return ConnectionFaultSentence(fault);
    // The other sentences speak of an archive that exists.
    default: return {};
  }
}

std::string SaveFaultSentence(ArchiveFault fault, const std::string& server) {
  if (fault == ArchiveFault::ServerLost) return ArchiveMessage(ArchiveText::ServerLostSave, {server});
  return FaultSentence(fault);
}

std::string ServerText(const std::string& host, int port) {
  // An IPv6 address bracketed: its own colons would run into a port's or a path's.
  const std::string shown = z8::HostInName(host);
  if (port == kUsualPort || port <= 0) return shown;
  return shown + ":" + std::to_string(port);
}

}  // namespace z8::archive
