#pragma once
// The program's settings file, below its lock (regreader.h): opened to read
// as the lock files are opened, and written whole. A write reads the file's
// bytes, writes the settings with the change in a folder of its own beside
// the file, checks them read back, syncs them, and puts them in the file's
// place at once (a crash leaves the old settings or the new); a file that
// cannot all be read is kept aside first.

#include <QString>
#include <functional>
#include <optional>

#include "platform/runtimefolder.h"

class QFileInfo;
class QSettings;

// Why a write of the settings failed, or what it met on its way.
enum class SettingsWriteCause {
  Lock,        // their lock could not be taken (lockPath; held, takenBy, error)
  Name,        // something else than a plain file of the user's lies at the
               // settings' name (path; takenBy, error): it is left as it is
  WorkFolder,  // the write's own folder could not be made (path: the folder
               // it was to be made in; error)
  Copy,        // the settings could not be read, their copy made, or a
               // damaged file kept aside (path: the settings' file; error)
  Write,       // the settings could not be written in full, a full disk say
               // (path: the settings' file; error, 0 where the writer does
               // not say)
  Rename,      // the settings written could not be put in their place, or
               // that could not be made durable (path; error)
  Damaged,     // no failure: the file could not all be read; it was kept
               // aside at keptAside and the settings written anew at path
               // from what could be read of it
};

// A write of the settings that failed, or a damaged file kept aside. For a
// lock that could not be taken, why: another process held it all through the
// wait (held), something else than a plain file lies at its name (takenBy),
// or the name could not be opened or is not the user's (error, an errno
// value).
struct SettingsWriteFault {
  SettingsWriteCause cause = SettingsWriteCause::Lock;
  QString lockPath;
  QString path;
  QString keptAside;
  bool held = false;
  PathKind takenBy = PathKind::None;
  int error = 0;
};
// The settings' file opened to read, as the lock files are opened: looked at
// first, so that a device there is not even opened; then opened without
// waiting (a FIFO swapped in meanwhile answers at once) and without becoming
// the process's terminal, and what was opened checked to be a plain file of
// the user's. A link to such a file is followed: the settings may be kept
// elsewhere. fd -1 without a fault: nothing lies at the name. The caller
// closes fd.
struct OpenedSettings {
  int fd = -1;
  PathKind takenBy = PathKind::None;
  int error = 0;
  bool Fault() const { return takenBy != PathKind::None || error != 0; }
};
OpenedSettings OpenSettingsToRead(const QString& path);

// Applies `change` to the settings of `file` as they are on disk and writes
// them whole; to be called under the settings' lock. A link at the name is
// written through, into its target's folder. True when written; otherwise
// *told holds the fault (its lockPath left to the caller). A damaged file
// kept aside is told as well, with true.
bool WriteSettingsFile(const QFileInfo& file, const std::function<void(QSettings&)>& change,
                       std::optional<SettingsWriteFault>* told);
