/*
 * Turns a failed settings write into a sentence for the user and says each sentence once. The
 * constructor registers two callbacks with the settings writer: one brings faults to Tell, the
 * other answers whether the run is ending. Tell composes the text by cause, looks it up in the set
 * of texts already told, prints it, and shows a box only where one can be shown. Said fills the
 * same set, so the finished text is the key that joins the start's own warnings to later write
 * faults.
 */
#include "app/settingsfaultteller.h"

#include <QCoreApplication>
#include <QFile>
#include <QMessageBox>
#include <QThread>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/application.h"
#include "app/formtexts.h"
#include "app/startboxes.h"
#include "platform/regreader.h"

namespace {

QString Why(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString TextOf(const SettingsWriteFault& fault) {
  switch (fault.cause) {
    case SettingsWriteCause::Lock:
      if (fault.held) return FormStr(FormText::SettingsLockHeld).arg(fault.lockPath);
      // Tested after `held` and before the error number: the system's reason is used only when
      // neither a holder nor a foreign object explains the failure.
      if (fault.takenBy != PathKind::None)
        return FormStr(FormText::SettingsWriteLockTaken).arg(fault.lockPath, NameHoldsText(fault.takenBy));
      return FormStr(FormText::SettingsWriteLockFault).arg(fault.lockPath, Why(fault.error));
    case SettingsWriteCause::Name:
      return SettingsNameFaultText(SettingsNameFault{fault.path, fault.takenBy, fault.error});
    case SettingsWriteCause::WorkFolder:
      return FormStr(FormText::SettingsWorkFolderFailed).arg(fault.path, Why(fault.error));
    case SettingsWriteCause::Copy:
      return FormStr(FormText::SettingsCopyFailed).arg(fault.path, Why(fault.error));
    case SettingsWriteCause::Write:
      // An error of 0 means the system gave no reason, so the text for a short write stands in its
      // place.
      return FormStr(FormText::SettingsWriteCut)
          .arg(fault.path, fault.error != 0 ? Why(fault.error) : FormStr(FormText::SettingsWrittenShort));
    case SettingsWriteCause::Rename:
      return FormStr(FormText::SettingsRenameFailed).arg(fault.path, Why(fault.error));
    case SettingsWriteCause::Damaged:
      return FormStr(FormText::SettingsDamagedKeptAside).arg(fault.path, fault.keptAside);
  }
  return QString();
}

}  // namespace

QString SettingsNameFaultText(const SettingsNameFault& fault) {
  // A link to nothing says where it leads: the settings on a disk that is
  // not there now, most likely, or a target removed. Read as it is written,
  // never followed; one gone meanwhile is named as what it was.
  if (fault.takenBy == PathKind::Link) {
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(QFile::encodeName(fault.path).toStdString(), ec);
    if (!ec)
      return FormStr(FormText::SettingsNameLinkNowhere).arg(fault.path, QFile::decodeName(target.c_str()));
  }
  if (fault.takenBy != PathKind::None)
    return FormStr(FormText::SettingsNameTaken).arg(fault.path, NameHoldsText(fault.takenBy));
  return FormStr(FormText::SettingsNameUnreadable).arg(fault.path, Why(fault.error));
}

SettingsWriteFaultsTold::SettingsWriteFaultsTold() {
  // Both callbacks capture `this`, so the destructor must clear them before the members go.
  SetSettingsWriteFaultHandler([this](const SettingsWriteFault& fault) { Tell(fault); });
  SetSettingsWritesEnding([this] { return ending_ || ProgramEnding(); });
}

SettingsWriteFaultsTold::~SettingsWriteFaultsTold() {
  SetSettingsWritesEnding({});
  SetSettingsWriteFaultHandler({});
}

void SettingsWriteFaultsTold::Said(const QString& text) {
  const std::lock_guard<std::mutex> hold(lock_);
  told_.insert(text);
}

void SettingsWriteFaultsTold::Tell(const SettingsWriteFault& fault) {
  const QString text = TextOf(fault);
  {
    // Lookup and insertion share one hold, so two threads meeting the same fault cannot both tell
    // it. The lock is released before the box: its nested event loop may bring another fault here,
    // and the mutex is not recursive.
    const std::lock_guard<std::mutex> hold(lock_);
    if (told_.contains(text)) return;
    told_.insert(text);
  }
  std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  if (!QCoreApplication::instance() || QThread::currentThread() != QCoreApplication::instance()->thread() ||
      ending_ || ProgramEnding())
    return;
  QMessageBox box(QMessageBox::Warning, ApplicationTitle(), text, QMessageBox::Ok);
  box.exec();
}
