#pragma once
// The progress window: shows how far a long loop on the user-interface thread
// has come and offers Cancel. The loop sets the gauge, processes pending events
// and reads `CancelPressed`; the window never blocks.

#include <QDialog>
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

// The progress window's line "Соединение с сервером архива %1..." while the
// user-interface thread waits on the archive server `server` (a connection
// that takes a greeting's timeout on a silent host), shown at once and
// painted before the wait begins. Nothing is shown for an empty `server` (a
// local archive). The run's progress window is used, or a window of its own
// before it exists (start-up). It goes with the object, at Hide, or before
// the next box: whatever shows a box first calls EndServerWaiting.
class ServerWaitingLine {
 public:
  explicit ServerWaitingLine(const std::string& server);
  ~ServerWaitingLine();
  ServerWaitingLine(const ServerWaitingLine&) = delete;
  ServerWaitingLine& operator=(const ServerWaitingLine&) = delete;
  void Hide();

 private:
  std::unique_ptr<TProgressForm> own_;
  TProgressForm* form_ = nullptr;
  bool waiting_ = false;
};

// Whether the user-interface thread is inside a wait on the archive server:
// the waiting line lets the thread's events run so that it shows, and work
// they start (a window following the archive) must not use the data module
// halfway through its connection; it is done after the wait.
bool WaitingOnServer();

// Hides the waiting line that shows now, if any: the program has stopped
// waiting and says what came of it.
void EndServerWaiting();
