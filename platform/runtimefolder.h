#pragma once
// The user's own folder for what the program keeps only while it runs: its
// single-instance lock and socket, its database engine's lock files. Nothing
// of it may lie where another user can put a file first under the name the
// program will use (the shared temporary folder), nor in a folder that others
// may enter or write.

#include <QString>

struct RuntimeFolder {
  QString path;     // the folder; empty when none could be had
  QString refused;  // else the folder that could not be used,
  int error = 0;    // and why, as an errno value
};

// The session's runtime folder (XDG_RUNTIME_DIR) when it is a folder of this
// user's, not a link, that nobody else may enter; else `fallback` (a folder in
// the user's own data folder), made for the user alone (0700) where it is
// missing, closed to others where it was open. Never the shared /tmp.
RuntimeFolder UserRuntimeFolder(const QString& fallback);

// 0 when `folder` is a folder of this user's, not a link, that nobody else may
// enter; else why not: ENOTDIR (not a folder, or a link), EPERM (another
// user's), EACCES (open to others), or the error of looking at it.
int OwnerOnlyFolderFault(const QString& folder);

// What lies at a name, looked at without following a link and without
// opening it: a FIFO or a device would hold an open, a link would lead
// elsewhere. Unknown when it cannot be looked at (with `error` set).
enum class PathKind { None, File, Folder, Link, Fifo, Socket, Device, Unknown };
PathKind KindAt(const QString& path, int* error = nullptr);
// Whether `kind` is something else than a plain file at a name that the
// program keeps a file of its own under (a lock's): a folder, a link, a FIFO,
// a socket, a device. Not for nothing there, nor for a name that could not
// be looked at.
inline bool NameHeldByOtherThanAFile(PathKind kind) {
  return kind != PathKind::None && kind != PathKind::File && kind != PathKind::Unknown;
}
// The kind of a file by its st_mode.
PathKind KindOfMode(unsigned mode);

// `folder`/`name`, made owner-only (0700) where it is missing, checked as
// above; the path, or empty with `error` set.
QString OwnerOnlySubfolder(const QString& folder, const QString& name, int* error);
