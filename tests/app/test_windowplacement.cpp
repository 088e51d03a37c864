// Windows that the program sizes or places keep their whole frame within the
// screen's available area: the placing of a window's own area for a given
// frame, and the frame a window not yet framed is taken to have.

#include <gtest/gtest.h>

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include "app/windowplacement.h"
#include "apptestsupport.h"

namespace {

// The frame around a shown window, as its two rectangles tell it.
QMargins FrameSeen(const QWidget& window) {
  const QRect outer = window.frameGeometry();
  const QRect inner = window.geometry();
  return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                  outer.bottom() - inner.bottom());
}

struct WithinCase {
  const char* what;
  QRect wished;
  QMargins frame;
  QRect expected;
};

// An area at 100,50 of 800 by 600 (a panel at the left and at the top), and
// a frame as a window manager draws one: a title bar and thin borders.
TEST(WindowPlacement, TheWindowsOwnAreaIsPlacedSoThatItsFrameLiesWithinTheArea) {
  const QRect area(100, 50, 800, 600);
  const QMargins bar(1, 20, 1, 5);
  const WithinCase cases[] = {
      {"a frame inside stays as wished", QRect(300, 200, 400, 300), bar, QRect(300, 200, 400, 300)},
      {"a frame touching every side stays", QRect(101, 70, 798, 575), bar, QRect(101, 70, 798, 575)},
      {"the area's own size loses the frame", QRect(100, 50, 800, 600), bar, QRect(101, 70, 798, 575)},
      {"larger than the area: cut to it", QRect(0, 0, 2000, 1500), bar, QRect(101, 70, 798, 575)},
      {"the title bar above the area comes down", QRect(300, 55, 400, 300), bar, QRect(300, 70, 400, 300)},
      {"left of the area moves right", QRect(-50, 200, 400, 300), bar, QRect(101, 200, 400, 300)},
      {"beyond the right moves left", QRect(700, 200, 400, 300), bar, QRect(499, 200, 400, 300)},
      {"beyond the bottom moves up", QRect(300, 500, 400, 300), bar, QRect(300, 345, 400, 300)},
      {"beyond a corner moves both ways", QRect(850, 620, 400, 300), bar, QRect(499, 345, 400, 300)},
      {"only too wide: the height is kept", QRect(300, 200, 900, 300), bar, QRect(101, 200, 798, 300)},
      {"no frame: the area itself", QRect(0, 0, 2000, 1500), QMargins(), QRect(100, 50, 800, 600)},
      {"an empty wish keeps a pixel", QRect(300, 200, 0, -4), bar, QRect(300, 200, 1, 1)},
  };
  for (const WithinCase& c : cases) {
    SCOPED_TRACE(c.what);
    const QRect inner = InnerRectWithin(c.wished, c.frame, area);
    EXPECT_EQ(inner, c.expected);
    EXPECT_TRUE(area.contains(inner.marginsAdded(c.frame)));
  }
}

// The frame of a window is known once it is shown; before that a window
// takes the frame of a window the program shows, so that its first placing
// counts the frame it will get.
TEST(WindowPlacement, AWindowNotYetShownTakesTheFrameOfAShownWindow) {
  TestApp();
  QDialog fresh;
  QDialog frameless(nullptr, Qt::Dialog | Qt::FramelessWindowHint);
  EXPECT_EQ(FrameMarginsOf(&fresh), QMargins()) << "no window shown, no frame known";

  QWidget shown;
  shown.resize(300, 200);
  shown.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown));
  const QMargins frame = FrameSeen(shown);
  ASSERT_FALSE(frame.isNull()) << "the platform frames its windows";
  EXPECT_EQ(FrameMarginsOf(&shown), frame);
  EXPECT_EQ(FrameMarginsOf(&fresh), frame);
  EXPECT_EQ(FrameMarginsOf(&frameless), QMargins());

  // Placed before it is shown, the window's frame comes within the area as shown.
  const QRect area = AvailableAreaOf(&fresh);
  PlaceWithinScreen(&fresh, area.bottomRight() - QPoint(100, 100), QSize(400, 300));
  fresh.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&fresh));
  EXPECT_TRUE(area.contains(fresh.frameGeometry())) << "frame " << fresh.frameGeometry().x() << ","
                                                    << fresh.frameGeometry().y();
  EXPECT_EQ(fresh.size(), QSize(400, 300));
  EXPECT_EQ(fresh.frameGeometry().bottomRight(), area.bottomRight());
}

// A window that takes the screen gets it frame and all. Beside a window in its
// normal state its own area is cut by that window's frame; where only
// maximised windows are shown, whose frames tell no borders, it is maximised
// too, with the size the window manager gives maximised windows from the start.
TEST(WindowPlacement, AWindowTakingTheScreenIsMaximisedWhereOnlyMaximisedFramesAreKnown) {
  TestApp();
  for (const bool mainMaximised : {false, true}) {
    SCOPED_TRACE(mainMaximised ? "beside a maximised window" : "beside a normal window");
    QWidget main;
    main.resize(300, 200);
    if (mainMaximised) main.setWindowState(Qt::WindowMaximized);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    QDialog screenTaking;
    PlaceOverScreen(&screenTaking);
    EXPECT_EQ(screenTaking.isMaximized(), mainMaximised);
    const QSize placed = screenTaking.size();
    screenTaking.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screenTaking));
    EXPECT_EQ(screenTaking.frameGeometry(), AvailableAreaOf(&screenTaking));
    EXPECT_EQ(screenTaking.size(), placed) << "shown with the size it was laid out for";
  }
}

}  // namespace
