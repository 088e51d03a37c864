// The long-task, progress and about windows.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <atomic>

#include "app/aboutbox.h"
#include "app/longtaskform.h"
#include "app/modalresult.h"
#include "app/progressform.h"
#include "apptestsupport.h"

namespace {

// A worker that stays busy for ms_ milliseconds and then ends. `ran` is atomic because the worker
// thread writes it while the test's thread may read it.
class Sleeper : public QThread {
 public:
  explicit Sleeper(int ms) : ms_(ms) {}
  std::atomic<bool> ran{false};

 protected:
  void run() override {
    ran = true;
    msleep(static_cast<unsigned long>(ms_));
  }

 private:
  int ms_;
};

class SmallWindows : public ::testing::Test {
 protected:
  void SetUp() override { TestApp(); }
};

TEST_F(SmallWindows, LongTaskStartsAWaitingWorkerAndClosesWhenItEnds) {
  Sleeper worker(300);
  QElapsedTimer clock;
  clock.start();
  // The worker is handed over unstarted, so `ran` can only come from the call starting it, and an
  // elapsed time of at least 300 ms shows that the call held until the sleep was over.
  ShowLongTask(nullptr, &worker, "Работаем");
  EXPECT_TRUE(worker.ran);
  EXPECT_TRUE(worker.isFinished());
  EXPECT_GE(clock.elapsed(), 300);
}

TEST_F(SmallWindows, LongTaskWithAnEndedWorkerClosesAtTheFirstTick) {
  Sleeper worker(0);
  worker.start();
  ASSERT_TRUE(worker.wait(5000));
  int ticksSeen = 0;
  // The window polls: it is up for one interval, not zero and not forever.
  QTimer probe;
  // The probe's ticks are delivered by the event loop that runs while the window is up, so one
  // tick that finds the form as the active modal widget proves it was shown although its worker
  // had already ended.
  QObject::connect(&probe, &QTimer::timeout, [&] {
    if (qobject_cast<TLongTaskForm*>(QApplication::activeModalWidget())) ++ticksSeen;
  });
  probe.start(10);
  ShowLongTask(nullptr, &worker, "x");
  probe.stop();
  EXPECT_GE(ticksSeen, 1);
  EXPECT_TRUE(worker.isFinished());
}

TEST_F(SmallWindows, LongTaskCannotBeClosedByTheUser) {
  Sleeper worker(400);
  bool stillUp = false;
  // Set before the blocking call, to fire inside it. At 100 ms the worker still has about 300 ms
  // to go, so a window missing by then was closed by Escape or close(), not by the worker's end.
  QTimer::singleShot(100, [&] {
    QWidget* w = QApplication::activeModalWidget();
    ASSERT_NE(w, nullptr);
    QTest::keyClick(w, Qt::Key_Escape);
    w->close();
    QCoreApplication::processEvents();
    stillUp = QApplication::activeModalWidget() == w && w->isVisible();
  });
  ShowLongTask(nullptr, &worker, "x");
  EXPECT_TRUE(stillUp);
  EXPECT_TRUE(worker.isFinished());
}

TEST_F(SmallWindows, LongTaskWidthFollowsTheMessage) {
  struct Case {
    QString message;
    bool wide;
  };
  const Case cases[] = {{"x", false}, {QString(120, QChar('W')), true}};
  for (const auto& c : cases) {
    Sleeper worker(150);
    int width = 0, animateWidth = 0, labelWidth = 0, textWidth = 0;
    // The sizes are read while the form is up, well inside the worker's 150 ms. A failed ASSERT
    // leaves only this lambda; the widths then stay 0 and the width checks below fail too.
    QTimer::singleShot(50, [&] {
      auto* form = qobject_cast<TLongTaskForm*>(QApplication::activeModalWidget());
      ASSERT_NE(form, nullptr);
      width = form->width();
      animateWidth = form->Animate->width();
      labelWidth = form->MsgLabel->width();
      textWidth = form->fontMetrics().horizontalAdvance(c.message);
      EXPECT_TRUE(form->Animate->Active());
    });
    ShowLongTask(nullptr, &worker, c.message);
    if (c.wide) {
      EXPECT_EQ(labelWidth, textWidth);
      EXPECT_EQ(width, textWidth + 36);
    } else {
      EXPECT_EQ(width, 233);
      EXPECT_GE(width, animateWidth);
    }
  }
}

TEST_F(SmallWindows, ProgressCancelIsSeenByABusyLoop) {
  TProgressForm form;
  form.ShowProgress("Идет экспорт архива ...", true);
  EXPECT_TRUE(form.isVisible());
  EXPECT_TRUE(form.SBCancel->isVisible());
  EXPECT_FALSE(form.CancelPressed);
  EXPECT_EQ(form.ProgressBar1->value(), 0);

  // The click is delivered only when the loop below calls processEvents(), as a busy caller of the
  // form would.
  QTimer::singleShot(50, form.SBCancel, [&] { QTest::mouseClick(form.SBCancel, Qt::LeftButton); });
  int done = 0;
  QElapsedTimer clock;
  clock.start();
  // A round sleeps at least 2 ms, so 1000 rounds take 2 s or more and the click due at 50 ms lands
  // long before; the 5 s limit ends a run that is merely slow.
  for (; done < 1000 && !form.CancelPressed && clock.elapsed() < 5000; ++done) {
    form.ProgressBar1->setValue(done / 10);
    QThread::msleep(2);
    QCoreApplication::processEvents();
  }
  EXPECT_TRUE(form.CancelPressed);
  EXPECT_LT(done, 1000);
  form.hide();

  // Showing again clears the flag and the gauge; Cancel can be left out.
  form.ShowProgress("Идет вычисление показателей...", false);
  EXPECT_FALSE(form.CancelPressed);
  EXPECT_EQ(form.ProgressBar1->value(), 0);
  EXPECT_FALSE(form.SBCancel->isVisible());
  form.hide();
}

TEST_F(SmallWindows, ProgressWidthFollowsTheTitle) {
  TProgressForm form;
  form.ShowProgress("x", false);
  // A short title leaves the width at its floor of 320 plus 30; a longer one replaces the 320 with
  // its own text width.
  EXPECT_EQ(form.width(), 320 + 30);
  QString longTitle(100, QChar('W'));
  form.ShowProgress(longTitle, false);
  EXPECT_EQ(form.width(), form.Title->fontMetrics().horizontalAdvance(longTitle) + 30);
  form.hide();
}

TEST_F(SmallWindows, AboutBoxKeysAndTexts) {
  const std::pair<Qt::Key, int> keys[] = {{Qt::Key_Escape, mrCancel}, {Qt::Key_Return, mrOk}};
  for (auto [key, expected] : keys) {
    TAboutBox box(nullptr);
    EXPECT_EQ(box.windowTitle(), QString::fromUtf8("О программе"));
    EXPECT_EQ(box.ProductName->text(), QString::fromUtf8("ЗЕЛМОРА-8"));
    EXPECT_EQ(box.size(), QSize(477, 450));
    // `key = key` is needed because C++17 does not let a lambda capture a structured binding by
    // its bare name.
    QTimer::singleShot(20, &box, [&box, key = key] { QTest::keyClick(&box, key); });
    EXPECT_EQ(box.exec(), expected);
  }
}

}  // namespace
