#include "app/heldinput.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QShortcut>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <utility>
#include <vector>

#include "app/serverwait.h"
#include "app/waitstate.h"

namespace {

// Whether a window the user has not worked in (a box, a dialog) stands over `w`.
bool UnderAnotherWindow(const QWidget* w) {
  const QWidget* modal = QApplication::activeModalWidget();
  return modal && modal != w->window() && !modal->isAncestorOf(w);
}

bool Matches(const QList<QKeySequence>& sequences, const QKeySequence& typed) {
  for (const QKeySequence& sequence : sequences)
    if (sequence.matches(typed) == QKeySequence::ExactMatch) return true;
  return false;
}

}  // namespace

QObject* KeyCommand(QWidget* to, const QKeyEvent& press, const QEvent** asking) {
  // The widget first, as the shortcut map asks it: an editor that takes the
  // key (its Escape, its letters) keeps it from the window's commands.
  QKeyEvent probe(QEvent::ShortcutOverride, press.key(), press.modifiers(), press.text(), press.isAutoRepeat(),
                  press.count());
  probe.ignore();
  const QEvent* before = asking ? std::exchange(*asking, &probe) : nullptr;
  QCoreApplication::sendEvent(to, &probe);
  if (asking) *asking = before;
  if (probe.isAccepted()) return nullptr;
  const QKeySequence typed(QKeyCombination(press.modifiers() & ~Qt::KeypadModifier, Qt::Key(press.key())));
  // The commands nearest the widget first: its own and its parents', up to
  // its window's; then those of the window's other widgets.
  for (QWidget* w = to; w; w = w->isWindow() ? nullptr : w->parentWidget())
    for (QAction* a : w->actions())
      if (a->isEnabled() && Matches(a->shortcuts(), typed)) return a;
  QWidget* window = to->window();
  for (QAction* a : window->findChildren<QAction*>())
    if (a->isEnabled() && Matches(a->shortcuts(), typed)) return a;
  for (QShortcut* s : window->findChildren<QShortcut*>())
    if (s->isEnabled() && Matches(s->keys(), typed)) return s;
  return nullptr;
}

void HeldInput::Hold(QWidget* to, const QEvent& event, bool beforeTheWait) {
  keys_.push_back({to, std::unique_ptr<QEvent>(event.clone()), beforeTheWait});
}

bool HeldInput::GivenBack(const QEvent* event) const {
  if (!givenBack_) return false;
  return event == givenBack_ || (event->type() == QEvent::ShortcutOverride && !event->spontaneous());
}

void HeldInput::GiveBackLater() {
  if (due_ || keys_.empty()) return;
  due_ = true;
  QTimer::singleShot(0, QCoreApplication::instance(), [] {
    WaitState* state = WaitState::Current();
    if (!state) return;
    const WaitState::Step step(*state);
    state->input.due_ = false;
    state->input.GiveBack();
  });
}

void HeldInput::DropCommand(std::size_t at) {
  const auto* press = static_cast<const QKeyEvent*>(keys_[at].event.get());
  const QPointer<QWidget> to = keys_[at].to;
  const int code = press->key();
  keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(at));
  for (std::size_t i = at; i < keys_.size(); ++i) {
    if (keys_[i].to != to || keys_[i].event->type() != QEvent::KeyRelease) continue;
    const auto* release = static_cast<const QKeyEvent*>(keys_[i].event.get());
    if (release->key() != code || release->isAutoRepeat()) continue;
    keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(i));
    return;
  }
}

// One held key a turn, in the order typed, each to the widget it was typed
// into (or where a key before it moved the focus) as the user's key would
// reach it: once its window is the active one
// again, through the shortcut map, so that a command's key (Enter, F2,
// Ctrl+F, ...) gives its command and a plain key reaches the widget, whatever
// the one before it opened. The activation that went with the waiting line
// or a box is asked back for the window typed into. While a window the user
// had not seen when he typed (a box, a dialog) stands over a window, its
// keys wait for it to be answered, in their order; its command keys go (under
// that window they would reach the widget beneath as plain keys, and the
// command was meant for what he saw then). A key for a window that was
// closed meanwhile (the user's answer to the box closed it) goes with it.
// The keys of another window go on meanwhile. Keys that wait are tried again
// at the window system's next news (WaitState), at the end of the wait's
// turn or at the end of the wait.
void HeldInput::GiveBack() {
  const WaitState* state = WaitState::Current();
  if (state->turning) return;
  std::vector<const QWidget*> waiting;
  for (std::size_t i = 0; i < keys_.size();) {
    HeldKey& next = keys_[i];
    if (!next.to || !next.to->isVisible()) {
      keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    QWidget* window = next.to->window();
    if (std::find(waiting.begin(), waiting.end(), window) != waiting.end()) {
      ++i;
      continue;
    }
    // The keys typed before the wait ends come after the closes asked in it.
    bool wait = next.beforeTheWait && (WaitingOnServer() || state->closesFirst);
    if (!wait && UnderAnotherWindow(next.to)) {
      // Every command key held for the window goes; it was typed before the
      // window over it came.
      const std::size_t before = keys_.size();
      for (std::size_t j = i; j < keys_.size();) {
        HeldKey& k = keys_[j];
        if (k.to && k.to->window() == window && k.event->type() == QEvent::KeyPress &&
            KeyCommand(k.to, *static_cast<QKeyEvent*>(k.event.get()), &givenBack_))
          DropCommand(j);
        else
          ++j;
      }
      if (keys_.size() != before) continue;
      // Once that window has gone, the activation is asked afresh.
      if (activationAsked_ == window) activationAsked_ = nullptr;
      wait = true;
    } else if (!wait && !window->isActiveWindow()) {
      // Asked once each time the activation went nowhere (with the waiting
      // line, a box, or a window that came over this one and went). A window
      // that went as its activation came is nowhere too: the window system
      // may leave the activation on it after it is hidden.
      const QWidget* active = QApplication::activeWindow();
      if (active && active->isVisible()) {
        activationAsked_ = nullptr;
      } else if (activationAsked_ != window) {
        activationAsked_ = window;
        window->activateWindow();
      }
      wait = true;
    }
    if (wait) {
      waiting.push_back(window);
      ++i;
      continue;
    }
    const QPointer<QWidget> to = next.to;
    const std::unique_ptr<QEvent> key = std::move(next.event);
    keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(i));
    activationAsked_ = nullptr;
    GiveBackLater();
    const QPointer<QWidget> focusBefore = window->focusWidget();
    const QEvent* before = std::exchange(givenBack_, key.get());
    QCoreApplication::sendEvent(to, key.get());
    givenBack_ = before;
    FollowTheFocus(to, focusBefore);
    return;
  }
}

// The keys held for `from` were typed while it had the keyboard, and the
// focus stood still because the keys that would move it were held: once one
// given back moved it to another widget of the same window (Tab, Enter in a
// form, a command), the keys typed after it were meant for where it went.
// A focus that stood elsewhere before the key (the command's own code or a
// click moved it while the keys waited) was not moved by it: the keys stay
// with the widget they were typed into. The focus gone to another window (a
// dialog the key opened) moves nothing: those keys wait for that window, for
// the widget they were typed into.
void HeldInput::FollowTheFocus(const QPointer<QWidget>& from, const QPointer<QWidget>& before) {
  if (!from) return;
  QWidget* now = from->window()->focusWidget();
  if (!now || now == from || now == before || !now->isVisible()) return;
  for (HeldKey& k : keys_)
    if (k.to == from) k.to = now;
}

bool HeldInput::BehindHeldKeys(const QWidget* window) const {
  for (const HeldKey& k : keys_) {
    if (!k.to || !k.to->isVisible()) continue;
    if (k.to->window() == window) return true;
    if (!UnderAnotherWindow(k.to) && k.to->window()->isActiveWindow()) return true;
  }
  return false;
}

bool HeldInput::KeepBehind(QObject* watched, QEvent* event) {
  if (keys_.empty()) return false;
  const QEvent::Type type = event->type();
  const bool key = type == QEvent::KeyPress || type == QEvent::KeyRelease || type == QEvent::ShortcutOverride;
  // The window system's keys come spontaneous; an input method's text is
  // sent to the widget with the keyboard.
  if (key ? !event->spontaneous() : (type != QEvent::InputMethod || GivenBack(event))) return false;
  QWidget* window = WindowOfEvent(watched);
  if (!window || !BehindHeldKeys(window)) return false;
  if (type == QEvent::ShortcutOverride) {
    // Taken as a key for its widget, as in a wait: the shortcut map sees it
    // when it is given back.
    event->accept();
    return true;
  }
  QWidget* to = watched->isWidgetType() ? static_cast<QWidget*>(watched) : QApplication::focusWidget();
  if (!to || to->window() != window) to = window->focusWidget();
  if (!to) to = window;
  Hold(to, *event, true);
  GiveBackLater();
  return true;
}
