#include "app/enginelocks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cstring>

#include "app/application.h"
#include "app/formtexts.h"
#include "app/startboxes.h"
#include "app/startup.h"
#include "platform/fbdatabase.h"
#include "platform/languagemodule.h"
#include "platform/regreader.h"

namespace {

// The program's own folder for its engine's lock files that could not be
// used (KeepTheEngineLocksApart), and why as an errno value; no path when it
// could, or was not needed. The engine's lock folder is the process's.
struct EngineLockFolderFault {
  QString path;
  int error = 0;
} engineLockFolderFault;

// Why the engine's settings could not be read (KeepTheEngineLocksApart), its
// lock folder then the shared one; None when they were read.
FbEngineSettingsFault engineSettingsFault = FbEngineSettingsFault::None;

// Why that folder could not be used, as what lies at its name says it.
QString EngineLockFolderReason(const EngineLockFolderFault& fault) {
  const PathKind kind = KindAt(fault.path);
  if (kind != PathKind::Folder && kind != PathKind::None && kind != PathKind::Unknown) return NameHoldsText(kind);
  struct stat there {};
  if (kind == PathKind::Folder && ::lstat(QFile::encodeName(fault.path).constData(), &there) == 0) {
    if (there.st_uid != ::geteuid()) return FormStr(FormText::NameHoldsOthersFolder);
    if ((there.st_mode & (S_IRWXG | S_IRWXO)) != 0) return FormStr(FormText::NameHoldsOpenFolder);
  }
  return QString::fromLocal8Bit(std::strerror(fault.error));
}

}  // namespace

RuntimeFolder ProgramRuntimeFolder() {
  return UserRuntimeFolder(QDir(UserDataFolder()).filePath(QStringLiteral("run")));
}

void KeepTheEngineLocksApart() {
  engineLockFolderFault = {};
  engineSettingsFault = FbEngineSettingsFault::None;
  // A folder that the environment names is used as it is.
  if (!qEnvironmentVariableIsEmpty("FIREBIRD_LOCK")) return;
  const RuntimeFolder runtime = ProgramRuntimeFolder();
  // The start ends then, saying why.
  if (runtime.path.isEmpty()) return;
  int error = 0;
  const QString name = QStringLiteral("Zelmora8-engine");
  const QString folder = OwnerOnlySubfolder(runtime.path, name, &error);
  const FbArchiveSharingRead sharing = FbReadArchiveSharing();
  if (!folder.isEmpty()) {
    KeepEngineLocksApart(QFile::encodeName(folder).toStdString(), sharing);
  } else {
    // An engine that shares archives between processes keeps the shared
    // folder in any case; one that keeps them to itself would have used this.
    if (sharing.OneProcess()) engineLockFolderFault = {QDir(runtime.path).filePath(name), error};
  }
  // Settings that could not be read leave the shared folder, safe for an
  // engine of either kind; the start says so.
  engineSettingsFault = sharing.fault;
}

QString EngineLockFolderUnusableText() {
  if (engineLockFolderFault.path.isEmpty()) return QString();
  return FormStr(FormText::EngineLockFolderUnusable)
      .arg(engineLockFolderFault.path, EngineLockFolderReason(engineLockFolderFault));
}

void WarnIfEngineSettingsUnread() {
  if (engineSettingsFault == FbEngineSettingsFault::None) return;
  const QString why = [] {
    switch (engineSettingsFault) {
      case FbEngineSettingsFault::NoAnswer:
        return FormStr(FormText::EngineModeNoAnswer).arg(kFbEngineModeReadSeconds);
      case FbEngineSettingsFault::Ended:
        return FormStr(FormText::EngineModeEnded);
      default:
        return FormStr(FormText::EngineModeNoProcess);
    }
  }();
  ShowStartupWarning(FormStr(FormText::EngineModeUnread).arg(why));
}
