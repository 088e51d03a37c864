// The tests' watcher of windows (tests/app/standingwindows.h) on the program's
// own start, its bound made short through its seam: a box of the start that
// nothing answers, a question of the start that the test's answerer answers
// "Повтор" for ever, and a window over the running main window that nobody
// closes each fail their test, naming the window and its text, and are
// closed, so that the program goes on and the test ends.

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QString>

#include <memory>
#include <string>
#include <vector>

#include "app/formtexts.h"
#include "app/modalresult.h"
#include "app/restext.h"
#include "archive/fbsettings.h"
#include "platform/regreader.h"
#include "programstartfixture.h"
#include "resources/z8res.h"
#include "tests/app/standingwindows.h"

namespace {

[[maybe_unused]] ::testing::Environment* const engineEnvironment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);

class StandingWindowsTest : public ProgramStartFixture {
 protected:
  void SetUp() override {
    SetUpProgram("standingwindows");
    z8test::StandingWindows::Install();
    z8test::StandingWindows::SetBoundForCheckMs(kBoundMs);
  }
  void TearDown() override {
    z8test::StandingWindows::SetBoundForCheckMs(0);
    ProgramStartFixture::TearDown();
  }

  StartupOptions Options() {
    StartupOptions o;
    o.instanceKey = QString::fromStdString("z8standing-" + std::to_string(::getpid()));
    o.lockFolder = QString::fromStdString(folder_.string());
    o.programPath = QString::fromStdString((programDir_ / "Zelmora8").string());
    o.databaseSupported = [] { return true; };
    o.deviceSources = [] { return DeviceSources{}; };
    return o;
  }

  static constexpr int kBoundMs = 1000;
};

// What a run left: its status, the failures the watcher reported in it, and
// whether a modal window still stands.
struct Outcome {
  int status = -1;
  ::testing::TestPartResultArray failures;
  bool windowLeft = false;
};

std::string FailureTexts(const ::testing::TestPartResultArray& failures) {
  std::string all;
  for (int i = 0; i < failures.size(); ++i) all += std::string(failures.GetTestPartResult(i).message()) + "\n";
  return all;
}

TEST_F(StandingWindowsTest, AWindowLeftStandingOrAQuestionAnsweredForEverFailsItsTestAndIsClosed) {
  enum class Flow { StartBoxUnanswered, StartQuestionRetriedForEver, WindowOverTheMainWindow };
  struct Case {
    const char* name;
    Flow flow;
    const char* failureSays;  // the watcher's words for what happened
  };
  const Case cases[] = {
      // A missing archive: the start's warning, closed as Escape closes it
      // ("OK": the program starts without its archive).
      {"start-box-unanswered", Flow::StartBoxUnanswered, "stood"},
      // A server that does not answer: "Повтор" again and again, then
      // "Отмена": the program starts without its archive.
      {"start-question-retried", Flow::StartQuestionRetriedForEver, "times in"},
      {"window-over-main", Flow::WindowOverTheMainWindow, "stood"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRegIniView ini(QString::fromUtf8(Z8res::_MainKey));
    QString expected;
    if (c.flow == Flow::StartQuestionRetriedForEver) {
      const int port = FreeLoopbackPort();
      ASSERT_GT(port, 0);
      FBSettings("127.0.0.1", port, "/srv/a.fdb", "SYSDBA", "x").Write(ini, CurrentDbSection());
      expected = FormStr(FormText::StartServerLost).arg(QStringLiteral("127.0.0.1:%1").arg(port));
    } else if (c.flow == Flow::StartBoxUnanswered) {
      FBSettings("", 3050, (folder_ / c.name / "a.fdb").string(), "", "").Write(ini, CurrentDbSection());
      expected = ResStr(Z8res::_NoArcConnect);
    } else {
      expected = QStringLiteral("Окно, которое никто не закрывает");
    }
    Outcome outcome;
    bool ran = false;
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> askedAtMs;
    {
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &outcome.failures);
      // The test's answerer of the start's question: "Повтор" each time, as
      // a test that waits for its server to come back answers it. The other
      // windows nothing answers.
      std::unique_ptr<ModalWatcher> answerer;
      if (c.flow == Flow::StartQuestionRetriedForEver) {
        answerer = std::make_unique<ModalWatcher>();
        answerer->choose = [&](const QString&) {
          askedAtMs.push_back(clock.elapsed());
          return QStringLiteral("Button%1").arg(mrRetry);
        };
      }
      outcome.status = Run(Options(), [&](TMainECGForm8&) {
        ran = true;
        if (c.flow != Flow::WindowOverTheMainWindow) return;
        QDialog standing;
        standing.setWindowTitle(expected);
        standing.exec();
      });
      outcome.windowLeft = QApplication::activeModalWidget() != nullptr;
    }
    const std::string said = FailureTexts(outcome.failures);
    EXPECT_GE(outcome.failures.size(), 1) << "no failure for a window that nothing answered";
    EXPECT_NE(said.find(c.failureSays), std::string::npos) << said;
    EXPECT_NE(said.find(expected.toStdString()), std::string::npos) << "the window's text is not named: " << said;
    EXPECT_FALSE(outcome.windowLeft);
    // Closed, the window let the program go on to its main window and end.
    EXPECT_TRUE(ran);
    EXPECT_EQ(outcome.status, 0);
    // The same question, come back the moment "Повтор" failed, is answered
    // after a pause each time: the next question but one comes a quarter of
    // a second later at the least, however fast the program fails.
    if (c.flow == Flow::StartQuestionRetriedForEver) {
      ASSERT_GE(askedAtMs.size(), 3u);
      for (std::size_t i = 2; i < askedAtMs.size(); ++i)
        EXPECT_GE(askedAtMs[i] - askedAtMs[i - 2], 250)
            << "asked at " << askedAtMs[i - 2] << " and " << askedAtMs[i] << " ms (questions " << i - 1 << " and "
            << i + 1 << ")";
    }
  }
}

}  // namespace
