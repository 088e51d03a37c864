// Waiting for what a window test checks. Activation and focus reach a window
// through the platform's event queue, which a loaded machine delivers late; a
// test that reads them at once passes on a quiet machine and fails on a busy
// one. These wait (up to `timeoutMs`) for the state and say whether it came.
#pragma once

#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>
#include <QWidget>

namespace z8test {

// The application's keyboard focus is on `widget` (its window is active).
inline bool FocusReaches(QWidget* widget, int timeoutMs = 5000) {
  return QTest::qWaitFor([widget] { return widget->hasFocus(); }, timeoutMs);
}

// `window`'s own focus child is `widget`, whether or not the window is active.
inline bool FocusChildBecomes(QWidget* window, QWidget* widget, int timeoutMs = 5000) {
  return QTest::qWaitFor([window, widget] { return window->focusWidget() == widget; }, timeoutMs);
}

}  // namespace z8test

namespace z8test {

// A window that stands for the program's main window, shown and framed
// before the window under test opens, as in the program: the frame it gets
// is the one a window placed before it is framed counts with.
class FramedWindow {
 public:
  FramedWindow() {
    window_.resize(320, 240);
    window_.show();
    exposed_ = QTest::qWaitForWindowExposed(&window_);
  }
  bool Exposed() const { return exposed_; }

 private:
  QWidget window_;
  bool exposed_ = false;
};

// Opens the window that `open` makes, over a framed stand-in for the main
// window, and checks that its frame, title bar and close button included,
// takes the screen's available area, rather than its own area taking it all.
template <typename Open>
void ExpectTheWholeFrameTakesTheScreen(Open open) {
  FramedWindow main;
  ASSERT_TRUE(main.Exposed());
  auto form = open();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  // The window manager sends the frame apart from the exposure and the
  // maximised state: the frame is awaited, within a bound.
  const bool framed =
      QTest::qWaitFor([&form] { return form->frameGeometry() == form->screen()->availableGeometry(); }, 5000);
  const QRect frame = form->frameGeometry();
  const QRect area = form->screen()->availableGeometry();
  EXPECT_TRUE(framed) << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height()
                      << ", the screen's available area " << area.x() << "," << area.y() << " " << area.width()
                      << "x" << area.height() << " (within 5 s)";
}

}  // namespace z8test
