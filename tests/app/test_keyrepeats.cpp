// The key-repeat rule alone: each case a row of key events as the window system
// sends them (marked repeats, X's unmarked release and press of one time, new
// presses of new times), each to one of two shown windows, and what the rule
// does with each: passes it on or takes it.

#include <QKeyEvent>
#include <QWidget>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/keyrepeats.h"
#include "tests/app/apptestsupport.h"

namespace {

enum Window { First, Second };

struct Step {
  QEvent::Type type;
  ulong time;  // the window system's time of the event
  bool marked;  // marked a repeat by Qt
  Window to;
  bool taken;  // what the rule should do with it
};

struct Case {
  const char* what;
  std::vector<Step> steps;
};

constexpr QEvent::Type Press = QEvent::KeyPress;
constexpr QEvent::Type Release = QEvent::KeyRelease;
constexpr QEvent::Type Override = QEvent::ShortcutOverride;

// Escape held on the first window, which it closes: the repeats then go to the
// second, the window beneath. The times of each case lie above those of the
// case before, as the window system's do.
const Case kCases[] = {
    {"a marked repeat to the window of the press passes",
     {{Press, 100, false, First, false},
      {Override, 130, true, First, false},
      {Press, 130, true, First, false},
      {Release, 160, false, First, false}}},
    {"a marked repeat to another window is taken, its shortcut check too",
     {{Press, 200, false, First, false},
      {Override, 230, true, Second, true},
      {Press, 230, true, Second, true},
      {Release, 260, true, Second, true},
      {Release, 290, false, Second, false}}},
    {"an unmarked release and press of one time to another window are a repeat, taken every time",
     {{Press, 300, false, First, false},
      {Release, 330, false, Second, false},
      {Override, 330, false, Second, true},
      {Press, 330, false, Second, true},
      {Release, 360, false, Second, false},
      {Override, 360, false, Second, true},
      {Press, 360, false, Second, true},
      {Release, 390, false, Second, false}}},
    {"an unmarked release and press of one time to the window of the press pass",
     {{Press, 400, false, First, false},
      {Release, 430, false, First, false},
      {Override, 430, false, First, false},
      {Press, 430, false, First, false},
      {Release, 460, false, First, false}}},
    {"a press of a new time after the release reaches the window now active",
     {{Press, 500, false, First, false},
      {Release, 530, false, Second, false},
      {Override, 600, false, Second, false},
      {Press, 600, false, Second, false},
      {Override, 630, true, Second, false},
      {Press, 630, true, Second, false},
      {Release, 660, false, Second, false}}},
    {"a press of a new time after repeats were taken reaches the window now active",
     {{Press, 700, false, First, false},
      {Release, 730, false, Second, false},
      {Press, 730, false, Second, true},
      {Release, 760, false, Second, false},
      {Override, 800, false, Second, false},
      {Press, 800, false, Second, false},
      {Release, 830, false, Second, false}}},
    {"a repeat of a press never seen is taken",
     {{Override, 900, true, Second, true}, {Press, 900, true, Second, true}, {Release, 930, false, Second, false}}},
};

class KeyRepeatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (QWidget* w : {&first_, &second_}) {
      w->resize(200, 100);
      w->show();
    }
  }

  QApplication& app_ = TestApp();  // made before the windows
  QWidget first_;
  QWidget second_;
};

TEST_F(KeyRepeatsTest, EachEventGoesToItsWindowOrIsTaken) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      QKeyEvent event(step.type, Qt::Key_Escape, Qt::NoModifier, QString(), step.marked);
      event.setTimestamp(step.time);
      // The shortcut map asks with the check not yet accepted.
      event.ignore();
      QWidget* to = step.to == First ? &first_ : &second_;
      EXPECT_EQ(RepeatForAnotherWindow(to, &event), step.taken)
          << "step " << i << " at time " << step.time << " to the " << (step.to == First ? "first" : "second")
          << " window";
      if (step.type == Override) {
        EXPECT_EQ(event.isAccepted(), step.taken) << "the shortcut check of step " << i;
      }
    }
  }
}

// The rule holds the keys held down now, not every key ever pressed: a key
// released is let go at the next key event of another time.
TEST_F(KeyRepeatsTest, KeysReleasedAreNoLongerHeld) {
  ulong time = 10000;
  const std::size_t before = KeysNotedHeld();
  for (int key = Qt::Key_A; key <= Qt::Key_Z; ++key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString());
    press.setTimestamp(time += 30);
    EXPECT_FALSE(RepeatForAnotherWindow(&first_, &press));
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString());
    release.setTimestamp(time += 30);
    EXPECT_FALSE(RepeatForAnotherWindow(&first_, &release));
  }
  EXPECT_LE(KeysNotedHeld(), 1u) << "after 26 keys pressed and released, " << before << " noted before";

  // Two keys held together stay noted until each is released.
  QKeyEvent shift(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier, QString());
  shift.setTimestamp(time += 30);
  RepeatForAnotherWindow(&first_, &shift);
  QKeyEvent f(QEvent::KeyPress, Qt::Key_F, Qt::ShiftModifier, QString());
  f.setTimestamp(time += 30);
  RepeatForAnotherWindow(&first_, &f);
  EXPECT_EQ(KeysNotedHeld(), 2u);
  for (int key : {Qt::Key_F, Qt::Key_Shift}) {
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString());
    release.setTimestamp(time += 30);
    RepeatForAnotherWindow(&first_, &release);
  }
  QKeyEvent next(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString());
  next.setTimestamp(time += 30);
  RepeatForAnotherWindow(&first_, &next);
  EXPECT_EQ(KeysNotedHeld(), 1u) << "Return alone held";
  QKeyEvent letGo(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QString());
  letGo.setTimestamp(0);
  RepeatForAnotherWindow(&first_, &letGo);
  EXPECT_EQ(KeysNotedHeld(), 0u) << "a release of no known time lets the key go at once";
}

}  // namespace
