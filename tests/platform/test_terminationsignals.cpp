// The system's requests to end the program reach the program alone: the
// embedded engine, which sets handlers of its own at its first call, never
// takes them over, from the moment the program's handlers are set to its end.
// A process of its own, as the engine sets its handlers once per process.

#include <gtest/gtest.h>
#include <signal.h>

#include <QTest>
#include <filesystem>

#include "platform/fbdatabase.h"
#include "platform/terminationsignals.h"
#include "tests/support/coreapp.h"
#include "tests/support/scratchfolder.h"

namespace {

using z8test::App;

struct Handlers {
  struct sigaction term {};
  struct sigaction interrupt {};
  static Handlers Now() {
    Handlers h;
    ::sigaction(SIGTERM, nullptr, &h.term);
    ::sigaction(SIGINT, nullptr, &h.interrupt);
    return h;
  }
  bool operator==(const Handlers& other) const {
    return term.sa_handler == other.term.sa_handler && interrupt.sa_handler == other.interrupt.sa_handler;
  }
};

class TerminationSignalsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The engine's lock and temporary files stay in the test's folder.
    const std::filesystem::path dir = z8test::ProcessScratchFolder() / "terminationsignals";
    std::filesystem::create_directories(dir / "lock");
    std::filesystem::create_directories(dir / "tmp");
    ::setenv("FIREBIRD_LOCK", (dir / "lock").c_str(), 1);
    ::setenv("FIREBIRD_TMP", (dir / "tmp").c_str(), 1);
  }
  static void TearDownTestSuite() {
    FbShutdown();
    std::error_code ec;
    std::filesystem::remove_all(z8test::ProcessScratchFolder() / "terminationsignals", ec);
  }
  void SetUp() override { App(); }
};

// Runs first in this process: no call has started the engine before it.
TEST_F(TerminationSignalsTest, TheEnginesFirstCallLeavesTheProgramsHandlersInPlace) {
  TerminationSignals program;
  std::vector<int> requests;
  QObject::connect(&program, &TerminationSignals::terminationRequested,
                   [&](int number) { requests.push_back(number); });
  const Handlers programs = Handlers::Now();
  ASSERT_NE(programs.term.sa_handler, SIG_DFL);

  // The engine's first call: a support check on a file that is not there.
  const std::filesystem::path missing = z8test::ProcessScratchFolder() / "terminationsignals" / "none.fdb";
  EXPECT_TRUE(FbEngineReachable(missing.string()));
  EXPECT_TRUE(Handlers::Now() == programs) << "the engine's handlers replaced the program's";

  ::raise(SIGTERM);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !requests.empty(); }, 5000));
  EXPECT_EQ(requests, std::vector<int>{SIGTERM});
}

// A request that comes before the object (the program's first step sets the
// handlers, its application object comes later) is delivered to it; one that
// comes after the object's end, while the program ends, is let go: the
// process goes on to its own end, and a later object does not see it.
TEST_F(TerminationSignalsTest, ARequestBeforeTheObjectIsKeptAndOneAfterItsEndIsLetGo) {
  TerminationSignals::Install();
  ::raise(SIGTERM);
  std::vector<int> requests;
  {
    TerminationSignals program;
    QObject::connect(&program, &TerminationSignals::terminationRequested,
                     [&](int number) { requests.push_back(number); });
    EXPECT_TRUE(QTest::qWaitFor([&] { return !requests.empty(); }, 5000));
    EXPECT_EQ(requests, std::vector<int>{SIGTERM});
    // Sent, not yet delivered when the object goes.
    ::raise(SIGINT);
  }
  ::raise(SIGTERM);
  ::raise(SIGHUP);

  requests.clear();
  TerminationSignals next;
  QObject::connect(&next, &TerminationSignals::terminationRequested, [&](int number) { requests.push_back(number); });
  ::raise(SIGHUP);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !requests.empty(); }, 5000));
  QCoreApplication::processEvents();
  EXPECT_EQ(requests, std::vector<int>{SIGHUP});
}

}  // namespace
