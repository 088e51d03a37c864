// Page geometry and the drawing primitives, drawn onto a picture whose
// resolution the page context is told: millimetre conversions, grid dots and
// their pattern, the calibration pulse and the trace with its mark ticks. Also
// the number, date and age texts of the pages.

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include "model/datetime.h"
#include "reports/conclusionunit.h"
#include "reports/reportformat.h"
#include "tests/app/apptestsupport.h"

namespace {

// A page context drawing on a white picture of `widthMm` x `heightMm` at `dpi`.
struct ImagePage {
  QImage image;
  QPainter painter;
  TPageContext form;
  ImagePage(int dpi, float widthMm, float heightMm) {
    TestApp();
    image = QImage(MmToPixels(dpi, widthMm) + 1, MmToPixels(dpi, heightMm) + 1, QImage::Format_RGB32);
    image.fill(Qt::white);
    painter.begin(&image);
    form.FPageCanvas = &painter;
    form.FDpiX = form.FDpiY = dpi;
    form.FPageWidthMm = widthMm;
    form.FPageHeightMm = heightMm;
    form.pageWidthPx = image.width();
    form.pageHeightPx = image.height();
  }
  QImage Done() {
    painter.end();
    return image.convertToFormat(QImage::Format_Grayscale8);
  }
};

bool Black(const QImage& img, int x, int y) { return qGray(img.pixel(x, y)) < 128; }

// The bounding box of black pixels around (x, y) in a small window.
QRect DotAt(const QImage& img, int x, int y, int radius = 8) {
  QRect box;
  for (int yy = y - radius; yy <= y + radius; ++yy)
    for (int xx = x - radius; xx <= x + radius; ++xx)
      if (xx >= 0 && yy >= 0 && xx < img.width() && yy < img.height() && Black(img, xx, yy))
        box = box.united(QRect(xx, yy, 1, 1));
  return box;
}

TEST(PageGeometry, MillimetresToPixelsAt300Dpi) {
  struct Case {
    float mm;
    int pixels;
  } cases[] = {{10, 118}, {0.15f, 2}, {0.25f, 3}, {5, 59}, {1, 12}, {0.12f, 1}, {25.4f, 300}, {200, 2362},
               {287, 3390}, {-10, -117}};
  for (const auto& c : cases) EXPECT_EQ(MmToPixels(300, c.mm), c.pixels) << c.mm << " mm";
  TPageContext form;
  form.FDpiX = 300;
  form.FDpiY = 600;
  EXPECT_EQ(MmToPixelsX(form, 10), 118);
  EXPECT_EQ(MmToPixelsY(form, 10), 236);
  EXPECT_DOUBLE_EQ(PixelsToMmX(form, 118), 118 * 25.4 / 300);
  EXPECT_DOUBLE_EQ(PixelsToMmY(form, 600), 25.4);
}

TEST(PageGeometry, GridDotSizesFollowTheResolution) {
  struct Case {
    int dpi, large, small;
  } cases[] = {{150, 2, 1}, {300, 4, 2}, {600, 6, 3}};
  for (const auto& c : cases) {
    ImagePage page(c.dpi, 20, 20);
    DrawGridDot(page.form, true, 5, 5);
    DrawGridDot(page.form, false, 15, 15);
    const QImage img = page.Done();
    const QRect large = DotAt(img, MmToPixels(c.dpi, 5), MmToPixels(c.dpi, 5));
    const QRect small = DotAt(img, MmToPixels(c.dpi, 15), MmToPixels(c.dpi, 15));
    EXPECT_EQ(large.size(), QSize(c.large, c.large)) << c.dpi << " dpi";
    EXPECT_EQ(small.size(), QSize(c.small, c.small)) << c.dpi << " dpi";
    // The square starts at centre - size div 2.
    EXPECT_EQ(large.left(), MmToPixels(c.dpi, 5) - c.large / 2);
  }
}

TEST(PageGeometry, FiveMillimetreGridDotsLinesOnly) {
  ImagePage page(300, 30, 30);
  DrawPaperGrid(page.form, 2, 10, 10, 20, 20);
  const QImage img = page.Done();
  for (int r = 0; r <= 10; ++r)
    for (int c = 0; c <= 10; ++c) {
      const QRect dot = DotAt(img, MmToPixels(300, 10.0f + c), MmToPixels(300, 10.0f + r), 3);
      const bool onRow = r % 5 == 0, onColumn = c % 5 == 0;
      SCOPED_TRACE(testing::Message() << "row " << r << " column " << c);
      if (onRow && onColumn)
        EXPECT_EQ(dot.width(), 4);
      else if (onRow || onColumn)
        EXPECT_EQ(dot.width(), 2);
      else
        EXPECT_TRUE(dot.isEmpty());
    }
  // Nothing outside the rectangle: the grid is anchored at its corner.
  EXPECT_TRUE(DotAt(img, MmToPixels(300, 9), MmToPixels(300, 10), 3).isEmpty());
  EXPECT_TRUE(DotAt(img, MmToPixels(300, 21), MmToPixels(300, 20), 3).isEmpty());
}

TEST(PageGeometry, GridModesAndRaggedWidth) {
  for (int mode : {0, 1, 3, 7}) {
    ImagePage page(300, 20, 20);
    DrawPaperGrid(page.form, mode, 2, 2, 9.5f, 4);
    const QImage img = page.Done();
    const QRect inside = DotAt(img, MmToPixels(300, 3), MmToPixels(300, 3), 3);
    const QRect corner = DotAt(img, MmToPixels(300, 2), MmToPixels(300, 2), 3);
    SCOPED_TRACE(mode);
    if (mode == 1 || mode == 3) {
      EXPECT_EQ(inside.width(), 2);
      EXPECT_EQ(corner.width(), mode == 3 ? 4 : 2);
      // The last node lies at or before x to: 9 mm, none at 10 mm.
      EXPECT_FALSE(DotAt(img, MmToPixels(300, 9), MmToPixels(300, 3), 2).isEmpty());
      EXPECT_TRUE(DotAt(img, MmToPixels(300, 10), MmToPixels(300, 3), 2).isEmpty());
    } else {
      EXPECT_TRUE(inside.isEmpty());
      EXPECT_TRUE(corner.isEmpty());
    }
  }
}

TEST(PageGeometry, CalibrationPulseHeightFollowsTheDivisor) {
  struct Case {
    float divisor, heightMm;
  } cases[] = {{1, 10}, {2, 5}, {0.5f, 20}};
  for (const auto& c : cases) {
    ImagePage page(300, 40, 40);
    DrawCalibrationPulse(page.form, 5, 30, c.divisor);
    const QImage img = page.Done();
    // The rise stands at x = 6 mm; measure its black column.
    const int x = MmToPixels(300, 6);
    int top = -1, bottom = -1;
    for (int y = 0; y < img.height(); ++y)
      if (Black(img, x, y)) {
        if (top < 0) top = y;
        bottom = y;
      }
    const double heightMm = (bottom - top + 1 - MmToPixels(300, 0.25f)) * 25.4 / 300;
    EXPECT_NEAR(heightMm, c.heightMm, 0.15) << "divisor " << c.divisor;
    // 3 mm wide: nothing black beyond x + 3 mm.
    EXPECT_TRUE(Black(img, MmToPixels(300, 7.5f), MmToPixels(300, 30)));
    EXPECT_TRUE(DotAt(img, MmToPixels(300, 8.8f), MmToPixels(300, 30), 2).isEmpty());
  }
}

// A 1000 Hz ramp; traces at 25 mm/s advance 0.025 mm a sample.
TEST(PageGeometry, TraceStopsAtCountOrLimitAndTicksItsMarks) {
  Signal s;
  s.sampling = 1000;
  s.samples.assign(20000, 0);
  for (int i = 5000; i < 5200; ++i) s.samples[i] = 1000;  // a 10 mm step at 10 mm/mV
  MarkSet marks{{RefPoint(2, 400, 0, 0, 0)},             // complex 0: never drawn here
                {RefPoint(2, 4000, 0, 0, 0), RefPoint(6, 4400, 5, 0, 0), RefPoint(2, 300000, 0, 0, 0)},
                {RefPoint(2, 1000, 0, 0, 0)}};  // at start: no tick
  ImagePage page(300, 300, 60);
  DrawTrace(page.form, &s, 1000, 25, 10000, 10, 30, 260, 0, 0.2f, 100, &marks, 1, 5, true);
  const QImage img = page.Done();
  const int y = MmToPixels(300, 30);
  // 10000 samples = 250 mm: the line runs to x 260 mm, not beyond.
  EXPECT_TRUE(Black(img, MmToPixels(300, 259.8f), y));
  EXPECT_FALSE(Black(img, MmToPixels(300, 261), y));
  // The step at sample 5000: x = 10 + 4000 * 0.025 = 110 mm, 10 mm up.
  EXPECT_TRUE(Black(img, MmToPixels(300, 111), MmToPixels(300, 20)));
  // Mark at 4000 (value 0): 3 mm tick upwards at x = 85 mm.
  EXPECT_TRUE(Black(img, MmToPixels(300, 85), MmToPixels(300, 28)));
  EXPECT_FALSE(Black(img, MmToPixels(300, 85), MmToPixels(300, 32)));
  // Mark at 4400 (value 5): tick downwards at x = 95 mm.
  EXPECT_TRUE(Black(img, MmToPixels(300, 95), MmToPixels(300, 32)));
  // The averaged complex's mark (complex 0) and the mark beyond the samples draw nothing.
  EXPECT_FALSE(Black(img, MmToPixels(300, 10), MmToPixels(300, 28)));

  // A count shorter than the limit stops the line at the count.
  ImagePage shortPage(300, 300, 60);
  DrawTrace(shortPage.form, &s, 0, 25, 2000, 10, 30, 260, 0, 0.2f, 100, nullptr, 1, 0, true);
  const QImage img2 = shortPage.Done();
  EXPECT_TRUE(Black(img2, MmToPixels(300, 59), y));
  EXPECT_FALSE(Black(img2, MmToPixels(300, 61), y));
}

TEST(PageGeometry, TraceRefusesARateOfZeroAndMarksOutsideTheSamples) {
  Signal s;
  s.sampling = 0;
  s.samples.assign(100, 500);
  ImagePage page(300, 100, 40);
  DrawTrace(page.form, &s, 0, 25, 100, 10, 20, 90, 0, 0.2f, 100, nullptr, 1, 0, true);
  s.sampling = 1000;
  MarkSet beyond{{}, {RefPoint(2, 50, 0, 0, 0), RefPoint(2, 150, 0, 0, 0)}};
  DrawTrace(page.form, &s, 0, 25, 100, 10, 20, 90, 0, 0.2f, 100, &beyond, 1, 1, true);
  const QImage img = page.Done();
  EXPECT_TRUE(Black(img, MmToPixels(300, 11), MmToPixels(300, 15)));  // 500 µV = 5 mm up
  EXPECT_FALSE(Black(img, MmToPixels(300, 5), MmToPixels(300, 15)));
}

TEST(PageGeometry, TwelveLeadBoxesColumnsAndSamples) {
  struct Case {
    float pageWidth;
    int N;
    float speed;
    int scroll;
    float width;
    int columns, start, count;
  } cases[] = {
      // 10 s at 25 mm/s on a portrait page 200 mm wide: the box ends at the printable width.
      {200, 10000, 25, 0, 190, 1, 0, 7360},
      // The same at 12.5 mm/s on a landscape page 287 mm wide: two boxes.
      {287, 10000, 12.5f, 0, 131, 2, 0, 10000},
      // At 25 mm/s in landscape the whole record fits one box.
      {287, 10000, 25, 0, 256, 1, 0, 10000},
      // Scrolled: 800 pixels at 200 mm/s and 40 px/cm are 1000 ms.
      {200, 10000, 25, 800, 190, 1, 1000, 7360},
      // Scrolled to the end: start is pulled back so that a whole box is printed.
      {200, 10000, 25, 8000, 190, 1, 2640, 7360},
  };
  for (const auto& c : cases) {
    const Layout12 l = Get12LeadLayout(c.pageWidth, c.N, 1000, c.speed, c.scroll, 40);
    SCOPED_TRACE(testing::Message() << c.pageWidth << " mm at " << c.speed << " mm/s, scroll " << c.scroll);
    EXPECT_FLOAT_EQ(l.boxWidth, c.width);
    EXPECT_EQ(l.columns, c.columns);
    EXPECT_EQ(l.start, c.start);
    EXPECT_EQ(l.count, c.count);
  }
  // A rate of 0 lays out nothing.
  EXPECT_EQ(Get12LeadLayout(200, 10000, 0, 25, 0, 40).count, 0);
}

TEST(ReportFormat, AgeWordsAndPrecisions) {
  struct Case {
    double years;
    const char* text;
  } cases[] = {{0.5, " (0.5  год)"},  {1, " (1  год)"},      {3.2, " (3.2  года)"}, {11, " (11  лет)"},
               {21, " (21  год)"},    {25.4, " (25.4  лет)"}, {20, " (20  лет)"},    {30, " (30  лет)"},
               {150, " (150  лет)"},  {123.45, " (123.5  года)"}, {0, " (0  лет)"},  {-1, ""}, {-2, ""}};
  for (const auto& c : cases) EXPECT_EQ(AgeText(c.years, QLocale::c()), QString::fromUtf8(c.text)) << c.years;
}

TEST(ReportFormat, NumbersAndPatterns) {
  const QLocale c = QLocale::c();
  EXPECT_EQ(FormatIndicator(0.15, c), "0.15");
  EXPECT_EQ(FormatIndicator(0.123, c), "0.12");
  EXPECT_EQ(FormatIndicator(2, c), "2");
  EXPECT_EQ(FormatReport("%d мм/мВ; %1.4g мм/с", {10LL, 12.5}, c), QString::fromUtf8("10 мм/мВ; 12.5 мм/с"));
  EXPECT_EQ(FormatReport("%d мм/мВ; %1.4g мм/с", {5LL, 25.0}, c), QString::fromUtf8("5 мм/мВ; 25 мм/с"));
  EXPECT_EQ(FormatReport("%.1f %%", {-2.54}, c), "-2.5 %");
  EXPECT_EQ(FormatReport("%.1f мс/RR", {3.0}, c), QString::fromUtf8("3.0 мс/RR"));
  EXPECT_EQ(FormatReport("%d/%d", {120LL, 80LL}, c), "120/80");
  // A placeholder without a value of its kind stays as it stands.
  EXPECT_EQ(FormatReport("%d %s", {QString("x")}, c), "%d x");
  EXPECT_EQ(FormatReport("%1.4g", {QString("x")}, c), "%1.4g");
  EXPECT_EQ(FormatReport("%.1f", {}, c), "%.1f");
  // The user's decimal separator.
  EXPECT_EQ(FormatReport("%.1f", {2.26}, QLocale(QLocale::Russian)), "2,3");
}

TEST(ReportFormat, DayNumbersByResourcePattern) {
  const double t = z8::EncodeDate(2026, 3, 7) + z8::EncodeTime(8, 5, 9);
  EXPECT_EQ(FormatDayNumber("dd-mm-yyyy", t), "07-03-2026");
  EXPECT_EQ(FormatDayNumber("hh:mm:ss", t), "08:05:09");
  EXPECT_EQ(FormatDayNumber("dd.mm.yy hh:nn", t), "07.03.26 08:05");
}

TEST(PatientTable, RowsShownByPatCardState) {
  auto shown = [](int state) {
    std::vector<int> rows;
    for (int k = 0; k < 20; ++k)
      if (PatientRowShown(state, k)) rows.push_back(k);
    return rows;
  };
  std::vector<int> exam{14, 15, 16, 17, 18, 19};
  auto with = [&](std::vector<int> v) {
    v.insert(v.end(), exam.begin(), exam.end());
    return v;
  };
  EXPECT_EQ(shown(0), with({0, 1, 3, 4, 5}));
  EXPECT_EQ(shown(1), with({0, 1, 2, 3, 4, 5, 8, 10}));
  EXPECT_EQ(shown(2), with({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
  EXPECT_EQ(shown(5), exam);
  EXPECT_EQ(shown(-1), exam);
}

}  // namespace
