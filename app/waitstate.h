#pragma once
// The state of the user-interface thread's wait on the archive server, in one
// object: what the wait holds while it lasts (the windows there at its start,
// their paints, their focus and activation news, the program's posted work)
// and what it gives back after it (the user's keys, his closes and a quit).
// The first ServerWait makes it and owns it (and leaves it to a wait begun
// inside it that ends later); it goes with the last wait to end, or, when
// keys or closes are still to be given back then, as soon as the last of
// them is; a wait that begins meanwhile takes it over, so that what is typed
// and closed in it comes after what is still held. Used by the wait's own
// units (serverwait, heldinput, heldcloses, the waiting line); the program
// asks its questions through app/serverwait.h.

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app/heldcloses.h"
#include "app/heldinput.h"

class QWidget;
class ServerWaitingLine;

class WaitState : public QObject {
 public:
  // The state there is now; null outside waits once all was given back.
  static WaitState* Current();
  // The outermost wait begins: the state of an earlier wait that still gives
  // back is taken over, else a new one is made. The caller owns it.
  static std::unique_ptr<WaitState> Begin();
  // The last wait has ended and gives back what it held: the state goes
  // now, or once its keys and closes are given back.
  static void End(std::unique_ptr<WaitState> state);
  ~WaitState() override;

  // A step of giving back (a key, a close) under way, for as long as the
  // object lives: what the step gives may run a wait of its own, whose end
  // leaves the state to the step. At its end the state goes if all that was
  // held is given back and no wait is under way.
  class Step {
   public:
    explicit Step(WaitState& state) : state_(state) { ++state_.stepping_; }
    ~Step() {
      --state_.stepping_;
      state_.GoIfDone();
    }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

   private:
    WaitState& state_;
  };

  // ServerWaits under way, one in the other where a wait asks again.
  int waits = 0;
  // Inside a turn of a wait (TurnWhileWaitingOnServer).
  bool turning = false;
  // The waiting line that shows now; null when none does.
  ServerWaitingLine* line = nullptr;
  QWidget* LineWindow() const;

  // The windows there at the outermost wait's start, and the widget that had
  // the keyboard then.
  std::vector<QPointer<QWidget>> windows;
  QPointer<QWidget> focusAtStart;
  // Windows whose paints were held.
  std::vector<QPointer<QWidget>> unpainted;
  // The last news of the focus or the activation that each widget was not told.
  std::vector<std::pair<QPointer<QWidget>, QEvent::Type>> untoldFocus;
  std::vector<std::pair<QPointer<QWidget>, QEvent::Type>> untoldActivation;
  // The program's posted work that came during the wait, for after it.
  std::vector<std::pair<QPointer<QObject>, std::function<void()>>> work;
  // A key whose press was taken as a close: its release goes with it.
  int closeKey = 0;
  // The last wait has ended with closes still to act on: the focus news, the
  // work and the keys held wait for them (GiveBackAfterTheCloses).
  bool closesFirst = false;

  HeldInput input;
  HeldCloses closes;

  // Whether `window` was there at the outermost wait's start.
  bool Held(const QWidget* window) const;

 protected:
  // Inside a wait, holds what it holds (HoldInAWait); outside, keeps what
  // the user types behind held keys; at any time, takes the window system's
  // news as the moment to give back what waits for it.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  WaitState();
  void GoIfDone();
  bool owned_ = true;
  int stepping_ = 0;
};

// Inside a wait: holds `event` when the wait holds it (app/serverwait.cpp);
// true when held.
bool HoldInAWait(WaitState& s, QObject* watched, QEvent* event);

// Once the closes the user asked in the wait are all done (at once when there
// are none), tells the held focus news and gives back the held work and the
// keys (app/serverwait.cpp): a close takes a step a turn, and what was held
// for a window that a later step takes away goes with it, never between.
void GiveBackAfterTheCloses(WaitState& s);

// The top-level widget an input event is aimed at (through its platform
// window or one of its widgets); null for anything else.
QWidget* WindowOfEvent(QObject* watched);
