// One running copy per user: the second finds the lock and wakes the first.

#include <gtest/gtest.h>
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
#include "tests/support/coreapp.h"

namespace {

using z8test::App;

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
  ASSERT_TRUE(first.Acquire());
  int activations = 0;
  QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++activations; });

  const Later second = StartLater();
  EXPECT_FALSE(second.acquired);
  EXPECT_FALSE(second.firstCopyEnding);
  EXPECT_EQ(activations, 1);

  const Later third = StartLater();
  EXPECT_FALSE(third.acquired);
  EXPECT_FALSE(third.firstCopyEnding);
  EXPECT_EQ(activations, 2);
}

// A first copy whose end has begun listens no more: a later copy finds it
// ending (not one to wake) and takes the lock over once it has gone.
TEST_F(SingleInstanceTest, AFirstCopyThatIsEndingIsFoundEndingAndTakenOverOnceGone) {
  auto first = std::make_unique<SingleInstance>(key_, folder_);
  ASSERT_TRUE(first->Acquire());
  int activations = 0;
  QObject::connect(first.get(), &SingleInstance::activationRequested, [&] { ++activations; });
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
  QObject::connect(&later, &SingleInstance::activationRequested, [&] { ++laterActivations; });
  const Later next = StartLater();
  EXPECT_FALSE(next.acquired);
  EXPECT_FALSE(next.firstCopyEnding);
  EXPECT_EQ(laterActivations, 1);
}

// A first copy that still listens but whose thread is blocked (in a
// connection to a server that does not answer, while the system ends it):
// the request reaches its listener's queue and nobody reads it. The later
// start does not count it as woken; it finds the first copy ending, and so
// waits for it instead of ending in silence. The same for the start that
// waits and asks again.
TEST_F(SingleInstanceTest, AFirstCopyThatDoesNotAnswerIsNotTakenAsWoken) {
  SingleInstance first(key_, folder_);
  ASSERT_TRUE(first.Acquire());
  int activations = 0;
  QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++activations; });
  const Later later = StartLater(true);
  EXPECT_FALSE(later.acquired);
  EXPECT_TRUE(later.firstCopyEnding) << "a request nobody read was taken as the first copy woken";

  std::future<bool> asked = std::async(std::launch::async, [this] {
    SingleInstance waiting(key_, folder_);
    waiting.TakeOverOrWakeTheFirst();
    return waiting.Woke();
  });
  EXPECT_FALSE(asked.get()) << "a request nobody read was taken as the first copy woken";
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
