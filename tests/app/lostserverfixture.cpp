#include "tests/app/lostserverfixture.h"

#include <atomic>

namespace z8test {

namespace {

// Notes every box the program shows and how it was answered, every modal
// window and every waiting line, whoever answers them, for the report of a
// test that fails (tests/support/failurereport.h).
class BoxNotes : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const bool shown = event->type() == QEvent::Show;
    if (!shown && event->type() != QEvent::Hide) return false;
    if (auto* box = qobject_cast<QMessageBox*>(watched)) {
      if (shown) {
        std::string note = "box \"" + box->windowTitle().toStdString() + "\": " + box->text().toStdString();
        for (QAbstractButton* b : box->buttons()) note += " [" + b->text().toStdString() + "]";
        if (!box->detailedText().isEmpty()) note += "\ndetail: " + box->detailedText().toStdString();
        NoteForReport(note);
      } else {
        QAbstractButton* answer = box->clickedButton();
        NoteForReport("box \"" + box->windowTitle().toStdString() + "\" closed " +
                      (answer ? "by [" + answer->text().toStdString() + "]" : std::string("without a button")));
      }
    } else if (auto* form = qobject_cast<TProgressForm*>(watched); form && shown) {
      NoteForReport("waiting line shown: " + form->Title->text().toStdString());
    } else if (auto* dialog = qobject_cast<QDialog*>(watched); dialog && dialog->isModal()) {
      NoteForReport(std::string("window ") + dialog->metaObject()->className() + " \"" +
                    dialog->windowTitle().toStdString() + "\" " + (shown ? "shown" : "closed"));
    }
    return false;
  }
};

}  // namespace

Z8Application& ProgramApp() {
  static int argc = 1;
  static char arg0[] = "z8test";
  static char* argv[] = {arg0, nullptr};
  static Z8Application* app = [] {
    auto* a = new Z8Application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    StandingWindows::Install();
    auto* notes = new BoxNotes;
    notes->setParent(a);
    a->installEventFilter(notes);
    return a;
  }();
  return *app;
}

QPointer<QTimer> WhenTheWindowWaits(std::function<void()> look) {
  auto* poll = new QTimer(QCoreApplication::instance());
  poll->setInterval(20);
  QElapsedTimer clock;
  clock.start();
  QObject::connect(poll, &QTimer::timeout, [poll, look, clock] {
    // Not inside a wait on the server that the window's own work began: a
    // close asked there is held until the wait is over and then given back
    // as the user's, which the window takes for a cancel and opens again.
    const bool waits = ArchiveECG8Form && ArchiveECG8Form->isVisible() &&
                       QApplication::activeModalWidget() == ArchiveECG8Form && !WaitingOnServer();
    // A window that never comes to wait fails the test within a bound, saying
    // what stood there instead, and is looked at all the same so that the
    // program ends.
    constexpr qint64 kBoundMs = 120000;
    if (!waits && clock.elapsed() < kBoundMs) return;
    if (!waits) {
      QWidget* modal = QApplication::activeModalWidget();
      ADD_FAILURE() << "the archive window did not come to wait within " << kBoundMs << " ms: "
                    << (ArchiveECG8Form ? (ArchiveECG8Form->isVisible() ? "shown" : "hidden") : "not made")
                    << ", the active modal window "
                    << (modal ? (QString::fromLatin1(modal->metaObject()->className()) + " " + modal->objectName() +
                                 (modal->isVisible() ? " shown" : " hidden"))
                                    .toStdString()
                              : std::string("none"));
    }
    poll->stop();
    poll->deleteLater();
    if (!ArchiveECG8Form) return;
    // A look that throws (a read of a connection not there yet) fails the
    // test and still closes the window, which it would otherwise leave in
    // its loop for good.
    try {
      look();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the look at the archive window threw: " << e.what();
      if (ArchiveECG8Form) ArchiveECG8Form->ExitExecute();
    }
  });
  poll->start();
  return poll;
}

void Picture(QWidget* w, const std::string& name) {
  w->grab().save(QString::fromStdString((z8test::TestOutputFolder("lost-server") / name).string()));
}

void GuardWithinSeconds(TZ8DataModule& module) {
  ArchiveGuard::Timing timing;
  timing.deadline = std::chrono::milliseconds(1500);
  timing.probeAfter = std::chrono::milliseconds(300);
  timing.connectTimeoutSeconds = 2;
  module.Guard().SetTiming(timing);
}

bool TurnUntil(const std::function<bool()>& done, int limitMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limitMs) return false;
    QTest::qWait(20);
  }
  return true;
}

void FollowBriskly(TArchiveECG8Form* w, int deadlineMs) {
  ArchiveGuard::Timing t;
  t.tick = std::chrono::milliseconds(200);
  t.deadline = std::chrono::milliseconds(deadlineMs);
  t.retry = std::chrono::milliseconds(300);
  t.connectTimeoutSeconds = 2;
  Z8DataModule->Guard().SetTiming(t);
  w->StartFollowing();
}

void TypeKey(QWindow* window, int key, Qt::KeyboardModifiers modifiers, const QString& text) {
  // The window system stamps each key event with its time in milliseconds,
  // and a release and a press of one time are X's repeat of a held key
  // (app/keyrepeats.h): a press typed within the millisecond of the last
  // release would be taken for that key held down, and one that reaches
  // another window is dropped. A person's keystrokes are never that close,
  // so each begins a few milliseconds after the one before it ended.
  // No lock is held over the keystroke: typed from another thread, it waits
  // for the interface thread, which may be typing a key of its own.
  using Clock = std::chrono::steady_clock;
  static std::atomic<Clock::rep> lastEnded{0};
  std::this_thread::sleep_until(Clock::time_point(Clock::duration(lastEnded.load())) + std::chrono::milliseconds(2));
  qt_handleKeyEvent(window, QEvent::KeyPress, key, modifiers, text);
  qt_handleKeyEvent(window, QEvent::KeyRelease, key, modifiers, text);
  lastEnded = Clock::now().time_since_epoch().count();
}

void Type(QWindow* window, QChar c) { TypeKey(window, c.toUpper().unicode(), Qt::NoModifier, QString(c)); }

void TypeKeyAtNextTurn(QWindow* window, int key, Qt::KeyboardModifiers modifiers, const QString& text) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [window = QPointer<QWindow>(window), key, modifiers, text] { TypeKey(window, key, modifiers, text); },
      Qt::QueuedConnection);
}

bool Over(const QWidget* box, const QWidget* window) {
  return box->parentWidget() && box->parentWidget()->window() == window &&
         window->frameGeometry().contains(box->frameGeometry().center());
}

bool CommandsOn(TArchiveECG8Form* w) {
  return w->ExaminPatient->isEnabled() && w->DeletePatient->isEnabled() && w->EditPatient->isEnabled() &&
         w->AnalysExam->isEnabled();
}

std::string PatientName(int n) {
  // Distinct names in the list's order.
  return "Серверов Пациент " + std::string(1, static_cast<char>('A' + n / 10)) + std::to_string(n % 10);
}

void RunInTransaction(FbDatabase& db, const std::string& sql) {
  FbTransaction tr(db, FbTransactionKind::Concurrency);
  tr.Start();
  FbExecuteImmediate(tr, sql);
  tr.Commit();
}

z8test::LoopbackServer* LostServerTest::server_ = nullptr;
std::string LostServerTest::startError_;
z8test::MemorySecretStore LostServerTest::suiteSecrets_;
fs::path LostServerTest::programDir_;
FBSettings* LostServerTest::settings_ = nullptr;
std::vector<int> LostServerTest::patientIds_;

}  // namespace z8test
