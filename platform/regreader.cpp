#include "platform/regreader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSettings>
#include <QStringList>
#include <QtEndian>
#include <atomic>
#include <bit>
#include <chrono>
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

bool LockFailed(ToTell* told, const OwnLockFile& lock, OwnLockFile::State state) {
  SettingsWriteFault fault;
  fault.lockPath = lock.Path();
  fault.held = state == OwnLockFile::State::HeldElsewhere;
  fault.takenBy = lock.TakenBy();
  fault.error = lock.Error();
  *told = fault;
  return false;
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

  const bool written = WriteSettingsFile(file, change, told);
  if (*told) (*told)->lockPath = lockPath;
  return written;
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
