/*
 * Turns the beat marks, samples and stored results of one examination entry into six charts, and
 * shows them in a tabbed dialog that can also print them. The functions of the charts namespace
 * compute points, axis limits, fits and texts without touching a widget. ReadBeats condenses the
 * marks to one record per beat, and the complexes, T and PR charts start from these records, while
 * alternans and turbulence start from stored series. TChartsForm first builds the empty views,
 * then reads the beats once and runs its Fill methods, with the T range found before the histogram
 * needs it. Later layout changes call back to place the drawn texts and thin the axis labels.
 * Printing lends the same live charts to the preview and restores their look afterwards.
 */
#include "review/chartsunit.h"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGraphicsSimpleTextItem>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QLineSeries>
#include <QScatterSeries>
#include <QScreen>
#include <QStringList>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "app/formtexts.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/restext.h"
#include "platform/regreader.h"
#include "recording/raster.h"
#include "recording/sigscreen.h"
#include "resources/formtextids_charts.h"
#include "resources/stringtable.h"
#include "resources/z8res.h"

namespace charts {

// Condenses each complex from the second on to one record; the complex at index 0 is passed over,
// so fewer than two complexes give an empty list. A field whose mark is absent keeps NotDefined,
// which the callers filter out.
std::vector<BeatMarks> ReadBeats(const QRSData* marks) {
  std::vector<BeatMarks> beats;
  if (!marks || marks->complexes.size() < 2) return beats;
  beats.reserve(marks->complexes.size() - 1);
  // A position of 0 counts as not placed, just as NotDefined does, so such a mark cannot enter a
  // PR interval.
  auto placed = [](int position) { return position != NotDefined && position != 0; };
  for (std::size_t c = 1; c < marks->complexes.size(); ++c) {
    BeatMarks b;
    bool tSeen = false, pSeen = false, rSeen = false;
    int pOnset = 0, rPeak = 0;
    for (const RefPoint& m : marks->complexes[c]) {
      switch (m.kind) {
        case RP_TPeak:
          // The first T peak mark settles the beat: if its value is 0 or undefined the amplitude
          // stays undefined, even when another T peak mark follows.
          if (!tSeen) {
            tSeen = true;
            if (m.value != NotDefined && m.value != 0) b.tAmplitude = m.value;
          }
          break;
        // Taken as it stands, without the placed test, and a later mark of the same kind
        // overwrites it; SuperimposeComplexes checks the pair of onset and T end itself.
        case RP_QRSBeg: b.qrsOnset = m.position; break;
        case RP_TEnd: b.tEnd = m.position; break;
        case RP_PBeg:
          if (placed(m.position)) pSeen = true, pOnset = m.position;
          break;
        case RP_RPeak:
          if (placed(m.position)) rSeen = true, rPeak = m.position;
          break;
        default: break;
      }
      // Runs after each mark, because the order of P onset and R peak is not assumed. The interval
      // is fixed at the first moment both are known and reaches from the P onset to the R peak:
      // 1000 and 1180 give 180.
      if (b.pr == NotDefined && pSeen && rSeen) b.pr = rPeak - pOnset;
    }
    beats.push_back(b);
  }
  return beats;
}

// Drops the beats without a T amplitude, so neighbours in the result need not be neighbours in the
// recording. The T scattergram takes its differences over this shortened list.
std::vector<int> TAmplitudes(const std::vector<BeatMarks>& beats) {
  std::vector<int> a;
  for (const BeatMarks& b : beats)
    if (b.tAmplitude != NotDefined) a.push_back(b.tAmplitude);
  return a;
}

std::vector<int> PRIntervals(const std::vector<BeatMarks>& beats) {
  std::vector<int> pr;
  for (const BeatMarks& b : beats)
    if (b.pr != NotDefined) pr.push_back(b.pr);
  return pr;
}

// An empty list returns the range as it was constructed; PlanTHistogram looks for a minimum still
// at NotDefined to recognise that case.
TAmplitudeRange FindTAmplitudeRange(const std::vector<int>& amplitudes) {
  TAmplitudeRange r;
  for (int a : amplitudes) {
    r.max = std::max(r.max, a);
    r.min = std::min(r.min, a);
  }
  return r;
}

// Gives the level difference r minus s over the length both share, to be added to s to bring it to
// r's height. Without a common sample it is 0, and the sum is kept in 64 bits because long beats
// of large samples could overflow an int.
int MeanOffset(const std::vector<std::int32_t>& r, const std::vector<std::int32_t>& s) {
  const std::size_t m = std::min(r.size(), s.size());
  if (m == 0) return 0;
  long long sum = 0;
  for (std::size_t j = 0; j < m; ++j) sum += static_cast<long long>(r[j]) - s[j];
  // The divisor m - 1 is kept as the charts have always drawn; a one-sample
  // beat has only its one difference.
  return static_cast<int>(m == 1 ? sum : sum / static_cast<long long>(m - 1));
}

// Finds how many samples s must be read later (positive) or earlier (negative) to lie best on r.
// It slides a stretch of 100 samples, r[50] to r[149], over s from 50 back to 49 ahead and takes
// the shift with the smallest sum of absolute differences once the level offset is removed.
int BestShift(const std::vector<std::int32_t>& r, const std::vector<std::int32_t>& s, int offset) {
  const long long rLimit = static_cast<long long>(r.size()) - 50;
  const long long sLength = static_cast<long long>(s.size());
  std::vector<long long> sums;
  sums.reserve(100);
  bool stop = false;
  for (int k = -50; k < 50 && !stop; ++k) {
    long long d = 0;
    for (int j = 0; j < 100; ++j) {
      // As k grows the stretch moves towards the end of s, so once it runs past the end every
      // later shift would too, and the search stops. An incomplete sum is not stored, since having
      // fewer terms would make it look like a better match.
      if (j >= rLimit || 50 + j + k >= sLength) {
        stop = true;
        break;
      }
      d += std::llabs(static_cast<long long>(r[static_cast<std::size_t>(50 + j)]) -
                      s[static_cast<std::size_t>(50 + j + k)] - offset);
    }
    if (!stop) sums.push_back(d);
  }
  const int index =
      sums.empty() ? 0 : static_cast<int>(std::min_element(sums.begin(), sums.end()) - sums.begin());
  // The sums are stored from k = -50 upwards, so position 53 means a shift of 3. Of equal sums the
  // first is taken, that is the smallest k.
  const int shift = index - 50;
  return std::abs(shift) > 50 ? 0 : shift;
}

std::vector<Trace> SuperimposeComplexes(const std::vector<std::int32_t>& samples,
                                        const std::vector<BeatMarks>& beats, int heartRate) {
  std::vector<Trace> traces;
  if (heartRate == NotDefined || heartRate <= 0) return traces;
  // The RR interval in milliseconds, 800 at a heart rate of 75. It is compared with sample
  // positions directly, which takes one sample as one millisecond.
  const int rr = 60000 / heartRate;
  const long long n = static_cast<long long>(samples.size());
  std::vector<std::int32_t> reference;
  bool haveReference = false;
  for (const BeatMarks& b : beats) {
    // Both ends are needed to cut the segment. A beat whose T end does not follow its QRS onset,
    // or that lasts a whole RR interval or longer, is left out as well.
    if (b.qrsOnset == NotDefined || b.tEnd == NotDefined) continue;
    const long long q = b.qrsOnset, e = b.tEnd;
    if (!(e - q > 0 && e - q < rr)) continue;
    // A beat whose marks lie beyond the filtered lead has no segment to draw.
    if (q < 0 || e > n) continue;
    std::vector<std::int32_t> segment(samples.begin() + q, samples.begin() + e);
    int offset = 0, shift = 0;
    if (!haveReference) {
      // The first usable beat is the reference for all later ones and is drawn unshifted; beats
      // are not aligned to their predecessor, so alignment errors do not add up.
      reference = segment;
      haveReference = true;
    } else {
      offset = MeanOffset(reference, segment);
      shift = BestShift(reference, segment, offset);
    }
    Trace t;
    t.reserve(segment.size());
    // The points are read from the whole lead and not from the cut segment, so a shifted beat
    // still has samples beyond its own marks. Only positions outside the recording are dropped,
    // which can leave a trace shorter than its segment.
    for (long long j = 0; j < e - q; ++j) {
      const long long at = q + shift + j;
      if (at < 0 || at >= n) continue;
      t.emplace_back(static_cast<double>(j), static_cast<double>(samples[static_cast<std::size_t>(at)]) + offset);
    }
    traces.push_back(std::move(t));
  }
  return traces;
}

// Lays the stored values out in windows of 15 seconds at 1000 samples a second. 125000 samples are
// 125 s, which gives 8 whole windows and a time axis up to 135, one window beyond the last point.
AlternansPlan PlanAlternans(int sampleCount, const std::vector<int>& series) {
  AlternansPlan p;
  p.windows = std::max(0, (sampleCount / 1000) / 15);
  p.bottomMax = 15 * p.windows + 15;
  p.values.assign(static_cast<std::size_t>(p.windows), NotDefined);
  // Surplus values are ignored, and windows the series does not reach stay NotDefined, which makes
  // the plan incomplete.
  for (std::size_t k = 0; k < p.values.size() && k < series.size(); ++k) p.values[k] = series[k];
  // Without a window there is no largest element to read below.
  if (p.values.empty()) return p;
  // NotDefined is far above real values, so a single undefined window becomes the maximum and
  // marks the plan incomplete. Otherwise the axis ends at 1.5 times the largest value, taken as at
  // least 45 so that the norm line stays in view: small values give 67.5.
  const int largest = *std::max_element(p.values.begin(), p.values.end());
  const int c = largest > 45 ? largest : 45;
  p.complete = c != NotDefined;
  if (p.complete) p.leftMax = 1.5 * c;
  return p;
}

// Splits the windows into unbroken stretches so that no line is drawn across a gap. The values 50,
// undefined, 60, 70 give one run with (15, 50) and another with (45, 60) and (60, 70); each point
// stands at the end of its window.
std::vector<std::vector<QPointF>> AlternansRuns(const AlternansPlan& plan) {
  std::vector<std::vector<QPointF>> runs;
  bool open = false;
  for (std::size_t k = 0; k < plan.values.size(); ++k) {
    if (plan.values[k] == NotDefined) {
      open = false;
      continue;
    }
    if (!open) runs.emplace_back();
    open = true;
    runs.back().emplace_back(15.0 * static_cast<double>(k + 1), plan.values[k]);
  }
  return runs;
}

namespace {

// The refusals the library writes as the alternans section's verdict, each
// as its phrases (the flutter refusal is two).
const std::vector<std::vector<int>> kAlternansRefusals = {{2002}, {2027}, {2036}, {2037}, {2008, 2029}};

QString PhraseText(const StringModule& table, const std::vector<int>& ids) {
  QString text;
  for (int id : ids) {
    const std::string part = table.Text(id);
    // One missing phrase empties the whole text, as half a refusal must not be compared with a
    // verdict or shown as one.
    if (part.empty()) return {};
    text += QString::fromStdString(part);
  }
  return text;
}

// The verdict line without its leading "- " and final stop, capitalised, split at ":".
ReasonText SplitVerdict(QString line) {
  line = line.trimmed();
  // Cuts two characters in front and one behind, so "- No data: noise." becomes "No data: noise"
  // and then the head "No data" with the rest "noise". A line of three characters or fewer leaves
  // nothing.
  line = line.size() > 3 ? line.mid(2, line.size() - 3) : QString();
  if (!line.isEmpty()) line[0] = line[0].toUpper();
  ReasonText r;
  const qsizetype colon = line.indexOf(QLatin1Char(':'));
  if (colon < 0) {
    r.head = line.trimmed();
  } else {
    r.head = line.left(colon).trimmed();
    r.rest = line.mid(colon + 1).trimmed();
  }
  return r;
}

}  // namespace

// Takes the last line before the first blank one as the verdict and returns it as a heading and an
// explanation. If the text opens with a blank line, both parts are empty.
ReasonText AlternansReason(const std::string& conclusion7, const StringModule& language) {
  // The alternans section opens the text and ends with its verdict, the reason
  // when the analysis could not be made; a blank line closes the section.
  const QStringList lines = QString::fromStdString(conclusion7).split(QLatin1Char('\n'));
  QString line;
  for (const QString& l : lines) {
    if (l.trimmed().isEmpty()) break;
    line = l.trimmed();
  }
  // A stored conclusion keeps the language it was measured in: a refusal the
  // library wrote, in the program's own words or the language's, is told in
  // the language's words.
  const QString verdict = line.simplified();
  for (const std::vector<int>& refusal : kAlternansRefusals)
    for (const StringModule* table : {static_cast<const StringModule*>(&ProgramStringTable()), &language})
      if (!verdict.isEmpty() && PhraseText(*table, refusal).simplified() == verdict) {
        const QString own = PhraseText(language, refusal);
        // When the wanted language lacks the phrases the search goes on, and in the end the stored
        // line is shown as it is.
        if (!own.isEmpty()) return SplitVerdict(own);
      }
  return SplitVerdict(line);
}

// Pairs each change with the one that follows it: 10, 14, 11 give the single point (4, -3). A list
// of n values gives n - 2 points, and fewer than three give none. The loop tests i + 1 because
// size() - 1 would wrap round for an empty list.
std::vector<QPointF> SuccessiveDifferences(const std::vector<int>& values) {
  std::vector<QPointF> points;
  for (std::size_t i = 1; i + 1 < values.size(); ++i)
    points.emplace_back(static_cast<double>(values[i]) - values[i - 1],
                        static_cast<double>(values[i + 1]) - values[i]);
  return points;
}

// Widens the axis by a tenth at each end. The factor depends on the sign, since multiplying a
// negative maximum by 1.1 would move it inwards: amplitudes from 200 to 500 give an axis from 180
// to 550, and a maximum of -200 gives -180.
HistogramPlan PlanTHistogram(const std::vector<int>& amplitudes, const TAmplitudeRange& range) {
  HistogramPlan h;
  if (range.max > 0)
    h.axisMax = static_cast<int>(std::trunc(range.max * 1.1));
  else if (range.max < 0)
    h.axisMax = static_cast<int>(std::trunc(range.max * 0.9));
  else
    h.axisMax = 1000;
  if (range.min == NotDefined)
    h.axisMin = 0;
  else if (range.min > 0)
    h.axisMin = static_cast<int>(std::trunc(range.min * 0.9));
  else
    h.axisMin = static_cast<int>(std::trunc(range.min * 1.1));
  // Without amplitudes there is nothing to count: no bars.
  if (amplitudes.empty() || range.min == NotDefined) return h;
  // Bins are 10 units wide, and the extra one takes in the maximum itself. A range of 300 needs 31
  // and still gets 150, a range of 2000 gets 201.
  const int bins = std::max(150, (range.max - range.min) / 10 + 1);
  h.firstX = range.min;
  h.counts.assign(static_cast<std::size_t>(bins), 0);
  for (int a : amplitudes) {
    // Bins count from the smallest amplitude: with a minimum of 200, an amplitude of 237 falls
    // into bin 3. The check below keeps the index valid should the range passed in not belong to
    // these amplitudes.
    const int bin = (a - range.min) / 10;
    if (bin >= 0 && bin < bins) ++h.counts[static_cast<std::size_t>(bin)];
  }
  return h;
}

// Works on exactly 25 intervals: a longer tachogram is cut, a shorter one filled up with
// NotDefined. An undefined first interval returns the empty fit, with neither points nor a line.
TurbulenceFit FitTurbulence(const std::vector<int>& tachogram) {
  TurbulenceFit f;
  std::vector<int> t(25, NotDefined);
  for (std::size_t i = 0; i < t.size() && i < tachogram.size(); ++i) t[i] = tachogram[i];
  if (t[0] == NotDefined) return f;
  std::vector<float> v(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) v[i] = static_cast<float>(t[i]);
  // The points end at the first undefined interval. Index 2 is drawn at 0, so the two intervals
  // before it stand at -2 and -1; the fitted line further down is moved by the same 2.
  for (std::size_t i = 0; i < v.size() && v[i] != 1e9f; ++i)
    f.points.emplace_back(static_cast<double>(i) - 2.0, v[i]);

  bool found = false;
  float best = 0, bestIntercept = 0;
  int bestStart = 0;
  // Tries each run of five successive intervals from index 4 on; the last start, 20, ends at index
  // 24, the last element.
  for (int s = 4; s <= 20; ++s) {
    // An undefined interval inside the run would be read as a billion
    // milliseconds; such runs are not fitted.
    bool defined = true;
    for (int u = s; u < s + 5; ++u) defined = defined && t[static_cast<std::size_t>(u)] != NotDefined;
    if (!defined) continue;
    // Least squares from the means of x, x², y and xy. Intervals of 800, 810, 820, 830 and 840 at
    // x = 4 to 8 have the means 6, 38, 820 and 4940, which gives a slope of (4940 - 4920) / (38 -
    // 36) = 10 and an intercept of 760.
    float mx = 0, mxx = 0, my = 0, mxy = 0;
    for (int u = s; u < s + 5; ++u) {
      const float x = static_cast<float>(u), y = v[static_cast<std::size_t>(u)];
      mx += x;
      mxx += x * x;
      my += y;
      mxy += y * x;
    }
    mx *= 0.2f;
    mxx *= 0.2f;
    my *= 0.2f;
    mxy *= 0.2f;
    const float slope = (mxy - mx * my) / (mxx - mx * mx);
    // Falling and level runs do not count. The comparison below is strict, so of two equally steep
    // runs the earlier one stays.
    if (slope > 0) {
      const float intercept = (mxx * my - mx * mxy) / (mxx - mx * mx);
      if (!found || slope > best) {
        found = true;
        best = slope;
        bestStart = s;
        bestIntercept = intercept;
      }
    }
  }
  // The onset compares the two intervals after the compensatory pause with the
  // two before the premature beat; without them there is no turbulence to show.
  const bool onsetDefined = t[1] != NotDefined && t[4] != NotDefined && t[5] != NotDefined && v[0] + v[1] > 0;
  if (!found || !onsetDefined) return f;
  f.found = true;
  f.start = bestStart;
  f.slope = best;
  f.intercept = bestIntercept;
  // The line extends half an interval beyond the first and the last of its five points.
  const float a = static_cast<float>(bestStart) - 0.5f, b = static_cast<float>(bestStart) + 4.5f;
  f.lineFrom = QPointF(a - 2.0f, best * a + bestIntercept);
  f.lineTo = QPointF(b - 2.0f, best * b + bestIntercept);
  f.TS = best;
  // The onset is the relative change in percent: 800 + 800 before and 780 + 788 after give -32 ·
  // 100 / 1600 = -2. The divisor was checked above to be greater than zero.
  f.TO = ((v[4] + v[5]) - (v[0] + v[1])) * 100.0f / (v[0] + v[1]);
  return f;
}

// Computes the scatter of successive PR changes, its axis limit and a circle at the points' mean
// distance from the origin. Both axes share one limit, so the circle stays round on a square
// chart.
PRScatterPlan PlanPRScattergram(const std::vector<int>& pr, bool autoAxis) {
  PRScatterPlan p;
  long long radiusSum = 0;
  double largest = 0, smallest = 0;
  p.points = SuccessiveDifferences(pr);
  for (const QPointF& pt : p.points) {
    // The running sum is cut to a whole number after each point: distances of 5 and 1.41 add up to
    // 6, and the mean radius becomes 3.
    radiusSum = static_cast<long long>(std::trunc(static_cast<double>(radiusSum) + std::hypot(pt.x(), pt.y())));
    largest = std::max({largest, pt.x(), pt.y()});
    smallest = std::min({smallest, pt.x(), pt.y()});
  }
  if (autoAxis) {
    int g = static_cast<int>(std::max(std::fabs(largest), std::fabs(smallest)));
    // Goes up to the next hundred, a full one included, so the farthest point does not lie on the
    // frame: 310 gives 400, and 200 gives 300. Small scatters keep a limit of 200.
    g = (g / 100) * 100 + 100;
    p.axisLimit = std::max(g, 200);
  } else {
    p.axisLimit = 600;
  }
  // Fewer than three PR intervals give no point and so no mean radius: no circle.
  if (p.points.empty()) return p;
  p.meanRadius = static_cast<int>(radiusSum / static_cast<long long>(p.points.size()));
  p.circle.reserve(360);
  const double rho = p.meanRadius;
  // One point for each degree, starting at the top of the circle.
  for (int i = 0; i < 360; ++i) {
    const double a = i * std::numbers::pi / 180.0;
    p.circle.emplace_back(rho * std::sin(a), rho * std::cos(a));
  }
  return p;
}

// An undefined index gives an empty footer. The limits 0.3 and 0.6 themselves still count as
// normal.
QString PoincareFooter(double poincare) {
  if (z8::IsNotDefined(poincare)) return {};
  int kind = FormText::Charts::PoincareNormal;
  if (poincare < 0.3)
    kind = FormText::Charts::PoincareRigid;
  else if (poincare > 0.6)
    kind = FormText::Charts::PoincareChaotic;
  return FormatRes(ResStr(Z8res::_Poincare), {poincare}) + FormStr(kind);
}

}  // namespace charts

// ============================================================================
// The window

namespace {

using namespace FormText::Charts;

constexpr int kChartsHelpContext = 103800;

QString Key(const char* name) { return QString::fromUtf8(name); }
QString SigScreenKey() { return Key(Z8res::_MainKey) + Key(Z8res::_KeySigScreen); }
QString ChartsKey() { return Key(Z8res::_MainKey) + QStringLiteral("ChartsForm"); }

const QColor kMaroon(128, 0, 0);
// The design's step between axis labels; a small chart labels every 2nd, 5th, 10th … step.
constexpr char kIncrement[] = "z8Increment";
// A chart's cell on the printed charts page, in the page builder's logical pixels.
const QSizeF kPrintCell(350, 270);

// A chart as all six are drawn: no legend, white plot area, maroon bold title.
QChartView* MakeChartView(QWidget* parent, const char* name, const QString& title) {
  auto* chart = new QChart;
  chart->legend()->hide();
  // A replaced series stands in its final place at once, so a chart handed to the preview is not
  // caught halfway through a movement.
  chart->setAnimationOptions(QChart::NoAnimation);
  chart->setBackgroundRoundness(0);
  chart->setPlotAreaBackgroundVisible(true);
  chart->setPlotAreaBackgroundBrush(Qt::white);
  QFont font = chart->titleFont();
  font.setBold(true);
  chart->setTitleFont(font);
  chart->setTitleBrush(kMaroon);
  chart->setTitle(title);
  auto* view = new QChartView(chart, parent);
  view->setObjectName(QString::fromLatin1(name));
  view->setRenderHint(QPainter::Antialiasing, false);
  // Dragging on a chart does not zoom it; the ranges come from the Fill methods alone.
  view->setRubberBand(QChartView::NoRubberBand);
  return view;
}

// An axis with a bold title, a dotted grid and ticks every `increment` from 0.
QValueAxis* MakeAxis(QChart* chart, Qt::Alignment side, const QString& title, double increment,
                     const QString& format = QStringLiteral("%.0f")) {
  auto* axis = new QValueAxis;
  QFont font = axis->titleFont();
  font.setBold(true);
  axis->setTitleFont(font);
  axis->setTitleText(title);
  axis->setGridLinePen(QPen(QColor(0x80, 0x80, 0x80), 1, Qt::DotLine));
  // Ticks are anchored at 0 and spaced by the interval, so labels fall on its multiples whatever
  // value the range begins with.
  axis->setTickType(QValueAxis::TicksDynamic);
  axis->setTickAnchor(0);
  axis->setTickInterval(increment);
  // Keeps the design step apart from the tick interval, which FitAxisTicks changes; without it a
  // chart that grows again could not return to its denser labels.
  axis->setProperty(kIncrement, increment);
  axis->setLabelFormat(format);
  chart->addAxis(axis, side);
  return axis;
}

// Null when the chart has no axis on that side. The Fill methods use the result unchecked, so
// MakeAxis must have run for both sides first.
QValueAxis* AxisOf(QChartView* view, Qt::Orientation o) {
  const auto axes = view->chart()->axes(o);
  return axes.isEmpty() ? nullptr : qobject_cast<QValueAxis*>(axes.first());
}

// The order matters: Qt Charts attaches an axis only to a series that already belongs to the same
// chart, and axes added after this call would not be attached.
void AddSeries(QChartView* view, QAbstractSeries* series) {
  view->chart()->addSeries(series);
  for (QAbstractAxis* a : view->chart()->axes()) series->attachAxis(a);
}

// A range from `lo` to `hi` widened to whole increments, never empty.
void SetNiceRange(QValueAxis* axis, double lo, double hi, double increment) {
  // The negated comparison also catches a NaN limit, for which the range falls back to one
  // increment from 0.
  if (!(lo <= hi)) lo = 0, hi = increment;
  // With an increment of 50, values from -130 to 212 give -150 to 250. If both limits sit on the
  // same multiple, one increment is added so the axis keeps a length.
  double from = std::floor(lo / increment) * increment;
  double to = std::ceil(hi / increment) * increment;
  if (to <= from) to = from + increment;
  axis->setRange(from, to);
}

QGraphicsSimpleTextItem* AddText(QChart* chart, const QColor& color) {
  // As a child of the chart the text uses the chart's coordinates, is printed with it and is
  // deleted with it; the high z value keeps it above the curves.
  auto* item = new QGraphicsSimpleTextItem(chart);
  item->setBrush(color);
  item->setZValue(10);
  return item;
}

// The drawing texts' face: the chart title's family at trunc(1.5 × its size + 0.5).
QFont LargeTextFont(const QChart* chart, bool bold) {
  QFont f = chart->titleFont();
  // A font set in pixels reports a point size of -1, so 9 points are assumed then, which gives a
  // large face of 14.
  const double size = f.pointSizeF() > 0 ? f.pointSizeF() : 9.0;
  f.setPointSize(static_cast<int>(std::trunc(1.5 * size + 0.5)));
  f.setBold(bold);
  return f;
}

// The largest text of a QGraphicsSimpleTextItem-like face that fits `width`.
void ShrinkToWidth(QGraphicsSimpleTextItem* item, QFont font, double width) {
  // Stops at 6 points even if the text is still too wide, so a very narrow chart can cut it off.
  while (font.pointSize() > 6 && QFontMetricsF(font).horizontalAdvance(item->text()) > width)
    font.setPointSize(font.pointSize() - 1);
  item->setFont(font);
}

// Labels every k-th design step, k from 1, 2, 5, 10, 20, 50 …, so that labels
// keep apart on a chart of `size` (logical pixels).
void FitAxisTicks(QChart* chart, const QSizeF& size) {
  for (QAbstractAxis* a : chart->axes()) {
    auto* axis = qobject_cast<QValueAxis*>(a);
    if (!axis || !axis->property(kIncrement).isValid()) continue;
    // Each call starts again from the design step and not from the current interval, so labels
    // also become denser when there is room.
    const double base = axis->property(kIncrement).toDouble();
    const QFontMetricsF fm(axis->labelsFont());
    const bool horizontal = axis->orientation() == Qt::Horizontal;
    // 110 pixels are set aside for what surrounds the plot area, and at least 40 are assumed, so a
    // tiny chart gives no zero or negative length.
    const double length = std::max(40.0, (horizontal ? size.width() : size.height()) - 110);
    const double spacing =
        horizontal ? std::max(fm.horizontalAdvance(QString::number(axis->min(), 'f', 0)),
                              fm.horizontalAdvance(QString::number(axis->max(), 'f', 0))) + 14
                   : fm.height() * 1.5;
    const double span = std::max(axis->max() - axis->min(), base);
    double step = base;
    // Takes the first step at which all labels fit. A span of 1200 with a step of 100, 44 pixels a
    // label and 290 pixels of length would need 528; at a step of 200 it needs 264 and the search
    // ends.
    for (int k = 0; k < 12 && span / step * spacing > length; ++k) {
      static const double kFactors[] = {2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000};
      step = base * kFactors[k];
    }
    if (axis->tickInterval() != step) axis->setTickInterval(step);
  }
}

// The faces of a chart: what the window shows, or smaller ones for the page cell.
struct ChartFaces {
  QFont title, axisTitle, labels;
};
ChartFaces FacesOf(QChart* chart) {
  // The first axis speaks for all: ApplyFaces gives its fonts to each axis of the chart. That
  // restores the look because MakeAxis treats the axes alike; an axis with a font of its own would
  // lose it after printing.
  ChartFaces f{chart->titleFont(), {}, {}};
  if (!chart->axes().isEmpty()) {
    f.axisTitle = chart->axes().first()->titleFont();
    f.labels = chart->axes().first()->labelsFont();
  }
  return f;
}
void ApplyFaces(QChart* chart, const ChartFaces& f) {
  chart->setTitleFont(f.title);
  for (QAbstractAxis* a : chart->axes()) {
    a->setTitleFont(f.axisTitle);
    a->setLabelsFont(f.labels);
  }
}
ChartFaces PrintFaces(const ChartFaces& screen) {
  // Only the sizes change; family and weight stay those of the window.
  ChartFaces f = screen;
  f.title.setPointSizeF(7);
  f.axisTitle.setPointSizeF(6.5);
  f.labels.setPointSizeF(6.5);
  return f;
}

}  // namespace

// The examination and the surface are borrowed and must outlive the dialog. A missing examination
// or a negative index leaves the entry null, which the Fill methods accept by drawing empty
// charts. FormCreate fills what BuildComponents made, so their order is fixed.
TChartsForm::TChartsForm(QWidget* owner, Examination* exam, int index, TSigScreen* surface)
    : QDialog(owner),
      screen(surface),
      examination(exam),
      entry(exam && index >= 0 ? exam->Entry(static_cast<std::size_t>(index)) : nullptr),
      entryIndex(index) {
  setObjectName(QStringLiteral("ChartsForm"));
  BuildComponents();
  FormCreate();
}

// The child widgets still exist at this point, which FormDestroy needs to read the check box.
TChartsForm::~TChartsForm() { FormDestroy(); }

void TChartsForm::BuildComponents() {
  resize(600, 600);
  setProperty("helpContext", kChartsHelpContext);
  setWindowFlags(Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  layout->addWidget(PageControl1, 1);

  auto tab = [this](QChartView* view, int caption) {
    auto* page = new QWidget;
    auto* l = new QVBoxLayout(page);
    l->setContentsMargins(0, 0, 0, 0);
    view->setParent(page);
    l->addWidget(view);
    PageControl1->addTab(page, FormStr(caption));
    return page;
  };

  // Complexes.
  ChartC = MakeChartView(this, "ChartC", FormStr(TitleComplexes));
  MakeAxis(ChartC->chart(), Qt::AlignBottom, FormStr(AxisDurationMs), 100);
  MakeAxis(ChartC->chart(), Qt::AlignLeft, FormStr(AxisAmplitudeUv), 50);
  // Stays without points: it carries the pen that FillComplexes copies to the series of each beat.
  SeriesC = new QLineSeries;
  SeriesC->setObjectName(QStringLiteral("SeriesC"));
  AddSeries(ChartC, SeriesC);
  tab(ChartC, TabComplexes);

  // Alternans.
  ChartA = MakeChartView(this, "ChartA", FormStr(TitleAlternans));
  MakeAxis(ChartA->chart(), Qt::AlignBottom, FormStr(AxisRecordTimeS), 15);
  // This range remains in place when an undefined window keeps FillAlternans from setting one.
  MakeAxis(ChartA->chart(), Qt::AlignLeft, FormStr(AxisTwaUv), 10)->setRange(0, 100);
  SeriesA = new QLineSeries;
  SeriesA->setObjectName(QStringLiteral("SeriesA"));
  AddSeries(ChartA, SeriesA);
  SeriesNorm = new QLineSeries;
  SeriesNorm->setObjectName(QStringLiteral("SeriesNorm"));
  SeriesNorm->setPen(QPen(Qt::red, 1, Qt::DotLine));
  AddSeries(ChartA, SeriesNorm);
  tab(ChartA, TabAlternans);

  // T scattergram.
  ChartS = MakeChartView(this, "ChartS", FormStr(TitleTScatter));
  MakeAxis(ChartS->chart(), Qt::AlignBottom, FormStr(AxisDeltaTPrev), 200)->setRange(-600, 600);
  MakeAxis(ChartS->chart(), Qt::AlignLeft, FormStr(AxisDeltaT), 200)->setRange(-600, 600);
  SeriesS = new QScatterSeries;
  SeriesS->setObjectName(QStringLiteral("SeriesS"));
  SeriesS->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
  SeriesS->setMarkerSize(3);
  AddSeries(ChartS, SeriesS);
  tab(ChartS, TabTScatter);

  // T histogram: bars of 60 % of a 10 µV bin, one area under a stepped outline.
  ChartH = MakeChartView(this, "ChartH", FormStr(TitleTHistogram));
  MakeAxis(ChartH->chart(), Qt::AlignBottom, FormStr(AxisTAmplitude), 100);
  MakeAxis(ChartH->chart(), Qt::AlignLeft, FormStr(AxisTCount), 1);
  SeriesH = new QAreaSeries(new QLineSeries(this));
  SeriesH->setObjectName(QStringLiteral("SeriesH"));
  AddSeries(ChartH, SeriesH);
  tab(ChartH, TabTHistogram);

  // Turbulence.
  ChartT = MakeChartView(this, "ChartT", FormStr(TitleTurbulence));
  MakeAxis(ChartT->chart(), Qt::AlignBottom, FormStr(AxisRRNumber), 1);
  MakeAxis(ChartT->chart(), Qt::AlignLeft, FormStr(AxisRRDuration), 100);
  SeriesT = new QLineSeries;
  SeriesT->setObjectName(QStringLiteral("SeriesT"));
  SeriesT->setPointsVisible(true);
  SeriesT->setMarkerSize(3);
  AddSeries(ChartT, SeriesT);
  tab(ChartT, TabTurbulence);

  // PR scattergram: a square chart centred on its tab (see FormResize).
  ChartPR = MakeChartView(this, "ChartPR", FormStr(TitlePRScatter1).toHtmlEscaped() + QStringLiteral("<br>") + FormStr(TitlePRScatter2).toHtmlEscaped());
  MakeAxis(ChartPR->chart(), Qt::AlignBottom, FormStr(AxisPRPrev), 200)->setRange(-600, 600);
  MakeAxis(ChartPR->chart(), Qt::AlignLeft, FormStr(AxisPRNext), 200)->setRange(-600, 600);
  SeriesPR = new QScatterSeries;
  SeriesPR->setObjectName(QStringLiteral("SeriesPR"));
  SeriesPR->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
  SeriesPR->setMarkerSize(5);
  SeriesPR->setColor(QColor(0, 0, 0xFF));
  SeriesPR->setBorderColor(QColor(0, 0, 0x80));
  AddSeries(ChartPR, SeriesPR);
  SeriesCircle = new QScatterSeries;
  SeriesCircle->setObjectName(QStringLiteral("SeriesCircle"));
  SeriesCircle->setMarkerSize(2);
  SeriesCircle->setBorderColor(Qt::transparent);
  AddSeries(ChartPR, SeriesCircle);
  // This page gets no layout, unlike the others, because a layout would stretch the chart;
  // FormResize places it by hand whenever the filter reports a new size.
  prTab_ = new QWidget;
  ChartPR->setParent(prTab_);
  prTab_->installEventFilter(this);
  PageControl1->addTab(prTab_, FormStr(TabPRScatter));
  prFooter_ = AddText(ChartPR->chart(), QColor(0, 0x80, 0x80));
  {
    QFont f = prFooter_->font();
    f.setBold(true);
    f.setPointSize(13);
    prFooter_->setFont(f);
  }

  // The bottom panel.
  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("Panel1"));
  auto* row = new QHBoxLayout(panel);
  SBPrint = new QToolButton(panel);
  SBPrint->setObjectName(QStringLiteral("SBPrint"));
  SBPrint->setText(FormStr(FormText::Charts::SBPrint));
  SBPrint->setToolTip(FormStr(SBPrintHint));
  SBPrint->setToolButtonStyle(Qt::ToolButtonTextOnly);
  SBPrint->setMinimumSize(100, 25);
  AutoAxis = new QCheckBox(FormStr(FormText::Charts::AutoAxis), panel);
  AutoAxis->setObjectName(QStringLiteral("AutoAxis"));
  AutoAxis->setToolTip(FormStr(AutoAxisHint));
  SBExit = new QToolButton(panel);
  SBExit->setObjectName(QStringLiteral("SBExit"));
  SBExit->setText(FormStr(FormText::Charts::SBExit));
  SBExit->setToolTip(FormStr(SBExitHint));
  SBExit->setToolButtonStyle(Qt::ToolButtonTextOnly);
  SBExit->setMinimumSize(100, 25);
  row->addWidget(SBPrint);
  row->addStretch(1);
  row->addWidget(AutoAxis);
  row->addStretch(1);
  row->addWidget(SBExit);
  layout->addWidget(panel);

  connect(SBPrint, &QToolButton::clicked, this, &TChartsForm::SBPrintClick);
  connect(SBExit, &QToolButton::clicked, this, [this] { done(mrCancel); });
  // The clicked signal comes from the user's clicks and not from setChecked, so restoring the
  // stored choice in FormCreate does not fill the chart early.
  connect(AutoAxis, &QCheckBox::clicked, this, &TChartsForm::FillPRScattergram);
  connect(PageControl1, &QTabWidget::currentChanged, this, &TChartsForm::PageControl1Change);
  // The texts are placed relative to the plot area, which is known only once the chart is laid out
  // and moves with each resize. The first two handlers return while their texts do not exist yet;
  // PlacePRFooter has no such test, so the footer must be created before its connection.
  connect(ChartA->chart(), &QChart::plotAreaChanged, this, &TChartsForm::ChartAAfterDraw);
  connect(ChartT->chart(), &QChart::plotAreaChanged, this, &TChartsForm::ChartTAfterDraw);
  connect(ChartPR->chart(), &QChart::plotAreaChanged, this, &TChartsForm::PlacePRFooter);
  // The tabs were added before the signal was connected, so the check box gets its first
  // visibility from this direct call.
  PageControl1Change(PageControl1->currentIndex());
  for (QChartView* v : {ChartC, ChartA, ChartS, ChartH, ChartT, ChartPR}) v->installEventFilter(this);

  // The minimum size is half the screen's.
  if (const QScreen* s = QWidget::screen()) setMinimumSize(s->availableSize() / 2);
}

void TChartsForm::FormCreate() {
  if (MainECGForm8) MainECGForm8->RestoreFormPlacement(this, wsNormal);
  // 1e9 means not determined; FillTurbulence replaces both values only when a fit was found and
  // otherwise shows a single message.
  TO = TS = 1e9f;
  const QString name = examination ? QString::fromStdString(examination->patient.name) : QString();
  setWindowTitle(ResStr(Z8res::_ChartsCaption) + (name.isEmpty() ? ResStr(Z8res::_IsNotDefined) : name));

  {
    TRegReader colors(SigScreenKey());
    const QColor complexes = QColorOf(colors.ReadColor(Key(Z8res::_KeyColorComplexes), 0x00FF00));
    QPen pen(complexes, 1);
    // A cosmetic pen stays one pixel wide under any scaling, which keeps hundreds of overlaid
    // beats distinguishable.
    pen.setCosmetic(true);
    SeriesC->setPen(pen);
    SeriesA->setPen(QPen(QColorOf(colors.ReadColor(Key(Z8res::_KeyColorTAmp), 0x008000)), 2));
    const QColor scatter = QColorOf(colors.ReadColor(Key(Z8res::_KeyColorTScat), 0xFF0000));
    SeriesS->setColor(scatter);
    SeriesS->setBorderColor(scatter);
    const QColor histogram = QColorOf(colors.ReadColor(Key(Z8res::_KeyColorTHist), 0x0000FF));
    SeriesH->setColor(histogram);
    SeriesH->setBorderColor(histogram);
    const QColor hrt = QColorOf(colors.ReadColor(Key(Z8res::_KeyColorHRT), 0xC0DCC0));
    SeriesT->setPen(QPen(hrt, 2));
    SeriesT->setColor(hrt);
  }
  // Must come before FillPRScattergram, which chooses its axis limit by this box.
  AutoAxis->setChecked(TRegReader(ChartsKey()).ReadBool(Key(Z8res::_KeyAutoAxis), false));

  if (entry) {
    // Marks are taken under index 0, the same index at which FillComplexes takes its samples, as
    // the mark positions count into them. Without an entry or marks the list stays empty and the
    // beat charts have no points.
    auto found = entry->qrsData.find(0);
    beats_ = charts::ReadBeats(found == entry->qrsData.end() ? nullptr : found->second.get());
  }
  // Sets TMaximum and TMinimum, which FillTHistogram reads.
  FindTAmplitudeRange();
  FillComplexes();
  FillAlternans();
  FillTScattergram();
  FillTHistogram();
  FillTurbulence();
  FillPRScattergram();

  // Lets waiting layout events through first, since the tick steps below depend on the sizes of
  // the views.
  QCoreApplication::processEvents();
  chartList = {ChartC, ChartA, ChartS, ChartH, ChartT, ChartPR};
  for (QChartView* v : chartList) FitAxisTicks(v->chart(), v->size());
}

// Runs from the destructor, so the placement and the axis choice are kept however the dialog was
// closed, also after a run that only printed.
void TChartsForm::FormDestroy() {
  if (MainECGForm8) MainECGForm8->SaveFormPlacement(this);
  TRegWriter(ChartsKey()).WriteBool(Key(Z8res::_KeyAutoAxis), AutoAxis->isChecked());
}

void TChartsForm::FindTAmplitudeRange() {
  const charts::TAmplitudeRange r = charts::FindTAmplitudeRange(charts::TAmplitudes(beats_));
  TMaximum = r.max;
  TMinimum = r.min;
}

void TChartsForm::FillComplexes() {
  if (!entry) return;
  // Static, so the reference below has a lasting empty vector to refer to when the surface has no
  // first curve.
  static const std::vector<std::int32_t> kNone;
  const std::vector<std::int32_t>& samples =
      screen && !screen->Curves.empty() && screen->Curves[0] ? screen->Curves[0]->SourceSignal.samples : kNone;
  const std::vector<charts::Trace> traces = charts::SuperimposeComplexes(samples, beats_, entry->data7.HR7);
  if (traces.empty()) return;
  // Several hundred complexes of a few hundred points each: every series gets
  // its points in one piece before it joins the chart.
  double minX = 0, maxX = 0, minY = 0, maxY = 0;
  bool first = true;
  QChart* chart = ChartC->chart();
  for (const charts::Trace& t : traces) {
    auto* s = new QLineSeries(this);
    s->setPen(SeriesC->pen());
    s->replace(QList<QPointF>(t.begin(), t.end()));
    for (const QPointF& p : t) {
      // The limits start at the first point and not at 0; otherwise a lead far from the zero level
      // would be squeezed against one edge.
      if (first) {
        minX = maxX = p.x();
        minY = maxY = p.y();
        first = false;
      }
      minX = std::min(minX, p.x());
      maxX = std::max(maxX, p.x());
      minY = std::min(minY, p.y());
      maxY = std::max(maxY, p.y());
    }
    chart->addSeries(s);
    for (QAbstractAxis* a : chart->axes()) s->attachAxis(a);
  }
  SetNiceRange(AxisOf(ChartC, Qt::Horizontal), minX, maxX, 100);
  SetNiceRange(AxisOf(ChartC, Qt::Vertical), minY, maxY, 50);
}

// Meant to run once for a window: it adds series and text items to the chart and does not remove
// earlier ones.
void TChartsForm::FillAlternans() {
  const int sampleCount = entry ? static_cast<int>(entry->GetSignal(0)->samples.size()) : 0;
  const charts::AlternansPlan plan = charts::PlanAlternans(sampleCount, entry ? entry->data7.twaSegments
                                                                             : std::vector<int>{});
  QValueAxis* bottom = AxisOf(ChartA, Qt::Horizontal);
  bottom->setRange(0, plan.bottomMax);
  // Undefined windows are gaps: one line per run of defined windows.
  const auto runs = charts::AlternansRuns(plan);
  for (std::size_t r = 0; r < runs.size(); ++r) {
    // The first run uses the series built with the chart, further runs get their own in the same
    // pen.
    QLineSeries* s = SeriesA;
    if (r > 0) {
      s = new QLineSeries(this);
      s->setPen(SeriesA->pen());
      AddSeries(ChartA, s);
    }
    s->replace(QList<QPointF>(runs[r].begin(), runs[r].end()));
    // A window between two undefined ones has no neighbour to join.
    if (runs[r].size() == 1) {
      s->setPointsVisible(true);
      s->setMarkerSize(5);
    }
  }
  // A recording too short for a single window is not reported as undefined: the chart stays empty,
  // without a reason.
  alternansUndefined_ = plan.windows > 0 && !plan.complete;
  if (plan.complete) {
    AxisOf(ChartA, Qt::Vertical)->setRange(0, plan.leftMax);
    // The norm line at 45 runs from the first to the last window: with 8 windows the axis ends at
    // 135 and the line goes from 15 to 120.
    SeriesNorm->replace({QPointF(15, 45), QPointF(plan.bottomMax - 15, 45)});
  }
  if (alternansUndefined_ && entry) {
    const charts::ReasonText reason = charts::AlternansReason(entry->data7.CONCLUSION7, *ResourceModuleHandle());
    reasonHead_ = AddText(ChartA->chart(), Qt::blue);
    reasonRest_ = AddText(ChartA->chart(), Qt::blue);
    reasonHead_->setText(reason.head);
    reasonRest_->setText(reason.rest);
  }
  // The plot area may have been settled before the texts existed, and then no signal would place
  // them.
  ChartAAfterDraw();
}

void TChartsForm::ChartAAfterDraw() {
  // The heading exists only when FillAlternans had a reason to show, and the second text is
  // created along with it, so one test covers both.
  if (!reasonHead_) return;
  const QRectF area = ChartA->chart()->plotArea();
  const QFont font = LargeTextFont(ChartA->chart(), true);
  const double y0 = area.top() + area.height() / 5;
  int line = 0;
  // Both lines in one face, the largest with which the longer fits.
  QGraphicsSimpleTextItem* longer =
      QFontMetricsF(font).horizontalAdvance(reasonHead_->text()) >= QFontMetricsF(font).horizontalAdvance(reasonRest_->text())
          ? reasonHead_
          : reasonRest_;
  ShrinkToWidth(longer, font, area.width() - 4);
  for (QGraphicsSimpleTextItem* item : {reasonHead_, reasonRest_}) {
    item->setFont(longer->font());
    const double w = item->boundingRect().width();
    // Each line is centred on its own; the first begins a fifth of the way down the plot area and
    // the second one line height below it.
    item->setPos(area.left() + (area.width() - w) / 2, y0 + line++ * QFontMetricsF(item->font()).height());
  }
}

void TChartsForm::FillTScattergram() {
  // The axes keep the fixed range of -600 to 600 given when the chart was built, so larger changes
  // fall outside the picture.
  const auto points = charts::SuccessiveDifferences(charts::TAmplitudes(beats_));
  SeriesS->replace(QList<QPointF>(points.begin(), points.end()));
}

void TChartsForm::FillTHistogram() {
  const charts::HistogramPlan h = charts::PlanTHistogram(charts::TAmplitudes(beats_), {TMaximum, TMinimum});
  AxisOf(ChartH, Qt::Horizontal)->setRange(h.axisMin, h.axisMax);
  QList<QPointF> outline;
  int highest = 0;
  for (std::size_t i = 0; i < h.counts.size(); ++i) {
    // The bar of bin i stands at the minimum plus 10 · i and reaches 3 to either side: with a
    // minimum of 200, bin 3 is drawn from 227 to 233.
    const double centre = h.firstX + 10.0 * static_cast<double>(i);
    const int count = h.counts[i];
    highest = std::max(highest, count);
    // Empty bins add no points; since each bar begins and ends at 0, the outline runs along the
    // base line across them.
    if (count == 0) continue;
    outline << QPointF(centre - 3, 0) << QPointF(centre - 3, count) << QPointF(centre + 3, count)
            << QPointF(centre + 3, 0);
  }
  SeriesH->upperSeries()->replace(outline);
  // Aims at about ten steps in whole counts: a highest bar of 47 gives steps of 5 and an axis up
  // to 50. Without bars the axis still reaches 1.
  const double step = std::max(1.0, std::ceil(highest / 10.0));
  AxisOf(ChartH, Qt::Vertical)->setTickInterval(step);
  SetNiceRange(AxisOf(ChartH, Qt::Vertical), 0, std::max(highest, 1), step);
}

void TChartsForm::FillTurbulence() {
  SeriesT->clear();
  const charts::TurbulenceFit fit =
      charts::FitTurbulence(entry ? entry->data7.hrtTachogram : std::vector<int>{});
  SeriesT->replace(QList<QPointF>(fit.points.begin(), fit.points.end()));
  double lo = 0, hi = 0;
  for (std::size_t i = 0; i < fit.points.size(); ++i) {
    const double y = fit.points[i].y();
    lo = i == 0 ? y : std::min(lo, y);
    hi = i == 0 ? y : std::max(hi, y);
  }
  if (fit.found) {
    auto* line = new QLineSeries(this);
    line->setObjectName(QStringLiteral("SeriesSlope"));
    line->setPen(QPen(Qt::red, 2));
    line->replace({fit.lineFrom, fit.lineTo});
    AddSeries(ChartT, line);
    // The line extends half an interval past its points and may leave their range, so its ends
    // take part in the limits.
    lo = std::min({lo, fit.lineFrom.y(), fit.lineTo.y()});
    hi = std::max({hi, fit.lineFrom.y(), fit.lineTo.y()});
    TS = fit.TS;
    TO = fit.TO;
  }
  if (fit.points.empty()) {
    AxisOf(ChartT, Qt::Horizontal)->setRange(-2, 22);
    AxisOf(ChartT, Qt::Vertical)->setRange(0, 1000);
  } else {
    // One interval is left free on both sides: 25 points lie between -2 and 22, and the axis runs
    // from -3 to 23.
    AxisOf(ChartT, Qt::Horizontal)->setRange(-3, static_cast<double>(fit.points.size()) - 2);
    SetNiceRange(AxisOf(ChartT, Qt::Vertical), lo - 50, hi + 50, 100);
  }
  hrtTexts_.clear();
  // Comparing floats for equality is exact here, as both fields were set from this same constant.
  const int lines = TO == 1e9f && TS == 1e9f ? 1 : 4;
  for (int i = 0; i < lines; ++i) hrtTexts_.push_back(AddText(ChartT->chart(), Qt::blue));
  if (lines == 1) {
    hrtTexts_[0]->setText(ResStr(Z8res::_NoHRT));
  } else {
    hrtTexts_[0]->setText(FormatRes(ResStr(Z8res::_TOnset), {static_cast<double>(TO)}));
    hrtTexts_[1]->setText(FormatRes(ResStr(Z8res::_TSlope), {static_cast<double>(TS)}));
    hrtTexts_[2]->setText(ResStr(Z8res::_TO_norma));
    hrtTexts_[3]->setText(FormatRes(ResStr(Z8res::_TS_norma), {2.5}));
  }
  ChartTAfterDraw();
}

void TChartsForm::ChartTAfterDraw() {
  if (hrtTexts_.empty()) return;
  const QRectF area = ChartT->chart()->plotArea();
  const QFont bold = LargeTextFont(ChartT->chart(), true);
  const QFont normal = LargeTextFont(ChartT->chart(), false);
  const double x0 = area.left() + area.width() / 3, y0 = area.top() + area.height() / 5;
  if (hrtTexts_.size() == 1) {
    // Starts from the full size each time, so the message grows back after the chart was small for
    // a printed page.
    ShrinkToWidth(hrtTexts_[0], bold, area.width() - 4);
    hrtTexts_[0]->setPos(area.left() + (area.width() - hrtTexts_[0]->boundingRect().width()) / 2, y0);
    return;
  }
  // The values and their norms on two rows from a third of the width; on a
  // small chart (a page cell) the faces shrink until the rows end inside it.
  QFont b = bold, n = normal;
  // The width of a row is the slope value, a gap as wide as a bold W, and the wider of the two
  // norms; the positions below are built from the same parts and must change together with it.
  auto rowWidth = [&](const QFont& fb, const QFont& fn) {
    const QFontMetricsF mb(fb), mn(fn);
    return mb.horizontalAdvance(hrtTexts_[1]->text()) + mb.horizontalAdvance(QStringLiteral("W")) +
           std::max(mn.horizontalAdvance(hrtTexts_[2]->text()), mn.horizontalAdvance(hrtTexts_[3]->text()));
  };
  // Both faces shrink together to keep their proportion, and stop at 6 points even if the row
  // still does not fit.
  while (b.pointSize() > 6 && x0 + rowWidth(b, n) > area.right()) {
    b.setPointSize(b.pointSize() - 1);
    n.setPointSize(n.pointSize() - 1);
  }
  const QFontMetricsF mb(b);
  const double h = mb.height();
  for (int i = 0; i < 4; ++i) hrtTexts_[static_cast<std::size_t>(i)]->setFont(i < 2 ? b : n);
  hrtTexts_[0]->setPos(x0, y0);
  hrtTexts_[1]->setPos(x0, y0 + h);
  const double x1 = x0 + mb.horizontalAdvance(hrtTexts_[1]->text()) + mb.horizontalAdvance(QStringLiteral("W"));
  hrtTexts_[2]->setPos(x1, y0);
  hrtTexts_[3]->setPos(x1, y0 + h);
}

// Runs again at each click on the axis box, so it replaces contents and reuses the footer instead
// of adding items.
void TChartsForm::FillPRScattergram() {
  SeriesPR->clear();
  SeriesCircle->clear();
  const charts::PRScatterPlan plan = charts::PlanPRScattergram(charts::PRIntervals(beats_), AutoAxis->isChecked());
  SeriesPR->replace(QList<QPointF>(plan.points.begin(), plan.points.end()));
  SeriesCircle->replace(QList<QPointF>(plan.circle.begin(), plan.circle.end()));
  // Every point of the circle carries its own colour, set in one pass.
  QHash<int, QHash<QXYSeries::PointConfiguration, QVariant>> colours;
  for (int i = 0; i < static_cast<int>(plan.circle.size()); ++i)
    colours[i][QXYSeries::PointConfiguration::Color] = QColor(Qt::red);
  SeriesCircle->setPointsConfiguration(colours);
  // The range is symmetric, which puts the origin and the centre of the circle in the middle of
  // the chart.
  AxisOf(ChartPR, Qt::Horizontal)->setRange(-plan.axisLimit, plan.axisLimit);
  AxisOf(ChartPR, Qt::Vertical)->setRange(-plan.axisLimit, plan.axisLimit);
  prFooter_->setText(charts::PoincareFooter(entry ? entry->data8.POINCARE : z8::NotDefinedF));
  // The new range may need another label step, and no resize follows a click that would set it.
  FitAxisTicks(ChartPR->chart(), ChartPR->size());
  PlacePRFooter();
}

void TChartsForm::PlacePRFooter() {
  const QRectF whole = ChartPR->chart()->rect();
  QFont footer = prFooter_->font();
  // Goes back to 13 points before shrinking, otherwise a footer once made small would stay small
  // in a wider window.
  footer.setPointSize(13);
  ShrinkToWidth(prFooter_, footer, whole.width() - 8);
  const QRectF box = prFooter_->boundingRect();
  // Centred at the bottom; a text wider than the chart begins 4 pixels from the left edge, so that
  // its start stays readable.
  prFooter_->setPos(std::max(whole.left() + 4, whole.center().x() - box.width() / 2), whole.bottom() - box.height() - 4);
}

void TChartsForm::PageControl1Change(int index) {
  AutoAxis->setVisible(PageControl1->widget(index) == prTab_);
}

void TChartsForm::FormResize() {
  if (!prTab_) return;
  // The chart takes the largest centred square: a tab of 800 by 500 gives a side of 500 at x =
  // 150, y = 0.
  const int w = prTab_->width(), h = prTab_->height();
  const int s = std::min(w, h);
  ChartPR->setGeometry((w - s) / 2, (h - s) / 2, s, s);
  // A tenth of the side goes to the left and right margins, less to the top and bottom: a side of
  // 500 gives 50, 50, 20 and 10. The lower bound of 0 keeps small charts from getting negative
  // margins.
  const int q = static_cast<int>(std::trunc(0.8 * s));
  const int side = (s - q) / 2;
  ChartPR->chart()->setMargins(QMargins(side, std::max(0, side - 30), side, std::max(0, side - 40)));
}

bool TChartsForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == prTab_ && event->type() == QEvent::Resize) FormResize();
  // Before the view lays out its chart at the new size.
  if (event->type() == QEvent::Resize)
    if (auto* view = qobject_cast<QChartView*>(watched))
      FitAxisTicks(view->chart(), static_cast<QResizeEvent*>(event)->size());
  // The event is passed on after the adjustments, so the views still handle their own resize.
  return QDialog::eventFilter(watched, event);
}

void TChartsForm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  FormResize();
}

// Closing by way of QDialog's rejection returns the same result as the exit button.
void TChartsForm::reject() { done(mrCancel); }

void TChartsForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    done(mrCancel);
    return;
  }
  QDialog::keyPressEvent(event);
}

void TChartsForm::SBPrintClick() {
  // The page heads with the examination's patient: without one there is no page.
  if (!examination || !entry) return;
  PrintRequest request;
  request.owner = this;
  request.examination = examination;
  request.entryIndex = entryIndex;
  // The faces saved below are matched to the charts by position, so this list must not change
  // until they are given back.
  request.charts = {ChartC, ChartA, ChartS, ChartH, ChartT, ChartPR};
  request.pageKind = PK_Charts;
  // A page cell is smaller than a tab: smaller faces and sparser labels while
  // the preview renders the charts, the window's own afterwards.
  std::vector<ChartFaces> screenFaces;
  for (QChartView* v : request.charts) {
    screenFaces.push_back(FacesOf(v->chart()));
    ApplyFaces(v->chart(), PrintFaces(screenFaces.back()));
    // The PR chart gets a square of the cell's height, 270 by 270, as its axes need equal lengths.
    FitAxisTicks(v->chart(), v == ChartPR ? QSizeF(kPrintCell.height(), kPrintCell.height()) : kPrintCell);
  }
  // The page gives the PR chart a square cell of its own: no margins to square it.
  const QMargins prMargins = ChartPR->chart()->margins();
  ChartPR->chart()->setMargins(QMargins(8, 0, 8, 0));
  // The charts are lent, not copied: the preview must be done with them when this returns, because
  // the lines after it restore the margins, faces and label steps of the window.
  runPreview(request);
  ChartPR->chart()->setMargins(prMargins);
  for (std::size_t i = 0; i < request.charts.size(); ++i) {
    ApplyFaces(request.charts[i]->chart(), screenFaces[i]);
    // Measures each view as it is now, so a size changed in the meantime is respected.
    FitAxisTicks(request.charts[i]->chart(), request.charts[i]->size());
  }
}

int RunChartsForm(QWidget* owner, Examination* exam, int entryIndex, TSigScreen* screen, bool printOnly,
                  const std::function<void(TChartsForm&)>& prepare) {
  TChartsForm form(owner, exam, entryIndex, screen);
  // The constructor has already filled the charts at this point, so the callback sees the finished
  // window before it is shown or printed.
  if (prepare) prepare(form);
  if (printOnly) {
    // The PR chart is laid out at the window's size without being shown.
    form.PageControl1->setCurrentIndex(form.PageControl1->count() - 1);
    // A window that is not shown has not been laid out, so the layout is forced first and the PR
    // square is then computed from the real tab size.
    if (form.layout()) form.layout()->activate();
    form.FormResize();
    form.SBPrintClick();
    // Returned whatever happened in the preview, also when there was no entry to print; without
    // printOnly the result is that of the closed dialog.
    return 1;
  }
  return form.exec();
}
