// The 12-lead analysis screen on real recordings of the shared data folder,
// measured by the real library on opening: record and frame widths, the
// scrolling limits, the measuring line, lead highlighting, the states a
// pacemaker or an archived examination give, and the picture of the screen.

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QTest>
#include <QToolButton>
#include <QWindow>
#include <QScreen>

#include <gtest/gtest.h>

#include "app/modalresult.h"
#include "recording/paintbox.h"
#include "recording/raster.h"
#include "review/analysecg12.h"
#include "review/analysisparts.h"
#include "tests/app/apptestsupport.h"
#include "tests/review/ecg12fixture.h"
#include "tests/support/picturechecks.h"
#include "tests/support/testoutput.h"
#include "tests/support/windowwait.h"

namespace {

class AnalysECG12Test : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    settings_ = std::make_unique<ScopedSettings>(FreshTestFolder("analysecg12"));
    SetPrintablePageWidthMM(200.0);
    exam_ = z8test::LoadEcg12("ludb-114");
    if (!exam_) GTEST_SKIP() << "no recording ludb-114";
    exam_->state = StateRecordedNew;
    surface_ = z8test::MakeSurface(*exam_);
    surface_->SetSpeedIndex(1);  // 25 mm/s
  }

  std::unique_ptr<TAnalysECG12Form> Open() {
    ModalWatcher watcher;
    auto form = std::make_unique<TAnalysECG12Form>(nullptr, exam_.get(), surface_.get());
    form->show();
    QCoreApplication::processEvents();
    messages_ = watcher.texts;
    return form;
  }

  std::unique_ptr<ScopedSettings> settings_;
  std::unique_ptr<Examination> exam_;
  std::unique_ptr<TSigScreen> surface_;
  QStringList messages_;
};

// The window takes the screen's available area with its frame, title bar
// and close button included, rather than its own area taking it all.
TEST_F(AnalysECG12Test, TheWindowTakesTheScreenWithItsWholeFrame) {
  z8test::ExpectTheWholeFrameTakesTheScreen([this] { return Open(); });
}

TEST_F(AnalysECG12Test, OpensMeasuredWithItsMarksAndThePrintableFrame) {
  auto form = Open();
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join("|").toStdString();
  EXPECT_EQ(form->measureResult, 1);
  EXPECT_EQ(form->measureDone, 1);
  EXPECT_EQ(form->measureMode, 1);
  EXPECT_EQ(form->windowTitle().toStdString(),
            "  Анализ предсердных тахиаритмий:  пациент Петров Иван Сергеевич");
  // 10 s at 1000 Hz, 40 px/cm: trunc(10000 x 200 / 1000 x 40 x 0.1).
  EXPECT_EQ(form->recordWidth, 8000);
  // 250 mm of record at 25 mm/s against 200 - 16 mm of page.
  EXPECT_EQ(form->frameWidth, 736);
  EXPECT_TRUE(form->ShowConclusion->isEnabled());
  EXPECT_TRUE(form->SaveToArc->isEnabled());
  EXPECT_TRUE(form->SBCorrectLabels->isEnabled());
  EXPECT_FALSE(form->RGLeads->isHidden());
  for (std::size_t i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    EXPECT_GT(form->displayMarks[i]->Complexes.size(), 5u);
    EXPECT_EQ(form->leadLabels[i]->text(), surface_->GetCurveName(static_cast<int>(i)));
    EXPECT_NE(form->complexes[i].selectedLead, 0);
  }
  EXPECT_EQ(form->leadLabels[3]->text(), "aVR");
  // At 12.5 mm/s the 125-mm record is shorter than the page: the frame covers it.
  form->SlowExecute();
  EXPECT_EQ(surface_->SpeedIndex(), 0);
  EXPECT_EQ(form->frameWidth, 500);
  EXPECT_FALSE(form->ToRight->isEnabled());
  form->FastExecute();
  EXPECT_EQ(form->frameWidth, 736);

  form->PaintBox1->repaint();
  form->PaintBox2->repaint();
  EXPECT_TRUE(form->grab().save(QString::fromStdString((z8test::TestOutputFolder() / "analysis12.png").string())));

  // What the picture shows: every lead's curve across its own row, its name
  // level with it, and nothing cut off.
  const QImage& canvas = form->PaintBox1->Canvas();
  const QRgb trace = QRgbOf(surface_->Curves[0]->Color);
  ASSERT_EQ(form->baselines.size(), 12u);
  const int gap = form->baselines[1] - form->baselines[0];
  ASSERT_GT(gap, 10);
  const int width = std::min(canvas.width(), form->frameWidth);
  for (std::size_t i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    if (i > 0) {
      EXPECT_NEAR(form->baselines[i] - form->baselines[i - 1], gap, 1);
    }
    const int top = form->baselines[i] - gap / 2, bottom = form->baselines[i] + gap / 2 - 1;
    int columns = 0;
    for (int x = 0; x < width; ++x) columns += z8test::InkInBand(canvas, trace, top, bottom, x, x + 1) > 0;
    EXPECT_GT(columns, width * 9 / 10);
    const QLabel* name = form->leadLabels[i];
    const int nameY = name->mapTo(form.get(), name->rect().center()).y();
    const int rowY = form->PaintBox1->mapTo(form.get(), QPoint(0, form->baselines[i])).y();
    EXPECT_LE(std::abs(nameY - rowY), gap / 2);
  }
  EXPECT_EQ(z8test::CutOffParts(*form).join("; ").toStdString(), "");
}

// The window manager's close (the window has no close button of its own)
// leaves the analysis as Escape does, never as if it were done.
TEST_F(AnalysECG12Test, TheWindowManagersCloseLeavesAsEscapeDoes) {
  auto form = Open();
  ASSERT_NE(form->windowHandle(), nullptr);
  form->windowHandle()->close();
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->result(), mrCancel);
}

TEST_F(AnalysECG12Test, ScrollingStopsAtBothEndsOfTheRecord) {
  auto form = Open();
  ASSERT_FLOAT_EQ(form->stepRatio, 8.0f);
  EXPECT_EQ(surface_->ScrollPos, 0);
  EXPECT_FALSE(form->ToLeft->isEnabled());
  ASSERT_TRUE(form->ToRight->isEnabled());
  int steps = 0;
  while (form->ToRight->isEnabled() && steps < 1000) {
    form->ToRightExecute();
    ++steps;
  }
  // The frame's right edge meets the record's end: 8000 - 736 x 8.
  EXPECT_EQ(surface_->ScrollPos, 2112);
  EXPECT_EQ(steps, 43);
  EXPECT_TRUE(form->ToLeft->isEnabled());

  surface_->ScrollPos = 30;
  form->ToLeftExecute();
  EXPECT_EQ(surface_->ScrollPos, 0);
  EXPECT_FALSE(form->ToLeft->isEnabled());
  EXPECT_TRUE(form->ToRight->isEnabled());
  // The strip's rectangle follows: at 25 mm/s it holds an eighth of the strip's scale.
  form->PaintBox2->repaint();
  EXPECT_EQ(form->stripRect.left(), 0);
  EXPECT_NEAR(form->stripRect.width(), 736 / form->stripStep, 1.5);
}

TEST_F(AnalysECG12Test, TheMeasuringLineShowsTimeRateAndVoltage) {
  auto form = Open();
  TPaintBox* box = form->PaintBox1;
  QTest::mousePress(box, Qt::RightButton, Qt::NoModifier, QPoint(100, 100));
  QTest::mouseMove(box, QPoint(140, 100));
  QTest::mouseRelease(box, Qt::RightButton, Qt::NoModifier, QPoint(140, 100));
  EXPECT_EQ(form->LabelX->text().toStdString(), "X=400 мс");
  EXPECT_EQ(form->LabelHR->text().toStdString(), "(ЧСС=150 уд/мин)");
  EXPECT_EQ(form->LabelY->text().toStdString(), "Y=0 мкВ");
  EXPECT_FALSE(form->PanelMeas->isHidden());
  // A line drawn to the right and not downwards: the panel right of and above
  // the release point, in the window's coordinates.
  const QPoint release = box->mapTo(form.get(), QPoint(140, 100));
  EXPECT_EQ(form->PanelMeas->x(), release.x() + 3);
  EXPECT_EQ(form->PanelMeas->y(), release.y() - form->PanelMeas->height() - 3);

  // A vertical line: no heart rate; 40 mm/mV is 1 mV per 160 px at 40 px/cm.
  QTest::mousePress(box, Qt::RightButton, Qt::NoModifier, QPoint(200, 100));
  EXPECT_TRUE(form->PanelMeas->isHidden());
  QTest::mouseRelease(box, Qt::RightButton, Qt::NoModifier, QPoint(200, 100 + static_cast<int>(surface_->Grid->RowPitch)));
  EXPECT_EQ(form->LabelHR->text().toStdString(), "(ЧСС не определена)");
  EXPECT_EQ(form->LabelY->text().toStdString(), "Y=1000 мкВ");
}

TEST_F(AnalysECG12Test, ALeftDragChangesSpeedAndAmplitudeByFortyPixelSteps) {
  auto form = Open();
  const int speed = surface_->SpeedIndex(), amplitude = surface_->AmplitudeIndex();
  TPaintBox* box = form->PaintBox1;
  QTest::mousePress(box, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
  QTest::mouseMove(box, QPoint(141, 100));
  EXPECT_EQ(surface_->SpeedIndex(), speed + 1);
  QTest::mouseMove(box, QPoint(141, 141));
  EXPECT_EQ(surface_->AmplitudeIndex(), amplitude + 1);
  QTest::mouseRelease(box, Qt::LeftButton, Qt::NoModifier, QPoint(141, 141));
  EXPECT_EQ(form->recordMouse->Mode(), 0);
}

TEST_F(AnalysECG12Test, ChoosingALeadDimsTheOthers) {
  auto form = Open();
  form->RGLeadsButtons->button(7)->click();  // V1
  for (std::size_t i = 0; i < 12; ++i)
    EXPECT_EQ(surface_->Curves[i]->Color, i == 6 ? surface_->ECGColor : 0xC0C0C0) << i;
  form->RGLeadsButtons->button(0)->click();
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(surface_->Curves[i]->Color, surface_->ECGColor) << i;
  // OK keeps the chosen lead in lead 0's signal (the unsaved recording is not saved).
  form->RGLeadsButtons->button(2)->click();
  ModalWatcher watcher;
  watcher.choose = [](const QString&) { return QStringLiteral("Button7"); };  // No
  form->OKExecute();
  ASSERT_EQ(watcher.texts.size(), 1);
  EXPECT_EQ(form->result(), mrOk);
  EXPECT_EQ(exam_->Entry(0)->GetSignal(0)->selectedLead, 1);
}

// Come back to a recording's analysis (the road's way back from the strip):
// the lead chosen when it was left with OK is chosen again, and an entry saved
// since has nothing to save, so OK asks nothing.
TEST_F(AnalysECG12Test, ComeBackToASavedAnalysisTheChosenLeadStaysAndOKAsksNothing) {
  exam_->Entry(0)->GetSignal(0)->selectedLead = 6;  // V1
  exam_->Entry(0)->id = 41;                         // saved on the first showing
  auto form = Open();
  EXPECT_EQ(form->RGLeadsButtons->checkedId(), 7);
  for (std::size_t i = 0; i < 12; ++i)
    EXPECT_EQ(surface_->Curves[i]->Color, i == 6 ? surface_->ECGColor : 0xC0C0C0) << i;
  EXPECT_FALSE(form->SaveToArc->isEnabled());
  ModalWatcher watcher;
  form->OKExecute();
  EXPECT_TRUE(watcher.texts.isEmpty()) << watcher.texts.join("|").toStdString();
  EXPECT_EQ(form->result(), mrOk);
  EXPECT_EQ(exam_->Entry(0)->GetSignal(0)->selectedLead, 6);
}

TEST_F(AnalysECG12Test, APacemakerRecordingOpensWithoutMarkCorrection) {
  for (auto& [lead, s] : exam_->Entry(0)->signals) s->status = StatusPacemaker;
  auto form = Open();
  EXPECT_TRUE(form->CheckBox1->isChecked());
  EXPECT_FALSE(form->CheckBox2->isChecked());
  EXPECT_FALSE(form->SBCorrectLabels->isEnabled());
}

TEST_F(AnalysECG12Test, AnArchivedExaminationMeasuresWithoutNewConclusionsAndCannotBeSavedUnchanged) {
  exam_->state = StateStored;
  auto form = Open();
  EXPECT_EQ(form->measureMode, 2);
  EXPECT_TRUE(form->RGLeads->isHidden());
  EXPECT_FALSE(form->SaveToArc->isEnabled());
  // The atrial-fibrillation sign excludes flutter and marks the record as changed.
  form->CheckBox3->setChecked(true);
  form->CheckBox2->setChecked(true);
  EXPECT_FALSE(form->CheckBox3->isChecked());
  EXPECT_TRUE(form->SaveToArc->isEnabled());
  EXPECT_EQ(exam_->Entry(0)->GetSignal(11)->status & (StatusAtrialFibrillation | StatusAtrialFlutter),
            StatusAtrialFibrillation);
}

TEST_F(AnalysECG12Test, LeadLabelsStayInsideTheirPanel) {
  auto form = Open();
  QLabel* label = form->leadLabels[0];
  const int top = label->y();
  QTest::mousePress(label, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  QTest::mouseMove(label, QPoint(5, 5 - top));  // to row 0 of the panel: refused
  EXPECT_EQ(label->y(), top);
  QTest::mouseMove(label, QPoint(5, 5 + 40));
  QTest::mouseRelease(label, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_EQ(label->y(), top + 40);
  EXPECT_EQ(form->baselines[0], top + 40 + label->height() / 2);
  EXPECT_FLOAT_EQ(surface_->Curves[0]->Baseline, static_cast<float>(form->baselines[0]) / form->areaBottom);
}

}  // namespace

namespace {

TEST_F(AnalysECG12Test, PrintOpensTheTwelveLeadPrintMenu) {
  auto form = Open();
  ModalWatcher watcher;
  QStringList opened;
  watcher.dialog = [&opened](QDialog* d) {
    opened << d->objectName();
    QMetaObject::invokeMethod(d, [d] { d->reject(); }, Qt::QueuedConnection);
  };
  form->Print->trigger();
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened[0], "Print12Form");
  EXPECT_FALSE(form->SBPrint->isDown());
}

}  // namespace
