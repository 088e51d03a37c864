// The whole program started on an archive of a server of the test's own that
// does not answer, or that is lost at any read of the start: the program
// starts all the same, shows what it waits for and says what comes next, and
// opens the archive once the server answers; a start that the system ends
// while its server is lost ends with status 0.

#include <signal.h>

#include <map>

#include "tests/app/lostserverfixture.h"

namespace z8test {
namespace {

// A workstation started while its server is stopped, or while the host has
// gone silent: the program starts all the same (the box of missing database
// support is for a machine without it), and tells the server in the running
// program's sentence with "Повтор", the engine's words as the detail, within
// the greeting's bound; after "Отмена" it runs with the archive command and
// the settings on; once the server answers, the archive command opens the
// archive, without a restart.
TEST_F(LostServerTest, AProgramStartedWhileItsServerDoesNotAnswerStartsAndOpensTheArchiveOnceItAnswers) {
  struct Case {
    const char* name;
    bool silentHost;     // the network holds; else the server is stopped
    bool retryFirst;     // "Повтор" once while it still does not answer
  };
  const Case cases[] = {
      {"the server stopped", false, true},
      {"the host silent", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    z8test::LoopbackProxy proxy;
    ASSERT_EQ(proxy.Start(server_->port()), "");
    int port = server_->port();
    if (c.silentHost) {
      StartThrough(proxy);
      port = proxy.port();
      proxy.Hold();
    } else {
      server_->Stop();
    }
    ModalWatcher watcher;
    bool retryOffered = false;
    watcher.choose = [&](const QString&) {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box)
        for (QAbstractButton* b : box->buttons())
          if (b->objectName() == QStringLiteral("Button%1").arg(mrRetry)) retryOffered = true;
      if (watcher.texts.size() == 1)
        Picture(QApplication::activeModalWidget(), std::string("start-") + (c.silentHost ? "silent" : "stopped") +
                                                       ".png");
      return QStringLiteral("Button%1").arg(c.retryFirst && watcher.texts.size() == 1 ? mrRetry : mrCancel);
    };
    // A window the start-up would not open for a server that does not answer
    // (the settings after a failed connection) is closed, so that it is seen.
    QStringList dialogs;
    watcher.dialog = [&](QDialog* d) {
      if (d == ArchiveECG8Form) return;
      dialogs << d->objectName();
      QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
    };
    StartupOptions options = Options();
    // The program's own check of database support, not the tests' stand-in.
    options.databaseSupported = nullptr;
    bool archiveOn = false, settingsOn = false, connectedAtStart = true, shown = false, connected = false;
    int patients = -1;
    QElapsedTimer clock;
    clock.start();
    qint64 runningAfterMs = -1;
    options.whenRunning = [&](TMainECGForm8& form) {
      runningAfterMs = clock.elapsed();
      archiveOn = form.Archive->isEnabled();
      settingsOn = form.Service->isEnabled();
      connectedAtStart = Z8DataModule->Connected();
      if (c.silentHost) {
        proxy.Pass();
      } else {
        EXPECT_EQ(server_->Resume(), "");
      }
      WhenTheWindowWaits([&] {
        shown = true;
        connected = Z8DataModule->Connected();
        patients = Z8DataModule->CountPatients();
        ArchiveECG8Form->ExitExecute();
      });
      form.Archive->trigger();
      form.close();
      QCoreApplication::quit();
    };
    EXPECT_EQ(RunZelmora8(options), 0);
    const int asked = c.retryFirst ? 2 : 1;
    ASSERT_EQ(watcher.texts.size(), asked) << watcher.texts.join(" | ").toStdString();
    for (int i = 0; i < asked; ++i) {
      EXPECT_EQ(watcher.texts[i].toStdString(), StartSentence(port).toStdString());
      EXPECT_FALSE(watcher.details[i].isEmpty()) << "the cause";
    }
    EXPECT_TRUE(retryOffered);
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(" | ").toStdString();
    // The greeting's bound, asked twice at most, and a margin for a loaded machine.
    EXPECT_LT(runningAfterMs, 30000);
    EXPECT_FALSE(connectedAtStart);
    EXPECT_TRUE(archiveOn);
    EXPECT_TRUE(settingsOn);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(connected);
    EXPECT_EQ(patients, kPatients);
    std::cout << "[ figures ] " << c.name << ": running " << runningAfterMs << " ms after the start\n";
  }
}

// A desktop without a keyring: no password is kept, the start asks for it.
class RefusingSecretStore : public SecretStore {
 public:
  std::optional<std::string> Load(const std::string&) override { return std::nullopt; }
  bool Save(const std::string&, const std::string&) override { return false; }
  void Remove(const std::string&) override {}
};

// A start on a silent host, the password asked for: from the password on,
// and again after "Повтор", a line names the server the program waits for;
// it is gone when the box comes, and the box says what is true at the start:
// the program starts, the archive opens once the server answers, the
// settings are under "Настройка".
TEST_F(LostServerTest, AStartOnASilentHostShowsWhatItWaitsForAndSaysWhatComesNext) {
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port()), "");
  RefusingSecretStore noKeyring;
  SetProgramSecretStore(&noKeyring);
  StartThrough(proxy);
  proxy.Hold();
  WaitingLines lines("start-waiting");
  ModalWatcher watcher;
  qint64 passwordAtMs = -1;
  watcher.dialog = [&](QDialog* d) {
    auto* prompt = qobject_cast<QInputDialog*>(d);
    if (!prompt) {
      QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
      return;
    }
    prompt->setTextValue(QString::fromStdString(server_->password()));
    passwordAtMs = lines.clock.elapsed();
    QMetaObject::invokeMethod(prompt, "accept", Qt::QueuedConnection);
  };
  std::vector<qint64> boxAtMs;
  std::vector<bool> lineAtBox;
  watcher.choose = [&](const QString&) {
    boxAtMs.push_back(lines.clock.elapsed());
    lineAtBox.push_back(WaitingLines::OneShows());
    Picture(QApplication::activeModalWidget(), "start-silent-box-" + std::to_string(boxAtMs.size()) + ".png");
    // "Повтор" once, while the host is still silent.
    return QStringLiteral("Button%1").arg(boxAtMs.size() == 1 ? mrRetry : mrCancel);
  };
  bool running = false;
  StartupOptions options = Options();
  options.whenRunning = [&](TMainECGForm8& form) {
    running = true;
    form.close();
    QCoreApplication::quit();
  };
  EXPECT_EQ(RunZelmora8(options), 0);
  proxy.Pass();
  EXPECT_TRUE(running);
  ASSERT_EQ(watcher.texts.size(), 2) << watcher.texts.join(" | ").toStdString();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(watcher.texts[i].toStdString(), StartSentence(proxy.port()).toStdString());
    EXPECT_FALSE(watcher.details[i].isEmpty()) << "the engine's words";
    EXPECT_FALSE(lineAtBox[i]) << "box " << i + 1 << " came beside the waiting line";
  }
  // One line after the password, one after "Повтор", each before its box.
  const QString line = FormStr(FormText::DbConnecting).arg(QStringLiteral("127.0.0.1:%1").arg(proxy.port()));
  ASSERT_EQ(lines.shown.size(), 2u);
  for (const WaitingLines::Shown& shown : lines.shown) EXPECT_EQ(shown.title.toStdString(), line.toStdString());
  EXPECT_GE(lines.shown[0].atMs, passwordAtMs);
  EXPECT_LT(lines.shown[0].atMs, boxAtMs[0]);
  EXPECT_GT(lines.shown[1].atMs, boxAtMs[0]);
  EXPECT_LT(lines.shown[1].atMs, boxAtMs[1]);
  std::cout << "[ figures ] the line showed " << lines.shown[0].atMs - passwordAtMs
            << " ms after the password and stood " << boxAtMs[0] - lines.shown[0].atMs
            << " ms; after \"Повтор\" it stood " << boxAtMs[1] - lines.shown[1].atMs << " ms\n";
}

// The guard's waits of the start-up tests that hold the network at each
// request in turn: a held read is cut in seconds, not in the program's five.
ArchiveGuard::Timing BriskStart() {
  ArchiveGuard::Timing t;
  t.probeAfter = std::chrono::milliseconds(250);
  t.deadline = std::chrono::milliseconds(2000);
  t.connectTimeoutSeconds = 3;
  t.loginSeconds = 8;
  return t;
}

// More requests than a start makes after its attach: a start that still
// meets the gate there reads without end.
constexpr int kMostStartRequests = 200;

// The start's questions a start held once may ask, the network passing again
// after the first: "Повтор" is pressed at each but the last.
constexpr int kAsksAfterPass = 3;

// Every how many requests a start is held. A read takes several requests
// (its preparing, its execution, its fetches), so each read meets the gate
// at one of them at least in the question's test, which holds them all; the
// end's test holds one in three. Under the sanitizers, where a start takes
// several times as long and what is looked for is memory misused, fewer.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kQuestionStride = 4;
constexpr int kEndStride = 8;
#else
constexpr int kQuestionStride = 1;
constexpr int kEndStride = 3;
#endif

}  // namespace

// Requests that an attach to the suite's archive sends through a proxy (its
// greeting, its login, the connection's own first read), as the program's
// attach sends them: what the program sends after them is its own.
int LostServerTest::AttachRequests() {
  z8test::LoopbackProxy proxy;
  if (!proxy.Start(server_->port()).empty()) return 0;
  proxy.HoldAtRequest(1, 0);
  FBSettings through = *settings_;
  through.Port = proxy.port();
  FbDatabase db;
  db.Attach(through.GetDatabaseName(), through.UserName, through.Password, z8::servertiming::kGreetingSeconds);
  const int requests = proxy.Requests();
  db.Detach();
  return requests;
}

namespace {

// The starts of the question's test in slices that ctest runs side by side,
// as each start mostly waits on the guard's bounds: slice k holds every
// kQuestionSlices-th request of those the stride holds, from the k-th on,
// until one of its starts runs before its gate is met. The slices count the
// requests from the connection's first, not from the end of the attach that
// each measures for itself: an attach counted one request short in one
// process would otherwise shift its slice onto its neighbour's requests. A
// start that runs past a gate runs past every later one, so the slices
// together hold every request up to the start's last read, as one loop over
// them would.
constexpr int kQuestionSlices = 8;

// Every how many requests a slice holds one.
constexpr int kQuestionStep = kQuestionStride * kQuestionSlices;

// The requests after an attach of `attach` requests that slice `slice` holds,
// in turn, up to kMostStartRequests.
std::vector<int> SliceRequests(int attach, int slice) {
  const int first = ((1 + slice * kQuestionStride - attach - 1) % kQuestionStep + kQuestionStep) % kQuestionStep + 1;
  std::vector<int> held;
  for (int n = first; n <= kMostStartRequests; n += kQuestionStep) held.push_back(n);
  return held;
}

// The slices together hold each request the stride holds, counted from the
// connection's first, exactly once, whatever the attach's count: a request
// none holds is a read whose loss no slice tries.
TEST(LostServerStartSlicesTest, TogetherHoldEveryRequestOfTheStrideOnce) {
  for (int attach = 1; attach <= 3 * kQuestionStep; ++attach) {
    SCOPED_TRACE("an attach of " + std::to_string(attach) + " requests");
    std::map<int, int> times;
    for (int slice = 0; slice < kQuestionSlices; ++slice)
      for (int n : SliceRequests(attach, slice)) ++times[attach + n];
    std::vector<int> unheld, twice;
    for (int request = attach + 1; request <= attach + kMostStartRequests; ++request) {
      const bool strided = (request - 1) % kQuestionStride == 0;
      const int held = times.count(request) ? times[request] : 0;
      if (strided && held == 0) unheld.push_back(request);
      if (held > 1 || (!strided && held > 0)) twice.push_back(request);
    }
    EXPECT_TRUE(unheld.empty()) << unheld.size() << " requests no slice holds, the first " << unheld.front();
    EXPECT_TRUE(twice.empty()) << twice.size() << " requests held more than once or off the stride, the first "
                               << twice.front();
    if (!unheld.empty() || !twice.empty()) break;
  }
}

class LostServerStartReadTest : public LostServerTest, public ::testing::WithParamInterface<int> {};

// The network held at each request the program sends after its attach, in
// turn, a start for each, until a start runs before its gate is met: a read
// of the connection's own work, and each read the start makes once
// connected (the archive window's lists, their order). Each start asks the
// start-up's question of a server that does not answer, no other box; after
// "Повтор" with the network passing again, the program runs with the
// archive, which opens on its patients.
TEST_P(LostServerStartReadTest, AServerLostAtAnyReadOfTheStartIsAskedAboutAndTheArchiveOpensOnceItAnswers) {
  const int attach = AttachRequests();
  ASSERT_GT(attach, 0);
  const std::vector<int> requests = SliceRequests(attach, GetParam());
  ASSERT_FALSE(requests.empty());
  const int first = requests.front();
  int reads = 0;
  for (int n : requests) {
    SCOPED_TRACE("the network held at request " + std::to_string(n) + " after the attach");
    z8test::LoopbackProxy proxy;
    ASSERT_EQ(proxy.Start(server_->port()), "");
    proxy.HoldAtRequest(1, attach + n);
    StartThrough(proxy);
    ModalWatcher watcher;
    TZ8DataModule* module = nullptr;
    watcher.choose = [&](const QString& text) {
      if (watcher.texts.size() == 1 && GetParam() == 0 && n == first)
        Picture(QApplication::activeModalWidget(), "start-read-held-box.png");
      // "Повтор" once the network passes again, under the program's own
      // bounds: the brisk ones cut the held read in seconds, but on a loaded
      // machine they also find a server that passes slowly lost (the
      // program's right answer to a server that does not answer in time),
      // and the start asks again. A user asked again while the network
      // passes presses "Повтор" again; any other box is cancelled.
      if (watcher.texts.size() == 1) {
        proxy.Pass();
        if (module) module->Guard().SetTiming(ArchiveGuard::Timing{});
      }
      const bool again = text == StartSentence(proxy.port()) && watcher.texts.size() < kAsksAfterPass;
      return QStringLiteral("Button%1").arg(again ? mrRetry : mrCancel);
    };
    QStringList dialogs;
    watcher.dialog = [&](QDialog* d) {
      if (d == ArchiveECG8Form) return;
      dialogs << d->objectName();
      QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
    };
    StartupOptions options = Options();
    options.whenModuleMade = [&module](TZ8DataModule& made) {
      made.Guard().SetTiming(BriskStart());
      module = &made;
    };
    bool running = false, held = false, connected = false, shown = false;
    int rows = -1, patients = -1;
    options.whenRunning = [&](TMainECGForm8& form) {
      running = true;
      held = proxy.HeldAtRequest();
      // The running program's reads are not the start's.
      proxy.HoldAtRequest(1, 0);
      if (held) {
        connected = Z8DataModule->Connected();
        WhenTheWindowWaits([&] {
          shown = true;
          rows = ArchiveECG8Form->DBGridPts->model()->rowCount();
          // Only of a connection: the program's reads of none throw.
          if (Z8DataModule->Connected()) patients = Z8DataModule->CountPatients();
          ArchiveECG8Form->ExitExecute();
        });
        form.Archive->trigger();
      }
      form.close();
      QCoreApplication::quit();
    };
    const int status = RunZelmora8(options);
    proxy.Pass();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(running) << watcher.texts.join(" | ").toStdString();
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(" | ").toStdString();
    if (running && !held) {
      // The start made no more reads: this gate was not met before it ran.
      // On a loaded machine the brisk bounds may still find a server that
      // answers slowly lost; the start then asks its question, and
      // "Повтор" connects: no other box.
      for (const QString& text : watcher.texts)
        EXPECT_EQ(text.toStdString(), StartSentence(proxy.port()).toStdString());
      if (!watcher.texts.isEmpty())
        std::cout << "[ figures ] no gate met, asked " << watcher.texts.size() << " times ("
                  << watcher.details.join(" | ").toStdString() << ")\n";
      reads = n - 1;
      break;
    }
    ASSERT_GE(watcher.texts.size(), 1);
    ASSERT_LE(watcher.texts.size(), kAsksAfterPass) << watcher.texts.join(" | ").toStdString();
    for (int i = 0; i < watcher.texts.size(); ++i) {
      EXPECT_EQ(watcher.texts[i].toStdString(), StartSentence(proxy.port()).toStdString());
      EXPECT_FALSE(watcher.details[i].isEmpty()) << "the engine's words";
    }
    if (watcher.texts.size() > 1)
      std::cout << "[ figures ] held at request " << n << ": asked again after \"Повтор\" ("
                << watcher.details.mid(1).join(" | ").toStdString() << ")\n";
    EXPECT_TRUE(connected) << "\"Повтор\" did not connect: " << watcher.details.join(" | ").toStdString();
    EXPECT_TRUE(shown);
    EXPECT_GT(rows, 0);
    EXPECT_EQ(patients, kPatients);
  }
  EXPECT_GT(reads, 0) << "a start that reads without end";
  std::cout << "[ figures ] the start ran past a gate at request " << reads + 1 << " after its attach ("
            << attach << " requests); every " << kQuestionStep << " of those before it from request " << first
            << " held in turn\n";
}
INSTANTIATE_TEST_SUITE_P(Slices, LostServerStartReadTest, ::testing::Range(0, kQuestionSlices));

// The same starts, the system ending the program as soon as the network
// holds: the program ends with status 0, with no box but the start-up's
// question of a server that does not answer.
TEST_F(LostServerTest, TheSystemEndsAStartWhoseServerIsLostAtAnyReadWithStatusZero) {
  // As the program's own first step: a request of the system after a run
  // ended (a late one of this test's) is let go, as in the ending program.
  TerminationSignals::Install();
  const int attach = AttachRequests();
  ASSERT_GT(attach, 0);
  int reads = 0;
  qint64 slowestMs = 0;
  for (int n = 1; n <= kMostStartRequests && reads == 0; n += kEndStride) {
    SCOPED_TRACE("the network held at request " + std::to_string(n) + " after the attach");
    z8test::LoopbackProxy proxy;
    ASSERT_EQ(proxy.Start(server_->port()), "");
    proxy.HoldAtRequest(1, attach + n);
    StartThrough(proxy);
    ModalWatcher watcher;
    watcher.choose = [&](const QString&) { return QStringLiteral("Button%1").arg(mrCancel); };
    watcher.dialog = [&](QDialog* d) { QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection); };
    // The system's request, sent the moment the gate holds.
    std::atomic<bool> done{false};
    std::atomic<long long> askedAtMs{-1};
    QElapsedTimer clock;
    clock.start();
    std::thread system([&] {
      while (!done && !proxy.HeldAtRequest()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (done) return;
      askedAtMs = clock.elapsed();
      ::kill(::getpid(), SIGTERM);
    });
    StartupOptions options = Options();
    options.whenModuleMade = [](TZ8DataModule& module) { module.Guard().SetTiming(BriskStart()); };
    bool running = false;
    options.whenRunning = [&](TMainECGForm8& form) {
      running = true;
      if (!proxy.HeldAtRequest()) done = true;
      form.close();
      QCoreApplication::quit();
    };
    const int status = RunZelmora8(options);
    const qint64 endedAtMs = clock.elapsed();
    done = true;
    system.join();
    proxy.Pass();
    EXPECT_EQ(status, 0);
    for (const QString& text : watcher.texts) EXPECT_EQ(text.toStdString(), StartSentence(proxy.port()).toStdString());
    if (askedAtMs < 0) {
      // The start made no more reads.
      EXPECT_TRUE(running);
      reads = n - 1;
      break;
    }
    // The held read is cut as the end is asked for, not at the guard's
    // deadline; nor does the guard's own attach, held too, wait for its
    // login's bound: the end comes within about a second, with a margin for a
    // loaded machine.
    const qint64 endedMs = endedAtMs - askedAtMs;
    slowestMs = std::max(slowestMs, endedMs);
    EXPECT_LT(endedMs, 2000);
  }
  EXPECT_GT(reads, 0) << "a start that reads without end";
  std::cout << "[ figures ] starts ended by the system at every " << kEndStride << " of " << reads
            << " requests, the slowest " << slowestMs << " ms after the request\n";
}

// After "Отмена" in the archive window's box of a lost server, the window
// waits for the server without a connection; a read of the archive that comes
// then (out of any event handler) is told in the program's words of a lost
// server, with the archive layer's words as the detail only.
TEST_F(LostServerTest, AReadBeforeTheArchiveWindowConnectsAgainIsToldAsTheLostServer) {
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port()), "");
  StartThrough(proxy);
  proxy.Hold();
  ModalWatcher watcher;
  watcher.choose = [&](const QString&) { return QStringLiteral("Button%1").arg(mrCancel); };
  StartupOptions options = Options();
  options.whenModuleMade = [](TZ8DataModule& module) { module.Guard().SetTiming(BriskStart()); };
  bool waitedUnconnected = false, told = false;
  options.whenRunning = [&](TMainECGForm8& form) {
    WhenTheWindowWaits([&] {
      waitedUnconnected = !Z8DataModule->Connected() && Z8DataModule->ServerLost();
      const auto before = watcher.texts.size();
      QTimer::singleShot(0, [] { Z8DataModule->CountPatients(); });
      told = TurnUntil([&] { return watcher.texts.size() > before; }, 10000);
      ArchiveECG8Form->ExitExecute();
    });
    form.Archive->trigger();
    form.close();
    QCoreApplication::quit();
  };
  EXPECT_EQ(RunZelmora8(options), 0);
  proxy.Pass();
  EXPECT_TRUE(waitedUnconnected);
  EXPECT_TRUE(told) << "no box of the read within 10 s";
  ASSERT_EQ(watcher.texts.size(), 3) << watcher.texts.join(" | ").toStdString();
  EXPECT_EQ(watcher.texts[0].toStdString(), StartSentence(proxy.port()).toStdString());
  EXPECT_EQ(watcher.texts[1].toStdString(), OpeningSentence(proxy.port()).toStdString());
  EXPECT_EQ(watcher.texts[2].toStdString(), LostSentence(proxy.port()).toStdString());
  EXPECT_FALSE(watcher.details[2].isEmpty()) << "the archive layer's words as the detail";
}

// "Архив" on a silent host after a start that found it silent: a line names
// the server while the window waits on it, and is gone when the box comes;
// the window then says it tries again, and does: once the host answers, the
// lists come without a command.
TEST_F(LostServerTest, TheArchiveOnASilentHostShowsItsWaitAndConnectsByItselfOnceTheHostAnswers) {
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port()), "");
  StartThrough(proxy);
  proxy.Hold();
  WaitingLines lines("archive-waiting");
  ModalWatcher watcher;
  std::vector<qint64> boxAtMs;
  std::vector<bool> lineAtBox;
  watcher.choose = [&](const QString&) {
    boxAtMs.push_back(lines.clock.elapsed());
    lineAtBox.push_back(WaitingLines::OneShows());
    Picture(QApplication::activeModalWidget(), "archive-silent-box-" + std::to_string(boxAtMs.size()) + ".png");
    return QStringLiteral("Button%1").arg(mrCancel);
  };
  qint64 pressedAtMs = -1;
  bool lineBefore = false, connected = false, lineGone = false;
  QString lineText;
  int rows = -1;
  StartupOptions options = Options();
  options.whenRunning = [&](TMainECGForm8& form) {
    WhenTheWindowWaits([&] {
      TArchiveECG8Form* w = ArchiveECG8Form;
      lineBefore = TurnUntil([&] { return w->ServerLostLine->isVisible(); }, 5000);
      lineText = w->ServerLostLine->text();
      Picture(w, "archive-silent-window.png");
      proxy.Pass();
      // The guard's tries, each bounded by the greeting's timeout, at the
      // retry interval, and a margin for a loaded machine.
      connected = TurnUntil(
          [&] {
            return Z8DataModule->Connected() && !w->ServerLostLine->isVisible() &&
                   w->DBGridPts->model()->rowCount() > 0;
          },
          30000);
      lineGone = !w->ServerLostLine->isVisible();
      rows = w->DBGridPts->model()->rowCount();
      Picture(w, "archive-silent-window-connected.png");
      w->ExitExecute();
    });
    pressedAtMs = lines.clock.elapsed();
    form.Archive->trigger();
    form.close();
    QCoreApplication::quit();
  };
  EXPECT_EQ(RunZelmora8(options), 0);
  proxy.Pass();
  ASSERT_EQ(watcher.texts.size(), 2) << watcher.texts.join(" | ").toStdString();
  // The start's own wait, the password kept: the splash names the server.
  EXPECT_TRUE(lines.splash.contains(
      FormStr(FormText::DbConnecting).arg(QStringLiteral("127.0.0.1:%1").arg(proxy.port()))))
      << lines.splash.join(" | ").toStdString();
  EXPECT_EQ(watcher.texts[0].toStdString(), StartSentence(proxy.port()).toStdString());
  EXPECT_EQ(watcher.texts[1].toStdString(), OpeningSentence(proxy.port()).toStdString());
  EXPECT_FALSE(lineAtBox[1]) << "the box came beside the waiting line";
  const QString line = FormStr(FormText::DbConnecting).arg(QStringLiteral("127.0.0.1:%1").arg(proxy.port()));
  std::vector<qint64> archiveLines;
  for (const WaitingLines::Shown& shown : lines.shown)
    if (shown.atMs >= pressedAtMs && shown.atMs < boxAtMs[1]) {
      EXPECT_EQ(shown.title.toStdString(), line.toStdString());
      archiveLines.push_back(shown.atMs);
    }
  EXPECT_TRUE(lineBefore);
  EXPECT_EQ(lineText.toStdString(), LostLine(proxy.port()).toStdString());
  EXPECT_TRUE(connected) << "the window did not connect by itself once the host answered";
  EXPECT_TRUE(lineGone);
  EXPECT_GT(rows, 0);
  ASSERT_EQ(archiveLines.size(), 1u) << "one waiting line between \"Архив\" and its box";
  std::cout << "[ figures ] the line showed " << archiveLines[0] - pressedAtMs << " ms after \"Архив\" and stood "
            << boxAtMs[1] - archiveLines[0] << " ms\n";
}

}  // namespace
}  // namespace z8test
