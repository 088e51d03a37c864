#pragma once
// What an engine's refusal means to the user. The engine gives several faults
// one first code (a user without rights and an archive file that cannot be
// written are both "no permission"; a deadlock and a row changed by another
// workstation both "deadlock"): the rest of its status tells them apart.

#include <exception>
#include <string>

class FbError;

namespace z8::archive {

enum class ArchiveFault {
  Other,
  LoginRefused,      // the server refused the user name or the password
  NoPrivilege,       // the user lacks the right to what was asked of the archive
  ReadOnlyArchive,   // the archive file cannot be written
  ConcurrentChange,  // another connection changed the same rows at the same moment
  ServerLost,        // the server does not answer (stopped, unreachable), or the connection to it broke
  ReadRefused,       // the user lacks the right to read what was asked of the archive
  NoSuchArchive,     // no archive file where the settings point (on the server, for a server)
  PatientHeld,       // a write waited its lock time-out on rows another connection holds
  ArchiveInUse,      // another process has the archive file open, and its engine keeps it to itself
};

ArchiveFault FaultOf(const FbError& e);
// A lost server met by the commit call itself: the request may have reached
// the server, which may have committed it, so nobody can say yet whether the
// write is stored. FaultOf says ServerLost for it.
bool CommitOutcomeUnknown(const FbError& e);
bool CommitOutcomeUnknown(const std::exception& e);

// The sentence that says the fault in the interface language; empty for Other.
// A connection reads the archive, so a user without a right is said to have
// none there; once connected, a refusal in a statement that only reads is a
// refused read (ReadRefused), any other a refused change (NoPrivilege).
// ServerLost names the server (`server`, as ServerText gives it).
std::string FaultSentence(ArchiveFault fault, const std::string& server = {});
// The sentence of a fault met while connecting to `server` (as ServerText
// gives it; empty: a server that does not answer is not named).
std::string ConnectionFaultSentence(ArchiveFault fault, const std::string& server = {});
// The sentence of a fault met while creating an archive: a refused right is
// the right to create one on that server; empty where the engine's own words
// are all there is to say.
std::string CreationFaultSentence(ArchiveFault fault);
// The sentence of a failed save: a server that does not answer leaves the
// examination unsaved on the screen, to be saved again.
std::string SaveFaultSentence(ArchiveFault fault, const std::string& server);
// The sentence of a write whose commit the network cut (CommitOutcomeUnknown):
// not known yet whether it is stored; a save of an examination, or any other
// change.
std::string CommitUnknownSentence(bool examinationSave, const std::string& server);
// What a failed connection says to the user, in the string table's line breaks
// ("\n\r", made line feeds where it is shown): "Программа не может установить
// соединение…", then, after an empty line, the cause that the data module's
// Connect gave (`connectError`) without its own heading. A file whose creation
// was never finished (`unfinished`) and an archive that another process has open
// (ArchiveInUse) are told by their cause alone: their settings are right, and the
// heading's advice to check them would send the user astray.
std::string NoConnectionText(const std::string& connectError, bool unfinished, ArchiveFault fault);
// A server as the sentences name it: its host (an IPv6 address in brackets),
// and its port when it is not the usual one.
std::string ServerText(const std::string& host, int port);

}  // namespace z8::archive
