// The single-lead analysis screen: the geometry of the wrapped record as plain
// functions with cases worked out by hand, and the window on real recordings
// of the shared data folder measured by the real library on opening: the
// record's capacity and lines, speed changes that keep the left edge, the
// T-amplitude labels and R arrows of the ventricular analysis (none in the
// atrial one), the measuring line, the sign check boxes, a refused
// measurement, and the picture of the screen.

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QWindow>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "platform/languagemodule.h"
#include "recording/paintbox.h"
#include "recording/raster.h"
#include "recording/sigscreen.h"
#include "review/analysecg1.h"
#include "review/analysisparts.h"
#include "resources/z8res.h"
#include "tests/app/apptestsupport.h"
#include "tests/review/ecg1fixture.h"
#include "tests/support/picturechecks.h"
#include "tests/support/testoutput.h"
#include "tests/support/windowwait.h"

namespace {

// --- Geometry ----------------------------------------------------------------------

TEST(SweepGeometry, CapacityIsTheWholeRecordAtTheFastestSpeed) {
  EXPECT_EQ(SweepPointCapacity(300000, 1000, 200.0f, 40.0f), 240000);
  EXPECT_EQ(SweepPointCapacity(120000, 1000, 200.0f, 37.5f), 90000);
  EXPECT_EQ(SweepPointCapacity(120000, 0, 200.0f, 40.0f), 0);
  EXPECT_EQ(SweepPointCapacity(0, 1000, 200.0f, 40.0f), 0);
}

TEST(SweepGeometry, LinesFollowTheRangeTheAreaAndTheRecordLength) {
  // 40 px/cm at 10 mm/mV: one millivolt (the grid row) is 40 pixels.
  const std::vector<std::int32_t> flat(20000, 0);
  std::vector<std::int32_t> wide(20000, 0);
  wide[5] = 10000;  // 10000 counts peak to peak: trunc(10000 x 0.6018333 x 40 x 0.001 x 0.25 x 1.1 + 0.5) = 66
  std::vector<std::int32_t> lateSpike(20000, 0);
  lateSpike[10000] = 1000000;  // past the first 10000 samples: not part of the range
  const std::vector<std::int32_t> shortLead(50, 0);
  const struct {
    const char* name;
    const std::vector<std::int32_t>* samples;
    float rowPitch;
    int bottom, right, points;
    int height, lines, first, last;
  } cases[] = {
      {"flat: one grid row a line", &flat, 40.0f, 500, 700, 240000, 40, 12, 39, 461},
      {"the range plus ten per cent", &wide, 40.0f, 500, 700, 240000, 66, 7, 53, 447},
      {"only the first 10000 samples count", &lateSpike, 40.0f, 500, 700, 240000, 40, 12, 39, 461},
      {"a lead shorter than 10000 samples", &shortLead, 40.0f, 500, 700, 240000, 40, 12, 39, 461},
      {"no more lines than the record fills", &flat, 40.0f, 500, 700, 5000, 40, 8, 49, 451},
      {"a page where no line fits has one", &flat, 40.0f, 30, 700, 240000, 40, 1, 15, 15},
      {"a grid finer than a pixel", &flat, 0.4f, 100, 700, 240000, 1, 60, 21, 80},
      {"no display points", &flat, 40.0f, 500, 700, 0, 40, 1, 250, 250},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SweepLayout l = LayoutSweepLines(*c.samples, 40.0f, 0.25f, c.rowPitch, c.bottom, c.right, c.points);
    EXPECT_EQ(l.lineHeight, c.height);
    ASSERT_EQ(static_cast<int>(l.baselines.size()), c.lines);
    EXPECT_EQ(l.baselines.front(), c.first);
    EXPECT_EQ(l.baselines.back(), c.last);
  }
}

TEST(SweepGeometry, TheScrollRangeEndsWithTheLastScreenful) {
  const std::vector<std::int32_t> flat(20000, 0);
  const SweepLayout l = LayoutSweepLines(flat, 40.0f, 0.25f, 40.0f, 500, 700, 240000);
  EXPECT_EQ(l.scrollMax, 240000 - 12 * 700 - 1);
  EXPECT_EQ(l.largeChange, 23159);
  EXPECT_EQ(l.smallChange, 2315);
  // A record that fits on the screen does not scroll.
  const SweepLayout s = LayoutSweepLines(flat, 40.0f, 0.25f, 40.0f, 500, 700, 5000);
  EXPECT_EQ(s.scrollMax, 0);
  EXPECT_EQ(s.largeChange, 0);
}

TEST(SweepGeometry, ASpeedChangeKeepsTheSampleAtTheLeftEdge) {
  // 300000 samples: 30000 points at 25 mm/s, 60000 at 50 mm/s; 12 lines of 700.
  const int shown = 12 * 700;
  const struct {
    const char* name;
    int position, before, after, max, expected;
  } cases[] = {
      {"25 to 50 mm/s in the middle", 15000, 30000, 60000, 60000 - shown - 1, 30000},
      {"50 to 25 mm/s in the middle", 30000, 60000, 30000, 30000 - shown - 1, 15000},
      {"the start stays the start", 0, 30000, 60000, 60000 - shown - 1, 0},
      {"near the end: the last screenful", 55000, 60000, 30000, 30000 - shown - 1, 30000 - shown - 1},
      {"a record shorter than the screen", 100, 6000, 3000, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ScrollAfterSpeedChange(c.position, 300000, c.before, c.after, 700, 12, c.max), c.expected);
  }
  EXPECT_EQ(ScrollAfterSpeedChange(500, 0, 30000, 60000, 700, 12, 100), 0);
}

TEST(SweepGeometry, AMarkStandsOnItsLineOrIsNotShown) {
  const struct {
    const char* name;
    int position, scroll;
    bool shown;
    int line, offset;
  } cases[] = {
      {"first line", 150, 100, true, 0, 50},
      {"the last point of a line", 800, 100, true, 0, 700},
      {"the first point of the next line", 801, 100, true, 1, 1},
      {"third line", 1600, 0, true, 2, 200},
      {"at the scroll position: offset 0", 100, 100, false, 0, 0},
      {"before the scroll position", 99, 100, false, 0, 0},
      {"past the last line", 2101, 0, false, 0, 0},
      {"past the display points", 1900, 0, false, 0, 0},
      {"not placed", 0, 0, false, 0, 0},
      {"not defined", NotDefined, 0, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SweepPlace p;
    ASSERT_EQ(PlaceOnSweep(c.position, c.scroll, 700, 3, 1900, p), c.shown);
    if (!c.shown) continue;
    EXPECT_EQ(p.line, c.line);
    EXPECT_EQ(p.offset, c.offset);
  }
  SweepPlace p;
  EXPECT_FALSE(PlaceOnSweep(10, 0, 0, 3, 1900, p));
}

TEST(SweepGeometry, PositiveAmplitudesAreWrittenAboveTheCurveTheOthersBelow) {
  // The unit is the interface language's, as every other window writes it.
  const std::shared_ptr<const StringModule> english = LanguageModule::Open(Z8_ENU_MODULE);
  ASSERT_NE(english, nullptr);
  for (const auto& [module, text] : {std::pair{std::shared_ptr<const StringModule>{}, "120 мкВ"}, {english, "120 µV"}}) {
    SetCurrentResourceModule(module);
    EXPECT_EQ(PlaceAmplitudeLabel(100, 200, 120, 30, 8, 0, 700).text.toStdString(), text);
  }
  SetCurrentResourceModule(nullptr);
  const AmplitudeLabel up = PlaceAmplitudeLabel(100, 200, 120, 30, 8, 0, 700);
  EXPECT_EQ(up.lineY, 198);
  EXPECT_EQ(up.lineLeft, 84);
  EXPECT_EQ(up.lineRight, 116);
  EXPECT_EQ(up.textBox, QRect(84, 198 - 8 - 1, 30, 8));
  const AmplitudeLabel down = PlaceAmplitudeLabel(100, 200, -80, 30, 8, 0, 700);
  EXPECT_EQ(down.text.toStdString(), "-80 мкВ");
  EXPECT_EQ(down.lineY, 202);
  EXPECT_EQ(down.textBox, QRect(84, 203, 30, 8));
  EXPECT_EQ(PlaceAmplitudeLabel(100, 200, 0, 30, 8, 0, 700).lineY, 202);
  // At the ends of a line the text moves inside; the dotted line stays on the wave.
  const AmplitudeLabel first = PlaceAmplitudeLabel(5, 200, 60, 30, 8, 0, 700);
  EXPECT_EQ(first.textBox.left(), 0);
  EXPECT_EQ(first.lineLeft, 5 - 16);
  EXPECT_EQ(PlaceAmplitudeLabel(695, 200, 60, 30, 8, 0, 700).textBox.right(), 699);
}

TEST(MeasuringLine, TextsFromTheLinesExtent) {
  TestApp();
  const struct {
    const char* name;
    int dx, dy;
    float speed, pixPerCm, rowPitch;
    const char *x, *hr, *y;
  } cases[] = {
      // 25 mm/s at 40 px/cm: 10 ms a pixel; 40 px a millivolt.
      {"forty pixels right", 40, 0, 25.0f, 40.0f, 40.0f, "X=400 мс", "(ЧСС=150 уд/мин)", "Y=0 мкВ"},
      {"leftwards and up count alike", -40, -20, 25.0f, 40.0f, 40.0f, "X=400 мс", "(ЧСС=150 уд/мин)", "Y=500 мкВ"},
      {"straight down: no rate", 0, 40, 25.0f, 40.0f, 40.0f, "X=0 мс", "(ЧСС не определена)", "Y=1000 мкВ"},
      {"one pixel of half a millisecond", 1, 0, 200.0f, 100.0f, 40.0f, "X=1 мс", "(ЧСС не определена)", "Y=0 мкВ"},
      {"a grid row of no height", 10, 30, 25.0f, 40.0f, 0.0f, "X=100 мс", "(ЧСС=600 уд/мин)", "Y=0 мкВ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MeasuringTexts t = MeasureLine(c.dx, c.dy, c.speed, c.pixPerCm, c.rowPitch);
    EXPECT_EQ(t.x.toStdString(), c.x);
    EXPECT_EQ(t.hr.toStdString(), c.hr);
    EXPECT_EQ(t.y.toStdString(), c.y);
  }
}

TEST(MeasuringLine, ThePanelStandsBesideTheEndInsideTheWindow) {
  const QSize panel(100, 50), client(900, 600);
  const struct {
    const char* name;
    QPoint end;
    bool right, down;
    QPoint place;
  } cases[] = {
      {"right and up", {400, 300}, true, false, {403, 247}},
      {"left and down", {400, 300}, false, true, {297, 303}},
      {"too near the right edge", {850, 300}, true, false, {797, 247}},
      {"too near the left edge", {50, 300}, false, false, {3, 247}},
      {"too near the bottom", {400, 580}, true, true, {403, 547}},
      {"too near the top", {400, 30}, true, false, {403, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MeasuringPanelPlace(c.end, c.right, c.down, panel, client), c.place);
  }
}

TEST(SignBits, EachSignIsOneBitOfTheStatusWord) {
  EXPECT_EQ(SetStatusBit(0, 3, true), 8);
  EXPECT_EQ(SetStatusBit(1 | 2 | 4, 4, true), 1 | 2 | 4 | 16);
  EXPECT_EQ(SetStatusBit(1 | 32, 5, false), 1);
  EXPECT_EQ(SetStatusBit(16, 5, false), 16);
  EXPECT_EQ(SetStatusBit(8, 3, true), 8);
}

// --- The window on real recordings -----------------------------------------------------

bool Dark(QRgb c) { return std::max({qRed(c), qGreen(c), qBlue(c)}) < 100; }

int DarkPixels(const QImage& image, const QRect& area) {
  int n = 0;
  const QRect r = area.intersected(image.rect());
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) n += Dark(image.pixel(x, y)) ? 1 : 0;
  return n;
}

int PixelsOf(const QImage& image, TColor color) {
  const QRgb want = QRgbOf(color) & 0xFFFFFF;
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += (image.pixel(x, y) & 0xFFFFFF) == want ? 1 : 0;
  return n;
}

class AnalysECG1Test : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    settings_ = std::make_unique<ScopedSettings>(FreshTestFolder("analysecg1"));
  }

  // Null (the test skipped) when the recording is missing.
  bool Load(const std::string& name, std::size_t samples = std::numeric_limits<std::size_t>::max()) {
    exam_ = z8test::SingleLeadExamination(name, samples);
    if (!exam_) return false;
    surface_ = z8test::SingleLeadSurface(*exam_);
    surface_->SetSpeedIndex(1);      // 25 mm/s
    surface_->SetAmplitudeIndex(3);  // 10 mm/mV
    return true;
  }

  ExaminationEntry* Entry() const { return exam_->Entry(z8test::kSingleLeadEntry); }

  std::unique_ptr<TAnalysECG1Form> Open() {
    ModalWatcher watcher;
    auto form = std::make_unique<TAnalysECG1Form>(nullptr, exam_.get(), z8test::kSingleLeadEntry, surface_.get());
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
TEST_F(AnalysECG1Test, TheWindowTakesTheScreenWithItsWholeFrame) {
  if (!Load("mitdb-100-5min")) GTEST_SKIP() << "no recording mitdb-100-5min";
  z8test::ExpectTheWholeFrameTakesTheScreen([this] { return Open(); });
}

TEST_F(AnalysECG1Test, OpensMeasuredWithTheRecordWrappedOverTheWindow) {
  if (!Load("mitdb-100-5min")) GTEST_SKIP() << "no recording mitdb-100-5min";
  Entry()->analysisKind = 0;
  auto form = Open();
  EXPECT_TRUE(messages_.isEmpty()) << messages_.join("|").toStdString();
  EXPECT_EQ(form->measureResult, 1);
  EXPECT_EQ(form->measureDone, 1);
  EXPECT_EQ(form->measureMode, 1);
  EXPECT_EQ(form->windowTitle().toStdString(),
            "  Анализ альтернации T, турбулентности ритма, ускорения/торможения ритма:  пациент Орлова Анна Петровна");
  EXPECT_EQ(form->LeadLabel->text(), "II");
  // Five minutes at 1000 Hz and 40 px/cm: 300000 x 200 / 1000 x 40 x 0.1.
  EXPECT_EQ(form->pointCapacity, 240000);
  // At 25 mm/s one point every 10 ms.
  const int points = static_cast<int>(surface_->Curves[0]->DisplaySignal.samples.size());
  EXPECT_NEAR(points, 30000, 2);
  EXPECT_TRUE(form->ShowConclusion->isEnabled());
  EXPECT_TRUE(form->Charts->isEnabled());
  EXPECT_TRUE(form->SaveToArc->isEnabled());
  EXPECT_GT(form->displayMarks->Complexes.size(), 300u);  // a sinus rhythm of about 75 per minute
  EXPECT_EQ(form->displayMarks->Complexes.size() + 1, surface_->Labels[0]->Complexes.size());

  // The lines from the first ten seconds' peak to peak at 10 mm/mV plus 10 %.
  const auto& raw = Entry()->GetSignal(0)->samples;
  const auto [mn, mx] = std::minmax_element(raw.begin(), raw.begin() + 10000);
  int h = static_cast<int>((*mx - *mn) * 0.6018333 * 40 * 0.001 * 0.25 * 1.1 + 0.5);
  h = std::max(h, 40);
  const int lines = std::max(1, static_cast<int>((form->areaBottom - 40.0) / h + 0.5));
  EXPECT_EQ(form->lineCount, lines);
  EXPECT_EQ(form->areaRight, form->PaintBox1->width());
  EXPECT_EQ(form->ScrollBar1->maximum(), points - form->areaRight * lines - 1);

  form->PaintBox1->repaint();
  EXPECT_TRUE(form->grab().save(QString::fromStdString((z8test::TestOutputFolder() / "analysis1.png").string())));

  // What the picture shows: every line of the page carries the record from
  // edge to edge inside its own row, and nothing is cut off.
  const QImage& canvas = form->PaintBox1->Canvas();
  const QRgb trace = QRgbOf(surface_->Curves[0]->Color);
  ASSERT_EQ(static_cast<int>(form->baselines.size()), form->lineCount);
  const int pitch = form->lineCount > 1 ? form->baselines[1] - form->baselines[0] : h;
  for (int j = 0; j < form->lineCount; ++j) {
    SCOPED_TRACE(j);
    const int top = form->baselines[std::size_t(j)] - pitch / 2, bottom = top + pitch - 1;
    int columns = 0;
    for (int x = 0; x < form->areaRight; ++x) columns += z8test::InkInBand(canvas, trace, top, bottom, x, x + 1) > 0;
    EXPECT_GT(columns, form->areaRight * 9 / 10);
  }
  EXPECT_EQ(z8test::CutOffParts(*form).join("; ").toStdString(), "");
}

// The window manager's close (the window has no close button of its own)
// leaves the analysis as Escape does, never as if it were done.
TEST_F(AnalysECG1Test, TheWindowManagersCloseLeavesAsEscapeDoes) {
  if (!Load("rest-11min", 120000)) GTEST_SKIP() << "no recording rest-11min";
  auto form = Open();
  ASSERT_NE(form->windowHandle(), nullptr);
  form->windowHandle()->close();
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->result(), mrCancel);
}

TEST_F(AnalysECG1Test, ASpeedChangeKeepsTheSameSampleAtTheLeftOfTheFirstLine) {
  if (!Load("mitdb-100-5min")) GTEST_SKIP() << "no recording mitdb-100-5min";
  auto form = Open();
  const int n = form->sampleCount;
  auto points = [this] { return static_cast<double>(surface_->Curves[0]->DisplaySignal.samples.size()); };
  auto leftSample = [&] { return static_cast<double>(form->scrollPos) * n / points(); };
  form->ScrollTo(form->ScrollBar1->maximum() / 2);
  const double left = leftSample();
  ASSERT_GT(left, 100000);
  form->FastExecute();  // 50 mm/s
  EXPECT_EQ(surface_->SpeedIndex(), 2);
  EXPECT_EQ(form->CBSpeed->currentIndex(), 2);
  EXPECT_NEAR(leftSample(), left, 10);
  EXPECT_EQ(form->ScrollBar1->value(), form->scrollPos);
  // "200 мм/с" chosen in the combo lands there, the same part still at the left.
  form->CBSpeedChange(4);
  EXPECT_EQ(surface_->SpeedIndex(), 4);
  EXPECT_EQ(form->CBSpeed->currentIndex(), 4);
  EXPECT_NEAR(points(), form->pointCapacity, 10);  // the resampling stops short of the last samples
  EXPECT_NEAR(leftSample(), left, 10);
  EXPECT_FALSE(form->Fast->isEnabled());
  form->CBSpeedChange(0);
  EXPECT_EQ(surface_->SpeedIndex(), 0);
  EXPECT_NEAR(leftSample(), left, 20);
  // At the end of the record a slower speed shows the last screenful.
  form->CBSpeedChange(3);
  form->ScrollTo(form->ScrollBar1->maximum());
  form->SlowExecute();
  EXPECT_EQ(form->scrollPos, form->ScrollBar1->maximum());
  EXPECT_GE(points(), form->scrollPos + form->areaRight * form->lineCount);

  // The wheel moves ten points, and stops at the ends.
  form->ScrollTo(5);
  QWheelEvent up(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                 Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(form.get(), &up);
  EXPECT_EQ(form->scrollPos, 0);
  QWheelEvent down(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(form.get(), &down);
  EXPECT_EQ(form->scrollPos, 10);

  // An amplitude step lays the lines out again: at 5 mm/mV they are lower, so more fit.
  const int before = form->lineCount;
  form->AmpDownExecute();
  EXPECT_EQ(surface_->AmplitudeIndex(), 4);
  EXPECT_GE(form->lineCount, before);
}

TEST_F(AnalysECG1Test, TheVentricularAnalysisLabelsTWavesAndMarkedRComplexesTheAtrialOneDoesNot) {
  if (!Load("mitdb-100-5min")) GTEST_SKIP() << "no recording mitdb-100-5min";
  Entry()->analysisKind = 0;
  // A green curve: what is dark on the picture is the labels' ink alone.
  surface_->SetCurveColor(0x00A000);
  auto form = Open();
  ASSERT_EQ(form->measureResult, 1);
  const QImage* picture = surface_->Picture;
  auto paint = [&form] {
    form->PaintBox1->Invalidate();
    form->PaintBox1->repaint();
  };
  paint();
  const QRect all = picture->rect();
  EXPECT_GT(DarkPixels(*picture, all), 100) << "the measured T amplitudes are written";
  // The measured labels of the first line as a person sees them, twice enlarged.
  const QRect firstLine(form->areaLeft, form->baselines[0] - 50, 600, 100);
  EXPECT_TRUE(picture->copy(firstLine).scaled(firstLine.size() * 2).save(
      QString::fromStdString((z8test::TestOutputFolder() / "analysis1-t-labels.png").string())));

  // Three marks of our own on the first line, far apart: T +120 µV, T -80 µV and a marked R.
  auto& marks = form->displayMarks->Complexes;
  marks.clear();
  const int start = form->scrollPos;
  marks.push_back({RefPoint(RP_TPeak, start + 100, 120, 0, 0), RefPoint(RP_TPeak, start + 300, -80, 1, 0),
                   RefPoint(RP_RPeak, start + 500, 900, 0, 1), RefPoint(RP_RPeak, start + 650, 900, 0, 0)});
  paint();
  const auto& points = surface_->Curves[0]->DisplaySignal.samples;
  const float divisor = 40000.0f / (10 * 4 * surface_->PixPerCM_Y);
  auto curveRow = [&](int offset) {
    return form->baselines[0] - TMainECGForm8::RoundToInt(static_cast<float>(points[std::size_t(start + offset)]) / divisor);
  };
  auto above = [&](int x, int y) { return DarkPixels(*picture, QRect(x - 25, y - 25, 51, 24)); };
  auto below = [&](int x, int y) { return DarkPixels(*picture, QRect(x - 25, y + 2, 51, 24)); };
  EXPECT_GT(above(100, curveRow(100)), 10) << "120 µV is written above the curve";
  EXPECT_EQ(below(100, curveRow(100)), 0);
  EXPECT_GT(below(300, curveRow(300)), 10) << "-80 µV is written below the curve";
  EXPECT_EQ(above(300, curveRow(300)), 0);
  EXPECT_GT(above(500, curveRow(500)), 3) << "the arrow of a marked R";
  EXPECT_EQ(above(650, curveRow(650)) + below(650, curveRow(650)), 0) << "an R without the mark has none";
  EXPECT_EQ(DarkPixels(*picture, all), above(100, curveRow(100)) + below(300, curveRow(300)) + above(500, curveRow(500)));
  // Each label reads its amplitude in "мкВ", the unit every other window of
  // the Russian interface writes: its box on the picture is the text drawn
  // alone in the label's face (bold for a mark of the chosen beats).
  auto reads = [&](int offset, int value, bool boldFace) {
    QFont face = form->font();
    face.setPointSize(6);
    face.setBold(boldFace);
    const QFontMetrics fm(face, picture);
    const QString text = QString::number(value) + QString::fromUtf8(" мкВ");
    const AmplitudeLabel label = PlaceAmplitudeLabel(form->areaLeft + offset, curveRow(offset), value, fm.horizontalAdvance(text),
                                                     fm.boundingRect(QLatin1Char('W')).height(), form->areaLeft,
                                                     form->areaRight - 8);
    QImage alone(label.textBox.size(), picture->format());
    alone.fill(QColorOf(surface_->BgndColor));
    QPainter p(&alone);
    p.setFont(face);
    p.setPen(Qt::black);
    p.drawText(QRect(QPoint(0, 0), label.textBox.size()), Qt::AlignLeft | Qt::AlignVCenter, text);
    p.end();
    // The curve may cross the box after the label was written: its pixels aside.
    const QImage shown = picture->copy(label.textBox);
    const QRgb curve = QRgbOf(0x00A000) & 0xFFFFFF;
    int differ = 0;
    for (int y = 0; y < shown.height(); ++y)
      for (int x = 0; x < shown.width(); ++x)
        differ += (shown.pixel(x, y) & 0xFFFFFF) != curve && shown.pixel(x, y) != alone.pixel(x, y);
    return differ == 0;
  };
  EXPECT_TRUE(reads(100, 120, false)) << "120 мкВ";
  EXPECT_TRUE(reads(300, -80, true)) << "-80 мкВ";

  // The atrial analysis: the curve's ticks, no labels and no arrows.
  Entry()->analysisKind = 1;
  paint();
  EXPECT_EQ(DarkPixels(*picture, all), 0);
  EXPECT_GT(PixelsOf(*picture, surface_->LabelsColor), 0);
  // Marks off: not even the ticks.
  form->Labels->trigger();
  EXPECT_FALSE(surface_->LabelsVisible);
  paint();
  EXPECT_EQ(PixelsOf(*picture, surface_->LabelsColor), 0);
  // The choice outlives the window: the next one opens without marks.
  form.reset();
  surface_->LabelsVisible = true;
  form = Open();
  EXPECT_FALSE(form->Labels->isChecked());
  EXPECT_FALSE(surface_->LabelsVisible);
}

TEST_F(AnalysECG1Test, TheMeasuringLineShowsTimeRateAndVoltage) {
  if (!Load("rest-11min", 120000)) GTEST_SKIP() << "no recording rest-11min";
  auto form = Open();
  TPaintBox* box = form->PaintBox1;
  QTest::mousePress(box, Qt::RightButton, Qt::NoModifier, QPoint(100, 100));
  QTest::mouseMove(box, QPoint(140, 100));
  QTest::mouseRelease(box, Qt::RightButton, Qt::NoModifier, QPoint(140, 100));
  // 25 mm/s at 40 px/cm: 10 ms a pixel.
  EXPECT_EQ(form->LabelX->text().toStdString(), "X=400 мс");
  EXPECT_EQ(form->LabelHR->text().toStdString(), "(ЧСС=150 уд/мин)");
  EXPECT_EQ(form->LabelY->text().toStdString(), "Y=0 мкВ");
  ASSERT_FALSE(form->PanelMeas->isHidden());
  const QPoint end = box->mapTo(form.get(), QPoint(140, 100));
  EXPECT_EQ(form->PanelMeas->x(), end.x() + 3);
  EXPECT_EQ(form->PanelMeas->y(), end.y() - form->PanelMeas->height() - 3);

  // Straight down one grid row: no rate, one millivolt; the panel below the end.
  QTest::mousePress(box, Qt::RightButton, Qt::NoModifier, QPoint(200, 100));
  EXPECT_TRUE(form->PanelMeas->isHidden());
  const int row = static_cast<int>(surface_->Grid->RowPitch);
  QTest::mouseRelease(box, Qt::RightButton, Qt::NoModifier, QPoint(200, 100 + row));
  EXPECT_EQ(form->LabelHR->text().toStdString(), "(ЧСС не определена)");
  EXPECT_EQ(form->LabelY->text().toStdString(), "Y=1000 мкВ");
  EXPECT_EQ(form->PanelMeas->y(), box->mapTo(form.get(), QPoint(200, 100 + row)).y() + 3);
  EXPECT_EQ(form->PanelMeas->x(), box->mapTo(form.get(), QPoint(200, 0)).x() - form->PanelMeas->width() - 3);

  // A click without moving shows no panel; a press on the window clears the line.
  QTest::mousePress(box, Qt::RightButton, Qt::NoModifier, QPoint(300, 100));
  QTest::mouseRelease(box, Qt::RightButton, Qt::NoModifier, QPoint(300, 100));
  EXPECT_TRUE(form->PanelMeas->isHidden());
  EXPECT_FALSE(form->measuring->Shown());

  // A left drag of more than 40 pixels steps speed and amplitude.
  const int speed = surface_->SpeedIndex(), amplitude = surface_->AmplitudeIndex();
  QTest::mousePress(box, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
  QTest::mouseMove(box, QPoint(141, 100));
  EXPECT_EQ(surface_->SpeedIndex(), speed + 1);
  QTest::mouseMove(box, QPoint(141, 59));
  EXPECT_EQ(surface_->AmplitudeIndex(), amplitude - 1);
  QTest::mouseRelease(box, Qt::LeftButton, Qt::NoModifier, QPoint(141, 59));
  EXPECT_EQ(form->recordMouse->Mode(), 0);
}

TEST_F(AnalysECG1Test, SignBoxesMeasureAgainAndFibrillationExcludesFlutter) {
  if (!Load("rest-11min", 120000)) GTEST_SKIP() << "no recording rest-11min";
  exam_->state = StateStored;
  for (int lead : {0}) Entry()->GetSignal(lead)->status = StatusMainsFilter | StatusAtrialFlutter;
  auto form = Open();
  EXPECT_EQ(form->measureMode, 2);
  EXPECT_FALSE(form->SaveToArc->isEnabled()) << "an archived examination unchanged";
  EXPECT_FALSE(form->CheckBox1->isChecked());
  EXPECT_FALSE(form->CheckBox2->isChecked());
  EXPECT_TRUE(form->CheckBox3->isChecked()) << "the recording's flutter sign, shown without measuring";

  // The pacemaker on and off again: the word as it was, but something to save.
  const int word = Entry()->GetSignal(0)->status;
  form->CheckBox1->click();
  EXPECT_EQ(Entry()->GetSignal(0)->status, word | StatusPacemaker);
  EXPECT_TRUE(form->SaveToArc->isEnabled());
  form->CheckBox1->click();
  EXPECT_EQ(Entry()->GetSignal(0)->status, word);
  EXPECT_EQ(form->measureResult, 1);

  // Fibrillation while flutter is checked: only fibrillation, in every lead of the surface.
  form->CheckBox2->click();
  EXPECT_TRUE(form->CheckBox2->isChecked());
  EXPECT_FALSE(form->CheckBox3->isChecked());
  for (std::size_t i = 0; i < surface_->Curves.size(); ++i)
    EXPECT_EQ(Entry()->GetSignal(static_cast<int>(i))->status,
              StatusMainsFilter | StatusAtrialFibrillation) << i;
  // And back: flutter clears fibrillation.
  form->CheckBox3->click();
  EXPECT_EQ(Entry()->GetSignal(0)->status, StatusMainsFilter | StatusAtrialFlutter);
  EXPECT_FALSE(form->CheckBox2->isChecked());
}

TEST_F(AnalysECG1Test, ARefusedMeasurementDrawsAFlatLineAndDisablesTheResults) {
  if (!Load("")) GTEST_SKIP();
  // Twenty seconds without a signal.
  Entry()->GetSignal(0)->samples.assign(20000, 0);
  surface_->Curves[0]->SourceSignal.samples.assign(20000, 0);
  auto form = Open();
  ASSERT_EQ(messages_.size(), 1);
  EXPECT_TRUE(messages_[0].startsWith("Отказ от измерений : ")) << messages_[0].toStdString();
  EXPECT_NE(form->measureResult, 1);
  EXPECT_FALSE(form->ShowConclusion->isEnabled());
  EXPECT_FALSE(form->Charts->isEnabled());
  EXPECT_TRUE(form->SaveToArc->isEnabled());
  // 20000 x 200 / 1000 x 4.
  EXPECT_EQ(form->pointCapacity, 16000);
  const auto& points = surface_->Curves[0]->DisplaySignal.samples;
  EXPECT_TRUE(std::all_of(points.begin(), points.end(), [](std::int32_t v) { return v == 0; }));
  EXPECT_GE(form->lineCount, 1);
  form->PaintBox1->repaint();
  // Return closes with 2 and asks nothing.
  ModalWatcher watcher;
  form->Escape->trigger();
  EXPECT_EQ(form->result(), mrCancel);
  EXPECT_TRUE(watcher.texts.isEmpty());
}

TEST_F(AnalysECG1Test, PrintAndChartsOpenTheirWindowsOverTheMeasuredEntry) {
  if (!Load("rest-11min", 120000)) GTEST_SKIP() << "no recording rest-11min";
  Entry()->analysisKind = 0;
  auto form = Open();
  const struct {
    QAction* command;
    const char* window;
    QToolButton* button;
  } cases[] = {{form->Print, "Print1Form", form->SBPrint}, {form->Charts, "ChartsForm", form->SBCharts}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.window);
    ASSERT_TRUE(c.command->isEnabled());
    ModalWatcher watcher;
    QStringList opened;
    watcher.dialog = [&opened](QDialog* d) {
      opened << d->objectName();
      QMetaObject::invokeMethod(d, [d] { d->reject(); }, Qt::QueuedConnection);
    };
    c.command->trigger();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], c.window);
    EXPECT_FALSE(c.button->isDown());
  }
  EXPECT_EQ(form->complexesSpeedIndex, 4);
  EXPECT_EQ(form->complexesAmplitudeIndex, 0);
  // What the print preview calls: the grid toggles, the speed lands on the step.
  const bool grid = surface_->Grid->Visible;
  form->Grid->trigger();
  EXPECT_EQ(surface_->Grid->Visible, !grid);
  EXPECT_EQ(form->SBGrid->isChecked(), !grid);
  form->CBSpeedChange(2);
  EXPECT_EQ(surface_->SpeedIndex(), 2);
}

}  // namespace
