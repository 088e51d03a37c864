// What the user sees and types while the whole program waits on a server of
// the test's own whose network holds: each wait shows its line naming the
// server, and the user's input waits for it and is kept, letters typed in
// the search included, handled once the wait is over in the order typed and
// before what he types after it, a command's key giving its command.

#include <algorithm>

#include "tests/app/lostserverfixture.h"

namespace z8test {
namespace {

// The guard's deadline in the tests that see a wait's line come and the user
// type under it before the guard cuts the held call: the line comes at
// servertiming's kWaitShownAfter, the cut after the guard's question and this
// deadline, far later even on a loaded machine.
constexpr int kDeadlineAfterTheLineMs = 2500;

// The user types a name in "Поиск" just as the network to the server stops
// passing anything. The first letter's search waits on the network until the
// follower's deadline cuts it; the letters typed meanwhile (queued by the
// window system) and after it all reach the search box; the window says the
// server is lost in its line and in no box besides. Once the network passes,
// the window is back by itself, on the patient the whole text names.
TEST_F(LostServerTest, LettersTypedInTheSearchWhileTheNetworkHoldsAreKeptAndSearchedOnceItPasses) {
  constexpr int kDeadlineMs = 1500;
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port()), "");
  WorkThrough(proxy);
  ModalWatcher watcher;
  watcher.choose = [](const QString&) {
    Picture(QApplication::activeModalWidget(), "search-held-box.png");
    return QStringLiteral("Button%1").arg(mrCancel);
  };
  const int wantedRow = 17;
  const QString wanted = QString::fromStdString(PatientName(wantedRow));
  std::atomic<bool> lineUp{false}, restTyped{false};
  qint64 firstLetterMs = -1;
  bool focused = false, allTyped = false, lostSaid = false, back = false;
  QString textLost, textBack;
  int rowsLost = -1, rowBack = -1;
  std::string nameBack;
  const int status = Run([&](TMainECGForm8& form) {
    WhenTheWindowWaits([&] {
      TArchiveECG8Form* w = ArchiveECG8Form;
      FollowBriskly(w, kDeadlineMs);
      TurnUntil([&] { return proxy.accepted() >= 2; }, 5000);
      w->activateWindow();
      w->EditSearch->setFocus();
      QCoreApplication::processEvents();
      focused = w->focusWidget() == w->EditSearch;
      QWindow* window = w->windowHandle();
      proxy.Hold();
      LineShown lines;
      std::thread typist([&, window] {
        // Once the first letter's search waits on the network under its line.
        lineUp = lines.AwaitLines(1, 30000);
        for (QChar c : wanted.mid(1)) Type(window, c);
        restTyped = true;
      });
      QElapsedTimer clock;
      clock.start();
      Type(window, wanted[0]);
      firstLetterMs = clock.elapsed();
      // The typist waits for each key to be handled: the loop turns until it is done.
      allTyped = TurnUntil([&] { return restTyped.load(); }, 30000);
      if (allTyped)
        typist.join();
      else
        typist.detach();
      lostSaid = TurnUntil([&] { return w->ServerLostLine->isVisible(); }, 10000);
      // The letters held by the wait are given back one a turn, each to be
      // searched as it was typed.
      TurnUntil([&] { return w->EditSearch->text() == wanted; }, 10000);
      textLost = w->EditSearch->text();
      rowsLost = w->DBGridPts->model()->rowCount();
      Picture(w, "archive-search-typed-while-held.png");
      proxy.Pass();
      back = TurnUntil(
          [&] {
            return !w->ServerLostLine->isVisible() && w->DBGridPts->model()->rowCount() == kPatients &&
                   Z8DataModule->DataSetPatients.AsString("NAME") == PatientName(wantedRow);
          },
          20000);
      textBack = w->EditSearch->text();
      nameBack = Z8DataModule->DataSetPatients.AsString("NAME");
      rowBack = w->DBGridPts->currentIndex().row();
      Picture(w, "archive-search-done-when-back.png");
      w->ExitExecute();
    });
    form.Archive->trigger();
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(focused);
  EXPECT_TRUE(lineUp) << "the first letter's search showed no waiting line";
  EXPECT_TRUE(allTyped);
  EXPECT_TRUE(watcher.texts.isEmpty()) << watcher.texts.join(" | ").toStdString();
  EXPECT_TRUE(lostSaid);
  EXPECT_EQ(textLost, wanted) << "every letter typed stays in the search box";
  EXPECT_EQ(rowsLost, 0);
  EXPECT_TRUE(back);
  EXPECT_EQ(textBack, wanted);
  EXPECT_EQ(nameBack, PatientName(wantedRow));
  EXPECT_EQ(rowBack, wantedRow);
  std::cout << "[ figures ] the first letter's search returned after " << firstLetterMs << " ms\n";
}

// What reached a window of the user's keys, in order: a command's name for a
// key that gave the window's command (its action, held from running: the test
// looks at which command a key gives, not at what it does), "key <code>
// <modifiers>" for a key press that reached its widget with the keyboard.
class KeysAndCommands : public QObject {
 public:
  std::vector<std::string> log;
  // The window's commands, and its widget `list` that has the keyboard.
  void Watch(QWidget* window, QWidget* list) {
    grid_ = list;
    grid_->installEventFilter(this);
    for (QAction* a : window->findChildren<QAction*>()) a->installEventFilter(this);
  }
  static std::string Key(int code, Qt::KeyboardModifiers modifiers) {
    return "key " + std::to_string(code) + " " + std::to_string(modifiers.toInt());
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Shortcut && qobject_cast<QAction*>(watched)) {
      log.push_back(watched->objectName().toStdString());
      return true;
    }
    if (event->type() == QEvent::KeyPress && watched == grid_) {
      const auto* key = static_cast<QKeyEvent*>(event);
      log.push_back(Key(key->key(), key->modifiers() & ~Qt::KeypadModifier));
    }
    return false;
  }

 private:
  QPointer<QWidget> grid_;
};

// Runs `then` each time a waiting line comes up.
class LaterKey : public QObject {
 public:
  explicit LaterKey(std::function<void()> then) : then_(std::move(then)) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~LaterKey() override { QCoreApplication::instance()->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && qobject_cast<TProgressForm*>(watched)) then_();
    return false;
  }

 private:
  std::function<void()> then_;
};

// The user steps through the patients' list just as the network to the
// server stops passing: his step waits until the follower's deadline cuts it
// and the box says the server is lost; meanwhile he typed more steps and the
// window's command keys (Enter, F2, Ctrl+F, Ctrl+R, Alt+Del, Alt+Insert).
// The server answers again and he presses "Повтор"; the moment its
// connection's wait is over he types Ctrl+Home. What he typed during the
// wait comes first, in its order, each command key giving the command it
// gives outside a wait (never a plain key for the list, unless it is one
// outside a wait too), and Ctrl+Home last: he stands on the first patient.
TEST_F(LostServerTest, KeysTypedInTheListDuringAWaitComeBackInTheirOrderAndGiveTheirCommandsBeforeLaterKeys) {
  constexpr int kDeadlineMs = 4000;
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port()), "");
  WorkThrough(proxy);
  struct Command {
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
  };
  const std::vector<Command> commands = {
      {Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r")}, {Qt::Key_F2, Qt::NoModifier, QString()},
      {Qt::Key_F, Qt::ControlModifier, QString()},            {Qt::Key_R, Qt::ControlModifier, QString()},
      {Qt::Key_Delete, Qt::AltModifier, QString()},           {Qt::Key_Insert, Qt::AltModifier, QString()},
  };
  const std::string down = KeysAndCommands::Key(Qt::Key_Down, Qt::NoModifier);
  const std::string home = KeysAndCommands::Key(Qt::Key_Home, Qt::ControlModifier);
  KeysAndCommands seen;
  std::vector<std::string> outside, expected;
  std::atomic<bool> lineUp{false}, typed{false};
  bool typedBeforeBox = false, laterPosted = false, laterTyped = false, allBack = false, boxSeen = false;
  bool throughProxy = false;
  int rowAtEnd = -1;
  // Where the keys stood when they were not all back in time.
  std::string notBack;
  QPointer<TArchiveECG8Form> window;
  ModalWatcher watcher;
  watcher.choose = [&](const QString&) {
    boxSeen = true;
    typedBeforeBox = typed;
    Picture(QApplication::activeModalWidget(), "keys-held-box.png");
    proxy.Pass();
    return QStringLiteral("Button%1").arg(mrRetry);
  };
  // "Повтор" connects again under its waiting line; Ctrl+Home is typed the
  // moment that wait is over, before what was held is given back.
  LaterKey later([&] {
    if (!boxSeen || laterPosted || !window) return;
    laterPosted = true;
    PostOutsideServerWaits(window, [&] {
      TypeKey(window->windowHandle(), Qt::Key_Home, Qt::ControlModifier);
      laterTyped = true;
    });
  });
  const int status = Run([&](TMainECGForm8& form) {
    WhenTheWindowWaits([&] {
      TArchiveECG8Form* w = ArchiveECG8Form;
      window = w;
      FollowBriskly(w, kDeadlineMs);
      throughProxy = TurnUntil([&] { return proxy.accepted() >= 2; }, 60000);
      // The commands are on once the lists are read.
      EXPECT_TRUE(TurnUntil([&] { return CommandsOn(w); }, 10000));
      w->activateWindow();
      w->DBGridPts->setFocus();
      // The window the user types into is the active one (not only its owner).
      EXPECT_TRUE(TurnUntil([&] { return QApplication::activeWindow() == w; }, 5000));
      QWindow* typedInto = w->windowHandle();
      seen.Watch(w, w->DBGridPts);
      // What each command key gives outside a wait.
      for (const Command& c : commands) TypeKey(typedInto, c.key, c.modifiers, c.text);
      outside = seen.log;
      TypeKey(typedInto, Qt::Key_Home, Qt::ControlModifier);
      TypeKey(typedInto, Qt::Key_Down);
      seen.log.clear();
      expected = {down, down, down, down};
      expected.insert(expected.end(), outside.begin(), outside.end());
      expected.insert(expected.end(), {down, home});
      proxy.Hold();
      LineShown lines;
      std::thread typist([&, typedInto] {
        // Once the step waits on the network under its line.
        lineUp = lines.AwaitLines(1, 30000);
        for (int i = 0; i < 3; ++i) TypeKey(typedInto, Qt::Key_Down);
        for (const Command& c : commands) TypeKey(typedInto, c.key, c.modifiers, c.text);
        TypeKey(typedInto, Qt::Key_Down);
        typed = true;
      });
      // The step that meets the held network.
      TypeKey(typedInto, Qt::Key_Down);
      if (TurnUntil([&] { return typed.load(); }, 30000))
        typist.join();
      else
        typist.detach();
      // A generous bound: on two starved cores the guard's retries, the box
      // and the connection of "Повтор" take minutes, not seconds.
      allBack = TurnUntil(
          [&] { return seen.log.size() >= expected.size() && QApplication::activeModalWidget() == w; }, 120000);
      if (!allBack) {
        const auto name = [](const QWidget* widget) {
          return widget ? std::string(widget->metaObject()->className()) + " " + widget->objectName().toStdString()
                        : std::string("none");
        };
        notBack = std::to_string(seen.log.size()) + " of " + std::to_string(expected.size()) +
                  " back; the active window " + name(QApplication::activeWindow()) + ", the modal one " +
                  name(QApplication::activeModalWidget()) + (WaitingOnServer() ? ", a wait under way" : "") +
                  (laterTyped ? ", Ctrl+Home typed" : "") + " (the keys not back are those missing below)";
      }
      // Where a key came out of its order, one would still come now.
      QTest::qWait(300);
      rowAtEnd = w->DBGridPts->currentIndex().row();
      Picture(w, "keys-held-given-back.png");
      w->ExitExecute();
    });
    form.Archive->trigger();
  });
  proxy.Pass();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(throughProxy) << "the module's and the guard's connections did not both go through the proxy";
  EXPECT_TRUE(lineUp) << "the step showed no waiting line";
  EXPECT_TRUE(boxSeen) << "no box said the server was lost";
  EXPECT_TRUE(typedBeforeBox) << "the keys were still being typed when the box came";
  EXPECT_TRUE(laterTyped);
  EXPECT_TRUE(allBack) << "the keys typed in the wait were not all back within two minutes: " << notBack;
  // Alt+Insert's command is always off in this window: a plain key outside a
  // wait too. The others are commands.
  EXPECT_EQ(outside.size(), commands.size());
  const auto commandsGiven = std::count_if(outside.begin(), outside.end(),
                                           [](const std::string& given) { return given.compare(0, 4, "key ") != 0; });
  EXPECT_EQ(commandsGiven, static_cast<std::ptrdiff_t>(commands.size()) - 1);
  EXPECT_EQ(seen.log, expected);
  EXPECT_EQ(rowAtEnd, 0) << "Ctrl+Home typed last did not leave the user on the first patient";
}

// The user presses Enter in the main window (its new patient's command)
// while a save of an examination waits on a network that stopped passing;
// the box that says the examination was not saved comes over the main window
// after the wait. Enter goes with it: no new patient's road opens behind the
// user's answer, and no widget gets Enter as a plain key. A key he types
// after the box (one no window answers) reaches the widget with the keyboard.
TEST_F(LostServerTest, AnEnterTypedIntoTheMainWindowDuringAWaitGoesWithTheBoxThatCameOverIt) {
  z8test::LoopbackProxy proxy;
  ASSERT_EQ(proxy.Start(server_->port()), "");
  WorkThrough(proxy);
  KeysAndCommands seen;
  std::vector<std::string> outside;
  std::atomic<bool> lineUp{false}, typed{false};
  bool typedBeforeBox = false, boxSeen = false, later = false;
  const std::string f35 = KeysAndCommands::Key(Qt::Key_F35, Qt::NoModifier);
  ModalWatcher watcher;
  watcher.choose = [&](const QString&) {
    boxSeen = true;
    typedBeforeBox = typed;
    return QStringLiteral("Button%1").arg(mrCancel);
  };
  const int status = Run([&](TMainECGForm8& form) {
    ArchiveGuard::Timing t = Z8DataModule->Guard().timing();
    t.deadline = std::chrono::milliseconds(kDeadlineAfterTheLineMs);
    Z8DataModule->Guard().SetTiming(t);
    TurnUntil([&] { return proxy.accepted() >= 2; }, 10000);
    form.activateWindow();
    EXPECT_TRUE(TurnUntil([&] { return QApplication::activeWindow() == &form && QApplication::focusWidget(); }, 5000));
    QWindow* typedInto = form.windowHandle();
    seen.Watch(&form, QApplication::focusWidget());
    TypeKey(typedInto, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    outside = seen.log;
    seen.log.clear();
    auto exam = z8test::SyntheticExamination('S', patientIds_[7], 500, 500);
    exam->patient = Z8DataModule->GetPatient(patientIds_[7]);
    exam->state = StateArchivedPatient;
    proxy.Hold();
    LineShown lines;
    std::thread typist([&, typedInto] {
      lineUp = lines.AwaitLines(1, 30000);
      TypeKey(typedInto, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
      typed = true;
    });
    EXPECT_EQ(SaveToArchive(&form, *exam, 0, false), ArchiveSaveResult::Failed);
    if (TurnUntil([&] { return typed.load(); }, 30000))
      typist.join();
    else
      typist.detach();
    // After the box: it comes behind whatever was held for the window.
    TypeKey(typedInto, Qt::Key_F35);
    later = TurnUntil([&] { return std::find(seen.log.begin(), seen.log.end(), f35) != seen.log.end(); }, 10000);
    // Where a held key came after a later one, it would come now.
    QTest::qWait(300);
  });
  proxy.Pass();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(lineUp) << "the save showed no waiting line";
  EXPECT_TRUE(boxSeen);
  EXPECT_TRUE(typedBeforeBox) << "Enter was typed after the box came";
  EXPECT_EQ(outside, std::vector<std::string>{"NewPatient"});
  EXPECT_TRUE(later);
  EXPECT_EQ(seen.log, std::vector<std::string>{f35});
}

}  // namespace
}  // namespace z8test

namespace z8test {
namespace {

// What the user sees of a wait of the program on its server: each waiting
// line as it was painted (its title, when; a picture of it), when each went,
// and whether a key the user pressed during the wait reached the program
// inside it. The key (one no window answers) is pressed once, queued as the
// window system queues it, when the first line has been painted, or at
// PressKeyNow.
class WaitsSeen : public QObject {
 public:
  explicit WaitsSeen(std::string pictures) : pictures_(std::move(pictures)) {
    clock.start();
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~WaitsSeen() override { QCoreApplication::instance()->removeEventFilter(this); }
  struct Line {
    QString title;
    qint64 paintedAtMs;
    qint64 goneAtMs = -1;
  };
  std::vector<Line> lines;
  QElapsedTimer clock;
  bool keyPressed = false;
  // Where the key was typed: the window in use and its widget with the
  // keyboard (null: none), and whether that window still showed once the
  // command was over.
  const QWidget* typedInto = nullptr;
  QPointer<QWidget> typedWindow;
  const QWidget* typedWindowAt = nullptr;
  // When the key reached the program, whether inside a wait on the server or
  // under a box, and the first widget it reached, and its window.
  qint64 keyAtMs = -1;
  bool keyInsideWait = false;
  bool keyUnderBox = false;
  const QWidget* keyReached = nullptr;
  const QWidget* keyReachedWindow = nullptr;
  std::string keyReachedName;

  // The key may be pressed again.
  void ForgetKey() {
    keyPressed = false;
    keyAtMs = -1;
    keyInsideWait = false;
    keyUnderBox = false;
    keyReached = keyReachedWindow = typedInto = typedWindowAt = nullptr;
    keyReachedName.clear();
    typedWindow.clear();
  }
  // Presses the key now towards the window the user works in (the waiting
  // line stands beside it, the keyboard stays there).
  void PressKeyNow() {
    if (keyPressed) return;
    keyPressed = true;
    QWidget* inUse = QApplication::activeModalWidget();
    if (!inUse || qobject_cast<TProgressForm*>(inUse)) inUse = MainECGForm8;
    QWindow* to = inUse ? inUse->windowHandle() : nullptr;
    typedWindow = inUse;
    typedWindowAt = inUse;
    typedInto = inUse ? inUse->focusWidget() : nullptr;
    TypeKeyAtNextTurn(to, Qt::Key_F35);
  }
  // The first line painted at or after `fromMs`; null when none.
  const Line* FirstFrom(qint64 fromMs) const {
    for (const Line& l : lines)
      if (l.paintedAtMs >= fromMs) return &l;
    return nullptr;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F35) {
      if (keyAtMs < 0 && watched->isWidgetType()) {
        keyAtMs = clock.elapsed();
        keyInsideWait = WaitingOnServer();
        keyUnderBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr;
        keyReached = static_cast<QWidget*>(watched);
        keyReachedWindow = keyReached->window();
        keyReachedName = std::string(keyReached->metaObject()->className()) + " " +
                         keyReached->objectName().toStdString() + " in " +
                         keyReachedWindow->objectName().toStdString();
      }
      return false;
    }
    auto* form = qobject_cast<TProgressForm*>(watched);
    if (!form) return false;
    if (event->type() == QEvent::Hide) {
      if (!lines.empty() && lines.back().goneAtMs < 0) lines.back().goneAtMs = clock.elapsed();
      return false;
    }
    if (event->type() != QEvent::Paint) return false;
    const QString title = form->Title->text();
    if (!lines.empty() && lines.back().goneAtMs < 0 && lines.back().title == title) return false;
    if (!lines.empty() && lines.back().goneAtMs < 0) lines.back().goneAtMs = clock.elapsed();
    lines.push_back({title, clock.elapsed()});
    // Taken once this paint is over, while the line still shows.
    const std::string name = pictures_ + "-" + std::to_string(lines.size()) + ".png";
    QMetaObject::invokeMethod(
        form, [form, name] { if (form->isVisible()) Picture(form, name); }, Qt::QueuedConnection);
    PressKeyNow();
    return false;
  }

 private:
  std::string pictures_;
};

// Each wait of the interface thread on a server that stopped answering, from
// the user's first command on: a line names the server and says what the
// program waits for within about a second, stands over the window in use
// until the wait is over, and is gone before the box that says what came of
// it; a key the user presses meanwhile reaches the program after the wait,
// never inside it. The network holds (through a proxy) and the guard cuts the
// waiting call at its deadline, except in the last case, where the program
// knows the server lost and connects again under the line of a connection.
TEST_F(LostServerTest, EveryWaitOnTheServerShowsItsLineAndTheUsersInputWaitsForIt) {
  // The line comes kWaitShownAfter into the command's call, but the wait is
  // timed from the network's hold, before the command's own work, which a
  // loaded machine (a checked build) draws out. The bound catches a line that
  // shows only at the cut: still a second before the earliest one, the
  // guard's question and its deadline after the call began.
  constexpr qint64 kLineWithinMs =
      (z8::servertiming::kWaitShownAfter + std::chrono::milliseconds(2000)).count();
  static_assert(kLineWithinMs + 1000 <= z8::servertiming::kQuestionAfter.count() + kDeadlineAfterTheLineMs);
  const fs::path file = folder_ / "waits.xml";
  const std::string imported = "Ожидов Импортный";
  ASSERT_GT(StoreAndExport(imported, 'M', z8::EncodeDate(1971, 2, 3), file), 0);
  DeletePatientsNamed(imported);
  const QString cardName = QStringLiteral("Ожидов Карточный");

  struct Context {
    z8test::LoopbackProxy& proxy;
    WaitsSeen& seen;
    ModalWatcher& watcher;
    qint64 startedAtMs = -1;
    // The line's text the case expects.
    int line = FormText::DbWaitingForServer;
  };
  struct Case {
    const char* name;
    std::function<void(TMainECGForm8&, Context&)> run;
    // Set up before the program runs (the watcher's answers).
    std::function<void(Context&)> before = {};
  };
  // Holds the network and notes the wait's start.
  auto hold = [](Context& c) {
    c.proxy.Hold();
    c.startedAtMs = c.seen.clock.elapsed();
  };
  QPointer<TPatDataForm> card;
  bool dataShown = false;
  const std::vector<Case> cases = {
      {"first-archive-on-a-silent-host",
       [&](TMainECGForm8& form, Context& c) {
         QPointer<QTimer> leave = WhenTheWindowWaits([] { ArchiveECG8Form->ExitExecute(); });
         hold(c);
         form.Archive->trigger();
         delete leave.data();
       }},
      {"card-on-a-held-network",
       [&](TMainECGForm8& form, Context& c) {
         form.NewPatient->trigger();
         (void)c;
       },
       [&](Context& c) {
         card.clear();
         dataShown = false;
         c.watcher.dialog = FillTheRoadsCard(card, dataShown, cardName, QStringLiteral("14-03-1961"), [&] { hold(c); });
         // "Отмена": the card stays; it is left then.
         c.watcher.choose = [&card](const QString&) {
           if (card) QMetaObject::invokeMethod(card, "reject", Qt::QueuedConnection);
           return QStringLiteral("Button%1").arg(mrCancel);
         };
       }},
      {"examination-save",
       [&](TMainECGForm8& form, Context& c) {
         auto exam = z8test::SyntheticExamination('S', patientIds_[7], 500, 500);
         exam->patient = Z8DataModule->GetPatient(patientIds_[7]);
         exam->state = StateArchivedPatient;
         hold(c);
         EXPECT_EQ(SaveToArchive(&form, *exam, 0, false), ArchiveSaveResult::Failed);
       }},
      {"import",
       [&](TMainECGForm8& form, Context& c) {
         QPointer<QTimer> leave = WhenTheWindowWaits([] {
           ArchiveECG8Form->Import->trigger();
           if (ArchiveECG8Form) ArchiveECG8Form->ExitExecute();
         });
         (void)c;
         form.Archive->trigger();
         delete leave.data();
       },
       [&](Context& c) {
         c.watcher.dialog = [&file, &c, hold](QDialog* d) {
           if (auto* chooser = qobject_cast<QFileDialog*>(d)) {
             hold(c);
             ChooseFileInDialog(chooser, QString::fromStdString(file.string()));
           }
         };
         c.watcher.choose = [](const QString&) { return QStringLiteral("Button%1").arg(mrCancel); };
       }},
      {"archive-step-cut-at-the-deadline",
       [&](TMainECGForm8& form, Context& c) {
         QPointer<QTimer> leave = WhenTheWindowWaits([&] {
           TArchiveECG8Form* w = ArchiveECG8Form;
           w->DBGridPts->setFocus();
           QTest::keyClick(w->DBGridPts, Qt::Key_Down);
           hold(c);
           QTest::keyClick(w->DBGridPts, Qt::Key_Down);
           if (ArchiveECG8Form) ArchiveECG8Form->ExitExecute();
         });
         form.Archive->trigger();
         delete leave.data();
       }},
      {"archive-connecting-again",
       [&](TMainECGForm8& form, Context& c) {
         // The server found lost by a first "Архив"; the second connects again.
         hold(c);
         QPointer<QTimer> leave = WhenTheWindowWaits([] { ArchiveECG8Form->ExitExecute(); });
         form.Archive->trigger();
         delete leave.data();
         leave = WhenTheWindowWaits([] { ArchiveECG8Form->ExitExecute(); });
         // The key waits in the window system's queue from before the command.
         c.seen.ForgetKey();
         c.seen.PressKeyNow();
         c.startedAtMs = c.seen.clock.elapsed();
         c.line = FormText::DbConnecting;
         form.Archive->trigger();
         delete leave.data();
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    z8test::LoopbackProxy proxy;
    ASSERT_EQ(proxy.Start(server_->port()), "");
    StartThrough(proxy);
    WaitsSeen seen(std::string("wait-") + k.name);
    ModalWatcher watcher;
    Context c{proxy, seen, watcher};
    std::vector<qint64> boxAtMs;
    std::vector<qint64> boxGoneAtMs;
    std::vector<bool> lineAtBox;
    // Whether the window the key was typed into still showed once the command was over.
    bool typedWindowShows = false;
    auto choose = [&](const QString&) { return QStringLiteral("Button%1").arg(mrCancel); };
    watcher.choose = choose;
    if (k.before) k.before(c);
    auto chosen = watcher.choose;
    watcher.choose = [&, chosen](const QString& text) {
      boxAtMs.push_back(seen.clock.elapsed());
      lineAtBox.push_back(WaitingLines::OneShows());
      QWidget* box = QApplication::activeModalWidget();
      Picture(box, std::string("wait-") + k.name + "-box-" + std::to_string(boxAtMs.size()) + ".png");
      boxGoneAtMs.push_back(-1);
      QObject::connect(box, &QObject::destroyed, [&, n = boxGoneAtMs.size() - 1] {
        boxGoneAtMs[n] = seen.clock.elapsed();
      });
      return chosen(text);
    };
    const int status = Run([&](TMainECGForm8& form) {
      ArchiveGuard::Timing t = Z8DataModule->Guard().timing();
      t.deadline = std::chrono::milliseconds(kDeadlineAfterTheLineMs);
      Z8DataModule->Guard().SetTiming(t);
      // Both connections, the module's and the guard's, go through the proxy.
      TurnUntil([&] { return proxy.accepted() >= 2; }, 10000);
      k.run(form, c);
      TurnUntil([&] { return !QApplication::activeModalWidget(); }, 20000);
      // A key held for the window in use reaches it a moment after the wait.
      typedWindowShows = seen.typedWindow && seen.typedWindow->isVisible();
      TurnUntil([&] { return seen.keyAtMs >= 0 || !typedWindowShows; }, 5000);
    });
    proxy.Pass();
    EXPECT_EQ(status, 0);
    ASSERT_GE(c.startedAtMs, 0) << "the wait never began";
    const QString expected = FormStr(c.line).arg(QStringLiteral("127.0.0.1:%1").arg(proxy.port()));
    const WaitsSeen::Line* line = seen.FirstFrom(c.startedAtMs);
    ASSERT_NE(line, nullptr) << "no line during the wait";
    EXPECT_EQ(line->title.toStdString(), expected.toStdString());
    EXPECT_LE(line->paintedAtMs - c.startedAtMs, kLineWithinMs);
    std::size_t box = 0;
    while (box < boxAtMs.size() && boxAtMs[box] < c.startedAtMs) ++box;
    ASSERT_LT(box, boxAtMs.size()) << "no box said what came of the wait";
    // The same bound seen from the other end, whatever the command's own work
    // before its call took: the box comes after the cut, at the earliest 3 s
    // after a line shown in time (kWaitShownAfter into the call).
    EXPECT_GE(boxAtMs[box] - line->paintedAtMs, 1000) << "the line came only near the cut";
    EXPECT_GE(line->goneAtMs, 0) << "the line never went";
    EXPECT_LE(line->goneAtMs, boxAtMs[box]);
    EXPECT_FALSE(lineAtBox[box]) << "the box came beside the waiting line";
    EXPECT_TRUE(seen.keyPressed);
    // The key reaches the widget it was typed into, after the wait and after
    // the box that says what came of it, never the box; unless the user's
    // answer to the box closed the window it was typed into.
    if (typedWindowShows) {
      EXPECT_GE(seen.keyAtMs, 0) << "the key typed during the wait never reached the program";
    }
    if (seen.keyAtMs >= 0) {
      EXPECT_FALSE(seen.keyInsideWait) << "the key reached the program inside the wait";
      EXPECT_FALSE(seen.keyUnderBox) << "the key reached the program while a box was up";
      EXPECT_GE(seen.keyAtMs, boxAtMs[box]) << "the key reached the program before the box";
      if (boxGoneAtMs[box] >= 0) {
        EXPECT_GE(seen.keyAtMs, boxGoneAtMs[box]);
      }
      if (seen.typedInto) {
        EXPECT_EQ(seen.keyReached, seen.typedInto) << "the key reached " << seen.keyReachedName;
      } else {
        EXPECT_EQ(seen.keyReachedWindow, seen.typedWindowAt) << "the key reached " << seen.keyReachedName;
      }
    }
    std::cout << "[ figures ] " << k.name << ": the line painted " << line->paintedAtMs - c.startedAtMs
              << " ms into the wait, gone " << line->goneAtMs - c.startedAtMs << " ms into it, the box at "
              << boxAtMs[box] - c.startedAtMs << " ms; the key reached the program at "
              << (seen.keyAtMs < 0 ? -1 : seen.keyAtMs - c.startedAtMs) << " ms"
              << (seen.keyReached ? ", " + seen.keyReachedName : std::string())
              << (typedWindowShows ? "" : " (its window was closed)") << "\n";
  }
  EXPECT_EQ(PatientsNamed(cardName.toStdString()), 0);
  EXPECT_EQ(PatientsNamed(imported), 0);
}

}  // namespace
}  // namespace z8test
