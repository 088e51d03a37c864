// What the user sees and types while the interface thread waits on the
// archive server. A window that comes up inside a wait (a box that says what
// came of the connection, the start-up's question of a lost server and what
// follows it) is painted with its text and buttons, as the same box outside a
// wait, and takes the keyboard; the windows that were there before the wait
// are held still and given back after it: a key typed into them reaches the
// widget it was typed into once the wait is over, never a box the user had
// not seen, and the widgets whose focus changed meanwhile are told.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QSpinBox>
#include <QStyle>
#include <QTest>
#include <QStandardItemModel>
#include <QTableView>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/application.h"
#include "app/datamoduleui.h"
#include "app/dbsettingsform.h"
#include "app/formtexts.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/progressform.h"
#include "app/serverwaitingline.h"
#include "app/servercallwait.h"
#include "app/startup.h"
#include "app/waitstate.h"
#include "apptestsupport.h"
#include "archive/archivefault.h"
#include "archive/archiveguard.h"
#include "archive/archivetext.h"
#include "archive/fbsettings.h"
#include "archive/z8datamodule.h"
#include "platform/fbdatabase.h"
#include "platform/regreader.h"
#include "platform/secretstore.h"
#include "platform/terminationsignals.h"
#include "resources/z8res.h"
#include "tests/app/lostserverfixture.h"
#include "tests/archive/archivetestenv.h"
#include "tests/archive/loopbackproxy.h"
#include "tests/archive/loopbackserver.h"
#include "tests/support/testoutput.h"

namespace fs = std::filesystem;

namespace {

[[maybe_unused]] ::testing::Environment* const engineEnvironment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

std::string PictureFile(const std::string& name) {
  return (z8test::TestOutputFolder("server-waits") / name).string();
}

// Types `text` into `window` as the window system hands it over, in its
// order; handled at once (a wait under way holds it).
void TypeNow(QWindow* window, const QString& text) {
  for (QChar c : text) z8test::Type(window, c);
}

// Turns the wait under way until `done` holds, 5 s at most; whether it came.
bool TurnTheWaitUntil(const std::function<bool()>& done) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() >= 5000) return false;
    TurnWhileWaitingOnServer();
    QThread::msleep(5);
  }
  return true;
}

// What a picture of a box shows: its pixels dark as text (and the buttons'
// frames), and the share of its pixels that differ from another picture's.
int DarkPixels(const QImage& picture) {
  const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
  int dark = 0;
  for (int y = 0; y < rgb.height(); ++y)
    for (int x = 0; x < rgb.width(); ++x)
      if (qGray(rgb.pixel(x, y)) < 96) ++dark;
  return dark;
}
double Differs(const QImage& a, const QImage& b) {
  if (a.isNull() || a.size() != b.size()) return 1;
  const QImage x = a.convertToFormat(QImage::Format_RGB32);
  const QImage y = b.convertToFormat(QImage::Format_RGB32);
  long differ = 0;
  for (int row = 0; row < x.height(); ++row)
    for (int col = 0; col < x.width(); ++col)
      if (x.pixel(col, row) != y.pixel(col, row)) ++differ;
  return double(differ) / (double(x.width()) * x.height());
}

// A box as the user saw it: its text and a picture of it once it came up.
struct BoxSeen {
  QString text;
  QImage picture;
  bool insideWait;
};

// Takes a picture of each message box as it comes up, a moment after, as the
// user first sees it; `answer` presses its button (by object name; empty: the
// first).
class BoxPictures : public QObject {
 public:
  BoxPictures() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
    timer_.start();
  }
  std::function<QString(const QString& text)> answer;
  std::vector<BoxSeen> boxes;

 private:
  void Poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || box == handled_) return;
    handled_ = box;
    // Its first paint has come and gone by now, as on a display. Longer when
    // asked (Z8_TEST_BOX_SHOWN_MS), to look at the boxes on a real display.
    const int shownMs = qEnvironmentVariableIsSet("Z8_TEST_BOX_SHOWN_MS")
                            ? qEnvironmentVariableIntValue("Z8_TEST_BOX_SHOWN_MS")
                            : 100;
    QTimer::singleShot(shownMs, box, [this, box] {
      boxes.push_back({box->text(), box->grab().toImage(), WaitingOnServer()});
      const QString wanted = answer ? answer(box->text()) : QString();
      QAbstractButton* button = nullptr;
      for (QAbstractButton* b : box->buttons())
        if (!wanted.isEmpty() && b->objectName() == wanted) button = b;
      if (!button && !box->buttons().isEmpty()) button = box->buttons().first();
      if (button) QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
    });
  }
  QTimer timer_;
  QPointer<QWidget> handled_;
};

// Checks each box seen inside a wait against the same box shown outside any
// wait (`outside`, in the same order): as painted, its text and buttons there.
void ExpectPaintedAsOutside(const std::vector<BoxSeen>& inside, const std::vector<BoxSeen>& outside,
                            const std::string& name) {
  ASSERT_EQ(inside.size(), outside.size());
  for (std::size_t i = 0; i < inside.size(); ++i) {
    SCOPED_TRACE(inside[i].text.toStdString());
    const std::string stem = name + "-" + std::to_string(i + 1);
    inside[i].picture.save(QString::fromStdString(PictureFile(stem + "-in-the-wait.png")));
    outside[i].picture.save(QString::fromStdString(PictureFile(stem + "-outside.png")));
    EXPECT_TRUE(inside[i].insideWait) << "the box did not come inside the wait";
    EXPECT_FALSE(outside[i].insideWait);
    EXPECT_EQ(inside[i].text.toStdString(), outside[i].text.toStdString());
    const int darkInside = DarkPixels(inside[i].picture);
    const int darkOutside = DarkPixels(outside[i].picture);
    const double differs = Differs(inside[i].picture, outside[i].picture);
    EXPECT_GT(darkOutside, 200) << "the box outside a wait shows no text";
    EXPECT_GE(darkInside, darkOutside * 9 / 10) << "the box in the wait lacks its text or buttons";
    EXPECT_LE(differs, 0.02);
    std::cout << "[ figures ] " << stem << ": " << inside[i].picture.width() << "x" << inside[i].picture.height()
              << ", dark pixels " << darkInside << " in the wait, " << darkOutside << " outside; "
              << differs * 100 << " % of the pixels differ\n";
  }
}

// A field that notes the focus news it was told.
class FocusField : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;
  QEvent::Type lastNews = QEvent::None;

 protected:
  void focusInEvent(QFocusEvent* e) override {
    lastNews = QEvent::FocusIn;
    QLineEdit::focusInEvent(e);
  }
  void focusOutEvent(QFocusEvent* e) override {
    lastNews = QEvent::FocusOut;
    QLineEdit::focusOutEvent(e);
  }
};

// A window the user works in: two fields, the first with the keyboard.
class WorkWindow : public QWidget {
 public:
  WorkWindow() {
    setWindowTitle("work");
    auto* column = new QVBoxLayout(this);
    first = new FocusField(this);
    second = new FocusField(this);
    column->addWidget(first);
    column->addWidget(second);
    resize(300, 120);
    show();
    activateWindow();
    first->setFocus();
  }
  FocusField* first;
  FocusField* second;
};

// Counts the keys that reach a box (any of its widgets).
class KeysAt : public QObject {
 public:
  int keys = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) ++keys;
    return false;
  }
};

// Counts the events of one type that reach the object it watches.
class EventsAt : public QObject {
 public:
  explicit EventsAt(QEvent::Type type) : type_(type) {}
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == type_) ++count;
    return false;
  }

 private:
  QEvent::Type type_;
};

class ServerWaitTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { z8test::ProgramApp(); }
};

// A list there before a wait whose row a step moved during it is held
// unpainted meanwhile (its rows read the archive as they paint); once the
// wait is over the window system shows the list as it stands: its title row
// and the rows the step repainted, not the empty places the held paints left.
TEST_F(ServerWaitTest, AListThatChangedDuringAWaitIsShownWholeAfterIt) {
  QWidget window;
  window.setWindowTitle("list");
  auto* column = new QVBoxLayout(&window);
  QStandardItemModel rows(20, 3);
  for (int r = 0; r < rows.rowCount(); ++r)
    for (int c = 0; c < rows.columnCount(); ++c)
      rows.setItem(r, c, new QStandardItem(QStringLiteral("Пациент %1 / %2").arg(r).arg(c)));
  rows.setHorizontalHeaderLabels({"Фамилия, Имя и Отчество", "Дата рождения", "Пол"});
  auto* list = new QTableView(&window);
  list->setModel(&rows);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  column->addWidget(list);
  window.resize(500, 300);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  list->setFocus();
  list->selectRow(0);
  QTest::qWait(100);
  {
    ServerWait wait;
    // The step the user took moves the list a row down, under the wait.
    list->selectRow(1);
    for (int i = 0; i < 10; ++i) {
      TurnWhileWaitingOnServer();
      QThread::msleep(10);
    }
  }
  const QImage whole = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
  QImage shown;
  QElapsedTimer clock;
  clock.start();
  do {
    QTest::qWait(20);
    shown = window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
  } while (shown != whole && clock.elapsed() < 5000);
  shown.save(QString::fromStdString(PictureFile("list-after-a-wait.png")));
  EXPECT_TRUE(shown == whole) << "the list shows places the wait left unpainted";
}

// A box that comes up while a wait on the server is under way is the user's
// window: painted as outside the wait, given the keyboard and its keys at once
// (Enter presses its button).
TEST_F(ServerWaitTest, ABoxThatComesUpInsideAWaitIsPaintedAndAnswersItsKeys) {
  WorkWindow work;
  ASSERT_TRUE(QTest::qWaitForWindowActive(&work));
  std::vector<BoxSeen> seen[2];
  for (const bool inWait : {true, false}) {
    std::unique_ptr<ServerWait> wait;
    if (inWait) wait = std::make_unique<ServerWait>();
    QMessageBox box(QMessageBox::Information, "Zelmora8", QStringLiteral("Архив успешно обновлен"), QMessageBox::Ok,
                    &work);
    bool focused = false;
    QTimer::singleShot(200, &box, [&] {
      seen[inWait ? 0 : 1].push_back({box.text(), box.grab().toImage(), WaitingOnServer()});
      focused = QApplication::focusWidget() && QApplication::focusWidget()->window() == &box;
      // The user answers it with Enter.
      QTest::keyClick(box.windowHandle(), Qt::Key_Return);
    });
    QTimer::singleShot(5000, &box, [&box] { box.done(-1); });
    const int answer = box.exec();
    EXPECT_EQ(answer, QMessageBox::Ok) << (inWait ? "in the wait" : "outside") << ": Enter did not answer the box";
    EXPECT_TRUE(focused) << (inWait ? "in the wait" : "outside") << ": the box has not the keyboard";
  }
  ExpectPaintedAsOutside(seen[0], seen[1], "box-in-a-wait");
}

// A box over `over` that the user answers ("OK") a moment after it came up.
void ShowABoxAnsweredSoon(QWidget* over) {
  QMessageBox box(QMessageBox::Information, "Zelmora8", QStringLiteral("Архив успешно обновлен"), QMessageBox::Ok,
                  over);
  QTimer::singleShot(200, &box, [&box] { box.done(QMessageBox::Ok); });
  box.exec();
}

// Where a box comes in the waits of the key tests: none, one that comes up
// inside the wait, one right after it.
enum class Box { None, InsideTheWait, AfterTheWait };
struct BoxCase {
  const char* name;
  Box box;
};
constexpr BoxCase kBoxCases[] = {
    {"no box", Box::None},
    {"a box inside the wait", Box::InsideTheWait},
    {"a box right after the wait", Box::AfterTheWait},
};

// Keys the user types into the window he works in while the program waits on
// the server: held for the wait and given back after it, to the field they
// were typed into, in their order; never to a box that comes up inside the
// wait or right after it, which the user had not seen when he typed. They
// reach the field once that box is answered.
TEST_F(ServerWaitTest, KeysTypedDuringAWaitReachTheirFieldAfterItAndNeverTheBoxThatFollows) {
  for (const BoxCase& c : kBoxCases) {
    SCOPED_TRACE(c.name);
    WorkWindow work;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&work));
    KeysAt atBox;
    QString inTheWait = QStringLiteral("?"), whileTheBox = QStringLiteral("?");
    auto showBox = [&] {
      QMessageBox box(QMessageBox::Information, "Zelmora8", QStringLiteral("Архив успешно обновлен"),
                      QMessageBox::Ok, &work);
      box.installEventFilter(&atBox);
      for (QWidget* w : box.findChildren<QWidget*>()) w->installEventFilter(&atBox);
      QTimer::singleShot(300, &box, [&] {
        whileTheBox = work.first->text();
        box.done(QMessageBox::Ok);
      });
      box.exec();
    };
    {
      const ServerWait wait;
      TypeNow(work.windowHandle(), QStringLiteral("ab"));
      for (int turn = 0; turn < 5; ++turn) TurnWhileWaitingOnServer();
      inTheWait = work.first->text();
      if (c.box == Box::InsideTheWait) showBox();
    }
    if (c.box == Box::AfterTheWait) showBox();
    const bool arrived = z8test::TurnUntil([&] { return work.first->text() == QStringLiteral("ab"); }, 5000);
    EXPECT_TRUE(arrived) << "the keys typed during the wait were lost: \"" << work.first->text().toStdString()
                         << "\"";
    EXPECT_EQ(inTheWait.toStdString(), "") << "the keys reached the field inside the wait";
    EXPECT_EQ(atBox.keys, 0) << "the box took the keys typed before it came";
    if (c.box != Box::None) {
      EXPECT_EQ(whileTheBox.toStdString(), "") << "the keys reached the field under the box";
    }
    EXPECT_EQ(work.second->text().toStdString(), "");
  }
}

// Keys typed during a wait that move the focus (Tab to the next field) and
// letters after them: once the wait is over the letters reach the field the
// Tab moved to, as typed outside a wait, not the field the focus stood in
// while the keys were held; a box inside the wait or right after it included.
TEST_F(ServerWaitTest, KeysTypedAfterATabDuringAWaitReachTheFieldItMovedTo) {
  for (const BoxCase& c : kBoxCases) {
    SCOPED_TRACE(c.name);
    WorkWindow work;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&work));
    {
      const ServerWait wait;
      TypeNow(work.windowHandle(), QStringLiteral("ab"));
      z8test::TypeKey(work.windowHandle(), Qt::Key_Tab);
      TypeNow(work.windowHandle(), QStringLiteral("cd"));
      for (int turn = 0; turn < 3; ++turn) TurnWhileWaitingOnServer();
      if (c.box == Box::InsideTheWait) ShowABoxAnsweredSoon(&work);
    }
    if (c.box == Box::AfterTheWait) ShowABoxAnsweredSoon(&work);
    z8test::TurnUntil([&] { return work.second->text().size() >= 2; }, 5000);
    EXPECT_EQ(work.first->text().toStdString(), "ab");
    EXPECT_EQ(work.second->text().toStdString(), "cd");
    EXPECT_TRUE(work.second->hasFocus());
  }
}

// A waiting line hidden while a wait begun inside it is still under way (the
// line of a command that goes on waiting for a call of its own): the wait
// goes on until that one ends too, and what was typed meanwhile is held until
// then and given back after it.
TEST_F(ServerWaitTest, AWaitBegunInsideAnotherThatOutlivesItHoldsUntilItEnds) {
  WorkWindow work;
  ASSERT_TRUE(QTest::qWaitForWindowActive(&work));
  ServerWaitingLine line("127.0.0.1:3050");
  auto inner = std::make_unique<ServerWait>();
  TypeNow(work.windowHandle(), QStringLiteral("ab"));
  line.Hide();
  if (!WaitingOnServer()) {
    // The state the inner wait stands on went with the line's.
    static_cast<void>(inner.release());
    FAIL() << "the wait ended with the line while a wait begun inside it went on";
  }
  EXPECT_FALSE(WaitingLineShows());
  for (int turn = 0; turn < 3; ++turn) TurnWhileWaitingOnServer();
  EXPECT_EQ(work.first->text().toStdString(), "") << "the keys reached the field inside the wait";
  inner.reset();
  EXPECT_FALSE(WaitingOnServer());
  z8test::TurnUntil([&] { return work.first->text().size() >= 2; }, 5000);
  EXPECT_EQ(work.first->text().toStdString(), "ab");
}

// An input method's text (a composed letter, a word of another script), as
// the input context sends it to the widget with the keyboard.
void Commit(QWidget* field, const QString& text) {
  QInputMethodEvent event;
  event.setCommitString(text);
  QCoreApplication::sendEvent(field, &event);
}

// Keys and an input method's text typed while the program waits on the
// server, then more typed the moment the wait is over (before the held ones
// are given back): the field gets them all in the order typed, the input
// method's text among the keys; a box inside the wait or right after it
// included, which the later keys come after.
TEST_F(ServerWaitTest, WhatIsTypedAfterAWaitComesAfterWhatWasTypedDuringIt) {
  for (const BoxCase& c : kBoxCases) {
    SCOPED_TRACE(c.name);
    WorkWindow work;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&work));
    {
      const ServerWait wait;
      TypeNow(work.windowHandle(), QStringLiteral("a"));
      Commit(work.first, QStringLiteral("б"));
      TypeNow(work.windowHandle(), QStringLiteral("c"));
      for (int turn = 0; turn < 3; ++turn) TurnWhileWaitingOnServer();
      if (c.box == Box::InsideTheWait) ShowABoxAnsweredSoon(&work);
    }
    if (c.box == Box::AfterTheWait) ShowABoxAnsweredSoon(&work);
    TypeNow(work.windowHandle(), QStringLiteral("de"));
    Commit(work.first, QStringLiteral("ё"));
    const QString expected = QStringLiteral("aбcdeё");
    z8test::TurnUntil([&] { return work.first->text().size() >= expected.size(); }, 5000);
    EXPECT_EQ(work.first->text().toStdString(), expected.toStdString());
    EXPECT_EQ(work.second->text().toStdString(), "");
  }
}

// A window (as the archive window of the command that waited) went as its
// activation came, and the window system left the activation on it: the
// keys held for the window beneath are still given back, its activation
// asked for them, not left waiting for a window no longer on the screen.
TEST_F(ServerWaitTest, HeldKeysReachTheirWindowWhenTheActivationStaysOnAWindowThatWent) {
  WorkWindow work;
  ASSERT_TRUE(QTest::qWaitForWindowActive(&work));
  QWidget gone;
  gone.setWindowTitle("gone");
  gone.resize(200, 80);
  {
    const ServerWait wait;
    TypeNow(work.windowHandle(), QStringLiteral("a"));
    // Its activation comes from the window system once it has gone, and
    // before the held key can be given back: after the wait the key would
    // reach its window first and the activation go to the gone one after it.
    gone.show();
    gone.activateWindow();
    gone.hide();
    ASSERT_TRUE(TurnTheWaitUntil([&] { return QApplication::activeWindow() == &gone; }))
        << "the window system never activated the window that went";
  }
  z8test::TurnUntil([&] { return work.first->text() == QStringLiteral("a"); }, 5000);
  EXPECT_EQ(work.first->text().toStdString(), "a");
  EXPECT_TRUE(work.isActiveWindow());
}

// A window with commands on keys (as the archive window's Enter, F2, Ctrl+F):
// each command's key noted as it gives the command, and each of those keys
// that reached the field as a plain key.
class CommandWindow : public WorkWindow {
 public:
  CommandWindow() {
    for (const auto& [name, key] : {std::pair{"Edit", QKeySequence(Qt::Key_F2)},
                                    std::pair{"Find", QKeySequence(Qt::CTRL | Qt::Key_F)},
                                    std::pair{"Open", QKeySequence(Qt::Key_Return)}}) {
      auto* action = new QAction(QString::fromLatin1(name), this);
      action->setShortcut(key);
      action->setShortcutContext(Qt::WindowShortcut);
      QObject::connect(action, &QAction::triggered, this, [this, name = std::string(name)] { given.push_back(name); });
      addAction(action);
    }
    first->installEventFilter(&plain_);
  }
  std::vector<std::string> given;
  int PlainCommandKeys() const { return plain_.keys; }

 private:
  class Plain : public QObject {
   public:
    int keys = 0;

   protected:
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() != QEvent::KeyPress) return false;
      const auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_F2 || key->key() == Qt::Key_Return || key->modifiers() & Qt::ControlModifier) ++keys;
      return false;
    }
  } plain_;
};

// Command keys typed while the program waits on the server, under its
// waiting line (which may take the window system's activation with it),
// among letters: once the wait is over each gives its command, as typed
// outside a wait, a box inside the wait included; a box that comes over the
// window right after the wait, which the user had not seen, takes the
// commands with it. Never does a command's key reach the field as a plain key.
TEST_F(ServerWaitTest, ACommandKeyTypedDuringAWaitGivesItsCommandOrGoesWithTheWindowCoveredAfterIt) {
  enum class Box { None, InsideTheWait, AfterTheWait };
  struct Case {
    const char* name;
    Box box;
    std::vector<std::string> given;
  };
  const std::vector<std::string> all{"Edit", "Find", "Open"};
  const Case cases[] = {
      {"under the waiting line", Box::None, all},
      {"a box inside the wait", Box::InsideTheWait, all},
      {"a box over the window right after the wait", Box::AfterTheWait, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandWindow work;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&work));
    // Outside a wait the keys give their commands.
    for (int key : {int(Qt::Key_F2), int(Qt::Key_F)})
      z8test::TypeKey(work.windowHandle(), key, key == Qt::Key_F ? Qt::ControlModifier : Qt::NoModifier);
    z8test::TypeKey(work.windowHandle(), Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    ASSERT_EQ(work.given, all);
    work.given.clear();
    {
      ServerWaitingLine line("127.0.0.1:3050", ServerWaitingLine::For::Answer);
      // Typed where the keyboard is now, as the user types.
      QWindow* typedInto = QGuiApplication::focusWindow();
      z8test::TypeKey(typedInto, Qt::Key_F2);
      z8test::Type(typedInto, QChar('x'));
      z8test::TypeKey(typedInto, Qt::Key_F, Qt::ControlModifier);
      z8test::TypeKey(typedInto, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
      for (int turn = 0; turn < 3; ++turn) TurnWhileWaitingOnServer();
      if (c.box == Box::InsideTheWait) {
        EndServerWaiting();
        ShowABoxAnsweredSoon(&work);
      }
    }
    if (c.box == Box::AfterTheWait) ShowABoxAnsweredSoon(&work);
    z8test::TurnUntil([&] { return work.first->text() == QStringLiteral("x") && work.given.size() >= c.given.size(); },
                      5000);
    // Whatever was still to come.
    QTest::qWait(300);
    EXPECT_EQ(work.given, c.given);
    EXPECT_EQ(work.PlainCommandKeys(), 0) << "a command's key reached the field as a plain key";
    EXPECT_EQ(work.first->text().toStdString(), "x");
  }
}

// A focus that moved in the window in use during a wait (its field changed,
// or a box came and went): the news held during the wait is told after it,
// so that every field knows whether it has the keyboard.
TEST_F(ServerWaitTest, TheFocusThatMovedDuringAWaitIsToldAfterIt) {
  struct Case {
    const char* name;
    bool box;
  };
  for (const Case c : {Case{"the field changed", false}, Case{"a box came, then the field changed", true}}) {
    SCOPED_TRACE(c.name);
    WorkWindow work;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&work));
    ASSERT_TRUE(z8test::TurnUntil([&] { return work.first->lastNews == QEvent::FocusIn; }, 2000));
    QEvent::Type firstInTheWait = QEvent::None;
    {
      const ServerWait wait;
      if (c.box) {
        ShowABoxAnsweredSoon(&work);
        // The window in use is active again, as the window manager makes it.
        work.activateWindow();
      }
      work.second->setFocus();
      for (int turn = 0; turn < 5; ++turn) TurnWhileWaitingOnServer();
      firstInTheWait = work.first->lastNews;
    }
    EXPECT_EQ(firstInTheWait, QEvent::FocusIn) << "the news was told inside the wait";
    const bool told = z8test::TurnUntil(
        [&] { return work.first->lastNews == QEvent::FocusOut && work.second->lastNews == QEvent::FocusIn; }, 3000);
    EXPECT_TRUE(told) << "after the wait the first field was last told " << work.first->lastNews
                      << ", the second " << work.second->lastNews;
    EXPECT_TRUE(work.second->hasFocus());
  }
}

// A widget that, once armed, deletes another widget of its window the first
// time it is told that the window's activation changed (a list that rebuilds
// its parts as its window comes and goes, say).
class DeletesWhenTold : public QWidget {
 public:
  using QWidget::QWidget;
  QPointer<QWidget> victim;
  bool armed = false;

 protected:
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::ActivationChange && armed && victim) {
      armed = false;
      delete victim.data();
    }
    QWidget::changeEvent(event);
  }
};

// A widget that counts the news of its window's activation it is told.
class CountsActivationNews : public QWidget {
 public:
  using QWidget::QWidget;
  int news = 0;

 protected:
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::ActivationChange) ++news;
    QWidget::changeEvent(event);
  }
};

// The window in use left for another during a wait: the news held then is
// told after it to every widget of the window, in their order. A widget told
// that deletes another of them takes that one out of the news (a widget
// gone is never told, which the sanitizers' build shows as a use of freed
// memory), and the widgets after it are told all the same.
TEST_F(ServerWaitTest, AWidgetToldOfTheActivationAfterAWaitMayDeleteAnotherOfItsWindow) {
  QWidget window;
  window.setWindowTitle("told");
  auto* column = new QVBoxLayout(&window);
  auto* deleting = new DeletesWhenTold(&window);
  // Made after it: told after it.
  auto* deleted = new CountsActivationNews(&window);
  auto* last = new CountsActivationNews(&window);
  for (QWidget* w : {static_cast<QWidget*>(deleting), static_cast<QWidget*>(deleted), static_cast<QWidget*>(last)}) {
    w->setMinimumSize(200, 20);
    column->addWidget(w);
  }
  deleting->victim = deleted;
  const QPointer<QWidget> deletedSeen = deleted;
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QWidget elsewhere;
  elsewhere.setWindowTitle("elsewhere");
  elsewhere.resize(200, 80);
  bool leftInTheWait = false;
  {
    const ServerWait wait;
    elsewhere.show();
    elsewhere.activateWindow();
    leftInTheWait = TurnTheWaitUntil([&] { return !window.isActiveWindow() && elsewhere.isActiveWindow(); });
    deleting->armed = true;
  }
  ASSERT_TRUE(leftInTheWait) << "the window in use was never left during the wait";
  EXPECT_EQ(last->news, 0) << "the news was told inside the wait";
  const bool told = z8test::TurnUntil([&] { return last->news > 0; }, 5000);
  EXPECT_TRUE(told) << "the widgets were not told that their window was left";
  EXPECT_TRUE(deletedSeen.isNull()) << "the widget told first deleted nothing";
  EXPECT_FALSE(deleting->armed);
}

// A list whose cells the user edits in place.
class EditList : public QTableView {
 public:
  using QTableView::QTableView;
  bool Editing() const { return state() == EditingState; }
};

// A window the user works in with its "Выход" on Escape, as the main
// window's, and a list whose cells he edits in place.
class ExitWindow : public QWidget {
 public:
  ExitWindow() : rows(3, 2) {
    setWindowTitle("exit");
    auto* column = new QVBoxLayout(this);
    for (int r = 0; r < rows.rowCount(); ++r)
      for (int c = 0; c < rows.columnCount(); ++c) rows.setItem(r, c, new QStandardItem(QStringLiteral("%1").arg(r)));
    list = new EditList(this);
    list->setModel(&rows);
    list->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    column->addWidget(list);
    auto* exit = new QAction(QStringLiteral("Выход"), this);
    exit->setShortcut(QKeySequence(Qt::Key_Escape));
    exit->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(exit, &QAction::triggered, this, &QWidget::close);
    addAction(exit);
    HeldAsAClose(exit);
    resize(300, 200);
    show();
    activateWindow();
    list->setFocus();
  }
  bool Editing() const { return list->Editing(); }
  QStandardItemModel rows;
  EditList* list;
};

// Escape typed during a wait into an editor that takes it (a list's cell
// being edited) is the editor's, as outside a wait: the edit is cancelled
// after the wait and the window stays. Typed into the list itself, it is the
// window's "Выход", held and acted on after the wait.
TEST_F(ServerWaitTest, EscapeTypedDuringAWaitIntoAnEditorThatTakesItCancelsTheEditNotTheWindow) {
  struct Case {
    const char* name;
    bool editing;
  };
  for (const Case c : {Case{"into a cell being edited", true}, Case{"into the list", false}}) {
    SCOPED_TRACE(c.name);
    bool outside = true;
    for (const bool inWait : {false, true}) {
      ExitWindow window;
      ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
      if (c.editing) {
        window.list->edit(window.rows.index(0, 0));
        ASSERT_TRUE(z8test::TurnUntil([&] { return window.Editing() && !window.list->hasFocus(); }, 2000));
      }
      {
        std::unique_ptr<ServerWait> wait;
        if (inWait) wait = std::make_unique<ServerWait>();
        z8test::TypeKey(window.windowHandle(), Qt::Key_Escape);
        for (int turn = 0; turn < 5; ++turn) TurnWhileWaitingOnServer();
        if (inWait) {
          EXPECT_TRUE(window.isVisible()) << "closed in the middle of the wait";
          EXPECT_EQ(window.Editing(), c.editing) << "the edit ended in the middle of the wait";
        }
      }
      // What the case expects: the edit cancelled and the window there, or
      // the window closed; and everything the wait held given back, a held
      // close (which may act seconds after the wait) among it, so that a
      // window still there has outlived every close that could take it.
      const bool staysOpen = c.editing;
      const bool came = z8test::TurnUntil(
          [&] {
            return window.isVisible() == staysOpen && !window.Editing() && !ClosePending() && !WaitState::Current();
          },
          10000);
      EXPECT_TRUE(came) << (inWait ? "after the wait " : "") << "the window is " << (window.isVisible() ? "" : "not ")
                        << "shown, " << (window.Editing() ? "" : "not ") << "editing, a close "
                        << (ClosePending() ? "" : "not ") << "pending, the wait's state "
                        << (WaitState::Current() ? "still there" : "gone");
      if (!inWait) {
        // As outside a wait: the editor's Escape cancels the edit alone.
        outside = window.isVisible();
        EXPECT_EQ(outside, c.editing);
        continue;
      }
      EXPECT_EQ(window.isVisible(), outside) << (outside ? "the window closed" : "the window stayed");
      EXPECT_FALSE(window.Editing()) << "the Escape never reached the editor";
      EXPECT_FALSE(ClosePending());
    }
  }
}

// A window whose showing never ends (a wait in its show event, which the
// window system never maps) until `done` says so or 20 s have passed.
class NeverShown : public QWidget {
 public:
  std::function<bool()> done;

 protected:
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
      if (done()) loop.quit();
    });
    look.start(20);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
  }
};

// A close of the window in use, or the session's end, asked during a wait,
// and a window that begins to show after the wait and never ends showing: the
// close or the quit waits for that window a few seconds at most, then acts.
TEST_F(ServerWaitTest, AHeldCloseOrQuitActsWithinSecondsThoughAWindowNeverEndsShowing) {
  struct Case {
    const char* name;
    bool quit;
  };
  for (const Case c : {Case{"the window's close", false}, Case{"the session's end", true}}) {
    SCOPED_TRACE(c.name);
    WorkWindow work;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&work));
    bool pending = false;
    bool acted = false;
    qint64 actedMs = -1;
    // Inside the application's loop, which a quit ends.
    QTimer::singleShot(0, &work, [&] {
      {
        const ServerWait wait;
        if (c.quit)
          QCoreApplication::quit();
        else
          QMetaObject::invokeMethod(work.windowHandle(), [&work] { work.windowHandle()->close(); },
                                    Qt::QueuedConnection);
        for (int turn = 0; turn < 5; ++turn) TurnWhileWaitingOnServer();
      }
      pending = ClosePending() && work.isVisible();
      NeverShown stuck;
      stuck.setWindowTitle("never shown");
      stuck.resize(200, 80);
      stuck.done = [&] { return c.quit ? ProgramEnding() : !work.isVisible(); };
      QElapsedTimer clock;
      clock.start();
      stuck.show();
      actedMs = clock.elapsed();
      acted = c.quit ? ProgramEnding() : !work.isVisible();
      if (!ProgramEnding()) QCoreApplication::exit(0);
    });
    Z8Application::exec();
    EXPECT_TRUE(pending) << "the close was not held by the wait";
    EXPECT_TRUE(acted) << "the close stayed held while the window never showed";
    EXPECT_LT(actedMs, 10000);
    EXPECT_FALSE(ProgramEnding()) << "the quit is still under way after the application's loop returned";
    std::cout << "[ figures ] " << c.name << ": acted on " << actedMs << " ms after the window began to show\n";
  }
}

// A quit under way ends once the application's loop has returned, whether Qt
// emits aboutToQuit after the loops have ended or as it takes the quit, before
// they end: a loop run afterwards runs as usual.
TEST_F(ServerWaitTest, AQuitIsOverOnceTheApplicationsLoopHasReturnedWhenQtSaysItFirst) {
  // Emits aboutToQuit as the quit is taken, as a Qt may, and not again once
  // the loops have ended (the application's signals are held until then).
  class SaysItFirst : public QObject {
   public:
    int said = 0;

   protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit &&
          QMetaObject::invokeMethod(watched, "aboutToQuit", Qt::DirectConnection)) {
        ++said;
        watched->blockSignals(true);
      }
      return false;
    }
  };
  for (const bool first : {false, true}) {
    SCOPED_TRACE(first ? "aboutToQuit as the quit is taken" : "aboutToQuit after the loops");
    SaysItFirst saysItFirst;
    if (first) QCoreApplication::instance()->installEventFilter(&saysItFirst);
    bool inTheQuit = false;
    QTimer::singleShot(0, QCoreApplication::instance(), [&] {
      QCoreApplication::quit();
      inTheQuit = ProgramEnding();
    });
    Z8Application::exec();
    QCoreApplication::instance()->removeEventFilter(&saysItFirst);
    QCoreApplication::instance()->blockSignals(false);
    const bool afterTheLoop = ProgramEnding();
    bool inTheNextLoop = true;
    QTimer::singleShot(0, QCoreApplication::instance(), [&] {
      inTheNextLoop = ProgramEnding();
      QCoreApplication::exit(0);
    });
    Z8Application::exec();
    EXPECT_EQ(saysItFirst.said, first ? 1 : 0);
    EXPECT_TRUE(inTheQuit);
    EXPECT_FALSE(afterTheLoop);
    EXPECT_FALSE(inTheNextLoop);
  }
}

// The waiting line comes up where the user looks: inside the main window,
// wherever that stands on the screen, and inside the screen's available area
// while there is no main window yet (a start). A picture of the screen as it
// shows the line is left for each.
TEST_F(ServerWaitTest, TheWaitingLineStandsInsideTheMainWindowOrTheScreen) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  struct Case {
    const char* name;
    QPoint mainAt;  // the main window's place on the screen; none: no main window
    bool main;
  } const cases[] = {
      {"main-window-at-the-left", QPoint(screen.x(), screen.y() + 20), true},
      {"main-window-at-the-bottom-right", QPoint(screen.right(), screen.bottom()), true},
      {"no-main-window", QPoint(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TMainECGForm8> form;
    if (c.main) {
      form = std::make_unique<TMainECGForm8>(DeviceSources{});
      // Half the screen, as the main window of a large display is that much
      // of it and less, at its place but on the screen.
      form->setWindowState(Qt::WindowNoState);
      form->setMinimumSize(1, 1);
      form->resize(screen.size() / 2);
      form->move(std::min(c.mainAt.x(), screen.right() + 1 - form->width()),
                 std::min(c.mainAt.y(), screen.bottom() + 1 - form->height()));
      form->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
      MainECGForm8 = form.get();
    }
    QRect line;
    {
      const ServerWaitingLine waiting("127.0.0.1:3050");
      QWidget* window = waiting.Window();
      ASSERT_TRUE(window && window->isVisible());
      line = window->frameGeometry();
      QImage shot(screen.size(), QImage::Format_RGB32);
      shot.fill(QColor(64, 64, 64));
      QPainter painter(&shot);
      if (form) painter.drawPixmap(form->geometry().topLeft() - screen.topLeft(), form->grab());
      painter.drawPixmap(window->geometry().topLeft() - screen.topLeft(), window->grab());
      painter.end();
      shot.save(QString::fromStdString(PictureFile(std::string("waiting-line-") + c.name + ".png")));
    }
    MainECGForm8 = nullptr;
    const QRect bounds = form ? form->geometry() : screen;
    EXPECT_FALSE(line.isEmpty());
    EXPECT_TRUE(bounds.contains(line)) << "the line at " << line.x() << "," << line.y() << " " << line.width() << "x"
                                       << line.height() << ", its bounds " << bounds.x() << "," << bounds.y() << " "
                                       << bounds.width() << "x" << bounds.height();
  }
}

// The waiting line alone is a box of its own frame, with no title bar to
// minimise, enlarge or close, over a busy gauge whose block moves from turn
// to turn of the wait. Over a long command's progress window it borrows that
// window as it is, and gives back its frame, its line and its gauge after.
TEST_F(ServerWaitTest, TheWaitingLineShowsABusyGaugeInABoxOfItsOwnAndGivesAProgressWindowItsGaugeBack) {
  TProgressForm progress;
  ProgressForm = &progress;
  const Qt::WindowFlags progressFrame = progress.windowFlags();
  struct Case {
    const char* name;
    bool progressShown;
  };
  for (const Case c : {Case{"the line alone", false}, Case{"over a long command's progress", true}}) {
    SCOPED_TRACE(c.name);
    if (c.progressShown) {
      progress.ShowProgress(QStringLiteral("Идет экспорт архива ..."), true);
      progress.ProgressBar1->setValue(40);
    }
    bool frameless = false;
    int busyMaximum = -1;
    int paints = 0;
    constexpr int kTurns = 10;
    {
      const ServerWaitingLine line("127.0.0.1:3050", ServerWaitingLine::For::Answer);
      ASSERT_EQ(line.Window(), &progress);
      frameless = progress.windowFlags().testFlag(Qt::FramelessWindowHint);
      busyMaximum = progress.ProgressBar1->maximum();
      // The gauge paints its block where the clock has it whenever it is
      // painted (a picture taken paints it too): what shows it moving on the
      // screen is that the window system is asked to paint it, turn after
      // turn, as the wait's turns go by.
      EventsAt painted(QEvent::Paint);
      progress.ProgressBar1->installEventFilter(&painted);
      for (int turn = 0; turn < kTurns; ++turn) {
        TurnWhileWaitingOnServer();
        QThread::msleep(20);
      }
      // The paint the last turn asked for.
      TurnWhileWaitingOnServer();
      progress.ProgressBar1->removeEventFilter(&painted);
      paints = painted.count;
      progress.grab().save(QString::fromStdString(
          PictureFile(std::string("waiting-line-busy-") + (c.progressShown ? "over-progress" : "alone") + ".png")));
    }
    EXPECT_EQ(frameless, !c.progressShown) << "the line's window frame";
    EXPECT_EQ(busyMaximum, 0) << "the line's gauge is not busy";
    EXPECT_GE(paints, kTurns / 2) << "the busy gauge was painted " << paints << " times in " << kTurns
                                  << " turns of the wait: it stood still on the screen";
    EXPECT_EQ(progress.windowFlags(), progressFrame) << "the progress window's frame was not given back";
    EXPECT_EQ(progress.ProgressBar1->maximum(), 100);
    if (c.progressShown) {
      EXPECT_TRUE(progress.isVisible());
      EXPECT_EQ(progress.ProgressBar1->value(), 40);
      EXPECT_EQ(progress.Title->text().toStdString(), "Идет экспорт архива ...");
      progress.hide();
    } else {
      EXPECT_FALSE(progress.isVisible());
    }
  }
  ProgressForm = nullptr;
}

// Keys typed into a field during a wait while the focus moved to another
// field by other means than a key (the command's own code in the wait, or a
// click right after it, before the keys are given back): they all reach the
// field they were typed into, never the first there and the rest in the
// other; only a move a given-back key made carries the keys after it.
TEST_F(ServerWaitTest, KeysHeldForAFieldAllReachItThoughTheFocusWasMovedElsewhereWithoutAKey) {
  struct Case {
    const char* name;
    bool inTheWait;
  };
  for (const Case c : {Case{"the command's code in the wait", true}, Case{"a click right after the wait", false}}) {
    SCOPED_TRACE(c.name);
    WorkWindow work;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&work));
    {
      const ServerWait wait;
      TypeNow(work.windowHandle(), QStringLiteral("56"));
      for (int turn = 0; turn < 3; ++turn) TurnWhileWaitingOnServer();
      if (c.inTheWait) work.second->setFocus();
    }
    if (!c.inTheWait) work.second->setFocus(Qt::MouseFocusReason);
    z8test::TurnUntil([&] { return work.first->text().size() + work.second->text().size() >= 2; }, 5000);
    // Whatever was still to come.
    QTest::qWait(100);
    EXPECT_EQ(work.first->text().toStdString(), "56");
    EXPECT_EQ(work.second->text().toStdString(), "");
  }
}

// The activation's news held in a wait, told after it, to a window that goes
// as it is told (its handler deletes it): the rest of the news is told, the
// gone window never read again.
TEST_F(ServerWaitTest, AWindowThatGoesAsItIsToldItsActivationAfterAWaitIsNotReadAgain) {
  // Deletes the window it watches at its first activation once armed.
  class GoesOnActivation : public QObject {
   public:
    bool armed = false;

   protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (!armed || event->type() != QEvent::WindowActivate) return false;
      armed = false;
      delete watched;
      return true;
    }
  } goes;
  QPointer<WorkWindow> work = new WorkWindow;
  ASSERT_TRUE(QTest::qWaitForWindowActive(work));
  work->installEventFilter(&goes);
  {
    const ServerWait wait;
    // A box comes and goes; the window in use is active again, as the window
    // manager makes it.
    ShowABoxAnsweredSoon(work);
    work->activateWindow();
    for (int turn = 0; turn < 5; ++turn) TurnWhileWaitingOnServer();
    goes.armed = true;
  }
  const bool gone = z8test::TurnUntil([&] { return !work; }, 10000);
  EXPECT_TRUE(gone) << "the activation's news was never told";
  delete work;
}

// Two close steps after a wait: the user closed the window in use during the
// wait (its title bar), and a box then came over it; the box is closed first,
// the window a turn later. The program's work and the user's keys held in the
// wait for that window come after both steps: they never run between them,
// on a window about to go.
TEST_F(ServerWaitTest, WorkAndKeysHeldForAWindowClosedInTwoStepsComeAfterBothSteps) {
  WorkWindow work;
  ASSERT_TRUE(QTest::qWaitForWindowActive(&work));
  bool ran = false;
  bool ranWhileOpen = false;
  QString typedWhileOpen;
  {
    const ServerWait wait;
    TypeNow(work.windowHandle(), QStringLiteral("ab"));
    work.windowHandle()->close();
    PostOutsideServerWaits(&work, [&] {
      ran = true;
      ranWhileOpen = work.isVisible();
    });
    for (int turn = 0; turn < 5; ++turn) TurnWhileWaitingOnServer();
  }
  ASSERT_TRUE(work.isVisible()) << "the close acted in the middle of the wait";
  // The command's box that says what came of the wait, over the window.
  QMessageBox box(QMessageBox::Information, "Zelmora8", QStringLiteral("Архив успешно обновлен"), QMessageBox::Ok,
                  &work);
  QObject::connect(&box, &QDialog::finished, &work, [&] { typedWhileOpen = work.first->text(); });
  // Ends the box where the close never reaches it, so that the test fails
  // rather than waits.
  QTimer::singleShot(10000, &box, [&box] { box.done(-1); });
  box.exec();
  EXPECT_NE(box.result(), -1) << "the held close never reached the box";
  const bool closed = z8test::TurnUntil([&] { return !work.isVisible() && ran; }, 5000);
  // Whatever was still to come.
  QTest::qWait(200);
  EXPECT_TRUE(closed) << "the window's close or its work was lost";
  EXPECT_FALSE(ranWhileOpen) << "the work held for the window ran between the box's close and the window's";
  EXPECT_EQ(work.first->text().toStdString(), "") << "the keys held for the window reached it between the steps";
  EXPECT_EQ(typedWhileOpen.toStdString(), "");
  EXPECT_FALSE(ClosePending());
}

// A close asked in a wait, and a second wait that the command begins as soon
// as the first is over (its next call on the server, before the event loop is
// back), whose turns come before the close's step: the close acts once the
// second wait is over, and the work posted in it runs after the close, not
// held for good behind a close that never comes.
TEST_F(ServerWaitTest, ACloseAskedInAWaitActsAfterTheWaitTheCommandBeginsAtOnceAfterIt) {
  WorkWindow work;
  ASSERT_TRUE(QTest::qWaitForWindowActive(&work));
  bool ran = false;
  bool ranWhileOpen = false;
  {
    const ServerWait wait;
    work.windowHandle()->close();
    for (int turn = 0; turn < 5; ++turn) TurnWhileWaitingOnServer();
  }
  {
    const ServerWait wait;
    PostOutsideServerWaits(&work, [&] {
      ran = true;
      ranWhileOpen = work.isVisible();
    });
    for (int turn = 0; turn < 5; ++turn) TurnWhileWaitingOnServer();
  }
  ASSERT_TRUE(work.isVisible()) << "the close acted in the middle of a wait";
  const bool closed = z8test::TurnUntil([&] { return !work.isVisible() && ran; }, 10000);
  EXPECT_FALSE(work.isVisible()) << "the close asked in the first wait never acted";
  EXPECT_TRUE(ran) << "the work posted in the second wait never ran";
  EXPECT_TRUE(closed);
  EXPECT_FALSE(ranWhileOpen) << "the work held for the window ran before its close";
  EXPECT_FALSE(ClosePending());
}

// What a window there before a wait shows on the screen while a step under
// the wait changes it (a list's rows and title row, a tool button released as
// its command began): its last picture, whole, never the blank places its
// held paints would leave.
TEST_F(ServerWaitTest, AWindowChangedDuringAWaitKeepsItsLastPictureWholeOnTheScreen) {
  struct Case {
    const char* name;
    std::function<void(QWidget& window)> build;
    std::function<void(QWidget& window)> step;
  };
  const Case cases[] = {
      {"list",
       [](QWidget& window) {
         auto* rows = new QStandardItemModel(20, 3, &window);
         for (int r = 0; r < rows->rowCount(); ++r)
           for (int c = 0; c < rows->columnCount(); ++c)
             rows->setItem(r, c, new QStandardItem(QStringLiteral("Пациент %1 / %2").arg(r).arg(c)));
         rows->setHorizontalHeaderLabels({"Фамилия, Имя и Отчество", "Дата рождения", "Пол"});
         auto* list = new QTableView(&window);
         list->setObjectName("list");
         list->setModel(rows);
         list->setSelectionBehavior(QAbstractItemView::SelectRows);
         window.layout()->addWidget(list);
         list->setFocus();
         list->selectRow(0);
       },
       [](QWidget& window) {
         auto* list = window.findChild<QTableView*>("list");
         auto* rows = static_cast<QStandardItemModel*>(list->model());
         // The step moves a row down and the rows it reads change.
         list->selectRow(1);
         rows->item(1, 0)->setText(QStringLiteral("Изменен Пациент"));
         rows->setHeaderData(0, Qt::Horizontal, QStringLiteral("Фамилия, Имя и Отчество "));
       }},
      {"tool button",
       [](QWidget& window) {
         auto* button = new QToolButton(&window);
         button->setObjectName("archive");
         button->setText(QStringLiteral("Архив"));
         button->setIcon(window.style()->standardIcon(QStyle::SP_DirOpenIcon));
         button->setIconSize(QSize(32, 32));
         button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
         button->setAutoRaise(true);
         window.layout()->addWidget(button);
         button->setDown(true);
       },
       [](QWidget& window) { window.findChild<QToolButton*>("archive")->setDown(false); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    window.setWindowTitle(c.name);
    new QVBoxLayout(&window);
    c.build(window);
    window.resize(500, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto onScreen = [&window] {
      return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
    };
    auto standing = [&window] { return window.grab().toImage().convertToFormat(QImage::Format_RGB32); };
    // The picture before the wait once the screen shows the window as it stands.
    QImage before;
    ASSERT_TRUE(z8test::TurnUntil([&] { return (before = onScreen()) == standing(); }, 10000))
        << "the window was never shown whole before the wait";
    QImage during;
    {
      const ServerWait wait;
      c.step(window);
      for (int i = 0; i < 10; ++i) {
        TurnWhileWaitingOnServer();
        QThread::msleep(10);
      }
      during = onScreen();
    }
    const std::string stem = std::string("whole-in-a-wait-") + (c.name[0] == 'l' ? "list" : "tool-button");
    before.save(QString::fromStdString(PictureFile(stem + "-before.png")));
    during.save(QString::fromStdString(PictureFile(stem + "-during.png")));
    EXPECT_GT(DarkPixels(before), 100) << "the window showed nothing before the wait";
    EXPECT_EQ(Differs(before, during), 0.0) << "the window on the screen changed in the middle of the wait";
    // After the wait the screen shows the window as it now stands.
    const QImage whole = standing();
    QImage after;
    z8test::TurnUntil([&] { return (after = onScreen()) == whole; }, 5000);
    after.save(QString::fromStdString(PictureFile(stem + "-after.png")));
    EXPECT_TRUE(after == whole) << "the window after the wait is not shown as it stands";
  }
}

// A desktop without a keyring: no password is kept.
class RefusingSecretStore : public SecretStore {
 public:
  std::optional<std::string> Load(const std::string&) override { return std::nullopt; }
  bool Save(const std::string&, const std::string&) override { return false; }
  void Remove(const std::string&) override {}
};

// The boxes that come up inside the program's own waits on a server of the
// test's own (reached through the test proxy), on archives at the version the
// creation makes, which the connection upgrades.
class ServerWaitsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The server first: the client library of this process reads its configuration.
    server_ = new z8test::LoopbackServer;
    startError_ = server_->Start(z8test::ProcessDir() / "server");
    if (!startError_.empty()) return;
    z8test::ProgramApp();
    IsolateEmbeddedEngine();
    programDir_ = z8test::ProcessDir() / "prog";
    fs::create_directories(programDir_);
    for (const char* patch : {"patch.8.4.sql", "patch.8.5.sql", "patch.8.6.sql"})
      fs::copy_file(z8test::PatchSourceDir() / patch, programDir_ / patch, fs::copy_options::overwrite_existing);
    templatePath_ = TemplateArchive("server-waits-template", startError_);
  }
  static void TearDownTestSuite() {
    server_->Stop();
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    Z8_REQUIRE_TEST_SERVER(startError_);
    folder_ = FreshTestFolder("server-waits");
    settings_ = std::make_unique<ScopedSettings>(folder_);
    SetProgramSecretStore(&secrets_);
    ASSERT_EQ(proxy_.Start(server_->port()), "");
  }
  void TearDown() override { SetProgramSecretStore(nullptr); }

  // A fresh copy of the creation's archive, which the server serves.
  fs::path OlderArchive(const std::string& name) {
    const fs::path path = folder_ / (name + ".fdb");
    fs::copy_file(templatePath_, path);
    return path;
  }

  static inline z8test::LoopbackServer* server_ = nullptr;
  static inline std::string startError_;
  static inline fs::path templatePath_;
  static inline fs::path programDir_;
  z8test::MemorySecretStore secrets_;
  fs::path folder_;
  std::unique_ptr<ScopedSettings> settings_;
  z8test::LoopbackProxy proxy_;
};

// Настройка → Архив → "Выбрать" of an archive on the server on a desktop
// without a keyring: the connection upgrades the archive ("Архив успешно
// обновлен") and cannot keep its password; both boxes come up inside the
// wait of "Выбрать" and show their text and buttons as outside it.
TEST_F(ServerWaitsTest, TheBoxesOfChoosingAnArchiveOnAServerArePaintedInsideItsWait) {
  RecordingUi quiet;
  const fs::path inUse = OlderArchive("in use");
  TZ8DataModule module(programDir_, &quiet);
  Z8DataModule = &module;
  ASSERT_EQ(module.Connect(FBSettings("", 3050, inUse.string(), "SYSDBA", "masterkey")), "");
  TMainECGForm8 mainForm(DeviceSources{});
  MainECGForm8 = &mainForm;
  TProgressForm progress;
  ProgressForm = &progress;
  RefusingSecretStore noKeyring;
  SetProgramSecretStore(&noKeyring);
  AppDataModuleUi appUi(nullptr);
  module.SetUi(&appUi);
  const fs::path chosen = OlderArchive("chosen");
  std::vector<BoxSeen> inside;
  std::vector<BoxSeen> outside;
  {
    BoxPictures pictures;
    TDbSettingsForm form(nullptr);
    form.mode = dsmSelect;
    form.Initialize();
    form.CheckBoxLocal->setChecked(false);
    form.CheckBoxLocalClick();
    form.EditServerName->setText("127.0.0.1");
    form.EditPort->setValue(proxy_.port());
    form.FilenameDatabase->setText(QString::fromStdString(chosen.string()));
    form.EditUserName->setText("SYSDBA");
    form.EditPassword->setText(QString::fromStdString(server_->password()));
    form.mode = dsmSelect;
    form.SBOKClick();
    EXPECT_EQ(form.result(), mrOk);
    inside = pictures.boxes;
  }
  const QStringList expected{QString::fromStdString(Z8res::_OkDBUpdate.Text()),
                             QString::fromStdString(z8::archive::ArchiveMessage(ArchiveText::PasswordNotKept))};
  QStringList texts;
  for (const BoxSeen& b : inside) texts << b.text;
  EXPECT_EQ(texts, expected) << texts.join(" | ").toStdString();
  {
    BoxPictures pictures;
    for (const BoxSeen& b : inside) appUi.ShowMessage(b.text.toStdString());
    outside = pictures.boxes;
  }
  ExpectPaintedAsOutside(inside, outside, "choose");
  module.SetUi(&quiet);
  module.Disconnect();
  ProgressForm = nullptr;
  MainECGForm8 = nullptr;
  Z8DataModule = nullptr;
}

// The start on an archive at an older version whose server does not answer:
// the start-up's question, "Повтор" once the server answers; the connection
// made again upgrades the archive inside the wait of "Повтор", and its box
// shows its text and button as the same box in the running program.
TEST_F(ServerWaitsTest, TheBoxAfterTheStartsQuestionOfALostServerIsPaintedInsideItsWait) {
  const fs::path older = OlderArchive("started");
  {
    TRegIniView ini(QString::fromUtf8(Z8res::_MainKey));
    FBSettings("127.0.0.1", proxy_.port(), older.string(), "SYSDBA", server_->password())
        .Write(ini, CurrentDbSection());
  }
  const QString question =
      FormStr(FormText::StartServerLost).arg(QStringLiteral("127.0.0.1:%1").arg(proxy_.port()));
  proxy_.Hold();
  BoxPictures pictures;
  pictures.answer = [&](const QString& text) {
    if (text != question) return QString();
    // The server answers again while the question is up.
    proxy_.Pass();
    return QStringLiteral("Button%1").arg(mrRetry);
  };
  StartupOptions options;
  options.instanceKey = QString::fromStdString("z8waits-" + std::to_string(::getpid()));
  options.lockFolder = QString::fromStdString(folder_.string());
  options.programPath = QString::fromStdString((programDir_ / "Zelmora8").string());
  options.databaseSupported = [] { return true; };
  options.deviceSources = [] { return DeviceSources{}; };
  options.whenModuleMade = [](TZ8DataModule& module) {
    ArchiveGuard::Timing t;
    t.probeAfter = std::chrono::milliseconds(250);
    t.deadline = std::chrono::milliseconds(2000);
    t.connectTimeoutSeconds = 3;
    t.loginSeconds = 8;
    module.Guard().SetTiming(t);
  };
  std::vector<BoxSeen> inside;
  std::vector<BoxSeen> outside;
  bool connected = false;
  options.whenRunning = [&](TMainECGForm8& form) {
    connected = Z8DataModule && Z8DataModule->Connected();
    for (const BoxSeen& b : pictures.boxes)
      if (b.text != question) inside.push_back(b);
    const std::size_t before = pictures.boxes.size();
    for (const BoxSeen& b : inside) TMainECGForm8::ShowMessage(b.text);
    outside.assign(pictures.boxes.begin() + static_cast<std::ptrdiff_t>(before), pictures.boxes.end());
    form.close();
    QCoreApplication::quit();
  };
  EXPECT_EQ(RunZelmora8(options), 0);
  proxy_.Pass();
  EXPECT_TRUE(connected) << "\"Повтор\" did not connect";
  ASSERT_FALSE(pictures.boxes.empty());
  EXPECT_EQ(pictures.boxes[0].text.toStdString(), question.toStdString());
  pictures.boxes[0].picture.save(QString::fromStdString(PictureFile("start-question.png")));
  QStringList texts;
  for (const BoxSeen& b : inside) texts << b.text;
  EXPECT_EQ(texts, QStringList{QString::fromStdString(Z8res::_OkDBUpdate.Text())}) << texts.join(" | ").toStdString();
  ExpectPaintedAsOutside(inside, outside, "start-retry");
}

// The system's request to end the program while the interface thread waits
// on a read that the network holds, on a connection that no guard watches
// (the settings' check of a connection is one): the wait cuts the read
// itself, which fails as a lost connection within about a second of the
// request, not once the network would give up.
TEST_F(ServerWaitsTest, TheSystemsEndCutsTheCallAWaitWaitsForOnAConnectionNoGuardWatches) {
  const fs::path archive = OlderArchive("unwatched");
  const FBSettings through("127.0.0.1", proxy_.port(), archive.string(), "SYSDBA", server_->password());
  FbDatabase db;
  ASSERT_NO_THROW(db.Attach(through.GetDatabaseName(), through.UserName, through.Password, 5));
  // Times its calls, as a guard would, so that the system's request comes once the read is under way.
  db.SetCallsTimed(true);
  FbTransaction tr(db, FbTransactionKind::ReadCommitted);
  ASSERT_NO_THROW(tr.Start());
  FbStatement read(db, tr, "select count(*) from RDB$RELATIONS");
  // A call never cut is let go by passing the network, long after the bound.
  constexpr auto kPassAfter = std::chrono::seconds(20);
  constexpr long long kCutWithinMs = 2500;
  std::atomic<bool> returned{false};
  std::atomic<long long> askedAtMs{-1};
  QElapsedTimer clock;
  clock.start();
  bool cut = false;
  std::string what;
  {
    TerminationSignals signals;
    ServerCallWait wait;
    proxy_.Hold();
    std::thread system([&] {
      while (!returned && !db.CallSince()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      askedAtMs = clock.elapsed();
      ::kill(::getpid(), SIGTERM);
      const auto from = std::chrono::steady_clock::now();
      while (!returned && std::chrono::steady_clock::now() - from < kPassAfter)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      proxy_.Pass();
    });
    try {
      read.Open();
    } catch (const FbError& e) {
      cut = FbConnectionLost(e);
      what = e.what();
    }
    returned = true;
    system.join();
  }
  const long long endedMs = clock.elapsed() - askedAtMs;
  EXPECT_TRUE(cut) << (what.empty() ? "the read ran to its end" : what);
  EXPECT_LT(endedMs, kCutWithinMs);
  std::cout << "[ figures ] the read returned " << endedMs << " ms after the system's request\n";
  try {
    db.Detach();
  } catch (const FbError&) {
    // A connection that was cut is let go all the same.
  }
}

}  // namespace
