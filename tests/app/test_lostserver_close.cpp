// The user's close while the program waits on its server (a server of the
// test's own whose network holds): the title bar's close, "Выход" and Escape,
// of the main window and of the archive window, never act in the middle of
// the wait and are never lost: they act once the wait is over, a box that
// came after the wait taking its Escape answer, and the command that waited
// opens nothing more. The archive window's title bar closes it as "Выход"
// does, with or without a wait; a program told to quit ends.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QInputDevice>
#include <QKeyEvent>
#include <QScreen>
#include <algorithm>
#include <atomic>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/mainecgunit8.h"
#include "app/neighbours.h"
#include "tests/app/lostserverfixture.h"

namespace z8test {
namespace {

// How the user asks for the close.
enum class Asked { TitleBar, ExitButton, Escape };
// What becomes of the wait the close is asked in: no wait at all; the
// network passes again once the close is seen held in the wait; or it holds
// until the guard cuts the call, and the box of the lost server is left
// unanswered.
enum class Wait { None, Passes, CutBoxUnanswered };

// The close of a window as the window system hands the user's request over:
// made on the interface thread, sent from any (from a thread of the test's
// while the interface thread waits, it is taken at the wait's next turn). The
// title bar's close reaches the window as the window manager's does, through
// its platform window.
class CloseRequest {
 public:
  CloseRequest(QWidget* window, QAbstractButton* exit, Asked how)
      : how_(how), handle_(window->windowHandle()),
        local_(exit->mapTo(window, exit->rect().center())),
        global_(exit->mapToGlobal(exit->rect().center())) {
    // The keyboard the keys come from, made here: one that the window system
    // interface made on the sending thread would be left to leak.
    QInputDevice::primaryKeyboard();
  }
  void Send() const {
    QWindow* const handle = handle_;
    switch (how_) {
      case Asked::TitleBar:
        QMetaObject::invokeMethod(handle, [handle] { handle->close(); }, Qt::QueuedConnection);
        break;
      case Asked::ExitButton:
        qt_handleMouseEvent(handle, local_, global_, Qt::LeftButton, Qt::LeftButton, QEvent::MouseButtonPress,
                            Qt::NoModifier, 0);
        qt_handleMouseEvent(handle, local_, global_, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease,
                            Qt::NoModifier, 0);
        break;
      case Asked::Escape:
        TypeKey(handle, Qt::Key_Escape);
        break;
    }
  }

 private:
  Asked how_;
  QWindow* handle_;
  QPointF local_;
  QPointF global_;
};

// Whether the close just asked is held by the wait under way, as the
// interface thread finds it at its next turns: true once a close is pending
// there, false once the wait is over first (a close that came after it shows
// nothing of a close held) or when no turn answers within a minute. From any
// thread but the interface thread.
bool CloseHeldInTheWait() {
  enum Answer { None, Under, Held, Over };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < until) {
    // Shared with the check: it may run after this has given up.
    auto answer = std::make_shared<std::atomic<int>>(None);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [answer] { *answer = !WaitingOnServer() ? Over : ClosePending() ? Held : Under; },
        Qt::QueuedConnection);
    while (*answer == None && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (*answer == Held) return true;
    if (*answer == Over) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The whole screen as the user sees it (on a real display, what the window
// system shows).
void ScreenPicture(const std::string& name) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  screen->grabWindow(0).save(QString::fromStdString((z8test::TestOutputFolder("lost-server") / name).string()));
}

// What a run shows of the close: when the wait's line came and went, when
// the window closed and whether inside a wait, the archive window's showings,
// the boxes. A box left up longer than a user would wait for the program, or
// an archive window that stays or comes again after the close, is ended here
// and noted, so that a run whose close was lost still ends.
class CloseSeen : public QObject {
 public:
  CloseSeen() {
    clock.start();
    QCoreApplication::instance()->installEventFilter(this);
    unstick_.setInterval(50);
    QObject::connect(&unstick_, &QTimer::timeout, this, [this] { Unstick(); });
    unstick_.start();
  }
  ~CloseSeen() override { QCoreApplication::instance()->removeEventFilter(this); }

  // Sets what runs as the wait's line shows. A line shown before, by a call
  // that was slow on a loaded machine (the start's reads through the proxy),
  // is not the wait's: taken for it, it left the close never asked and the
  // archive window standing.
  void Arm(std::function<void()> run) {
    lineAtMs = lineGoneAtMs = -1;
    onLine = std::move(run);
  }

  QElapsedTimer clock;
  // The window the user closes.
  QPointer<QWidget> target;
  bool targetIsMain = false;
  // Run once, on the interface thread, as the first waiting line shows after
  // it was set (Arm).
  std::function<void()> onLine;
  std::atomic<qint64> askedAtMs{-1};
  qint64 lineAtMs = -1;
  qint64 lineGoneAtMs = -1;
  qint64 hiddenAtMs = -1;
  bool hiddenInWait = false;
  // The close asked was seen pending in the wait before the network passed
  // (or the guard cut the call).
  std::atomic<bool> heldInWait{false};
  // The archive window shown after the close was asked (the main window's
  // close), or again after it closed (its own).
  int archiveOpenedAfter = 0;
  QStringList boxes;
  bool boxAnsweredHere = false;
  bool archiveEndedHere = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::Show && type != QEvent::Hide) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !widget->isWindow()) return false;
    if (qobject_cast<TProgressForm*>(widget)) {
      if (type == QEvent::Show && WaitingOnServer() && lineAtMs < 0) {
        lineAtMs = clock.elapsed();
        if (onLine) std::exchange(onLine, {})();
      }
      if (type == QEvent::Hide && lineAtMs >= 0) lineGoneAtMs = clock.elapsed();
      return false;
    }
    if (type == QEvent::Hide && widget == target && hiddenAtMs < 0) {
      hiddenAtMs = clock.elapsed();
      hiddenInWait = WaitingOnServer();
    }
    if (type == QEvent::Show && widget == ArchiveECG8Form && askedAtMs >= 0 &&
        (targetIsMain || hiddenAtMs >= 0))
      ++archiveOpenedAfter;
    if (type == QEvent::Show) {
      if (auto* box = qobject_cast<QMessageBox*>(widget)) {
        boxes << box->text();
        boxUpAtMs_ = clock.elapsed();
      }
    }
    return false;
  }

 private:
  void Unstick() {
    constexpr qint64 kBoxLeftMs = 8000;
    constexpr qint64 kArchiveLeftMs = 5000;
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      if (clock.elapsed() - boxUpAtMs_ < kBoxLeftMs) return;
      boxAnsweredHere = true;
      box->close();
      return;
    }
    if (!ArchiveECG8Form || modal != ArchiveECG8Form || askedAtMs < 0) return;
    const bool openedAfter = archiveOpenedAfter > 0;
    const qint64 since = std::max<qint64>(askedAtMs, lineGoneAtMs);
    if (!openedAfter && clock.elapsed() - since < kArchiveLeftMs) return;
    archiveEndedHere = true;
    ArchiveECG8Form->ExitExecute();
  }

  QTimer unstick_;
  qint64 boxUpAtMs_ = 0;
};

struct CloseCase {
  const char* name;
  bool mainWindow;  // the main window's close during "Архив"; else the archive window's own
  Asked how;
  Wait wait;
};

// The user asks for a close 0.8 s into a wait on the held network: the main
// window's during "Архив" (which waits as it reads the lists), the archive
// window's during a step in its patient list (which reads the patient's
// examinations); or the archive window's with no wait. The network passes
// again only once the close is seen held in the wait, and a close that came
// only after the wait (a starved machine) fails the case: it shows nothing of
// a held close. The window stays all
// through the wait and closes once it is over (a box of the lost server that
// came after it closed with it, unanswered by the user); the archive window
// never opens after the main window's close and never opens again after its
// own, the main window staying then.
TEST_F(LostServerTest, ACloseAskedDuringAWaitActsOnceTheWaitIsOverAndNothingOpensAfterIt) {
  const CloseCase cases[] = {
      {"main-title-bar-network-passes", true, Asked::TitleBar, Wait::Passes},
      {"main-exit-box-unanswered", true, Asked::ExitButton, Wait::CutBoxUnanswered},
      {"main-escape-network-passes", true, Asked::Escape, Wait::Passes},
      {"archive-title-bar-no-wait", false, Asked::TitleBar, Wait::None},
      {"archive-title-bar-box-unanswered", false, Asked::TitleBar, Wait::CutBoxUnanswered},
      {"archive-exit-network-passes", false, Asked::ExitButton, Wait::Passes},
      {"archive-escape-box-unanswered", false, Asked::Escape, Wait::CutBoxUnanswered},
  };
  // The window goes within this of the wait's end: a turn or two, with a
  // margin for a loaded machine; a close lost or left to the user is never.
  constexpr qint64 kActsWithinMs = 3000;
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(c.name);
    z8test::LoopbackProxy proxy;
    ASSERT_EQ(proxy.Start(server_->port()), "");
    WorkThrough(proxy);
    CloseSeen seen;
    seen.targetIsMain = c.mainWindow;
    std::thread asker;
    bool mainShows = false;
    const std::string stem = std::string("close-") + c.name;
    // Armed before the wait: 0.8 s after its line shows, the close is asked.
    auto arm = [&](const CloseRequest& request) {
      seen.Arm([&, request] {
        asker = std::thread([&, request] {
          std::this_thread::sleep_for(std::chrono::milliseconds(800));
          seen.askedAtMs = seen.clock.elapsed();
          request.Send();
          // As the user sees the wait once he has asked.
          QMetaObject::invokeMethod(
              QCoreApplication::instance(), [stem] { ScreenPicture(stem + "-in-the-wait.png"); },
              Qt::QueuedConnection);
          if (c.wait != Wait::None) seen.heldInWait = CloseHeldInTheWait();
          if (c.wait == Wait::Passes) proxy.Pass();
        });
      });
    };
    bool throughProxy = false;
    const int status = Run([&](TMainECGForm8& form) {
      ArchiveGuard::Timing t = Z8DataModule->Guard().timing();
      t.deadline = std::chrono::milliseconds(3000);
      Z8DataModule->Guard().SetTiming(t);
      // Both connections, the module's and the guard's, go through the proxy.
      throughProxy = TurnUntil([&] { return proxy.accepted() >= 2; }, 60000);
      if (!throughProxy) return;
      if (c.mainWindow) {
        seen.target = &form;
        arm(CloseRequest(&form, form.SBExit, c.how));
        proxy.Hold();
      } else {
        WhenTheWindowWaits([&] {
          TArchiveECG8Form* w = ArchiveECG8Form;
          seen.target = w;
          // As the user has it before him.
          EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
          QTest::qWait(200);
          if (c.wait == Wait::None) {
            seen.askedAtMs = seen.clock.elapsed();
            CloseRequest(w, w->SBExit, c.how).Send();
            return;
          }
          w->DBGridPts->setFocus();
          QTest::keyClick(w->DBGridPts, Qt::Key_Down);
          arm(CloseRequest(w, w->SBExit, c.how));
          proxy.Hold();
          QTest::keyClick(w->DBGridPts, Qt::Key_Down);
        });
      }
      form.Archive->trigger();
      // The main window's close comes a turn after the archive command returned.
      if (c.mainWindow) TurnUntil([&] { return !form.isVisible(); }, 10000);
      TurnUntil([&] { return !QApplication::activeModalWidget(); }, 10000);
      mainShows = form.isVisible();
      if (seen.hiddenAtMs >= 0) {
        QTest::qWait(200);
        ScreenPicture(stem + "-after.png");
      }
    });
    if (asker.joinable()) asker.join();
    proxy.Pass();
    ASSERT_TRUE(throughProxy) << "the module's and the guard's connections did not both go through the proxy: "
                              << proxy.accepted();
    EXPECT_EQ(status, 0);
    ASSERT_GE(seen.askedAtMs, 0) << "the close was never asked";
    if (c.wait != Wait::None) {
      ASSERT_GE(seen.lineAtMs, 0) << "no wait";
      EXPECT_TRUE(seen.lineGoneAtMs < 0 || seen.askedAtMs < seen.lineGoneAtMs) << "asked after the wait";
      EXPECT_TRUE(seen.heldInWait) << "the close was never seen held in the wait (asked " << seen.askedAtMs - seen.lineAtMs
                                   << " ms into it, the wait over at " << seen.lineGoneAtMs - seen.lineAtMs << " ms)";
      EXPECT_FALSE(seen.hiddenInWait) << "the close acted in the middle of the wait";
    }
    EXPECT_GE(seen.hiddenAtMs, 0) << "the close was lost: the window stayed";
    if (seen.hiddenAtMs >= 0) {
      const qint64 from = c.wait == Wait::None ? seen.askedAtMs.load() : seen.lineGoneAtMs;
      EXPECT_LE(seen.hiddenAtMs - from, kActsWithinMs) << "the close acted " << seen.hiddenAtMs - from
                                                         << " ms after the wait";
    }
    EXPECT_FALSE(seen.boxAnsweredHere) << "the box after the wait was left to the user: " << seen.boxes.join(" | ").toStdString();
    if (c.wait == Wait::CutBoxUnanswered) {
      EXPECT_FALSE(seen.boxes.isEmpty()) << "no box said what came of the wait";
    }
    EXPECT_EQ(seen.archiveOpenedAfter, 0) << (c.mainWindow ? "the archive window opened after the main window's close"
                                                             : "the archive window opened again after its close");
    EXPECT_FALSE(seen.archiveEndedHere) << "the archive window stayed after the close";
    EXPECT_EQ(mainShows, !c.mainWindow);
    std::cout << "[ figures ] " << c.name << ": ";
    if (c.wait != Wait::None)
      std::cout << "asked " << seen.askedAtMs - seen.lineAtMs << " ms into the wait, the wait over "
                << seen.lineGoneAtMs - seen.askedAtMs << " ms after it, ";
    std::cout << "the window gone " << seen.hiddenAtMs - seen.askedAtMs << " ms after the close was asked"
              << (seen.boxes.isEmpty() ? "" : "; boxes: " + seen.boxes.join(" | ").toStdString()) << "\n";
  }
}

// The lines a child program writes, read as they come, each within a bound.
class ChildLines {
 public:
  explicit ChildLines(z8test::ChildProcess& child) : child_(child) {}
  ~ChildLines() {
    if (child_.out) std::fclose(child_.out);
    child_.out = nullptr;
  }
  ChildLines(const ChildLines&) = delete;
  ChildLines& operator=(const ChildLines&) = delete;
  // The next line, false when none came by `until` or the output ended.
  bool Next(std::string& line, std::chrono::steady_clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    const std::optional<std::string> next = z8test::NextLine(child_, std::max(left, std::chrono::milliseconds(0)));
    if (!next) return false;
    line = *next;
    all.push_back(line);
    return true;
  }
  // Reads lines until one is `wanted`; whether it came by `until`.
  bool Until(const std::string& wanted, std::chrono::steady_clock::time_point until) {
    std::string line;
    while (Next(line, until))
      if (line == wanted) return true;
    return false;
  }
  bool Saw(const std::string& start) const {
    return std::any_of(all.begin(), all.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
  }
  std::vector<std::string> all;

 private:
  z8test::ChildProcess& child_;
};

// The whole program in a process of its own, the user ending it while
// "Архив" waits on the held network (0.8 s into the wait: the main window's
// title bar close, its "Выход", the desktop's session ending), or the
// session ending while the archive window is open: the program ends with
// status 0 once the wait
// is over (with the box of the lost server left unanswered too), the main
// window never closed in the middle of the wait and the archive window never
// opened after it; a program told to quit never shows a window again and
// again.
TEST_F(LostServerTest, TheUsersEndDuringAWaitEndsTheProgramOnceTheWaitIsOver) {
  struct Case {
    const char* name;
    const char* how;  // the child's, see programchild's "close"
    bool hold;        // "Архив" waits on the held network
    bool passes;      // the network passes again once the end is held in the wait
  };
  const Case cases[] = {
      {"the title bar's close, the network passing again", "title", true, true},
      {"Выход, the lost server's box left unanswered", "exit", true, false},
      {"the session's end during the wait, the network passing again", "quit", true, true},
      {"the session's end with the archive window open", "quit-open", false, false},
  };
  // The end once asked for: the cut of the held read (3 s into it), the
  // box, the program's own end; a program that spins or waits on its user
  // is killed here.
  constexpr auto kEndsWithin = std::chrono::seconds(20);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    z8test::LoopbackProxy proxy;
    ASSERT_EQ(proxy.Start(server_->port()), "");
    const fs::path folder = folder_ / ("close-child-" + std::to_string(&c - cases));
    fs::create_directories(folder / "settings");
    fs::create_directories(folder / "lock");
    const std::string input = "127.0.0.1\n" + std::to_string(proxy.port()) + "\n" + settings_->Alias + "\n" +
                              settings_->UserName + "\n" + settings_->Password + "\n";
    z8test::ChildProcess child = z8test::StartChildProcess(
        {Z8_PROGRAM_CHILD, (folder / "settings").string(), (folder / "lock").string(), programDir_.string(), "close",
         c.how},
        input);
    ChildLines lines(child);
    const auto start = std::chrono::steady_clock::now();
    const bool running = lines.Until("running", start + std::chrono::seconds(60));
    EXPECT_TRUE(running);
    bool asked = false;
    std::chrono::steady_clock::time_point askedAt{};
    if (running) {
      if (c.hold) proxy.Hold();
      ::kill(child.pid, SIGUSR1);
      asked = lines.Until("asked", std::chrono::steady_clock::now() + std::chrono::seconds(60));
      askedAt = std::chrono::steady_clock::now();
      EXPECT_TRUE(asked) << "the end was never asked";
      if (asked && c.hold) {
        // The network passes only once the end is held in the wait.
        std::string line;
        std::string held = "nothing within a minute";
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (lines.Next(line, until))
          if (line == "held in the wait" || line == "the wait over before the end was held") {
            held = line;
            break;
          }
        EXPECT_EQ(held, "held in the wait");
      }
      if (c.passes) proxy.Pass();
    }
    int status = 0;
    bool ended = false;
    const auto until = std::chrono::steady_clock::now() + kEndsWithin;
    while (std::chrono::steady_clock::now() < until) {
      if (::waitpid(child.pid, &status, WNOHANG) == child.pid) {
        ended = true;
        break;
      }
      std::string line;
      lines.Next(line, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    }
    const auto endedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - askedAt).count();
    if (!ended) {
      ::kill(child.pid, SIGKILL);
      ::waitpid(child.pid, &status, 0);
    }
    std::string line;
    while (lines.Next(line, std::chrono::steady_clock::now() + std::chrono::seconds(2))) {
    }
    proxy.Pass();
    std::string said;
    for (const std::string& l : lines.all) said += l + " | ";
    EXPECT_TRUE(ended) << "the program was still running " << endedMs << " ms after its end was asked for: " << said;
    if (ended) {
      EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
      if (WIFEXITED(status)) {
        EXPECT_EQ(WEXITSTATUS(status), 0);
      }
    }
    EXPECT_TRUE(lines.Saw("hidden main window")) << said;
    EXPECT_FALSE(lines.Saw("hidden main window in a wait")) << said;
    if (c.hold) {
      EXPECT_FALSE(lines.Saw("shown QDialog ArchiveECG8Form")) << "the archive window opened: " << said;
    }
    if (c.hold && !c.passes) {
      EXPECT_TRUE(lines.Saw("box ")) << "no box said what came of the wait: " << said;
    }
    std::cout << "[ figures ] " << c.name << ": ended " << endedMs << " ms after its end was asked for\n";
  }
}

// Escape held down in the archive window (the window system repeats its
// press for as long as it is held, to whatever window has the keyboard): its
// press closes the archive window as "Выход" does, with or without a wait
// (in a wait once it is over), and its repeats, which go on to the main window
// beneath once that has the keyboard, close nothing more: the main window and
// the program stay. One close for one press. The repeats come as Qt marks
// them, or as X sends them where Qt cannot tell (the press not yet in its
// queue as it reads the release): a release and a press of one time, unmarked.
TEST_F(LostServerTest, AnEscapeHeldDownClosesTheArchiveWindowAloneWithOrWithoutAWait) {
  for (const auto& [inWait, marked] : {std::pair{false, true}, std::pair{true, true}, std::pair{false, false},
                                       std::pair{true, false}}) {
    SCOPED_TRACE(std::string(inWait ? "in a wait" : "without a wait") +
                 (marked ? ", repeats marked" : ", repeats unmarked"));
    z8test::LoopbackProxy proxy;
    ASSERT_EQ(proxy.Start(server_->port()), "");
    WorkThrough(proxy);
    bool throughProxy = false;
    bool archiveOpened = false;
    bool archiveStayedInTheWait = true;
    bool archiveClosed = false;
    bool mainActive = false;
    bool mainShows = false;
    bool ending = true;
    const int status = Run([&](TMainECGForm8& form) {
      throughProxy = TurnUntil([&] { return proxy.accepted() >= 2; }, 60000);
      if (!throughProxy) return;
      WhenTheWindowWaits([&] {
        TArchiveECG8Form* w = ArchiveECG8Form;
        archiveOpened = QTest::qWaitForWindowExposed(w);
        QTest::qWait(200);
        // The key as the window system hands it over, to the window with
        // the keyboard: the archive window while it shows, the main window
        // beneath once it has gone.
        // The window system's time of each event, in ms: a repeat's release
        // and press share one.
        ulong time = 1000;
        auto key = [&](QEvent::Type type, bool repeat) {
          QWidget* window = w->isVisible() ? static_cast<QWidget*>(w) : &form;
          if (marked) {
            qt_handleKeyEvent(window->windowHandle(), type, Qt::Key_Escape, Qt::NoModifier, QString(QChar(27)), repeat);
            return;
          }
          // As Qt hands over a key of the window system: the shortcut map
          // asks first, then the widget with the keyboard gets it.
          QWidget* to = window->focusWidget() ? window->focusWidget() : window;
          if (type == QEvent::KeyPress &&
              qt_sendShortcutOverrideEvent(to, time, Qt::Key_Escape, Qt::NoModifier, QString(QChar(27))))
            return;
          QKeyEvent e(type, Qt::Key_Escape, Qt::NoModifier, QString(QChar(27)));
          e.setTimestamp(time);
          QApplication::sendEvent(to, &e);
        };
        auto repeats = [&](int n) {
          for (int i = 0; i < n; ++i) {
            time += 33;
            key(QEvent::KeyRelease, true);
            key(QEvent::KeyPress, true);
            if (WaitingOnServer())
              TurnWhileWaitingOnServer();
            else
              QTest::qWait(30);
          }
        };
        {
          std::unique_ptr<ServerWait> wait;
          if (inWait) wait = std::make_unique<ServerWait>();
          key(QEvent::KeyPress, false);
          repeats(3);
          archiveStayedInTheWait = w->isVisible();
        }
        archiveClosed = TurnUntil([&] { return !w->isVisible(); }, 5000);
        // The window manager gives the keyboard to the main window beneath.
        form.activateWindow();
        mainActive = QTest::qWaitForWindowActive(&form);
        repeats(5);
        key(QEvent::KeyRelease, false);
        QTest::qWait(300);
      });
      form.Archive->trigger();
      QTest::qWait(300);
      mainShows = form.isVisible();
      ending = ProgramEnding();
    });
    proxy.Pass();
    ASSERT_TRUE(throughProxy) << "the module's and the guard's connections did not both go through the proxy";
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(archiveOpened) << "the archive window never came up";
    if (inWait) {
      EXPECT_TRUE(archiveStayedInTheWait) << "the archive window closed in the middle of the wait";
    }
    EXPECT_TRUE(archiveClosed) << "the press did not close the archive window";
    EXPECT_TRUE(mainActive) << "the main window never had the keyboard";
    EXPECT_TRUE(mainShows) << "the key's repeats closed the main window too";
    EXPECT_FALSE(ending) << "the key's repeats ended the program";
  }
}

// The main window's "Архив" shows its window again on a result that does
// not end it, but never once the program ends: a quit under way makes every
// window's loop return at once, and the command returns after one showing.
// Once the application's loop has returned, the command is as before.
TEST(ProgramEndTest, TheArchiveCommandShowsItsWindowOnceWhileAQuitIsUnderWay) {
  ProgramApp();
  const ScopedSettings settings(z8test::TestDir());
  // A window whose loop returns at once with the result given; mrCancel
  // once they are used up, so that a command that loops on still returns.
  class Answers : public ArchiveWindowService {
   public:
    int ShowModal(QWidget*) override {
      ++shown;
      if (results.empty()) return mrCancel;
      const int result = results.front();
      results.pop_front();
      return result;
    }
    std::deque<int> results;
    int shown = 0;
  } archive;
  TMainECGForm8 form(DeviceSources{});
  form.SetNeighbours(nullptr, &archive, nullptr);
  form.SetArchiveConnectedProbe([] { return true; });
  archive.results.assign(999, QDialog::Rejected);
  QTimer::singleShot(0, &form, [&form] {
    QCoreApplication::quit();
    form.Archive->trigger();
  });
  QApplication::exec();
  EXPECT_EQ(archive.shown, 1) << "the archive window was shown again while the program ended";
  archive.results.assign(2, QDialog::Rejected);
  archive.shown = 0;
  form.Archive->trigger();
  EXPECT_EQ(archive.shown, 3) << "after the quit, a result that does not end the window shows it again";
}

}  // namespace
}  // namespace z8test
