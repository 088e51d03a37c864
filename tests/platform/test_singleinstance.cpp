// One running copy per user: the second finds the lock and wakes the first,
// and learns what the first did: brought its window forward, or could not
// now, starting or busy; nobody answers for a first copy that ends.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>
#include <QTest>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <future>
#include <memory>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ownlockfile.h"
#include "platform/runtimefolder.h"
#include "platform/singleinstance.h"
#include "tests/support/startsteps.h"
#include "platform/terminationsignals.h"
#include "tests/support/coreapp.h"
#include "tests/support/namesputthere.h"
#include "tests/support/scratchfolder.h"
#include "tests/support/silentfirstcopy.h"

// What a later start learned, by name in a failure's message.
void PrintTo(SingleInstance::FirstCopy found, std::ostream* out) {
  *out << z8test::FirstCopyName(found);
}
void PrintTo(PathKind kind, std::ostream* out) {
  constexpr const char* kNames[] = {"nothing", "a file", "a folder", "a link", "a FIFO", "a socket", "a device",
                                    "unknown"};
  *out << kNames[static_cast<int>(kind)];
}

namespace {

using z8test::App;
using FirstCopy = SingleInstance::FirstCopy;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    App();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    folder_ = QString::fromStdString(
        (z8test::ProcessScratchFolder() / "singleinstance" / info->name()).string());
    std::filesystem::remove_all(folder_.toStdString());
    key_ = QStringLiteral("z8test-%1-%2").arg(::getpid()).arg(info->name());
  }

  // What a later start found.
  struct Later {
    bool acquired = false;
    bool firstCopyEnding = false;
    FirstCopy found = FirstCopy::Ending;
    PathKind channelTakenBy = PathKind::None;
  };
  // A later start on a thread of its own, as in a process of its own; this
  // thread's event loop turns meanwhile (the first copy answers from it)
  // unless `firstBlocked`: then it waits without, as a first copy whose
  // thread is blocked in a connection does.
  Later StartLater(bool firstBlocked = false) {
    std::future<Later> started = std::async(std::launch::async, [this] {
      SingleInstance later(key_, folder_);
      Later found;
      found.acquired = z8test::TakeOverOrAsk(later);
      found.firstCopyEnding = later.FirstCopyEnding();
      found.found = later.Found();
      found.channelTakenBy = later.ChannelTakenBy();
      return found;
    });
    if (firstBlocked)
      started.wait();
    else
      EXPECT_TRUE(QTest::qWaitFor(
          [&] { return started.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30000));
    return started.get();
  }

  QString folder_;
  QString key_;
};

TEST_F(SingleInstanceTest, SecondCopyWakesTheFirstAndGivesWay) {
  SingleInstance first(key_, folder_);
  int activations = 0;
  first.SetBringForward([&] {
    ++activations;
    return true;
  });
  ASSERT_TRUE(first.TakeOver());

  const Later second = StartLater();
  EXPECT_FALSE(second.acquired);
  EXPECT_FALSE(second.firstCopyEnding);
  EXPECT_EQ(second.found, FirstCopy::BroughtForward);
  EXPECT_EQ(activations, 1);

  const Later third = StartLater();
  EXPECT_FALSE(third.acquired);
  EXPECT_EQ(third.found, FirstCopy::BroughtForward);
  EXPECT_EQ(activations, 2);
}

// What a later start learns, by what the first copy's thread does with the
// request: it brings its window forward; it cannot now (nothing shows yet,
// a wait on a server), while starting or once started; it does not come to
// the request at all (blocked in a connection to a server), while starting
// or once started: then the listener answers within moments all the same,
// and the request is met once the thread comes to it. Never "brought
// forward" from a copy that brought nothing.
TEST_F(SingleInstanceTest, ALaterStartLearnsWhatTheFirstCopyDid) {
  struct Case {
    const char* name;
    bool brings;   // what the copy's bringing forward returns
    bool started;  // the copy's start is done
    bool blocked;  // the copy's thread does not turn while the later start asks
    FirstCopy found;
  };
  const Case cases[] = {
      {"brought forward", true, false, false, FirstCopy::BroughtForward},
      {"brought forward, started", true, true, false, FirstCopy::BroughtForward},
      {"nothing to bring forward while starting", false, false, false, FirstCopy::Starting},
      {"nothing to bring forward now, started", false, true, false, FirstCopy::Busy},
      {"blocked while starting", true, false, true, FirstCopy::Starting},
      {"blocked, started", true, true, true, FirstCopy::Busy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SingleInstance first(key_, folder_);
    int asked = 0;
    first.SetBringForward([&] {
      ++asked;
      return c.brings;
    });
    ASSERT_TRUE(first.TakeOver());
    if (c.started) first.Started();
    const Later later = StartLater(c.blocked);
    EXPECT_FALSE(later.acquired);
    EXPECT_EQ(later.found, c.found);
    EXPECT_EQ(later.firstCopyEnding, false);
    // A request the thread did not come to is met once it turns.
    EXPECT_TRUE(QTest::qWaitFor([&] { return asked == 1; }, 10000)) << asked;
  }
}

// A first copy whose end has begun listens no more: a later copy finds it
// ending (not one to wake) and takes the lock over once it has gone.
TEST_F(SingleInstanceTest, AFirstCopyThatIsEndingIsFoundEndingAndTakenOverOnceGone) {
  auto first = std::make_unique<SingleInstance>(key_, folder_);
  int activations = 0;
  first->SetBringForward([&] {
    ++activations;
    return true;
  });
  ASSERT_TRUE(first->TakeOver());
  const Later second = StartLater();
  EXPECT_FALSE(second.acquired);
  EXPECT_FALSE(second.firstCopyEnding);
  EXPECT_EQ(activations, 1);

  first->StopListening();
  SingleInstance later(key_, folder_);
  EXPECT_FALSE(z8test::TakeOverOrAsk(later));
  EXPECT_TRUE(later.FirstCopyEnding());
  EXPECT_FALSE(later.TakeOver());
  first.reset();
  EXPECT_EQ(activations, 1);
  EXPECT_TRUE(later.TakeOver());

  // The copy that took over is the one a start after it wakes.
  int laterActivations = 0;
  later.SetBringForward([&] {
    ++laterActivations;
    return true;
  });
  const Later next = StartLater();
  EXPECT_FALSE(next.acquired);
  EXPECT_FALSE(next.firstCopyEnding);
  EXPECT_EQ(laterActivations, 1);
}

// A first copy that still listens but whose end the system asked for, its
// thread blocked (in a connection to a server that does not answer) so that
// it has not heard of the request to end: the later start finds it ending,
// and so waits for it instead of ending in silence or saying it starts. The
// same for the start that waits and asks again. Its thread, once it turns,
// brings nothing forward.
TEST_F(SingleInstanceTest, AFirstCopyWhoseEndWasAskedForIsFoundEnding) {
  TerminationSignals signals;
  SingleInstance first(key_, folder_);
  int activations = 0;
  first.SetBringForward([&] {
    ++activations;
    return true;
  });
  ASSERT_TRUE(first.TakeOver());
  ::raise(SIGTERM);
  ASSERT_TRUE(TerminationSignals::Requested());
  const Later later = StartLater(true);
  EXPECT_FALSE(later.acquired);
  EXPECT_TRUE(later.firstCopyEnding) << "a copy whose end was asked for was taken as answering";

  std::future<bool> asked = std::async(std::launch::async, [this] {
    SingleInstance waiting(key_, folder_);
    z8test::TakeOverOrWake(waiting);
    return waiting.Woke();
  });
  EXPECT_FALSE(asked.get()) << "a copy whose end was asked for was taken as answering";
  QTest::qWait(200);
  EXPECT_EQ(activations, 0);
}

TEST_F(SingleInstanceTest, TheLockIsFreeAgainOnceTheFirstEnds) {
  {
    SingleInstance first(key_, folder_);
    ASSERT_TRUE(first.TakeOver());
  }
  SingleInstance next(key_, folder_);
  EXPECT_TRUE(next.TakeOver());
}

TEST_F(SingleInstanceTest, ALockLeftByADeadProcessIsTakenOver) {
  // A copy that crashed leaves its lock file with the number of a process that
  // no longer runs.
  std::filesystem::create_directories(folder_.toStdString());
  pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  {
    QFile file(folder_ + "/" + key_ + ".lock");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::number(child) + "\nz8test\n" + QSysInfo::machineHostName().toUtf8() + "\n");
  }
  SingleInstance copy(key_, folder_);
  EXPECT_TRUE(copy.TakeOver());
}

using z8test::LetGoOf;
using z8test::PutAt;

// Something else than a lock file under the lock's name: a start says what
// lies there, at once; it asks nobody, opens nothing there (the lock file's
// open and its check for a stale lock would wait for good on a FIFO, and
// never take a folder or a link for a stale lock), and leaves it as it is.
TEST_F(SingleInstanceTest, WhatHoldsTheLocksNameIsNamedAtOnceAndNeverOpened) {
  for (const std::string what : {"folder", "fifo", "dangling link", "link to a file", "socket", "device"}) {
    SCOPED_TRACE(what);
    const std::filesystem::path lock = folder_.toStdString() + "/" + key_.toStdString() + ".lock";
    std::filesystem::remove_all(folder_.toStdString());
    const std::optional<PathKind> put = PutAt(lock, what);
    if (!put) {
      ASSERT_EQ(what, "device") << "could not put " << what << " at " << lock;
      continue;  // not root
    }
    const auto started = std::chrono::steady_clock::now();
    std::future<std::pair<bool, SingleInstance::FirstCopy>> acquired = std::async(std::launch::async, [this] {
      SingleInstance copy(key_, folder_);
      const bool first = z8test::TakeOverOrAsk(copy);
      EXPECT_EQ(copy.LockTakenBy(), KindAt(copy.LockPath()));
      EXPECT_TRUE(copy.LockFault().isEmpty()) << copy.LockFault().toStdString();
      return std::make_pair(first, copy.Found());
    });
    const bool answered = acquired.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the start waited on what lies at the lock's name";
    if (!answered) LetGoOf(lock);
    const auto [first, found] = acquired.get();
    EXPECT_FALSE(first);
    EXPECT_EQ(found, FirstCopy::Ending) << "a copy was asked";
    EXPECT_EQ(KindAt(QString::fromStdString(lock.string())), *put) << "what lay there was not left";
    // Nobody asked nor waited for: within moments.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  }
}

// No open of the lock's name can wait, nor take something else for the lock
// file: what is put there between the look at the name and its open (a
// FIFO, a folder, a link to a file or to nothing) is named, the lock not
// taken, nobody asked. A lock left by a copy that died is taken over without
// any name beside it opened: a FIFO or a folder at "<lock>.rmlock", where
// QLockFile took a lock of its own before it removed a stale one, held that
// start for good, or looped.
TEST_F(SingleInstanceTest, NoOpenOfTheLocksNameWaitsTheRaceAndTheRemovalLockIncluded) {
  const std::filesystem::path lock = folder_.toStdString() + "/" + key_.toStdString() + ".lock";
  struct Case {
    const char* name;
    const char* what;
    bool swappedIn;  // put at the lock's name between the look and the open; else at .rmlock
    bool first;      // the start becomes the first copy
  };
  const Case cases[] = {
      {"a FIFO swapped in", "fifo", true, false},
      {"a folder swapped in", "folder", true, false},
      {"a dangling link swapped in", "dangling link", true, false},
      {"a link to a file swapped in", "link to a file", true, false},
      {"a FIFO at .rmlock beside a lock left by a dead copy", "fifo", false, true},
      {"a folder at .rmlock beside a lock left by a dead copy", "folder", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder_.toStdString());
    std::filesystem::create_directories(folder_.toStdString());
    const std::filesystem::path at = c.swappedIn ? lock : std::filesystem::path(lock.string() + ".rmlock");
    if (c.swappedIn) {
      OwnLockFile::SetBetweenLookAndOpen([&](const QString& path) {
        if (path.toStdString() == lock.string()) PutAt(lock, c.what);
      });
    } else {
      const pid_t child = ::fork();
      if (child == 0) ::_exit(0);
      ::waitpid(child, nullptr, 0);
      std::ofstream(lock) << child << "\nz8test\n" << QSysInfo::machineHostName().toStdString() << "\n";
      ASSERT_TRUE(PutAt(at, c.what));
    }
    const std::string what = c.what;
    const PathKind kind = what == "fifo" ? PathKind::Fifo : what == "folder" ? PathKind::Folder : PathKind::Link;
    std::future<std::pair<bool, PathKind>> acquired = std::async(std::launch::async, [this] {
      SingleInstance copy(key_, folder_);
      const bool first = z8test::TakeOverOrAsk(copy);
      return std::make_pair(first, copy.LockTakenBy());
    });
    const bool answered = acquired.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the start waited on what lies at a lock's name";
    z8test::FreeOrAbort(acquired, at, std::string("the start with a ") + c.what + " at a lock's name");
    OwnLockFile::SetBetweenLookAndOpen({});
    const auto [first, takenBy] = acquired.get();
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(takenBy, c.first ? PathKind::None : kind);
    EXPECT_EQ(KindAt(QString::fromStdString(at.string())), kind) << "what lay there was not left";
  }
}

// A first copy that takes a later start's request and never answers, nor
// closes it (it hangs as a whole): the later start finds it not answering
// within the ask's bound, once, and is not left to wait for an end that does
// not come. One that closes the request unanswered is ending, as before.
TEST_F(SingleInstanceTest, AFirstCopyThatTakesTheRequestAndNeverAnswersIsFoundNotAnswering) {
  for (const bool closes : {false, true}) {
    SCOPED_TRACE(closes ? "closes the request" : "keeps the request");
    z8test::SilentFirstCopy first(folder_.toStdString(), key_.toStdString(), closes);
    ASSERT_TRUE(first.Ready());
    const auto started = std::chrono::steady_clock::now();
    const Later later = StartLater(true);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(later.acquired);
    EXPECT_EQ(later.found, closes ? FirstCopy::Ending : FirstCopy::NotAnswering);
    if (!closes) {
      EXPECT_EQ(first.Taken(), 1) << "asked again";
      // The bound, and moments more on a loaded machine; never the wait of
      // a start for a previous run's end.
      EXPECT_LT(took, std::chrono::milliseconds(SingleInstance::AnswerBoundMs() + 5000));
    }
    SingleInstance waiting(key_, folder_);
    EXPECT_FALSE(z8test::TakeOverOrWake(waiting));
    EXPECT_EQ(waiting.Woke(), !closes);
  }
}

// A first copy that cannot listen, because something else than its socket
// holds the channel's name (here put there before it starts), runs all the
// same and says why; a later start finds it running and unreachable, at
// once, with what holds the name, instead of taking it for a copy that ends
// and waiting for an end that does not come. So does a start that waits for
// an ending copy and then finds one such.
TEST_F(SingleInstanceTest, AFirstCopyWhoseChannelsNameIsTakenIsFoundUnreachable) {
  for (const std::string what : {"file", "fifo", "dangling link", "folder"}) {
    SCOPED_TRACE(what);
    std::filesystem::remove_all(folder_.toStdString());
    const std::optional<PathKind> put = PutAt(folder_.toStdString() + "/" + key_.toStdString(), what);
    ASSERT_TRUE(put.has_value());
    SingleInstance first(key_, folder_);
    first.SetBringForward([] { return true; });
    ASSERT_TRUE(first.TakeOver());
    EXPECT_TRUE(first.ChannelFault().contains(first.ChannelPath())) << first.ChannelFault().toStdString();

    const Later later = StartLater();
    EXPECT_FALSE(later.acquired);
    EXPECT_FALSE(later.firstCopyEnding) << "a copy that runs was taken for one that ends";
    EXPECT_EQ(later.found, FirstCopy::Unreachable);
    EXPECT_EQ(later.channelTakenBy, *put);

    std::future<std::pair<bool, FirstCopy>> waiting = std::async(std::launch::async, [this] {
      SingleInstance copy(key_, folder_);
      const bool taken = z8test::TakeOverOrWake(copy);
      return std::make_pair(taken || copy.Woke(), copy.Found());
    });
    const auto [woke, found] = waiting.get();
    EXPECT_TRUE(woke);
    EXPECT_EQ(found, FirstCopy::Unreachable);
    // What held the name is the user's, and stays.
    EXPECT_EQ(KindAt(first.ChannelPath()), *put);
  }
}

// A process of another user, or of the test's user, that says what it does
// line by line (singleinstancechild); ended at the end of the test.
class UserProcess {
 public:
  UserProcess(uid_t uid, const std::vector<std::string>& args, const std::vector<std::string>& env) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    std::vector<std::string> all{Z8_SINGLE_INSTANCE_CHILD, std::to_string(uid)};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment = env;
    environment.push_back("QT_QPA_PLATFORM=offscreen");
    // A sanitizer's options (its suppressions among them) hold for the child too.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
      if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~UserProcess() {
    End();
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) ::close(output_);
  }
  UserProcess(const UserProcess&) = delete;
  UserProcess& operator=(const UserProcess&) = delete;

  // The next line it says that begins with one of `wanted`, within `limit`;
  // empty when it ended or the time ran out first.
  std::string WaitFor(const std::vector<std::string>& wanted, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (std::size_t eol; (eol = pending_.find('\n')) != std::string::npos;) {
        const std::string line = pending_.substr(0, eol);
        pending_.erase(0, eol + 1);
        said_ += line + " | ";
        for (const std::string& one : wanted)
          if (line.rfind(one, 0) == 0) return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return std::string();
      pollfd p{output_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buffer[512];
      const ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n <= 0) return std::string();
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // Closes its input, which ends it, and reads what it said to the end.
  void End() {
    if (input_ < 0) return;
    ::close(input_);
    input_ = -1;
    WaitFor({"\x01"}, std::chrono::seconds(30));
    if (::waitpid(pid_, &status_, 0) == pid_) ended_ = true;
  }
  // Kills it, as a crash ends it.
  void Kill() {
    if (pid_ <= 0 || ended_) return;
    ::kill(pid_, SIGKILL);
    if (::waitpid(pid_, &status_, 0) == pid_) ended_ = true;
  }
  // Whether it ended by itself within `limit`.
  bool Ended(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (::waitpid(pid_, &status_, WNOHANG) == pid_) return ended_ = true;
      ::usleep(10000);
    }
    return false;
  }
  const std::string& said() const { return said_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int status_ = 0;
  bool ended_ = false;
  std::string pending_;
  std::string said_;
};

// Whether processes of any user can reach `folder` (every folder above it
// may be entered by others).
bool ReachableByOthers(std::filesystem::path folder) {
  for (; !folder.empty(); folder = folder.parent_path()) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    if (folder == folder.root_path()) break;
  }
  return true;
}

// Another user of the machine takes the names that the program's channel
// had before (the socket in the shared temporary folder) and would have in
// the user's own folder, first: as a socket that answers every request
// with "brought forward", or one that takes the request and never answers,
// each open to all users (a later start can connect to it: only the check
// of who listens keeps it from asking). The user's first copy listens all the same, in the user's own folder, and
// a later start of the user's reaches it: the first copy brings its window
// forward. Where a folder open to all is given all the same (the other user
// has the name there), the first copy says that it does not listen, and the
// later start never takes the other user's socket for it: it asks nothing
// there and learns nothing from it, and finds within moments that the first
// copy runs without its channel. Runs as root, which can be any user (two
// users of numbers no one has).
TEST(SingleInstanceUsersTest, AnotherUsersSocketUnderTheNameNeitherSilencesNorStallsAStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run processes as two other users";
  std::filesystem::path root =
      std::filesystem::path(Z8_TEST_TMP) / ("singleinstance-users-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root);
  ::chmod(root.c_str(), 0755);
  if (!ReachableByOthers(root)) {
    // The tests' folder lies where other users cannot enter (a checkout in a
    // folder of the user's own): the other users' folders go to a folder of
    // the system's temporary one instead, which everyone may enter.
    std::filesystem::remove_all(root);
    std::string made = "/tmp/z8-singleinstance-users-XXXXXX";
    ASSERT_NE(::mkdtemp(made.data()), nullptr) << std::strerror(errno);
    root = made;
    ::chmod(root.c_str(), 0755);
  }
  if (!ReachableByOthers(root)) GTEST_SKIP() << root << " cannot be reached by other users";
  const uid_t user = 20000 + static_cast<uid_t>(::getpid() % 10000) * 2;
  const uid_t other = user + 1;
  const std::string key = "Zelmora8-" + std::to_string(user);
  // The shared temporary folder, as /tmp is: anyone may add, only the owner
  // of a name may remove it.
  const std::filesystem::path shared = root / "tmp";
  std::filesystem::create_directory(shared);
  ::chmod(shared.c_str(), 01777);
  const std::vector<std::string> env{"TMPDIR=" + shared.string(), "HOME=" + root.string()};

  struct Case {
    const char* name;
    const char* squat;  // "answer" or "hold"
    bool sharedFolder;  // the copies are given the shared folder
  };
  const Case cases[] = {
      {"another user's socket that answers", "answer", false},
      {"another user's socket that holds the request", "hold", false},
      {"the shared folder given, another user's socket there", "answer", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path own = root / (std::string("run-") + c.squat + (c.sharedFolder ? "-shared" : ""));
    std::filesystem::create_directory(own);
    ::chmod(own.c_str(), 0700);
    ASSERT_EQ(::chown(own.c_str(), user, user), 0);
    const std::filesystem::path folder = c.sharedFolder ? shared : own;
    std::filesystem::remove(shared / key);

    UserProcess squatter(other, {c.squat, (shared / key).string(), (own / key).string()}, env);
    ASSERT_EQ(squatter.WaitFor({"ready", "no user"}, std::chrono::seconds(30)), "ready") << squatter.said();
    EXPECT_NE(squatter.said().find("bound " + (shared / key).string()), std::string::npos) << squatter.said();
    EXPECT_NE(squatter.said().find("refused " + (own / key).string()), std::string::npos)
        << "another user put a socket into the user's own folder: " << squatter.said();

    UserProcess first(user, {"first", folder.string(), key}, env);
    ASSERT_EQ(first.WaitFor({"listening", "not first", "no user"}, std::chrono::seconds(30)), "listening")
        << first.said();
    const bool toldNotListening = first.said().find("fault ") != std::string::npos;
    EXPECT_EQ(toldNotListening, c.sharedFolder) << first.said();

    const auto asked = std::chrono::steady_clock::now();
    UserProcess later(user, {"later", folder.string(), key}, env);
    const std::string found = later.WaitFor({"found"}, std::chrono::seconds(60));
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_TRUE(later.Ended(std::chrono::seconds(10))) << later.said();
    if (c.sharedFolder) {
      // The first copy runs without its channel, as it recorded: the later
      // start says so, and never takes the other user's socket for it.
      EXPECT_EQ(found, "found without channel") << "the later start took another user's socket for the first copy";
      // At once: no answer is waited for.
      EXPECT_LT(took, std::chrono::seconds(20));
    } else {
      EXPECT_EQ(found, "found brought forward");
      EXPECT_EQ(first.WaitFor({"met"}, std::chrono::seconds(10)), "met")
          << "the first copy was never asked: " << first.said();
    }
    first.End();
    squatter.End();
    EXPECT_EQ(squatter.said().find("asked"), std::string::npos)
        << "another user's socket was asked: " << squatter.said();
  }
  std::filesystem::remove_all(root);
}

// A first copy whose channel could not be made at its start (a FIFO held its
// name, removed since): a later start finds it running without its channel,
// at once, not ending; so does a start that waits for an ending copy. The
// copy's record of it lasts while it holds the lock and its end has not
// begun: a copy that ends in order takes it away, one whose end has begun is
// found ending, and a record left by a copy that was killed counts for
// nothing beside a holder of the lock that ends. It was: a later start took
// the copy for one that ends, and waited for an end that does not come. The
// first copies are processes of their own (singleinstancechild), but for
// the one whose end begins, which is this process's.
TEST_F(SingleInstanceTest, AFirstCopyWhoseChannelCouldNotBeMadeIsFoundWithoutItOnceTheNameIsFree) {
  const std::string folder = folder_.toStdString();
  const std::string key = key_.toStdString();
  const std::filesystem::path channel = folder + "/" + key;
  const std::filesystem::path record = channel.string() + ".nochannel";
  // What a later start of a process of its own found.
  const auto laterFinds = [&] {
    UserProcess later(::geteuid(), {"later", folder, key}, {});
    const std::string found = later.WaitFor({"found"}, std::chrono::seconds(60));
    return found.empty() ? later.said() : found;
  };
  // A first copy of a process of its own, started with a FIFO at the
  // channel's name, which is removed once it listens.
  const auto startWithoutChannel = [&](UserProcess& first) {
    if (first.WaitFor({"listening", "not first"}, std::chrono::seconds(30)) != "listening") return false;
    std::filesystem::remove(channel);
    return first.said().find("fault " + channel.string()) != std::string::npos;
  };
  {
    SCOPED_TRACE("it runs, then is killed");
    ASSERT_TRUE(PutAt(channel, "fifo"));
    UserProcess first(::geteuid(), {"first", folder, key}, {});
    ASSERT_TRUE(startWithoutChannel(first)) << first.said();
    EXPECT_EQ(laterFinds(), "found without channel");
    SingleInstance waiting(key_, folder_);
    EXPECT_FALSE(z8test::TakeOverOrWake(waiting));
    EXPECT_EQ(waiting.Found(), FirstCopy::WithoutChannel);
    first.Kill();
    ASSERT_TRUE(std::filesystem::is_regular_file(record)) << "the killed copy left no record";
    // A holder of the lock that no longer listens: a copy whose end has begun.
    OwnLockFile ending(QString::fromStdString(channel.string() + ".lock"));
    ASSERT_EQ(ending.TryLock(), OwnLockFile::State::Locked);
    EXPECT_EQ(laterFinds(), "found ending") << "the record of a copy that was killed was believed";
  }
  {
    SCOPED_TRACE("it ends in order");
    ASSERT_TRUE(PutAt(channel, "fifo"));
    UserProcess first(::geteuid(), {"first", folder, key}, {});
    ASSERT_TRUE(startWithoutChannel(first)) << first.said();
    EXPECT_EQ(laterFinds(), "found without channel");
    first.End();
    EXPECT_FALSE(std::filesystem::exists(record)) << "the record outlived its copy";
    UserProcess next(::geteuid(), {"first", folder, key}, {});
    EXPECT_EQ(next.WaitFor({"listening", "not first"}, std::chrono::seconds(30)), "listening") << next.said();
    EXPECT_EQ(next.said().find("fault "), std::string::npos) << next.said();
    EXPECT_EQ(laterFinds(), "found brought forward");
  }
  {
    SCOPED_TRACE("its end begins");
    ASSERT_TRUE(PutAt(channel, "fifo"));
    SingleInstance first(key_, folder_);
    first.SetBringForward([] { return true; });
    ASSERT_TRUE(first.TakeOver());
    ASSERT_FALSE(first.ChannelFault().isEmpty());
    std::filesystem::remove(channel);
    EXPECT_EQ(StartLater().found, FirstCopy::WithoutChannel);
    first.StopListening();
    const Later later = StartLater();
    EXPECT_EQ(later.found, FirstCopy::Ending);
    EXPECT_TRUE(later.firstCopyEnding);
  }
}

// Every outcome has a name, in a later start of its own process and in a
// test's message: one that does not answer is said as such, not read past
// the end of a list of names.
TEST_F(SingleInstanceTest, ALaterStartOfItsOwnProcessNamesAFirstCopyThatDoesNotAnswer) {
  EXPECT_EQ(::testing::PrintToString(FirstCopy::NotAnswering), "not answering");
  z8test::SilentFirstCopy first(folder_.toStdString(), key_.toStdString());
  ASSERT_TRUE(first.Ready());
  UserProcess later(::geteuid(), {"later", folder_.toStdString(), key_.toStdString()}, {});
  const std::string found =
      later.WaitFor({"found"}, std::chrono::milliseconds(SingleInstance::AnswerBoundMs()) + std::chrono::seconds(30));
  EXPECT_EQ(found, "found not answering") << later.said();
  EXPECT_TRUE(later.Ended(std::chrono::seconds(10))) << later.said();
}

}  // namespace
