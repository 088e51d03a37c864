#include "platform/regreader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>
#include <QThread>
#include <QtEndian>
#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>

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

// Whether a lock file's text names its holder as QLockFile writes it: the
// process number, the program, the host, a line each.
bool NamesAHolder(const QByteArray& text) {
  const QList<QByteArray> lines = text.split('\n');
  if (lines.size() < 3) return false;
  bool number = false;
  return lines[0].toLongLong(&number) > 0 && number;
}

}  // namespace

QString SettingsLockPath() { return OpenProgramSettings()->fileName() + QStringLiteral(".lock"); }

bool RemoveUnwrittenSettingsLock(std::chrono::milliseconds moment) {
  const QString name = SettingsLockPath();
  const QByteArray native = QFile::encodeName(name);
  for (bool waited = false;; waited = true) {
    // Looked at first, and opened so that nothing at the name can hold the
    // open (a FIFO swapped in meanwhile) nor lead elsewhere (a link).
    struct stat there {};
    if (::lstat(native.constData(), &there) != 0 || !S_ISREG(there.st_mode)) return false;
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    QFile lock;
    if (!lock.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
      ::close(fd);
      return false;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) return false;
    if (NamesAHolder(lock.read(4096))) return false;
    const QDateTime made = QFileInfo(name).lastModified().toUTC();
    lock.close();
    const qint64 age = made.msecsTo(QDateTime::currentDateTimeUtc());
    if (waited || age >= moment.count()) return QFile::remove(name);
    QThread::msleep(static_cast<unsigned long>(std::clamp<qint64>(moment.count() - age, 0, moment.count())));
  }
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

TRegWriter::TRegWriter(const QString& keyPath) : settings_(OpenProgramSettings()), group_(SettingsGroupOfKey(keyPath)) {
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
  settings_->setValue(KeyOf(*group_, name), value);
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
  settings_->sync();
  return !failed_ && settings_->status() == QSettings::NoError;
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
