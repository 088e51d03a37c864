// The child process of the tests that end the whole program while the network
// to its server holds (test_lostserver): only a process of its own shows the
// program's exit status and that no process is left.
// Usage: programchild <settings folder> <lock folder> <program folder> <archive window: 0 or 1>
//   reads the server, its port, the archive's file, the user and the password
//   on its standard input, one a line; runs the whole program on that archive,
//   with the archive window shown when asked; writes "running" on its standard
//   output once the main window (and the archive window) is up. Ends as the
//   program ends (SIGTERM, say), with the program's status.

#include <cstdio>
#include <iostream>
#include <string>

#include <QApplication>
#include <QSettings>
#include <QTimer>

#include "app/application.h"
#include "app/mainecgunit8.h"
#include "app/startup.h"
#include "archive/fbsettings.h"
#include "platform/fbdatabase.h"
#include "platform/regreader.h"
#include "platform/secretstore.h"
#include "records/archiveecg8.h"
#include "resources/z8res.h"
#include "tests/archive/archivetestenv.h"

int main(int argc, char* argv[]) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: programchild <settings folder> <lock folder> <program folder> <0|1>\n");
    return 2;
  }
  std::string server, port, file, user, password;
  if (!std::getline(std::cin, server) || !std::getline(std::cin, port) || !std::getline(std::cin, file) ||
      !std::getline(std::cin, user) || !std::getline(std::cin, password)) {
    std::fprintf(stderr, "programchild: the archive's settings were not given\n");
    return 2;
  }
  Z8Application app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromLocal8Bit(argv[1]));
  z8test::MemorySecretStore secrets;
  SetProgramSecretStore(&secrets);
  {
    TRegIniView ini(QString::fromUtf8(Z8res::_MainKey));
    FBSettings(server, std::stoi(port), file, user, password).Write(ini, CurrentDbSection());
  }
  const bool showArchive = std::string(argv[4]) == "1";
  StartupOptions options;
  options.instanceKey = QStringLiteral("z8programchild");
  options.lockFolder = QString::fromLocal8Bit(argv[2]);
  options.programPath = QString::fromLocal8Bit(argv[3]) + QStringLiteral("/Zelmora8");
  options.databaseSupported = [] { return true; };
  options.deviceSources = [] { return DeviceSources{}; };
  options.whenRunning = [showArchive](TMainECGForm8& form) {
    auto say = [] {
      std::printf("running\n");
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
  FbShutdown();
  return status;
}
