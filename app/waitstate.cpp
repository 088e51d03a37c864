/*
 * Keeps the one wait state reachable through a file-wide pointer and settles when it is deleted.
 * Begin takes over or makes the state, and End passes it to GoIfDone, which deletes it once
 * nothing needs it. As an event filter, the state holds events back or takes window news as the
 * cue to give back.
 */
#include "app/waitstate.h"

#include <QApplication>
#include <QWidget>
#include <QWindow>

#include "app/serverwaitingline.h"

namespace {

// The state of the wait, and of what it still gives back after it.
WaitState* current = nullptr;

// Whether `event` is the window system's news that a window changed: shown,
// hidden, exposed, activated or left.
bool News(QObject* watched, const QEvent* event) {
  switch (event->type()) {
    case QEvent::Expose: return watched->isWindowType();
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
      return watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow();
    default: return false;
  }
}

}  // namespace

WaitState::WaitState() { current = this; }

WaitState::~WaitState() {
  if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
  current = nullptr;
}

WaitState* WaitState::Current() { return current; }

std::unique_ptr<WaitState> WaitState::Begin() {
  WaitState* state = current ? current : new WaitState;
  state->owned_ = true;
  return std::unique_ptr<WaitState>(state);
}

void WaitState::End(std::unique_ptr<WaitState> state) {
  // Cleared first, because GoIfDone leaves an owned state alone; release() then leaves the
  // deletion to GoIfDone.
  state->owned_ = false;
  state.release()->GoIfDone();
}

void WaitState::GoIfDone() {
  if (owned_ || waits > 0 || stepping_ > 0 || !input.Empty() || !closes.Empty()) return;
  delete this;
}

QWidget* WaitState::LineWindow() const { return line ? line->Window() : nullptr; }

bool WaitState::Held(const QWidget* window) const {
  // A QPointer turns null when its widget is destroyed, so a null window would match such an
  // entry.
  if (!window) return false;
  for (const QPointer<QWidget>& w : windows)
    if (w == window) return true;
  return false;
}

bool WaitState::eventFilter(QObject* watched, QEvent* event) {
  if (waits > 0 ? HoldInAWait(*this, watched, event) : input.KeepBehind(watched, event)) return true;
  if (News(watched, event)) {
    input.GiveBackLater();
    closes.News();
  }
  // News is only observed here and still reaches its window.
  return false;
}

QWidget* WindowOfEvent(QObject* watched) {
  if (watched->isWidgetType()) return static_cast<QWidget*>(watched)->window();
  if (!watched->isWindowType()) return nullptr;
  // A platform window is matched to its widget by comparing handles.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->windowHandle() == watched) return w;
  return nullptr;
}
