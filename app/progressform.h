#pragma once
// The progress window: shows how far a long loop on the user-interface thread
// has come and offers Cancel. The loop sets the gauge, processes pending events
// and reads `CancelPressed`; the window never blocks. The same window shows
// the waiting line while the thread waits on the archive server
// (app/serverwaitingline.h).

#include <QDialog>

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
