#pragma once
// The long-task window: keeps the user waiting, modally, while a worker thread
// runs, and closes itself once the thread has ended. It only polls the thread;
// whatever the worker produced is read by the caller afterwards.

#include <QDialog>
#include <functional>

class DbCreationHelper;
class QLabel;
class QThread;
class QTimer;
class TAnimate;

// A worker as the wait sees it: whether it has been started, how to start it,
// and whether it has ended. The worker stays its creator's.
struct LongTaskWorker {
  std::function<bool()> started;
  std::function<void()> start;
  std::function<bool()> finished;
};

class TLongTaskForm : public QDialog {
  Q_OBJECT
 public:
  TLongTaskForm(QWidget* owner, LongTaskWorker worker);

  QLabel* MsgLabel;
  TAnimate* Animate;
  QTimer* Timer;

  // Polls the worker every this many milliseconds.
  static constexpr int kPollIntervalMs = 100;

 public Q_SLOTS:
  // The wait is not the user's to end: Escape and closing do nothing.
  void reject() override {}

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void TimerTimer();

  LongTaskWorker worker_;
};

// Shows the long-task window over `owner` until the worker has ended, starting
// it when it has not been started yet.
void ShowLongTask(QWidget* owner, const LongTaskWorker& worker, const QString& message);
void ShowLongTask(QWidget* owner, QThread* thread, const QString& message);
void ShowLongTask(QWidget* owner, DbCreationHelper* helper, const QString& message);

// A short looped animation that tells the user the program is busy.
class TAnimate : public QWidget {
  Q_OBJECT
 public:
  explicit TAnimate(QWidget* parent = nullptr);
  void Start();
  void Stop();
  bool Active() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QTimer* frameTimer_;
  int frame_ = 0;
};
