#pragma once
// The progress window: shows how far a long loop on the user-interface thread
// has come and offers Cancel. The loop sets the gauge, processes pending events
// and reads `CancelPressed`; the window never blocks.

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

class TProgressForm : public QDialog {
  Q_OBJECT
 public:
  explicit TProgressForm(QWidget* parent = nullptr);

  // Sets the title, shows Cancel when asked, shows the window and lets it paint.
  void ShowProgress(const QString& title, bool showCancel);
  // As ShowProgress, without turning the event loop.
  void Present(const QString& title, bool showCancel);
  // Places the window where the user looks: across the middle of the main
  // window, a quarter down, wholly inside it (and inside the screen's area
  // that windows may take); without the main window on the screen, so in the
  // screen's available area. Done as it is shown, and as its line changes.
  void Place();

  QLabel* Title;
  QProgressBar* ProgressBar1;
  QPushButton* SBCancel;
  // Set when the user pressed Cancel; cleared each time the window is shown.
  bool CancelPressed = false;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void SBCancelClick();
  void Arrange();
};

// The progress window of the run, created at start-up; null before.
extern TProgressForm* ProgressForm;

// The progress window's line while the user-interface thread waits on the
// archive server `server`: "Соединение с сервером архива %1..." for a
// connection (which takes a greeting's timeout on a silent host), "Ожидание
// ответа сервера архива %1..." for any other call. Shown at once and painted
// before the wait begins; nothing is shown for an empty `server` (a local
// archive). The run's progress window is used, or a window of its own before
// it exists (start-up); a progress window that shows a long command's
// progress says what it waits for meanwhile and is given back its own line
// afterwards. It goes with the object, at Hide, or before the next box:
// whatever shows a box first calls EndServerWaiting. A wait on the server is
// under way (ServerWait) for as long as the object lives.
class ServerWait;

class ServerWaitingLine {
 public:
  enum class For { Connection, Answer };
  explicit ServerWaitingLine(const std::string& server, For what = For::Connection);
  ~ServerWaitingLine();
  ServerWaitingLine(const ServerWaitingLine&) = delete;
  ServerWaitingLine& operator=(const ServerWaitingLine&) = delete;
  void Hide();

 // The window that shows the line; null when none.
  QWidget* Window() const;

 private:
  friend void EndServerWaiting();
  void Close();
  std::unique_ptr<ServerWait> wait_;
  std::unique_ptr<TProgressForm> own_;
  TProgressForm* form_ = nullptr;
  // The progress window's own line, given back at Close.
  bool restore_ = false;
  QString restoreTitle_;
  bool restoreCancel_ = false;
  bool restoreNoActivation_ = false;
};

// A wait of the user-interface thread on the archive server, for as long as
// the object lives (waits one in the other count as one). Meanwhile the thread
// turns only through TurnWhileWaitingOnServer, and what would use the data
// module halfway through what the thread waits for is held: the program's own
// work (its timers, what PostOutsideServerWaits posted), and, of the windows
// that were there when the wait began, the painting (their lists read the
// archive), the news of a focus or an active window that changed, and what
// the user types into them. A window that comes up during the wait (the
// waiting line, a box that says what came of it, a dialog) is painted and
// takes the focus and its keys at once. What was held is given back once the
// last wait ends: held work runs, held windows are painted, their widgets are
// told where the focus is now, and each key the user typed (an input method's
// text too) reaches the widget it was typed into, in the order typed and
// before any he types after the wait, once its window is the active one again
// and no window that came since stands over it (never a box the user had not
// seen when he typed); a command's key gives its command, or goes when such a
// window came over the window it was typed into.
// A close he asks for a held window is held and acted on after the last
// wait (ClosePending).
class ServerWait {
 public:
  ServerWait();
  ~ServerWait();
  ServerWait(const ServerWait&) = delete;
  ServerWait& operator=(const ServerWait&) = delete;
};

// Whether the user-interface thread is inside a wait on the archive server.
bool WaitingOnServer();

// Whether a waiting line shows now.
bool WaitingLineShows();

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

// Hides the waiting line that shows now, if any: the program has stopped
// waiting and says what came of it.
void EndServerWaiting();

// Marks `control` as its window's "Выход" (the button or the action, with its
// shortcut): clicked or typed into a window held by a wait on the server, it
// is held as a close of that window, as the window system's close is.
void HeldAsAClose(QObject* control);

// Whether a close that the user asked for during a wait on the server is
// still to be acted on. A close of a window the wait held (its title bar's,
// the window manager's keys, its "Выход") never acts in the middle of the
// wait: it is acted on once the last wait is over, one step a turn of the
// event loop, the windows that came over it since (a box that says what came
// of the wait, a window of the command) closed first as their own close
// closes them (a box takes its Escape answer); a window that refuses its
// close keeps it and ends the user's close there. A quit the application is
// told meanwhile (the desktop's session ends) is held so too, and told again
// after those closes. A command that waited opens no window more while a
// close is pending.
bool ClosePending();
