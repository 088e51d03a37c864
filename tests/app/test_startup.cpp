// Start-up: one copy per user, the database-support check, the language module
// chosen by the stored identifier, the first start that creates the archive,
// the failed connection and the exit status; the program ended by the system
// at any moment of its start-up, in a process of its own.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QSettings>
#include <QDir>
#include <QDialogButtonBox>
#include <QImage>
#include <QPushButton>
#include <QLabel>
#include <QTabWidget>
#include <QTest>
#include <QSplashScreen>
#include <QThread>
#include <QTimer>

#include "app/application.h"
#include "app/formtexts.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/serverwait.h"
#include "app/restext.h"
#include "app/startup.h"
#include "apptestsupport.h"
#include "programstartfixture.h"
#include "archive/dbcreationhelper.h"
#include "archive/fbsettings.h"
#include "records/archiveecg8.h"
#include "platform/fbdatabase.h"
#include "platform/ownlockfile.h"
#include "platform/regreader.h"
#include "platform/singleinstance.h"
#include "tests/support/startsteps.h"
#include "records/setup.h"
#include "resources/z8res.h"
#include "tests/archive/archivetestenv.h"
#include "tests/support/enginelocks.h"
#include "tests/support/filebytes.h"
#include "tests/archive/droppinghost.h"
#include "tests/support/testoutput.h"

// What a later start learned, by name in a failure's message.
void PrintTo(SingleInstance::FirstCopy found, std::ostream* out) {
  constexpr const char* kNames[] = {"brought forward", "starting", "busy", "ending", "unreachable"};
  *out << kNames[static_cast<int>(found)];
}

namespace fs = std::filesystem;

extern "C" char** environ;

namespace {

[[maybe_unused]] ::testing::Environment* const engineEnvironment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

QString Key(const QString& subkey) { return QString::fromUtf8(Z8res::_MainKey) + subkey; }

using Clock = std::chrono::steady_clock;

// A copy of the program's single instance on a thread of its own with its
// event loop, as another process is: it answers a start that this thread
// makes meanwhile, which waits for that answer. It brings its window forward,
// or, as `answers` says, cannot now: starting, or busy in its run.
class OtherCopy {
 public:
  OtherCopy(const QString& key, const QString& folder,
            SingleInstance::FirstCopy answers = SingleInstance::FirstCopy::BroughtForward) {
    anchor_.moveToThread(&thread_);
    thread_.start();
    QMetaObject::invokeMethod(
        &anchor_,
        [&] {
          instance_ = new SingleInstance(key, folder);
          instance_->SetBringForward([this, answers] {
            ++activations_;
            return answers == SingleInstance::FirstCopy::BroughtForward;
          });
          if (answers == SingleInstance::FirstCopy::Busy) instance_->Started();
          acquired_ = z8test::TakeOverOrAsk(*instance_);
        },
        Qt::BlockingQueuedConnection);
  }
  ~OtherCopy() {
    QMetaObject::invokeMethod(&anchor_, [this] { delete instance_; }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
  }
  OtherCopy(const OtherCopy&) = delete;
  OtherCopy& operator=(const OtherCopy&) = delete;
  bool acquired() const { return acquired_; }
  int activations() const { return activations_; }

 private:
  QThread thread_;
  QObject anchor_;
  SingleInstance* instance_ = nullptr;
  std::atomic<bool> acquired_{false};
  std::atomic<int> activations_{0};
};

// The whole program started as the system starts it, in a process of its own
// (programchild "watch"): it says each window as it comes up and that it runs.
// Killed at the end of the test when it has not ended.
class ProgramChild {
 public:
  // `settingsInput`: the archive settings, five lines (all empty: none stored).
  // `mode`: "watch", "watch-check" for a program that the system ends in
  // the middle of its check of database support, or "watch-hold" for one
  // whose archive's creation is held in a step the engine cannot cut.
  // `engineLock`: the engine's lock files of an earlier child, as a user's
  // next start shares them with the run before; empty: a folder of its own.
  // `boxPicture`: where the child saves the first message box it shows.
  ProgramChild(const fs::path& folder, const fs::path& programDir, const std::string& settingsInput,
               const std::string& mode = "watch", const fs::path& engineLock = {},
               const fs::path& boxPicture = {}) {
    fs::create_directories(folder / "settings");
    fs::create_directories(folder / "lock");
    // The engine's lock files of its own: a child killed while its engine
    // held their shared lock would otherwise leave it held for this process
    // and every later child.
    static int children = 0;
    engineLock_ = engineLock.empty() ? folder / ("engine-lock-" + std::to_string(++children)) : engineLock;
    fs::create_directories(engineLock_);
    child_ = z8test::StartChildProcess({"/usr/bin/env", "Z8_CHILD_BOX_PICTURE=" + boxPicture.string(),
                                        Z8_PROGRAM_CHILD, (folder / "settings").string(),
                                        (folder / "lock").string(), programDir.string(), mode},
                                       settingsInput, engineLock_);
  }
  ~ProgramChild() {
    if (!ended_) {
      ::kill(child_.pid, SIGKILL);
      ::waitpid(child_.pid, nullptr, 0);
    }
    std::fclose(child_.out);
  }
  ProgramChild(const ProgramChild&) = delete;
  ProgramChild& operator=(const ProgramChild&) = delete;

  // Reads what the program says until a line holds `wanted`; false when it
  // ended or `limit` ran out first.
  bool WaitFor(const std::string& wanted, std::chrono::milliseconds limit) {
    return WaitFor(std::vector<std::string>{wanted}, limit);
  }
  // The same until a line holds one of `wanted` (lastLine() says which).
  bool WaitFor(const std::vector<std::string>& wanted, std::chrono::milliseconds limit) {
    const Clock::time_point end = Clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) return false;
      const std::optional<std::string> line = z8test::NextLine(child_, left);
      if (!line) return false;
      said_ += *line + " | ";
      for (const std::string& one : wanted)
        if (line->find(one) != std::string::npos) {
          lastLine_ = *line;
          return true;
        }
    }
  }

  // Sends `signal` (0: none, the end is under way) and waits for the end
  // within `limit`: the wait status, or nothing when the program was still
  // running then (it is killed).
  std::optional<int> EndBy(int signal, std::chrono::milliseconds limit) {
    Ask(signal);
    return AwaitEnd(limit);
  }
  // The two halves of EndBy, for a test that does more between them.
  void Ask(int signal) {
    asked_ = Clock::now();
    ::kill(child_.pid, signal);
  }
  std::optional<int> AwaitEnd(std::chrono::milliseconds limit) {
    const Clock::time_point asked = asked_;
    int status = 0;
    while (Clock::now() - asked < limit) {
      if (::waitpid(child_.pid, &status, WNOHANG) == child_.pid) {
        ended_ = true;
        endedAfter_ = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
        return status;
      }
      ::usleep(20000);
    }
    return std::nullopt;
  }

  const std::string& said() const { return said_; }
  const std::string& lastLine() const { return lastLine_; }
  const fs::path& engineLock() const { return engineLock_; }
  std::chrono::milliseconds endedAfter() const { return endedAfter_; }

 private:
  z8test::ChildProcess child_;
  fs::path engineLock_;
  std::string said_;
  std::string lastLine_;
  bool ended_ = false;
  Clock::time_point asked_;
  std::chrono::milliseconds endedAfter_{0};
};

// What lies in the folder of `archive` beside it: nothing, once a creation
// is over, however the one before it ended.
std::vector<std::string> Beside(const fs::path& archive) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(archive.parent_path(), ec))
    if (e.path().filename() != archive.filename()) names.push_back(e.path().filename().string());
  return names;
}

// What a creation killed between making its marker and writing the program's
// words into it leaves beside the archive: a work folder that holds only an
// empty marker. No start removes it, as it cannot be told from a creation
// under way that has not yet locked its marker.
bool CutBeforeItsMarkerWasWritten(const fs::path& folder) {
  std::error_code ec;
  std::vector<fs::path> inside;
  for (const fs::directory_entry& e : fs::directory_iterator(folder, ec)) inside.push_back(e.path());
  return !ec && inside.size() == 1 && inside.front().filename() == kCreationWorkMarker &&
         fs::is_regular_file(inside.front(), ec) && fs::file_size(inside.front(), ec) == 0 && !ec;
}

// What is beside `archive` once a start after a kill has run, each with what
// it holds and their sizes: a folder cut before its marker was written
// stays, and is left out.
std::vector<std::string> BesideAfterAKill(const fs::path& archive) {
  std::vector<std::string> left;
  for (const std::string& name : Beside(archive)) {
    const fs::path path = archive.parent_path() / name;
    if (name.rfind(kCreationWorkPrefix, 0) == 0 && CutBeforeItsMarkerWasWritten(path)) continue;
    std::string seen = name;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(path, ec)) {
      std::error_code sizeError;
      const auto size = fs::file_size(e.path(), sizeError);
      seen += " " + e.path().filename().string() + (sizeError ? "" : " (" + std::to_string(size) + " bytes)");
    }
    left.push_back(seen);
  }
  return left;
}

// What holds an archive's name after its creation was killed: "none", or
// "whole" for an archive at the program's version with its version row and
// `tables` tables (0: any number); else what is wrong with it.
std::string ArchiveLeft(const fs::path& archive, std::int64_t tables) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(archive, ec))) return "none";
  z8test::EngineStep step("the look at what a start left under " + archive.string());
  try {
    FbDatabase db;
    db.Attach(archive.string(), "SYSDBA", "x");
    FbTransaction ro(db, FbTransactionKind::ReadCommitted, true);
    FbStatement version(db, ro, "select NAME, MAJOR, MINOR from DBVERSION");
    version.Open();
    if (version.Eof()) return "no version row";
    const std::string row =
        version.GetString(0) + " " + std::to_string(version.GetInt(1)) + "." + std::to_string(version.GetInt(2));
    version.Close();
    FbStatement count(db, ro, "select count(*) from RDB$RELATIONS where coalesce(RDB$SYSTEM_FLAG, 0) = 0");
    count.Open();
    const std::int64_t n = count.GetInt64(0);
    count.Close();
    ro.Commit();
    db.Detach();
    if (row == "ZELMORA8 6.0" && (tables == 0 || n == tables)) return "whole";
    return "version " + row + ", " + std::to_string(n) + " tables";
  } catch (const FbError& e) {
    return std::string("not an archive: ") + e.what();
  }
}

std::int64_t TablesOf(const fs::path& archive) {
  z8test::EngineStep step("the count of the tables of " + archive.string());
  FbDatabase db;
  db.Attach(archive.string(), "SYSDBA", "x");
  FbTransaction ro(db, FbTransactionKind::ReadCommitted, true);
  FbStatement count(db, ro, "select count(*) from RDB$RELATIONS where coalesce(RDB$SYSTEM_FLAG, 0) = 0");
  count.Open();
  return count.GetInt64(0);
}

// How many times the kill tests kill a creation: a few in every run, more
// by hand (Z8_CREATION_KILLS: 30 and more). Under the sanitizers, where a
// start takes several times as long and what is looked for is memory
// misused, fewer.
int CreationKills() {
#if defined(__SANITIZE_ADDRESS__)
  constexpr int kKills = 2;
#else
  constexpr int kKills = 4;
#endif
  const char* wanted = std::getenv("Z8_CREATION_KILLS");
  return wanted ? std::max(1, std::atoi(wanted)) : kKills;
}

class StartupTest : public ProgramStartFixture {
 protected:
  void SetUp() override { SetUpProgram("startup"); }

  StartupOptions Options() {
    StartupOptions o;
    o.instanceKey = QString::fromStdString("z8test-" + std::to_string(::getpid()));
    o.lockFolder = QString::fromStdString(folder_.string());
    o.programPath = QString::fromStdString((programDir_ / "Zelmora8").string());
    o.databaseSupported = [] { return true; };
    o.deviceSources = [] { return DeviceSources{}; };
    return o;
  }

  fs::path DefaultArchive() const { return dataHome_ / "Zelmora" / "Zelmora8" / "DB" / "Zelmora-8.FDB"; }
};

TEST_F(StartupTest, TheArchiveCommandShowsTheArchiveWindowUntilItsExit) {
  ModalWatcher watcher;
  bool shown = false;
  QString heading;
  int result = -1;
  EXPECT_EQ(Run(Options(),
                [&](TMainECGForm8& form) {
                  QTimer::singleShot(0, [&] {
                    shown = ArchiveECG8Form && ArchiveECG8Form->isVisible();
                    if (!ArchiveECG8Form) return;
                    heading = ArchiveECG8Form->StaticText1->text();
                    ArchiveECG8Form->ExitExecute();
                    result = ArchiveECG8Form->result();
                  });
                  form.Archive->trigger();
                }),
            0);
  EXPECT_TRUE(shown);
  EXPECT_EQ(heading, QString::fromUtf8("Список пациентов"));
  EXPECT_EQ(result, mrCancel);
}

// The splash hands over to the main window: the window is up when the splash
// goes, so that the user never looks at no window at all (nor does the splash
// wait for a window that is not shown yet).
TEST_F(StartupTest, TheSplashGoesOnceTheMainWindowIsUp) {
  class SplashWatch : public QObject {
   public:
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::Hide && qobject_cast<QSplashScreen*>(watched)) {
        ++hidden;
        mainVisible = MainECGForm8 && MainECGForm8->isVisible();
      }
      return false;
    }
    int hidden = 0;
    bool mainVisible = false;
  } watch;
  qApp->installEventFilter(&watch);
  const int status = Run(Options(), nullptr);
  qApp->removeEventFilter(&watch);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(watch.hidden, 1);
  EXPECT_TRUE(watch.mainVisible);
}

// A later start asks the copy that runs to bring its window forward and
// ends, status 0, never starting a second program: in silence when that copy
// brought its window or box forward; else with a box that says what the copy
// is doing (starting, or busy in its run), so that the start is never silent.
TEST_F(StartupTest, SecondStartActivatesTheFirstOrSaysWhatItDoesAndEnds) {
  using FirstCopy = SingleInstance::FirstCopy;
  struct Case {
    const char* name;
    FirstCopy answers;
    std::optional<int> text;  // of the later start's box; none: no box
  };
  const Case cases[] = {
      {"brought forward", FirstCopy::BroughtForward, std::nullopt},
      {"starting", FirstCopy::Starting, FormText::OtherCopyStarting},
      {"busy", FirstCopy::Busy, FormText::OtherCopyBusy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartupOptions options = Options();
    OtherCopy first(options.instanceKey, options.lockFolder, c.answers);
    ASSERT_TRUE(first.acquired());

    ModalWatcher watcher;
    watcher.choose = [&c](const QString&) {
      QApplication::activeModalWidget()->grab().save(QString::fromStdString(
          (z8test::TestOutputFolder() / ("startup-later-start-" + std::string(c.name) + ".png")).string()));
      return QString();
    };
    bool checked = false;
    options.databaseSupported = [&] {
      checked = true;
      return true;
    };
    EXPECT_EQ(RunZelmora8(options), 0);
    EXPECT_FALSE(checked);
    EXPECT_EQ(first.activations(), 1);
    EXPECT_EQ(MainECGForm8, nullptr);
    if (c.text)
      EXPECT_EQ(watcher.texts, QStringList{FormStr(*c.text)});
    else
      EXPECT_TRUE(watcher.texts.isEmpty()) << watcher.texts.join(" | ").toStdString();
  }
}

// A later start while the running program waits on its server (a wait that
// keeps every window still and takes no input): the later start is told at
// once that the program is busy, and the main window, covered by another
// window meanwhile, comes to the front once the wait is over, not inside it.
TEST_F(StartupTest, ALaterStartWhileTheProgramWaitsOnItsServerFindsItBusyAndItsWindowComesForwardAfter) {
  const StartupOptions options = Options();
  std::optional<SingleInstance::FirstCopy> found;
  bool activeInTheWait = true;
  bool activeAfter = false;
  const int status = Run(options, [&](TMainECGForm8& form) {
    QWidget cover;
    cover.setObjectName("Cover");
    cover.show();
    cover.activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &cover; }, 10000));
    std::future<SingleInstance::FirstCopy> later = std::async(std::launch::async, [&options] {
      SingleInstance copy(options.instanceKey, options.lockFolder);
      z8test::TakeOverOrAsk(copy);
      return copy.Found();
    });
    {
      const ServerWait wait;
      const Clock::time_point end = Clock::now() + std::chrono::seconds(30);
      while (later.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready && Clock::now() < end)
        TurnWhileWaitingOnServer();
      activeInTheWait = QApplication::activeWindow() == &form;
    }
    if (later.wait_for(std::chrono::seconds(0)) == std::future_status::ready) found = later.get();
    activeAfter = QTest::qWaitFor([&] { return QApplication::activeWindow() == &form; }, 10000);
    if (!found) later.wait();
  });
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(found.has_value()) << "the later start had no answer within the wait";
  EXPECT_EQ(*found, SingleInstance::FirstCopy::Busy);
  EXPECT_FALSE(activeInTheWait) << "the main window came forward inside the wait on the server";
  EXPECT_TRUE(activeAfter) << "the main window did not come forward after the wait";
}

// A later start while the user has put the maximised main window down: the
// window comes back as it was put down, maximised, and in front.
TEST_F(StartupTest, ALaterStartBringsAMinimisedMainWindowBackMaximised) {
  const StartupOptions options = Options();
  bool minimised = false;
  bool back = false;
  Qt::WindowStates after;
  const int status = Run(options, [&](TMainECGForm8& form) {
    form.showMaximized();
    form.showMinimized();
    minimised = QTest::qWaitFor([&] { return form.isMinimized(); }, 10000);
    if (!minimised) return;
    std::future<SingleInstance::FirstCopy> later = std::async(std::launch::async, [&options] {
      SingleInstance copy(options.instanceKey, options.lockFolder);
      z8test::TakeOverOrAsk(copy);
      return copy.Found();
    });
    back = QTest::qWaitFor([&] { return !form.isMinimized() && QApplication::activeWindow() == &form; }, 30000);
    after = form.windowState();
    later.wait();
  });
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(minimised) << "the main window was never minimised";
  EXPECT_TRUE(back) << "the main window did not come back in front";
  EXPECT_TRUE(after.testFlag(Qt::WindowMaximized)) << "the main window came back no longer maximised: " << int(after);
}

// The refusal speaks the chosen language: the language module is loaded first.
// A start while the previous run still ends (it holds the lock and no longer
// listens) never ends in silence: it waits for that end under the splash and
// starts, or wakes the copy that another start made first meanwhile, or, when
// the run has not ended within its wait, says so.
TEST_F(StartupTest, AStartWhileThePreviousRunEndsWaitsForItOrSaysSo) {
  enum class Meanwhile { TheRunEnds, AnotherStartRunsFirst, NothingEnds };
  for (const Meanwhile meanwhile : {Meanwhile::TheRunEnds, Meanwhile::AnotherStartRunsFirst, Meanwhile::NothingEnds}) {
    SCOPED_TRACE(static_cast<int>(meanwhile));
    StartupOptions options = Options();
    options.previousRunWait = std::chrono::milliseconds(meanwhile == Meanwhile::NothingEnds ? 1000 : 60000);
    auto previousRun = std::make_unique<OwnLockFile>(options.lockFolder + "/" + options.instanceKey + ".lock");
    QDir().mkpath(options.lockFolder);
    ASSERT_EQ(previousRun->TryLock(), OwnLockFile::State::Locked);
    std::unique_ptr<OtherCopy> otherStart;

    ModalWatcher watcher;
    // Whatever else comes up is told by the texts: nothing keeps the start waiting.
    watcher.dialog = [](QDialog* d) { d->reject(); };
    watcher.choose = [meanwhile](const QString&) {
      if (meanwhile == Meanwhile::NothingEnds)
        QApplication::activeModalWidget()->grab().save(
            QString::fromStdString((z8test::TestOutputFolder() / "startup-previous-run-not-ended.png").string()));
      return QString();
    };
    QString waitingLine;
    QTimer look;
    look.setInterval(20);
    QObject::connect(&look, &QTimer::timeout, [&] {
      for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* splash = qobject_cast<QSplashScreen*>(w);
        if (!splash || !splash->isVisible() || !waitingLine.isEmpty()) continue;
        waitingLine = splash->message();
        splash->grab().save(
            QString::fromStdString((z8test::TestOutputFolder() / "startup-previous-run-ending.png").string()));
        if (meanwhile == Meanwhile::NothingEnds) continue;
        previousRun.reset();
        if (meanwhile == Meanwhile::AnotherStartRunsFirst) {
          otherStart = std::make_unique<OtherCopy>(options.instanceKey, options.lockFolder);
          EXPECT_TRUE(otherStart->acquired());
        }
      }
    });
    look.start();
    bool ran = false;
    const int status = Run(options, [&](TMainECGForm8&) { ran = true; });
    look.stop();
    previousRun.reset();

    EXPECT_EQ(waitingLine, FormStr(FormText::PreviousRunEnding));
    switch (meanwhile) {
      case Meanwhile::TheRunEnds:
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(ran);
        EXPECT_TRUE(watcher.texts.isEmpty()) << watcher.texts.join(" | ").toStdString();
        break;
      case Meanwhile::AnotherStartRunsFirst:
        EXPECT_EQ(status, 0);
        EXPECT_FALSE(ran);
        EXPECT_EQ(otherStart->activations(), 1);
        EXPECT_TRUE(watcher.texts.isEmpty()) << watcher.texts.join(" | ").toStdString();
        break;
      case Meanwhile::NothingEnds:
        EXPECT_NE(status, 0);
        EXPECT_FALSE(ran);
        EXPECT_EQ(watcher.texts, QStringList{FormStr(FormText::PreviousRunNotEnded)});
        break;
    }
  }
}

// Where the program keeps its lock and the socket on which a later start
// asks it to come forward: in the session's runtime folder when that is the
// user's alone, else in a folder of the user's own in the data folder, made
// for the user alone; never in the shared temporary folder, where another
// user could take the socket's name first. Where no such folder can be had,
// the start says why and ends.
TEST_F(StartupTest, TheLockAndTheChannelLieInAFolderOfTheUsersOwn) {
  const fs::path fallback = dataHome_ / "Zelmora" / "Zelmora8" / "run";
  struct Case {
    const char* name;
    std::optional<mode_t> session;  // the session's folder and its mode; none: not set
    bool sessionOthers;             // the session's folder belongs to another user
    bool fallbackTaken;             // a file lies where the own folder would be
    bool fallbackOpen;              // the own folder is there, open to others
    bool inSession;                 // expected in the session's folder, else in the own one
    bool refused;                   // the start says why and ends
  };
  const Case cases[] = {
      {"the session's folder", 0700, false, false, false, true, false},
      {"no session folder", std::nullopt, false, false, false, false, false},
      {"a session folder open to others", 0777, false, false, false, false, false},
      {"a session folder of another user's", 0700, true, false, false, false, false},
      {"the own folder left open to others", std::nullopt, false, false, true, false, false},
      {"no folder to be had", std::nullopt, false, true, false, false, true},
  };
  const QByteArray previousRuntime = qgetenv("XDG_RUNTIME_DIR");
  const QByteArray previousTemp = qgetenv("TMPDIR");
  const fs::path temp = folder_ / "tmp";
  fs::create_directories(temp);
  qputenv("TMPDIR", QByteArray::fromStdString(temp.string()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(fallback);
    const fs::path session = folder_ / (std::string("session-") + c.name);
    if (c.session) {
      fs::create_directories(session);
      ::chmod(session.c_str(), *c.session);
      if (c.sessionOthers) {
        ASSERT_EQ(::chown(session.c_str(), ::geteuid() + 1, ::getegid()), 0);
      }
      qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(session.string()));
    } else {
      qunsetenv("XDG_RUNTIME_DIR");
    }
    if (c.fallbackTaken) {
      fs::create_directories(fallback.parent_path());
      std::ofstream(fallback) << "a file of the user's";
    }
    if (c.fallbackOpen) {
      fs::create_directories(fallback);
      ::chmod(fallback.c_str(), 0755);
    }
    StartupOptions options = Options();
    options.lockFolder.clear();
    ModalWatcher watcher;
    watcher.choose = [](const QString&) {
      QApplication::activeModalWidget()->grab().save(
          QString::fromStdString((z8test::TestOutputFolder() / "startup-no-runtime-folder.png").string()));
      return QString();
    };
    std::optional<fs::file_type> socketType;
    bool lockThere = false;
    fs::perms folderMode{};
    const fs::path expected = c.inSession ? session : fallback;
    const std::string key = options.instanceKey.toStdString();
    const int status = Run(options, [&](TMainECGForm8&) {
      socketType = fs::symlink_status(expected / key).type();
      lockThere = fs::exists(expected / (key + ".lock"));
      folderMode = fs::status(expected).permissions();
    });
    if (c.refused) {
      EXPECT_NE(status, 0);
      EXPECT_FALSE(socketType.has_value()) << "the program ran";
      ASSERT_EQ(watcher.texts.size(), 1);
      EXPECT_TRUE(watcher.texts[0].startsWith(FormStr(FormText::StartupError).arg(QString()).trimmed()))
          << watcher.texts[0].toStdString();
      EXPECT_TRUE(watcher.texts[0].contains(QString::fromStdString(fallback.string())))
          << watcher.texts[0].toStdString();
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(socketType, fs::file_type::socket) << "no socket in " << expected;
      EXPECT_TRUE(lockThere) << "no lock in " << expected;
      EXPECT_EQ(folderMode & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
      EXPECT_TRUE(watcher.texts.isEmpty()) << watcher.texts.join(" | ").toStdString();
    }
    EXPECT_TRUE(fs::is_empty(temp)) << "something of the program's in the shared temporary folder";
    // The socket goes with the program.
    EXPECT_FALSE(fs::exists(fs::symlink_status(expected / key)));
    if (c.sessionOthers) ::chown(session.c_str(), ::geteuid(), ::getegid());
  }
  qputenv("XDG_RUNTIME_DIR", previousRuntime);
  if (previousTemp.isNull())
    qunsetenv("TMPDIR");
  else
    qputenv("TMPDIR", previousTemp);
}

// A first copy that cannot listen for later starts (something that is not
// its socket holds the socket's name) says so, with the name and what to do,
// and runs all the same.
TEST_F(StartupTest, AFirstCopyThatCannotListenSaysSoAndRuns) {
  const StartupOptions options = Options();
  const fs::path name = folder_ / options.instanceKey.toStdString();
  fs::create_directories(name / "a folder of the user's");
  ModalWatcher watcher;
  watcher.choose = [](const QString&) {
    QApplication::activeModalWidget()->grab().save(
        QString::fromStdString((z8test::TestOutputFolder() / "startup-channel-not-open.png").string()));
    return QString();
  };
  bool ran = false;
  EXPECT_EQ(Run(options, [&](TMainECGForm8&) { ran = true; }), 0);
  EXPECT_TRUE(ran);
  ASSERT_EQ(watcher.texts.size(), 1);
  const QString told = watcher.texts[0];
  // The folder stays for later runs until the user removes it: the box says
  // so, naming it.
  EXPECT_EQ(told.toStdString(), FormStr(FormText::ChannelNameTaken)
                                    .arg(QString::fromStdString(name.string()), FormStr(FormText::NameHoldsFolder))
                                    .toStdString());
  // What held the name is the user's, and stays.
  EXPECT_TRUE(fs::is_directory(name / "a folder of the user's"));
}

// A run killed while it wrote the settings, between making their lock file
// and writing its number into it, leaves the lock file empty; QLockFile takes
// that for a live lock for half a minute, and the next start's first write of
// the settings (its connection's) waited for it. The next start is as quick
// as any: the lock left unwritten goes.
TEST_F(StartupTest, AStartAfterARunKilledInASettingsWriteDoesNotWaitForItsLock) {
  // The run before: the archive made, the settings written.
  ASSERT_EQ(Run(Options(), nullptr), 0);
  const QString lockName = ProgramSettingsPath() + QStringLiteral(".lock");
  std::ofstream{lockName.toStdString()};
  const Clock::time_point started = Clock::now();
  std::optional<Clock::duration> running;
  EXPECT_EQ(Run(Options(), [&](TMainECGForm8&) { running = Clock::now() - started; }), 0);
  ASSERT_TRUE(running.has_value());
  std::printf("the start after the lock left unwritten ran after %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(*running).count()));
  // Waited out, it lasts until the lock is 30 s old; a start on a loaded
  // machine takes a few seconds.
  EXPECT_LT(*running, std::chrono::seconds(20))
      << std::chrono::duration_cast<std::chrono::milliseconds>(*running).count() << " ms";
  // The file stays, and holds nothing.
  EXPECT_EQ(OwnLockFile(lockName).TryLock(), OwnLockFile::State::Locked);
  TRegIniView ini(QString::fromUtf8(Z8res::_MainKey));
  EXPECT_FALSE(FBSettings(ini, CurrentDbSection()).Alias.empty()) << "the settings were not written";
}

// Whether this process may give a child a mount namespace of its own (root,
// with unshare and mount at hand).
bool MountNamespacesAvailable() {
  if (::geteuid() != 0) return false;
  return std::system("/usr/bin/unshare -m --propagation private /bin/true >/dev/null 2>&1") == 0;
}

// The engine's default lock folder, which every engine process of the machine
// shares unless its environment names another.
const fs::path kEngineSharedLock = "/tmp/firebird";

// Makes sure the engine's default lock folder is a folder that only root or
// the engine's own account could replace, as a mount point for the test's
// folder in a child's mount namespace; made as the engine makes it (0770, the
// engine's account's) when no engine process has made it yet. Empty when it
// is fit, else what is wrong with it.
std::string EngineSharedLockFolderReady() {
  const passwd* engineUser = ::getpwnam("firebird");
  const group* engineGroup = ::getgrnam("firebird");
  if (::mkdir(kEngineSharedLock.c_str(), 0700) == 0) {
    if (engineUser && engineGroup) ::chown(kEngineSharedLock.c_str(), engineUser->pw_uid, engineGroup->gr_gid);
    ::chmod(kEngineSharedLock.c_str(), 0770);
  } else if (errno != EEXIST) {
    return "cannot make " + kEngineSharedLock.string() + ": " + std::strerror(errno);
  }
  // Not followed if it is a link: in a folder open to all, only the owner of
  // a name (and root) may replace it, so the name stays the folder checked.
  struct stat st {};
  if (::lstat(kEngineSharedLock.c_str(), &st) != 0) return kEngineSharedLock.string() + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return kEngineSharedLock.string() + " is not a folder";
  if (st.st_uid != 0 && !(engineUser && st.st_uid == engineUser->pw_uid))
    return kEngineSharedLock.string() + " belongs to user " + std::to_string(st.st_uid);
  return {};
}

using z8test::EngineLocks;
using z8test::HoldsEngineLocks;

// An engine process of the user's (isql, as the program's repair sentence
// names it) on the lock folder `lock`, that runs `sql` and stays until it
// goes; killed then (one frozen in the engine does not end otherwise).
class EngineTool {
 public:
  EngineTool(const fs::path& lock, const std::string& sql) {
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    z8test::EnvironmentWithLockFolder env(lock);
    const char* const argv[] = {"isql-fb", "-q", "-user", "SYSDBA", "-password", "x", nullptr};
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::execve("/usr/bin/isql-fb", const_cast<char* const*>(argv), env.Pointers());
      ::_exit(127);
    }
    ::close(null);
    ::close(in[0]);
    input_ = in[1];
    const std::string line = sql + "\n";
    [[maybe_unused]] const ssize_t written = ::write(input_, line.data(), line.size());
  }
  ~EngineTool() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  EngineTool(const EngineTool&) = delete;
  EngineTool& operator=(const EngineTool&) = delete;
  // Until `done` holds or it ended, within `limit`: true when `done` held.
  bool Wait(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    const Clock::time_point end = Clock::now() + limit;
    while (Clock::now() < end) {
      if (done()) return true;
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        ended_ = true;
        return done();
      }
      ::usleep(20000);
    }
    return false;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool ended_ = false;
};

// Kills a process of its own while it holds the mutex of the engine's trace
// memory in the lock folder `lock`, which an engine process there has set up
// and keeps: the mutex stays held, and every engine process that attaches on
// that folder waits for it for good. (The memory begins with its header, 16
// bytes, then the mutex.)
bool KillHoldingTheTraceMemory(const fs::path& lock) {
  const int fd = ::open((lock / "fb12_trace").c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  const pid_t holder = ::fork();
  if (holder == 0) {
    void* memory = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) ::_exit(1);
    ::pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(static_cast<char*>(memory) + 16));
    ::raise(SIGKILL);
    ::_exit(2);
  }
  ::close(fd);
  int status = 0;
  ::waitpid(holder, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The program's embedded engine keeps its lock files in a folder of the
// user's own, apart from the folder that every engine process of the user
// shares (/tmp/firebird: the engine's tools use it too), where a process
// killed or stopped at the wrong moment leaves the engine's shared memory
// held: the program's first attach waited there for good, SIGTERM ignored.
// Here the shared folder is left so (an engine process on it, and a process
// killed as it held the engine's shared memory there) before the start: the
// start goes on as any start does. Its archive stays its own all the same: the
// engine locks the archive's file for itself, and a process of another lock
// folder is refused it. An engine set to share archives between processes
// (ServerMode Classic) must agree with the others through the shared folder,
// and keeps it; a folder that the environment names is kept too.
// The shared folder is the test's, bound onto /tmp/firebird in a mount
// namespace of the program's own; the rest of the file system stays as it is
// (the build, the test's folders and the program's home may lie under /tmp).
TEST_F(StartupTest, TheProgramsEngineKeepsItsLockFilesApartAndItsArchiveToItself) {
  if (!MountNamespacesAvailable()) GTEST_SKIP() << "needs root and mount namespaces";
  const std::string unfit = EngineSharedLockFolderReady();
  ASSERT_TRUE(unfit.empty()) << unfit;
  const fs::path runtime = folder_ / "run";
  fs::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  const fs::path own = runtime / "Zelmora8-engine";
  // An engine of its own settings, set to share archives between processes.
  // Its root by its real path: the engine knows its character-set module by
  // that path and looks it up by the one its settings name, so a tests' folder
  // reached through a link would leave every character set but the built-in
  // ones "not installed".
  const fs::path classicRoot = fs::canonical(folder_) / "classic-engine";
  fs::create_directories(classicRoot);
  const fs::path engineRoot = FbRootDirectory();
  // (Its character sets copied: the engine does not take them through a link.)
  for (const auto& entry : fs::directory_iterator(engineRoot)) {
    if (entry.path().filename() == "intl")
      fs::copy(entry.path(), classicRoot / "intl", fs::copy_options::recursive);
    else if (entry.path().filename() != "firebird.conf")
      fs::create_symlink(entry.path(), classicRoot / entry.path().filename());
  }
  {
    std::ifstream in(engineRoot / "firebird.conf");
    std::ofstream out(classicRoot / "firebird.conf");
    out << in.rdbuf() << "\nServerMode = Classic\n";
  }

  enum class Engine { Default, Classic, Named };
  struct Case {
    const char* name;
    Engine engine;
  };
  const Case cases[] = {
      {"the engine's default (Super)", Engine::Default},
      {"an engine that shares archives (Classic)", Engine::Classic},
      {"a lock folder named by the environment", Engine::Named},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path run = folder_ / (std::string("case-") + std::to_string(static_cast<int>(c.engine)));
    const fs::path shared = run / "shared-lock";
    const fs::path named = run / "named-lock";
    const fs::path data = run / "data";
    fs::create_directories(shared);
    fs::create_directories(named);
    fs::create_directories(run / "settings");
    fs::create_directories(run / "lock");
    fs::remove_all(own);
    const fs::path archive = data / "Zelmora" / "Zelmora8" / "DB" / "Zelmora-8.FDB";
    // The shared folder left frozen for the program's engine, as a process
    // killed while it held the engine's shared memory leaves it (an engine
    // that shares archives would freeze there as well: not frozen for that).
    std::unique_ptr<EngineTool> keeper;
    if (c.engine == Engine::Default) {
      keeper = std::make_unique<EngineTool>(shared, "create database '" + (shared / "keeper.fdb").string() + "';");
      ASSERT_TRUE(keeper->Wait([&] { return HoldsEngineLocks(shared); }))
          << "the engine process on the shared folder did not attach";
      ASSERT_TRUE(KillHoldingTheTraceMemory(shared));
      // What the program found there before: any engine process that takes
      // that folder waits for good.
      EngineTool probe(shared, "create database '" + (shared / "probe.fdb").string() + "';");
      ASSERT_FALSE(probe.Wait([] { return false; }, std::chrono::seconds(5)))
          << "the killed process left the shared folder usable: this test shows nothing";
    }

    const std::set<std::string> sharedBefore = EngineLocks(shared);
    std::vector<std::string> args = {
        "/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
        // The shared folder in place of /tmp/firebird, and nothing else.
        "mount --bind \"$0\" \"$1\" && shift && exec \"$@\"", shared.string(), kEngineSharedLock.string(),
        "/usr/bin/env", "-u", "FIREBIRD_LOCK", "XDG_RUNTIME_DIR=" + runtime.string(), "XDG_DATA_HOME=" + data.string()};
    if (c.engine == Engine::Classic) args.push_back("FIREBIRD=" + classicRoot.string());
    if (c.engine == Engine::Named) args.push_back("FIREBIRD_LOCK=" + named.string());
    for (const std::string& a : {std::string(Z8_PROGRAM_CHILD), (run / "settings").string(), (run / "lock").string(),
                                 programDir_.string(), std::string("watch")})
      args.push_back(a);
    const Clock::time_point started = Clock::now();
    z8test::ChildProcess child = z8test::StartChildProcess(args, "\n\n\n\n\n");
    std::string said;
    bool running = false;
    {
      char line[4096];
      // A start that waits on the shared folder never gets here.
      const Clock::time_point end = started + std::chrono::seconds(60);
      const int fd = ::fileno(child.out);
      std::string pending;
      while (!running && Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0) continue;
        const ssize_t n = ::read(fd, line, sizeof line);
        if (n <= 0) break;
        pending.append(line, static_cast<std::size_t>(n));
        for (std::size_t eol; (eol = pending.find('\n')) != std::string::npos; pending.erase(0, eol + 1)) {
          said += pending.substr(0, eol) + " | ";
          running = running || pending.compare(0, eol, "running connected") == 0;
        }
      }
    }
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    std::printf("[ %s ] the start took %lld ms\n", c.name, static_cast<long long>(tookMs));
    EXPECT_TRUE(running) << "the start did not run connected within " << tookMs << " ms: " << said;
    if (running) {
      // Where the running program's engine keeps its lock files.
      EXPECT_EQ(HoldsEngineLocks(own), c.engine == Engine::Default);
      EXPECT_EQ(EngineLocks(shared) != sharedBefore, c.engine == Engine::Classic);
      EXPECT_EQ(HoldsEngineLocks(named), c.engine == Engine::Named);
      if (c.engine != Engine::Classic) {
        // Another process, of another lock folder (this test's), is refused
        // the archive the program holds.
        std::string refused;
        try {
          FbDatabase other;
          other.Attach(archive.string(), "SYSDBA", "x");
          other.Detach();
        } catch (const FbError& e) {
          refused = e.what();
        }
        EXPECT_FALSE(refused.empty()) << "a second process opened the archive the program holds";
      }
    }
    keeper.reset();
    ::kill(child.pid, SIGTERM);
    int status = 0;
    const Clock::time_point asked = Clock::now();
    bool ended = false;
    while (!(ended = ::waitpid(child.pid, &status, WNOHANG) == child.pid) &&
           Clock::now() - asked < std::chrono::seconds(30))
      ::usleep(20000);
    if (!ended) {
      ::kill(child.pid, SIGKILL);
      ::waitpid(child.pid, &status, 0);
    }
    std::fclose(child.out);
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "ended " << ended << ", status " << status;
    if (running) {
      EXPECT_EQ(ArchiveLeft(archive, 0), "whole");
    }
  }
}

// A first start that finds no archive where the archive's name is taken all
// the same (here a link to a disk that is not there now) never puts its new,
// empty archive in place of what is there: that stays as it was, and the
// user is told once what is there and what to do, not a second time by a
// connection to the file that is not there.
TEST_F(StartupTest, AFirstStartNeverReplacesWhatHoldsTheArchivesName) {
  const fs::path archive = DefaultArchive();
  fs::create_directories(archive.parent_path());
  const fs::path target = folder_ / "absent-disk" / "Zelmora-8.FDB";
  fs::create_symlink(target, archive);

  ModalWatcher watcher;
  watcher.choose = [](const QString&) {
    if (QWidget* box = QApplication::activeModalWidget())
      box->grab().save(
          QString::fromStdString((z8test::TestOutputFolder() / "startup-archive-kept.png").string()));
    return QString();
  };
  bool settingsShown = false;
  watcher.dialog = [&](QDialog* d) {
    settingsShown = true;
    d->reject();
  };
  bool connected = true;
  EXPECT_EQ(Run(Options(), [&](TMainECGForm8& form) { connected = form.Archive->isEnabled(); }), 0);

  EXPECT_TRUE(fs::is_symlink(archive));
  std::error_code ec;
  EXPECT_EQ(fs::read_symlink(archive, ec), target);
  EXPECT_EQ(Beside(archive), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(watcher.texts, QStringList{FormStr(FormText::ArchiveLinkTargetMissing)
                                           .arg(QString::fromStdString(archive.string()),
                                                QString::fromStdString(target.string()))});
  EXPECT_FALSE(settingsShown);
  EXPECT_FALSE(connected);
}

TEST_F(StartupTest, WithoutDatabaseSupportOnlyTheMessageAndAFailureStatus) {
  struct Case {
    int languageId;
    const char* text;
    const char* caption;
  } const cases[] = {
      {1049, "Не установлена поддержка баз данных Firebird", "Ошибка! Дальнейшее выполнение программы невозможно!"},
      {1033, "Firebird database support is not installed", "Error! The program cannot continue!"},
  };
  fs::copy_file(Z8_ENU_MODULE, programDir_ / "Zelmora8.ENU");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.languageId);
    SetCurrentResourceModule(nullptr);
    TRegWriter(Key("MainECGForm8")).WriteInteger("LocalIdentifier", c.languageId);
    ModalWatcher watcher;
    QString caption;
    watcher.choose = [&](const QString&) {
      caption = QApplication::activeModalWidget()->windowTitle();
      return QString();
    };
    StartupOptions options = Options();
    options.databaseSupported = [] { return false; };
    bool devicesAsked = false;
    options.deviceSources = [&] {
      devicesAsked = true;
      return DeviceSources{};
    };
    EXPECT_NE(RunZelmora8(options), 0);
    EXPECT_EQ(watcher.texts, QStringList{QString::fromUtf8(c.text)});
    EXPECT_EQ(caption, QString::fromUtf8(c.caption));
    EXPECT_FALSE(devicesAsked);  // no window was built
    EXPECT_FALSE(fs::exists(programDir_ / "DB"));
  }
}

TEST_F(StartupTest, DatabaseSupportIsFoundForTheEmbeddedEngine) {
  EXPECT_TRUE(DatabaseSupportUsable());
  // A server that does not answer takes nothing from the support installed
  // here: the program starts and tells it as a lost server.
  TRegIniView ini(Key(""));
  FBSettings("127.0.0.1", FreeLoopbackPort(), "x.fdb", "", "").Write(ini, CurrentDbSection());
  EXPECT_TRUE(DatabaseSupportUsable());
}

TEST_F(StartupTest, FirstStartCreatesTheArchiveInTheUsersDataFolderAndConnects) {
  // A database the user keeps beside the archive's name, under that name with
  // ".new" after it (a copy restored there, say): the creation leaves it as it is.
  const fs::path kept = DefaultArchive().string() + ".new";
  fs::create_directories(kept.parent_path());
  {
    FbDatabase db;
    db.Create(kept.string(), "SYSDBA", "masterkey", 4096, "WIN1251");
    db.Detach();
  }
  const std::string keptBytes = z8test::FileBytes(kept);
  ModalWatcher watcher;
  bool connected = false;
  QString title;
  EXPECT_EQ(Run(Options(),
                [&](TMainECGForm8& form) {
                  connected = form.NewPatient->isEnabled() && form.Archive->isEnabled();
                  title = form.windowTitle();
                }),
            0);
  EXPECT_TRUE(fs::exists(DefaultArchive()));
  EXPECT_FALSE(fs::exists(programDir_ / "DB")) << "the program's folder holds no patient data";
  EXPECT_EQ(Beside(DefaultArchive()), std::vector<std::string>{kept.filename().string()});
  EXPECT_TRUE(z8test::FileBytes(kept) == keptBytes) << "the file kept beside the archive's name changed";
  EXPECT_TRUE(connected);
  EXPECT_EQ(title, QString::fromUtf8("ЗЕЛМОРА-8"));
  TRegIniView ini(Key(""));
  FBSettings stored(ini, CurrentDbSection());
  EXPECT_EQ(fs::path(stored.Alias), DefaultArchive());
  EXPECT_EQ(stored.UserName, "SYSDBA");
  // A new archive is at the current version at once: no "updated" box greets a new user.
  EXPECT_TRUE(watcher.texts.isEmpty()) << watcher.texts.join(" | ").toStdString();

  // The second start finds the archive: nothing to create, nothing to upgrade.
  watcher.texts.clear();
  EXPECT_EQ(Run(Options(), [&](TMainECGForm8& form) { connected = form.NewPatient->isEnabled(); }), 0);
  EXPECT_TRUE(connected);
  EXPECT_TRUE(watcher.texts.isEmpty());
  // Shutdown stored the language.
  EXPECT_EQ(TRegReader(Key("MainECGForm8")).ReadInteger("LocalIdentifier", 0), 1049);
}

// A file system with neither a rename that refuses a taken name nor hard
// links (some user-space file systems): the first start makes its archive
// there too, by a copy under a name made only where none is.
TEST_F(StartupTest, AFirstStartMakesItsArchiveWhereTheFileSystemHasNoNoReplaceRenameNorHardLinks) {
  const NoReplaceCalls system = RenameCalls();
  RenameCalls().renameNoReplace = [](const char*, const char*) {
    errno = ENOSYS;
    return -1;
  };
  RenameCalls().link = [](const char*, const char*) {
    errno = EPERM;
    return -1;
  };
  ModalWatcher watcher;
  // An archive not made would have the settings offered: closed, told by the texts.
  watcher.dialog = [](QDialog* d) { d->reject(); };
  bool connected = false;
  const int status = Run(Options(), [&](TMainECGForm8& form) { connected = form.Archive->isEnabled(); });
  RenameCalls() = system;
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(watcher.texts.isEmpty()) << watcher.texts.join(" | ").toStdString();
  EXPECT_TRUE(connected);
  EXPECT_TRUE(fs::is_regular_file(DefaultArchive()));
  EXPECT_EQ(Beside(DefaultArchive()), std::vector<std::string>{});
}

TEST_F(StartupTest, LanguageModuleChosenByTheStoredIdentifier) {
  struct Case {
    const char* what;
    int languageId;
    const char* moduleName;  // copied beside the program, or none
    const char* caption;
    const char* newPatient;
    const char* qtCancel;  // Qt's own standard button, as its dialogs show it
  };
  const Case cases[] = {
      {"English, three letters", 1033, "Zelmora8.ENU", "ZELMORA-8", "&New patient", "Cancel"},
      {"English, two-letter fallback", 1033, "Zelmora8.EN", "ZELMORA-8", "&New patient", "Cancel"},
      {"English without a module", 1033, nullptr, "ЗЕЛМОРА-8", "&Новый пациент", "Отмена"},
      {"Russian beside an English module", 1049, "Zelmora8.ENU", "ЗЕЛМОРА-8", "&Новый пациент", "Отмена"},
  };
  ModalWatcher watcher;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"Zelmora8.ENU", "Zelmora8.EN"}) fs::remove(programDir_ / name);
    if (c.moduleName) fs::copy_file(Z8_ENU_MODULE, programDir_ / c.moduleName);
    SetCurrentResourceModule(nullptr);
    TRegWriter(Key("MainECGForm8")).WriteInteger("LocalIdentifier", c.languageId);

    QString caption, newPatient, qtCancel;
    EXPECT_EQ(Run(Options(),
                  [&](TMainECGForm8& form) {
                    caption = form.windowTitle();
                    newPatient = form.NewPatient->text();
                    EXPECT_EQ(form.languageId, c.languageId);
                    QDialogButtonBox standard(QDialogButtonBox::Cancel);
                    qtCancel = standard.button(QDialogButtonBox::Cancel)->text();
                  }),
              0);
    EXPECT_EQ(caption, QString::fromUtf8(c.caption));
    EXPECT_EQ(newPatient, QString::fromUtf8(c.newPatient));
    EXPECT_EQ(qtCancel, QString::fromUtf8(c.qtCancel));
    EXPECT_EQ(ApplicationTitle(), QString::fromUtf8(c.caption));
  }
}

// A settings file that QSettings cannot all read, as a new user meets it:
// the language it chose is read, and kept through the start and the end
// (which wrote the default over it); a damaged file is told in that
// language, kept aside once, and rewritten with all that could be read. A
// byte-order mark or '#' lines of a hand edit are no damage: nothing is told
// or kept aside.
TEST_F(StartupTest, ASettingsFileQtCannotAllReadKeepsTheLanguageItChoseThroughAStartAndAnEnd) {
  struct Case {
    const char* what;
    const char* bytes;
    bool damaged;
  } const cases[] = {
      {"a junk line", "[MainECGForm8]\nLocalIdentifier=1033\njunk line\n[Setup]\nKept=5\n", true},
      {"a section header without its end", "[MainECGForm8]\nLocalIdentifier=1033\n[Setup]\nKept=5\n[Other\nA=1\n",
       true},
      {"a byte-order mark", "\xEF\xBB\xBF[MainECGForm8]\nLocalIdentifier=1033\n[Setup]\nKept=5\n", false},
      {"'#' lines", "# by hand\n[MainECGForm8]\n# English\nLocalIdentifier=1033\n[Setup]\nKept=5\n", false},
  };
  fs::copy_file(Z8_ENU_MODULE, programDir_ / "Zelmora8.ENU");
  const fs::path settings = ProgramSettingsPath().toStdString();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetCurrentResourceModule(nullptr);
    fs::remove_all(dataHome_);
    fs::remove_all(settings.parent_path());
    fs::create_directories(settings.parent_path());
    {
      std::ofstream out(settings, std::ios::binary);
      out << c.bytes;
    }
    ModalWatcher watcher;
    watcher.choose = [&c](const QString&) {
      const fs::path out = z8test::TestOutputFolder();
      if (c.damaged)
        QApplication::activeModalWidget()->grab().save(
            QString::fromStdString((out / "startup-settings-damaged-english.png").string()));
      return QString();
    };
    int languageId = 0;
    QString title;
    EXPECT_EQ(Run(Options(),
                  [&](TMainECGForm8& form) {
                    languageId = form.languageId;
                    title = form.windowTitle();
                  }),
              0);
    EXPECT_EQ(languageId, 1033);
    EXPECT_EQ(title, QStringLiteral("ZELMORA-8"));

    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(settings.parent_path()))
      if (entry.path().filename().string().rfind(settings.filename().string() + ".damaged-", 0) == 0)
        aside.push_back(entry.path());
    if (c.damaged) {
      ASSERT_EQ(aside.size(), 1u);
      ASSERT_EQ(watcher.texts.size(), 1) << watcher.texts.join(" | ").toStdString();
      EXPECT_EQ(watcher.texts[0].toStdString(),
                ("The program's settings file " + settings.string() + " was damaged and could not all be read. It "
                 "was kept as " + aside[0].string() +
                 ", and the settings were written anew from what could be read: some settings may be back at "
                 "their defaults."));
    } else {
      EXPECT_TRUE(aside.empty());
      EXPECT_TRUE(watcher.texts.isEmpty()) << watcher.texts.join(" | ").toStdString();
    }
    // The end wrote the language the file chose, beside all the rest.
    const QSettings stored(QString::fromStdString(settings.string()), QSettings::IniFormat);
    EXPECT_EQ(stored.value("MainECGForm8/LocalIdentifier").toString(), "1033");
    EXPECT_EQ(stored.value("Setup/Kept").toString(), "5");
    EXPECT_EQ(TRegReader(Key("MainECGForm8")).ReadInteger("LocalIdentifier", 0), 1033);
  }
}

TEST_F(StartupTest, FailedConnectionWarnsThenOpensTheArchiveSettings) {
  TRegIniView ini(Key(""));
  FBSettings("", 3050, (folder_ / "missing" / "a.fdb").string(), "", "").Write(ini, CurrentDbSection());

  // OK: the settings dialog comes up on its archive page, and the program runs
  // without an archive.
  ModalWatcher watcher;
  // The warning as the user sees it, left for a person to look at.
  watcher.choose = [](const QString&) {
    const fs::path out = z8test::TestOutputFolder();
    QApplication::activeModalWidget()->grab().save(QString::fromStdString((out / "startup-warning.png").string()));
    return QString();
  };
  bool settingsShown = false;
  watcher.dialog = [&](QDialog* d) {
    if (auto* setup = dynamic_cast<TSetupDlg*>(d)) {
      settingsShown = setup->PageControl->currentIndex() == TSetupDlg::PageDB;
      d->reject();
    }
  };
  bool connected = true;
  EXPECT_EQ(Run(Options(), [&](TMainECGForm8& form) { connected = form.Archive->isEnabled(); }), 0);
  // The reason follows on a line of its own: here, that there is no such file;
  // the engine's words, which name it, under the details.
  ASSERT_EQ(watcher.texts.size(), 1);
  EXPECT_TRUE(watcher.texts[0].startsWith(ResStr(Z8res::_NoArcConnect) + "\n\n")) << watcher.texts[0].toStdString();
  EXPECT_FALSE(watcher.texts[0].contains("a.fdb")) << watcher.texts[0].toStdString();
  EXPECT_TRUE(watcher.details[0].contains("a.fdb")) << watcher.details[0].toStdString();
  EXPECT_FALSE(watcher.texts[0].contains(ResStr(Z8res::_ConnectionError).trimmed()));
  EXPECT_TRUE(settingsShown);
  EXPECT_FALSE(connected);
  EXPECT_FALSE(fs::exists(DefaultArchive())) << "an archive named in the settings is used as stored";

  // Abort: the program ends there, with a failure status and no window.
  watcher.texts.clear();
  settingsShown = false;
  watcher.choose = [](const QString&) { return QStringLiteral("Button3"); };
  bool ran = false;
  EXPECT_NE(Run(Options(), [&](TMainECGForm8&) { ran = true; }), 0);
  ASSERT_EQ(watcher.texts.size(), 1);
  EXPECT_TRUE(watcher.texts[0].startsWith(ResStr(Z8res::_NoArcConnect)));
  EXPECT_FALSE(settingsShown);
  EXPECT_FALSE(ran);
}

TEST_F(StartupTest, AnErrorDuringStartupIsShownAndEndsWithAFailureStatus) {
  ModalWatcher watcher;
  StartupOptions options = Options();
  options.deviceSources = []() -> DeviceSources { throw std::runtime_error("no devices today"); };
  EXPECT_NE(RunZelmora8(options), 0);
  ASSERT_EQ(watcher.texts.size(), 1);
  EXPECT_TRUE(watcher.texts[0].contains("no devices today"));
  EXPECT_TRUE(watcher.texts[0].startsWith(FormStr(FormText::StartupError).arg(QString()).trimmed()));
}

// Once the program runs, an error out of an event handler belongs to what the
// user did: it is shown with its own message, and the program goes on. (The
// application object's handler passes what it catches to ShowUnhandledError.)
TEST_F(StartupTest, AnErrorAfterStartupIsShownWithItsOwnMessage) {
  ModalWatcher watcher;
  QStringList seen;
  bool stillRunning = false;
  StartupOptions options = Options();
  options.whenRunning = [&](TMainECGForm8& form) {
    ShowUnhandledError(QStringLiteral("the printer is out of paper"));
    ShowUnhandledError(QString());
    seen = watcher.texts;
    stillRunning = form.isVisible();
    form.close();
    QCoreApplication::quit();
  };
  EXPECT_EQ(RunZelmora8(options), 0);
  EXPECT_EQ(seen, (QStringList{QStringLiteral("the printer is out of paper"), FormStr(FormText::UnexpectedError)}));
  EXPECT_TRUE(stillRunning);
}

// The system ends the program (SIGTERM) at a moment of its start-up, the
// first start's included: whatever window is up then, a modal box or a wait
// window among them, or none yet while the engine makes its first call, the
// program ends within seconds with status 0, through its own end; and what
// a first start cut short leaves (the archive half made, even by a kill that
// lets nothing be tidied) does not keep the next start, which shares the
// engine's lock files with it, from making and opening its archive.
//
// The end is timed from the request to the process's exit, and nothing the
// program waits for then may be work of the machine's speed: an archive's
// creation is cut or let go, never waited out. The row whose creation is held
// for good in the engine's step shows it (a program that waited would never
// end); the bound left is the program's own end on a loaded machine.
TEST_F(StartupTest, TheSystemEndsTheStartupAtAnyMomentAndTheNextStartWorks) {
  enum class Archive { FirstStart, DataFolderUnwritable, MissingFile, StoppedServer };
  struct Case {
    const char* name;
    Archive archive;
    const char* moment;  // what the program says when the end is asked for
    int signal;  // 0: the program sends itself SIGTERM at that moment
    const char* mode;  // the child's, see ProgramChild
    bool nextStartRuns;  // the next start runs on its archive
  };
  const Case cases[] = {
      {"first start, the check of database support", Archive::FirstStart, "support checked", 0, "watch-check", true},
      {"first start, the splash up", Archive::FirstStart, "shown QSplashScreen", SIGTERM, "watch", true},
      {"first start, the archive's creation window", Archive::FirstStart, "shown TLongTaskForm", SIGTERM, "watch",
       true},
      // Ended once the creation is held, not as its window shows: the end
      // must meet the creation in the step it cannot leave.
      {"first start, the creation held in a step the engine cannot cut", Archive::FirstStart, "creation held",
       SIGTERM, "watch-hold", true},
      {"first start, killed in the archive's creation window", Archive::FirstStart, "shown TLongTaskForm", SIGKILL,
       "watch", true},
      // Killed once the engine has made the file: what the creation made is
      // left beside the archive's name, and the next creation removes it.
      {"first start, killed with the creation held once the engine made the file", Archive::FirstStart,
       "creation held", SIGKILL, "watch-hold", true},
      {"first start, running", Archive::FirstStart, "running", SIGTERM, "watch", true},
      {"first start, the box that the archive cannot be made", Archive::DataFolderUnwritable, "MessageBox", SIGTERM,
       "watch", false},
      {"the warning that the archive does not connect", Archive::MissingFile, "MessageBox", SIGTERM, "watch", false},
      {"the question of a server that does not answer", Archive::StoppedServer, "MessageBox", SIGTERM, "watch",
       false},
  };
  // Bounds for a loaded 2-core machine: the moments come within a start-up
  // (an archive made included); the program's own end is asked to take a few
  // seconds; past the limit it is taken as never ending.
  constexpr std::chrono::milliseconds kMomentLimit(60000);
  constexpr std::chrono::milliseconds kEndLimit(30000);
  constexpr std::chrono::milliseconds kEndExpected(5000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path caseFolder = folder_ / ("end-" + std::to_string(&c - cases));
    fs::create_directories(caseFolder);
    std::string input = "\n\n\n\n\n";
    fs::path dataHome = caseFolder / "share";
    if (c.archive == Archive::DataFolderUnwritable) {
      // A file where the data folder would be made: nothing can be created there.
      std::ofstream(caseFolder / "not-a-folder") << "x";
      dataHome = caseFolder / "not-a-folder" / "share";
    } else if (c.archive == Archive::MissingFile) {
      input = "\n3050\n" + (caseFolder / "missing" / "a.fdb").string() + "\n\n\n";
    } else if (c.archive == Archive::StoppedServer) {
      // A port that nothing listens on: a server that is stopped.
      input = "127.0.0.1\n" + std::to_string(FreeLoopbackPort()) + "\n/srv/a.fdb\nSYSDBA\nx\n";
    }
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(dataHome.string()));
    const fs::path archive = dataHome / "Zelmora" / "Zelmora8" / "DB" / "Zelmora-8.FDB";
    fs::path engineLock;
    {
      ProgramChild program(caseFolder, programDir_, input, c.mode);
      // A kill may leave the engine's lock files held; any other end leaves
      // them as the next start of the user finds them.
      if (c.signal != SIGKILL) engineLock = program.engineLock();
      ASSERT_TRUE(program.WaitFor(c.moment, kMomentLimit)) << "it said: " << program.said();
      const std::optional<int> status = program.EndBy(c.signal, kEndLimit);
      ASSERT_TRUE(status.has_value()) << "still running " << kEndLimit.count() << " ms after the end was asked for, "
                                      << "at " << program.lastLine() << "; it said: " << program.said();
      if (c.signal != SIGKILL) {
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << "status " << *status << " at " << program.lastLine();
        EXPECT_LE(program.endedAfter().count(), kEndExpected.count());
      }
      std::cout << "[ figures ] " << c.name << ": ended " << program.endedAfter().count()
                << " ms after its end was asked for\n";
    }
    // What the held creation left half made is not named the archive. The
    // engine was still in its step, ended or killed: the creation's work
    // folder is left whole, with its marker, for the next creation, which
    // removes it (below).
    if (c.mode == std::string("watch-hold")) {
      std::error_code ec;
      EXPECT_FALSE(fs::exists(fs::symlink_status(archive, ec))) << "an archive was named by a start cut short";
      const std::vector<std::string> left = Beside(archive);
      ASSERT_EQ(left.size(), 1u);
      EXPECT_TRUE(fs::is_regular_file(archive.parent_path() / left.front() / kCreationWorkMarker, ec)) << left.front();
    }
    if (!c.nextStartRuns) continue;
    ProgramChild next(caseFolder, programDir_, input, "watch", engineLock);
    EXPECT_TRUE(next.WaitFor("running", kMomentLimit)) << "it said: " << next.said();
    EXPECT_EQ(next.lastLine(), "running connected") << "it said: " << next.said();
    const std::optional<int> status = next.EndBy(SIGTERM, kEndLimit);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "status " << status.value_or(-1) << "; it said: " << next.said();
    EXPECT_EQ(c.signal == SIGKILL ? BesideAfterAKill(archive) : Beside(archive), std::vector<std::string>{});
  }
}

// A first start killed at random moments of its archive's creation (the
// system ending it at once, a power cut): the archive's name then holds no
// archive, or a whole one at the program's version, never one half made; the
// next start makes it or connects to it, and says nothing, least of all that
// an archive was upgraded, to a user who never had one. The moments fall
// between the splash and the running program, as long as a whole first start
// takes here.
TEST_F(StartupTest, AFirstStartKilledAtAnyMomentLeavesNoArchiveOrAWholeOne) {
  constexpr std::chrono::milliseconds kMomentLimit(60000);
  constexpr std::chrono::milliseconds kEndLimit(30000);
  const std::string input = "\n\n\n\n\n";
  auto archiveIn = [](const fs::path& caseFolder) {
    const fs::path share = caseFolder / "share";
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString(share.string()));
    return share / "Zelmora" / "Zelmora8" / "DB" / "Zelmora-8.FDB";
  };
  // A whole first start: how long it takes, and the archive it makes.
  const fs::path wholeFolder = folder_ / "whole";
  const fs::path wholeArchive = archiveIn(wholeFolder);
  Clock::duration span;
  {
    ProgramChild whole(wholeFolder, programDir_, input);
    ASSERT_TRUE(whole.WaitFor("shown QSplashScreen", kMomentLimit)) << "it said: " << whole.said();
    const Clock::time_point from = Clock::now();
    ASSERT_TRUE(whole.WaitFor("running", kMomentLimit)) << "it said: " << whole.said();
    span = Clock::now() - from;
    ASSERT_EQ(whole.lastLine(), "running connected") << "it said: " << whole.said();
    ASSERT_TRUE(whole.EndBy(SIGTERM, kEndLimit).has_value());
  }
  const std::int64_t tables = TablesOf(wholeArchive);
  ASSERT_EQ(ArchiveLeft(wholeArchive, tables), "whole");

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<long long> moment(
      0, std::chrono::duration_cast<std::chrono::microseconds>(span).count());
  std::map<std::string, int> left;
  const int kills = CreationKills();
  for (int kill = 0; kill < kills; ++kill) {
    const long long at = moment(random);
    SCOPED_TRACE("kill " + std::to_string(kill) + " at " + std::to_string(at / 1000) + " ms");
    const fs::path caseFolder = folder_ / ("kill-" + std::to_string(kill));
    const fs::path archive = archiveIn(caseFolder);
    {
      ProgramChild program(caseFolder, programDir_, input);
      ASSERT_TRUE(program.WaitFor("shown QSplashScreen", kMomentLimit)) << "it said: " << program.said();
      std::this_thread::sleep_for(std::chrono::microseconds(at));
      ASSERT_TRUE(program.EndBy(SIGKILL, kEndLimit).has_value());
    }
    const std::string state = ArchiveLeft(archive, tables);
    EXPECT_TRUE(state == "none" || state == "whole") << "under the archive's name: " << state;
    ++left[state + (Beside(archive).empty() ? "" : ", the creation's work beside it")];
    // A kill leaves the engine's lock files held: the next start has its own.
    ProgramChild next(caseFolder, programDir_, input);
    ASSERT_TRUE(next.WaitFor(std::vector<std::string>{"running", "box "}, kMomentLimit)) << "it said: " << next.said();
    EXPECT_EQ(next.lastLine(), "running connected") << "it said: " << next.said();
    if (next.lastLine() != "running connected") continue;
    const std::optional<int> status = next.EndBy(SIGTERM, kEndLimit);
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "it said: " << next.said();
    EXPECT_EQ(ArchiveLeft(archive, tables), "whole");
    EXPECT_EQ(BesideAfterAKill(archive), std::vector<std::string>{});
  }
  for (const auto& [state, count] : left) std::cout << "[ figures ] killed, left " << state << ": " << count << "\n";
}

// "Создать" of the settings window killed at random moments of its creation:
// the chosen name holds no archive or a whole one, never one half made, and
// the next "Создать" of that name makes it (what a cut creation left beside
// it removed) or finds the whole one there.
TEST_F(StartupTest, ACreationOfTheSettingsWindowKilledAtAnyMomentLeavesNoArchiveOrAWholeOne) {
  constexpr std::chrono::milliseconds kMomentLimit(60000);
  constexpr std::chrono::milliseconds kEndLimit(60000);
  auto inputFor = [](const fs::path& file) { return "\n3050\n" + file.string() + "\nSYSDBA\nmasterkey\n"; };
  // A box's text as the child says it.
  auto said = [](QString text) { return "box " + text.replace('\n', ' ').toStdString(); };
  auto createdText = [&said](const fs::path& file) {
    return said(FormStr(FormText::DbArchiveCreated).arg(QString::fromStdString(file.string()), QStringLiteral("—")));
  };
  auto existsText = [&said](const fs::path& file) {
    return said(FormatRes(ResStr(Z8res::_ArcExists), {QString::fromStdString(file.string())}));
  };
  // A whole creation: how long it takes, and the archive it makes.
  const fs::path wholeArchive = folder_ / "whole" / "a.fdb";
  fs::create_directories(wholeArchive.parent_path());
  Clock::duration span;
  {
    ProgramChild whole(folder_ / "whole", programDir_, inputFor(wholeArchive), "create");
    ASSERT_TRUE(whole.WaitFor("creating", kMomentLimit)) << "it said: " << whole.said();
    const Clock::time_point from = Clock::now();
    ASSERT_TRUE(whole.WaitFor("box ", kMomentLimit)) << "it said: " << whole.said();
    span = Clock::now() - from;
    EXPECT_EQ(whole.lastLine(), createdText(wholeArchive));
    const std::optional<int> status = whole.EndBy(0, kEndLimit);
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "it said: " << whole.said();
  }
  const std::int64_t tables = TablesOf(wholeArchive);
  ASSERT_EQ(ArchiveLeft(wholeArchive, tables), "whole");

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<long long> moment(
      0, std::chrono::duration_cast<std::chrono::microseconds>(span).count());
  std::map<std::string, int> left;
  const int kills = CreationKills();
  for (int kill = 0; kill < kills; ++kill) {
    const long long at = moment(random);
    SCOPED_TRACE("kill " + std::to_string(kill) + " at " + std::to_string(at / 1000) + " ms");
    const fs::path caseFolder = folder_ / ("kill-" + std::to_string(kill));
    const fs::path archive = caseFolder / "archives" / "a.fdb";
    fs::create_directories(archive.parent_path());
    {
      ProgramChild program(caseFolder, programDir_, inputFor(archive), "create");
      ASSERT_TRUE(program.WaitFor("creating", kMomentLimit)) << "it said: " << program.said();
      std::this_thread::sleep_for(std::chrono::microseconds(at));
      ASSERT_TRUE(program.EndBy(SIGKILL, kEndLimit).has_value());
    }
    const std::string state = ArchiveLeft(archive, tables);
    EXPECT_TRUE(state == "none" || state == "whole") << "under the chosen name: " << state;
    ++left[state + (Beside(archive).empty() ? "" : ", the creation's work beside it")];
    ProgramChild next(caseFolder, programDir_, inputFor(archive), "create");
    ASSERT_TRUE(next.WaitFor("box ", kMomentLimit)) << "it said: " << next.said();
    EXPECT_EQ(next.lastLine(), state == "whole" ? existsText(archive) : createdText(archive));
    EXPECT_TRUE(next.EndBy(0, kEndLimit).has_value()) << "it said: " << next.said();
    EXPECT_EQ(ArchiveLeft(archive, tables), "whole");
    EXPECT_EQ(BesideAfterAKill(archive), std::vector<std::string>{});
  }
  for (const auto& [state, count] : left) std::cout << "[ figures ] killed, left " << state << ": " << count << "\n";
}

// A host that never answers the connection (its firewall drops the SYNs):
// the system ends the program while its start-up's attach waits there in
// SYN-SENT, and the program ends within moments with status 0. A second
// start 0.2 s after that request finds the first copy still there, its
// thread blocked: it is not taken as woken and ends in silence, but waits
// under its splash for the first to end and starts.
TEST_F(StartupTest, AnEndWhileTheStartupsAttachIsUnansweredIsQuickAndTheNextStartWaitsForIt) {
  constexpr std::chrono::milliseconds kMomentLimit(60000);
  constexpr std::chrono::milliseconds kEndLimit(30000);
  constexpr std::chrono::milliseconds kEndExpected(5000);
  z8test::DroppingHost host;
  ASSERT_EQ(host.Start(), "");
  const fs::path caseFolder = folder_ / "unanswered";
  fs::create_directories(caseFolder);
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString((caseFolder / "share").string()));
  const std::string input = "127.0.0.1\n" + std::to_string(host.port()) + "\n/srv/a.fdb\nSYSDBA\nx\n";
  ProgramChild program(caseFolder, programDir_, input);
  ASSERT_TRUE(program.WaitFor("shown QSplashScreen", kMomentLimit)) << "it said: " << program.said();
  const Clock::time_point waitFrom = Clock::now();
  while (host.Connecting() == 0 && Clock::now() - waitFrom < kMomentLimit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(host.Connecting(), 0) << "the start-up never attached; it said: " << program.said();
  program.Ask(SIGTERM);
  // Its end is watched from now on, while the next start is looked at.
  std::future<std::optional<int>> ended = std::async(std::launch::async, [&] { return program.AwaitEnd(kEndLimit); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ProgramChild next(caseFolder, programDir_, input);
  // The next start shows itself (waiting, then starting) instead of ending in silence.
  const bool nextShown = next.WaitFor("shown QSplashScreen", kMomentLimit);
  if (!nextShown) {
    const std::optional<int> silentEnd = next.EndBy(0, std::chrono::milliseconds(1000));
    ADD_FAILURE() << "the next start showed nothing; it said: " << next.said() << "; status "
                  << (silentEnd ? std::to_string(*silentEnd) : std::string("none, still running"));
  }
  const std::optional<int> status = ended.get();
  ASSERT_TRUE(status.has_value()) << "still running " << kEndLimit.count() << " ms after the end was asked for; it said: "
                                  << program.said();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
  EXPECT_LE(program.endedAfter().count(), kEndExpected.count());
  std::cout << "[ figures ] the start-up in SYN-SENT ended " << program.endedAfter().count()
            << " ms after its end was asked for\n";
  if (!nextShown) return;
  const std::optional<int> nextStatus = next.EndBy(SIGTERM, kEndLimit);
  EXPECT_TRUE(nextStatus && WIFEXITED(*nextStatus) && WEXITSTATUS(*nextStatus) == 0)
      << "status " << nextStatus.value_or(-1) << "; the next start said: " << next.said();
  std::cout << "[ figures ] the next start said: " << next.said() << " and ended " << next.endedAfter().count()
            << " ms after its end was asked for\n";
}

// A later start while the first copy is held at its connection to the
// archive's server (a host that never answers: the first copy's thread
// blocked in the attach, under its splash): the later start says at once,
// in a box of its own, that the program is starting - neither ending in
// silence nor waiting under a line that the previous run is ending. The
// later start's process is up before the first copy attaches, so that its
// request comes while the attach holds.
TEST_F(StartupTest, ALaterStartWhileTheFirstIsHeldAtItsConnectionSaysThatTheProgramIsStarting) {
  // Bounds for a loaded 2-core machine: the moments come within a start-up;
  // the answer comes within the first copy's moment for it and the later
  // start's own box.
  constexpr std::chrono::milliseconds kMomentLimit(60000);
  constexpr std::chrono::milliseconds kSaidLimit(30000);
  constexpr std::chrono::milliseconds kEndLimit(30000);
  z8test::DroppingHost host;
  ASSERT_EQ(host.Start(), "");
  const fs::path caseFolder = folder_ / "held";
  fs::create_directories(caseFolder);
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString((caseFolder / "share").string()));
  const std::string input = "127.0.0.1\n" + std::to_string(host.port()) + "\n/srv/a.fdb\nSYSDBA\nx\n";
  const fs::path picture = z8test::TestOutputFolder() / "startup-later-start-while-the-first-connects.png";
  fs::remove(picture);

  ProgramChild later(caseFolder, programDir_, input, "watch-later", {}, picture);
  ASSERT_TRUE(later.WaitFor("waiting", kMomentLimit)) << "it said: " << later.said();
  ProgramChild first(caseFolder, programDir_, input);
  ASSERT_TRUE(first.WaitFor("shown QSplashScreen", kMomentLimit)) << "it said: " << first.said();
  const Clock::time_point waitFrom = Clock::now();
  while (host.Connecting() == 0 && Clock::now() - waitFrom < kMomentLimit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(host.Connecting(), 0) << "the start-up never attached; it said: " << first.said();

  const Clock::time_point asked = Clock::now();
  later.Ask(SIGUSR1);
  const bool told = later.WaitFor("box ", kSaidLimit);
  const auto toldAfterMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count();
  // The first copy still in its attach: the answer came from a copy held there.
  const bool stillHeld = host.Connecting() > 0;
  if (!told) {
    const std::optional<int> silentEnd = later.EndBy(0, std::chrono::milliseconds(1000));
    FAIL() << "the later start said nothing; it said: " << later.said() << "; status "
           << (silentEnd ? std::to_string(*silentEnd) : std::string("none, still running"));
  }
  EXPECT_EQ(later.lastLine(), "box " + FormStr(FormText::OtherCopyStarting).toStdString());
  EXPECT_EQ(later.said().find("QSplashScreen"), std::string::npos)
      << "the later start waited as for a run that ends; it said: " << later.said();
  EXPECT_TRUE(stillHeld) << "the first copy's attach had ended before the later start was told (after " << toldAfterMs
                         << " ms); it said: " << first.said();
  std::cout << "[ figures ] the later start said the program is starting " << toldAfterMs << " ms after its start\n";
  // The box is what the user looks at, until answered.
  const Clock::time_point pictureFrom = Clock::now();
  while (!fs::exists(picture) && Clock::now() - pictureFrom < kSaidLimit)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(QImage(QString::fromStdString(picture.string())).isNull()) << picture;

  const std::optional<int> laterStatus = later.EndBy(SIGTERM, kEndLimit);
  EXPECT_TRUE(laterStatus && WIFEXITED(*laterStatus) && WEXITSTATUS(*laterStatus) == 0)
      << "status " << laterStatus.value_or(-1) << "; it said: " << later.said();
  const std::optional<int> firstStatus = first.EndBy(SIGTERM, kEndLimit);
  EXPECT_TRUE(firstStatus && WIFEXITED(*firstStatus) && WEXITSTATUS(*firstStatus) == 0)
      << "status " << firstStatus.value_or(-1) << "; it said: " << first.said();
}

// A later start while the first copy asks the start-up's question of a server
// that does not answer, that box covered by another window: the later start
// brings the box (not the main window under it) to the front, the active
// window again, and ends with status 0, showing nothing of its own.
TEST_F(StartupTest, ALaterStartBringsTheFirstsLostServerQuestionForward) {
  constexpr std::chrono::milliseconds kMomentLimit(60000);
  constexpr std::chrono::milliseconds kEndLimit(60000);
  constexpr std::chrono::milliseconds kForwardLimit(30000);
  const fs::path caseFolder = folder_ / "question";
  fs::create_directories(caseFolder);
  qputenv("XDG_DATA_HOME", QByteArray::fromStdString((caseFolder / "share").string()));
  // A port that nothing listens on: a server that is stopped.
  const int port = FreeLoopbackPort();
  const std::string input = "127.0.0.1\n" + std::to_string(port) + "\n/srv/a.fdb\nSYSDBA\nx\n";
  ProgramChild first(caseFolder, programDir_, input, "watch-cover");
  ASSERT_TRUE(first.WaitFor("box ", kMomentLimit)) << "it said: " << first.said();
  EXPECT_EQ(first.lastLine(),
            "box " + FormStr(FormText::StartServerLost).arg(QStringLiteral("127.0.0.1:%1").arg(port)).toStdString());
  ASSERT_TRUE(first.WaitFor("covered", kMomentLimit)) << "it said: " << first.said();

  ProgramChild later(caseFolder, programDir_, input);
  const std::optional<int> status = later.EndBy(0, kEndLimit);
  // Whatever it said, to its end.
  later.WaitFor("\n", std::chrono::milliseconds(1000));
  ASSERT_TRUE(status.has_value()) << "the later start still runs; it said: " << later.said();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
  EXPECT_EQ(later.said().find("shown"), std::string::npos) << "it said: " << later.said();
  EXPECT_TRUE(first.WaitFor("active", kForwardLimit)) << "nothing came forward; it said: " << first.said();
  EXPECT_EQ(first.lastLine().rfind("active QMessageBox", 0), 0u) << "it said: " << first.said();

  const std::optional<int> firstStatus = first.EndBy(SIGTERM, kEndLimit);
  EXPECT_TRUE(firstStatus && WIFEXITED(*firstStatus) && WEXITSTATUS(*firstStatus) == 0)
      << "status " << firstStatus.value_or(-1) << "; it said: " << first.said();
}

}  // namespace
