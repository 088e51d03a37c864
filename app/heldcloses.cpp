#include "app/heldcloses.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>

#include "app/application.h"
#include "app/serverwait.h"
#include "app/waitstate.h"

namespace {

// How long a step may wait for a window halfway shown: a window the window
// system never maps (or whose showing never ends) would keep the user's
// close, or the end of his session, waiting for good.
constexpr int kPostponedAtMostMs = 3000;

// A window whose showing has begun and not ended (a wait in its show event):
// its event loop has not begun, so a close now would leave that loop waiting
// on a hidden window.
bool AWindowHalfShown() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && !w->testAttribute(Qt::WA_DontShowOnScreen) &&
        !(w->windowHandle() && w->windowHandle()->isVisible()))
      return true;
  return false;
}

}  // namespace

void HeldCloses::Hold(QWidget* window) {
  for (std::size_t i = fromThisWait_; i < closes_.size(); ++i)
    if (closes_[i] == window) return;
  closes_.emplace_back(window);
}

bool HeldCloses::Pending() const {
  const auto live = [](const QPointer<QWidget>& w) { return w && w->isVisible(); };
  return quit_ || std::any_of(closes_.begin(), closes_.end(), live);
}

void HeldCloses::ActLater() {
  if (due_ || Empty()) return;
  due_ = true;
  // Posted as it is, not held in a wait as the program's work is: the command
  // may begin its next wait on the server before the event loop is back, and
  // a step held in that wait would be given back only after the closes, that
  // is never. The step that comes inside a wait leaves it to the wait's end,
  // which asks for it again.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [] {
        WaitState* state = WaitState::Current();
        if (!state) return;
        state->closes.due_ = false;
        if (WaitingOnServer()) return;
        const WaitState::Step step(*state);
        state->closes.Act();
        if (state->closesFirst && state->closes.Empty()) GiveBackAfterTheCloses(*state);
      },
      Qt::QueuedConnection);
}

void HeldCloses::News() {
  if (postponed_) ActLater();
}

bool HeldCloses::Postpone() {
  if (!AWindowHalfShown() || overdue_) {
    postponed_ = false;
    overdue_ = false;
    return false;
  }
  if (!postponed_) {
    postponed_ = true;
    // The window system's news takes the step again; this, if none comes.
    QTimer::singleShot(kPostponedAtMostMs, QCoreApplication::instance(), [postponement = ++postponements_] {
      WaitState* state = WaitState::Current();
      if (!state || !state->closes.postponed_ || state->closes.postponements_ != postponement) return;
      state->closes.overdue_ = true;
      state->closes.ActLater();
    });
  }
  return true;
}

// One step a turn: each step's close ends the loop of the window it closes,
// and the code after that loop runs before the next step.
void HeldCloses::Act() {
  while (!closes_.empty() && !(closes_.front() && closes_.front()->isVisible())) closes_.pop_front();
  fromThisWait_ = std::min(fromThisWait_, closes_.size());
  if (ProgramEnding()) {
    closes_.clear();
    fromThisWait_ = 0;
    quit_ = false;
    postponed_ = false;
    return;
  }
  if (closes_.empty()) {
    if (!quit_ || Postpone()) return;
    // Qt closes every window, each as its own close does, and ends the loops.
    quit_ = false;
    QCoreApplication::quit();

    return;
  }
  const QPointer<QWidget> target = closes_.front();
  const QPointer<QWidget> over = QApplication::activeModalWidget();
  if (over && over != target) {
    postponed_ = false;
    over->close();
    // A window that asks first and is kept keeps the user's close too.
    if (over && over->isVisible() && !closes_.empty()) closes_.pop_front();
    ActLater();
    return;
  }
  if (Postpone()) return;
  closes_.pop_front();
  target->close();
  ActLater();
}
