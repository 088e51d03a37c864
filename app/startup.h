#pragma once
// Start-up of the program: one copy per user, Firebird database support, the
// language, the long-lived windows and the archive, then the event loop.

#include <QApplication>
#include <QString>
#include <chrono>
#include <functional>

#include "app/mainecgunit8.h"

class TZ8DataModule;

// The application object: an error thrown out of an event handler is shown to
// the user instead of ending the program.
class Z8Application : public QApplication {
 public:
  Z8Application(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
  // The application's event loop, as QApplication::exec; a quit that ended
  // it is over once it has returned (ProgramEnding), whenever Qt emits
  // aboutToQuit.
  static int exec();
};

// Shows an error that escaped an event handler: while the program starts, as
// "Ошибка при запуске программы:" and the message; once it runs, the message
// alone (empty: a text saying the error is unexpected).
void ShowUnhandledError(const QString& what, const QString& detail = QString());

struct StartupOptions {
  QString instanceKey;  // empty: one copy per user
  QString lockFolder;   // of the lock and the socket; empty: the user's runtime folder
  QString programPath;  // empty: the running program's file
  // Whether database support is usable; empty: ask the engine that the stored
  // settings name.
  std::function<bool()> databaseSupported;
  // Where the main window finds devices; empty: the system's.
  std::function<DeviceSources()> deviceSources;
  // Called once the event loop runs, with the main window (tests look and close).
  std::function<void(TMainECGForm8&)> whenRunning;
  // Called with the data module once it is made, before its first connection
  // (tests shorten its guard's waits).
  std::function<void(TZ8DataModule&)> whenModuleMade;
  // How long a start waits for the previous run to end before it says that
  // the run has not ended: an end takes seconds, on a loaded machine too.
  std::chrono::milliseconds previousRunWait{10000};
};

// Runs the program in the application object that exists; returns the exit
// status: 0 after a normal end (and for a later start, which only brings the
// first copy forward or says what that copy is doing), non-zero when the
// program could not start or was aborted (a previous run that did not end
// within the wait included, and a first copy that runs and cannot be reached).
int RunZelmora8(const StartupOptions& options = {});

// The program's first step, before its engine's first call and while it has
// one thread: its embedded engine keeps its lock files in a folder of the
// user's own, apart from those that the engine's other processes share
// (KeepEngineLocksApart), unless the environment names a folder. Where that
// folder cannot be used (a link or a file holds its name, another user's
// folder, ...) and the engine would have used it, the engine is left on
// nothing: RunZelmora8 then names the folder and why, and ends, instead of
// starting on the shared folder.
void KeepTheEngineLocksApart();

// The program's main: its engine's lock folder (KeepTheEngineLocksApart),
// the system's requests to end (TerminationSignals::Install), the
// application object, the start, and the engine's end; returns the process's
// status. `start` runs the start with the application object made (a test's
// own options, say); empty: RunZelmora8() as the program starts.
int Zelmora8Main(int argc, char* argv[], const std::function<int(Z8Application&)>& start = {});

// Whether Firebird database support is installed here: the client library
// loads and its embedded engine answers, whatever archive the settings name.
bool DatabaseSupportUsable();

// The program's last step, after RunZelmora8 (its windows closed and its
// settings saved by then): shuts the database engine down and returns
// `status`. A creation let go at the end may still be inside the engine on a
// thread of its own; the engine is then neither shut down under it nor torn
// down with the process's static objects: the process ends here, at once,
// with `status`.
int EndDatabaseEngine(int status);
