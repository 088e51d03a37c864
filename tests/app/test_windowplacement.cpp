// Windows that the program sizes or places keep their whole frame within the
// screen's available area: the placing of a window's own area for a given
// frame, and the frame a window not yet framed is taken to have.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/windowplacement.h"
#include "apptestsupport.h"

extern char** environ;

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

// Centring over a rectangle (a window, a screen's area): equal room on either
// side but for an odd pixel, a larger window overhanging both sides alike, the
// rectangle's own offset (a second screen's, negative) kept.
TEST(WindowPlacement, CentredOverGivesEqualRoomOnEitherSide) {
  const struct {
    const char* what;
    QRect over;
    QSize size;
    QPoint expected;
  } cases[] = {
      {"even room", QRect(100, 50, 800, 600), QSize(400, 300), QPoint(300, 200)},
      {"odd room: the odd pixel right and below", QRect(100, 50, 801, 601), QSize(400, 300), QPoint(300, 200)},
      {"odd window", QRect(0, 0, 800, 600), QSize(401, 301), QPoint(199, 149)},
      {"the same size", QRect(10, 20, 640, 480), QSize(640, 480), QPoint(10, 20)},
      {"larger: overhangs both sides", QRect(100, 50, 400, 300), QSize(600, 500), QPoint(0, -50)},
      {"larger by an odd count: the odd pixel overhangs right and below", QRect(0, 0, 400, 300), QSize(401, 303),
       QPoint(0, -1)},
      {"a screen left of the primary", QRect(-1280, 0, 1280, 1024), QSize(300, 200), QPoint(-790, 412)},
      {"a screen above", QRect(0, -768, 1024, 768), QSize(200, 100), QPoint(412, -434)},
      {"an empty rectangle: the window's middle at its corner", QRect(500, 400, 0, 0), QSize(100, 60),
       QPoint(450, 370)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QPoint topLeft = CentredOver(c.over, c.size);
    EXPECT_EQ(topLeft, c.expected);
    // The room on either side (negative where the window overhangs) differs by a pixel at most.
    const int left = topLeft.x() - c.over.x(), right = c.over.x() + c.over.width() - (topLeft.x() + c.size.width());
    const int top = topLeft.y() - c.over.y(), bottom = c.over.y() + c.over.height() - (topLeft.y() + c.size.height());
    EXPECT_LE(std::abs(right - left), 1) << left << " " << right;
    EXPECT_LE(std::abs(bottom - top), 1) << top << " " << bottom;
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

// Two screens side by side, of other sizes: a place asked for on the second
// is kept there, moved in within that screen where the frame sticks out of
// it, and a place on no screen comes onto the window's own. The platform's
// screens are set as Qt starts, so the test runs itself again on two.
TEST(WindowPlacement, OnTwoScreensAWindowStaysOnTheScreenItIsPlacedOn) {
  if (!std::getenv("Z8_TWO_SCREENS")) {
    const std::filesystem::path folder = FreshTestFolder("windowplacement-screens");
    const std::string config = (folder / "screens.json").string();
    std::ofstream(config) << R"({"screens": [)"
                             R"({"name": "left", "x": 0, "y": 0, "width": 800, "height": 600},)"
                             R"({"name": "right", "x": 800, "y": 0, "width": 1024, "height": 768}]})";
    const std::string output = (folder / "child.txt").string();
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("QT_QPA_PLATFORM=", 0) != 0) env.emplace_back(*e);
    env.push_back("QT_QPA_PLATFORM=offscreen:configfile=" + config);
    env.push_back("Z8_TWO_SCREENS=1");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=WindowPlacement.OnTwoScreensAWindowStaysOnTheScreenItIsPlacedOn";
    char* argv[] = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(rc, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    std::ostringstream said;
    said << std::ifstream(output).rdbuf();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said.str();
    EXPECT_NE(said.str().find("[  PASSED  ] 1 test"), std::string::npos) << said.str();
    return;
  }
  TestApp();
  const QList<QScreen*> screens = QGuiApplication::screens();
  ASSERT_EQ(screens.size(), 2);
  const QRect left = screens[0]->availableGeometry();
  const QRect right = screens[1]->availableGeometry();
  ASSERT_EQ(left, QRect(0, 0, 800, 600));
  ASSERT_EQ(right, QRect(800, 0, 1024, 768));
  // A window shown first, so that the frame is known before the placing.
  QWidget main;
  main.resize(300, 200);
  main.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
  ASSERT_FALSE(FrameSeen(main).isNull()) << "the platform frames its windows";
  struct Case {
    const char* what;
    QPoint frameTopLeft;
    QRect area;        // the area the frame is to lie within
    QPoint expected;   // where the frame's top-left corner is to stand
  };
  const Case cases[] = {
      {"inside the second screen: kept", QPoint(900, 100), right, QPoint(900, 100)},
      {"past the second screen's right edge: moved in on it", QPoint(1700, 500), right, QPoint(-1, -1)},
      {"on no screen: the window's own", QPoint(3000, 2000), left, QPoint(-1, -1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QDialog window;
    PlaceWithinScreen(&window, c.frameTopLeft, QSize(400, 300));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QRect frame = window.frameGeometry();
    EXPECT_TRUE(c.area.contains(frame)) << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                        << frame.height();
    if (c.expected != QPoint(-1, -1)) {
      EXPECT_EQ(frame.topLeft(), c.expected);
    }
    EXPECT_EQ(window.size(), QSize(400, 300));
  }
}

}  // namespace
