// The print preview and the print menus on the offscreen platform: the
// preview's defaults and settings, the controls of each page kind, speed, grid
// and marks handed to the analysis screen through its handlers, the page keys;
// the menus' buttons by the measurement state, the complexes' speed and
// amplitude kept apart from the screen's, and a whole print road from the menu
// through the preview.

#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPrintPreviewWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "platform/regreader.h"
#include "reports/preview.h"
#include "reports/printmenus.h"
#include "tests/reports/reporttestsupport.h"

namespace {

using namespace z8report;

// The analysis screen behind a print menu, as far as the preview drives it: it
// does what the screen does with its own surface and records every call.
class RecordingHandlers : public PrintScreenHandlers {
 public:
  explicit RecordingHandlers(TSigScreen* screen) : screen_(screen) {}
  void CBSpeedChange(int speedIndex) override {
    calls.push_back("speed " + std::to_string(speedIndex));
    screen_->SetSpeedIndex(speedIndex);
  }
  void GridExecute() override {
    calls.push_back("grid");
    screen_->Grid->Visible = !screen_->Grid->Visible;
  }
  void LabelsExecute() override {
    calls.push_back("labels");
    screen_->LabelsVisible = !screen_->LabelsVisible;
  }
  void PreviewClosed() override { calls.push_back("closed"); }
  void RepaintScreen() override { calls.push_back("repaint"); }
  void ShowChartsToPrint(QWidget*) override { calls.push_back("charts"); }
  std::vector<std::string> calls;

 private:
  TSigScreen* screen_;
};

QString PreviewKey() { return QString::fromLatin1(Z8res::_MainKey) + QStringLiteral("PreviewForm"); }

class PrintPreview : public ReportTest {
 protected:
  void SetUp() override {
    ReportTest::SetUp();
    exam_ = std::make_unique<Examination>();
    FillPatient(*exam_);
    ExaminationEntry* e12 = exam_->AddEntry();
    e12->kind = EntryKindLeads12;
    e12->GetSignal(0)->samples.assign(10000, 0);
    ExaminationEntry* e1 = exam_->AddEntry();
    e1->kind = EntryKindSingleLead;
    e1->GetSignal(0)->samples.assign(300000, 0);
    screen_ = std::make_unique<TestScreen>();
    for (int k = 0; k < 12; ++k) screen_->Add(std::vector<std::int32_t>(10000, 0), QString::fromLatin1(LeadName('S', k)));
    (*screen_)->ArrangeCurves();
    handlers_ = std::make_unique<RecordingHandlers>(screen_->get());
  }
  // The screen holds five minutes of lead II: a single-lead report of several pages.
  void ShowFiveMinuteStrip() {
    screen_ = std::make_unique<TestScreen>();
    screen_->Add(std::vector<std::int32_t>(300000, 0), QStringLiteral("II"));
    (*screen_)->ArrangeCurves();
    handlers_ = std::make_unique<RecordingHandlers>(screen_->get());
  }
  PrintRequest Request(int kind, int entry = 0) {
    PrintRequest r;
    r.examination = exam_.get();
    r.entryIndex = entry;
    r.screen = kind == PK_Charts || kind == PK_Prognosis ? nullptr : screen_->get();
    r.pageKind = kind;
    r.handlers = kind == PK_Charts || kind == PK_Prognosis ? nullptr : handlers_.get();
    return r;
  }
  std::unique_ptr<Examination> exam_;
  std::unique_ptr<TestScreen> screen_;
  std::unique_ptr<RecordingHandlers> handlers_;
};

TEST_F(PrintPreview, FirstUseDefaultsAndSettingsKeptOnClose) {
  int renders = 0;
  {
    TPreviewForm form(Request(PK_Leads12));
    QObject::connect(form.PreviewBox1, &QPrintPreviewWidget::paintRequested, [&] { ++renders; });
    form.show();
    QApplication::processEvents();
    EXPECT_EQ(form.CBView->currentIndex(), 9);
    EXPECT_EQ(form.CBView->currentText(), QString::fromUtf8("вся страница"));
    EXPECT_EQ(form.CBOrientation->currentText(), QString::fromUtf8("Книжная"));
    EXPECT_EQ(form.CBGrid->currentText(), QString::fromUtf8("5 мм"));
    EXPECT_EQ(form.FGridMode, 2);
    EXPECT_FALSE(form.SBScaleMV->isChecked());
    EXPECT_EQ(form.CBSpeed->currentText(), QString::fromUtf8("25 мм/с"));
    EXPECT_TRUE(form.SBLabels->isChecked());
    EXPECT_EQ(form.windowTitle(), QString::fromUtf8("Настройка протокола ЭКГ-исследования"));
    EXPECT_EQ(form.PreviewBox1->pageCount(), 1);
    EXPECT_EQ(form.StatusPanel1->text(), QString::fromUtf8("Страница 1 из 1"));
    EXPECT_GE(renders, 1);
    for (QWidget* w : std::initializer_list<QWidget*>{form.SBExit, form.SBPrint, form.CBView, form.CBOrientation,
                                                      form.CBSpeed, form.CBGrid, form.SBLabels, form.SBScaleMV,
                                                      form.SBNextPage, form.SBPrevPage})
      EXPECT_TRUE(w->isVisible()) << w->objectName().toStdString();
    form.resize(1000, 800);
    form.grab().save(QString::fromStdString((OutputFolder() / "preview12.png").string()));

    // Orientation, grid and the reduction are the user's choice from now on.
    form.CBOrientation->setCurrentIndex(1);
    form.CBGrid->setCurrentIndex(3);
    form.SBScaleMV->click();
    EXPECT_TRUE(form.scaleMVDown);
    EXPECT_EQ(form.FOrientation, 1);
    EXPECT_EQ(form.FGridMode, 3);
    QApplication::processEvents();
    EXPECT_EQ(form.PreviewBox1->pageCount(), 1);
    form.grab().save(QString::fromStdString((OutputFolder() / "preview12-landscape.png").string()));
  }
  EXPECT_EQ(handlers_->calls.back(), "closed");
  TRegReader reg(PreviewKey());
  EXPECT_EQ(reg.ReadInteger(Z8res::_KeyPrintOrientation, -1), 1);
  EXPECT_EQ(reg.ReadInteger(Z8res::_KeyGridPrn, -1), 3);
  EXPECT_EQ(reg.ReadInteger(Z8res::_KeyPrintView, -1), 9);
  EXPECT_TRUE(reg.ReadBool(Z8res::_KeyScaleKMV, false));

  // The next preview opens as it was left.
  TPreviewForm again(Request(PK_Leads12));
  again.show();
  EXPECT_EQ(again.CBOrientation->currentIndex(), 1);
  EXPECT_EQ(again.CBGrid->currentIndex(), 3);
  EXPECT_TRUE(again.SBScaleMV->isChecked());
}

TEST_F(PrintPreview, TheScreensGridDecidesTheFirstGrid) {
  struct Case {
    int stored;
    bool screenGrid;
    int expected;
  } cases[] = {{0, true, 2}, {1, true, 1}, {3, true, 3}, {3, false, 0}, {2, false, 0}};
  for (const auto& c : cases) {
    {
      TRegWriter writer(PreviewKey());
      writer.WriteInteger(Z8res::_KeyGridPrn, c.stored);
    }
    (*screen_)->Grid->Visible = c.screenGrid;
    TPreviewForm form(Request(PK_Leads12));
    form.show();
    EXPECT_EQ(form.CBGrid->currentIndex(), c.expected) << "stored " << c.stored << ", screen grid " << c.screenGrid;
    EXPECT_EQ(form.FGridMode, c.expected);
  }
}

TEST_F(PrintPreview, SpeedGridAndMarksGoToTheAnalysisScreen) {
  TPreviewForm form(Request(PK_Leads12));
  int renders = 0;
  QObject::connect(form.PreviewBox1, &QPrintPreviewWidget::paintRequested, [&] { ++renders; });
  form.show();
  QApplication::processEvents();
  const int shown = renders;
  form.CBSpeed->setCurrentIndex(3);
  EXPECT_EQ(handlers_->calls, std::vector<std::string>{"speed 3"});
  EXPECT_EQ((*screen_)->SpeedIndex(), 3);
  EXPECT_GT(renders, shown);

  // Grid off: the screen's grid is toggled once, the page rendered without grid.
  form.CBGrid->setCurrentIndex(0);
  EXPECT_EQ(handlers_->calls.back(), "grid");
  EXPECT_FALSE((*screen_)->Grid->Visible);
  EXPECT_EQ(form.FGridMode, 0);
  // 1 mm: the screen shows its grid again.
  form.CBGrid->setCurrentIndex(1);
  EXPECT_EQ(handlers_->calls.back(), "grid");
  EXPECT_TRUE((*screen_)->Grid->Visible);
  // 5 mm: the screen already shows a grid.
  const std::size_t calls = handlers_->calls.size();
  form.CBGrid->setCurrentIndex(2);
  EXPECT_EQ(handlers_->calls.size(), calls);

  form.SBLabels->click();
  EXPECT_EQ(handlers_->calls.back(), "labels");
  EXPECT_FALSE((*screen_)->LabelsVisible);
  EXPECT_FALSE(form.SBLabels->isChecked());
}

TEST_F(PrintPreview, ComplexesSpeedChangesOnlyTheSurface) {
  TPreviewForm form(Request(PK_Complexes));
  form.show();
  EXPECT_TRUE(form.SBLabels->isVisible());
  EXPECT_FALSE(form.SBScaleMV->isVisible());
  EXPECT_TRUE(form.CBSpeed->isVisible());
  form.CBSpeed->setCurrentIndex(4);
  EXPECT_EQ((*screen_)->SpeedIndex(), 4);
  EXPECT_TRUE(handlers_->calls.empty());
}

TEST_F(PrintPreview, ChartsAndPrognosisShowOnlyTheirControls) {
  for (int kind : {PK_Charts, PK_Prognosis, PK_Conclusion}) {
    TPreviewForm form(Request(kind, kind == PK_Charts ? 1 : 0));
    form.show();
    SCOPED_TRACE(kind);
    for (QWidget* w : std::initializer_list<QWidget*>{form.SBLabels, form.SBScaleMV, form.CBSpeed, form.LabelSpeed,
                                                      form.CBGrid, form.LabelGrid})
      EXPECT_FALSE(w->isVisible()) << w->objectName().toStdString();
    for (QWidget* w : std::initializer_list<QWidget*>{form.SBExit, form.SBPrint, form.CBView, form.CBOrientation,
                                                      form.SBNextPage, form.SBPrevPage})
      EXPECT_TRUE(w->isVisible()) << w->objectName().toStdString();
    EXPECT_EQ(form.PreviewBox1->pageCount(), 1);
  }
}

TEST_F(PrintPreview, PageKeysAndNoKeyReachesAControl) {
  ShowFiveMinuteStrip();
  TPreviewForm form(Request(PK_SingleLead, 1));
  form.show();
  QApplication::processEvents();
  const int pages = form.PreviewBox1->pageCount();
  ASSERT_GE(pages, 3);
  EXPECT_FALSE(form.SBPrevPage->isEnabled());
  EXPECT_TRUE(form.SBNextPage->isEnabled());
  for (int i = 1; i < pages + 2; ++i) QTest::keyClick(form.CBSpeed, Qt::Key_PageDown);
  EXPECT_EQ(form.PreviewBox1->currentPage(), pages);
  EXPECT_FALSE(form.SBNextPage->isEnabled());
  EXPECT_EQ(form.StatusPanel1->text(), QString::fromUtf8("Страница %1 из %1").arg(pages));
  QTest::keyClick(form.CBGrid, Qt::Key_PageUp);
  EXPECT_EQ(form.PreviewBox1->currentPage(), pages - 1);
  // Arrow keys change nothing in a combo box.
  const int speed = form.CBSpeed->currentIndex();
  QTest::keyClick(form.CBSpeed, Qt::Key_Down);
  QTest::keyClick(form.CBSpeed, Qt::Key_Up);
  EXPECT_EQ(form.CBSpeed->currentIndex(), speed);
  EXPECT_TRUE(handlers_->calls.empty());
  // Escape closes with the modal result 1.
  QTest::keyClick(form.PreviewBox1, Qt::Key_Escape);
  EXPECT_EQ(form.result(), 1);
}

// The report pages' print button without a temporary folder for the stand-in
// printer of the pages left out: a print of page 1 is complete and told
// nothing, as the pages after it are not laid out; a print of page 2 stops at
// page 1, which it must lay out first, with a message saying it was not
// completed and why, and nothing reaches the printer.
TEST_F(PrintPreview, APrintStopsWithAMessageOnlyWhenALeftOutPageBeforeTheChosenOnesFails) {
  ShowFiveMinuteStrip();
  TPreviewForm form(Request(PK_SingleLead, 1));
  form.show();
  QApplication::processEvents();
  ASSERT_GE(form.PreviewBox1->pageCount(), 3);
  auto print = [&](const fs::path& pdf, int from, int to) {
    ModalWatcher watcher;
    watcher.dialog = [&](QDialog* d) { AnswerPrintDialog(d, pdf, from, to); };
    form.SBPrint->click();
    return watcher.texts;
  };
  const fs::path whole = folder_ / "whole.pdf";
  EXPECT_TRUE(print(whole, 0, 0).isEmpty());
  const fs::path first = folder_ / "page-1.pdf", second = folder_ / "page-2.pdf";
  QStringList firstSaid, secondSaid;
  {
    NoTemporaryFolder noTemporaryFolder(folder_);
    firstSaid = print(first, 1, 1);
    secondSaid = print(second, 2, 2);
  }
  EXPECT_TRUE(firstSaid.isEmpty()) << firstSaid.join(QLatin1Char('\n')).toStdString();
  ExpectThePagesOf(first, whole, 1, 1);
  fs::copy_file(first, OutputFolder() / "singlelead-page-1-without-temporary-folder.pdf",
                fs::copy_options::overwrite_existing);
  EXPECT_FALSE(fs::exists(second)) << "nothing reached the printer";
  ASSERT_EQ(secondSaid.size(), 1);
  EXPECT_TRUE(secondSaid[0].startsWith(QStringLiteral("Печать не завершена: страница 1 не выбрана для печати")))
      << secondSaid[0].toStdString();
  EXPECT_TRUE(form.SBPrint->isEnabled());
}

// The report's first page printed to a file that takes no byte (a full disk:
// /dev/full answers every write so, root included): the page is written out
// only as the file is closed, and the print is told not completed, naming the
// file.
TEST_F(PrintPreview, APrintToAFileThatCannotBeWrittenIsTold) {
  const fs::path full = "/dev/full";
  if (!fs::exists(full)) GTEST_SKIP() << "no /dev/full here";
  ShowFiveMinuteStrip();
  TPreviewForm form(Request(PK_SingleLead, 1));
  form.show();
  QApplication::processEvents();
  ModalWatcher watcher;
  watcher.dialog = [&](QDialog* d) { AnswerPrintDialog(d, full, 1, 1); };
  form.SBPrint->click();
  ASSERT_EQ(watcher.texts.size(), 1);
  EXPECT_TRUE(watcher.texts[0].startsWith(
      QStringLiteral("Печать не завершена: файл «/dev/full» записан не полностью: на диске нет места")))
      << watcher.texts[0].toStdString();
  EXPECT_TRUE(form.SBPrint->isEnabled());
}

// --- Print menus --------------------------------------------------------------

TEST_F(PrintPreview, MenuButtonsFollowTheMeasurementState) {
  struct Case {
    int result, done;
    bool conclusion, third;
  } cases[] = {{0, 0, false, false}, {4, 1, false, false}, {1, 0, false, true}, {1, 1, true, true}};
  for (const auto& c : cases) {
    TPrint12Form m12(nullptr);
    TPrint1Form m1(nullptr);
    m12.result = m1.result = c.result;
    m12.done_ = m1.done_ = c.done;
    m12.show();
    m1.show();
    SCOPED_TRACE(testing::Message() << "result " << c.result << ", done " << c.done);
    EXPECT_TRUE(m12.SBLeads12->isEnabled());
    EXPECT_TRUE(m1.SBLead1->isEnabled());
    EXPECT_EQ(m12.SBConclusion->isEnabled(), c.conclusion);
    EXPECT_EQ(m1.SBConclusion->isEnabled(), c.conclusion);
    EXPECT_EQ(m12.SBComplexes->isEnabled(), c.third);
    EXPECT_EQ(m1.SBCharts->isEnabled(), c.third);
  }
  TPrint12Form menu(nullptr);
  menu.result = 1;
  menu.done_ = 1;
  menu.show();
  EXPECT_EQ(menu.windowTitle(), QString::fromUtf8("Вид протокола"));
  EXPECT_EQ(menu.Label1->text(), QString::fromUtf8("ВЫБЕРИТЕ ВИД ПРОТОКОЛА"));
  menu.grab().save(QString::fromStdString((OutputFolder() / "print12menu.png").string()));
}

TEST_F(PrintPreview, MenuRequestsAndTheComplexesOwnSpeedAndAmplitude) {
  TPrint12Form menu(nullptr);
  menu.examination = exam_.get();
  menu.surface = screen_->get();
  Signal complexes[12];
  menu.complexes = complexes;
  menu.handlers = handlers_.get();
  menu.result = menu.done_ = 1;
  menu.complexesSpeedIndex = 4;
  menu.complexesAmplitudeIndex = 0;
  (*screen_)->SetSpeedIndex(2);
  (*screen_)->SetAmplitudeIndex(3);
  std::vector<PrintRequest> requests;
  std::vector<std::pair<int, int>> during;
  menu.runPreview = [&](PrintRequest r) {
    requests.push_back(r);
    during.emplace_back(r.screen->SpeedIndex(), r.screen->AmplitudeIndex());
    // The user picks 100 mm/s in the complexes preview.
    if (r.pageKind == PK_Complexes && requests.size() == 2) r.screen->SetSpeedIndex(3);
    return 1;
  };
  menu.show();
  menu.SBLeads12->click();
  menu.SBComplexes->click();
  menu.SBComplexes->click();
  menu.SBConclusion->click();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].pageKind, PK_Leads12);
  EXPECT_EQ(requests[0].owner, &menu);
  EXPECT_EQ(requests[0].entryIndex, 0);
  EXPECT_EQ(requests[0].complexes, complexes);
  EXPECT_EQ(requests[0].handlers, handlers_.get());
  EXPECT_TRUE(requests[0].charts.empty());
  EXPECT_EQ(requests[0].grid, nullptr);
  EXPECT_EQ(during[0], std::make_pair(2, 3));
  // The complexes open at their own steps, the second time at the speed chosen the first time.
  EXPECT_EQ(during[1], std::make_pair(4, 0));
  EXPECT_EQ(during[2], std::make_pair(3, 0));
  EXPECT_EQ(requests[3].pageKind, PK_Conclusion);
  // The screen is back at its own speed and amplitude; the menu keeps 100 mm/s for the complexes.
  EXPECT_EQ((*screen_)->SpeedIndex(), 2);
  EXPECT_EQ((*screen_)->AmplitudeIndex(), 3);
  EXPECT_EQ(menu.complexesSpeedIndex, 3);
  EXPECT_EQ(menu.complexesAmplitudeIndex, 0);
  EXPECT_EQ(std::count(handlers_->calls.begin(), handlers_->calls.end(), "repaint"), 4);
  EXPECT_FALSE(menu.SBComplexes->isChecked());
}

TEST_F(PrintPreview, SingleLeadMenuHandsItsIndexesBackUnchanged) {
  int speed = 4, amplitude = 0;
  QTimer::singleShot(0, [] {
    auto* menu = qobject_cast<TPrint1Form*>(QApplication::activeModalWidget());
    ASSERT_TRUE(menu);
    menu->SBCharts->click();
    menu->CancelBitBtn->click();
  });
  const int result = RunPrint1Form(nullptr, exam_.get(), 1, screen_->get(), nullptr, 1, 1, speed, amplitude,
                                   handlers_.get());
  EXPECT_EQ(result, 2);
  EXPECT_EQ(speed, 4);
  EXPECT_EQ(amplitude, 0);
  EXPECT_EQ(handlers_->calls, std::vector<std::string>{"charts"});
}

// The whole road: the menu opens the real preview, the user changes the speed
// there and leaves with Escape; the screen took the speed and was told of the close.
TEST_F(PrintPreview, FromTheMenuThroughThePreviewBackToTheScreen) {
  int speed = 4, amplitude = 0;
  int step = 0;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (step == 0 && qobject_cast<TPrint12Form*>(modal)) {
      step = 1;
      QTimer::singleShot(0, [modal] { static_cast<TPrint12Form*>(modal)->SBLeads12->click(); });
    } else if (step == 1 && qobject_cast<TPreviewForm*>(modal)) {
      step = 2;
      auto* preview = static_cast<TPreviewForm*>(modal);
      preview->CBSpeed->setCurrentIndex(0);
      QTest::keyClick(preview->SBPrint, Qt::Key_Escape);
    } else if (step == 2 && qobject_cast<TPrint12Form*>(modal)) {
      step = 3;
      static_cast<TPrint12Form*>(modal)->CancelBitBtn->click();
    }
  });
  poll.start();
  RunPrint12Form(nullptr, exam_.get(), screen_->get(), nullptr, 1, 1, speed, amplitude, handlers_.get());
  poll.stop();
  EXPECT_EQ(step, 3);
  EXPECT_EQ(handlers_->calls, (std::vector<std::string>{"speed 0", "closed", "repaint"}));
  EXPECT_EQ((*screen_)->SpeedIndex(), 0);
}

}  // namespace
