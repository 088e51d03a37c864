#include "platform/settingsfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <cerrno>
#include <cstdlib>

OpenedSettings OpenSettingsToRead(const QString& path) {
  OpenedSettings opened;
  const QByteArray name = QFile::encodeName(path);
  struct stat there {};
  if (::lstat(name.constData(), &there) != 0) {
    if (errno != ENOENT) opened.error = errno;
    return opened;
  }
  if (S_ISLNK(there.st_mode) && ::stat(name.constData(), &there) != 0) {
    if (errno == ENOENT || errno == ELOOP) opened.takenBy = PathKind::Link;
    else opened.error = errno;
    return opened;
  }
  if (!S_ISREG(there.st_mode)) {
    opened.takenBy = KindOfMode(there.st_mode);
    return opened;
  }
  const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) opened.takenBy = PathKind::Link;  // a link whose target went meanwhile
    else opened.error = errno;
    return opened;
  }
  struct stat file {};
  if (::fstat(fd, &file) != 0) {
    opened.error = errno;
  } else if (!S_ISREG(file.st_mode)) {
    opened.takenBy = KindOfMode(file.st_mode);
  } else if (file.st_uid != ::geteuid()) {
    opened.error = EPERM;
  }
  if (opened.Fault()) {
    ::close(fd);
    return opened;
  }
  opened.fd = fd;
  return opened;
}

namespace {

using ToTell = std::optional<SettingsWriteFault>;

// Notes a write that failed at `cause`, on `path`; false, the write's result.
bool Failed(ToTell* told, SettingsWriteCause cause, const QString& path, int error,
            PathKind takenBy = PathKind::None) {
  SettingsWriteFault fault;
  fault.cause = cause;
  fault.path = path;
  fault.error = error;
  fault.takenBy = takenBy;
  *told = fault;
  return false;
}

// The settings' bytes as QSettings is to read them: a hand edit may leave a
// UTF-8 byte-order mark before them, or comment lines begun with '#', which
// QSettings reads as lines it cannot read (the mark before a section, or a
// '#' line without '='), or as values (a '#' line with '='). Neither is
// damage: the mark is dropped and such a line made a comment QSettings
// knows (';'). Nothing else changes.
QByteArray ReadableSettingsBytes(const QByteArray& bytes) {
  QByteArray readable = bytes.startsWith("\xEF\xBB\xBF") ? bytes.mid(3) : bytes;
  bool lineStart = true;
  for (qsizetype i = 0; i < readable.size(); ++i) {
    const char c = readable.at(i);
    if (c == '\n' || c == '\r') {
      lineStart = true;
    } else if (lineStart && c == '#') {
      readable[i] = ';';
      lineStart = false;
    } else if (c != ' ' && c != '\t') {
      lineStart = false;
    }
  }
  return readable;
}

// All the bytes of an open file; false with errno set when a read failed.
bool ReadAll(int fd, QByteArray* bytes) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes->append(buffer, n);
  }
}

// Writes `bytes` to a new file at `path` (made for the user alone, never
// over one there), synced to the disk where `durable`; 0, or the errno value
// of the step that failed.
int WriteNewFile(const QString& path, const QByteArray& bytes, bool durable = false) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        S_IRUSR | S_IWUSR);
  if (fd < 0) return errno;
  int error = 0;
  for (qsizetype done = 0; done < bytes.size() && error == 0;) {
    const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (n < 0 && errno != EINTR) error = errno;
    if (n > 0) done += n;
  }
  if (error == 0 && durable && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

// Syncs what lies at `path` (a file, or a folder for the names in it); 0, or
// the errno value.
int SyncPath(const QString& path, bool folder) {
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : 0));
  if (fd < 0) return errno;
  const int error = ::fsync(fd) == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

// Whether the file that `written` wrote holds all its values: QSettings
// says nothing of a write the disk cut short, and would leave a file that
// holds only its beginning. Read back under another name (in `folder`), for
// QSettings would give back what it holds of a name it knows.
bool WrittenInFull(const QSettings& written, const QString& folder) {
  const int fd = ::open(QFile::encodeName(written.fileName()).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT && written.allKeys().isEmpty();
  QByteArray bytes;
  const bool read = ReadAll(fd, &bytes);
  ::close(fd);
  const QString checkName = QDir(folder).filePath(QStringLiteral("check-") + QFileInfo(written.fileName()).fileName());
  if (!read || WriteNewFile(checkName, bytes) != 0) return false;
  const QSettings check(checkName, QSettings::IniFormat);
  const QStringList keys = written.allKeys();
  if (check.allKeys() != keys || check.status() != QSettings::NoError) return false;
  // A value set in this process keeps its type (an integer), one read back
  // is text: the same value either way.
  for (const QString& key : keys) {
    const QVariant back = check.value(key);
    const QVariant meant = written.value(key);
    if (back != meant && back.toString() != meant.toString()) return false;
  }
  return true;
}

// Keeps the bytes of a damaged settings file beside it, under a name that
// says so and when; the name, or empty with `error` set.
QString KeepDamaged(const QString& target, const QByteArray& bytes, int* error) {
  const QString stem =
      target + QStringLiteral(".damaged-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  for (int n = 1; n < 100; ++n) {
    const QString name = n == 1 ? stem : stem + QStringLiteral("-%1").arg(n);
    *error = WriteNewFile(name, bytes, true);
    if (*error != EEXIST) return *error == 0 ? name : QString();
  }
  return QString();
}

// How the names of the writes' own folders for the settings `name` begin;
// each lies in the folder of the file written (a link's target).
QString WriteFolderPrefix(const QString& name) { return QStringLiteral(".%1.write-").arg(name); }

// Folders of writes cut short (a process killed in one) for the settings
// `name` in `folder`, looked for under the settings' lock, when no write is
// under way.
void RemoveLeftWriteFolders(const QDir& folder, const QString& name) {
  const QString prefix = WriteFolderPrefix(name);
  for (const QString& name : folder.entryList({prefix + QStringLiteral("*")}, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks)) {
    struct stat there {};
    const QString path = folder.filePath(name);
    if (::lstat(QFile::encodeName(path).constData(), &there) == 0 && S_ISDIR(there.st_mode) &&
        there.st_uid == ::geteuid())
      QDir(path).removeRecursively();
  }
}

}  // namespace

bool WriteSettingsFile(const QFileInfo& file, const std::function<void(QSettings&)>& change, ToTell* told) {
  // The settings as the last writer left them, read from the file's bytes
  // under the lock, not through this process's QSettings: those keep what
  // they read of the file with its size and time, taken apart from the read,
  // and a write of another process that comes between leaves them an older
  // content under the newer file's stamps, taken for the file as it stands
  // (whatever that write added, then lost).
  const OpenedSettings opened = OpenSettingsToRead(file.absoluteFilePath());
  if (opened.Fault())
    return Failed(told, SettingsWriteCause::Name, file.absoluteFilePath(), opened.error, opened.takenBy);
  QByteArray bytes;
  struct stat kept {};
  if (opened.fd >= 0) {
    const bool read = ReadAll(opened.fd, &bytes) && ::fstat(opened.fd, &kept) == 0;
    const int error = errno;
    ::close(opened.fd);
    if (!read) return Failed(told, SettingsWriteCause::Copy, file.absoluteFilePath(), error);
  }
  // A link at the settings' name is written through, as QSettings does: the
  // file is written in its target's folder.
  const QString target = opened.fd >= 0 && file.isSymLink() ? file.canonicalFilePath() : file.absoluteFilePath();
  const QDir targetFolder = QFileInfo(target).absoluteDir();
  RemoveLeftWriteFolders(targetFolder, file.fileName());

  // Written whole in a folder of this write's own, and then put in the
  // settings' place at once: QSettings writes under a lock file beside the
  // file it writes, and that one lies in this folder, which nobody else knows.
  QByteArray folderName =
      QFile::encodeName(targetFolder.filePath(WriteFolderPrefix(file.fileName()) + QStringLiteral("XXXXXX")));
  if (!::mkdtemp(folderName.data()))
    return Failed(told, SettingsWriteCause::WorkFolder, targetFolder.absolutePath(), errno);
  const QString folder = QFile::decodeName(folderName);
  const struct RemovedAtEnd {
    QString path;
    ~RemovedAtEnd() { QDir(path).removeRecursively(); }
  } work{folder};

  const QString readName = QDir(folder).filePath(QStringLiteral("read-") + file.fileName());
  const QString copyName = QDir(folder).filePath(file.fileName());
  if (const int error = WriteNewFile(readName, ReadableSettingsBytes(bytes)); error != 0)
    return Failed(told, SettingsWriteCause::Copy, target, error);
  QString keptAside;
  {
    QSettings read(readName, QSettings::IniFormat);
    QSettings copy(copyName, QSettings::IniFormat);
    // What could be read of a file that cannot all be read is written anew,
    // the file itself kept aside: QSettings would write only what it could
    // read over it, and the rest would be lost to the user's eyes.
    // QSettings parses a section when it is first asked for: the file is
    // known to be sound only once every key was.
    const QStringList keys = read.allKeys();
    const bool damaged = read.status() != QSettings::NoError;
    if (damaged) {
      int error = 0;
      keptAside = KeepDamaged(target, bytes, &error);
      if (keptAside.isEmpty()) return Failed(told, SettingsWriteCause::Copy, target, error);
    }
    for (const QString& key : keys) copy.setValue(key, read.value(key));
    change(copy);
    copy.sync();
    if (copy.status() != QSettings::NoError || !WrittenInFull(copy, folder))
      return Failed(told, SettingsWriteCause::Write, target, 0);
  }
  // QSettings makes no file for settings left without any value (the last
  // one removed): they are an empty file, not the file as it was.
  if (!QFileInfo::exists(copyName)) {
    if (const int error = WriteNewFile(copyName, QByteArray()); error != 0)
      return Failed(told, SettingsWriteCause::Write, target, error);
  }
  const QByteArray copyPath = QFile::encodeName(copyName);
  if (opened.fd >= 0) {
    ::chmod(copyPath.constData(), kept.st_mode & 07777);
    // QSettings of this process, and of others, know a file they read by its
    // size and its time to the millisecond: a write that keeps the size
    // within the same millisecond would be taken for the file read before.
    struct stat made {};
    const auto ms = [](const timespec& t) { return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000; };
    if (::stat(copyPath.constData(), &made) == 0 && ms(made.st_mtim) <= ms(kept.st_mtim)) {
      const qint64 later = ms(kept.st_mtim) + 1;
      const timespec times[2] = {{0, UTIME_OMIT}, {later / 1000, (later % 1000) * 1000000}};
      ::utimensat(AT_FDCWD, copyPath.constData(), times, 0);
    }
  }
  // On the disk before it takes the settings' place, and the place taken on
  // the disk before the write is done: a crash leaves the old settings or
  // the new, never an empty file nor the old after a write said done.
  if (const int error = SyncPath(copyName, false); error != 0)
    return Failed(told, SettingsWriteCause::Write, target, error);
  if (::rename(copyPath.constData(), QFile::encodeName(target).constData()) != 0)
    return Failed(told, SettingsWriteCause::Rename, target, errno);
  if (const int error = SyncPath(targetFolder.absolutePath(), true); error != 0)
    return Failed(told, SettingsWriteCause::Rename, targetFolder.absolutePath(), error);
  if (!keptAside.isEmpty()) {
    SettingsWriteFault fault;
    fault.cause = SettingsWriteCause::Damaged;
    fault.path = target;
    fault.keptAside = keptAside;
    *told = fault;
  }
  return true;
}
