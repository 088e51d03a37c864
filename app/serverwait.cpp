#include "app/serverwait.h"

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>
#include <utility>

#include "app/serverwaitingline.h"
#include "app/waitstate.h"

namespace {

// The property of a window's "Выход" (HeldAsAClose).
constexpr char kClosesItsWindow[] = "z8ClosesItsWindow";

// The turns of a wait on the server leave out what the program would start in
// the middle of it. The user's input is taken in them, and held: left in the
// window system's queue it would go to whatever window has the keyboard once
// the wait is over, a box that says what came of the wait among them.
constexpr QEventLoop::ProcessEventsFlags kWaitingTurn =
    QEventLoop::ExcludeSocketNotifiers | QEventLoop::X11ExcludeTimers;

void Note(std::vector<QPointer<QWidget>>& list, QWidget* w) {
  for (const QPointer<QWidget>& p : list)
    if (p == w) return;
  list.emplace_back(w);
}
void Note(std::vector<std::pair<QPointer<QWidget>, QEvent::Type>>& list, QWidget* w, QEvent::Type type) {
  for (auto& [p, t] : list)
    if (p == w) {
      t = type;
      return;
    }
  list.emplace_back(w, type);
}

// A close of a window the wait holds, or of any inside a turn, whoever asked
// for it (the window system, the window's own "Выход"): it would take the
// window away, or end the program, in the middle of the wait. Held for after
// the wait; the waiting line's own goes with the wait.
bool HoldClose(WaitState& s, QObject* watched, QEvent* event) {
  if (watched->isWidgetType() ? !static_cast<QWidget*>(watched)->isWindow() : !watched->isWindowType()) return false;
  QWidget* window = WindowOfEvent(watched);
  if (!window || !window->isVisible()) return false;
  const bool line = window == s.LineWindow();
  if (!line && !s.turning && !s.Held(window)) return false;
  if (!line) s.closes.Hold(window);
  event->ignore();
  return true;
}

// Whether `event` is a click on `window`'s "Выход", or a key that the
// shortcut map would give as it, typed into `to` (HeldAsAClose); the release
// of a key taken so goes with it.
bool AsksClose(WaitState& s, QObject* watched, QEvent* event, QWidget* window, QWidget* to, bool clickedInIt) {
  if (!window) return false;
  switch (event->type()) {
    case QEvent::MouseButtonRelease: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (!clickedInIt || mouse->button() != Qt::LeftButton) return false;
      QWidget* at = watched->isWidgetType()
                        ? static_cast<QWidget*>(watched)
                        : window->childAt(window->mapFromGlobal(mouse->globalPosition().toPoint()));
      for (; at; at = at->isWindow() ? nullptr : at->parentWidget())
        if (at->property(kClosesItsWindow).toBool()) return at->isEnabled();
      return false;
    }
    case QEvent::KeyPress: {
      if (!to || to->window() != window) return false;
      auto* key = static_cast<QKeyEvent*>(event);
      const QObject* command = KeyCommand(to, *key, s.input.Asking());
      if (!command || !command->property(kClosesItsWindow).toBool()) return false;
      s.closeKey = key->key();
      return true;
    }
    case QEvent::KeyRelease:
      if (s.closeKey == 0 || static_cast<QKeyEvent*>(event)->key() != s.closeKey) return false;
      if (!static_cast<QKeyEvent*>(event)->isAutoRepeat()) s.closeKey = 0;
      return true;
    default: return false;
  }
}

// The user's input in a wait: for a window held, or any inside a turn, a
// click on "Выход" or its key is held as a close, and a key (an input
// method's text) is held for the widget it was typed into.
bool HoldInput(WaitState& s, QObject* watched, QEvent* event) {
  if (s.input.GivenBack(event)) return false;
  QWidget* window = WindowOfEvent(watched);
  const bool line = window && window == s.LineWindow();
  const bool held = line || s.Held(window);
  // A window that came up during the wait takes its input outside the
  // wait's turns (in its own loop); inside them nothing takes any.
  if (!s.turning && !held) return false;
  QWidget* to = nullptr;
  if (line) {
    // The line is shown beside the window in use, which keeps the keyboard:
    // a key typed into it is that window's.
    to = s.focusAtStart;
  } else if (watched->isWidgetType()) {
    to = static_cast<QWidget*>(watched);
  } else if (window) {
    to = QApplication::focusWidget();
    if (!to || to->window() != window) to = window->focusWidget();
    if (!to) to = window;
  }
  QWidget* const closing = line ? (s.focusAtStart ? s.focusAtStart->window() : nullptr) : window;
  if (AsksClose(s, watched, event, closing, to, !line)) {
    s.closes.Hold(closing);
    return true;
  }
  const QEvent::Type type = event->type();
  if (type == QEvent::ShortcutOverride) {
    // Taken as a key for its widget, never as a command of the window's
    // in the middle of the wait.
    event->accept();
    return true;
  }
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::InputMethod) return true;
  if (to) s.input.Hold(to, *event, held);
  return true;
}

// Keeps the windows that were there when the outermost wait began still while
// the interface thread waits: none is painted (the archive window's lists
// read the archive as they paint) and none is told that the focus or the
// active window changed (the line coming up may take the activation, and a
// field or list that loses the focus checks or reads what it shows). A
// window that comes up during the wait is the user's window as outside one.
}  // namespace

bool HoldInAWait(WaitState& s, QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type == QEvent::Quit && watched == QCoreApplication::instance()) {
    // The application told to quit (the desktop's session ends): Qt would
    // close every window and end every loop in the middle of the wait.
    s.closes.HoldQuit();
    event->ignore();
    return true;
  }
  if (type == QEvent::Close) return HoldClose(s, watched, event);
  if (event->isInputEvent() || type == QEvent::InputMethod) return HoldInput(s, watched, event);
  // The window's request to paint is held, not only its widgets' paints: a
  // paint held inside the backing store's run leaves its place there blank
  // (the window's background) and that is put on the screen, a list's title
  // row and the rows a step changed, a button just released; with the request
  // held the screen keeps the window's last picture until the wait is over.
  const bool paint = type == QEvent::Paint || type == QEvent::UpdateRequest;
  const bool focus = type == QEvent::FocusIn || type == QEvent::FocusOut || type == QEvent::FocusAboutToChange;
  const bool activation =
      type == QEvent::WindowActivate || type == QEvent::WindowDeactivate || type == QEvent::ActivationChange;
  if (!paint && !focus && !activation) return false;
  if (!watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  QWidget* window = widget->window();
  if (window == s.LineWindow() || !s.Held(window)) return false;
  if (paint)
    Note(s.unpainted, window);
  else if (type == QEvent::FocusIn || type == QEvent::FocusOut)
    Note(s.untoldFocus, widget, type);
  else if (type == QEvent::WindowActivate || type == QEvent::WindowDeactivate)
    Note(s.untoldActivation, widget, type);
  return true;
}

namespace {

// Tells the widgets of the held windows what changed of the focus and the
// active window during the wait, as it stands now.
void TellFocus(const std::vector<std::pair<QPointer<QWidget>, QEvent::Type>>& focus,
               const std::vector<std::pair<QPointer<QWidget>, QEvent::Type>>& activation) {
  for (const auto& [w, type] : activation) {
    if (!w || w->isActiveWindow() != (type == QEvent::WindowActivate)) continue;
    QEvent news(type);
    QCoreApplication::sendEvent(w, &news);
    // The window told may have gone with the news.
    if (!w) continue;
    // Guarded before any is told: a widget told may delete another.
    std::vector<QPointer<QWidget>> all{w};
    for (QWidget* child : w->findChildren<QWidget*>()) all.emplace_back(child);
    for (const QPointer<QWidget>& child : all) {
      if (!child) continue;
      QEvent change(QEvent::ActivationChange);
      QCoreApplication::sendEvent(child, &change);
    }
  }
  for (const auto& [w, type] : focus) {
    if (!w || w->hasFocus() != (type == QEvent::FocusIn)) continue;
    QFocusEvent news(type, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(w, &news);
  }
}

}  // namespace

ServerWait::ServerWait() {
  if (WaitState* current = WaitState::Current(); current && current->waits > 0) {
    ++current->waits;
    return;
  }
  state_ = WaitState::Begin();
  WaitState& s = *state_;
  s.waits = 1;
  s.closeKey = 0;
  s.windows.clear();
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible()) s.windows.emplace_back(w);
  s.focusAtStart = QApplication::focusWidget();
  s.closes.BeginWait();
  // First among the application's filters, as the wait's input is taken
  // before anything else sees it.
  QCoreApplication::instance()->installEventFilter(&s);
}

ServerWait::~ServerWait() {
  WaitState& s = *WaitState::Current();
  if (--s.waits > 0) {
    // A wait begun inside this one outlives it (a waiting line hidden before
    // the wait inside it ends): the state stays for the wait that ends last,
    // which gives back what was held.
    static_cast<void>(state_.release());
    return;
  }
  s.windows.clear();
  // The user's closes first, all their steps: the work and the keys held for
  // the windows they take away go with them.
  s.closes.ActLater();
  // Each widget of a held window is asked to paint, not the window alone: the
  // window's own update leaves what its widgets' held paints emptied (a
  // list's title row and the rows a step moved) empty on the screen. The
  // window's held request to paint is made again: the one held is the one
  // the window waits for before it asks again.
  for (const QPointer<QWidget>& w : std::exchange(s.unpainted, {})) {
    if (!w) continue;
    w->update();
    for (QWidget* c : w->findChildren<QWidget*>()) c->update();
    QCoreApplication::postEvent(w, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
  }
  GiveBackAfterTheCloses(s);
  WaitState::End(state_ ? std::move(state_) : std::unique_ptr<WaitState>(&s));
}

void GiveBackAfterTheCloses(WaitState& s) {
  s.closesFirst = !s.closes.Empty();
  if (s.closesFirst) return;
  auto focus = std::exchange(s.untoldFocus, {});
  auto activation = std::exchange(s.untoldActivation, {});
  if (!focus.empty() || !activation.empty())
    PostOutsideServerWaits(QCoreApplication::instance(),
                           [focus = std::move(focus), activation = std::move(activation)] { TellFocus(focus, activation); });
  for (auto& [context, work] : std::exchange(s.work, {}))
    if (context) PostOutsideServerWaits(context, std::move(work));
  s.input.GiveBackLater();
}

bool WaitingOnServer() {
  const WaitState* current = WaitState::Current();
  return current && current->waits > 0;
}

void TurnWhileWaitingOnServer() {
  WaitState* s = WaitState::Current();
  if (!s) {
    QCoreApplication::processEvents(kWaitingTurn);
    return;
  }
  const bool outer = !s->turning;
  s->turning = true;
  QCoreApplication::processEvents(kWaitingTurn);
  if (!outer) return;
  s->turning = false;
  if (s->line) s->line->Turned();
  // Keys taken in this turn for a window that came up during the wait.
  s->input.GiveBackLater();
}

void PostOutsideServerWaits(QObject* context, std::function<void()> work) {
  QMetaObject::invokeMethod(
      context,
      [context, work = std::move(work)]() mutable {
        if (WaitingOnServer()) {
          WaitState::Current()->work.emplace_back(context, std::move(work));
          return;
        }
        work();
      },
      Qt::QueuedConnection);
}

void HeldAsAClose(QObject* control) { control->setProperty(kClosesItsWindow, true); }

bool ClosePending() {
  const WaitState* current = WaitState::Current();
  return current && current->closes.Pending();
}
