#include "platform/regreader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QDateTime>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSettings>
#include <QStringList>
#include <QtEndian>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <mutex>

#include "platform/ownlockfile.h"
#include "resources/z8res.h"

namespace {

constexpr int kFloatBytes = 8;

// A value name that QSettings would read as a path of groups cannot be stored.
bool UsableValueName(const QString& name) {
  return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

QString KeyOf(const QString& group, const QString& name) {
  return group.isEmpty() ? name : group + QLatin1Char('/') + name;
}

std::optional<int> FromInteger(qlonglong v) {
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(v);
}

}  // namespace

namespace {

constexpr char kOrganisation[] = "Zelmora";
constexpr char kApplication[] = "Zelmora8";

// The settings' file opened to read, as the lock files are opened: looked at
// first, so that a device there is not even opened; then opened without
// waiting (a FIFO swapped in meanwhile answers at once) and without becoming
// the process's terminal, and what was opened checked to be a plain file of
// the user's. A link to such a file is followed: the settings may be kept
// elsewhere. fd -1 without a fault: nothing lies at the name.
struct OpenedSettings {
  int fd = -1;
  PathKind takenBy = PathKind::None;
  int error = 0;
  bool Fault() const { return takenBy != PathKind::None || error != 0; }
};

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

// Holds a descriptor for as long as the object it is a base of lives, and
// a moment longer: it closes after the bases that follow it are gone.
struct HeldDescriptor {
  explicit HeldDescriptor(int fd) : fd_(fd) {}
  ~HeldDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldDescriptor(const HeldDescriptor&) = delete;
  HeldDescriptor& operator=(const HeldDescriptor&) = delete;
  int fd_;
};

// QSettings on the very file opened, reached through the process's own name
// of its descriptor: whatever is put at the settings' name later, it reads
// this file, which is held open for as long as it lives (it may read it
// again at any time).
class OpenedProgramSettings : private HeldDescriptor, public QSettings {
 public:
  explicit OpenedProgramSettings(int fd)
      : HeldDescriptor(fd), QSettings(QStringLiteral("/proc/self/fd/%1").arg(fd), QSettings::IniFormat) {
    setFallbacksEnabled(false);
  }
};

}  // namespace

QString ProgramSettingsPath() {
  // QSettings keeps the native format's user files in a folder it does not
  // tell without reading a file of it (a test sets it with setPath). It is
  // learned from settings of a name that nothing holds, nor can be guessed,
  // which it looks at and finds missing, and opens nothing.
  const QString probe =
      QStringLiteral(".z8-settings-path-%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
  const QSettings path(QSettings::NativeFormat, QSettings::UserScope, probe, QStringLiteral("p"));
  const QFileInfo probed(path.fileName());
  return QDir::cleanPath(probed.absolutePath() + QStringLiteral("/..")) + QLatin1Char('/') +
         QString::fromLatin1(kOrganisation) + QLatin1Char('/') + QString::fromLatin1(kApplication) +
         QLatin1Char('.') + probed.suffix();
}

std::unique_ptr<QSettings> OpenProgramSettings() {
  OpenedSettings opened = OpenSettingsToRead(ProgramSettingsPath());
  // Where there is nothing to read, settings of an empty file.
  if (opened.fd < 0) opened.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return std::make_unique<OpenedProgramSettings>(opened.fd);
}

std::optional<SettingsNameFault> ProgramSettingsNameFault() {
  const QString path = ProgramSettingsPath();
  const OpenedSettings opened = OpenSettingsToRead(path);
  if (opened.fd >= 0) ::close(opened.fd);
  if (!opened.Fault()) return std::nullopt;
  return SettingsNameFault{path, opened.takenBy, opened.error};
}

namespace {

// The settings' lock beside `file`, the settings' file (a link at the
// settings' name included: the lock is the name's, wherever it leads).
QString LockPathOf(const QFileInfo& file) { return file.absoluteFilePath() + QStringLiteral(".lock"); }

}  // namespace

QString SettingsLockPath() { return LockPathOf(QFileInfo(ProgramSettingsPath())); }

namespace {

constexpr int kSettingsLockWaitMs = 2000;
// How long a write waits, at most, while other writers keep writing.
constexpr int kSettingsWritersWaitMs = 30000;

std::mutex faultHandlerLock;
std::function<void(const SettingsWriteFault&)> faultHandler;
std::mutex endingLock;
std::function<bool()> writesEnding;
// In the program's end, a write found the lock held all through its wait:
// the writes after it do not wait again, until one takes the lock.
std::atomic<bool> lockHeldInTheEnd{false};

bool WritesEnding() {
  std::function<bool()> ending;
  {
    const std::lock_guard<std::mutex> hold(endingLock);
    ending = writesEnding;
  }
  return ending && ending();
}

// What tells one content of the settings' file from another without reading
// it: a write puts a new file in its place.
struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  timespec modified{};
  off_t size = -1;
  bool operator==(const FileStamp& o) const {
    return device == o.device && inode == o.inode && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && size == o.size;
  }
};

FileStamp StampOf(const QString& path) {
  struct stat there {};
  if (::stat(QFile::encodeName(path).constData(), &there) != 0) return {};
  return {there.st_dev, there.st_ino, there.st_mtim, there.st_size};
}

// Takes the settings' lock. A holder that keeps it all through the bound
// fails the write; writers that take it in turn meanwhile, each writing the
// file, only delay it: it waits on while the file changes (up to a far
// bound). In the program's end, after a write found the lock held, the
// writes that follow try once: the end writes many, and is not to be held.
OwnLockFile::State TakeSettingsLock(OwnLockFile& lock, const QString& settingsPath) {
  const bool ending = WritesEnding();
  if (!ending) lockHeldInTheEnd = false;
  const bool once = ending && lockHeldInTheEnd;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSettingsWritersWaitMs);
  for (;;) {
    const FileStamp before = StampOf(settingsPath);
    const OwnLockFile::State state = lock.TryLock(once ? 0 : kSettingsLockWaitMs);
    if (state != OwnLockFile::State::HeldElsewhere || once || std::chrono::steady_clock::now() >= end ||
        StampOf(settingsPath) == before) {
      if (ending) lockHeldInTheEnd = state == OwnLockFile::State::HeldElsewhere;
      return state;
    }
  }
}

void Tell(const SettingsWriteFault& fault) {
  std::function<void(const SettingsWriteFault&)> handler;
  {
    const std::lock_guard<std::mutex> hold(faultHandlerLock);
    handler = faultHandler;
  }
  if (handler) handler(fault);
}

// What a write has to tell, told once its lock is let go: a box that waits
// for the user must not hold the other processes' writes.
using ToTell = std::optional<SettingsWriteFault>;

// Notes a write that failed at `cause`, on `path`; false, the write's result.
bool Failed(ToTell* told, SettingsWriteCause cause, const QString& lockPath, const QString& path, int error,
            PathKind takenBy = PathKind::None) {
  SettingsWriteFault fault;
  fault.cause = cause;
  fault.lockPath = lockPath;
  fault.path = path;
  fault.error = error;
  fault.takenBy = takenBy;
  *told = fault;
  return false;
}

bool LockFailed(ToTell* told, const OwnLockFile& lock, OwnLockFile::State state) {
  SettingsWriteFault fault;
  fault.lockPath = lock.Path();
  fault.held = state == OwnLockFile::State::HeldElsewhere;
  fault.takenBy = lock.TakenBy();
  fault.error = lock.Error();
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

void SetSettingsWriteFaultHandler(std::function<void(const SettingsWriteFault&)> handler) {
  const std::lock_guard<std::mutex> hold(faultHandlerLock);
  faultHandler = std::move(handler);
}

void SetSettingsWritesEnding(std::function<bool()> ending) {
  const std::lock_guard<std::mutex> hold(endingLock);
  writesEnding = std::move(ending);
}

namespace {

bool WriteSettings(const std::function<void(QSettings&)>& change, ToTell* told) {
  const QFileInfo file(ProgramSettingsPath());
  QDir().mkpath(file.absolutePath());
  OwnLockFile lock(LockPathOf(file));
  const QString lockPath = lock.Path();
  const OwnLockFile::State state = TakeSettingsLock(lock, file.absoluteFilePath());
  if (state != OwnLockFile::State::Locked) return LockFailed(told, lock, state);

  // The settings as the last writer left them, read from the file's bytes
  // under the lock, not through this process's QSettings: those keep what
  // they read of the file with its size and time, taken apart from the read,
  // and a write of another process that comes between leaves them an older
  // content under the newer file's stamps, taken for the file as it stands
  // (whatever that write added, then lost).
  const OpenedSettings opened = OpenSettingsToRead(file.absoluteFilePath());
  if (opened.Fault())
    return Failed(told, SettingsWriteCause::Name, lockPath, file.absoluteFilePath(), opened.error, opened.takenBy);
  QByteArray bytes;
  struct stat kept {};
  if (opened.fd >= 0) {
    const bool read = ReadAll(opened.fd, &bytes) && ::fstat(opened.fd, &kept) == 0;
    const int error = errno;
    ::close(opened.fd);
    if (!read) return Failed(told, SettingsWriteCause::Copy, lockPath, file.absoluteFilePath(), error);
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
    return Failed(told, SettingsWriteCause::WorkFolder, lockPath, targetFolder.absolutePath(), errno);
  const QString folder = QFile::decodeName(folderName);
  const struct RemovedAtEnd {
    QString path;
    ~RemovedAtEnd() { QDir(path).removeRecursively(); }
  } work{folder};

  const QString readName = QDir(folder).filePath(QStringLiteral("read-") + file.fileName());
  const QString copyName = QDir(folder).filePath(file.fileName());
  if (const int error = WriteNewFile(readName, ReadableSettingsBytes(bytes)); error != 0)
    return Failed(told, SettingsWriteCause::Copy, lockPath, target, error);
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
      if (keptAside.isEmpty()) return Failed(told, SettingsWriteCause::Copy, lockPath, target, error);
    }
    for (const QString& key : keys) copy.setValue(key, read.value(key));
    change(copy);
    copy.sync();
    if (copy.status() != QSettings::NoError || !WrittenInFull(copy, folder))
      return Failed(told, SettingsWriteCause::Write, lockPath, target, 0);
  }
  // QSettings makes no file for settings left without any value (the last
  // one removed): they are an empty file, not the file as it was.
  if (!QFileInfo::exists(copyName)) {
    if (const int error = WriteNewFile(copyName, QByteArray()); error != 0)
      return Failed(told, SettingsWriteCause::Write, lockPath, target, error);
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
    return Failed(told, SettingsWriteCause::Write, lockPath, target, error);
  if (::rename(copyPath.constData(), QFile::encodeName(target).constData()) != 0)
    return Failed(told, SettingsWriteCause::Rename, lockPath, target, errno);
  if (const int error = SyncPath(targetFolder.absolutePath(), true); error != 0)
    return Failed(told, SettingsWriteCause::Rename, lockPath, targetFolder.absolutePath(), error);
  if (!keptAside.isEmpty()) {
    SettingsWriteFault fault;
    fault.cause = SettingsWriteCause::Damaged;
    fault.lockPath = lockPath;
    fault.path = target;
    fault.keptAside = keptAside;
    *told = fault;
  }
  return true;
}

}  // namespace

bool ChangeProgramSettings(const std::function<void(QSettings&)>& change) {
  ToTell told;
  const bool written = WriteSettings(change, &told);
  if (told) Tell(*told);
  return written;
}

std::optional<QString> SettingsGroupOfKey(const QString& keyPath) {
  const QStringList root = QString::fromUtf8(Z8res::_MainKey).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
  const QStringList parts = keyPath.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
  if (parts.size() < root.size()) return std::nullopt;
  // Registry key names ignore letter case.
  for (qsizetype i = 0; i < root.size(); ++i)
    if (parts[i].compare(root[i], Qt::CaseInsensitive) != 0) return std::nullopt;
  QStringList groups;
  for (qsizetype i = root.size(); i < parts.size(); ++i)
    groups += parts[i].split(QLatin1Char('/'), Qt::SkipEmptyParts);
  return groups.join(QLatin1Char('/'));
}

// ---------------------------------------------------------------- TRegReader

TRegReader::TRegReader(const QString& keyPath) : settings_(OpenProgramSettings()), group_(SettingsGroupOfKey(keyPath)) {}

TRegReader::~TRegReader() = default;

std::optional<QVariant> TRegReader::Value(const QString& name) const {
  try {
    // A file that QSettings cannot all read still gives every value it
    // could: a stray line costs that line, not what the user chose around it.
    if (!group_ || !UsableValueName(name)) return std::nullopt;
    const QString key = KeyOf(*group_, name);
    if (!settings_->contains(key)) return std::nullopt;
    QVariant value = settings_->value(key);
    if (!value.isValid()) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<int> TRegReader::IntegerValue(const QString& name) const {
  const std::optional<QVariant> value = Value(name);
  if (!value) return std::nullopt;
  // Values written in this process come back typed; values read from an INI
  // file come back as text.
  switch (value->typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
      return FromInteger(value->toLongLong());
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
      const qulonglong v = value->toULongLong();
      if (v > static_cast<qulonglong>(std::numeric_limits<int>::max())) return std::nullopt;
      return static_cast<int>(v);
    }
    case QMetaType::QString: {
      bool ok = false;
      const int v = value->toString().trimmed().toInt(&ok, 10);
      if (!ok) return std::nullopt;
      return v;
    }
    default:
      return std::nullopt;
  }
}

int TRegReader::ReadInteger(const QString& name, int defaultValue) const {
  return IntegerValue(name).value_or(defaultValue);
}

double TRegReader::ReadFloat(const QString& name, float defaultValue) const {
  const std::optional<QVariant> value = Value(name);
  if (!value || value->typeId() != QMetaType::QByteArray) return defaultValue;
  const QByteArray bytes = value->toByteArray();
  if (bytes.size() != kFloatBytes) return defaultValue;
  return std::bit_cast<double>(qFromLittleEndian<quint64>(bytes.constData()));
}

bool TRegReader::ReadBool(const QString& name, bool defaultValue) const {
  const std::optional<int> value = IntegerValue(name);
  return value ? *value != 0 : defaultValue;
}

int TRegReader::ReadColor(const QString& name, int defaultValue) const { return ReadInteger(name, defaultValue); }

QString TRegReader::ReadString(const QString& name, const QString& defaultValue) const {
  const std::optional<QVariant> value = Value(name);
  if (!value) return defaultValue;
  switch (value->typeId()) {
    case QMetaType::QString:
      return value->toString();
    // What an INI file gives back as text for a value written in this process
    // with another scalar type: the same answer before and after a restart.
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return value->toString();
    default:
      return defaultValue;
  }
}

// ---------------------------------------------------------------- TRegWriter

TRegWriter::TRegWriter(const QString& keyPath) : group_(SettingsGroupOfKey(keyPath)) {
  if (!group_) failed_ = true;
}

TRegWriter::~TRegWriter() {
  try {
    Flush();
  } catch (...) {
  }
}

void TRegWriter::Write(const QString& name, const QVariant& value) {
  if (!group_ || !UsableValueName(name)) {
    failed_ = true;
    return;
  }
  pending_.emplace_back(KeyOf(*group_, name), value);
}

void TRegWriter::WriteInteger(const QString& name, int value) { Write(name, QVariant(value)); }

void TRegWriter::WriteFloat(const QString& name, double value) {
  QByteArray bytes(kFloatBytes, '\0');
  qToLittleEndian(std::bit_cast<quint64>(value), bytes.data());
  Write(name, QVariant(bytes));
}

void TRegWriter::WriteBool(const QString& name, bool value) { Write(name, QVariant(value ? 1 : 0)); }

void TRegWriter::WriteColor(const QString& name, int value) { WriteInteger(name, value); }

void TRegWriter::WriteString(const QString& name, const QString& value) { Write(name, QVariant(value)); }

bool TRegWriter::Flush() {
  if (pending_.empty()) return !failed_;
  // Tried once: a write that failed is not tried again at destruction.
  const std::vector<std::pair<QString, QVariant>> values = std::move(pending_);
  pending_.clear();
  if (!ChangeProgramSettings([&values](QSettings& settings) {
        for (const auto& [key, value] : values) settings.setValue(key, value);
      }))
    failed_ = true;
  return !failed_;
}

// ---------------------------------------------------------------- TRegIniView

int TRegIniView::ReadInteger(const QString& section, const QString& name, int defaultValue) const {
  return TRegReader(root_ + section).ReadInteger(name, defaultValue);
}

QString TRegIniView::ReadString(const QString& section, const QString& name, const QString& defaultValue) const {
  return TRegReader(root_ + section).ReadString(name, defaultValue);
}

bool TRegIniView::WriteInteger(const QString& section, const QString& name, int value) {
  TRegWriter writer(root_ + section);
  writer.WriteInteger(name, value);
  return writer.Flush();
}

bool TRegIniView::WriteString(const QString& section, const QString& name, const QString& value) {
  TRegWriter writer(root_ + section);
  writer.WriteString(name, value);
  return writer.Flush();
}
