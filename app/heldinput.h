#pragma once
// What the user typed while the interface thread waited on the archive
// server: each key (and an input method's text) for the widget it was typed
// into, or where a key given back before it moved the focus in its window,
// in the order typed, after the closes asked in the wait, and what he types
// after the wait while some are still held, behind them. Given back one a
// turn of the event loop, in that order, each once its window is the active
// one again and no window he had not seen when he typed (a box, a dialog)
// stands over it; a command's key
// gives its command, or goes when such a window came over the window it was
// typed into; a key whose widget or window has gone goes with it. What the
// keys wait for comes as the window system's news (a window activated,
// shown, exposed, hidden), never by looking again and again.
// Part of the wait's state (app/waitstate.h).

#include <QPointer>
#include <cstddef>
#include <deque>
#include <memory>

class QEvent;
class QKeyEvent;
class QObject;
class QWidget;

// What the shortcut map would make of the key press `press` typed into `to`:
// null when the widget takes the key as its own (it accepts the
// ShortcutOverride that Qt asks it first: an editor's Escape, a field's
// letters) or when no enabled action or shortcut of `to`'s window has that
// key; else that command (the one nearest `to` when several have it).
// `asking` notes the question while it is asked, so that the wait's filters
// let it through.
QObject* KeyCommand(QWidget* to, const QKeyEvent& press, const QEvent** asking = nullptr);

class HeldInput {
 public:
  // Holds a copy of `event` for `to`, behind the keys held before it. A key
  // typed into a window that was there before the wait is given back once
  // no wait is under way (`beforeTheWait`), others once the wait's turn ends.
  void Hold(QWidget* to, const QEvent& event, bool beforeTheWait);
  bool Empty() const { return keys_.empty(); }

  // Whether `event` is the program's own: a held key given back now, or the
  // question Qt asks its widget (sent, not from the window system) before the
  // shortcut map sees it.
  bool GivenBack(const QEvent* event) const;
  // The question whether a widget takes a key, asked now (KeyCommand).
  const QEvent** Asking() { return &givenBack_; }

  // Outside waits while keys are held: a key from the window system (or an
  // input method's text) for a window whose keys are held, or while a held
  // key could be given back, is held behind them. A window that came over
  // the held keys' windows takes its own keys at once. True when taken.
  bool KeepBehind(QObject* watched, QEvent* event);

  // Gives back the next key that can be, on a later turn of the event loop.
  void GiveBackLater();

 private:
  struct HeldKey {
    QPointer<QWidget> to;
    std::unique_ptr<QEvent> event;
    bool beforeTheWait;
  };
  void GiveBack();
  // After a key given back to `from`, whose window's focus stood at
  // `before`: the keys held for it go where the key moved that focus.
  void FollowTheFocus(const QPointer<QWidget>& from, const QPointer<QWidget>& before);
  bool BehindHeldKeys(const QWidget* window) const;
  // Drops the held command key at `at` and the release of it that follows.
  void DropCommand(std::size_t at);

  std::deque<HeldKey> keys_;
  // The held key given back now, or the question asked of its widget.
  const QEvent* givenBack_ = nullptr;
  // The window whose activation was asked for a held key.
  QPointer<QWidget> activationAsked_;
  bool due_ = false;
};
