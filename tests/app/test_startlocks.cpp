// The program's start and what lies at the names of its own locks: the
// single-instance lock, the first copy's channel, the settings' lock and the
// engine's lock folder, each held by something else than the program's own
// (a folder, a FIFO, a link, ...), put there in the test's folder; and an
// archive that another process has open. Each is said at once, naming what
// lies where; no start waits on what lies at a name.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSplashScreen>
#include <QTimer>
#include <QTest>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/application.h"
#include "app/dbsettingsform.h"
#include "app/formtexts.h"
#include "app/mainecgunit8.h"
#include "app/restext.h"
#include "app/startup.h"
#include "apptestsupport.h"
#include "programstartfixture.h"
#include "archive/archivefault.h"
#include "archive/archivetext.h"
#include "archive/fbsettings.h"
#include "platform/fbdatabase.h"
#include "platform/ownlockfile.h"
#include "platform/regreader.h"
#include "platform/runtimefolder.h"
#include "platform/singleinstance.h"
#include "records/setup.h"
#include "resources/z8res.h"
#include "tests/archive/archivetestenv.h"
#include "tests/support/enginelocks.h"
#include "tests/support/namesputthere.h"
#include "tests/support/silentfirstcopy.h"
#include "tests/support/testoutput.h"

namespace fs = std::filesystem;

extern "C" char** environ;

namespace {

[[maybe_unused]] ::testing::Environment* const engineEnvironment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

using Clock = std::chrono::steady_clock;

// Puts `what` at `path` (z8test::PutAt); the kind it is.
PathKind PutAt(const fs::path& path, const std::string& what) {
  z8test::PutAt(path, what);
  return KindAt(QString::fromStdString(path.string()));
}

QString Holds(PathKind kind) {
  switch (kind) {
    case PathKind::Folder: return FormStr(FormText::NameHoldsFolder);
    case PathKind::File: return FormStr(FormText::NameHoldsFile);
    case PathKind::Link: return FormStr(FormText::NameHoldsLink);
    case PathKind::Fifo: return FormStr(FormText::NameHoldsFifo);
    case PathKind::Socket: return FormStr(FormText::NameHoldsSocket);
    default: return QString();
  }
}

// Lets go of an open that waits on a FIFO at `path` (a writer comes and
// goes) as soon as a thread of the test, or of a process it started, is seen
// waiting in a FIFO's open, and says that it had to; so a start that waits
// there fails the test instead of holding it for good, and a start that is
// merely slow on a loaded machine is not taken for one that waits. After
// `bound` it lets go all the same, of a wait it could not see.
class FifoGuard {
 public:
  FifoGuard(fs::path path, std::chrono::seconds bound)
      : path_(std::move(path)), thread_([this, bound] {
          const Clock::time_point end = Clock::now() + bound;
          while (!done_) {
            if (z8test::AThreadWaitsInAFifosOpen()) waitedOn_ = true;
            if (waitedOn_ || Clock::now() > end) z8test::LetGoOf(path_);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
        }) {}
  ~FifoGuard() {
    done_ = true;
    thread_.join();
  }
  bool waitedOn() const { return waitedOn_; }

 private:
  fs::path path_;
  std::atomic<bool> done_{false};
  std::atomic<bool> waitedOn_{false};
  std::thread thread_;
};

// A first copy of the program's single instance in a process of its own
// (singleinstancechild "first"), of this user, in `folder` under `key`: it
// runs until it is destroyed (its input closes).
class FirstCopyProcess {
 public:
  FirstCopyProcess(const fs::path& folder, const std::string& key) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> args{Z8_SINGLE_INSTANCE_CHILD, std::to_string(::geteuid()), "first", folder.string(),
                                  key};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~FirstCopyProcess() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) {
      // Its input closed, it ends; one that does not is killed.
      const Clock::time_point end = Clock::now() + std::chrono::seconds(30);
      while (::waitpid(pid_, nullptr, WNOHANG) != pid_) {
        if (Clock::now() > end) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, nullptr, 0);
          break;
        }
        ::usleep(20000);
      }
    }
    if (output_ >= 0) ::close(output_);
  }
  FirstCopyProcess(const FirstCopyProcess&) = delete;
  FirstCopyProcess& operator=(const FirstCopyProcess&) = delete;

  // What it says until it listens (or says that it is no first copy), within
  // `limit`, its lines joined by " | ".
  std::string UntilListening(std::chrono::milliseconds limit) {
    std::string said;
    std::string pending;
    const Clock::time_point end = Clock::now() + limit;
    for (;;) {
      for (std::size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
        const std::string line = pending.substr(0, eol);
        pending.erase(0, eol + 1);
        said += line + " | ";
        if (line == "listening" || line == "not first") return said;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) return said;
      pollfd p{output_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[512];
      const ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n <= 0) return said;
      pending.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

class StartLocksTest : public ProgramStartFixture {
 protected:
  void SetUp() override { SetUpProgram("startlocks"); }

  StartupOptions Options() const {
    StartupOptions o;
    o.instanceKey = QString::fromStdString("z8startlocks-" + std::to_string(::getpid()));
    o.lockFolder = QString::fromStdString((folder_ / "lock").string());
    o.programPath = QString::fromStdString((programDir_ / "Zelmora8").string());
    o.databaseSupported = [] { return true; };
    o.deviceSources = [] { return DeviceSources{}; };
    return o;
  }
  fs::path LockFolder() const { return folder_ / "lock"; }

  // Saves the box that shows now as `name`.png under the test output.
  static void Picture(const std::string& name) {
    QApplication::activeModalWidget()->grab().save(
        QString::fromStdString((z8test::TestOutputFolder() / (name + ".png")).string()));
  }
};

// Something else than a lock file under the program's lock's name, or under
// the settings' lock's name: the start names it and what it is, at once, and
// ends with a failure status; nothing there is opened (a FIFO would hold the
// start for good, SIGTERM and all), waited for or removed. It was: a start
// took a folder at the lock's name for another copy, and waited ten seconds
// for its end, again at every start; a FIFO held it before any window.
TEST_F(StartLocksTest, ALocksNameThatHoldsNoLockFileIsNamedAtOnceAndTheStartEnds) {
  struct Case {
    const char* name;
    bool settings;  // the settings' lock, else the program's own
    const char* what;
  };
  const Case cases[] = {
      {"a folder at the program's lock", false, "folder"},
      {"a FIFO at the program's lock", false, "fifo"},
      {"a dangling link at the program's lock", false, "dangling link"},
      {"a FIFO at the settings' lock", true, "fifo"},
      {"a folder at the settings' lock", true, "folder"},
  };
  StartupOptions options = Options();
  // A start that took the name for a copy that ends would wait this long.
  options.previousRunWait = std::chrono::seconds(40);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(LockFolder());
    const fs::path settingsLock = SettingsLockPath().toStdString();
    fs::remove_all(settingsLock);
    const fs::path lock =
        c.settings ? settingsLock : LockFolder() / (options.instanceKey.toStdString() + ".lock");
    const PathKind kind = PutAt(lock, c.what);
    ModalWatcher watcher;
    watcher.choose = [&c](const QString&) {
      if (std::string(c.what) == "fifo") Picture(c.settings ? "startlocks-settings-lock" : "startlocks-lock");
      return QString();
    };
    const Clock::time_point started = Clock::now();
    bool ran = false;
    int status = 0;
    bool waitedOn = false;
    {
      // A start held anywhere else (a lock's name taken for another copy's,
      // say) fails here, naming the case, not at the test runner's time-out.
      const z8test::BoundedStep bounded(std::string("the start with ") + c.name, std::chrono::seconds(90));
      std::optional<FifoGuard> guard;
      if (kind == PathKind::Fifo) guard.emplace(lock, std::chrono::seconds(30));
      status = Run(options, [&](TMainECGForm8&) { ran = true; });
      waitedOn = guard && guard->waitedOn();
    }
    const auto took = Clock::now() - started;
    EXPECT_FALSE(waitedOn) << "the start waited on the FIFO";
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(ran);
    const QString expected = FormStr(FormText::StartupError)
                                 .arg(FormStr(c.settings ? FormText::SettingsLockNameTaken : FormText::LockNameTaken)
                                          .arg(QString::fromStdString(lock.string()), Holds(kind)));
    EXPECT_EQ(watcher.texts.join(" | ").toStdString(), expected.toStdString());
    // Titled as the program's other boxes are, from the first box of a start on.
    EXPECT_EQ(watcher.captions.join(" | ").toStdString(), ResStr(Z8res::_Caption).toStdString());
    // Nobody was asked, nor waited for.
    EXPECT_LT(took, std::chrono::seconds(20))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(KindAt(QString::fromStdString(lock.string())), kind) << "what lay there was not left as it was";
    fs::remove_all(lock);
  }
}

// A settings write that cannot take its lock (another copy holds it) is
// said in a box while the program runs; in the program's end (the user's
// quit, the windows writing their places as they go) on the standard error
// alone: a box there would hold the end inside the write. It was: the end
// showed the box.
TEST_F(StartLocksTest, ASettingsLockHeldElsewhereIsSaidInABoxWhileTheProgramRunsNeverInItsEnd) {
  struct Case {
    const char* name;
    bool writeWhileRunning;
  };
  const Case cases[] = {{"a write while it runs", true}, {"the end's writes alone", false}};
  const QString held = FormStr(FormText::SettingsLockHeld).arg(SettingsLockPath());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnLockFile holder(SettingsLockPath());
    ModalWatcher watcher;
    QStringList whileRunning;
    bool locked = false;
    int status = -1;
    {
      const z8test::BoundedStep bounded(std::string("the run with ") + c.name, std::chrono::seconds(90));
      status = Run(Options(), [&](TMainECGForm8&) {
        // Waited for: a wait of the last run's that gave up may still take it for a moment.
        locked = holder.TryLock(10000) == OwnLockFile::State::Locked;
        if (c.writeWhileRunning)
          TRegWriter(QString::fromUtf8(Z8res::_MainKey) + QString::fromUtf8(Z8res::_Setup))
              .WriteInteger(QStringLiteral("DoctorUID"), 4);
        whileRunning = watcher.texts;
      });
    }
    holder.Unlock();
    ASSERT_TRUE(locked);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(whileRunning.join(" | ").toStdString(), c.writeWhileRunning ? held.toStdString() : std::string());
    EXPECT_EQ(watcher.texts.join(" | ").toStdString(), whileRunning.join(" | ").toStdString())
        << "a box in the program's end";
  }
}

// A first copy that runs and cannot listen for later starts, because
// something else than its socket holds the channel's name (the copy said so
// at its start): a later start says at once that the program runs and
// cannot be reached, naming what holds the name and what to do, and ends
// with a failure status. It was taken for a copy that ends: every later
// start waited ten seconds for that end and said it had not come. The first
// copy is a process of its own (singleinstancechild).
TEST_F(StartLocksTest, ALaterStartFindsAFirstCopyWhoseChannelsNameIsTakenRunningAndUnreachable) {
  StartupOptions options = Options();
  options.previousRunWait = std::chrono::seconds(40);
  for (const std::string what : {"file", "fifo", "dangling link", "folder"}) {
    SCOPED_TRACE(what);
    fs::remove_all(LockFolder());
    const fs::path channel = LockFolder() / options.instanceKey.toStdString();
    const PathKind kind = PutAt(channel, what);
    FirstCopyProcess first(LockFolder(), options.instanceKey.toStdString());
    const std::string said = first.UntilListening(std::chrono::seconds(30));
    ASSERT_NE(said.find("fault " + channel.string()), std::string::npos) << said;
    ASSERT_NE(said.find("listening"), std::string::npos) << said;

    ModalWatcher watcher;
    watcher.choose = [&what](const QString&) {
      if (what == "fifo") Picture("startlocks-unreachable");
      return QString();
    };
    const Clock::time_point started = Clock::now();
    bool ran = false;
    const int status = Run(options, [&](TMainECGForm8&) { ran = true; });
    const auto took = Clock::now() - started;
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(ran);
    EXPECT_EQ(watcher.texts.join(" | ").toStdString(),
              FormStr(FormText::OtherCopyUnreachable)
                  .arg(QString::fromStdString(channel.string()), Holds(kind))
                  .toStdString());
    EXPECT_LT(took, std::chrono::seconds(20))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_EQ(KindAt(QString::fromStdString(channel.string())), kind);
  }
}

// A first copy that runs without its channel, which it could not make at its
// start (a FIFO held its name, and said so), and the FIFO removed since: a
// later start says at once that the program runs and that its window cannot
// be called from here, so that the user goes to it, and ends with a failure
// status. It was: the later start took the copy for a previous run that
// ends, waited ten seconds under "the previous run is ending" and said it
// had not ended, to start again in a few seconds, which never helped. The
// first copy is a process of its own (singleinstancechild).
TEST_F(StartLocksTest, ALaterStartFindsAFirstCopyWithoutItsChannelRunningOnceTheNameIsFree) {
  StartupOptions options = Options();
  options.previousRunWait = std::chrono::seconds(40);
  fs::remove_all(LockFolder());
  const fs::path channel = LockFolder() / options.instanceKey.toStdString();
  ASSERT_EQ(PutAt(channel, "fifo"), PathKind::Fifo);
  FirstCopyProcess first(LockFolder(), options.instanceKey.toStdString());
  const std::string said = first.UntilListening(std::chrono::seconds(30));
  ASSERT_NE(said.find("fault " + channel.string()), std::string::npos) << said;
  ASSERT_NE(said.find("listening"), std::string::npos) << said;
  fs::remove(channel);

  ModalWatcher watcher;
  watcher.choose = [](const QString&) {
    Picture("startlocks-without-channel");
    return QString();
  };
  const Clock::time_point started = Clock::now();
  bool ran = false;
  int status = -1;
  {
    const z8test::BoundedStep bounded("the start beside a first copy without its channel", std::chrono::seconds(90));
    status = Run(options, [&](TMainECGForm8&) { ran = true; });
  }
  const auto took = Clock::now() - started;
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(ran);
  EXPECT_EQ(watcher.texts.join(" | ").toStdString(),
            FormStr(FormText::OtherCopyWithoutChannel).arg(QString::fromStdString(channel.string())).toStdString());
  EXPECT_EQ(watcher.captions.join(" | ").toStdString(), ResStr(Z8res::_Caption).toStdString());
  // Nobody waited for: the few short tries of an ask that nobody listens to.
  EXPECT_LT(took, std::chrono::seconds(20))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

// A first start that finds its channel's name held by a FIFO or a folder
// names what lies there, as a later start names it, not in the system's
// words for a bind that failed ("Address already in use"); it runs, as it
// does with a folder there, and never waits on a FIFO there.
TEST_F(StartLocksTest, AFirstStartNamesWhatHoldsItsChannelsName) {
  const StartupOptions options = Options();
  for (const std::string what : {"fifo", "folder"}) {
    SCOPED_TRACE(what);
    fs::remove_all(LockFolder());
    const fs::path channel = LockFolder() / options.instanceKey.toStdString();
    const PathKind kind = PutAt(channel, what);
    ModalWatcher watcher;
    bool ran = false;
    int status = -1;
    bool waitedOn = false;
    {
      const z8test::BoundedStep bounded("the first start with a " + what + " at its channel's name",
                                        std::chrono::seconds(90));
      std::optional<FifoGuard> guard;
      if (kind == PathKind::Fifo) guard.emplace(channel, std::chrono::seconds(30));
      status = Run(options, [&](TMainECGForm8&) { ran = true; });
      waitedOn = guard && guard->waitedOn();
    }
    EXPECT_FALSE(waitedOn) << "the start waited on the FIFO";
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(ran);
    // What lies there stays for later runs until the user removes it: the
    // box says so, naming it.
    EXPECT_EQ(watcher.texts.join(" | ").toStdString(),
              FormStr(FormText::ChannelNameTaken).arg(QString::fromStdString(channel.string()), Holds(kind)).toStdString());
    EXPECT_EQ(KindAt(QString::fromStdString(channel.string())), kind);
  }
}

// The splash that shows now; null when none does.
QSplashScreen* ShownSplash() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* splash = qobject_cast<QSplashScreen*>(w); splash && splash->isVisible()) return splash;
  return nullptr;
}

// A first copy that takes a later start's request and never answers, nor
// closes it (hung as a whole; here a listener of the user's that holds the
// lock): the later start shows its splash meanwhile, and within the ask's
// bound says that the program runs and does not answer, naming its channel
// and what to do, over the windows that may be there, and ends with a
// failure status. It was: no window for fifteen seconds, then "the previous
// run has not ended" after the whole wait for an end that does not come.
TEST_F(StartLocksTest, ALaterStartSaysAtOnceThatAFirstCopyThatTakesItsRequestDoesNotAnswer) {
  StartupOptions options = Options();
  options.previousRunWait = std::chrono::seconds(40);
  z8test::SilentFirstCopy first(LockFolder(), options.instanceKey.toStdString());
  ASSERT_TRUE(first.Ready());
  // The splash shows while the copy holds the request unanswered, before the
  // box that says so, and says what the start waits for: it loads no archive.
  std::optional<QString> splashWhileAsked;
  QTimer look;
  look.setInterval(10);
  QObject::connect(&look, &QTimer::timeout, [&] {
    if (splashWhileAsked || first.Taken() == 0 || QApplication::activeModalWidget()) return;
    if (QSplashScreen* splash = ShownSplash()) {
      splashWhileAsked = splash->message();
      splash->grab().save(
          QString::fromStdString((z8test::TestOutputFolder() / "startlocks-asking-splash.png").string()));
    }
  });
  look.start();
  ModalWatcher watcher;
  bool overTheOthers = false;
  watcher.choose = [&](const QString&) {
    QWidget* box = QApplication::activeModalWidget();
    (void)QTest::qWaitFor([box] { return box->isActiveWindow(); }, 5000);
    overTheOthers = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint) && box->isActiveWindow();
    Picture("startlocks-not-answering");
    return QString();
  };
  bool ran = false;
  const Clock::time_point started = Clock::now();
  int status = -1;
  {
    const z8test::BoundedStep bounded("the start that asks a silent first copy", std::chrono::seconds(90));
    status = Run(options, [&](TMainECGForm8&) { ran = true; });
  }
  const auto took = Clock::now() - started;
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(ran);
  EXPECT_EQ(watcher.texts.join(" | ").toStdString(),
            FormStr(FormText::OtherCopyNotAnswering).arg(SingleInstance::AnswerBoundMs() / 1000).toStdString());
  EXPECT_EQ(watcher.captions.join(" | ").toStdString(), ResStr(Z8res::_Caption).toStdString());
  EXPECT_TRUE(overTheOthers) << "the box did not come up over the other windows";
  // The ask's bound, and moments more on a loaded machine; never the wait for
  // a previous run's end.
  EXPECT_LT(took, std::chrono::milliseconds(SingleInstance::AnswerBoundMs() + 7000))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  ASSERT_TRUE(splashWhileAsked) << "no splash while the start asked";
  EXPECT_EQ(splashWhileAsked->toStdString(), FormStr(FormText::OtherCopyAsked).toStdString());
}

// The system's request to end, while a later start asks a first copy that
// does not answer, ends the start within moments (the ask's turn), not
// after the ask's bound and a wait for the previous run. It was: 4 s.
TEST_F(StartLocksTest, ALaterStartThatAsksAFirstCopyThatDoesNotAnswerEndsAtOnceOnRequest) {
  StartupOptions options = Options();
  options.previousRunWait = std::chrono::seconds(40);
  z8test::SilentFirstCopy first(LockFolder(), options.instanceKey.toStdString());
  ASSERT_TRUE(first.Ready());
  // Whether the copy had the request when the end was asked for; the end is
  // asked for only while the start runs (the program's own handler takes
  // it then: after the start, the signal would end the test).
  std::atomic<bool> starting{true};
  bool askedFirst = false;
  std::optional<Clock::time_point> requested;
  std::thread requester([&] {
    // Once the start has asked (the copy took the request) and a moment more.
    const Clock::time_point end = Clock::now() + std::chrono::seconds(30);
    while (first.Taken() == 0 && starting && Clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    askedFirst = first.Taken() > 0;
    if (!askedFirst) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (!starting) return;
    requested = Clock::now();
    ::kill(::getpid(), SIGTERM);
  });
  ModalWatcher watcher;
  bool ran = false;
  {
    const z8test::BoundedStep bounded("the start ended on request while it asks", std::chrono::seconds(90));
    Run(options, [&](TMainECGForm8&) { ran = true; });
  }
  starting = false;
  const Clock::time_point ended = Clock::now();
  requester.join();
  ASSERT_TRUE(askedFirst) << "the start never asked the first copy";
  ASSERT_TRUE(requested.has_value()) << "the start had ended before its end was asked for";
  EXPECT_FALSE(ran);
  EXPECT_TRUE(watcher.texts.isEmpty()) << watcher.texts.join(" | ").toStdString();
  const auto took = ended - *requested;
  EXPECT_LT(took, std::chrono::milliseconds(2000))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms after the request";
}

// An engine process of the user's (isql) that opens `archive` on a lock
// folder of its own and keeps it open until it goes.
class ArchiveHolder {
 public:
  ArchiveHolder(const fs::path& archive, const fs::path& lock) {
    fs::create_directories(lock);
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    z8test::EnvironmentWithLockFolder env(lock);
    const char* const argv[] = {"isql-fb", "-q", nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(out[1], STDERR_FILENO);
      ::execve("/usr/bin/isql-fb", const_cast<char* const*>(argv), env.Pointers());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
    const std::string lines = "connect '" + archive.string() +
                              "' user 'SYSDBA' password 'x';\nselect 'held' || 'open' from rdb$database;\n";
    [[maybe_unused]] const ssize_t written = ::write(input_, lines.data(), lines.size());
  }
  ~ArchiveHolder() {
    if (input_ >= 0) ::close(input_);
    if (output_ >= 0) ::close(output_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  ArchiveHolder(const ArchiveHolder&) = delete;
  ArchiveHolder& operator=(const ArchiveHolder&) = delete;

  // True once it has the archive open (it answered a read there); false when
  // it could not open it (the engine of this process had the file still) or
  // `limit` ran out. What it said goes to `said`.
  bool Holds(std::chrono::milliseconds limit, std::string& said) {
    const Clock::time_point end = Clock::now() + limit;
    for (;;) {
      if (said.find("heldopen") != std::string::npos) return true;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0 || output_ < 0) return false;
      pollfd p{output_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[512];
      const ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n <= 0) return false;
      said.append(buffer, static_cast<std::size_t>(n));
      // Refused: it says why and waits for its next statement.
      if (said.find("Statement failed") != std::string::npos) return false;
    }
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

// What an attach of this process to `archive` meets: its fault, or nothing
// when it opened it.
std::optional<z8::archive::ArchiveFault> AttachFault(const fs::path& archive) {
  try {
    FbDatabase db;
    db.Attach(archive.string(), "SYSDBA", "x");
    db.Detach();
    return std::nullopt;
  } catch (const FbError& e) {
    return z8::archive::FaultOf(e);
  }
}

// Another process has the program's local archive open (an engine tool, a
// copy of the program on another lock folder): its engine keeps the file to
// itself and refuses the program. The start says so in a sentence of its
// own, the engine's words under the details, not that the connection's
// settings may be wrong; the program runs without the archive. The settings
// that the start then opens say the same at "Выбрать" of that archive, and as
// they connect again once "Выбор архива" is left.
TEST_F(StartLocksTest, AnArchiveThatAnotherProcessHasOpenIsSaidToBeSo) {
  ASSERT_EQ(Run(Options()), 0);
  TRegIniView ini(QString::fromUtf8(Z8res::_MainKey));
  const fs::path archive = FBSettings(ini, CurrentDbSection()).Alias;
  ASSERT_TRUE(fs::exists(archive)) << archive;
  ASSERT_FALSE(AttachFault(archive).has_value());

  // The engine of this process may hold the file a moment after its last
  // detach: the other process is started again until it has it.
  std::unique_ptr<ArchiveHolder> holder;
  std::string said;
  const Clock::time_point end = Clock::now() + std::chrono::seconds(60);
  bool held = false;
  while (!held && Clock::now() < end) {
    said.clear();
    holder = std::make_unique<ArchiveHolder>(archive, folder_ / "other-lock");
    held = holder->Holds(std::chrono::seconds(30), said);
    if (!held) QTest::qWait(200);
  }
  ASSERT_TRUE(held) << "the other process did not open the archive: " << said;
  EXPECT_EQ(AttachFault(archive), z8::archive::ArchiveFault::ArchiveInUse);

  ModalWatcher watcher;
  const char* const boxes[] = {"the start", "\"Выбрать\"", "the settings after \"Выбор архива\""};
  watcher.choose = [&](const QString&) {
    Picture("startlocks-archive-in-use-" + std::to_string(watcher.texts.size()));
    return QString();
  };
  // The settings: "Выбор архива" with the archive in use as it stands, its
  // "Выбрать"; after the box, "Отмена" there and the settings closed.
  int settingsShown = 0, selectionShown = 0;
  watcher.dialog = [&](QDialog* d) {
    if (auto* setup = dynamic_cast<TSetupDlg*>(d)) {
      if (settingsShown++ == 0)
        QMetaObject::invokeMethod(setup->SBSelect, "click", Qt::QueuedConnection);
      else
        d->reject();
    } else if (auto* select = dynamic_cast<TDbSettingsForm*>(d)) {
      QMetaObject::invokeMethod(selectionShown++ == 0 ? select->BitBtnOK : select->SBCancel, "click",
                                Qt::QueuedConnection);
    }
  };
  bool connected = true;
  EXPECT_EQ(Run(Options(), [&](TMainECGForm8& form) { connected = form.Archive->isEnabled(); }), 0);
  EXPECT_FALSE(connected);
  EXPECT_EQ(selectionShown, 2);
  ASSERT_EQ(watcher.texts.size(), 3) << watcher.texts.join(" | ").toStdString();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(boxes[i]);
    EXPECT_EQ(watcher.texts[i].toStdString(), z8::archive::ArchiveMessage(ArchiveText::ArchiveInUse));
    EXPECT_FALSE(watcher.texts[i].contains(ResStr(Z8res::_NoArcConnect).section('\n', 0, 0)));
    EXPECT_TRUE(watcher.details[i].contains("already opened")) << watcher.details[i].toStdString();
  }
}

// The folders of a run of the program's main (programchild) under `run`: its
// session's runtime folder, the user's own, which is returned; its settings'
// and its lock's folders.
fs::path MakeRunFolders(const fs::path& run) {
  const fs::path runtime = run / "runtime";
  fs::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  fs::create_directories(run / "settings");
  fs::create_directories(run / "lock");
  return runtime;
}

using z8test::HoldsEngineLocks;

// What a run of the program's main said (programchild's lines) until it ran,
// or until its first box where `toTheFirstBox`.
struct StartSaid {
  std::string all;  // every line, for the failures' messages
  std::vector<std::string> boxes;
  std::optional<std::string> ending;  // the line it stopped at; none where the run fell silent
};

StartSaid ReadStart(z8test::ChildProcess& child, bool toTheFirstBox) {
  StartSaid said;
  for (std::optional<std::string> line; (line = z8test::NextLine(child, std::chrono::seconds(60)));) {
    said.all += *line + " | ";
    const bool box = line->rfind("box ", 0) == 0;
    if (box) said.boxes.push_back(*line);
    if (line->rfind("running", 0) == 0 || (box && toTheFirstBox)) {
      said.ending = *line;
      break;
    }
  }
  return said;
}

// The program's own main (Zelmora8Main, through programchild) keeps its
// engine's lock files in its folder in the session's runtime folder; where
// that folder cannot be used (a link or a file holds its name, another
// user's folder) the start names it and why, at once, and does not start on
// the folder that every engine process shares. It did: it went on there
// silently, and then told the user to check the archive's settings.
TEST_F(StartLocksTest, TheProgramsMainKeepsItsEngineLocksInItsOwnFolderOrSaysWhyItCannot) {
  struct Case {
    const char* name;
    const char* what;  // at the folder's name: nothing, "link", "file" or "others"
  };
  const Case cases[] = {
      {"a folder of its own", nullptr},
      {"a link to a folder of the user's", "link"},
      {"a file", "file"},
      {"another user's folder", "others"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path run = folder_ / (std::string("case-") + c.name);
    const fs::path runtime = MakeRunFolders(run);
    const fs::path own = runtime / "Zelmora8-engine";
    QString reason;
    if (c.what && std::string(c.what) == "link") {
      fs::create_directories(run / "elsewhere");
      ::chmod((run / "elsewhere").c_str(), 0700);
      fs::create_directory_symlink(run / "elsewhere", own);
      reason = FormStr(FormText::NameHoldsLink);
    } else if (c.what && std::string(c.what) == "file") {
      std::ofstream(own) << "a file of the user's";
      reason = FormStr(FormText::NameHoldsFile);
    } else if (c.what) {
      if (::geteuid() != 0) {
        std::printf("[ %s ] skipped: needs root, to give a folder to another user\n", c.name);
        continue;
      }
      fs::create_directory(own);
      ::chmod(own.c_str(), 0700);
      ASSERT_EQ(::chown(own.c_str(), ::geteuid() + 1, ::getegid()), 0);
      reason = FormStr(FormText::NameHoldsOthersFolder);
    }
    const fs::path picture = z8test::TestOutputFolder() / "startlocks-engine-folder.png";
    if (c.what && std::string(c.what) == "link") fs::remove(picture);
    z8test::ChildProcess child = z8test::StartChildProcess(
        {"/usr/bin/env", "-u", "FIREBIRD_LOCK", "XDG_RUNTIME_DIR=" + runtime.string(),
         "XDG_DATA_HOME=" + (run / "data").string(),
         "Z8_CHILD_BOX_PICTURE=" + (c.what && std::string(c.what) == "link" ? picture.string() : std::string()),
         Z8_PROGRAM_CHILD, (run / "settings").string(), (run / "lock").string(), programDir_.string(), "watch"},
        "\n\n\n\n\n");
    const StartSaid start = ReadStart(child, true);
    if (!c.what) {
      EXPECT_EQ(start.ending, "running connected") << start.all;
      EXPECT_TRUE(HoldsEngineLocks(own)) << "the program's engine keeps no lock files in " << own;
      ::kill(child.pid, SIGTERM);
      const int status = z8test::EndChildProcess(child, std::chrono::seconds(60));
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      QString expected = FormStr(FormText::StartupError)
                             .arg(FormStr(FormText::EngineLockFolderUnusable)
                                      .arg(QString::fromStdString(own.string()), reason));
      expected.replace('\n', ' ');
      EXPECT_EQ(start.ending, "box " + expected.toStdString()) << start.all;
      // The box as the user sees it, once saved.
      if (std::string(c.what) == "link") {
        EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(picture); }, 30000)) << "no picture of the box";
      }
      ::kill(child.pid, SIGKILL);
      z8test::EndChildProcess(child, std::chrono::seconds(30));
      if (std::string(c.what) == "others") ::chown(own.c_str(), ::geteuid(), ::getegid());
    }
  }
}

// Where the engine's settings cannot be read (no process to read them, one
// that does not answer within its bound, or one that ends without an
// answer, each told as what it is), the program's main leaves the
// engine's locks in the folder that all its processes share, safe for an
// engine of either kind, and the start says so and why, then goes on. It
// went on there in silence.
TEST_F(StartLocksTest, TheProgramsMainSaysWhenItCouldNotReadTheEnginesSettingsAndGoesOn) {
  struct Case {
    const char* fail;  // Z8_CHILD_ENGINE_MODE_READ
    QString why;
  };
  const Case cases[] = {
      {"no-process", FormStr(FormText::EngineModeNoProcess)},
      {"no-answer", FormStr(FormText::EngineModeNoAnswer).arg(kFbEngineModeReadSeconds)},
      {"ended", FormStr(FormText::EngineModeEnded)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail);
    const fs::path run = folder_ / (std::string("unread-") + c.fail);
    const fs::path runtime = MakeRunFolders(run);
    const fs::path picture = z8test::TestOutputFolder() / (std::string("startlocks-engine-unread-") + c.fail + ".png");
    fs::remove(picture);
    z8test::ChildProcess child = z8test::StartChildProcess(
        {"/usr/bin/env", "-u", "FIREBIRD_LOCK", "XDG_RUNTIME_DIR=" + runtime.string(),
         "XDG_DATA_HOME=" + (run / "data").string(), "Z8_CHILD_BOX_PICTURE=" + picture.string(),
         "Z8_CHILD_ANSWER_BOXES=1", std::string("Z8_CHILD_ENGINE_MODE_READ=") + c.fail, Z8_PROGRAM_CHILD,
         (run / "settings").string(), (run / "lock").string(), programDir_.string(), "watch"},
        "\n\n\n\n\n");
    const StartSaid start = ReadStart(child, false);
    QString expected = FormStr(FormText::EngineModeUnread).arg(c.why);
    expected.replace('\n', ' ');
    EXPECT_EQ(start.boxes, std::vector<std::string>{"box " + expected.toStdString()}) << start.all;
    EXPECT_EQ(start.ending, "running connected") << start.all;
    // The shared folder, not the program's own, holds the engine's locks.
    EXPECT_FALSE(HoldsEngineLocks(runtime / "Zelmora8-engine")) << start.all;
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(picture); }, 30000)) << "no picture of the box";
    ::kill(child.pid, SIGTERM);
    const int status = z8test::EndChildProcess(child, std::chrono::seconds(60));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
}

// Something else than a plain file of the user's at the settings file's own
// name (a FIFO, a folder, a link to nothing, a socket): the program's main
// neither reads it nor waits on it; the start says what lies there, naming
// the file (and, for a link to nothing, where it leads), once, and goes on with the default settings, writing none over
// it; the system's request ends it, as it ends it in the box. It was: a FIFO
// there held the start in its first read of the settings, before any
// window, and SIGTERM did not end it.
TEST_F(StartLocksTest, TheProgramsMainSaysWhatLiesAtTheSettingsNameAndGoesOnWithTheDefaults) {
  struct Case {
    const char* what;
    bool answered;  // the box is answered, else the system ends the start in it
  };
  const Case cases[] = {
      {"fifo", true}, {"folder", true}, {"dangling link", true}, {"socket", true}, {"fifo", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (c.answered ? "" : ", ended in the box"));
    const fs::path run = folder_ / (std::string("settings-name-") + c.what + (c.answered ? "" : "-ended"));
    const fs::path runtime = MakeRunFolders(run);
    const fs::path settings = run / "settings" / "Zelmora" / "Zelmora8.conf";
    const PathKind kind = PutAt(settings, c.what);
    const bool dangling = std::string(c.what) == "dangling link";
    const fs::path picture =
        z8test::TestOutputFolder() / (dangling ? "startlocks-settings-link.png" : "startlocks-settings-name.png");
    const bool pictured = (std::string(c.what) == "fifo" || dangling) && c.answered;
    if (pictured) fs::remove(picture);
    std::vector<std::string> env{"/usr/bin/env", "-u", "FIREBIRD_LOCK", "XDG_RUNTIME_DIR=" + runtime.string(),
                                 "XDG_DATA_HOME=" + (run / "data").string(),
                                 "Z8_CHILD_BOX_PICTURE=" + (pictured ? picture.string() : std::string())};
    if (c.answered) env.push_back("Z8_CHILD_ANSWER_BOXES=1");
    for (const std::string& arg : {std::string(Z8_PROGRAM_CHILD), (run / "settings").string(),
                                   (run / "lock").string(), programDir_.string(), std::string("watch")})
      env.push_back(arg);
    std::optional<FifoGuard> guard;
    if (kind == PathKind::Fifo) guard.emplace(settings, std::chrono::seconds(45));
    z8test::ChildProcess child = z8test::StartChildProcess(env, "\n\n\n\n\n");
    // A link to nothing says where it leads.
    QString expected =
        dangling ? FormStr(FormText::SettingsNameLinkNowhere)
                       .arg(QString::fromStdString(settings.string()),
                            QString::fromStdString((settings.parent_path() / "nowhere").string()))
                 : FormStr(FormText::SettingsNameTaken).arg(QString::fromStdString(settings.string()), Holds(kind));
    expected.replace('\n', ' ');
    const StartSaid start = ReadStart(child, !c.answered);
    ASSERT_FALSE(start.boxes.empty()) << "the start said nothing: " << start.all;
    EXPECT_EQ(start.boxes.front(), "box " + expected.toStdString()) << start.all;
    if (c.answered) {
      EXPECT_EQ(start.ending.value_or(std::string()).rfind("running", 0), 0u) << start.all;
      EXPECT_EQ(start.boxes.size(), 1u) << start.all;
    }
    if (pictured) {
      EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(picture); }, 30000)) << "no picture of the box";
    }
    const Clock::time_point asked = Clock::now();
    ::kill(child.pid, SIGTERM);
    const int status = z8test::EndChildProcess(child, std::chrono::seconds(60));
    EXPECT_LT(Clock::now() - asked, std::chrono::seconds(30)) << "the system's request did not end the start";
    EXPECT_TRUE(WIFEXITED(status)) << status << ": " << start.all;
    if (c.answered) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_FALSE(guard && guard->waitedOn()) << "the start waited on the FIFO";
    EXPECT_EQ(KindAt(QString::fromStdString(settings.string())), kind) << "what lay there was not left as it was";
  }
}

// A settings file that cannot all be read, met by a write while the program
// runs: the file is kept aside and the settings written anew, and a box says
// so once, naming both files; the writes after it are made, and silent.
TEST_F(StartLocksTest, ADamagedSettingsFileMetWhileTheProgramRunsIsSaidOnceNamingBothFiles) {
  const fs::path settings = ProgramSettingsPath().toStdString();
  fs::create_directories(settings.parent_path());
  {
    std::ofstream out(settings, std::ios::binary);
    out << "[Setup]\nDoctorUID=3\n[Setup\n";
  }
  ModalWatcher watcher;
  watcher.choose = [](const QString&) {
    Picture("startlocks-settings-damaged");
    return QString();
  };
  bool written = false;
  int status = -1;
  {
    const z8test::BoundedStep bounded("the run with a damaged settings file", std::chrono::seconds(90));
    status = Run(Options(), [&](TMainECGForm8&) {
      for (int value : {4, 5}) {
        TRegWriter writer(QString::fromUtf8(Z8res::_MainKey) + QString::fromUtf8(Z8res::_Setup));
        writer.WriteInteger(QStringLiteral("DoctorUID"), value);
        written = writer.Flush();
      }
    });
  }
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(written);
  std::vector<fs::path> aside;
  for (const auto& entry : fs::directory_iterator(settings.parent_path()))
    if (entry.path().filename().string().rfind("Zelmora8.conf.damaged-", 0) == 0) aside.push_back(entry.path());
  ASSERT_EQ(aside.size(), 1u);
  const QString expected = FormStr(FormText::SettingsDamagedKeptAside)
                               .arg(QString::fromStdString(settings.string()), QString::fromStdString(aside[0].string()));
  EXPECT_EQ(watcher.texts.join(" | ").toStdString(), expected.toStdString());
  EXPECT_EQ(TRegReader(QString::fromUtf8(Z8res::_MainKey) + QString::fromUtf8(Z8res::_Setup))
                .ReadInteger(QStringLiteral("DoctorUID"), -1),
            5);
}

}  // namespace
