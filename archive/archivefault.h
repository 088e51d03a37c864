#pragma once
// What an engine's refusal means to the user. The engine gives several faults
// one first code (a user without rights and an archive file that cannot be
// written are both "no permission"; a deadlock and a row changed by another
// workstation both "deadlock"): the rest of its status tells them apart.

#include <string>

class FbError;

namespace z8::archive {

enum class ArchiveFault {
  Other,
  LoginRefused,      // wrong user name or password, or a user without rights
  ReadOnlyArchive,   // the archive file cannot be written
  ConcurrentChange,  // another connection changed the same rows at the same moment
};

ArchiveFault FaultOf(const FbError& e);

// The sentence that says the fault in the interface language; empty for Other.
std::string FaultSentence(ArchiveFault fault);

}  // namespace z8::archive
