// The child process of the tests that end the whole program while the network
// to its server holds (test_lostserver): only a process of its own shows the
// program's exit status and that no process is left.
// Usage: programchild <settings folder> <lock folder> <program folder>
//                     <archive window: 0, 1, read, watch, watch-check or watch-hold> [<ms>]
//   reads the server, its port, the archive's file, the user and the password
//   on its standard input, one a line (all empty: none stored, a first start);
//   runs the whole program on that archive,
//   with the archive window shown when asked; writes "running" on its standard
//   output once the main window (and the archive window) is up and connected,
//   its reading transaction open; "not connected" when it could not connect.
//   With <ms>, the user ends the program that long after "running": the
//   archive window's "Выход", then the main window's. "read" with <ms>:
//   no archive window, and that long after "running" the program reads the
//   archive as a command does (the interface thread waits on the server for
//   it). Ends as the program ends (SIGTERM, say), with the program's status.
//   "watch" tells the start-up as it goes, for the tests that end it at a given
//   moment (test_startup): "shown <class> <name>" as each window comes up, and
//   "running connected" or "running not connected" once the main window runs.
//   "watch-check" also has the system end the program in the middle of its
//   check of database support, just after the engine's first call: it says
//   "support checked" and sends itself SIGTERM. "watch-hold" holds the first
//   start's creation of its archive, once the engine has made the file, for
//   as long as the program runs, as the engine holds it in a step it cannot
//   cut (making the file, loading its modules) on a starved machine.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QSettings>
#include <QTimer>

#include "app/application.h"
#include "app/mainecgunit8.h"
#include "app/startup.h"
#include "archive/dbcreationhelper.h"
#include "archive/fbsettings.h"
#include "archive/z8datamodule.h"
#include "platform/fbdatabase.h"
#include "platform/regreader.h"
#include "platform/terminationsignals.h"
#include "platform/secretstore.h"
#include "records/archiveecg8.h"
#include "resources/z8res.h"
#include "tests/archive/archivetestenv.h"

int main(int argc, char* argv[]) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr,
                 "usage: programchild <settings folder> <lock folder> <program folder> "
                 "<0|1|read|watch|watch-check|watch-hold> [<ms>]\n");
    return 2;
  }
  std::string server, port, file, user, password;
  if (!std::getline(std::cin, server) || !std::getline(std::cin, port) || !std::getline(std::cin, file) ||
      !std::getline(std::cin, user) || !std::getline(std::cin, password)) {
    std::fprintf(stderr, "programchild: the archive's settings were not given\n");
    return 2;
  }
  // As the program's own main.
  TerminationSignals::Install();
  Z8Application app(argc, argv);
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromLocal8Bit(argv[1]));
  z8test::MemorySecretStore secrets;
  SetProgramSecretStore(&secrets);
  if (!server.empty() || !file.empty()) {
    TRegIniView ini(QString::fromUtf8(Z8res::_MainKey));
    FBSettings(server, std::stoi(port), file, user, password).Write(ini, CurrentDbSection());
  }
  // Says each window as it comes up: the test waits for the one it ends the start-up under.
  class ShownWindows : public QObject {
   public:
    bool eventFilter(QObject* watched, QEvent* event) override {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (event->type() == QEvent::Show && widget && widget->isWindow()) {
        std::printf("shown %s %s\n", widget->metaObject()->className(), qPrintable(widget->objectName()));
        std::fflush(stdout);
      }
      return false;
    }
  } shownWindows;
  const std::string mode = argv[4];
  const bool watch = mode == "watch" || mode == "watch-check" || mode == "watch-hold";
  if (watch) {
    if (mode == "watch-hold")
      DbCreationHelper::SetAfterMaking([] {
        for (;;) ::pause();
      });
    app.installEventFilter(&shownWindows);
    StartupOptions options;
    options.instanceKey = QStringLiteral("z8programchild");
    options.lockFolder = QString::fromLocal8Bit(argv[2]);
    options.programPath = QString::fromLocal8Bit(argv[3]) + QStringLiteral("/Zelmora8");
    options.deviceSources = [] { return DeviceSources{}; };
    if (mode == "watch-check")
      options.databaseSupported = [] {
        const bool supported = DatabaseSupportUsable();
        std::printf("support checked\n");
        std::fflush(stdout);
        ::kill(::getpid(), SIGTERM);
        return supported;
      };
    options.whenRunning = [](TMainECGForm8&) {
      std::printf(Z8DataModule && Z8DataModule->Connected() ? "running connected\n" : "running not connected\n");
      std::fflush(stdout);
    };
    const int status = RunZelmora8(options);
    app.removeEventFilter(&shownWindows);
    SetProgramSecretStore(nullptr);
    return EndDatabaseEngine(status);
  }
  const bool showArchive = mode == "1";
  const bool read = mode == "read";
  const int exitAfterMs = argc == 6 && !read ? std::stoi(argv[5]) : -1;
  const int readAfterMs = argc == 6 && read ? std::stoi(argv[5]) : -1;
  StartupOptions options;
  options.instanceKey = QStringLiteral("z8programchild");
  options.lockFolder = QString::fromLocal8Bit(argv[2]);
  options.programPath = QString::fromLocal8Bit(argv[3]) + QStringLiteral("/Zelmora8");
  options.databaseSupported = [] { return true; };
  options.deviceSources = [] { return DeviceSources{}; };
  options.whenRunning = [showArchive, exitAfterMs, readAfterMs](TMainECGForm8& form) {
    auto say = [&form, exitAfterMs, readAfterMs] {
      if (readAfterMs >= 0)
        QTimer::singleShot(readAfterMs, &form, [] {
          if (!Z8DataModule) return;
          try {
            Z8DataModule->CountPatients();
          } catch (const std::exception&) {
            // A read cut by the program's end.
          }
        });
      if (exitAfterMs >= 0)
        QTimer::singleShot(exitAfterMs, &form, [&form] {
          if (ArchiveECG8Form && ArchiveECG8Form->isVisible()) ArchiveECG8Form->ExitExecute();
          QTimer::singleShot(0, &form, [&form] { form.Exit->trigger(); });
        });
      // Only a program connected to its archive has a connection to end. Its
      // reading transaction is open, as after any read of the lists.
      const bool connected = Z8DataModule && Z8DataModule->Connected();
      if (connected) Z8DataModule->CountPatients();
      std::printf(connected && Z8DataModule->TransactionRO.Active() ? "running\n" : "not connected\n");
      std::fflush(stdout);
    };
    if (!showArchive) {
      say();
      return;
    }
    auto* poll = new QTimer(&form);
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [poll, say] {
      if (!ArchiveECG8Form || !ArchiveECG8Form->isVisible()) return;
      poll->stop();
      say();
    });
    poll->start();
    // Posted: the window runs its own loop, which the program's end ends.
    QTimer::singleShot(0, &form, [&form] { form.Archive->trigger(); });
  };
  const int status = RunZelmora8(options);
  SetProgramSecretStore(nullptr);
  return EndDatabaseEngine(status);
}
