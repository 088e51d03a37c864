// The guard of the data module's connection to an archive on a server of the
// test's own, through a proxy that stops passing bytes with its sockets kept
// open (a pulled cable, a dropped tunnel). With no window about: every kind of
// call the program makes (a read, the duplicate check, a write, the end of the
// connection, the module's end) returns within the guard's deadline and its
// error reads as a lost server; the first connection gives up on a host that
// does not answer; a call that runs long on a server that answers is never cut.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "archive/archivefault.h"
#include "archive/archiveguard.h"
#include "archive/z8datamodule.h"
#include "model/datetime.h"
#include "platform/fbdatabase.h"
#include "platform/secretstore.h"
#include "platform/serverattach.h"
#include "tests/archive/archivetestenv.h"
#include "tests/archive/droppinghost.h"
#include "tests/archive/loopbackproxy.h"
#include "tests/archive/loopbackserver.h"
#include "tests/support/processthreads.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Short times, so that a test waits seconds; a cut comes after probeAfter, a
// look of the guard and the deadline.
ArchiveGuard::Timing Brisk() {
  ArchiveGuard::Timing t;
  t.deadline = std::chrono::milliseconds(1500);
  t.probeAfter = std::chrono::milliseconds(300);
  t.connectTimeoutSeconds = 1;
  return t;
}

// What a held call may take here: the deadline and its question, with a
// generous margin for a loaded machine. A call that is never cut waits until
// the test lets the network pass, far beyond.
constexpr long long kBoundMs = 12000;
// How long a test waits for a call before it lets the network pass to end it.
constexpr auto kGiveUp = std::chrono::seconds(40);

class ArchiveGuardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One server a process, stopped after each run of the suite and started
    // again on the next (--gtest_repeat): its administrator lives in the
    // security database the client library read first. Each run has an
    // archive of its own.
    static z8test::LoopbackServer server;
    static int runs = 0;
    server_ = &server;
    startError_ = server.root().empty() ? server.Start(z8test::ProcessDir() / "server") : server.Resume();
    if (!startError_.empty()) return SetUpFailed("the test's server did not start");
    programDir_ = z8test::ProcessDir() / "program";
    fs::create_directories(programDir_);
    for (const char* patch : {"patch.8.4.sql", "patch.8.5.sql", "patch.8.6.sql"})
      fs::copy_file(z8test::PatchSourceDir() / patch, programDir_ / patch, fs::copy_options::overwrite_existing);
    const fs::path archive = z8test::ProcessDir() / ("guarded archive " + std::to_string(++runs) + ".fdb");
    delete settings_;
    settings_ = new FBSettings("127.0.0.1", server_->port(), archive.string(), "SYSDBA", server_->password());
    startError_ = z8test::CreateArchiveAt(*settings_);
    if (!startError_.empty()) return SetUpFailed("the suite's archive could not be made on the test's server");
    // The archive's upgrade is run once here, not under a held network.
    TZ8DataModule module(programDir_);
    startError_ = z8test::ConnectOnceTheServerAnswers(module, *settings_);
    if (!startError_.empty()) return SetUpFailed("the suite's first connection to its archive (its upgrade) failed");
  }
  // Said once, for the suite: none of its tests runs then (a failure here
  // skips them), and none reports it as its own.
  static void SetUpFailed(const std::string& step) {
    if (!z8test::ServerPackageMissing().empty()) return;
    ADD_FAILURE() << "The set-up of the suite failed, so none of its tests ran: " << step << ": " << startError_;
  }
  static void TearDownTestSuite() {
    server_->Stop();
    delete settings_;
    settings_ = nullptr;
  }

  void SetUp() override {
    if (!startError_.empty()) GTEST_SKIP() << startError_;
    SetProgramSecretStore(&secrets_);
    ASSERT_EQ(proxy_.Start(server_->port()), "");
  }
  void TearDown() override { SetProgramSecretStore(nullptr); }

  FBSettings ThroughProxy() const {
    FBSettings s = *settings_;
    s.Port = proxy_.port();
    return s;
  }

  // A module connected through the proxy, its guard brisk.
  std::unique_ptr<TZ8DataModule> Connected(const ArchiveGuard::Timing& timing = Brisk()) {
    auto module = std::make_unique<TZ8DataModule>(programDir_);
    module->Guard().SetTiming(timing);
    const std::string error = module->Connect(ThroughProxy());
    EXPECT_EQ(error, "");
    return module;
  }

  // Runs `call` on a thread of its own; how long it took, and its error (empty
  // when none). One that has not returned after kGiveUp is ended by letting the
  // network pass, and counts as never cut.
  struct Outcome {
    long long ms = 0;
    bool threw = false;
    z8::archive::ArchiveFault fault = z8::archive::ArchiveFault::Other;
    std::string what;
    std::exception_ptr error;
  };
  Outcome Timed(const std::function<void()>& call) {
    Outcome o;
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    const Clock::time_point start = Clock::now();
    std::thread runner([&] {
      try {
        call();
      } catch (const FbError& e) {
        o.threw = true;
        o.fault = z8::archive::FaultOf(e);
        o.what = e.what();
        o.error = std::current_exception();
      } catch (const std::exception& e) {
        o.threw = true;
        o.what = e.what();
        o.error = std::current_exception();
      }
      o.ms = MsSince(start);
      done.set_value();
    });
    if (finished.wait_for(kGiveUp) != std::future_status::ready) proxy_.Pass();
    runner.join();
    return o;
  }

  // With the gate set on the guard's own connection (the only one through
  // the proxy) before the guard started: the requests of the
  // guard's attach, once it is through (its requests stopped for a while);
  // 0 when it never attached.
  int AwaitTheGuardsAttach() {
    constexpr auto kQuiet = std::chrono::milliseconds(1000);
    int requests = -1;
    Clock::time_point quietFrom = Clock::now();
    const Clock::time_point waitFrom = Clock::now();
    while (Clock::now() - waitFrom < std::chrono::seconds(30)) {
      const int now = proxy_.Requests();
      if (now != requests) {
        requests = now;
        quietFrom = Clock::now();
      } else if (now > 0 && Clock::now() - quietFrom >= kQuiet) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (requests <= 0) ADD_FAILURE() << "the guard never attached through the proxy";
    return std::max(requests, 0);
  }

  // As AwaitTheGuardsAttach, the guard's own the proxy's `connection`th;
  // then asks the guard for a check and holds the network at the check's
  // first request. Whether it held.
  bool HoldAtTheGuardsCheck(ArchiveGuard& guard, int connection = 1) {
    const int requests = AwaitTheGuardsAttach();
    if (requests == 0) return false;
    proxy_.HoldAtRequest(connection, requests + 1);
    guard.CheckNow();
    const Clock::time_point askedAt = Clock::now();
    while (!proxy_.HeldAtRequest() && MsSince(askedAt) < kBoundMs)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!proxy_.HeldAtRequest()) ADD_FAILURE() << "the guard's check never reached the network";
    return proxy_.HeldAtRequest();
  }

  // The guard over `watched` (no check but the one the test asks for) with its
  // check held on the network, and `watched` made again meanwhile, straight to
  // the server: the check began beside the connection made before. `heldAt`:
  // when the check was found held.
  void HoldTheCheckAndMakeTheConnectionAgain(ArchiveGuard& guard, FbDatabase& watched, ArchiveGuard::Timing timing,
                                             Clock::time_point& heldAt) {
    timing.tick = std::chrono::hours(1);
    // The guard's own connection is the only one through the proxy: its
    // requests are counted there, and the gate holds the network at its check.
    proxy_.HoldAtRequest(1, 1 << 30);
    ASSERT_NO_THROW(watched.Attach(settings_->GetDatabaseName(), settings_->UserName, settings_->Password, 5));
    const FBSettings through = ThroughProxy();
    guard.SetTiming(timing);
    guard.Start({through.GetDatabaseName(), through.UserName, through.Password, true});
    ASSERT_TRUE(HoldAtTheGuardsCheck(guard));
    heldAt = Clock::now();
    const unsigned before = watched.Generation();
    ASSERT_NO_THROW(watched.Detach());
    ASSERT_NO_THROW(watched.Attach(settings_->GetDatabaseName(), settings_->UserName, settings_->Password, 5));
    ASSERT_NE(watched.Generation(), before);
  }

  static z8test::LoopbackServer* server_;
  static std::string startError_;
  static fs::path programDir_;
  static FBSettings* settings_;
  z8test::MemorySecretStore secrets_;
  z8test::LoopbackProxy proxy_;
};

z8test::LoopbackServer* ArchiveGuardTest::server_ = nullptr;
std::string ArchiveGuardTest::startError_;
fs::path ArchiveGuardTest::programDir_;
FBSettings* ArchiveGuardTest::settings_ = nullptr;

Patient NewPatient() {
  Patient p;
  p.name = "Держанов Пациент";
  p.sex = 'M';
  p.birthDate = z8::EncodeDate(1961, 3, 14);
  return p;
}

// A call of each kind, given while the network holds, with no window and no
// follower about: it returns within the bound, its error a lost server that
// the module takes as such; once the network passes, "Повтор" connects again.
TEST_F(ArchiveGuardTest, EveryCallOnAHeldNetworkReturnsWithinTheDeadlineAsALostServer) {
  struct Case {
    const char* name;
    std::function<void(TZ8DataModule&)> call;
  };
  const Case cases[] = {
      {"the duplicate check of a new patient's card", [](TZ8DataModule& m) { m.PrecheckPatient(NewPatient(), 0); }},
      {"a read of a stored patient", [](TZ8DataModule& m) { m.GetPatient(1); }},
      {"the count of the list", [](TZ8DataModule& m) { m.CountPatients(); }},
      {"a new patient stored", [](TZ8DataModule& m) {
         Patient p = NewPatient();
         m.AddPatient(p, false);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TZ8DataModule> module = Connected();
    ASSERT_TRUE(module->Connected());
    proxy_.Hold();
    const Outcome o = Timed([&] { c.call(*module); });
    EXPECT_LE(o.ms, kBoundMs);
    ASSERT_TRUE(o.threw) << "returned after " << o.ms << " ms without an error";
    EXPECT_EQ(o.fault, z8::archive::ArchiveFault::ServerLost) << o.what;
    EXPECT_GE(module->Guard().Cuts(), 1);
    try {
      std::rethrow_exception(o.error);
    } catch (const std::exception& e) {
      EXPECT_TRUE(module->NoteServerLost(e));
    }
    EXPECT_TRUE(module->ServerLost());
    std::cout << "[ figures ] " << c.name << " returned after " << o.ms << " ms\n";
    proxy_.Pass();
    EXPECT_NO_THROW(module->Reconnect());
    EXPECT_FALSE(module->ServerLost());
    EXPECT_EQ(module->GetPatient(-1).id, -1) << "reads again";
  }
}

// The end of the connection, and of the module at the program's end, while
// the network holds: the transactions' end and the detach are cut, so that
// the program ends within seconds instead of waiting on the network.
TEST_F(ArchiveGuardTest, TheConnectionEndsWithinTheDeadlineWhileTheNetworkHolds) {
  struct Case {
    const char* name;
    bool writeOpen;
    std::function<void(std::unique_ptr<TZ8DataModule>&)> end;
  };
  const Case cases[] = {
      {"Disconnect", false, [](std::unique_ptr<TZ8DataModule>& m) { m->Disconnect(); }},
      {"the module's end", false, [](std::unique_ptr<TZ8DataModule>& m) { m.reset(); }},
      {"the module's end with a write open", true, [](std::unique_ptr<TZ8DataModule>& m) { m.reset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TZ8DataModule> module = Connected();
    ASSERT_TRUE(module->Connected());
    if (c.writeOpen) {
      // A write the module's end must roll back, on the network that holds.
      module->TransactionRW.Start();
      FbStatement add(module->Z8DataBase, module->TransactionRW, "select * from \"spAddDoctor1\"(:NAME)");
      add.SetString("NAME", "Доктор Незавершённый");
      add.Open();
      add.Close();
    }
    proxy_.Hold();
    const Outcome o = Timed([&] { c.end(module); });
    EXPECT_LE(o.ms, kBoundMs);
    EXPECT_FALSE(o.threw) << o.what;
    if (module) {
      EXPECT_FALSE(module->Connected());
    }
    std::cout << "[ figures ] " << c.name << " ended after " << o.ms << " ms\n";
    proxy_.Pass();
  }
}

// The first connection to a host that takes the connection and answers
// nothing gives up after the connect timeout, and says it could not connect.
TEST_F(ArchiveGuardTest, TheFirstConnectionGivesUpOnAHostThatDoesNotAnswer) {
  proxy_.Hold();
  TZ8DataModule module(programDir_);
  std::string error;
  const Outcome o = Timed([&] { error = module.Connect(ThroughProxy()); });
  EXPECT_LE(o.ms, kBoundMs);
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(module.Connected());
  std::cout << "[ figures ] the first connection gave up after " << o.ms << " ms\n";
}

// A statement that runs three times the deadline on a server that answers (a
// busy server, a long print or import) is left to finish: the guard's
// questions are answered meanwhile, and nothing is cut.
TEST_F(ArchiveGuardTest, ALongCallOnAServerThatAnswersIsNeverCut) {
  std::unique_ptr<TZ8DataModule> module = Connected();
  ASSERT_TRUE(module->Connected());
  std::int64_t turns = 0;
  const Outcome o = Timed([&] { turns = z8test::RunBusy(module->Z8DataBase, 4500); });
  EXPECT_FALSE(o.threw) << o.what;
  EXPECT_GE(o.ms, 4500);
  EXPECT_GT(turns, 0);
  EXPECT_EQ(module->Guard().Cuts(), 0);
  EXPECT_FALSE(module->ServerLost());
  EXPECT_NO_THROW(module->CountPatients());
  std::cout << "[ figures ] a statement of " << o.ms << " ms on a server that answers ran to its end\n";
}

// The server started again under a connected workstation (an administrator's
// restart), no window following: the module's next call finds it lost, and
// "Повтор" connects again; a long call then runs to its end. The guard's own
// connection, broken by the restart and unused since, is made again with the
// watched one: a question on it would take the server that is back for lost.
TEST_F(ArchiveGuardTest, ALongCallAfterTheServerWasStartedAgainIsNeverCut) {
  std::unique_ptr<TZ8DataModule> module = Connected();
  ASSERT_TRUE(module->Connected());
  // The guard's own connection is there beside the module's (both this
  // process's, besides the one that looks) before the server goes.
  const auto connectionsOfOurs = [&] {
    FbDatabase look;
    look.Attach(settings_->GetDatabaseName(), settings_->UserName, settings_->Password, 5);
    FbTransaction tr(look, FbTransactionKind::ReadCommitted);
    tr.Start();
    FbStatement q(look, tr,
                  "select count(*) from MON$ATTACHMENTS where MON$REMOTE_PID = " + std::to_string(::getpid()) +
                      " and MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
    q.Open();
    const int n = q.GetInt(0);
    q.Close();
    tr.Commit();
    look.Detach();
    return n;
  };
  const Clock::time_point from = Clock::now();
  while (connectionsOfOurs() < 2 && MsSince(from) < kBoundMs)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GE(connectionsOfOurs(), 2) << "the guard never made its own connection";
  // Its attach has returned once it has asked about a call that runs long.
  EXPECT_GT(z8test::RunBusy(module->Z8DataBase, 1000), 0);
  server_->Stop();
  ASSERT_EQ(server_->Resume(), "");
  try {
    module->CountPatients();
    ADD_FAILURE() << "a call went through on a connection to the server that was stopped";
  } catch (const std::exception& e) {
    EXPECT_TRUE(module->NoteServerLost(e)) << e.what();
  }
  ASSERT_NO_THROW(module->Reconnect());
  std::int64_t turns = 0;
  const Outcome o = Timed([&] { turns = z8test::RunBusy(module->Z8DataBase, 3000); });
  EXPECT_FALSE(o.threw) << o.what;
  EXPECT_GT(turns, 0);
  EXPECT_EQ(module->Guard().Cuts(), 0);
  EXPECT_FALSE(module->ServerLost());
  std::cout << "[ figures ] a statement of 3000 ms right after the server was started again returned after " << o.ms
            << " ms " << (o.threw ? "cut" : "whole") << "\n";
}

// A server slow to greet every new connection (as one starved of processor
// time is: a bare attach took up to 6 s) while the watched connection's first
// call runs long, right after the first connection and right after "Повтор":
// the guard's own attach is not a question, so its time never counts against
// the deadline, and the call runs to its end.
TEST_F(ArchiveGuardTest, TheGuardsOwnAttachToASlowServerNeverCutsAWorkingCall) {
  // Longer than the deadline, shorter than the greeting's timeout.
  constexpr auto kGreetingDelay = std::chrono::milliseconds(2500);
  ArchiveGuard::Timing timing = Brisk();
  timing.connectTimeoutSeconds = 5;
  ASSERT_GT(kGreetingDelay, timing.deadline);
  ASSERT_LT(kGreetingDelay, std::chrono::seconds(timing.connectTimeoutSeconds));
  for (const bool afterRetry : {false, true}) {
    SCOPED_TRACE(afterRetry ? "right after Повтор" : "right after the first connection");
    proxy_.DelayNewConnections(afterRetry ? std::chrono::milliseconds(0) : kGreetingDelay);
    std::unique_ptr<TZ8DataModule> module = Connected(timing);
    ASSERT_TRUE(module->Connected());
    if (afterRetry) {
      // The server lost: the guard's own connection is let go with it.
      proxy_.Hold();
      const Outcome lost = Timed([&] { module->CountPatients(); });
      ASSERT_TRUE(lost.threw);
      try {
        std::rethrow_exception(lost.error);
      } catch (const std::exception& e) {
        ASSERT_TRUE(module->NoteServerLost(e));
      }
      proxy_.Pass();
      proxy_.DelayNewConnections(kGreetingDelay);
      ASSERT_NO_THROW(module->Reconnect());
    }
    const int cutsBefore = module->Guard().Cuts();
    std::int64_t turns = 0;
    const Outcome o = Timed([&] { turns = z8test::RunBusy(module->Z8DataBase, 3500); });
    EXPECT_FALSE(o.threw) << o.what;
    EXPECT_GT(turns, 0);
    EXPECT_EQ(module->Guard().Cuts(), cutsBefore);
    EXPECT_FALSE(module->ServerLost());
    std::cout << "[ figures ] a statement of 3500 ms beside the guard's attach of " << kGreetingDelay.count()
              << " ms returned after " << o.ms << " ms\n";
    proxy_.DelayNewConnections(std::chrono::milliseconds(0));
    module.reset();
  }
}

// Two connections to one server made at the same moment (the guard's own
// beside "Повтор", or beside the owner's catch-up) each find their own socket,
// so that the cut of either frees no descriptor under a read blocked in it:
// a cut of one, each in turn, ends that one and leaves the other answering.
TEST_F(ArchiveGuardTest, ConnectionsMadeAtOnceEachFindTheirOwnSocket) {
  constexpr int kRounds = 12;
  int found = 0, own = 0;
  for (int round = 0; round < kRounds; ++round) {
    FbDatabase connections[2];
    std::atomic<int> ready{0};
    std::string errors[2];
    auto attach = [&](int i) {
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      try {
        connections[i].Attach(settings_->GetDatabaseName(), settings_->UserName, settings_->Password, 5);
      } catch (const std::exception& e) {
        errors[i] = e.what();
      }
    };
    std::thread first(attach, 0);
    std::thread second(attach, 1);
    first.join();
    second.join();
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(errors[i], "");
      if (connections[i].CutsItsOwnSocket()) ++found;
    }
    const int cut = round % 2;
    connections[cut].Cancel();
    bool cutEnded = false, otherAnswers = true;
    try {
      connections[cut].ServerVersion();
    } catch (const FbError&) {
      cutEnded = true;
    }
    try {
      connections[1 - cut].ServerVersion();
    } catch (const FbError& e) {
      otherAnswers = false;
      ADD_FAILURE() << "round " << round << ": the other connection was cut with it: " << e.what();
    }
    EXPECT_TRUE(cutEnded) << "round " << round << ": the cut connection still answers";
    if (cutEnded && otherAnswers) ++own;
  }
  std::cout << "[ figures ] " << found << " of " << 2 * kRounds
            << " connections made two at a time found a socket; the cut of " << own << " of " << kRounds
            << " ended its own and no other\n";
  EXPECT_EQ(found, 2 * kRounds);
  EXPECT_EQ(own, kRounds);
}

// The guard stopped while its own attach waits on a server that does not
// greet, or on a host that never answers the connection itself (the
// program's end right after the first connection): the attach is cut, and
// Stop returns with every thread of the guard ended, none left inside the
// client library, and none waited for in its join beyond a moment.
TEST_F(ArchiveGuardTest, StopCutsTheGuardsOwnAttachAndLeavesNoThreadRunning) {
  struct Case {
    const char* name;
    bool dropped;  // the host never answers the connection
  };
  const Case cases[] = {
      {"waiting for the greeting", false},
      {"in its TCP connect (SYN-SENT)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveGuard::Timing timing = Brisk();
    // Far beyond the stop: an attach that is not cut waits this long.
    timing.connectTimeoutSeconds = 30;
    proxy_.DelayNewConnections(std::chrono::seconds(60));
    z8test::DroppingHost host;
    if (c.dropped) {
      ASSERT_EQ(host.Start(), "");
    }
    FBSettings through = ThroughProxy();
    if (c.dropped) through.Port = host.port();
    const int threadsBefore = z8test::ThreadsOfProcess();
    long long stopMs = 0;
    {
      ArchiveGuard guard(nullptr);
      guard.SetTiming(timing);
      guard.Start({through.GetDatabaseName(), through.UserName, through.Password, true});
      auto waiting = [&] {
        return c.dropped ? host.Connecting() > 0 : proxy_.accepted() >= 1;
      };
      const Clock::time_point waitFrom = Clock::now();
      while (!waiting() && Clock::now() - waitFrom < std::chrono::seconds(20))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ASSERT_TRUE(waiting()) << "the guard's attach never came to where it is to be stopped";
      const Clock::time_point start = Clock::now();
      guard.Stop();
      stopMs = MsSince(start);
      // Far within the attach's 30 s: a thread left in it is still there.
      EXPECT_EQ(z8test::ThreadsOfProcessOnceAtMost(threadsBefore, std::chrono::seconds(10)), threadsBefore)
          << "threads of the guard still running after its stop";
    }
    EXPECT_LE(stopMs, kBoundMs);
    std::cout << "[ figures ] " << c.name << ": the guard stopped in its own attach after " << stopMs << " ms\n";
    proxy_.DelayNewConnections(std::chrono::milliseconds(0));
  }
}

// The watched connection made again ("Повтор", straight to the server) while
// a check of the guard still waits on the network that holds: the deadline
// that finds the server lost is about the connection the check began beside,
// and the one made since goes on answering; the guard cuts nothing of it.
TEST_F(ArchiveGuardTest, ALostServerFoundAfterTheConnectionWasMadeAgainLeavesTheNewOneAlone) {
  FbDatabase watched;
  ArchiveGuard guard(&watched);
  Clock::time_point askedAt;
  ASSERT_NO_FATAL_FAILURE(HoldTheCheckAndMakeTheConnectionAgain(guard, watched, Brisk(), askedAt));
  // The deadline finds the server lost, and the guard lets its own connection go.
  std::vector<FbConnectionIdentity> letGo;
  while (letGo.empty() && MsSince(askedAt) < kBoundMs) {
    letGo = guard.TakeConnectionsLetGo();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(letGo.empty()) << "the guard never found the server lost";
  const long long lostAfter = MsSince(askedAt);
  // A cut of the watched connection comes with the guard's own, at once: a
  // second is ample for one to land.
  const Clock::time_point lostAt = Clock::now();
  while (!watched.WasCut() && Clock::now() - lostAt < std::chrono::seconds(1))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(watched.WasCut());
  EXPECT_EQ(guard.Cuts(), 0);
  try {
    EXPECT_FALSE(watched.ServerVersion().empty());
  } catch (const FbError& e) {
    ADD_FAILURE() << "the connection made again was cut: " << e.what();
  }
  std::cout << "[ figures ] the guard found the server lost " << lostAfter
            << " ms after its check reached the network; the connection made meanwhile "
            << (watched.WasCut() ? "was cut" : "answered") << "\n";
  proxy_.Pass();
  guard.Stop();
  watched.Detach();
}

// The guard's check that finds the server lost at once (its connection
// reset) while the watched connection, made again meanwhile straight to the
// server, runs a call: that call was never asked about, and runs to its end.
TEST_F(ArchiveGuardTest, ACheckFailingAfterTheConnectionWasMadeAgainNeverCutsItsCall) {
  ArchiveGuard::Timing timing = Brisk();
  // The reset, not the deadline, ends the check.
  timing.deadline = std::chrono::seconds(30);
  FbDatabase watched;
  ArchiveGuard guard(&watched);
  Clock::time_point heldAt;
  ASSERT_NO_FATAL_FAILURE(HoldTheCheckAndMakeTheConnectionAgain(guard, watched, timing, heldAt));
  std::int64_t turns = 0;
  std::atomic<bool> resetDone{false};
  std::thread resetter([&] {
    // Once the call runs: the check fails under it, and the guard's next
    // connection passes.
    const Clock::time_point from = Clock::now();
    while (!watched.CallSince() && MsSince(from) < kBoundMs) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    proxy_.Reset();
    proxy_.Pass();
    resetDone = true;
  });
  const Outcome o = Timed([&] { turns = z8test::RunBusy(watched, 3000); });
  resetter.join();
  EXPECT_TRUE(resetDone);
  EXPECT_FALSE(o.threw) << o.what;
  EXPECT_GT(turns, 0);
  EXPECT_EQ(guard.Cuts(), 0);
  std::cout << "[ figures ] a call of the connection made again beside the guard's failing check returned after "
            << o.ms << " ms " << (o.threw ? "cut" : "whole") << "\n";
  guard.Stop();
  watched.Detach();
}

// The program's end asked for (every attach ended, as the system's request
// does from its signal handler) while a call of the watched connection runs
// on a server that answers, before any window waits on it (the start's reads
// run so): the guard cuts the call at once, whether it is between its looks
// or in its own question, held on the network; the call runs neither to its
// end nor to a deadline.
TEST_F(ArchiveGuardTest, TheProgramsEndCutsAWatchedCallAtOnceWhereverTheGuardIs) {
  constexpr int kCallMs = 20000;
  // The guard looks at the watched connection every quarter of probeAfter
  // (a second here) while it waits; its question about the call comes no
  // sooner than probeAfter, and its deadline never within the call.
  ArchiveGuard::Timing timing = Brisk();
  timing.probeAfter = std::chrono::milliseconds(4000);
  timing.deadline = std::chrono::milliseconds(2 * kCallMs);
  timing.tick = std::chrono::hours(1);
  // A look of the guard, with a margin for a loaded machine.
  constexpr long long kCutWithinMs = 3000;
  for (const bool questionHeld : {false, true}) {
    SCOPED_TRACE(questionHeld ? "the guard's question held on the network" : "the guard between its looks");
    FbDatabase watched;
    ArchiveGuard guard(&watched);
    // The guard's own connection is the only one through the proxy: the gate
    // counts its requests, and holds the network at its check.
    const int own = proxy_.accepted() + 1;
    proxy_.HoldAtRequest(own, 1 << 30);
    ASSERT_NO_THROW(watched.Attach(settings_->GetDatabaseName(), settings_->UserName, settings_->Password, 5));
    const FBSettings through = ThroughProxy();
    guard.SetTiming(timing);
    guard.Start({through.GetDatabaseName(), through.UserName, through.Password, true});
    // The guard's own attach through first: one cut by the end would find
    // the server lost and cut the call for that.
    if (questionHeld) {
      ASSERT_TRUE(HoldAtTheGuardsCheck(guard, own));
    } else {
      ASSERT_GT(AwaitTheGuardsAttach(), 0);
    }
    std::thread system([&] {
      const Clock::time_point from = Clock::now();
      while (!watched.CallSince() && MsSince(from) < kBoundMs) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      z8::serverattach::EndEveryAttach();
    });
    const Outcome o = Timed([&] { z8test::RunBusy(watched, kCallMs); });
    system.join();
    z8::serverattach::AttachAgain();
    EXPECT_TRUE(o.threw) << "the call ran to its end";
    EXPECT_LT(o.ms, kCutWithinMs);
    std::cout << "[ figures ] " << (questionHeld ? "the guard's question held" : "the guard between its looks")
              << ": a call cut " << o.ms << " ms after it began with the end asked for\n";
    proxy_.Pass();
    guard.Stop();
    try {
      watched.Detach();
    } catch (const FbError&) {
      // A connection that was cut is let go all the same.
    }
  }
}

// An attach whose server greets late, beyond the old wait for the attach
// ahead but within the bounds that attach has: the attach behind it waits
// for its end instead of going on beside it, and each finds its own socket.
TEST_F(ArchiveGuardTest, AnAttachWaitsForASlowOneAheadOfItAndEachFindsItsOwnSocket) {
  constexpr auto kGreetingTakes = std::chrono::milliseconds(10000);
  proxy_.DelayNewConnections(kGreetingTakes);
  FbDatabase slow;
  FbDatabase next;
  std::string errors[2];
  const FBSettings through = ThroughProxy();
  std::thread first([&] {
    try {
      slow.Attach(through.GetDatabaseName(), through.UserName, through.Password, 20);
    } catch (const std::exception& e) {
      errors[0] = e.what();
    }
  });
  const Clock::time_point waitFrom = Clock::now();
  while (proxy_.accepted() < 1 && Clock::now() - waitFrom < std::chrono::seconds(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(proxy_.accepted(), 1);
  proxy_.DelayNewConnections(std::chrono::milliseconds(0));
  std::thread second([&] {
    try {
      next.Attach(through.GetDatabaseName(), through.UserName, through.Password, 20);
    } catch (const std::exception& e) {
      errors[1] = e.what();
    }
  });
  first.join();
  second.join();
  EXPECT_EQ(errors[0], "");
  EXPECT_EQ(errors[1], "");
  EXPECT_TRUE(slow.CutsItsOwnSocket()) << "the slow attach lost its socket to the one behind it";
  EXPECT_TRUE(next.CutsItsOwnSocket());
}

// A question of the program's own whether the server answers (the
// creation's), on a connection to the same host and port as an attach under
// way: the attach still finds its own socket, not the question's.
TEST_F(ArchiveGuardTest, AnAttachFindsItsOwnSocketBesideAProbeOfTheSameServer) {
  proxy_.DelayNewConnections(std::chrono::milliseconds(3000));
  FbDatabase db;
  std::string error;
  const FBSettings through = ThroughProxy();
  std::thread attach([&] {
    try {
      db.Attach(through.GetDatabaseName(), through.UserName, through.Password, 20);
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  const Clock::time_point waitFrom = Clock::now();
  while (proxy_.accepted() < 1 && Clock::now() - waitFrom < std::chrono::seconds(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(proxy_.accepted(), 1);
  // Opened while the attach waits for its greeting, open until it returned.
  const z8::serverattach::ProbeSocket probe(AF_INET);
  ASSERT_GE(probe.fd(), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(proxy_.port()));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_TRUE(::connect(probe.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 || errno == EINPROGRESS);
  while (proxy_.accepted() < 2 && Clock::now() - waitFrom < std::chrono::seconds(20))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(proxy_.accepted(), 2) << "the probe connected";
  attach.join();
  EXPECT_EQ(error, "");
  EXPECT_TRUE(db.CutsItsOwnSocket()) << "the attach took the probe's socket for its own, or found none";
  db.Detach();
}

// Hands every call of the test's thread to a thread of its own, as the
// program's interface thread does, and notes the names it was given.
class HandingOver : public FbCallWait {
 public:
  HandingOver() : asking_(std::this_thread::get_id()) { FbSetCallWait(this); }
  ~HandingOver() override { FbSetCallWait(nullptr); }
  bool Takes() const override { return std::this_thread::get_id() == asking_; }
  void Make(FbDatabase&, const std::string& database, bool attach, const std::function<void()>& call) override {
    if (attach) attaches.push_back(database);
    std::exception_ptr thrown;
    std::thread([&] {
      try {
        call();
      } catch (...) {
        thrown = std::current_exception();
      }
    }).join();
    if (thrown) std::rethrow_exception(thrown);
  }
  std::vector<std::string> attaches;

 private:
  std::thread::id asking_;
};

// A server named by its IPv6 address, as the client library takes it: its
// attach is a server's, handed to the waiting thread (the line that says what
// the program waits for), and watched, its TCP6 socket found.
TEST_F(ArchiveGuardTest, AnAttachToAServerByItsIPv6AddressIsHandedOverAndFindsItsSocket) {
  z8test::LoopbackProxy six;
  const std::string listening = six.Start(server_->port(), z8test::LoopbackProxy::Listen::IPv6);
  if (!listening.empty()) GTEST_SKIP() << "no IPv6 loopback here: " << listening;
  const std::string name = "[::1]/" + std::to_string(six.port()) + ":" + settings_->Alias;
  FbDatabase db;
  {
    HandingOver wait;
    ASSERT_NO_THROW(db.Attach(name, settings_->UserName, settings_->Password, 5));
    EXPECT_EQ(wait.attaches, std::vector<std::string>{name});
  }
  EXPECT_EQ(six.accepted(), 1);
  EXPECT_TRUE(db.CutsItsOwnSocket()) << "the attach's socket to ::1 was not found";
  // The settings name such a server as the client library takes it.
  FBSettings s = *settings_;
  s.Server = "::1";
  s.Port = six.port();
  EXPECT_EQ(s.GetDatabaseName(), name);
  db.Detach();
}

}  // namespace
