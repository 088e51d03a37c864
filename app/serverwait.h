#pragma once
// A wait of the user-interface thread on the archive server, and the
// program's questions about it. While the thread waits it turns only through
// TurnWhileWaitingOnServer, and what would use the data module halfway through
// what the thread waits for is held: the program's own work (its timers, what
// PostOutsideServerWaits posted), and, of the windows that were there when the
// wait began, the painting (their lists read the archive), the news of a focus
// or an active window that changed, what the user types into them and the
// closes he asks for. A window that comes up during the wait (the waiting
// line, a box that says what came of it, a dialog) is painted and takes the
// focus and its keys at once; a held window keeps its last picture on the
// screen meanwhile. What was held is given back once the last wait ends, in
// this order: the user's closes (app/heldcloses.h), each a step a turn, and
// the paints of the held windows; once the closes have all acted, the focus
// news, the held work, and the keys in the order typed (app/heldinput.h), so
// that what was held for a window a close took away goes with it.

#include <QObject>
#include <functional>
#include <memory>

class WaitState;

// A wait of the user-interface thread on the archive server, for as long as
// the object lives (waits one in the other count as one, in whatever order
// they end: the first owns the wait's state, app/waitstate.h, and leaves it
// to a wait begun inside it that outlives it).
class ServerWait {
 public:
  ServerWait();
  ~ServerWait();
  ServerWait(const ServerWait&) = delete;
  ServerWait& operator=(const ServerWait&) = delete;

 private:
  std::unique_ptr<WaitState> state_;
};

// Whether the user-interface thread is inside a wait on the archive server.
bool WaitingOnServer();

// One turn of the user-interface thread's events inside a wait on the server:
// the window system's (the waiting line's showing and painting), never timers
// or the sockets the program listens on; the user's input is taken and held
// for after the wait (see ServerWait).
void TurnWhileWaitingOnServer();

// Posts `work` to `context` (an object of the user-interface thread): it runs
// on a turn of the event loop outside any wait on the server, after that wait
// when it comes during one; never once `context` is gone. For the program's
// posted work that reads the archive or shows a box.
void PostOutsideServerWaits(QObject* context, std::function<void()> work);

// Marks `control` as its window's "Выход" (the button or the action, with its
// shortcut): clicked or typed into a window held by a wait on the server, it
// is held as a close of that window, as the window system's close is. Its key
// is a close only where the shortcut map would give it: a widget that takes
// the key as its own (an editor's Escape) is given the key instead.
void HeldAsAClose(QObject* control);

// Whether a close that the user asked for during a wait on the server is
// still to be acted on (app/heldcloses.h says when and how). A command that
// waited opens no window more while a close is pending.
bool ClosePending();
