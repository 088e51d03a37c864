// The measuring line of the 12-lead and single-lead analysis screens and of the
// mark correction, on real recordings measured by the real library: the line
// keeps its pixels when the speed or the amplitude changes (keys, tool-bar
// buttons, the lists), and its panel reads it at the scale then shown; a
// tool-bar click that changes no scale leaves line and panel as they are.

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "recording/paintbox.h"
#include "recording/sigscreen.h"
#include "review/analysecg1.h"
#include "review/analysecg12.h"
#include "review/analysisparts.h"
#include "review/correctlabels8.h"
#include "review/measureworker.h"
#include "tests/app/apptestsupport.h"
#include "tests/review/ecg12fixture.h"
#include "tests/review/ecg1fixture.h"
#include "tests/support/testoutput.h"

namespace {

// The line of every case: 40 pixels to the right and 80 down, at 40 pixels per
// cm. Time = 40 x 10000 / speed / 40 ms; voltage = 80 x 1000 / (amplitude x 4) µV.
constexpr QPoint kFrom(100, 100), kTo(140, 180);
const char* const kX[] = {"X=800 мс", "X=400 мс", "X=200 мс", "X=100 мс", "X=50 мс"};
const char* const kHR[] = {"(ЧСС=75 уд/мин)", "(ЧСС=150 уд/мин)", "(ЧСС=300 уд/мин)", "(ЧСС=600 уд/мин)",
                           "(ЧСС=1200 уд/мин)"};
const char* const kY[] = {"Y=500 мкВ", "Y=1000 мкВ", "Y=1333 мкВ", "Y=2000 мкВ", "Y=4000 мкВ"};

// A choice in a list as a person makes it: the list shows it, then says so.
void Choose(QComboBox* list, int index) {
  list->setCurrentIndex(index);
  Q_EMIT list->activated(index);
}

// Drives any of the three windows, which name their controls alike.
template <class Form>
void CheckLineFollowsTheScale(Form* form, TSigScreen* surface, const char* picture) {
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form));
  TPaintBox* box = form->PaintBox1;
  QTest::mousePress(box, Qt::RightButton, Qt::NoModifier, kFrom);
  QTest::mouseMove(box, kTo);
  QTest::mouseRelease(box, Qt::RightButton, Qt::NoModifier, kTo);
  ASSERT_FALSE(form->PanelMeas->isHidden());

  const struct {
    const char* name;
    std::function<void()> change;
    int speed, amplitude;  // the steps the surface is on afterwards
  } cases[] = {
      {"12.5 mm/s chosen in the list", [&] { Choose(form->CBSpeed, 0); }, 0, -1},
      {"Right key", [&] { QTest::keyClick(form, Qt::Key_Right); }, 1, -1},
      {"faster button", [&] { QTest::mouseClick(form->SBFast, Qt::LeftButton); }, 2, -1},
      {"200 mm/s chosen in the list", [&] { Choose(form->CBSpeed, 4); }, 4, -1},
      {"slower button", [&] { QTest::mouseClick(form->SBSlow, Qt::LeftButton); }, 3, -1},
      {"Left key", [&] { QTest::keyClick(form, Qt::Key_Left); }, 2, -1},
      {"40 mm/mV chosen in the list", [&] { Choose(form->CBAmplitude, 0); }, -1, 0},
      {"amplitude-down button", [&] { QTest::mouseClick(form->SBDown, Qt::LeftButton); }, -1, 1},
      {"Down key", [&] { QTest::keyClick(form, Qt::Key_Down); }, -1, 2},
      {"5 mm/mV chosen in the list", [&] { Choose(form->CBAmplitude, 4); }, -1, 4},
      {"Up key", [&] { QTest::keyClick(form, Qt::Key_Up); }, -1, 3},
      {"grid button: no scale changes", [&] { QTest::mouseClick(form->SBGrid, Qt::LeftButton); }, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int speedBefore = surface->SpeedIndex(), amplitudeBefore = surface->AmplitudeIndex();
    c.change();
    const int speed = c.speed < 0 ? speedBefore : c.speed;
    const int amplitude = c.amplitude < 0 ? amplitudeBefore : c.amplitude;
    ASSERT_EQ(surface->SpeedIndex(), speed);
    ASSERT_EQ(surface->AmplitudeIndex(), amplitude);
    // The panel is filled again as the curves are painted at the new scale.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->LabelX->text() == QString::fromUtf8(kX[speed]) &&
                                             form->LabelY->text() == QString::fromUtf8(kY[amplitude]); },
                                2000));
    EXPECT_EQ(form->LabelX->text().toStdString(), kX[speed]);
    EXPECT_EQ(form->LabelHR->text().toStdString(), kHR[speed]);
    EXPECT_EQ(form->LabelY->text().toStdString(), kY[amplitude]);
    EXPECT_FALSE(form->PanelMeas->isHidden());
    // Still beside the line's end: right of it and below, for a line drawn that way.
    const QPoint end = box->mapTo(form, kTo);
    EXPECT_EQ(form->PanelMeas->pos(), end + QPoint(3, 3));
    // The whole of the longest text fits the panel.
    EXPECT_GE(form->PanelMeas->width(), form->LabelHR->x() + form->LabelHR->width());
  }

  // The line is where it was drawn, in the slider colour.
  box->repaint();
  const QImage& canvas = box->Canvas();
  const QColor slider = QColorOf(surface->Slider->Color);
  int onLine = 0;
  for (int t = 1; t < 40; ++t) onLine += QColor(canvas.pixel(kFrom.x() + t, kFrom.y() + 2 * t)) == slider;
  EXPECT_GE(onLine, 35);
  EXPECT_TRUE(form->grab().save(QString::fromStdString((z8test::TestOutputFolder() / picture).string())));
}

class MeasuringLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    settings_ = std::make_unique<ScopedSettings>(FreshTestFolder("measuringline"));
    SetPrintablePageWidthMM(200.0);
  }

  bool Load12() {
    exam_ = z8test::LoadEcg12("ludb-114");
    if (!exam_) return false;
    exam_->state = StateRecordedNew;
    surface_ = z8test::MakeSurface(*exam_);
    surface_->SetSpeedIndex(1);
    return true;
  }

  std::unique_ptr<ScopedSettings> settings_;
  std::unique_ptr<Examination> exam_;
  std::unique_ptr<TSigScreen> surface_;
};

TEST_F(MeasuringLineTest, OnTheTwelveLeadScreenThePanelReadsTheLineAtTheShownScale) {
  if (!Load12()) GTEST_SKIP() << "no recording ludb-114";
  ModalWatcher watcher;
  TAnalysECG12Form form(nullptr, exam_.get(), surface_.get());
  form.show();
  CheckLineFollowsTheScale(&form, surface_.get(), "measuring-line-analysis12.png");
}

TEST_F(MeasuringLineTest, OnTheSingleLeadScreenThePanelReadsTheLineAtTheShownScale) {
  exam_ = z8test::SingleLeadExamination("rest-11min", 120000);
  if (!exam_) GTEST_SKIP() << "no recording rest-11min";
  surface_ = z8test::SingleLeadSurface(*exam_);
  surface_->SetSpeedIndex(1);
  ModalWatcher watcher;
  TAnalysECG1Form form(nullptr, exam_.get(), z8test::kSingleLeadEntry, surface_.get());
  form.show();
  CheckLineFollowsTheScale(&form, surface_.get(), "measuring-line-analysis1.png");
}

TEST_F(MeasuringLineTest, InTheMarkCorrectionThePanelReadsTheLineAtTheShownScale) {
  if (!Load12()) GTEST_SKIP() << "no recording ludb-114";
  std::array<Signal, 12> complexes;
  MeasureECGHelper worker(exam_.get(), 0, surface_.get(), complexes.data(), 1);
  worker.Execute();
  ASSERT_EQ(worker.result, 1) << worker.errorText;
  surface_->SetSpeedIndex(4);
  surface_->SetAmplitudeIndex(0);
  TCorrectLabels8Form form(nullptr, complexes.data(), surface_.get());
  form.resize(1600, 1000);
  form.show();
  CheckLineFollowsTheScale(&form, surface_.get(), "measuring-line-correction.png");
}

}  // namespace
