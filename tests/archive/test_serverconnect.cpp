// An attach to an archive on a server of the test's own through a proxy of
// the test file's own, which passes what the server sends only up to a point
// and then holds it, or holds it a while: a host that answers nothing is
// given up at the greeting's bound and told as a server that does not
// answer; a server that greeted and then went silent in the middle of the
// login is cut at the login's bound; a server that greets and then takes
// longer than the greeting's bound to log the user in is waited for. A host
// that never answers the connection itself (a listener of the test's own that
// drops the SYNs) is given up at the greeting's bound as well, and an attach
// waiting on it is cut as a call is.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <optional>
#include <thread>
#include <vector>

#include "archive/archivefault.h"
#include "archive/archiveguard.h"
#include "archive/fbsettings.h"
#include "platform/fbdatabase.h"
#include "platform/servertiming.h"
#include "tests/archive/archivetestenv.h"
#include "tests/archive/droppinghost.h"
#include "tests/archive/loopbackserver.h"

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// One connection's way to the server. The workstation's bytes pass; the
// server's first `passReads` sendings pass, then what follows waits
// `holdFor` (for ever when zero) before it passes.
class GreetingProxy {
 public:
  GreetingProxy(int targetPort, int passReads, std::chrono::milliseconds holdFor)
      : passReads_(passReads), holdFor_(holdFor) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, targetPort] { Run(targetPort); });
  }
  ~GreetingProxy() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  int port() const { return port_; }
  // Whether it took the workstation's connection.
  bool Taken() const { return taken_; }
  // Ends the hold: what the server sent passes, and what follows.
  void Release() { released_ = true; }
  // When the server's first sending passed, since the proxy was made; -1: not yet.
  long long greetedMs() const { return greetedMs_; }

 private:
  void Run(int targetPort) {
    pollfd listening{listener_, POLLIN, 0};
    while (!stop_ && ::poll(&listening, 1, 20) <= 0) {
    }
    if (stop_) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    taken_ = client >= 0;
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(targetPort));
    if (client < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) stop_ = true;
    int passed = 0;
    Clock::time_point heldSince{};
    char buffer[65536];
    while (!stop_) {
      bool holding = passed >= passReads_ && !released_;
      if (holding && holdFor_.count() > 0) {
        if (heldSince == Clock::time_point{}) heldSince = Clock::now();
        if (Clock::now() - heldSince >= holdFor_) released_ = true;
        holding = !released_;
      }
      pollfd fds[2] = {{client, POLLIN, 0}, {server, short(holding ? 0 : POLLIN), 0}};
      if (::poll(fds, 2, 20) <= 0) continue;
      if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        ::send(server, buffer, std::size_t(n), MSG_NOSIGNAL);
      }
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        ::send(client, buffer, std::size_t(n), MSG_NOSIGNAL);
        if (passed++ == 0) greetedMs_ = MsSince(made_);
      }
    }
    if (client >= 0) ::close(client);
    ::close(server);
  }

  int passReads_;
  std::chrono::milliseconds holdFor_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> released_{false};
  std::atomic<bool> taken_{false};
  const Clock::time_point made_ = Clock::now();
  std::atomic<long long> greetedMs_{-1};
  std::thread thread_;
};

// The server's first answer to a connection: its greeting, with the first
// step of the password's check, in one sending.
constexpr int kTheGreeting = 1;
constexpr int kNothing = 0;
// The bounds the tests give: short, so that each waits seconds.
constexpr int kGreetingSeconds = 1;
constexpr int kLoginSeconds = 3;
// The login's bound of a server that is only slow: the server's hold is twice
// the greeting's bound, and the rest of the attach (the login and the first
// read) may take seconds more on a loaded machine.
constexpr int kSlowLoginBoundSeconds = 20;
// What a cut attach may take here: its bound, with a margin for a loaded machine.
constexpr long long kCutWithinMs = 9000;
// After this the test lets the held bytes pass, and the attach counts as never cut.
constexpr auto kGiveUp = std::chrono::seconds(30);

class ServerConnectTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new z8test::LoopbackServer;
    startError_ = server_->Start(z8test::ProcessDir() / "server");
    if (!startError_.empty()) return;
    archive_ = (z8test::ProcessDir() / "connected archive.fdb").string();
    try {
      FbDatabase db;
      db.Create(Through(server_->port()), "SYSDBA", server_->password(), 4096, "WIN1251");
    } catch (const std::exception& e) {
      startError_ = e.what();
    }
  }
  static void TearDownTestSuite() {
    server_->Stop();
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    Z8_REQUIRE_TEST_SERVER(startError_);
  }

  static std::string Through(int port) { return "127.0.0.1/" + std::to_string(port) + ":" + archive_; }

  struct Outcome {
    long long ms = 0;
    bool connected = false;
    z8::archive::ArchiveFault fault = z8::archive::ArchiveFault::Other;
    std::string what;
  };
  // Attaches through `proxy` with the tests' bounds; one still waiting after
  // kGiveUp is let through, and counts as never cut.
  Outcome Attach(GreetingProxy& proxy, int loginSeconds = kLoginSeconds) {
    return Attach(proxy.port(), [&] { proxy.Release(); }, loginSeconds);
  }
  // The same to `port`; `release` ends the wait of one still waiting after kGiveUp.
  Outcome Attach(int port, const std::function<void()>& release, int loginSeconds = kLoginSeconds) {
    Outcome o;
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    const Clock::time_point start = Clock::now();
    std::thread runner([&] {
      try {
        FbDatabase db;
        db.Attach(Through(port), "SYSDBA", server_->password(), kGreetingSeconds, loginSeconds);
        o.connected = db.Connected() && db.AttachmentId() > 0;
      } catch (const FbError& e) {
        o.fault = z8::archive::FaultOf(e);
        o.what = e.what();
      }
      o.ms = MsSince(start);
      done.set_value();
    });
    if (finished.wait_for(kGiveUp) != std::future_status::ready) release();
    runner.join();
    return o;
  }

  // Attaches `db` to the server itself with the program's own bounds, as the
  // program's "Повтор" does, again while the server does not answer within
  // them (a machine too loaded to let it greet), for a minute at most: the
  // test's short bounds measure what it cuts, not the machine.
  static std::string AttachAsTheProgram(FbDatabase& db) {
    const Clock::time_point until = Clock::now() + std::chrono::seconds(60);
    for (;;) {
      try {
        db.Attach(Through(server_->port()), "SYSDBA", server_->password(), z8::servertiming::kGreetingSeconds);
        return {};
      } catch (const FbError& e) {
        if (z8::archive::FaultOf(e) != z8::archive::ArchiveFault::ServerLost || Clock::now() >= until) return e.what();
      }
      // A refusal that comes at once is tried again a little later, not in a storm of attaches.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  static z8test::LoopbackServer* server_;
  static std::string startError_;
  static std::string archive_;
};

z8test::LoopbackServer* ServerConnectTest::server_ = nullptr;
std::string ServerConnectTest::startError_;
std::string ServerConnectTest::archive_;

// A host that takes the connection and sends nothing, and a server that
// greeted and then went silent in the middle of the login: each is given up
// within its bound and told as a server that does not answer, whose password
// never shows.
TEST_F(ServerConnectTest, AHostSilentBeforeOrDuringTheLoginIsGivenUpAtItsBoundAsAServerThatDoesNotAnswer) {
  struct Case {
    const char* name;
    bool dropped;  // the host never answers the connection itself
    int passReads;
    long long atLeastMs;
  };
  const Case cases[] = {
      {"the connection never answered", true, kNothing, kGreetingSeconds * 1000 - 500},
      {"nothing sent", false, kNothing, kGreetingSeconds * 1000 - 500},
      {"silent after its greeting", false, kTheGreeting, kLoginSeconds * 1000 - 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GreetingProxy proxy(server_->port(), c.passReads, std::chrono::milliseconds(0));
    ASSERT_NE(proxy.port(), 0);
    z8test::DroppingHost host;
    if (c.dropped) {
      ASSERT_EQ(host.Start(), "");
    }
    const Outcome o = c.dropped ? Attach(host.port(), [&] { host.Refuse(); }) : Attach(proxy);
    EXPECT_FALSE(o.connected);
    EXPECT_GE(o.ms, c.atLeastMs);
    EXPECT_LE(o.ms, kCutWithinMs) << o.what;
    EXPECT_EQ(o.fault, z8::archive::ArchiveFault::ServerLost) << o.what;
    EXPECT_EQ(o.what.find(server_->password()), std::string::npos);
    std::cout << "[ figures ] " << c.name << ": given up after " << o.ms << " ms: " << o.what << "\n";
  }
}

// A server that greets at once and then takes twice the greeting's bound to
// log the user in (a server busy with other workstations) is waited for: the
// greeting's bound ends with the greeting, and the login's bound is far off.
TEST_F(ServerConnectTest, AServerThatGreetsAndLogsInSlowlyIsWaitedFor) {
  constexpr long long kHoldMs = 2 * kGreetingSeconds * 1000;
  static_assert(kHoldMs < kSlowLoginBoundSeconds * 1000 / 4, "the hold stays well inside the login's bound");
  GreetingProxy proxy(server_->port(), kTheGreeting, std::chrono::milliseconds(kHoldMs));
  ASSERT_NE(proxy.port(), 0);
  const Outcome o = Attach(proxy, kSlowLoginBoundSeconds);
  EXPECT_TRUE(o.connected) << o.what;
  EXPECT_GE(o.ms, kHoldMs);
  if (o.connected)
    std::cout << "[ figures ] greeted after " << proxy.greetedMs() << " ms, connected after " << o.ms << " ms\n";
  else
    std::cout << "[ figures ] greeted after " << proxy.greetedMs() << " ms, not connected, given up after " << o.ms
              << " ms: " << o.what << "\n";
}

// An attach under way is cut from another thread as a call is, wherever it
// waits: for the greeting, in the login, or for another attach of the process
// ahead of it. It returns at once, as a lost server, and the same connection
// attaches afterwards.
TEST_F(ServerConnectTest, AnAttachUnderWayIsCutAsACallIs) {
  struct Case {
    const char* name;
    bool dropped;  // the host never answers the connection itself
    int passReads;
    bool behindAnother;
  };
  const Case cases[] = {
      {"in its TCP connect (SYN-SENT)", true, kNothing, false},
      {"waiting for the greeting", false, kNothing, false},
      {"in the login", false, kTheGreeting, false},
      {"waiting for an attach ahead of it", false, kNothing, true},
  };
  // Far beyond the cut: an attach that is not cut waits this long.
  constexpr int kLongGreeting = 20;
  constexpr int kLongLogin = 30;
  // Again and again: the attach may not have begun at the first cut. One
  // still running after kGiveUp was never cut: its host is let go then.
  auto cutUntilDone = [](FbDatabase& db, const std::atomic<bool>& done, const std::function<void()>& giveUp) {
    const Clock::time_point from = Clock::now();
    bool gaveUp = false;
    while (!done) {
      db.Cancel();
      if (!gaveUp && Clock::now() - from >= kGiveUp) {
        gaveUp = true;
        giveUp();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GreetingProxy proxy(server_->port(), c.passReads, std::chrono::milliseconds(0));
    ASSERT_NE(proxy.port(), 0);
    z8test::DroppingHost host;
    if (c.dropped) {
      ASSERT_EQ(host.Start(), "");
    }
    const int to = c.dropped ? host.port() : c.behindAnother ? server_->port() : proxy.port();
    auto letGo = [&] {
      proxy.Release();
      host.Refuse();
    };
    // Where the attach waits when it is cut: its SYN unanswered, or taken by the proxy.
    auto waiting = [&] { return c.dropped ? host.Connecting() > 0 : proxy.Taken(); };
    FbDatabase ahead;
    std::atomic<bool> aheadDone{false};
    std::thread aheadRunner;
    if (c.behindAnother) {
      aheadRunner = std::thread([&] {
        try {
          ahead.Attach(Through(proxy.port()), "SYSDBA", server_->password(), kLongGreeting, kLongLogin);
        } catch (const FbError&) {
        }
        aheadDone = true;
      });
    }
    FbDatabase db;
    Outcome o;
    std::atomic<bool> done{false};
    Clock::time_point cutFrom;
    std::thread runner([&] {
      // Behind the other attach, to the server itself: only the wait for the other holds it.
      while (c.behindAnother && !proxy.Taken()) std::this_thread::yield();
      try {
        db.Attach(Through(to), "SYSDBA", server_->password(), kLongGreeting, kLongLogin);
        o.connected = db.Connected();
      } catch (const FbError& e) {
        o.fault = z8::archive::FaultOf(e);
        o.what = e.what();
      }
      done = true;
    });
    const Clock::time_point waitFrom = Clock::now();
    while (!waiting() && Clock::now() - waitFrom < std::chrono::seconds(20))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(waiting()) << "the attach never came to where it is to be cut";
    cutFrom = Clock::now();
    cutUntilDone(db, done, letGo);
    o.ms = MsSince(cutFrom);
    runner.join();
    if (c.behindAnother) {
      cutUntilDone(ahead, aheadDone, letGo);
      aheadRunner.join();
    }
    EXPECT_FALSE(o.connected);
    EXPECT_LE(o.ms, kCutWithinMs) << o.what;
    EXPECT_EQ(o.fault, z8::archive::ArchiveFault::ServerLost) << o.what;
    std::cout << "[ figures ] " << c.name << ": cut after " << o.ms << " ms: " << o.what << "\n";
    // The cut was the attach's, not the connection's for good.
    EXPECT_EQ(AttachAsTheProgram(db), "");
    EXPECT_TRUE(db.Connected());
  }
}

// The guard's own attach to a server that greets at once and then takes
// longer than the greeting's bound and a deadline together to log in (but
// less than the login's bound, which the watched connection had too): the
// guard waits for it as for any attach, and a call of the watched
// connection meanwhile runs to its end, never cut.
TEST_F(ServerConnectTest, TheGuardsOwnAttachIsWaitedForAsLongAsAnyAttach) {
  ArchiveGuard::Timing timing;
  timing.deadline = std::chrono::milliseconds(1500);
  timing.probeAfter = std::chrono::milliseconds(300);
  timing.connectTimeoutSeconds = kGreetingSeconds;
  // Past the greeting's bound and the deadline, well within the login's.
  const auto loginTakes = std::chrono::milliseconds(4000);
  ASSERT_GT(loginTakes, std::chrono::seconds(timing.connectTimeoutSeconds) + timing.deadline);
  GreetingProxy proxy(server_->port(), kTheGreeting, loginTakes);
  ASSERT_NE(proxy.port(), 0);
  FbDatabase watched;
  watched.Attach(Through(server_->port()), "SYSDBA", server_->password(), kGreetingSeconds);
  ArchiveGuard guard(&watched);
  guard.SetTiming(timing);
  guard.Start({Through(proxy.port()), "SYSDBA", server_->password(), true});
  std::int64_t turns = 0;
  std::string error;
  const Clock::time_point start = Clock::now();
  try {
    turns = z8test::RunBusy(watched, 6000);
  } catch (const FbError& e) {
    error = e.what();
  }
  const long long ms = MsSince(start);
  guard.Stop();
  EXPECT_EQ(error, "");
  EXPECT_GT(turns, 0);
  EXPECT_EQ(guard.Cuts(), 0);
  std::cout << "[ figures ] a statement of 6000 ms beside the guard's attach of " << loginTakes.count()
            << " ms returned after " << ms << " ms\n";
}

// A cut that comes the moment the attach has its connection, before the
// attach returns (the guard cutting a connection made again, say): the cut is
// never lost. The connection knows it was cut, whatever the attach did; an
// attach that fails fails as a lost connection; it is never told connected on
// a connection already cut. The cut comes on a core of its own (where there
// is one) a little later round after round, so that it meets each of the
// attach's last steps: reading what the connection is, letting its watch go,
// returning. Attaches left uncut measure those steps first (a sanitizer's
// build and a loaded machine take longer). Every other round's cut is spread
// over the time from the moment the connection is made to the attach's
// return; the rounds between wait for the attach's last call into the client
// library to end and spread their cuts over the little that is left, where a
// cut the attach no longer looked at would be lost. Both reach a quarter past
// the attach's usual return. Those rounds meet the attach's very last step
// only by luck; the last rounds hold every attach as it takes the lock its
// end is decided under (the program's attach-ending step, which only tests
// set) and cut it from the cutter's thread meanwhile, so that a cut the
// attach looked for before that lock, or no longer looks at, is caught in
// every run.
struct EndingAttachHold {
  std::atomic<bool> held{false};
  std::atomic<bool> cutDone{false};
};
EndingAttachHold* endingAttachHold = nullptr;

void HoldTheEndingAttach(FbDatabase&) {
  EndingAttachHold* hold = endingAttachHold;
  if (!hold) return;
  hold->held = true;
  // Bounded, so that a cutter that never comes leaves the attach to end.
  const Clock::time_point end = Clock::now() + std::chrono::seconds(60);
  while (!hold->cutDone && Clock::now() < end) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

TEST_F(ServerConnectTest, ACutAsTheAttachEndsIsNeverLost) {
  constexpr int kMeasured = 5;
  constexpr int kRounds = 100;
  constexpr int kHeldRounds = 10;
  // How far the cuts reach, in hundredths of the time they are spread over.
  constexpr int kPastTheEnd = 125;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  const int attacherCore = sched_getcpu();
  cpu_set_t attacherSet, cutterSet;
  CPU_ZERO(&attacherSet);
  CPU_SET(attacherCore, &attacherSet);
  cutterSet = attacherSet;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (cpu == attacherCore || !CPU_ISSET(cpu, &allowed)) continue;
    CPU_ZERO(&cutterSet);
    CPU_SET(cpu, &cutterSet);
    break;
  }
  // The attach's steps once it has its connection, as the uncut rounds saw
  // them: its calls into the client library, the time from the connection
  // made to its return, and from its last call's end to its return.
  int calls = 0;
  std::vector<Clock::duration> tails, afterCalls;
  Clock::duration tail = std::chrono::milliseconds(2), afterLastCall = std::chrono::milliseconds(1);
  const auto median = [](std::vector<Clock::duration>& v, Clock::duration none) {
    std::sort(v.begin(), v.end());
    return v.empty() ? none : v[v.size() / 2];
  };
  int cutLost = 0, failedNotLost = 0, connectedCut = 0, cutFailed = 0, cutAfter = 0, heldCutFailed = 0;
  std::string firstNotLost;
  struct StepTakenAway {
    ~StepTakenAway() {
      FbSetAttachEndingStep(nullptr);
      endingAttachHold = nullptr;
    }
  } stepTakenAway;
  for (int round = 0; round < kMeasured + kRounds + kHeldRounds; ++round) {
    const bool measuring = round < kMeasured;
    const bool heldAtTheEnd = round >= kMeasured + kRounds;
    const int cutRound = round - kMeasured;
    EndingAttachHold hold;
    if (heldAtTheEnd) {
      endingAttachHold = &hold;
      FbSetAttachEndingStep(HoldTheEndingAttach);
    }
    // Every other round waits for the attach's last call to end.
    const bool afterItsCalls = cutRound % 2 == 1;
    if (cutRound == 0) {
      tail = median(tails, tail);
      afterLastCall = median(afterCalls, afterLastCall);
    }
    FbDatabase db;
    // Its calls into the client library are marked (CallSince), as a guarded connection's are.
    db.SetCallsTimed(true);
    std::atomic<bool> done{false};
    bool connected = false;
    bool cutMade = false;
    // Whether the attach was still under way when the cut came, as the
    // connection tells it under the lock the cut takes: a cut then is the
    // attach's; one after the attach's end is a cut of a connection made.
    bool cutWhileAttaching = false;
    std::thread cutter([&] {
      pthread_setaffinity_np(pthread_self(), sizeof cutterSet, &cutterSet);
      if (heldAtTheEnd) {
        // The attach waits at its last step until this cut has returned.
        while (!done && !hold.held) std::this_thread::yield();
        if (done) return;
        cutMade = db.Cancel(db.Generation(), [&] { cutWhileAttaching = db.AttachUnderWay(); });
        hold.cutDone = true;
        return;
      }
      // The connection is made (its generation counted) under the lock a cut takes.
      while (!done && db.Generation() == 0) {
      }
      const Clock::time_point made = Clock::now();
      // Calls begun since, each by its start; when the last one seen ended.
      int begun = 0;
      std::optional<Clock::time_point> seen;
      Clock::time_point lastEnded = made;
      const auto look = [&] {
        const std::optional<Clock::time_point> since = db.CallSince();
        if (since == seen) return;
        if (since)
          ++begun;
        else
          lastEnded = Clock::now();
        seen = since;
      };
      if (measuring) {
        // Timed only when the connection was seen before the attach returned.
        if (done) return;
        while (!done) look();
        const Clock::time_point returned = Clock::now();
        tails.push_back(returned - made);
        // The last call's end, when it was seen.
        if (begun > 0 && !seen) afterCalls.push_back(returned - lastEnded);
        calls = std::max(calls, begun);
        return;
      }
      Clock::time_point from = made;
      Clock::duration spread = tail;
      if (afterItsCalls) {
        while (!done && (begun < calls || seen)) look();
        from = Clock::now();
        spread = afterLastCall;
      }
      const Clock::time_point at = from + spread * ((cutRound / 2) * kPastTheEnd / (kRounds / 2)) / 100;
      while (!done && Clock::now() < at) {
      }
      if (done) return;
      // The connection just made, by its generation: a cut of it, or none.
      cutMade = db.Cancel(db.Generation(), [&] { cutWhileAttaching = db.AttachUnderWay(); });
    });
    std::thread attacher([&] {
      pthread_setaffinity_np(pthread_self(), sizeof attacherSet, &attacherSet);
      try {
        db.Attach(Through(server_->port()), "SYSDBA", server_->password(), z8::servertiming::kGreetingSeconds);
        connected = true;
      } catch (const FbError& e) {
        ++cutFailed;
        if (!FbConnectionLost(e) && failedNotLost++ == 0) firstNotLost = e.what();
      }
      done = true;
    });
    attacher.join();
    cutter.join();
    FbSetAttachEndingStep(nullptr);
    endingAttachHold = nullptr;
    // The cut itself: the connection it was made on says so afterwards.
    if (cutMade && !db.WasCut()) ++cutLost;
    if (connected && cutMade) ++(cutWhileAttaching ? connectedCut : cutAfter);
    if (heldAtTheEnd && cutMade && cutWhileAttaching && !connected) ++heldCutFailed;
  }
  const auto us = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::microseconds>(d).count(); };
  std::cout << "[ figures ] once it had its connection the attach made " << calls << " calls and returned after "
            << us(tail) << " us, " << us(afterLastCall) << " us after its last call; of " << kRounds
            << " attaches cut as they ended: " << cutFailed << " failed, " << cutLost
            << " cuts lost (the connection not marked cut), " << failedNotLost
            << " failed otherwise than as a lost connection, " << connectedCut
            << " told connected on a connection already cut, " << cutAfter
            << " cut only after they returned connected; of " << kHeldRounds
            << " attaches cut while held at their last step " << heldCutFailed << " failed as cut\n";
  EXPECT_GT(cutFailed, 0) << "no cut met the attach under way";
  EXPECT_EQ(heldCutFailed, kHeldRounds);
  EXPECT_EQ(cutLost, 0);
  EXPECT_EQ(failedNotLost, 0) << firstNotLost;
  EXPECT_EQ(connectedCut, 0);
}

// A server's name whose lookup does not answer (its name server gone), in a
// network and file-system namespace of the test's own whose one name server
// takes the questions and never answers, the resolver set to wait 10 s for
// each of 2 tries: the attach is given up at the greeting's bound as a server
// that does not answer, or cut at once as any attach is. The test runs again
// in those namespaces (unshare); where the system allows none, it is skipped.
TEST(ServerNameLookup, ANameWhoseLookupDoesNotAnswerIsGivenUpAtTheGreetingsBoundOrCut) {
  if (!std::getenv("Z8_SILENT_NAME_SERVER")) {
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    z8test::ChildProcess child = z8test::StartChildProcess(
        {"/usr/bin/unshare", "--map-root-user", "--mount", "--net", "/usr/bin/env", "Z8_SILENT_NAME_SERVER=1", self,
         "--gtest_filter=ServerNameLookup.*"});
    std::string said;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, child.out)) said.append(buffer, n);
    std::fclose(child.out);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    if (said.find("[  PASSED  ]") == std::string::npos && said.find("[  FAILED  ]") == std::string::npos)
      GTEST_SKIP() << "no namespaces of the test's own here: " << said;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    for (std::size_t at = 0; (at = said.find("[ figures ]", at)) != std::string::npos; ++at)
      std::cout << said.substr(at, said.find('\n', at) - at + 1);
    return;
  }
  // The namespaces' own loopback, and their own name server on it.
  ASSERT_EQ(std::system("ip link set lo up"), 0);
  const std::filesystem::path resolver = z8test::ProcessDir() / "resolv.conf";
  std::ofstream(resolver) << "nameserver 127.0.0.1\noptions timeout:10 attempts:2\n";
  ASSERT_EQ(::mount(resolver.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  const int nameServer = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons(53);
  ASSERT_EQ(::bind(nameServer, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << std::strerror(errno);

  struct Case {
    const char* name;
    bool cut;
  };
  const Case cases[] = {{"given up at the greeting's bound", false}, {"cut while it looks the name up", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FbDatabase db;
    std::atomic<bool> done{false};
    std::string what;
    z8::archive::ArchiveFault fault = z8::archive::ArchiveFault::Other;
    const Clock::time_point start = Clock::now();
    std::thread runner([&] {
      try {
        db.Attach("archive-server.example/3050:/srv/a.fdb", "SYSDBA", "x", kGreetingSeconds);
      } catch (const FbError& e) {
        fault = z8::archive::FaultOf(e);
        what = e.what();
      }
      done = true;
    });
    Clock::time_point cutFrom = start;
    if (c.cut) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      cutFrom = Clock::now();
      while (!done) {
        db.Cancel();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    runner.join();
    const long long ms = MsSince(cutFrom);
    EXPECT_FALSE(db.Connected());
    EXPECT_EQ(fault, z8::archive::ArchiveFault::ServerLost) << what;
    if (!c.cut) {
      EXPECT_GE(ms, kGreetingSeconds * 1000 - 100);
    }
    EXPECT_LE(ms, kCutWithinMs) << what;
    std::cout << "[ figures ] a name whose lookup does not answer, " << c.name << ": after " << ms << " ms: " << what
              << "\n";
  }
  ::close(nameServer);
}

}  // namespace
