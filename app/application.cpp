#include "app/application.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

namespace {
int languageId = 1049;
QString programPath;
QString helpFile;
QString title;
bool terminateRequested = false;
int terminateExitCode = 0;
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
  // Only running loops are ended: an exit asked for with none running would
  // end the next one at once, before it showed anything.
  if (QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(exitCode);
}
bool TerminateRequested() { return terminateRequested; }
int TerminateExitCode() { return terminateExitCode; }
void ClearTerminateRequest() {
  terminateRequested = false;
  terminateExitCode = 0;
}
