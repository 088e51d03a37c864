/*
 * Builds the start's modal boxes and fills its splash, and words a path's kind for use inside
 * other sentences. Each box runs its own event loop, so the caller goes on only once it is
 * dismissed.
 */
#include "app/startboxes.h"

#include <QMessageBox>
#include <QSize>
#include <QSplashScreen>

#include "app/application.h"
#include "app/formtexts.h"
#include "app/restext.h"
#include "app/titlepicture.h"
#include "resources/z8res.h"

void ShowStartupError(const QString& what) {
  // `what` may be empty, as for an exception of unknown type; the sentence then stands without a
  // reason.
  QMessageBox box(QMessageBox::Critical, ApplicationTitle(), FormStr(FormText::StartupError).arg(what),
                  QMessageBox::Ok);
  box.exec();
}

void ShowStartupWarning(const QString& text) {
  QMessageBox box(QMessageBox::Warning, ResStr(Z8res::_Caption), text, QMessageBox::Ok);
  box.exec();
}

void SetUpSplash(QSplashScreen& splash, const QString& text) {
  splash.setPixmap(MakeTitlePicture(ResStr(Z8res::_Caption), QSize(480, 270)));
  splash.showMessage(text, Qt::AlignBottom | Qt::AlignHCenter, Qt::darkBlue);
}

QString NameHoldsText(PathKind kind) {
  switch (kind) {
    case PathKind::Folder: return FormStr(FormText::NameHoldsFolder);
    case PathKind::File: return FormStr(FormText::NameHoldsFile);
    case PathKind::Link: return FormStr(FormText::NameHoldsLink);
    case PathKind::Fifo: return FormStr(FormText::NameHoldsFifo);
    case PathKind::Socket: return FormStr(FormText::NameHoldsSocket);
    case PathKind::Device: return FormStr(FormText::NameHoldsDevice);
    // Listed rather than left to a default, so that a compiler can warn when a new kind has no
    // words.
    case PathKind::None:
    case PathKind::Unknown: break;
  }
  return QString();
}
