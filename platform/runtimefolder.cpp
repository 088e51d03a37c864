#include "platform/runtimefolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

namespace {

// What an open folder is: 0 when it is this user's and closed to others.
int FaultOf(const struct stat& st) {
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (st.st_uid != ::geteuid()) return EPERM;
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) return EACCES;
  return 0;
}

// Makes the missing folders of `path` for the user alone; those there are
// left as they are (the user's home, say).
int MakeOwnerOnly(const QByteArray& path) {
  if (::mkdir(path.constData(), 0700) == 0 || errno == EEXIST) return 0;
  if (errno != ENOENT) return errno;
  const int slash = path.lastIndexOf('/');
  if (slash <= 0) return ENOENT;
  if (const int error = MakeOwnerOnly(path.left(slash))) return error;
  if (::mkdir(path.constData(), 0700) == 0 || errno == EEXIST) return 0;
  return errno;
}

}  // namespace

PathKind KindAt(const QString& path, int* error) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
    if (error) *error = errno;
    return errno == ENOENT ? PathKind::None : PathKind::Unknown;
  }
  if (error) *error = 0;
  return KindOfMode(st.st_mode);
}

PathKind KindOfMode(unsigned mode) {
  if (S_ISREG(mode)) return PathKind::File;
  if (S_ISDIR(mode)) return PathKind::Folder;
  if (S_ISLNK(mode)) return PathKind::Link;
  if (S_ISFIFO(mode)) return PathKind::Fifo;
  if (S_ISSOCK(mode)) return PathKind::Socket;
  return PathKind::Device;
}

int OwnerOnlyFolderFault(const QString& folder) {
  const QByteArray path = QFile::encodeName(folder);
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0) return errno;
  return FaultOf(st);
}

QString OwnerOnlySubfolder(const QString& folder, const QString& name, int* error) {
  const QString path = QDir(folder).filePath(name);
  const QByteArray native = QFile::encodeName(path);
  int fault = MakeOwnerOnly(native);
  if (fault == 0) {
    // Looked at and closed through one handle: what is checked is what is
    // closed, even if the name is swapped meanwhile.
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      fault = errno == ELOOP ? ENOTDIR : errno;
    } else {
      fault = FaultOf(st);
      // The program's own folder, left open by a copy of the user's files
      // or a mask of the user's: closed again, as it was made.
      if (fault == EACCES && ::fchmod(fd, 0700) == 0) fault = 0;
    }
    if (fd >= 0) ::close(fd);
  }
  if (error) *error = fault;
  return fault == 0 ? path : QString();
}

RuntimeFolder UserRuntimeFolder(const QString& fallback) {
  // The session's own folder is the system's to set up: used as it is, or
  // not at all.
  const QString session = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!session.isEmpty() && QDir::isAbsolutePath(session) && OwnerOnlyFolderFault(session) == 0)
    return {QDir::cleanPath(session), QString(), 0};
  RuntimeFolder found;
  const QString own = QDir::cleanPath(fallback);
  int error = 0;
  found.path = OwnerOnlySubfolder(QFileInfo(own).path(), QFileInfo(own).fileName(), &error);
  if (found.path.isEmpty()) {
    found.refused = own;
    found.error = error;
  }
  return found;
}
