// The conclusion text editor on the offscreen platform: how a stored conclusion
// is split into plain and heading lines, what OK, Cancel and Escape leave in the
// entry (an edited conclusion keeps its headings), which of the two texts the
// analysis kind selects, the buttons kept centred, the hints sent to an
// analysis screen's status bar, and the picture of the editor.

#include <QKeyEvent>
#include <QStatusBar>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/modalresult.h"
#include "reports/conclusionform.h"
#include "tests/app/apptestsupport.h"
#include "tests/support/testoutput.h"

namespace {

// The BEL character (code 7) opens a heading line in a stored conclusion and must be its first
// character to count. It is a std::string so that it can be joined with literals by +.
const std::string kHeading = "\a";

// Each case pairs a stored text with the lines expected from it. The mark is dropped only where
// the line opens with it: BEL Q BEL T gives the heading "QT", while Q BEL T stays a plain line
// with its mark.
TEST(ConclusionText, SplitsAtLineFeedsAndFindsHeadings) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::pair<std::string, bool>> lines;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"two lines, the second a heading", "Синусовый ритм\n" + kHeading + "Заключение\n",
       {{"Синусовый ритм", false}, {"Заключение", true}}},
      {"last line without a line feed", "A\nB", {{"A", false}, {"B", false}}},
      {"one character without a line feed", "x", {{"x", false}}},
      {"two line feeds give an empty line", "A\n\nB\n", {{"A", false}, {"", false}, {"B", false}}},
      {"a lone line feed is one empty line", "\n", {{"", false}}},
      {"every mark of a heading goes", kHeading + "Q" + kHeading + "T\n", {{"QT", true}}},
      {"a mark inside a plain line stays", "Q" + kHeading + "T\n", {{"Q" + kHeading + "T", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<ConclusionLine> lines = SplitConclusion(c.text);
    // Stops the test before a wrong number of lines could make the loop below index past the end
    // of c.lines.
    ASSERT_EQ(lines.size(), c.lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].text.toStdString(), c.lines[i].first) << i;
      EXPECT_EQ(lines[i].heading, c.lines[i].second) << i;
    }
  }
  // Written back: a line feed after every line, the mark before every heading
  // with text (an empty line prints the same either way).
  EXPECT_EQ(JoinConclusion({{"A", false}, {"B", true}, {"", true}}), "A\n" + kHeading + "B\n\n");
  EXPECT_EQ(JoinConclusion({}), "");
}

// Each test gets its own entry holding both texts, set up so that the editor opens on CONCLUSION8.
// CONCLUSION7 holds a different text, so a write to the wrong field shows up.
class ConclusionFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    settings_ = std::make_unique<ScopedSettings>(FreshTestFolder("conclusionform"));
    entry_.kind = EntryKindLeads12;
    entry_.analysisKind = 1;
    entry_.data8.CONCLUSION8 = kText;
    entry_.data7.CONCLUSION7 = "ventricular\n";
  }

  // Runs the editor modally; `act` works on it once it is up.
  bool Run(const std::function<void(TConclusionForm*)>& act, QWidget* owner = nullptr) {
    // The watcher has to outlive the modal call below, which returns only when the form closes. So
    // `act` must end by pressing OK, Cancel or Escape.
    ModalWatcher watcher;
    watcher.dialog = [&act](QDialog* d) {
      auto* form = dynamic_cast<TConclusionForm*>(d);
      ASSERT_NE(form, nullptr);
      act(form);
    };
    // Starts as true so that a false result proves the editor set it, rather than left it alone.
    bool changed = true;
    RunConclusionForm(owner, &entry_, changed);
    return changed;
  }

  // Types `text` as the keyboard would, Cyrillic included (QTest's key clicks
  // know only Latin-1 characters).
  static void Type(QWidget* w, const QString& text) {
    for (const QChar ch : text) {
      // The character travels in the event's text, as no key code is given. sendEvent delivers at
      // once, so the event can live on the stack.
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
      QCoreApplication::sendEvent(w, &press);
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
      QCoreApplication::sendEvent(w, &release);
    }
  }

  // Types at the end of a line, on a new line after it when `newLine`.
  static void TypeAtEndOfLine(TConclusionForm* form, int line, const QString& text, bool newLine = false) {
    // Lines count from 0, one text block to a line.
    QTextCursor c(form->RichEdit1->document()->findBlockByNumber(line));
    c.movePosition(QTextCursor::EndOfBlock);
    // `c` is a separate cursor; moving it does not move the editor's own until it is set here.
    form->RichEdit1->setTextCursor(c);
    // Return adds a block, so the numbers of the lines after this one grow by one.
    if (newLine) QTest::keyClick(form->RichEdit1, Qt::Key_Return);
    Type(form->RichEdit1, text);
  }

  // Five lines, with headings at 1 and 3. The last has no closing line feed, which lets the tests
  // tell an untouched text from one written back.
  const std::string kText = "Ритм синусовый, ЧСС 72 уд/мин\n" + kHeading + "Признаки предсердных нарушений:\n" +
                            "Дисперсия зубца P 46 мс\n" + kHeading + "Заключение\nНорма";
  std::unique_ptr<ScopedSettings> settings_;
  ExaminationEntry entry_;
};

TEST_F(ConclusionFormTest, ShowsHeadingsBoldWithoutTheirMark) {
  TConclusionForm form(nullptr, &entry_);
  form.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(form.windowTitle().toStdString(), "Редактор ЭКГ-заключения");
  EXPECT_EQ(form.SBOK->text().toStdString(), "OK");
  EXPECT_EQ(form.SBCancel->text().toStdString(), "Отмена");
  EXPECT_EQ(form.property("helpContext").toInt(), 103200);
  const QTextDocument* doc = form.RichEdit1->document();
  // The block numbers used below are valid only if there are exactly five.
  ASSERT_EQ(doc->blockCount(), 5);
  const bool bold[] = {false, true, false, true, false};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const QTextBlock block = doc->findBlockByNumber(i);
    EXPECT_FALSE(block.text().contains(QChar(7)));
    // Looks at the first run of characters in the line only; a weight above Bold passes too.
    EXPECT_EQ(block.begin().fragment().charFormat().fontWeight() >= QFont::Bold, bold[i]);
  }
  EXPECT_EQ(doc->findBlockByNumber(4).text().toStdString(), "Норма");  // no closing line feed, still shown
  // Filling the editor must not count as an edit, or OK would report a change nobody made.
  EXPECT_FALSE(form.Modified());
  EXPECT_EQ(form.RichEdit1->textCursor().position(), 0);
  form.resize(620, 300);
  QCoreApplication::processEvents();
  EXPECT_TRUE(form.grab().save(QString::fromStdString((z8test::TestOutputFolder() / "conclusion.png").string())));
}

TEST_F(ConclusionFormTest, OkWithoutEditingLeavesTheTextAndReportsNoChange) {
  EXPECT_FALSE(Run([](TConclusionForm* f) { f->SBOK->click(); }));
  // Joining the lines again would end the text with a line feed after "Норма", so equality with
  // kText shows that nothing was rewritten.
  EXPECT_EQ(entry_.data8.CONCLUSION8, kText);
}

TEST_F(ConclusionFormTest, AnEditedConclusionKeepsItsHeadings) {
  const bool changed = Run([](TConclusionForm* f) {
    TypeAtEndOfLine(f, 2, QStringLiteral(" (норма до 40 мс)"));
    TypeAtEndOfLine(f, 3, QStringLiteral(" врача"));  // typed into a heading: still a heading
    // Comes last because it adds a block; the line numbers used before it stay those of kText.
    TypeAtEndOfLine(f, 4, QStringLiteral("Контроль через год"), true);  // a new plain line
    f->SBOK->click();
  });
  EXPECT_TRUE(changed);
  EXPECT_EQ(entry_.data8.CONCLUSION8, "Ритм синусовый, ЧСС 72 уд/мин\n" + kHeading +
                                          "Признаки предсердных нарушений:\n"
                                          "Дисперсия зубца P 46 мс (норма до 40 мс)\n" +
                                          kHeading + "Заключение врача\nНорма\nКонтроль через год\n");
  EXPECT_EQ(entry_.data7.CONCLUSION7, "ventricular\n");
}

TEST_F(ConclusionFormTest, CancelAndEscapeStoreNothing) {
  EXPECT_FALSE(Run([](TConclusionForm* f) {
    TypeAtEndOfLine(f, 0, QStringLiteral("!!!"));
    f->SBCancel->click();
  }));
  // Opens the same entry again. The key goes to the text field, not the window, so Escape has to
  // work while the user is typing.
  EXPECT_FALSE(Run([](TConclusionForm* f) {
    TypeAtEndOfLine(f, 0, QStringLiteral("!!!"));
    QTest::keyClick(f->RichEdit1, Qt::Key_Escape);
  }));
  EXPECT_EQ(entry_.data8.CONCLUSION8, kText);
}

TEST_F(ConclusionFormTest, TheVentricularAnalysisEditsItsOwnTextAndAnEmptyOneOpensEmpty) {
  entry_.analysisKind = 0;
  entry_.data7.CONCLUSION7.clear();
  entry_.kind = EntryKindSingleLead;
  const bool changed = Run([](TConclusionForm* f) {
    EXPECT_TRUE(f->RichEdit1->document()->isEmpty());
    EXPECT_EQ(f->property("helpContext").toInt(), 103900);
    Type(f->RichEdit1, QStringLiteral("Без особенностей"));
    f->SBOK->click();
  });
  EXPECT_TRUE(changed);
  // One typed line is stored with a closing line feed.
  EXPECT_EQ(entry_.data7.CONCLUSION7, "Без особенностей\n");
  EXPECT_EQ(entry_.data8.CONCLUSION8, kText);

  // Everything deleted: the empty text, not a lone line feed.
  EXPECT_TRUE(Run([](TConclusionForm* f) {
    // The editor opens with the line stored by the first run. An emptied document still has one
    // empty block, so writing a line feed for each block would store "\n".
    QTest::keyClick(f->RichEdit1, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(f->RichEdit1, Qt::Key_Delete);
    f->SBOK->click();
  }));
  EXPECT_EQ(entry_.data7.CONCLUSION7, "");
}

TEST_F(ConclusionFormTest, TheButtonsStayCentredAndTheWindowKeepsRoomForThem) {
  TConclusionForm form(nullptr, &entry_);
  form.show();
  // The distance between the buttons' left edges before any resizing; it must stay the same at
  // every width.
  const int d = form.SBCancel->x() - form.SBOK->x();
  ASSERT_GT(d, form.SBOK->width());
  for (int width : {696, 900, 500}) {
    SCOPED_TRACE(width);
    form.resize(width, 400);
    QCoreApplication::processEvents();
    // The pair takes d plus the width of Cancel, and half of the remaining width lies to its left:
    // with d 100, Cancel 90 and a window of 900, OK starts at 355. form.width() is used because
    // the minimum size may keep the window wider than asked.
    EXPECT_EQ(form.SBOK->x(), (form.width() - d - form.SBCancel->width()) / 2);
    EXPECT_EQ(form.SBCancel->x() - form.SBOK->x(), d);
  }
  EXPECT_EQ(form.minimumWidth(), 4 * form.SBOK->width());
  EXPECT_EQ(form.minimumHeight(), 4 * form.SBOK->height());
}

// Both owners have a bar of the same name, so only the owner's object name can make the
// difference.
TEST_F(ConclusionFormTest, HintsGoToTheStatusBarOfAnAnalysisScreenOnly) {
  for (const char* ownerName : {"AnalysECG12Form", "ArchiveECG8Form"}) {
    SCOPED_TRACE(ownerName);
    QWidget owner;
    owner.setObjectName(QString::fromLatin1(ownerName));
    auto* bar = new QStatusBar(&owner);
    bar->setObjectName(QStringLiteral("StatusBar1"));
    // Declared after the owner, so it is destroyed first, while the owner and its bar still exist.
    TConclusionForm form(&owner, &entry_);
    form.show();
    // The event is sent by hand, as no mouse moves over the button here.
    QStatusTipEvent tip(form.SBOK->statusTip());
    QCoreApplication::sendEvent(form.SBOK, &tip);
    const bool analysis = std::string(ownerName) == "AnalysECG12Form";
    EXPECT_EQ(bar->currentMessage().toStdString(), analysis ? "Выход с сохранением изменений" : "");
  }
}

}  // namespace
