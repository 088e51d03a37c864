#pragma once
// The closes the user asked for while the interface thread waited on the
// archive server (a held window's title bar, the window manager's keys, its
// "Выход"), and a quit the application was told meanwhile (the desktop's
// session ends). None acts in the middle of a wait. Once the last wait is
// over they are acted on in the order asked, one step a turn of the event
// loop: the windows that came over a window since (a box that says what came
// of the wait, a window of the command) are closed first as their own close
// closes them; a window that refuses its close keeps it and ends the user's
// close there; the quit is told again after the closes. A window halfway
// shown (a wait in its show event) postpones a step until the window system
// says something changed, never longer than a few seconds.
// Part of the wait's state (app/waitstate.h).

#include <QPointer>
#include <cstddef>
#include <deque>

class QWidget;

class HeldCloses {
 public:
  // A wait begins: a close asked in it is held once, after those held before.
  void BeginWait() { fromThisWait_ = closes_.size(); }
  void Hold(QWidget* window);
  void HoldQuit() { quit_ = true; }
  // Whether a close or a quit is still to be acted on.
  bool Pending() const;
  bool Empty() const { return closes_.empty() && !quit_; }

  // Acts on the next step on a later turn outside any wait.
  void ActLater();
  // The window system's news: a step that a window halfway shown postponed
  // is taken again.
  void News();

 private:
  void Act();
  // Postpones the step for a window halfway shown; false once it has waited
  // for one as long as it may.
  bool Postpone();

  std::deque<QPointer<QWidget>> closes_;
  std::size_t fromThisWait_ = 0;
  bool quit_ = false;
  bool due_ = false;
  // A step waits for a window halfway shown; the wait's count, and whether
  // it has waited as long as it may.
  bool postponed_ = false;
  unsigned postponements_ = 0;
  bool overdue_ = false;
};
