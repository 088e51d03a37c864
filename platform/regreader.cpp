#include "platform/regreader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QtEndian>
#include <atomic>
#include <bit>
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

std::unique_ptr<QSettings> OpenProgramSettings() {
  auto settings = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                              QStringLiteral("Zelmora"), QStringLiteral("Zelmora8"));
  settings->setFallbacksEnabled(false);
  return settings;
}

namespace {

// The settings' lock beside `file`, the settings' file (a link at the
// settings' name included: the lock is the name's, wherever it leads).
QString LockPathOf(const QFileInfo& file) { return file.absoluteFilePath() + QStringLiteral(".lock"); }

}  // namespace

QString SettingsLockPath() { return LockPathOf(QFileInfo(OpenProgramSettings()->fileName())); }

namespace {

constexpr int kSettingsLockWaitMs = 2000;

std::mutex faultHandlerLock;
std::function<void(const SettingsWriteFault&)> faultHandler;
// A write found the lock held all through its wait: the writes after it do
// not wait again (a program's end writes many), until one takes the lock.
std::atomic<bool> lockHeldLastTime{false};

bool TellFault(const OwnLockFile& lock, OwnLockFile::State state) {
  SettingsWriteFault fault;
  fault.lockPath = lock.Path();
  fault.held = state == OwnLockFile::State::HeldElsewhere;
  fault.takenBy = lock.TakenBy();
  fault.error = lock.Error();
  std::function<void(const SettingsWriteFault&)> handler;
  {
    const std::lock_guard<std::mutex> hold(faultHandlerLock);
    handler = faultHandler;
  }
  if (handler) handler(fault);
  return false;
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

bool ChangeProgramSettings(const std::function<void(QSettings&)>& change) {
  const QFileInfo file(OpenProgramSettings()->fileName());
  QDir().mkpath(file.absolutePath());
  OwnLockFile lock(LockPathOf(file));
  const OwnLockFile::State state = lock.TryLock(lockHeldLastTime ? 0 : kSettingsLockWaitMs);
  lockHeldLastTime = state == OwnLockFile::State::HeldElsewhere;
  if (state != OwnLockFile::State::Locked) return TellFault(lock, state);
  // A link at the settings' name is written through, as QSettings does: the
  // file is written in its target's folder.
  const QString target = file.isSymLink() && !file.canonicalFilePath().isEmpty() ? file.canonicalFilePath()
                                                                                : file.absoluteFilePath();
  const QDir targetFolder = QFileInfo(target).absoluteDir();
  RemoveLeftWriteFolders(targetFolder, file.fileName());

  // Written whole in a folder of this write's own, and then put in the
  // settings' place at once: QSettings writes under a lock file beside the
  // file it writes, and that one lies in this folder, which nobody else knows.
  QByteArray folderName =
      QFile::encodeName(targetFolder.filePath(WriteFolderPrefix(file.fileName()) + QStringLiteral("XXXXXX")));
  if (!::mkdtemp(folderName.data())) return false;
  const QString folder = QFile::decodeName(folderName);
  bool written = false;
  {
    const QString copyName = QDir(folder).filePath(file.fileName());
    // The file's bytes as the last writer left them, copied under the lock,
    // not read through this process's QSettings: those keep what they read
    // of the file with its size and time, taken apart from the read, and a
    // write of another process that comes between leaves them an older
    // content under the newer file's stamps, taken for the file as it stands
    // (whatever that write added, then lost).
    written = !QFileInfo::exists(target) || QFile::copy(target, copyName);
    if (written) {
      QSettings copy(copyName, QSettings::IniFormat);
      // One that cannot be read is not written over with what this write
      // alone holds.
      written = copy.status() == QSettings::NoError;
      if (written) {
        change(copy);
        copy.sync();
        written = copy.status() == QSettings::NoError;
      }
    }
    // QSettings makes no file for settings left without any value (the last
    // one removed): they are an empty file, not the file as it was.
    if (written && !QFileInfo::exists(copyName)) written = QFile(copyName).open(QIODevice::WriteOnly);
    struct stat kept {};
    if (written && ::stat(QFile::encodeName(target).constData(), &kept) == 0) {
      const QByteArray copyPath = QFile::encodeName(copyName);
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
    written = written && ::rename(QFile::encodeName(copyName).constData(), QFile::encodeName(target).constData()) == 0;
  }
  QDir(folder).removeRecursively();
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
    if (!group_ || !UsableValueName(name) || settings_->status() != QSettings::NoError) return std::nullopt;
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
