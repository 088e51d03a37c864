#include "app/application.h"

#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <QWidget>

namespace {
int languageId = 1049;
QString programPath;
QString helpFile;
QString title;
bool terminateRequested = false;
int terminateExitCode = 0;
bool quitUnderWay = false;

// Once the end is asked for, a window that comes up after it (a box of the
// start-up, a wait window, the main window) ends its own event loop at once:
// a request that came while no loop ran, or before that window's loop began,
// would otherwise leave the program waiting on it.
class EndLoopsOfLaterWindows : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && terminateRequested && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow())
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [] { QCoreApplication::exit(terminateExitCode); }, Qt::QueuedConnection);
    return false;
  }
};
QPointer<EndLoopsOfLaterWindows> laterWindows;
}  // namespace

int LanguageIdentifier() { return languageId; }
void SetLanguageIdentifier(int id) { languageId = id; }

QString ProgramPath() { return programPath.isEmpty() ? QCoreApplication::applicationFilePath() : programPath; }
QString ProgramFolder() {
  return programPath.isEmpty() ? QCoreApplication::applicationDirPath() : QFileInfo(programPath).absolutePath();
}
void SetProgramPath(const QString& path) { programPath = path; }

QString UserDataFolder() {
  // Built from the generic location, so that it does not depend on which
  // application object (the program's or a test's) names the application.
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  return QDir(base).filePath(QStringLiteral("Zelmora/Zelmora8"));
}

QString ApplicationHelpFile() { return helpFile; }
void SetApplicationHelpFile(const QString& file) { helpFile = file; }

QString ApplicationTitle() { return title.isEmpty() ? QCoreApplication::applicationName() : title; }
void SetApplicationTitle(const QString& t) { title = t; }

void RequestTerminate(int exitCode) {
  terminateRequested = true;
  terminateExitCode = exitCode;
  if (!laterWindows && QCoreApplication::instance()) {
    laterWindows = new EndLoopsOfLaterWindows;
    laterWindows->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(laterWindows);
  }
  // Only running loops are ended: an exit asked for with none running would
  // end the next one at once, before it showed anything.
  if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(exitCode);
}
bool TerminateRequested() { return terminateRequested; }
int TerminateExitCode() { return terminateExitCode; }
void ClearTerminateRequest() {
  terminateRequested = false;
  terminateExitCode = 0;
  quitUnderWay = false;
  delete laterWindows;
}

void NoteQuit() {
  // A quit taken where no loop runs ends none: the next loop runs as usual.
  if (QThread::currentThread()->loopLevel() > 0) quitUnderWay = true;
}
void NoteLoopsReturned() {
  if (QThread::currentThread()->loopLevel() == 0) quitUnderWay = false;
}
bool ProgramEnding() {
  return terminateRequested || (quitUnderWay && QThread::currentThread()->loopLevel() > 0);
}
