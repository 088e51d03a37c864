#pragma once
// The progress window: shows how far a long loop on the user-interface thread
// has come and offers Cancel. The loop sets the gauge, processes pending events
// and reads `CancelPressed`; the window never blocks. The same window shows
// the waiting line while the thread waits on the archive server
// (ServerWaitingLine; the wait itself is app/serverwait.h).

#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "app/serverwait.h"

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
  void paintEvent(QPaintEvent* event) override;

 private:
  void SBCancelClick();
  void Arrange();
};

// The progress window of the run, created at start-up; null before.
extern TProgressForm* ProgressForm;

// The progress window's line while the user-interface thread waits on the
// archive server `server`: "Соединение с сервером архива %1..." for a
// connection (which takes a greeting's timeout on a silent host), "Ожидание
// ответа сервера архива %1..." for any other call, over a busy gauge that
// moves at each turn of the wait (a wait has no measure). Shown at once and painted
// before the wait begins; nothing is shown for an empty `server` (a local
// archive). The run's progress window is used, or a window of its own before
// it exists (start-up); a progress window that shows a long command's
// progress says what it waits for meanwhile and is given back its own line
// afterwards. It goes with the object, at Hide, or before the next box:
// whatever shows a box first calls EndServerWaiting. A wait on the server is
// under way (ServerWait) from the object's making until it goes or Hide.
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
  // A turn of the wait has come: the line's busy gauge moves on.
  void Turned();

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
  int restoreGauge_ = 0;
  bool restoreNoActivation_ = false;
  // The window's own frame, given back once the line alone has gone.
  Qt::WindowFlags restoreFlags_;
};

// Whether a waiting line shows now.
bool WaitingLineShows();

// Hides the waiting line that shows now, if any: the program has stopped
// waiting and says what came of it.
void EndServerWaiting();
