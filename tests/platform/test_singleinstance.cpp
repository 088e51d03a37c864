// One running copy per user: the second finds the lock and wakes the first.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>
#include <QTest>
#include <filesystem>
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
  QString folder_;
  QString key_;
};

TEST_F(SingleInstanceTest, SecondCopyWakesTheFirstAndGivesWay) {
  SingleInstance first(key_, folder_);
  ASSERT_TRUE(first.Acquire());
  int activations = 0;
  QObject::connect(&first, &SingleInstance::activationRequested, [&] { ++activations; });

  {
    SingleInstance second(key_, folder_);
    EXPECT_FALSE(second.Acquire());
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return activations == 1; }, 3000));

  {
    SingleInstance third(key_, folder_);
    EXPECT_FALSE(third.Acquire());
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return activations == 2; }, 3000));
}

// A first copy whose end has begun listens no more: a later copy finds it
// ending (not one to wake) and takes the lock over once it has gone.
TEST_F(SingleInstanceTest, AFirstCopyThatIsEndingIsFoundEndingAndTakenOverOnceGone) {
  auto first = std::make_unique<SingleInstance>(key_, folder_);
  ASSERT_TRUE(first->Acquire());
  int activations = 0;
  QObject::connect(first.get(), &SingleInstance::activationRequested, [&] { ++activations; });
  {
    SingleInstance second(key_, folder_);
    EXPECT_FALSE(second.Acquire());
    EXPECT_FALSE(second.FirstCopyEnding());
  }
  EXPECT_TRUE(QTest::qWaitFor([&] { return activations == 1; }, 3000));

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
  SingleInstance next(key_, folder_);
  EXPECT_FALSE(next.Acquire());
  EXPECT_FALSE(next.FirstCopyEnding());
  EXPECT_TRUE(QTest::qWaitFor([&] { return laterActivations == 1; }, 3000));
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
