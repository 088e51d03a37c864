#include "app/settingsfaultteller.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>
#include <cstdio>
#include <cstring>

#include "app/application.h"
#include "app/formtexts.h"
#include "app/startboxes.h"
#include "platform/regreader.h"

SettingsWriteFaultsTold::SettingsWriteFaultsTold() {
  SetSettingsWriteFaultHandler([this](const SettingsWriteFault& fault) { Tell(fault); });
}

SettingsWriteFaultsTold::~SettingsWriteFaultsTold() { SetSettingsWriteFaultHandler({}); }

void SettingsWriteFaultsTold::Tell(const SettingsWriteFault& fault) {
  QString text;
  if (fault.held)
    text = FormStr(FormText::SettingsLockHeld).arg(fault.lockPath);
  else if (fault.takenBy != PathKind::None)
    text = FormStr(FormText::SettingsWriteLockTaken).arg(fault.lockPath, NameHoldsText(fault.takenBy));
  else
    text = FormStr(FormText::SettingsWriteLockFault)
               .arg(fault.lockPath, QString::fromLocal8Bit(std::strerror(fault.error)));
  {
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
