#pragma once
// The engine's settings as this process reads them before its first call into
// the client library: whether the engine keeps an archive to one process, and
// the lock folder that follows from it.

#include <string>

// What the engine's settings say of its archives.
enum class FbArchiveSharing {
  OneProcess,  // ServerMode Super, the default: an archive is kept to one process
  Processes,   // Classic, SuperClassic: processes share an archive
};
// Why a read of the engine's settings failed, or None.
enum class FbEngineSettingsFault {
  None,       // they were read (a test's: they are read, the program's)
  NoProcess,  // no process could be started to read them
  NoAnswer,   // the process that reads them had no answer within kFbEngineModeReadSeconds
              // (a test's: never answers)
  Ended,      // the process that reads them ended without an answer (a test's: ends at once)
};
inline constexpr int kFbEngineModeReadSeconds = 5;
// What FbReadArchiveSharing learned: what the settings say, or why they
// could not be read (then `sharing` says nothing).
struct FbArchiveSharingRead {
  FbArchiveSharing sharing = FbArchiveSharing::Processes;
  FbEngineSettingsFault fault = FbEngineSettingsFault::None;
  // The settings were read, and keep an archive to one process.
  bool OneProcess() const { return fault == FbEngineSettingsFault::None && sharing == FbArchiveSharing::OneProcess; }
};

// Gives the embedded engine of this process its lock files in `folder` (a
// folder of the user's own) instead of the folder that every engine process
// of the user shares (the engine's tools among them): a process killed there
// while it held the engine's shared memory would freeze this one's attach for
// good. Done only where the engine keeps an archive to one process by itself
// (`read`, as FbReadArchiveSharing read its settings, is OneProcess(): its
// ServerMode Super, the default, locks the archive's file for itself), so
// that a process of another lock folder is still refused the archive; an
// engine set to share archives between processes (Classic, SuperClassic), or
// one whose settings could not be read, keeps the shared folder, through
// which they must agree. A folder named in the environment (FIREBIRD_LOCK) is
// kept as well. Call before the first call into the client library, which
// fixes the folder for the process. Returns the folder the engine uses now:
// `folder`, the one named, or empty for the engine's own.
std::string KeepEngineLocksApart(const std::string& folder, const FbArchiveSharingRead& read);
// What the engine's settings say of its archives, for KeepEngineLocksApart:
// read in a child process, so call it while the process has one thread and
// before the first call into the client library. Where they could not be
// read, why: the shared lock folder is then the safe one.
FbArchiveSharingRead FbReadArchiveSharing();
// For tests only: the next reads of FbReadArchiveSharing fail as `fault` says.
void FailEngineSettingsReadForTests(FbEngineSettingsFault fault);

// How the engine's settings (firebird.conf) set its ServerMode, as written;
// empty when they leave it to the engine (Super). Read in the calling process:
// the client library fixes its lock folder as it reads them.
std::string FbServerMode();
// The engine's installation folder, where its settings lie (or the one that
// the environment names, FIREBIRD).
std::string FbRootDirectory();
