// The ECG screen surface and its elements: settings, scales, layout,
// resampling, grid, calibration pulse and the two curve-drawing operations,
// checked on the pixels of the surface's picture.

#include <QAction>
#include <QImage>
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "platform/regreader.h"
#include "recording/sigscreen.h"
#include "resources/z8res.h"
#include "tests/app/apptestsupport.h"

namespace {

QString Key() { return QString::fromUtf8(Z8res::_MainKey) + QString::fromUtf8(Z8res::_KeySigScreen); }

class SigScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    folder_ = FreshTestFolder("sigscreen");
    settings_ = std::make_unique<ScopedSettings>(folder_);
  }
  // A surface at 40 pixels per centimetre both ways.
  std::unique_ptr<TSigScreen> Surface(int w = 400, int h = 300) {
    auto s = std::make_unique<TSigScreen>(w, h, Key());
    EXPECT_TRUE(s->SetPixPerCM(40.0, 40.0));
    return s;
  }
  bool Pixel(const QImage& image, int x, int y, TColor c) {
    return image.pixel(x, y) == QRgbOf(c);
  }

  std::filesystem::path folder_;
  std::unique_ptr<ScopedSettings> settings_;
};

Signal& Points(TCurve* c, std::vector<std::int32_t> v) {
  c->DisplaySignal.samples = std::move(v);
  return c->DisplaySignal;
}

TEST_F(SigScreenTest, FreshProfileStartsAtDefaults) {
  TSigScreen s(100, 80, Key());
  EXPECT_EQ(s.CurrentSpeed(), 50.0f);
  EXPECT_EQ(s.CurrentAmplitude(), 10);
  EXPECT_FLOAT_EQ(s.AmpRatio, 0.25f);
  EXPECT_EQ(s.BgndColor, 0xDDFFFD);
  EXPECT_EQ(s.Grid->GridColor, 0x7DA8FF);
  EXPECT_TRUE(s.Grid->Visible);
  EXPECT_EQ(s.Slider->Color, 0xFF0000);
  EXPECT_EQ(s.LabelsColor, 0x0000FF);
  EXPECT_EQ(s.ECGColor, 0x000000);
  float x = 0, y = 0;
  ScreenPixPerCM(x, y);
  EXPECT_EQ(s.PixPerCM_X, x);
  EXPECT_EQ(s.PixPerCM_Y, y);
  EXPECT_GE(x, kMinPixPerCM);
}

TEST_F(SigScreenTest, ImplausibleStoredScaleFallsBackToTheScreens) {
  float sx = 0, sy = 0;
  ScreenPixPerCM(sx, sy);
  for (double bad : {0.0, -12.0, 1e9, std::nan("")}) {
    {
      TRegWriter w(Key());
      w.WriteFloat(QString::fromUtf8(Z8res::_KeyPixPerCM_X), bad);
      w.WriteFloat(QString::fromUtf8(Z8res::_KeyPixPerCM_Y), 41.5);
    }
    TSigScreen s(300, 200, Key());  // would never finish drawing its grid with a pitch of 0
    EXPECT_EQ(s.PixPerCM_X, sx) << bad;
    EXPECT_FLOAT_EQ(s.PixPerCM_Y, 41.5f) << bad;
    EXPECT_FALSE(s.SetPixPerCM(bad, 40.0));
  }
}

TEST_F(SigScreenTest, SettingsSurviveTheSurface) {
  {
    auto s = Surface();
    s->SetSpeedIndex(4);
    s->SetAmplitudeIndex(0);
    s->SetCurveColor(0x123456);
    s->Grid->Visible = false;
  }
  TSigScreen again(10, 10, Key());
  EXPECT_EQ(again.CurrentSpeed(), 200.0f);
  EXPECT_EQ(again.CurrentAmplitude(), 40);
  EXPECT_EQ(again.ECGColor, 0x123456);
  EXPECT_FALSE(again.Grid->Visible);
  EXPECT_FLOAT_EQ(again.PixPerCM_X, 40.0f);
}

TEST_F(SigScreenTest, IndexesOutsideTheTablesAreIgnoredAndActionsFollowTheEnds) {
  auto s = Surface();
  for (int bad : {-1, 5}) {
    s->SetAmplitudeIndex(bad);
    s->SetSpeedIndex(bad);
    EXPECT_EQ(s->AmplitudeIndex(), 3);
    EXPECT_EQ(s->SpeedIndex(), 2);
  }
  QAction faster, slower, larger, smaller;
  struct Case {
    int index;
    bool fasterOn, slowerOn;
  } speeds[] = {{0, true, false}, {2, true, true}, {4, false, true}};
  for (const Case& c : speeds) {
    s->SelectSpeed(c.index, &faster, &slower);
    EXPECT_EQ(faster.isEnabled(), c.fasterOn) << c.index;
    EXPECT_EQ(slower.isEnabled(), c.slowerOn) << c.index;
    EXPECT_FLOAT_EQ(s->Grid->ColumnPitch, 40.0f * s->Speeds[c.index] * 0.1f);
  }
  Case amps[] = {{0, false, true}, {3, true, true}, {4, true, false}};  // larger, smaller
  for (const Case& c : amps) {
    s->SelectAmplitude(c.index, &larger, &smaller);
    EXPECT_EQ(larger.isEnabled(), c.fasterOn) << c.index;
    EXPECT_EQ(smaller.isEnabled(), c.slowerOn) << c.index;
    EXPECT_FLOAT_EQ(s->AmpRatio, s->Amplitudes[c.index] / 40.0f);
  }
  larger.setEnabled(false);
  s->SelectAmplitude(2, nullptr, &smaller);  // one action missing: neither is touched
  EXPECT_FALSE(larger.isEnabled());
}

TEST_F(SigScreenTest, ArrangeCurvesSharesTheHeightAmongVisibleCurves) {
  auto s = Surface();
  for (int i = 0; i < 12; ++i) s->Curves.push_back(new TCurve);
  s->ArrangeCurves();
  EXPECT_FLOAT_EQ(s->Curves[0]->Baseline, 1.0f / 24);
  EXPECT_FLOAT_EQ(s->Curves[11]->Baseline, 23.0f / 24);
  s->Curves[2]->Visible = false;
  s->ArrangeCurves();
  EXPECT_EQ(s->VisibleCurveCount(), 11);
  EXPECT_EQ(s->Curves[2]->Baseline, 0.0f);
  EXPECT_FLOAT_EQ(s->Curves[1]->Baseline, 3.0f / 22);
  EXPECT_FLOAT_EQ(s->Curves[3]->Baseline, 5.0f / 22);
  EXPECT_FLOAT_EQ(s->Curves[11]->Baseline, 21.0f / 22);
  for (TCurve* c : s->Curves) c->Visible = false;
  s->ArrangeCurves();
  for (TCurve* c : s->Curves) EXPECT_EQ(c->Baseline, 0.0f);
  EXPECT_FALSE(s->IsCurveVisible(12));
  EXPECT_EQ(s->GetCurveName(-1), QString());
  s->SetCurveName(3, "aVR");
  EXPECT_EQ(s->GetCurveName(3), "aVR");
}

TEST_F(SigScreenTest, PrepareCurveResamplesAndConvertsMarks) {
  auto s = Surface();
  Signal source, display;
  TLabels marks, shown;
  float ratio = 0;
  // 1000 Hz at 25 mm/s and 40 px/cm: 10 ms per pixel column.
  s->SetSpeedIndex(1);
  source.samples.assign(2000, 0);
  marks.Complexes = {{RefPoint(2, 1000, 7, 1, 0), RefPoint(4, NotDefined, 0, 0, 0)}, {RefPoint(6, 1500, 0, 0, 1)}};
  s->PrepareCurve(source, display, &marks, 5, &shown, ratio);
  EXPECT_EQ(ratio, 8.0f);
  EXPECT_EQ(display.samples.size(), 200u);  // points at samples 3, 13, ... 1993
  ASSERT_EQ(shown.Complexes.size(), 2u);
  EXPECT_EQ(shown.Complexes[0][0].position, 100);
  EXPECT_EQ(shown.Complexes[0][0].value, 7);
  EXPECT_EQ(shown.Complexes[0][0].flag1, 1);
  EXPECT_EQ(shown.Complexes[0][1].position, NotDefined);
  EXPECT_EQ(shown.Complexes[1][0].position, 150);
  EXPECT_EQ(shown.Complexes[1][0].flag2, 1);

  // With n = 1 only the first complex is converted; n = 0 keeps the marks; n < 0 empties
  // them and keeps the points.
  s->PrepareCurve(source, display, &marks, 1, &shown, ratio);
  EXPECT_EQ(shown.Complexes.size(), 1u);
  s->PrepareCurve(source, display, &marks, 0, &shown, ratio);
  EXPECT_EQ(shown.Complexes.size(), 1u);
  display.samples = {5, 6, 7};
  s->PrepareCurve(source, display, &marks, -1, &shown, ratio);
  EXPECT_TRUE(shown.Complexes.empty());
  EXPECT_EQ(display.samples, (std::vector<std::int32_t>{5, 6, 7}));

  // Five samples or fewer give no display point, even at 200 mm/s.
  s->SetSpeedIndex(4);
  for (int n : {0, 1, 5}) {
    source.samples.assign(static_cast<std::size_t>(n), 100);
    s->PrepareCurve(source, display, nullptr, 0, nullptr, ratio);
    EXPECT_TRUE(display.samples.empty()) << n;
  }
  // 6 samples are 4.8 columns; the first needs samples 1 to 4.
  source.samples.assign(6, 100);
  s->PrepareCurve(source, display, nullptr, 0, nullptr, ratio);
  EXPECT_FALSE(display.samples.empty());
}

TEST_F(SigScreenTest, PrepareCurveFollowsARampExactly) {
  // A cubic through four points of a straight line is the line: display point k
  // lies at sample position 1 + k * E / W.
  auto s = Surface();
  Signal source, display;
  float ratio = 0;
  for (int i = 0; i < 400; ++i) source.samples.push_back(10 * i);
  struct Case {
    int speedIndex;
    double msPerColumn;  // E at 40 px/cm
  } cases[] = {{4, 1.25}, {3, 2.5}, {1, 10.0}};
  for (const Case& c : cases) {
    s->SetSpeedIndex(c.speedIndex);
    s->PrepareCurve(source, display, nullptr, 0, nullptr, ratio);
    ASSERT_GT(display.samples.size(), 10u);
    for (std::size_t k = 0; k < display.samples.size(); ++k)
      ASSERT_EQ(display.samples[k], RoundHalfAway(10.0 * (1.0 + k * c.msPerColumn))) << c.speedIndex << " " << k;
  }
}

TEST_F(SigScreenTest, GridLinesFallOnTheAccumulatedPitch) {
  TGrid g(200, 100, 0xDDFFFD, 0x7DA8FF);
  g.ColumnPitch = 37.8f;
  g.RowPitch = 40.0f;
  g.Visible = false;
  g.Draw();
  std::vector<int> flagged;
  for (int x = 0; x < 200; ++x)
    if (g.Columns[x]) flagged.push_back(x);
  EXPECT_EQ(flagged, (std::vector<int>{0, 38, 76, 113, 151, 189}));
  for (int x = 0; x < 200; ++x) ASSERT_TRUE(Pixel(*g.Picture, x, 50, 0xDDFFFD)) << x;  // hidden: no line

  g.Visible = true;
  g.Draw();
  for (int x : flagged) EXPECT_TRUE(Pixel(*g.Picture, x, 17, 0x7DA8FF)) << x;
  EXPECT_TRUE(Pixel(*g.Picture, 37, 17, 0xDDFFFD));
  for (int y : {0, 40, 80}) EXPECT_TRUE(Pixel(*g.Picture, 5, y, 0x7DA8FF)) << y;
  EXPECT_TRUE(Pixel(*g.Picture, 5, 41, 0xDDFFFD));
  EXPECT_TRUE(Pixel(*g.Picture, 38, 99, 0x7DA8FF));  // the line reaches the bottom row

  // A pitch that would not advance draws no line and still finishes.
  g.ColumnPitch = 0.0f;
  g.RowPitch = -3.0f;
  g.Draw();
  EXPECT_TRUE(Pixel(*g.Picture, 0, 0, 0xDDFFFD));
}

TEST_F(SigScreenTest, CalibrationPulseRows) {
  QImage target(40, 60, QImage::Format_RGB32);
  target.fill(Qt::white);
  TKMV kmv(0xDDFFFD, 0x808000);
  kmv.Draw(&target, 10, 5, 20);  // no room above row 5: the pulse moves down to bottom 30
  // Baseline pixels 0-1 and 4-6 on row 29, the rise at column 2 and the fall at column 4.
  for (int x : {10, 11, 14, 15, 16}) EXPECT_TRUE(Pixel(target, x, 29, 0x808000)) << x;
  for (int y = 9; y <= 29; ++y) EXPECT_TRUE(Pixel(target, 12, y, 0x808000)) << y;
  for (int y = 9; y <= 29; ++y) EXPECT_TRUE(Pixel(target, 14, y, 0x808000)) << y;
  EXPECT_TRUE(Pixel(target, 13, 9, 0x808000));   // top
  EXPECT_TRUE(Pixel(target, 13, 20, 0xDDFFFD));  // inside the pulse: background
  EXPECT_TRUE(Pixel(target, 12, 8, 0xFFFFFF));   // above the pulse picture: untouched
  EXPECT_TRUE(Pixel(target, 17, 29, 0xFFFFFF));  // 7 columns wide

  target.fill(Qt::white);
  kmv.Draw(&target, 0, 50, 20);
  EXPECT_TRUE(Pixel(target, 0, 49, 0x808000));
  EXPECT_TRUE(Pixel(target, 2, 29, 0x808000));
}

TEST_F(SigScreenTest, DrawCurvePicksTheLargestMagnitudeOfEachWindow) {
  auto s = Surface(50, 400);
  s->Clear(0xFFFFFF);
  auto* c = new TCurve;
  c->Color = 0x000000;
  s->Curves.push_back(c);
  std::vector<std::int32_t> p(40, 0);
  p[2] = 10, p[3] = -300, p[4] = 200, p[5] = 40;     // window of pixel 1 (a = 4, u = 2)
  p[6] = 50, p[7] = 100, p[8] = 120, p[9] = -110;    // window of pixel 2: 120 beats -110
  Points(c, p);
  s->DrawCurve(c, 0, 40, 200, 4.0f, 2.0f, nullptr, 0);
  EXPECT_TRUE(Pixel(*s->Picture, 1, 200 + 150, 0x000000));  // -300 / 2 below the baseline
  EXPECT_TRUE(Pixel(*s->Picture, 2, 200 - 60, 0x000000));   // 120 / 2 above it
}

// The rows a curve occupies in one column of the picture.
std::vector<int> InkRows(const QImage& image, int x) {
  std::vector<int> rows;
  for (int y = 0; y < image.height(); ++y)
    if (image.pixel(x, y) == qRgb(0, 0, 0)) rows.push_back(y);
  return rows;
}

TEST_F(SigScreenTest, DrawCurveStopsAtTheEndMarkerAndNeedsThreePoints) {
  auto s = Surface(100, 200);
  auto* c = new TCurve;
  s->Curves.push_back(c);
  std::vector<std::int32_t> p(60, 10);
  p[20] = kEndOfPoints;
  Points(c, p);
  s->Clear(0xFFFFFF);
  s->DrawCurve(c, 0, 60, 100, 1.0f, 1.0f, nullptr, 0);
  EXPECT_EQ(InkRows(*s->Picture, 18), std::vector<int>{90});
  EXPECT_TRUE(InkRows(*s->Picture, 19).empty());  // the segment to 19 leaves out its end
  EXPECT_TRUE(InkRows(*s->Picture, 25).empty());
  for (int count : {1, 2}) {
    s->Clear(0xFFFFFF);
    s->DrawCurve(c, 0, count, 100, 1.0f, 1.0f, nullptr, 0);
    for (int x = 0; x < 100; ++x) ASSERT_TRUE(InkRows(*s->Picture, x).empty()) << count;
  }
  // A start past the points, or before them, reads and draws nothing.
  for (int start : {60, 61, -1, -30}) {
    s->Clear(0xFFFFFF);
    s->DrawCurve(c, start, 10, 100, 1.0f, 1.0f, nullptr, 0);
    for (int x = 0; x < 100; ++x) ASSERT_TRUE(InkRows(*s->Picture, x).empty()) << start << " at column " << x;
  }
}

TEST_F(SigScreenTest, MarksTickDownOnACurveAndByTheirValueOnASweep) {
  auto s = Surface(100, 200);
  auto* c = new TCurve;
  s->Curves.push_back(c);
  Points(c, std::vector<std::int32_t>(60, 0));
  TLabels marks(0x00FF00);
  marks.Complexes = {{RefPoint(2, 5, 0, 0, 0)}, {RefPoint(5, 30, -50, 0, 0), RefPoint(6, NotDefined, 0, 0, 0)}};
  s->Clear(0xFFFFFF);
  s->DrawCurve(c, 0, 60, 100, 1.0f, 1.0f, &marks, 1);  // from complex 1 on
  EXPECT_TRUE(Pixel(*s->Picture, 30, 105, 0x00FF00));
  EXPECT_TRUE(Pixel(*s->Picture, 30, 95, 0xFFFFFF));
  EXPECT_TRUE(Pixel(*s->Picture, 5, 105, 0xFFFFFF));  // complex 0 is left out

  s->Clear(0xFFFFFF);
  s->DrawSweepCurve(c, 0, 60, 0, 100, {100}, 1.0f, &marks);
  EXPECT_TRUE(Pixel(*s->Picture, 30, 95, 0x00FF00));   // value -50: upwards
  EXPECT_TRUE(Pixel(*s->Picture, 30, 105, 0xFFFFFF));
  EXPECT_TRUE(Pixel(*s->Picture, 5, 95, 0x00FF00));    // value 0 counts as "0 or less": upwards too
}

TEST_F(SigScreenTest, SweepCurveWrapsOverItsLines) {
  auto s = Surface(800, 300);
  auto* c = new TCurve;
  s->Curves.push_back(c);
  std::vector<std::int32_t> p(2000);
  for (std::size_t k = 0; k < p.size(); ++k) p[k] = k < 700 ? 10 : (k < 1400 ? 20 : 30);
  Points(c, p);
  s->Clear(0xFFFFFF);
  s->DrawSweepCurve(c, 0, 2000, 50, 750, {100, 200}, 1.0f, nullptr);
  EXPECT_EQ(InkRows(*s->Picture, 50 + 300), std::vector<int>({90, 180}));
  EXPECT_EQ(InkRows(*s->Picture, 50 + 698), std::vector<int>({90, 180}));
  // Points from 1400 on would need a third line: nothing else is drawn.
  for (int x = 0; x < 800; ++x)
    for (int y : InkRows(*s->Picture, x)) ASSERT_TRUE(y == 90 || y == 180) << x << "," << y;
}

}  // namespace
