#pragma once
// No window of a test waits for an answer that never comes. A modal window
// that stands too long (the flow went another way than the test drives, and
// nothing answers it), or a question that comes back again and again because
// whatever answers it always gives the same answer (a "Повтор" that never
// connects), fails the test that is running, naming the window and its text,
// and is closed as its escape button closes it: the program's loop goes on
// and the test ends with its failure, long before the run's own bound
// (testenv.sh) ends it with nothing but stacks. It watches every window of the
// process from the moment the application object is made, the start's boxes
// before the main window included, whether or not the test answers windows.
//
// Windows that close by themselves (the progress windows of a long command or
// of a wait on the server) are left to that bound.

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace z8test {

class StandingWindows : public QObject {
 public:
  // Watches from now on; once per process, after the application object is made.
  static StandingWindows& Install() {
    static StandingWindows* watcher = new StandingWindows(QCoreApplication::instance());
    return *watcher;
  }

  // How long a window may stand, and a question come back, before it fails
  // the test: three minutes, far beyond any answer a test waits for on a
  // loaded machine, and a third of the run's own bound at most, so that the
  // failure comes first.
  static int BoundMs() {
    if (boundForCheckMs_ > 0) return boundForCheckMs_;
    int ms = 180000;
    if (const char* hang = std::getenv("Z8_TEST_HANG_S")) {
      const int s = std::atoi(hang);
      if (s > 0) ms = std::min(ms, s * 1000 / 3);
    }
    return ms;
  }
  // A self-test's seam: the bound in milliseconds until set back to 0.
  static void SetBoundForCheckMs(int ms) { boundForCheckMs_ = ms; }

  // Whether `window` is being closed here: an answerer of the test leaves it alone.
  bool Closing(const QWidget* window) const { return window && (window == closing_ || window == endingLast_); }

  // The modal windows shown in the test under way, their words, in order.
  const QStringList& Met() const { return met_; }

  // A message box's words (text, the further text and the details), a
  // dialog's title and labels.
  static QString Words(const QWidget* window) {
    if (const auto* box = qobject_cast<const QMessageBox*>(window)) {
      QString words = box->text();
      if (!box->informativeText().isEmpty()) words += " / " + box->informativeText();
      if (!box->detailedText().isEmpty()) words += " (details: " + box->detailedText() + ")";
      return words;
    }
    if (const auto* input = qobject_cast<const QInputDialog*>(window)) return input->labelText();
    QStringList labels;
    for (const QLabel* label : window->findChildren<QLabel*>())
      if (label->isVisible() && !label->text().isEmpty() && labels.size() < 6) labels << label->text();
    return labels.join(" / ");
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Show) return false;
    auto* window = qobject_cast<QWidget*>(watched);
    if (!window || !window->isWindow() || window->windowModality() == Qt::NonModal || ClosesByItself(window))
      return false;
    NoteTest();
    // A window closed here before and shown again is the test's to answer once more.
    closing_ = nullptr;
    endingLast_ = nullptr;
    const QString question = Question(window);
    met_ << Name(window) + ": " + Words(window);
    if (question != question_) {
      question_ = question;
      asked_ = 0;
      askedSince_.start();
      ending_ = false;
    }
    ++asked_;
    if (ending_) {
      // Answered again after the failure below: closed at once.
      endingLast_ = window;
      Dismiss(window, true);
    } else if (asked_ >= kAskedAgain && askedSince_.elapsed() > BoundMs()) {
      ADD_FAILURE() << "the question " << Name(window).toStdString() << " \"" << Words(window).toStdString()
                    << "\" came " << asked_ << " times in " << askedSince_.elapsed() / 1000
                    << " s, answered each time the same way, and is closed as its escape button closes it"
                    << MetText();
      ending_ = true;
      endingLast_ = window;
      Dismiss(window, true);
    }
    // Shown before the first poll sees it: it stands from now.
    return false;
  }

 private:
  // A question comes back this often, for longer than the bound, before it
  // counts as never answered: the cases of a test that each meet the same
  // box once are not that.
  static constexpr int kAskedAgain = 10;
  // Once a window has failed the test, the flow has gone astray: the windows
  // that follow in that test are closed after this.
  static constexpr int kAfterFailureMs = 5000;

  explicit StandingWindows(QObject* parent) : QObject(parent) {
    QCoreApplication::instance()->installEventFilter(this);
    timer_.setInterval(50);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
    timer_.start();
  }

  static bool ClosesByItself(const QWidget* window) {
    return window->inherits("TProgressForm") || window->inherits("TLongTaskForm");
  }
  static QString Name(const QWidget* window) {
    QString name = QString::fromLatin1(window->metaObject()->className());
    if (!window->objectName().isEmpty()) name += " \"" + window->objectName() + "\"";
    if (!window->windowTitle().isEmpty()) name += " (" + window->windowTitle() + ")";
    return name;
  }
  static QString Question(const QWidget* window) { return Name(window) + "\n" + Words(window); }
  std::string MetText() const {
    const qsizetype from = std::max<qsizetype>(0, met_.size() - 8);
    return "; the windows met in this test" + std::string(from > 0 ? " (the last 8)" : "") + ": " +
           met_.mid(from).join(" | ").toStdString();
  }

  // A new test starts with nothing met and no bound shortened.
  void NoteTest() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
    if (test == test_) return;
    test_ = test;
    met_.clear();
    failed_ = false;
    question_.clear();
    asked_ = 0;
    ending_ = false;
  }

  void Poll() {
    NoteTest();
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && ClosesByItself(modal)) modal = nullptr;
    if (modal != standing_) {
      standing_ = modal;
      tries_ = 0;
      standingSince_.start();
      return;
    }
    if (!modal) return;
    const int bound = failed_ ? std::min(BoundMs(), kAfterFailureMs) : BoundMs();
    if (standingSince_.elapsed() <= bound) return;
    ADD_FAILURE() << "the modal window " << Name(modal).toStdString() << " \"" << Words(modal).toStdString()
                  << "\" stood " << standingSince_.elapsed() / 1000 << " s unanswered and is closed" << MetText();
    failed_ = true;
    Dismiss(modal, tries_ == 0);
    ++tries_;
    standingSince_.start();
  }

  // Closes `window` as its escape button does (a message box's reject
  // button: "Отмена", "Прервать"), or, when asked to or it has none, rejects it.
  void Dismiss(QWidget* window, bool escape) {
    closing_ = window;
    if (auto* box = qobject_cast<QMessageBox*>(window); box && escape) {
      QAbstractButton* button = box->escapeButton();
      for (QMessageBox::ButtonRole role : {QMessageBox::RejectRole, QMessageBox::NoRole})
        for (QAbstractButton* b : box->buttons())
          if (!button && box->buttonRole(b) == role) button = b;
      if (!button && box->buttons().size() == 1) button = box->buttons().first();
      if (button) {
        QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
        return;
      }
    }
    if (auto* dialog = qobject_cast<QDialog*>(window))
      QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
    else
      QMetaObject::invokeMethod(window, "close", Qt::QueuedConnection);
  }

  inline static int boundForCheckMs_ = 0;
  QTimer timer_;
  std::string test_;
  QStringList met_;
  bool failed_ = false;
  QPointer<QWidget> standing_;
  QElapsedTimer standingSince_;
  int tries_ = 0;
  QPointer<QWidget> closing_;
  QPointer<QWidget> endingLast_;
  QString question_;
  int asked_ = 0;
  QElapsedTimer askedSince_;
  bool ending_ = false;
};

}  // namespace z8test
