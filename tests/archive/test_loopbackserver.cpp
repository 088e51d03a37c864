// The tests' own server keeps its port to itself: the port chosen for it is
// one the system never hands out by itself, so that another test's proxy or
// connection started meanwhile is not given it; and a server whose port
// another process listens on when it starts again says so, instead of taking
// that listener for itself (the test's workstations would then talk to
// another test's server, through whatever that test does to its network).

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/fbdatabase.h"
#include "platform/fbserverattaches.h"
#include "tests/archive/archivetestenv.h"
#include "tests/archive/loopbackproxy.h"
#include "tests/archive/loopbackserver.h"
#include "tests/support/failurereport.h"

namespace fs = std::filesystem;

namespace {

TEST(LoopbackServerPort, IsOneTheSystemNeverHandsOutByItself) {
  int low = 0, high = 0;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
  if (low <= 10001) GTEST_SKIP() << "the system hands out every port from " << low;
  for (int i = 0; i < 50; ++i) {
    const int port = z8test::FreePort();
    EXPECT_TRUE(port > 1023 && (port < low || port > high)) << port << " is in " << low << "-" << high;
  }
}

// The listener is the test's own, made without close-on-exec, so the server
// started again holds it too. A server that cannot bind the port ends at
// once; one set to serve elsewhere lives on while its port is checked, the
// test's listener among its descriptors, and is still not taken for the
// port's listener.
TEST(LoopbackServerPort, AServerWhosePortAnotherProcessListensOnSaysSo) {
  z8test::LoopbackServer server;
  const std::string started = server.Start(z8test::TestDir() / "server");
  Z8_REQUIRE_TEST_SERVER(started);
  struct Case {
    const char* name;
    bool servesElsewhere;
  };
  const Case cases[] = {{"the server cannot bind its port and ends", false},
                        {"the server lives, serving a port of its own", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.Stop();
    if (c.servesElsewhere) {
      const std::filesystem::path confPath = server.root() / "firebird.conf";
      std::string conf;
      {
        std::ifstream in(confPath);
        conf.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      }
      const std::string portLine = "RemoteServicePort = " + std::to_string(server.port()) + "\n";
      const std::size_t at = conf.find(portLine);
      ASSERT_NE(at, std::string::npos) << conf;
      conf.replace(at, portLine.size(), "RemoteServicePort = " + std::to_string(z8test::FreePort()) + "\n");
      std::ofstream(confPath, std::ios::trunc) << conf;
    }
    // Another listener takes the port while the server is stopped.
    const int other = ::socket(AF_INET, SOCK_STREAM, 0);
    const int reuse = 1;
    ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<std::uint16_t>(server.port()));
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(other, 4), 0);
    const auto start = std::chrono::steady_clock::now();
    const std::string resumed = server.Resume();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(resumed, "port " + std::to_string(server.port()) + " is taken by another process's listener");
    EXPECT_FALSE(server.Running());
    // Said at once, not after the minute the greeting is waited for.
    EXPECT_LT(took, std::chrono::seconds(20));
    ::close(other);
    server.Stop();
  }
}

// The tests' folder may be reached through a link (CI's a link into memory):
// a server set up below it still has the archive's character set.
TEST(LoopbackServerFolder, AServerSetUpThroughALinkHasTheArchivesCharacterSet) {
  const fs::path real = z8test::TestDir() / "in memory";
  fs::create_directories(real);
  const fs::path link = z8test::TestDir() / "through a link";
  fs::create_directory_symlink(real, link);
  z8test::LoopbackServer server;
  Z8_REQUIRE_TEST_SERVER(server.Start(link / "server"));
  // Whatever ends the test, the server ends with it.
  struct StopAtTheEnd {
    z8test::LoopbackServer& server;
    ~StopAtTheEnd() { server.Stop(); }
  } stop{server};
  FbDatabase db;
  db.Create("127.0.0.1/" + std::to_string(server.port()) + ":" + (link / "archive.fdb").string(), "SYSDBA",
            server.password(), 4096, "WIN1251");
  FbTransaction tr(db, FbTransactionKind::Concurrency);
  tr.Start();
  FbExecuteImmediate(tr, "create table NAMES (NAME varchar(40) character set WIN1251)");
  tr.Commit();
  tr.Start();
  FbExecuteImmediate(tr, "insert into NAMES values ('Пациент Ёлкин')");
  FbStatement names(db, tr, "select NAME from NAMES");
  names.Open();
  ASSERT_FALSE(names.Eof());
  EXPECT_EQ(names.GetString(0), "Пациент Ёлкин");
  names.Close();
  tr.Commit();
  db.Detach();
}

// A server that ends by itself while the test runs (killed from outside, as
// a crash or the kernel ends it) is told from one that runs: Running() says
// so, and the end is said at once with its signal and its log's end, failing
// the test, even where the test stops the server right after. One the test
// stops itself fails nothing.
TEST(LoopbackServerEnd, AServerThatEndsByItselfIsToldAtOnceAndFailsTheTest) {
  z8test::LoopbackServer server;
  Z8_REQUIRE_TEST_SERVER(server.Start(z8test::TestDir() / "server"));
  const pid_t pid = server.pid();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(server.Running());
  EXPECT_NE(server.Describe().find("running, process " + std::to_string(pid)), std::string::npos)
      << server.Describe();
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
      {
        ::kill(pid, SIGKILL);
        // Ended, not yet waited for: the server's own watch finds it.
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
        EXPECT_FALSE(server.Running()) << "a server that was killed is taken for a running one";
        server.Stop();
      },
      "ended by itself while the test ran");
  EXPECT_TRUE(server.EndedByItself());
  const std::string state = server.Describe();
  EXPECT_NE(state.find("ENDED BY ITSELF"), std::string::npos) << state;
  EXPECT_NE(state.find("killed by signal 9 (SIGKILL)"), std::string::npos) << state;
  EXPECT_NE(state.find("firebird"), std::string::npos) << "its log is not named: " << state;
  // Started again, and stopped by the test: no failure, and said as stopped.
  ASSERT_EQ(server.Resume(), "");
  EXPECT_TRUE(server.Running());
  server.Stop();
  EXPECT_FALSE(server.Running());
  EXPECT_FALSE(server.EndedByItself());
  EXPECT_NE(server.Describe().find("stopped by the test"), std::string::npos) << server.Describe();
}

// What a failed test's report tells of a server test: the server's state, the
// proxy's, each attach to the server with its time and the engine's words,
// and what was noted in order.
TEST(LoopbackServerReport, TellsTheServerTheProxyAndEachAttachOfTheTest) {
  z8test::LoopbackServer server;
  Z8_REQUIRE_TEST_SERVER(server.Start(z8test::TestDir() / "server"));
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server.port()), "");
  const std::string archive = "127.0.0.1/" + std::to_string(proxy.port()) + ":" +
                              (z8test::TestDir() / "none.fdb").string();
  const std::uint64_t before = FbServerAttachesBegun();
  {
    FbDatabase db;
    EXPECT_THROW(db.Attach(archive, "SYSDBA", server.password(), 20), FbError);
  }
  proxy.Hold();
  const std::vector<FbServerAttach> attaches = FbServerAttachesAfter(before);
  ASSERT_EQ(attaches.size(), 1u);
  EXPECT_EQ(attaches[0].database, archive);
  EXPECT_NE(attaches[0].outcome.find("none.fdb"), std::string::npos) << attaches[0].outcome;

  const std::string report = z8test::ReportText("heading");
  for (const std::string& said :
       {std::string("the test server 127.0.0.1:") + std::to_string(server.port()) + " (",
        std::string("running, process ") + std::to_string(server.pid()),
        std::string("the proxy 127.0.0.1:") + std::to_string(proxy.port()) + " to the server's port " +
            std::to_string(server.port()) + ": holding both ways; ",
        std::string("the program's attaches to a server during the test: "),
        archive + ": " + attaches[0].outcome.substr(0, attaches[0].outcome.find('\n')),
        std::string("holds both ways")})
    EXPECT_NE(report.find(said), std::string::npos) << "not said: " << said << "\nin:\n" << report;
  proxy.Pass();
  server.Stop();
}

}  // namespace
