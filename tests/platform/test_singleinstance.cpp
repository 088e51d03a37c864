// One running copy per user: the second finds the lock and wakes the first,
// and learns what the first did: brought its window forward, or could not
// now, starting or busy; nobody answers for a first copy that ends.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>

#include "platform/singleinstance.h"
#include "platform/terminationsignals.h"
#include "tests/support/coreapp.h"

// What a later start learned, by name in a failure's message.
void PrintTo(SingleInstance::FirstCopy found, std::ostream* out) {
  constexpr const char* kNames[] = {"brought forward", "starting", "busy", "ending"};
  *out << kNames[static_cast<int>(found)];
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
        (std::filesystem::path(Z8_TEST_TMP) / "singleinstance" / info->name()).string());
    std::filesystem::remove_all(folder_.toStdString());
    key_ = QStringLiteral("z8test-%1-%2").arg(::getpid()).arg(info->name());
  }

  // What a later start found.
  struct Later {
    bool acquired = false;
    bool firstCopyEnding = false;
    FirstCopy found = FirstCopy::Ending;
  };
  // A later start on a thread of its own, as in a process of its own; this
  // thread's event loop turns meanwhile (the first copy answers from it)
  // unless `firstBlocked`: then it waits without, as a first copy whose
  // thread is blocked in a connection does.
  Later StartLater(bool firstBlocked = false) {
    std::future<Later> started = std::async(std::launch::async, [this] {
      SingleInstance later(key_, folder_);
      Later found;
      found.acquired = later.Acquire();
      found.firstCopyEnding = later.FirstCopyEnding();
      found.found = later.Found();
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
  ASSERT_TRUE(first.Acquire());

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
    ASSERT_TRUE(first.Acquire());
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
  ASSERT_TRUE(first->Acquire());
  const Later second = StartLater();
  EXPECT_FALSE(second.acquired);
  EXPECT_FALSE(second.firstCopyEnding);
  EXPECT_EQ(activations, 1);

  first->StopListening();
  SingleInstance later(key_, folder_);
  EXPECT_FALSE(later.Acquire());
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
  ASSERT_TRUE(first.Acquire());
  ::raise(SIGTERM);
  ASSERT_TRUE(TerminationSignals::Requested());
  const Later later = StartLater(true);
  EXPECT_FALSE(later.acquired);
  EXPECT_TRUE(later.firstCopyEnding) << "a copy whose end was asked for was taken as answering";

  std::future<bool> asked = std::async(std::launch::async, [this] {
    SingleInstance waiting(key_, folder_);
    waiting.TakeOverOrWakeTheFirst();
    return waiting.Woke();
  });
  EXPECT_FALSE(asked.get()) << "a copy whose end was asked for was taken as answering";
  QTest::qWait(200);
  EXPECT_EQ(activations, 0);
}

TEST_F(SingleInstanceTest, TheLockIsFreeAgainOnceTheFirstEnds) {
  {
    SingleInstance first(key_, folder_);
    ASSERT_TRUE(first.Acquire());
  }
  SingleInstance next(key_, folder_);
  EXPECT_TRUE(next.Acquire());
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
  EXPECT_TRUE(copy.Acquire());
}

}  // namespace
