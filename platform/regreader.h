#pragma once
// The program's settings of the current user. Keys keep their registry form: a
// path below "Software\Zelmora\Zelmora8\" (`Z8res::_MainKey`) with backslashes
// between subkeys, e.g. _MainKey + "SigScreen". Underneath sits QSettings
// ("Zelmora", "Zelmora8") in native format: the registry on Windows, an INI file
// in the user's config folder elsewhere. Every subkey is a settings group.
//
// Stored formats, the same from every writer: integers, colours (0x00BBGGRR) and
// window states as 32-bit integers; booleans as the integers 0 and 1; floating
// values as an 8-byte binary value holding the little-endian bits of a double;
// texts as strings. An INI file keeps integers as decimal text, so there a text
// of digits only cannot be told from an integer; every other mismatch can.

#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/runtimefolder.h"
#include "platform/settingsfile.h"

class QSettings;

// The path of the program's settings file (an INI file in the user's config
// folder, where QSettings keeps the native format), learned without opening
// it or anything at its name.
QString ProgramSettingsPath();

// The program's settings store, only to be read (see ChangeProgramSettings),
// fallbacks off (nothing is inherited from system-wide or organisation-wide
// files). The file is opened as the lock files are (OwnLockFile): without
// waiting, and only when its name holds, or links to, a plain file of the
// user's; the store reads that very file. Anything else at the name (a FIFO,
// a folder, a link to nothing, a socket, a device, another user's file) is
// not read: the store is empty, every read gives its default.
std::unique_ptr<QSettings> OpenProgramSettings();

// Something else than a plain file of the user's at the settings' name: its
// path, and what lies there (takenBy: a link to nothing is Link; a link to
// anything else, what it leads to) or why it cannot be read (error, an errno
// value; EPERM: a file of another user's).
struct SettingsNameFault {
  QString path;
  PathKind takenBy = PathKind::None;
  int error = 0;
};
// The fault of the settings' name; nullopt when it holds a plain file of the
// user's, or nothing. Opens nothing that could wait.
std::optional<SettingsNameFault> ProgramSettingsNameFault();

// The settings are written under a lock of the program's own (OwnLockFile)
// on a file beside them, never under QSettings' own (QLockFile), which opens
// its name again to read a lock it takes for stale, and waits for good on a
// FIFO there. A lock file left by a process killed in a write holds nothing.
// Every write of the program's settings goes through ChangeProgramSettings
// (TRegWriter and TRegIniView do); a QSettings of the program's settings is
// only read.

// The name of that lock file.
QString SettingsLockPath();

// Told of each write that failed, and of each damaged file kept aside, on the
// writing thread, once the write let go of the settings' lock; empty: nobody.
void SetSettingsWriteFaultHandler(std::function<void(const SettingsWriteFault&)> handler);

// Whether the program's end is under way, asked by each write (on the
// writing thread); empty: never. In the end, once a write found the
// settings' lock held all through its wait, the writes after it do not wait
// again until one takes the lock, so that the end's many writes do not hold
// it for seconds each.
void SetSettingsWritesEnding(std::function<bool()> ending);

// Applies `change` to the program's settings and writes them whole, under
// their lock: the settings as they are on disk, read under the lock, so that
// no other process's write is lost. Waits for the lock while another process
// has it, in the kernel's queue of its waiters: up to 2 s while its holder
// writes nothing, on while other writers take it in turn and write (up to
// 30 s), not at all in the program's end after a write found it held (see
// SetSettingsWritesEnding); never waits on what lies at the lock's name.
// A UTF-8 byte-order mark and comment lines begun with '#' or ';' are read
// as a hand edit leaves them, not as damage (the rewrite keeps no comment).
// A file that cannot all be read is kept aside under a name that says so and
// when ("<file>.damaged-YYYYMMDD-HHMMSS"), and the settings are written anew
// from what could be read of it. The file written is synced before it takes
// the settings' place, and its folder after. True when the settings were
// written; nothing is changed otherwise, and the fault is told.
bool ChangeProgramSettings(const std::function<void(QSettings&)>& change);

// The settings group of a registry key path: the path below the program's root,
// subkeys separated by '/', empty subkey names dropped (so "Setup\\CurrentDB" and
// "Setup\CurrentDB" are the same group). nullopt when the key lies outside the
// program's root.
std::optional<QString> SettingsGroupOfKey(const QString& keyPath);

// Typed reads of one key. Never creates a key or a value. Every read returns the
// caller's default when the value is missing, has another type, is a binary
// value of the wrong size, or cannot be read at all. A file that cannot all be
// read gives every value that can (a stray line costs only itself). Build one
// on the stack for a group of reads.
class TRegReader {
 public:
  explicit TRegReader(const QString& keyPath);
  ~TRegReader();
  TRegReader(const TRegReader&) = delete;
  TRegReader& operator=(const TRegReader&) = delete;

  int ReadInteger(const QString& name, int defaultValue) const;
  double ReadFloat(const QString& name, float defaultValue) const;
  bool ReadBool(const QString& name, bool defaultValue) const;
  // A colour is 0x00BBGGRR, stored as an integer.
  int ReadColor(const QString& name, int defaultValue) const;
  QString ReadString(const QString& name, const QString& defaultValue) const;

 private:
  std::optional<QVariant> Value(const QString& name) const;
  std::optional<int> IntegerValue(const QString& name) const;

  std::unique_ptr<QSettings> settings_;
  std::optional<QString> group_;
};

// Typed writes of one key, in exactly the formats TRegReader reads. The key is
// created on the first write. Values reach storage at Flush() or destruction,
// all in one write (ChangeProgramSettings).
class TRegWriter {
 public:
  explicit TRegWriter(const QString& keyPath);
  // Flushes; a failure here is ignored (call Flush() to learn of it).
  ~TRegWriter();
  TRegWriter(const TRegWriter&) = delete;
  TRegWriter& operator=(const TRegWriter&) = delete;

  void WriteInteger(const QString& name, int value);
  void WriteFloat(const QString& name, double value);
  void WriteBool(const QString& name, bool value);
  void WriteColor(const QString& name, int value);
  void WriteString(const QString& name, const QString& value);

  // Writes pending values to storage. False when the key lies outside the
  // program's root, a value name was unusable, or storage failed.
  bool Flush();

 private:
  void Write(const QString& name, const QVariant& value);

  std::vector<std::pair<QString, QVariant>> pending_;
  std::optional<QString> group_;
  bool failed_ = false;
};

// Sections below one key, read and written as one: the section name is appended
// to the root key path, so "Setup" + "\\CurrentDB" under `_MainKey` is the same
// group whichever of TRegIniView, TRegReader or TRegWriter touches it.
class TRegIniView {
 public:
  explicit TRegIniView(const QString& rootKeyPath) : root_(rootKeyPath) {}

  int ReadInteger(const QString& section, const QString& name, int defaultValue) const;
  QString ReadString(const QString& section, const QString& name, const QString& defaultValue) const;
  // True when the value reached storage.
  bool WriteInteger(const QString& section, const QString& name, int value);
  bool WriteString(const QString& section, const QString& name, const QString& value);

 private:
  QString root_;
};
