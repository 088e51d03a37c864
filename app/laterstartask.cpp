#include "app/laterstartask.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QSplashScreen>
#include <QTimer>
#include <atomic>
#include <thread>

#include "app/application.h"
#include "app/formtexts.h"
#include "app/mainecgunit8.h"
#include "app/restext.h"
#include "app/servercallwait.h"
#include "app/serverwait.h"
#include "app/startboxes.h"
#include "platform/terminationsignals.h"
#include "resources/z8res.h"

namespace {

// Brings to the front what the user of a later start looks for: the box that
// waits for an answer (the start-up's question, say) rather than the window
// under it, else the main window, else the splash. False when nothing shows.
bool BringWindowForward() {
  QWidget* window = QApplication::activeModalWidget();
  if (!window && MainECGForm8 && MainECGForm8->isVisible()) window = MainECGForm8;
  if (!window)
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<QSplashScreen*>(w) && w->isVisible()) window = w;
  if (!window) return false;
  // A box stays down with a main window that the user put down. Each comes
  // back as it was put down, a maximised window maximised.
  const auto comeBack = [](QWidget* w) {
    if (w->isMinimized()) w->setWindowState((w->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  };
  if (MainECGForm8) comeBack(MainECGForm8);
  comeBack(window);
  window->raise();
  window->activateWindow();
  return true;
}

// A box of a later start, which the user looks for over the windows of the
// copy that runs (maximised, say): it comes up over them, and active.
void ExecOverOtherWindows(QMessageBox& box) {
  box.setWindowFlag(Qt::WindowStaysOnTopHint);
  QTimer::singleShot(0, &box, [&box] {
    box.raise();
    box.activateWindow();
  });
  box.exec();
}

// How long a question to the first copy runs before the splash shows: a copy
// that answers does so within a second (platform/singleinstance.cpp), and
// nothing flashes up; one that does not answer is waited for under it.
constexpr int kSplashAfterMs = 1800;

}  // namespace

bool BringForwardForALaterStart(QObject* context) {
  if (WaitingOnServer()) {
    PostOutsideServerWaits(context, [] { BringWindowForward(); });
    return false;
  }
  return BringWindowForward();
}

bool FirstCopyOutOfReach(SingleInstance::FirstCopy found) {
  return found == SingleInstance::FirstCopy::Unreachable || found == SingleInstance::FirstCopy::NotAnswering ||
         found == SingleInstance::FirstCopy::WithoutChannel;
}

void SayWhatTheFirstCopyDoes(const SingleInstance& instance) {
  const SingleInstance::FirstCopy found = instance.Found();
  if (FirstCopyOutOfReach(found)) {
    const QString text =
        found == SingleInstance::FirstCopy::Unreachable
            ? FormStr(FormText::OtherCopyUnreachable)
                  .arg(instance.ChannelPath(), NameHoldsText(instance.ChannelTakenBy()))
        : found == SingleInstance::FirstCopy::WithoutChannel
            ? FormStr(FormText::OtherCopyWithoutChannel).arg(instance.ChannelPath())
            : FormStr(FormText::OtherCopyNotAnswering).arg(SingleInstance::AnswerBoundMs() / 1000);
    QMessageBox box(QMessageBox::Warning, ResStr(Z8res::_Caption), text, QMessageBox::Ok);
    ExecOverOtherWindows(box);
    return;
  }
  if (found != SingleInstance::FirstCopy::Starting && found != SingleInstance::FirstCopy::Busy) return;
  QMessageBox box(QMessageBox::Information, ResStr(Z8res::_Caption),
                  FormStr(found == SingleInstance::FirstCopy::Starting ? FormText::OtherCopyStarting
                                                                       : FormText::OtherCopyBusy),
                  QMessageBox::Ok);
  ExecOverOtherWindows(box);
}

void AskWhileTheInterfaceTurns(const std::function<void()>& ask, QSplashScreen* splash) {
  std::atomic<bool> done{false};
  std::thread asking([&ask, &done] {
    ask();
    done = true;
  });
  QEventLoop loop;
  QElapsedTimer waited;
  waited.start();
  QTimer turn;
  turn.setInterval(10);
  QObject::connect(&turn, &QTimer::timeout, [&] {
    if (splash && !splash->isVisible() && waited.elapsed() >= kSplashAfterMs) splash->show();
    if (done) loop.quit();
  });
  turn.start();
  // A request of the system ends this loop as it ends every other one; the
  // question gives up on it within a turn of its own.
  if (!TerminateRequested()) loop.exec();
  asking.join();
  QCoreApplication::processEvents();
}

bool WaitForThePreviousRun(SingleInstance& instance, std::chrono::milliseconds limit) {
  QSplashScreen splash;
  SetUpSplash(splash, FormStr(FormText::PreviousRunEnding));
  splash.show();
  QElapsedTimer waited;
  waited.start();
  bool taken = false;
  const auto ending = [] { return TerminateRequested() || TerminationSignals::Requested(); };
  while (!ending()) {
    taken = instance.TakeOver();
    if (taken) break;
    AskWhileTheInterfaceTurns([&instance] { instance.WakeTheFirst(); });
    if (instance.Woke() || waited.hasExpired(limit.count()) || ending()) break;
    QEventLoop pause;
    QTimer::singleShot(50, &pause, &QEventLoop::quit);
    pause.exec();
  }
  splash.hide();
  if (taken || instance.Woke() || ending()) return taken;
  ShowStartupWarning(FormStr(FormText::PreviousRunNotEnded));
  return false;
}
