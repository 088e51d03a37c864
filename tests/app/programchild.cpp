// The child process of the tests that end the whole program while the network
// to its server holds (test_lostserver_commands): only a process of its own shows the
// program's exit status and that no process is left.
// Usage: programchild <settings folder> <lock folder> <program folder>
//                     <archive window: 0, 1, read, watch, watch-check, watch-hold,
//                      watch-later, watch-cover, create or close> [<ms> or <how>]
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
//   cut (making the file, loading its modules) on a starved machine; it says
//   "creation held" as the hold begins.
//   In every "watch" mode a message box says "box <its text>" as it comes up
//   (its lines joined by spaces), and the first is saved as a picture where
//   the environment's Z8_CHILD_BOX_PICTURE names a file; where the
//   environment sets Z8_CHILD_ANSWER_BOXES, each box is then answered, as a
//   user reads it and goes on. Z8_CHILD_ENGINE_MODE_READ ("no-process" or
//   "no-answer") has the read of the engine's settings fail so, in every
//   mode. "watch-later" is
//   a later start whose process is up before it starts: it says "waiting"
//   and starts the program once it gets SIGUSR1, so that its request comes
//   at the moment the test picks. "watch-cover" covers each message box with
//   a window of its own once the box is up, as another program's window
//   covers it, says "covered" once the cover is the active window, and says
//   "active <class> <name>" as each window becomes the active one after that.
//   "create" runs only the settings window's "Создать" of the local archive
//   named on its standard input (its user and password too, nothing stored),
//   with the program folder's upgrade files: it says "creating" as it presses
//   the button, then what each box says ("box <text>") as it comes up, and
//   ends once the window is done. The watching modes say a box's text so too.
//   "close" with <how> (title, exit, quit or quit-open): the user closes
//   the program while "Архив" waits on the server. It says "running" as mode
//   0 does, and gives "Архив" once it gets SIGUSR1 (the test holds the
//   network first); once the waiting line shows it says "waiting", and 0.8 s
//   into the wait the end is asked for: the main window's title bar close
//   ("title") or a click on its "Выход" ("exit"), as the window system hands
//   them over, or the desktop's session ending (the application is told to
//   quit: "quit"); it says "asked", then "held in the wait" once the end
//   is pending in the wait, or "the wait over before the end was held" when
//   it came only after it. "quit-open" has no wait: the session ends
//   once the archive window is up. Meanwhile it says "shown <class> <name>" as each window comes up,
//   "box <text>" for a message box, and "hidden main window" (with " in a
//   wait" while the program waits on the server) as the main window goes.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <string>
#include <utility>

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "app/application.h"
#include "app/dbsettingsform.h"
#include "app/mainecgunit8.h"
#include "app/progressform.h"
#include "app/serverwait.h"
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

// The start's options every mode shares: the folders the test gave, no
// devices, database support taken as usable.
StartupOptions ChildOptions(const QString& instanceKey, char* argv[]) {
  StartupOptions options;
  options.instanceKey = instanceKey;
  options.lockFolder = QString::fromLocal8Bit(argv[2]);
  options.programPath = QString::fromLocal8Bit(argv[3]) + QStringLiteral("/Zelmora8");
  options.databaseSupported = [] { return true; };
  options.deviceSources = [] { return DeviceSources{}; };
  return options;
}

namespace {

// The archive's settings as the standard input gives them: the server, its
// port, the file, the user and the password.
struct ArchiveInput {
  std::string server, port, file, user, password;
};

// The mode's start, once the application object is made; its status.
int RunMode(Z8Application& app, int argc, char* argv[], const std::string& mode, const ArchiveInput& input,
            sigset_t later);

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr,
                 "usage: programchild <settings folder> <lock folder> <program folder> "
                 "<0|1|read|watch|watch-check|watch-hold|watch-later|watch-cover|create|close> [<ms>|<how>]\n");
    return 2;
  }
  std::string server, port, file, user, password;
  if (!std::getline(std::cin, server) || !std::getline(std::cin, port) || !std::getline(std::cin, file) ||
      !std::getline(std::cin, user) || !std::getline(std::cin, password)) {
    std::fprintf(stderr, "programchild: the archive's settings were not given\n");
    return 2;
  }
  const std::string mode = argv[4];
  // Held for every thread the process makes, so that only the wait below takes it.
  sigset_t later;
  sigemptyset(&later);
  sigaddset(&later, SIGUSR1);
  if (mode == "watch-later" || mode == "close") ::pthread_sigmask(SIG_BLOCK, &later, nullptr);
  if (const std::string fail = qEnvironmentVariable("Z8_CHILD_ENGINE_MODE_READ").toStdString(); !fail.empty())
    FailEngineSettingsReadForTests(fail == "no-process" ? FbEngineSettingsFault::NoProcess
                                   : fail == "ended"    ? FbEngineSettingsFault::Ended
                                                        : FbEngineSettingsFault::NoAnswer);
  // Through the program's own main: the engine's lock folder (a test's
  // FIREBIRD_LOCK is kept), the system's requests to end, the application
  // object, then this mode's start, then the engine's end.
  return Zelmora8Main(argc, argv, [&](Z8Application& app) {
    return RunMode(app, argc, argv, mode, {server, port, file, user, password}, later);
  });
}

namespace {

int RunMode(Z8Application& app, int argc, char* argv[], const std::string& mode, const ArchiveInput& input,
            sigset_t later) {
  const auto& [server, port, file, user, password] = input;
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromLocal8Bit(argv[1]));
  z8test::MemorySecretStore secrets;
  SetProgramSecretStore(&secrets);
  if (mode == "create") {
    SetProgramPath(QString::fromLocal8Bit(argv[3]) + QStringLiteral("/Zelmora8"));
    // Each box says its text and is answered, as a user reads it and goes on.
    class Boxes : public QObject {
     public:
      bool eventFilter(QObject* watched, QEvent* event) override {
        auto* box = qobject_cast<QMessageBox*>(watched);
        if (event->type() == QEvent::Show && box) {
          std::printf("box %s\n", qPrintable(box->text().replace('\n', ' ')));
          std::fflush(stdout);
          QTimer::singleShot(0, box, [box] { box->done(0); });
        }
        return false;
      }
    } boxes;
    app.installEventFilter(&boxes);
    int status = 0;
    {
      TDbSettingsForm form(nullptr);
      form.mode = dsmCreate;
      form.Initialize();
      form.CheckBoxLocal->setChecked(true);
      form.FilenameDatabase->setText(QString::fromStdString(file));
      form.EditUserName->setText(QString::fromStdString(user));
      form.EditPassword->setText(QString::fromStdString(password));
      std::printf("creating\n");
      std::fflush(stdout);
      form.SBOKClick();
      status = form.result() == 0 ? 1 : 0;
    }
    app.removeEventFilter(&boxes);
    SetProgramSecretStore(nullptr);
    return status;
  }
  if (!server.empty() || !file.empty()) {
    TRegIniView ini(QString::fromUtf8(Z8res::_MainKey));
    FBSettings(server, std::stoi(port), file, user, password).Write(ini, CurrentDbSection());
  }
  // The copies of one test meet, those of tests that run beside it do not:
  // the lock and the socket lie in the test's folder.
  const QString instanceKey =
      QStringLiteral("z8programchild-%1").arg(std::hash<std::string>{}(argv[2]), 0, 16);
  // Says each window as it comes up: the test waits for the one it ends the
  // start-up under, and reads what a box says.
  class ShownWindows : public QObject {
   public:
    bool eventFilter(QObject* watched, QEvent* event) override {
      auto* widget = qobject_cast<QWidget*>(watched);
      if (!widget || !widget->isWindow()) return false;
      if (event->type() == QEvent::WindowActivate && covered) {
        std::printf("active %s %s\n", widget->metaObject()->className(), qPrintable(widget->objectName()));
        std::fflush(stdout);
      }
      if (event->type() != QEvent::Show) return false;
      std::printf("shown %s %s\n", widget->metaObject()->className(), qPrintable(widget->objectName()));
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (box) std::printf("box %s\n", qPrintable(box->text().replace('\n', ' ')));
      std::fflush(stdout);
      if (!box) return false;
      QPointer<QMessageBox> shown(box);
      if (!picture.isEmpty())
        QTimer::singleShot(0, box, [this, shown] {
          if (!shown || picture.isEmpty()) return;
          // Named once whole: the test reads it as soon as it is there.
          const QString whole = std::exchange(picture, QString());
          if (shown->grab().save(whole + ".part", "PNG")) QFile::rename(whole + ".part", whole);
        });
      if (answer) QTimer::singleShot(0, box, [shown] { if (shown) shown->done(0); });
      if (cover) QTimer::singleShot(0, box, [this] { Cover(); });
      return false;
    }
    // A window over the box that takes the activation from it.
    void Cover() {
      if (!coverWindow) {
        coverWindow = new QWidget;
        coverWindow->setObjectName("Cover");
        coverWindow->resize(800, 600);
      }
      coverWindow->show();
      coverWindow->raise();
      coverWindow->activateWindow();
      auto* poll = new QTimer(coverWindow);
      poll->setInterval(20);
      QObject::connect(poll, &QTimer::timeout, [this, poll] {
        if (QApplication::activeWindow() != coverWindow) return;
        poll->deleteLater();
        covered = true;
        std::printf("covered\n");
        std::fflush(stdout);
      });
      poll->start();
    }
    QString picture = qEnvironmentVariable("Z8_CHILD_BOX_PICTURE");
    bool answer = !qEnvironmentVariableIsEmpty("Z8_CHILD_ANSWER_BOXES");
    bool cover = false;
    bool covered = false;
    QWidget* coverWindow = nullptr;
  } shownWindows;
  shownWindows.cover = mode == "watch-cover";
  const bool watch = mode == "watch" || mode == "watch-check" || mode == "watch-hold" || mode == "watch-later" ||
                     mode == "watch-cover";
  if (watch) {
    if (mode == "watch-hold")
      DbCreationHelper::SetAfterMaking([] {
        std::printf("creation held\n");
        std::fflush(stdout);
        for (;;) ::pause();
      });
    app.installEventFilter(&shownWindows);
    StartupOptions options = ChildOptions(instanceKey, argv);
    if (mode == "watch-check")
      options.databaseSupported = [] {
        const bool supported = DatabaseSupportUsable();
        std::printf("support checked\n");
        std::fflush(stdout);
        ::kill(::getpid(), SIGTERM);
        return supported;
      };
    else
      options.databaseSupported = nullptr;  // the program's own check, as a user's start makes it
    options.whenRunning = [](TMainECGForm8&) {
      std::printf(Z8DataModule && Z8DataModule->Connected() ? "running connected\n" : "running not connected\n");
      std::fflush(stdout);
    };
    if (mode == "watch-later") {
      std::printf("waiting\n");
      std::fflush(stdout);
      int signalNumber = 0;
      ::sigwait(&later, &signalNumber);
    }
    const int status = RunZelmora8(options);
    app.removeEventFilter(&shownWindows);
    delete shownWindows.coverWindow;
    SetProgramSecretStore(nullptr);
    return status;
  }
  if (mode == "close") {
    const std::string how = argc == 6 ? argv[5] : "";
    // What the user sees, said as it comes.
    class Watch : public QObject {
     public:
      explicit Watch(std::string how) : how_(std::move(how)) {}
      bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || !widget->isWindow()) return false;
        if (event->type() == QEvent::Hide && widget == MainECGForm8) {
          std::printf("hidden main window%s\n", WaitingOnServer() ? " in a wait" : "");
          std::fflush(stdout);
        }
        if (event->type() != QEvent::Show) return false;
        std::printf("shown %s %s\n", widget->metaObject()->className(), qPrintable(widget->objectName()));
        if (auto* box = qobject_cast<QMessageBox*>(widget))
          std::printf("box %s\n", qPrintable(box->text().replace('\n', ' ')));
        std::fflush(stdout);
        if (asked_) return false;
        if (how_ == "quit-open" && widget == ArchiveECG8Form) {
          asked_ = true;
          QTimer::singleShot(300, QCoreApplication::instance(), [] {
            std::printf("asked\n");
            std::fflush(stdout);
            QCoreApplication::quit();
          });
        }
        if (how_ != "quit-open" && qobject_cast<TProgressForm*>(widget) && WaitingOnServer() && MainECGForm8) {
          asked_ = true;
          std::printf("waiting\n");
          std::fflush(stdout);
          QWindow* window = MainECGForm8->windowHandle();
          const QToolButton* exit = MainECGForm8->SBExit;
          const QPointF local = exit->mapTo(MainECGForm8, exit->rect().center());
          const QPointF global = exit->mapToGlobal(exit->rect().center());
          // The window system's queue: handed over while the interface
          // thread waits, taken at its next turn.
          std::thread([how = how_, window, local, global] {
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            if (how == "title") {
              QMetaObject::invokeMethod(window, [window] { window->close(); }, Qt::QueuedConnection);
            } else if (how == "quit") {
              QMetaObject::invokeMethod(
                  QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
            } else {
              qt_handleMouseEvent(window, local, global, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress,
                                  Qt::NoModifier, 0);
              qt_handleMouseEvent(window, local, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease,
                                  Qt::NoModifier, 0);
            }
            std::printf("asked\n");
            std::fflush(stdout);
            // Whether the interface thread finds the end held in the wait
            // at its next turns, or the wait over first.
            for (;;) {
              auto answer = std::make_shared<std::atomic<int>>(0);
              QMetaObject::invokeMethod(
                  QCoreApplication::instance(),
                  [answer] { *answer = !WaitingOnServer() ? 3 : ClosePending() ? 2 : 1; }, Qt::QueuedConnection);
              // A turn answers unless the program ended meanwhile.
              while (*answer == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
              if (*answer != 1) {
                std::printf(*answer == 2 ? "held in the wait\n" : "the wait over before the end was held\n");
                std::fflush(stdout);
                return;
              }
              std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
          }).detach();
        }
        return false;
      }

     private:
      std::string how_;
      bool asked_ = false;
    } watch(how);
    app.installEventFilter(&watch);
    StartupOptions options = ChildOptions(instanceKey, argv);
    // A read the network holds is cut within seconds, its box then up.
    options.whenModuleMade = [](TZ8DataModule& module) {
      ArchiveGuard::Timing t = module.Guard().timing();
      t.deadline = std::chrono::milliseconds(3000);
      t.probeAfter = std::chrono::milliseconds(500);
      t.connectTimeoutSeconds = 2;
      module.Guard().SetTiming(t);
    };
    options.whenRunning = [&later](TMainECGForm8& form) {
      const bool connected = Z8DataModule && Z8DataModule->Connected();
      if (connected) Z8DataModule->CountPatients();
      std::printf(connected ? "running\n" : "not connected\n");
      std::fflush(stdout);
      QPointer<TMainECGForm8> main(&form);
      std::thread([later, main] {
        int signalNumber = 0;
        ::sigwait(&later, &signalNumber);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [main] { if (main) main->Archive->trigger(); }, Qt::QueuedConnection);
      }).detach();
    };
    const int status = RunZelmora8(options);
    app.removeEventFilter(&watch);
    SetProgramSecretStore(nullptr);
    return status;
  }
  const bool showArchive = mode == "1";
  const bool read = mode == "read";
  const int exitAfterMs = argc == 6 && !read ? std::stoi(argv[5]) : -1;
  const int readAfterMs = argc == 6 && read ? std::stoi(argv[5]) : -1;
  StartupOptions options = ChildOptions(instanceKey, argv);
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
  return status;
}

}  // namespace
