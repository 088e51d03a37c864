// The charts window. The maths of each chart as plain functions on inputs whose
// answers are known by construction, then the window over a real single-lead
// recording measured by the library: its six charts, the AutoAxis check box,
// the page it prints and the print-only road.

#include <gtest/gtest.h>

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QGraphicsSimpleTextItem>
#include <QCheckBox>
#include <QLineSeries>
#include <QPainter>
#include <QRegularExpression>
#include <QScatterSeries>
#include <QTabWidget>
#include <QTest>
#include <QValueAxis>
#include <QXYSeries>
#include <cmath>
#include <filesystem>

#include "app/modalresult.h"
#include "platform/languagemodule.h"
#include "platform/regreader.h"
#include "resources/stringtable.h"
#include "resources/z8res.h"
#include "review/chartsunit.h"
#include "review/measureworker.h"
#include "tests/records/recordstestsupport.h"
#include "tests/reports/reporttestsupport.h"
#include "tests/support/recordings.h"

namespace fs = std::filesystem;
using namespace charts;

namespace {

// --- Beats ----------------------------------------------------------------------

std::vector<RefPoint> Beat(int p, int q, int r, int tAmp, int tEnd) {
  return {RefPoint(RP_PBeg, p, 0, 0, 0),     RefPoint(RP_PEnd, p + 80, 0, 0, 0), RefPoint(RP_QRSBeg, q, 0, 0, 0),
          RefPoint(RP_RPeak, r, 0, 0, 0),    RefPoint(RP_QRSEnd, q + 90, 0, 0, 0),
          RefPoint(RP_TPeak, tEnd - 120, tAmp, 0, 0), RefPoint(RP_TEnd, tEnd, 0, 0, 0)};
}

TEST(ChartMaths, BeatsSkipTheAveragedComplexAndReadTheirMarks) {
  QRSData q;
  q.complexes.push_back(Beat(1, 2, 3, 999, 4));  // the averaged complex: never a beat
  q.complexes.push_back(Beat(100, 250, 290, 310, 650));
  q.complexes.push_back(Beat(1100, 1240, 1285, 0, 1640));           // amplitude 0: none
  q.complexes.push_back(Beat(NotDefined, 2250, 2290, 280, 2655));  // no P onset: no PR
  const auto beats = ReadBeats(&q);
  ASSERT_EQ(beats.size(), 3u);
  EXPECT_EQ(beats[0].tAmplitude, 310);
  EXPECT_EQ(beats[0].qrsOnset, 250);
  EXPECT_EQ(beats[0].tEnd, 650);
  EXPECT_EQ(beats[0].pr, 190);
  EXPECT_EQ(beats[1].tAmplitude, NotDefined);
  EXPECT_EQ(beats[1].pr, 185);
  EXPECT_EQ(beats[2].pr, NotDefined);
  EXPECT_EQ(TAmplitudes(beats), (std::vector<int>{310, 280}));
  EXPECT_EQ(PRIntervals(beats), (std::vector<int>{190, 185}));
  const TAmplitudeRange range = FindTAmplitudeRange(TAmplitudes(beats));
  EXPECT_EQ(range.max, 310);
  EXPECT_EQ(range.min, 280);
  // An entry without beats, or without marks at all.
  EXPECT_TRUE(ReadBeats(nullptr).empty());
  const TAmplitudeRange none = FindTAmplitudeRange({});
  EXPECT_EQ(none.max, 0);
  EXPECT_EQ(none.min, NotDefined);
  // Negative amplitudes keep the maximum at 0.
  EXPECT_EQ(FindTAmplitudeRange({-40, -90}).max, 0);
  EXPECT_EQ(FindTAmplitudeRange({-40, -90}).min, -90);
}

// --- Alignment of the complexes ---------------------------------------------------

std::vector<std::int32_t> Bump(int length, int centre) {
  std::vector<std::int32_t> v(static_cast<std::size_t>(length));
  for (int i = 0; i < length; ++i) v[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(
      1000.0 * std::exp(-0.5 * std::pow((i - centre) / 12.0, 2)));
  return v;
}

TEST(ChartMaths, MeanOffsetAndBestShiftLayABeatOntoTheReference) {
  const std::vector<std::int32_t> r = Bump(300, 120);
  // The same beat 7 samples later and 30 µV higher.
  std::vector<std::int32_t> s(300);
  for (int i = 0; i < 300; ++i) s[static_cast<std::size_t>(i)] = (i >= 7 ? r[static_cast<std::size_t>(i - 7)] : 0) + 30;
  const int offset = MeanOffset(r, s);
  EXPECT_NEAR(offset, -30, 1);  // the sum is divided by the length minus one
  EXPECT_EQ(BestShift(r, s, offset), 7);
  EXPECT_EQ(BestShift(r, r, 0), 0);

  const struct {
    const char* what;
    std::vector<std::int32_t> r, s;
    int offset;
  } offsets[] = {
      {"common length of 3", {10, 20, 30}, {0, 0, 0, 99}, 30},  // 60 / 2
      {"one-sample beat", {25}, {5}, 20},
      {"empty beat", {}, {5, 6}, 0},
  };
  for (const auto& c : offsets) EXPECT_EQ(MeanOffset(c.r, c.s), c.offset) << c.what;

  // A reference shorter than 150 samples completes no comparison: -50.
  EXPECT_EQ(BestShift(Bump(149, 70), Bump(300, 70), 0), -50);
  EXPECT_EQ(BestShift({}, {}, 0), -50);
  // A short beat stops the search at shift 21: a beat 30 samples late gets the
  // best of the shifts compared before, 20.
  EXPECT_EQ(BestShift(Bump(400, 100), Bump(170, 130), 0), 20);
}

TEST(ChartMaths, ComplexesAreAlignedAndNeverReadOutsideTheSamples) {
  // Three beats of one shape; the second 5 samples late, the third 15 µV low.
  std::vector<std::int32_t> samples(5000, 0);
  auto put = [&](int at, int level) {
    const auto bump = Bump(300, 100);
    for (int i = 0; i < 300; ++i) samples[static_cast<std::size_t>(at + i)] += bump[static_cast<std::size_t>(i)] + level;
  };
  put(1000, 0);
  put(2005, 0);
  put(3000, -15);
  std::vector<BeatMarks> beats(3);
  const int onsets[] = {1000, 2000, 3000};
  for (int k = 0; k < 3; ++k) beats[static_cast<std::size_t>(k)].qrsOnset = onsets[k],
                              beats[static_cast<std::size_t>(k)].tEnd = onsets[k] + 300;
  const auto traces = SuperimposeComplexes(samples, beats, 60);
  ASSERT_EQ(traces.size(), 3u);
  for (const Trace& t : traces) ASSERT_EQ(t.size(), 300u);
  // Every beat peaks where the reference peaks, at the reference's height.
  for (const Trace& t : traces) {
    const auto peak = std::max_element(t.begin(), t.end(), [](QPointF a, QPointF b) { return a.y() < b.y(); });
    EXPECT_EQ(peak->x(), 100);
    EXPECT_NEAR(peak->y(), 1000, 2);
  }

  // No heart rate, or one of 0: nothing to draw.
  EXPECT_TRUE(SuperimposeComplexes(samples, beats, NotDefined).empty());
  EXPECT_TRUE(SuperimposeComplexes(samples, beats, 0).empty());
  // A beat longer than one RR interval (60000 / 250 = 240 ms) is left out.
  EXPECT_TRUE(SuperimposeComplexes(samples, beats, 250).empty());

  // A reference of 100 samples gives the later beats the shift -50: a beat at
  // the very start of the lead has its first points before sample 0, a beat
  // running past the end of the lead has no segment at all.
  std::vector<BeatMarks> edge(3);
  edge[0].qrsOnset = 1000, edge[0].tEnd = 1100;
  edge[1].qrsOnset = 10, edge[1].tEnd = 110;
  edge[2].qrsOnset = 4950, edge[2].tEnd = 5050;
  const auto clipped = SuperimposeComplexes(samples, edge, 60);
  ASSERT_EQ(clipped.size(), 2u);
  ASSERT_EQ(clipped[1].size(), 60u);  // samples 10 - 50 + j for j = 40 … 99
  EXPECT_EQ(clipped[1].front().x(), 40);
}

// --- Alternans ------------------------------------------------------------------

TEST(ChartMaths, AlternansWindowsNormLineAndGaps) {
  // 300000 samples: 20 windows at 15 … 300 s, the bottom axis up to 315 s; 19
  // values leave the last window undefined: no norm line, the reason text.
  std::vector<int> nineteen(19, 30);
  AlternansPlan p = PlanAlternans(300000, nineteen);
  EXPECT_EQ(p.windows, 20);
  EXPECT_EQ(p.bottomMax, 315);
  EXPECT_EQ(p.values.back(), NotDefined);
  EXPECT_FALSE(p.complete);
  auto runs = AlternansRuns(p);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].size(), 19u);
  EXPECT_EQ(runs[0].front(), QPointF(15, 30));
  EXPECT_EQ(runs[0].back(), QPointF(285, 30));

  // All values below 45 µV: the left axis runs to 67.5 µV.
  p = PlanAlternans(300000, std::vector<int>(20, 12));
  EXPECT_TRUE(p.complete);
  EXPECT_DOUBLE_EQ(p.leftMax, 67.5);
  // A larger value sets the axis: 1.5 × 80.
  std::vector<int> high(20, 12);
  high[7] = 80;
  EXPECT_DOUBLE_EQ(PlanAlternans(300000, high).leftMax, 120);

  // An undefined window in the middle splits the line; extra values are ignored.
  p = PlanAlternans(60000, {10, NotDefined, 20, 30, 40, 50});
  EXPECT_EQ(p.windows, 4);
  runs = AlternansRuns(p);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], (std::vector<QPointF>{{15, 10}}));
  EXPECT_EQ(runs[1], (std::vector<QPointF>{{45, 20}, {60, 30}}));

  // A record shorter than one window has no window and no norm line.
  p = PlanAlternans(14999, {10});
  EXPECT_EQ(p.windows, 0);
  EXPECT_EQ(p.bottomMax, 15);
  EXPECT_FALSE(p.complete);
  EXPECT_TRUE(AlternansRuns(p).empty());
}

TEST(ChartMaths, AlternansReasonIsTheVerdictOfTheAlternansSection) {
  const struct {
    std::string conclusion;
    const char* head;
    const char* rest;
  } cases[] = {
      // As the library writes a refused analysis: heading, label, reason, blank line.
      {"\x07АНАЛИЗ АЛЬТЕРНАЦИИ ЗУБЦА Т\nЗаключение:     \n"
       "- невозможно провести анализ альтернации зубца Т: отрицательные зубцы Т.\n \n"
       "\x07АНАЛИЗ ТУРБУЛЕНТНОСТИ СЕРДЕЧНОГО РИТМА\nЗаключение:     \n- подходящих участков нет.\n",
       "Невозможно провести анализ альтернации зубца Т", "отрицательные зубцы Т"},
      // Atrial flutter: the reason runs on after the colon.
      {"\x07АНАЛИЗ\nЗаключение:     \n- невозможно провести анализ альтернации зубца Т:   трепетание предсердий.\n\n",
       "Невозможно провести анализ альтернации зубца Т", "трепетание предсердий"},
      {"один\nдва\n- три без двоеточия.", "Три без двоеточия", ""},
      {"", "", ""},
      {"- .", "", ""},
  };
  for (const auto& c : cases) {
    const ReasonText r = AlternansReason(c.conclusion, ProgramStringTable());
    EXPECT_EQ(r.head.toStdString(), c.head) << c.conclusion;
    EXPECT_EQ(r.rest.toStdString(), c.rest) << c.conclusion;
  }
}

// The reason is told in the interface's language whichever language the
// stored conclusion was measured in; a verdict that is no refusal of the
// library's stands as it was stored.
TEST(ChartMaths, AlternansReasonSpeaksTheInterfaceLanguage) {
  const std::shared_ptr<const StringModule> english = LanguageModule::Open(Z8_ENU_MODULE);
  ASSERT_NE(english, nullptr);
  const StringModule& russian = ProgramStringTable();
  const struct {
    const char* what;
    std::string conclusion;
    const StringModule* language;
    const char* head;
    const char* rest;
  } cases[] = {
      {"Russian conclusion, English interface",
       "\x07АНАЛИЗ АЛЬТЕРНАЦИИ ЗУБЦА Т\nЗаключение:     \n"
       "- невозможно провести анализ альтернации зубца Т: отрицательные зубцы Т.\n \n",
       english.get(), "T-wave alternans cannot be analysed", "negative T waves"},
      {"flutter, two phrases",
       "\x07АНАЛИЗ\nЗаключение:     \n- невозможно провести анализ альтернации зубца Т:   трепетание предсердий.\n\n",
       english.get(), "T-wave alternans cannot be analysed", "atrial flutter"},
      {"too many extrasystoles",
       "x\n- невозможно провести анализ альтернации зубца Т: слишком много экстрасистол.\n\n", english.get(),
       "T-wave alternans cannot be analysed", "too many extrasystoles"},
      {"English conclusion, English interface",
       "\x07T-WAVE ALTERNANS\nConclusion:\n- T-wave alternans cannot be analysed: low-amplitude T waves.\n\n",
       english.get(), "T-wave alternans cannot be analysed", "low-amplitude T waves"},
      // Words of neither the program's table nor the interface's stand as stored.
      {"English conclusion, Russian interface",
       "x\n- T-wave alternans cannot be analysed: T waves not determined.\n\n", &russian,
       "T-wave alternans cannot be analysed", "T waves not determined"},
      {"no refusal of the library", "x\n- три без двоеточия.", english.get(), "Три без двоеточия", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ReasonText r = AlternansReason(c.conclusion, *c.language);
    EXPECT_EQ(r.head.toStdString(), c.head);
    EXPECT_EQ(r.rest.toStdString(), c.rest);
  }
}

// --- T scattergram and histogram -------------------------------------------------

TEST(ChartMaths, TScattergramAndHistogram) {
  EXPECT_EQ(SuccessiveDifferences({100, 110, 105}), (std::vector<QPointF>{{10, -5}}));
  EXPECT_EQ(SuccessiveDifferences({100, 110, 105, 125}), (std::vector<QPointF>{{10, -5}, {-5, 20}}));
  EXPECT_TRUE(SuccessiveDifferences({100, 110}).empty());
  EXPECT_TRUE(SuccessiveDifferences({}).empty());

  const std::vector<int> amps = {200, 205, 219, 230, 2000};
  HistogramPlan h = PlanTHistogram(amps, FindTAmplitudeRange(amps));
  EXPECT_EQ(h.axisMin, 180);
  EXPECT_EQ(h.axisMax, 2200);
  EXPECT_EQ(h.firstX, 200);
  ASSERT_EQ(h.counts.size(), 181u);  // (2000 - 200) / 10 + 1 bins of 10 µV
  EXPECT_EQ(h.counts[0], 2);
  EXPECT_EQ(h.counts[1], 1);
  EXPECT_EQ(h.counts[3], 1);
  EXPECT_EQ(h.counts[180], 1);
  // A narrow range still has 150 bins; negative amplitudes widen the axis down.
  h = PlanTHistogram({-50, 30}, FindTAmplitudeRange({-50, 30}));
  EXPECT_EQ(h.counts.size(), 150u);
  EXPECT_EQ(h.axisMin, -55);
  EXPECT_EQ(h.axisMax, 33);
  // Without amplitudes: no bars, the axis from 0 to 1000.
  h = PlanTHistogram({}, FindTAmplitudeRange({}));
  EXPECT_TRUE(h.counts.empty());
  EXPECT_EQ(h.axisMin, 0);
  EXPECT_EQ(h.axisMax, 1000);
}

// --- Turbulence -----------------------------------------------------------------

std::vector<int> Tachogram(int steepestStart) {
  // Before the premature beat 800 ms, coupling 500, pause 1100, then a slow
  // rise whose steepest five intervals start at `steepestStart`.
  std::vector<int> t = {800, 800, 500, 1100};
  int rr = 780;
  for (int i = 4; i < 25; ++i) {
    t.push_back(rr);
    rr += (i >= steepestStart && i < steepestStart + 4) ? 20 : 2;
  }
  return t;
}

TEST(ChartMaths, TurbulenceSlopeAndOnset) {
  const TurbulenceFit f = FitTurbulence(Tachogram(7));
  ASSERT_TRUE(f.found);
  EXPECT_EQ(f.start, 7);
  EXPECT_DOUBLE_EQ(f.lineFrom.x(), 4.5);
  EXPECT_DOUBLE_EQ(f.lineTo.x(), 9.5);
  EXPECT_NEAR(f.TS, 20.0, 1e-3);
  // The line passes through the run's values at its ends ± half an interval.
  EXPECT_NEAR(f.lineFrom.y(), 786 - 10, 0.05);  // t[7] = 786 at x = 5, one half-step of 20 below
  // TO: ((780 + 782) - (800 + 800)) × 100 / 1600.
  EXPECT_NEAR(f.TO, (1562.0 - 1600.0) * 100.0 / 1600.0, 1e-4);
  ASSERT_EQ(f.points.size(), 25u);
  EXPECT_EQ(f.points.front(), QPointF(-2, 800));
  EXPECT_EQ(f.points[2], QPointF(0, 500));

  // No tachogram: nothing, TO and TS stay undefined.
  TurbulenceFit none = FitTurbulence({});
  EXPECT_FALSE(none.found);
  EXPECT_TRUE(none.points.empty());
  EXPECT_EQ(none.TO, 1e9f);
  EXPECT_EQ(none.TS, 1e9f);
  // A tachogram cut short is drawn up to its first undefined value, and the
  // missing intervals are never fitted as if they lasted 999999999 ms.
  std::vector<int> shortT = Tachogram(7);
  shortT.resize(14);
  const TurbulenceFit cut = FitTurbulence(shortT);
  EXPECT_EQ(cut.points.size(), 14u);
  ASSERT_TRUE(cut.found);
  EXPECT_LE(cut.start + 4, 13);
  EXPECT_NEAR(cut.TS, 20.0, 1e-3);
  // An interval the onset compares that is missing (before the premature beat or
  // right after the pause) leaves no turbulence: never an onset computed from
  // 999999999 ms, although the slope's run itself is complete.
  for (std::size_t missing : {1u, 4u, 5u}) {
    std::vector<int> gap = Tachogram(7);
    gap[missing] = NotDefined;
    const TurbulenceFit g = FitTurbulence(gap);
    EXPECT_FALSE(g.found) << missing;
    EXPECT_EQ(g.TO, 1e9f) << missing;
    EXPECT_EQ(g.TS, 1e9f) << missing;
  }
  // A steadily shortening rhythm has no positive slope.
  std::vector<int> falling;
  for (int i = 0; i < 25; ++i) falling.push_back(1000 - 5 * i);
  EXPECT_FALSE(FitTurbulence(falling).found);
}

// --- PR scattergram -------------------------------------------------------------

TEST(ChartMaths, PRScattergramCircleAndAxes) {
  PRScatterPlan p = PlanPRScattergram({160, 170, 165}, false);
  ASSERT_EQ(p.points.size(), 1u);
  EXPECT_EQ(p.points[0], QPointF(10, -5));
  EXPECT_EQ(p.meanRadius, 11);  // trunc(√125)
  EXPECT_EQ(p.axisLimit, 600);
  ASSERT_EQ(p.circle.size(), 360u);
  EXPECT_NEAR(p.circle[0].y(), 11, 1e-9);
  EXPECT_NEAR(p.circle[90].x(), 11, 1e-9);

  const struct {
    std::vector<int> pr;
    int limit;
  } axes[] = {
      {{160, 290, 160, 290}, 200},  // differences ±130
      {{160, 420, 160, 420}, 300},  // ±260
      {{160, 165, 160}, 200},       // small differences: at least 200
      {{100, 700, 100}, 700},
  };
  for (const auto& c : axes) EXPECT_EQ(PlanPRScattergram(c.pr, true).axisLimit, c.limit);

  // Fewer than three intervals: no point, no mean radius, no circle.
  for (const std::vector<int>& few : {std::vector<int>{}, std::vector<int>{160}, std::vector<int>{160, 170}}) {
    p = PlanPRScattergram(few, true);
    EXPECT_TRUE(p.points.empty());
    EXPECT_TRUE(p.circle.empty());
    EXPECT_EQ(p.meanRadius, 0);
    EXPECT_EQ(p.axisLimit, 200);
  }
}

TEST(ChartMaths, PoincareFooterByIndex) {
  const struct {
    double index;
    const char* text;
  } cases[] = {
      {0.3, "Индекс Пуанкаре=0,30 - нормальная хаотичность ритма"},
      {0.6, "Индекс Пуанкаре=0,60 - нормальная хаотичность ритма"},
      {0.61, "Индекс Пуанкаре=0,61 - высокая хаотичность ритма (вероятна фибрилляция предсердий)"},
      {0.29, "Индекс Пуанкаре=0,29 - ригидный, чрезмерно упорядоченный ритм"},
      {999999999.0, ""},
      {1e12, ""},
  };
  for (const auto& c : cases) {
    // The decimal separator follows the user's locale.
    QString text = PoincareFooter(c.index);
    text.replace(QLocale().decimalPoint(), QStringLiteral(","));
    EXPECT_EQ(text.toStdString(), c.text) << c.index;
  }
}

// --- The window over a measured recording ------------------------------------------

// mitdb-100-5min measured by the library as the single-lead analysis screen has
// it: the entry with its results and a surface whose curve 0 holds the filtered lead.
struct MeasuredStrip {
  std::unique_ptr<Examination> exam;
  std::unique_ptr<TSigScreen> surface;
  int result = 0;
};

MeasuredStrip& Mitdb100() {
  static MeasuredStrip strip = [] {
    MeasuredStrip m;
    const fs::path file = fs::path(Z8_DATA_DIR) / "ecg1" / "mitdb-100-5min";
    std::vector<std::int32_t> samples = z8test::ReadSampleFile(file, 300000);
    if (samples.size() != 300000u) return m;
    m.exam = std::make_unique<Examination>();
    z8report::FillPatient(*m.exam);
    ExaminationEntry* e = m.exam->AddEntry();
    e->kind = EntryKindSingleLead;
    e->analysisKind = 0;
    e->creationDate = m.exam->creationDate;
    e->GetSignal(0)->samples = samples;
    e->GetSignal(0)->status = StatusMainsFilter;
    m.surface = std::make_unique<TSigScreen>(1000, 600, QString::fromUtf8(Z8res::_MainKey) + "SigScreen");
    auto* curve = new TCurve;
    curve->SourceSignal.samples = samples;
    m.surface->Curves.push_back(curve);
    m.surface->Labels.push_back(new TLabels);
    MeasureECGHelper worker(m.exam.get(), 0, m.surface.get(), nullptr, 1);
    worker.Execute();
    m.result = worker.result;
    return m;
  }();
  return strip;
}

class ChartsWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    settings_ = std::make_unique<ScopedSettings>(FreshTestFolder("charts"));
  }
  std::unique_ptr<ScopedSettings> settings_;
};

QPointF PointOf(QChartView* view, const char* seriesName, int index) {
  for (QAbstractSeries* s : view->chart()->series())
    if (s->objectName() == QLatin1String(seriesName)) {
      auto* xy = qobject_cast<QXYSeries*>(s);
      return xy && index < xy->count() ? xy->at(index) : QPointF(-1e9, -1e9);
    }
  return {-1e9, -1e9};
}

QValueAxis* Axis(QChartView* view, Qt::Orientation o) {
  return qobject_cast<QValueAxis*>(view->chart()->axes(o).first());
}

// Every tab of the window, side by side, three a row.
QImage AllTabs(TChartsForm& form) {
  std::vector<QImage> tabs;
  for (int i = 0; i < form.PageControl1->count(); ++i) {
    form.PageControl1->setCurrentIndex(i);
    QCoreApplication::processEvents();
    tabs.push_back(form.grab().toImage());
  }
  const QSize cell = tabs.front().size();
  QImage sheet(cell.width() * 3, cell.height() * 2, QImage::Format_RGB32);
  sheet.fill(Qt::white);
  QPainter p(&sheet);
  for (std::size_t i = 0; i < tabs.size(); ++i)
    p.drawImage(static_cast<int>(i % 3) * cell.width(), static_cast<int>(i / 3) * cell.height(), tabs[i]);
  return sheet;
}

TEST_F(ChartsWindow, Mitdb100ChartsFromTheMeasuredEntryAndTheFilteredLead) {
  MeasuredStrip& m = Mitdb100();
  if (!m.exam) GTEST_SKIP() << "no recording mitdb-100-5min";
  ASSERT_EQ(m.result, 1) << "the library refused the strip";
  ExaminationEntry* e = m.exam->Entry(0);

  TChartsForm form(nullptr, m.exam.get(), 0, m.surface.get());
  form.resize(1000, 720);
  EXPECT_EQ(form.windowTitle().toStdString(),
            " Графики результатов измерений ЭКГ в одном отведении:  пациент Соколова Анна Петровна");

  // The six charts in print order, by the names the page builder knows.
  ASSERT_EQ(form.chartList.size(), 6u);
  const char* names[] = {"ChartC", "ChartA", "ChartS", "ChartH", "ChartT", "ChartPR"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(form.chartList[static_cast<std::size_t>(i)]->objectName(), names[i]);

  // Complexes: one series per usable beat besides the empty template.
  const auto beats = ReadBeats(e->qrsData.at(0).get());
  const auto traces = SuperimposeComplexes(m.surface->Curves[0]->SourceSignal.samples, beats, e->data7.HR7);
  EXPECT_GT(traces.size(), 200u) << "five minutes of sinus rhythm";
  EXPECT_EQ(form.ChartC->chart()->series().size(), traces.size() + 1);
  EXPECT_EQ(form.SeriesC->count(), 0);

  // Alternans: 20 windows of 15 s.
  EXPECT_EQ(Axis(form.ChartA, Qt::Horizontal)->max(), 315);
  const AlternansPlan plan = PlanAlternans(300000, e->data7.twaSegments);
  if (plan.complete) {
    EXPECT_EQ(form.SeriesNorm->count(), 2);
    EXPECT_EQ(PointOf(form.ChartA, "SeriesNorm", 1), QPointF(300, 45));
    EXPECT_DOUBLE_EQ(Axis(form.ChartA, Qt::Vertical)->max(), plan.leftMax);
  } else {
    // Some window undefined: no norm line, the reason from the conclusion instead.
    EXPECT_EQ(form.SeriesNorm->count(), 0);
    const ReasonText reason = AlternansReason(e->data7.CONCLUSION7, ProgramStringTable());
    EXPECT_FALSE(reason.head.isEmpty());
    QStringList shown;
    for (QGraphicsItem* item : form.ChartA->chart()->childItems())
      if (auto* text = dynamic_cast<QGraphicsSimpleTextItem*>(item)) shown << text->text();
    EXPECT_TRUE(shown.contains(reason.head)) << shown.join("|").toStdString();
    EXPECT_TRUE(shown.contains(reason.rest));
  }

  // T charts from the same amplitudes.
  const auto amps = TAmplitudes(beats);
  EXPECT_EQ(form.SeriesS->count(), static_cast<int>(SuccessiveDifferences(amps).size()));
  EXPECT_EQ(form.TMaximum, FindTAmplitudeRange(amps).max);
  EXPECT_EQ(form.TMinimum, FindTAmplitudeRange(amps).min);

  // Turbulence: the window keeps what the tachogram gives.
  const TurbulenceFit fit = FitTurbulence(e->data7.hrtTachogram);
  EXPECT_EQ(form.TO, fit.TO);
  EXPECT_EQ(form.TS, fit.TS);
  EXPECT_EQ(form.SeriesT->count(), static_cast<int>(fit.points.size()));

  // PR: the scattergram of the beats' PR intervals and its circle.
  const PRScatterPlan pr = PlanPRScattergram(PRIntervals(beats), false);
  EXPECT_EQ(form.SeriesPR->count(), static_cast<int>(pr.points.size()));
  EXPECT_EQ(form.SeriesCircle->count(), pr.points.empty() ? 0 : 360);

  // AutoAxis shows on the PR tab only.
  form.show();
  form.PageControl1->setCurrentIndex(0);
  EXPECT_FALSE(form.AutoAxis->isVisible());
  form.PageControl1->setCurrentIndex(5);
  EXPECT_TRUE(form.AutoAxis->isVisible());
  // The PR chart is square and centred on its tab.
  QCoreApplication::processEvents();
  const QRect square = form.ChartPR->geometry();
  EXPECT_EQ(square.width(), square.height());
  const QWidget* tab = form.ChartPR->parentWidget();
  EXPECT_LE(std::abs((tab->width() - square.width()) / 2 - square.left()), 1);

  const QImage sheet = AllTabs(form);
  EXPECT_TRUE(sheet.save(QString::fromStdString((TestOutputFolder() / "charts.png").string())));
  form.PageControl1->setCurrentIndex(0);
  EXPECT_TRUE(SavePicture(form, "charts-complexes.png"));
  form.PageControl1->setCurrentIndex(5);
  EXPECT_TRUE(SavePicture(form, "charts-pr.png"));
}

// English mode over an entry measured in Russian whose alternans could not be
// analysed: the TWA chart gives the reason in English, inside its plot area.
TEST_F(ChartsWindow, TheAlternansReasonIsShownInTheInterfaceLanguage) {
  const std::shared_ptr<const StringModule> english = LanguageModule::Open(Z8_ENU_MODULE);
  ASSERT_NE(english, nullptr);
  SetCurrentResourceModule(english);
  Examination exam;
  exam.patient.name = "Sokolova Anna Petrovna";
  ExaminationEntry* e = exam.AddEntry();
  e->kind = EntryKindSingleLead;
  e->GetSignal(0)->samples.assign(120000, 0);  // eight windows of 15 s
  e->data7.twaSegments = {30, 28, NotDefined, NotDefined, 33, NotDefined, NotDefined, NotDefined};
  e->data7.CONCLUSION7 =
      "\x07АНАЛИЗ АЛЬТЕРНАЦИИ ЗУБЦА Т\nЗаключение:     \n"
      "- невозможно провести анализ альтернации зубца Т: отрицательные зубцы Т.\n \n";
  {
    TChartsForm form(nullptr, &exam, 0, nullptr);
    form.resize(1000, 720);
    form.show();
    form.PageControl1->setCurrentWidget(form.ChartA->parentWidget());
    QCoreApplication::processEvents();
    const QRectF plot = form.ChartA->chart()->plotArea();
    const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
    QStringList shown;
    for (QGraphicsItem* item : form.ChartA->chart()->childItems())
      if (auto* text = dynamic_cast<QGraphicsSimpleTextItem*>(item); text && text->isVisible()) {
        shown << text->text();
        EXPECT_FALSE(text->text().contains(cyrillic)) << text->text().toStdString();
        // Readable whole: the text lies inside the plot area.
        EXPECT_TRUE(plot.contains(text->sceneBoundingRect())) << text->text().toStdString();
      }
    EXPECT_EQ(shown, (QStringList{"T-wave alternans cannot be analysed", "negative T waves"}));
    EXPECT_TRUE(SavePicture(form, "charts-english-twa.png"));
  }
  SetCurrentResourceModule(nullptr);
}

TEST_F(ChartsWindow, AutoAxisRedrawsThePRScattergramAlikeAndIsKept) {
  // Known PR intervals replace the measured ones: differences within ±130 ms.
  Examination exam;
  ExaminationEntry* e = exam.AddEntry();
  e->kind = EntryKindSingleLead;
  e->data8.POINCARE = 0.61;
  QRSData* q = e->GetQRSData(0);
  q->complexes.push_back(Beat(1, 2, 3, 0, 4));
  const int prs[] = {160, 290, 160, 250, 200, 170};
  for (int i = 0; i < 6; ++i) q->complexes.push_back(Beat(1000 * (i + 1), 1000 * (i + 1) + 100,
                                                          1000 * (i + 1) + prs[i], 0, 1000 * (i + 1) + 500));
  TChartsForm form(nullptr, &exam, 0, nullptr);
  EXPECT_FALSE(form.AutoAxis->isChecked());
  EXPECT_EQ(Axis(form.ChartPR, Qt::Horizontal)->max(), 600);
  auto snapshot = [&] {
    QList<QPointF> pts = form.SeriesPR->points();
    pts += form.SeriesCircle->points();
    return pts;
  };
  const QList<QPointF> before = snapshot();
  EXPECT_EQ(form.SeriesPR->count(), 4);
  form.AutoAxis->click();
  EXPECT_EQ(Axis(form.ChartPR, Qt::Horizontal)->max(), 200);
  EXPECT_EQ(Axis(form.ChartPR, Qt::Vertical)->min(), -200);
  form.AutoAxis->click();
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(Axis(form.ChartPR, Qt::Horizontal)->max(), 600);
  form.AutoAxis->click();  // left checked
  form.done(mrCancel);
  // The entry has neither heart rate nor tachogram: empty complexes, no turbulence.
  EXPECT_EQ(form.ChartC->chart()->series().size(), 1);
  EXPECT_EQ(form.TO, 1e9f);
}

TEST_F(ChartsWindow, AutoAxisSettingIsReadAndWrittenBack) {
  Examination exam;
  exam.AddEntry()->kind = EntryKindSingleLead;
  const QString key = QString::fromUtf8(Z8res::_MainKey) + "ChartsForm";
  {
    TRegWriter(key).WriteBool("AutoAxis", true);
  }
  {
    TChartsForm form(nullptr, &exam, 0, nullptr);
    EXPECT_TRUE(form.AutoAxis->isChecked());
    form.AutoAxis->setChecked(false);
  }
  EXPECT_FALSE(TRegReader(key).ReadBool("AutoAxis", true));
}

TEST_F(ChartsWindow, WithoutAnEntryTheChartsAreEmptyAndNothingPrints) {
  Examination exam;  // no patient name, no entry
  TChartsForm form(nullptr, &exam, 0, nullptr);
  EXPECT_EQ(form.windowTitle().toStdString(), " Графики результатов измерений ЭКГ в одном отведении:  пациент н/о");
  EXPECT_EQ(form.ChartC->chart()->series().size(), 1);
  EXPECT_EQ(form.SeriesPR->count(), 0);
  EXPECT_EQ(form.SeriesCircle->count(), 0);
  int previews = 0;
  form.runPreview = [&](PrintRequest) { return ++previews; };
  form.SBPrintClick();
  EXPECT_EQ(previews, 0);
}

TEST_F(ChartsWindow, EscapeClosesWithCancel) {
  Examination exam;
  exam.AddEntry()->kind = EntryKindSingleLead;
  TChartsForm form(nullptr, &exam, 0, nullptr);
  form.show();
  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_EQ(form.result(), mrCancel);
  EXPECT_FALSE(form.isVisible());
}

TEST_F(ChartsWindow, PrintsAllSixChartsOnOneChartsPage) {
  MeasuredStrip& m = Mitdb100();
  if (!m.exam) GTEST_SKIP() << "no recording mitdb-100-5min";
  ASSERT_EQ(m.result, 1);
  const fs::path pdf = TestOutputFolder() / "charts-page.pdf";
  int previews = 0;
  bool windowShown = true;
  const int result = RunChartsForm(nullptr, m.exam.get(), 0, m.surface.get(), true, [&](TChartsForm& form) {
    form.runPreview = [&](PrintRequest request) {
      ++previews;
      windowShown = form.isVisible();
      EXPECT_EQ(request.owner, &form);
      EXPECT_EQ(request.examination, m.exam.get());
      EXPECT_EQ(request.entryIndex, 0);
      EXPECT_EQ(request.screen, nullptr);
      EXPECT_EQ(request.complexes, nullptr);
      EXPECT_EQ(request.grid, nullptr);
      EXPECT_EQ(request.pageKind, PK_Charts);
      EXPECT_EQ(request.charts, form.chartList);
      z8report::PrintToPdf(pdf, request.examination, request.examination->Entry(0), request.pageKind,
                           [&](TPageContext& page) { page.FCharts = request.charts; });
      return 1;
    };
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(previews, 1);
  EXPECT_FALSE(windowShown);
  const QString text = z8report::PdfText(pdf).simplified();
  for (const char* title : {"Комплексы электрокардиограммы", "График изменения амплитуды TWA в мкВ",
                            "Гистограмма распределения амплитуд T-зубцов", "График турбулентности сердечного ритма",
                            "мера хаоса предсердного ритма"})
    EXPECT_TRUE(text.contains(QString::fromUtf8(title))) << title;
  z8report::PdfImage(pdf, 1, 100, TestOutputFolder() / "charts-page");
}

}  // namespace
