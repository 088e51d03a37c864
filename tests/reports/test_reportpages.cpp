// Report pages printed to PDF at 300 dpi and read back: the texts of head,
// patient table, indicator tables, scale line and foot with pdftotext, the paper
// grid's pitch and the calibration pulse's height in pdftoppm's picture of the
// page. The pages of the real recordings measured by the library are left under
// test-output/reports for a person to look at: ecg12.pdf (ludb-114),
// conclusion12.pdf (its conclusion) and ecg1.pdf (the 5-minute single lead of
// mitdb-100).

#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QPageRanges>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QTableView>
#include <QSettings>
#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include "platform/languagemodule.h"
#include "platform/regreader.h"
#include "resources/z8res.h"
#include "reports/reportformat.h"
#include "tests/reports/reporttestsupport.h"

namespace {

using namespace z8report;

class ReportPages : public ReportTest {
 protected:
  void SetPatCardState(int state) {
    TRegWriter writer(QString::fromLatin1(Z8res::_MainKey) + QString::fromLatin1(Z8res::_KeyPatCard));
    writer.WriteInteger(Z8res::_KeyPatCardState, state);
  }
};

// The word boxes of a page: text and its box in points.
struct Word {
  QString text;
  double xMin, yMin, xMax, yMax;
};
std::vector<Word> PdfWords(const fs::path& pdf, int page) {
  QProcess p;
  p.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), QStringLiteral("-f"), QString::number(page),
                                         QStringLiteral("-l"), QString::number(page),
                                         QString::fromStdString(pdf.string()), QStringLiteral("-")});
  p.waitForFinished(60000);
  std::vector<Word> words;
  static const QRegularExpression re(
      QStringLiteral("<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">([^<]*)</word>"));
  auto it = re.globalMatch(QString::fromUtf8(p.readAllStandardOutput()));
  while (it.hasNext()) {
    auto m = it.next();
    words.push_back({m.captured(5), m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(),
                     m.captured(4).toDouble()});
  }
  return words;
}

// pdftotext gives a run of blanks as one: compare texts with blanks collapsed.
bool Has(const QString& text, const char* wanted) {
  return text.simplified().contains(QString::fromUtf8(wanted).simplified());
}

const Word* Find(const std::vector<Word>& words, const QString& text) {
  for (const Word& w : words)
    if (w.text == text) return &w;
  return nullptr;
}

// Centres of the large (4 x 4 pixel) grid dots of a 300-dpi page picture:
// dark components of 10 to 20 pixels that are square.
std::vector<QPoint> LargeDots(const QImage& img, const QRect& area) {
  std::vector<QPoint> centres;
  std::vector<char> seen(static_cast<std::size_t>(img.width()) * img.height(), 0);
  auto dark = [&](int x, int y) { return qGray(img.pixel(x, y)) < 128; };
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      if (seen[static_cast<std::size_t>(y) * img.width() + x] || !dark(x, y)) continue;
      std::vector<QPoint> stack{QPoint(x, y)};
      QRect box;
      int count = 0;
      seen[static_cast<std::size_t>(y) * img.width() + x] = 1;
      while (!stack.empty() && count < 100) {
        QPoint p = stack.back();
        stack.pop_back();
        ++count;
        box = box.united(QRect(p, QSize(1, 1)));
        for (const QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
          const QPoint q = p + d;
          if (!area.contains(q)) continue;
          char& s = seen[static_cast<std::size_t>(q.y()) * img.width() + q.x()];
          if (!s && dark(q.x(), q.y())) {
            s = 1;
            stack.push_back(q);
          }
        }
      }
      if (count >= 10 && count <= 20 && box.width() == 4 && box.height() == 4) centres.push_back(box.center());
    }
  return centres;
}

// The most frequent distance between horizontally neighbouring large dots.
int GridPitch(const std::vector<QPoint>& dots) {
  std::map<int, std::vector<int>> rows;
  for (const QPoint& p : dots) rows[p.y()].push_back(p.x());
  std::map<int, int> histogram;
  for (auto& [y, xs] : rows) {
    std::sort(xs.begin(), xs.end());
    for (std::size_t i = 1; i < xs.size(); ++i) ++histogram[xs[i] - xs[i - 1]];
  }
  int best = 0, bestCount = 0;
  for (const auto& [d, n] : histogram)
    if (n > bestCount) best = d, bestCount = n;
  return best;
}

// The calibration pulse's height in pixels, centre to centre of its baseline and
// top strokes: the pulse of a box at printable x `boxLeftMm` has its first
// baseline at 2..3 mm and its top at 3..4 mm (page x adds the 5 mm margin).
int PulseHeight(const QImage& img, float boxLeftMm) {
  const int xBase = MmToPixels(300, 5 + boxLeftMm + 2.5f), xTop = MmToPixels(300, 5 + boxLeftMm + 3.5f);
  auto dark = [&](int x, int y) { return y >= 0 && y < img.height() && qGray(img.pixel(x, y)) < 128; };
  for (int y = img.height() / 5; y < img.height(); ++y) {
    if (!dark(xBase, y) || dark(xTop, y)) continue;
    int yEnd = y;
    while (dark(xBase, yEnd + 1)) ++yEnd;
    for (int h = 40; h <= 260; ++h) {
      if (!dark(xTop, y - h) || dark(xBase, y - h)) continue;
      int top = y - h;
      while (dark(xTop, top - 1)) --top;
      return (y + yEnd) / 2 - (top + y - h) / 2;
    }
  }
  return -1;
}

// Twelve synthetic leads: a 1 Hz beat of `amplitude` µV, lead `tall` twice as
// high (times `tallFactor`).
void AddSyntheticLeads(TestScreen& surface, int samples, int amplitude, int tall = -1, int tallFactor = 1) {
  for (int k = 0; k < 12; ++k) {
    std::vector<std::int32_t> v(static_cast<std::size_t>(samples));
    for (int i = 0; i < samples; ++i) {
      const int p = i % 1000;
      double x = 0;
      if (p >= 300 && p < 340) x = amplitude * (1 - std::abs(p - 320) / 20.0);
      if (p >= 500 && p < 700) x += amplitude * 0.25 * std::sin(std::numbers::pi * (p - 500) / 200.0);
      if (k == tall) x *= tallFactor;
      v[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(std::lround(x));
    }
    surface.Add(std::move(v), QString::fromLatin1(LeadName('S', k)));
    surface.Marks(k) = {{RefPoint(2, 290, 0, 0, 0)}, {RefPoint(2, 1290, 0, 0, 0), RefPoint(6, 1700, 0, 0, 0)}};
  }
  surface->ArrangeCurves();
}

std::unique_ptr<Examination> SyntheticExam12(int samples) {
  auto exam = std::make_unique<Examination>();
  FillPatient(*exam);
  ExaminationEntry* e = exam->AddEntry();
  e->kind = EntryKindLeads12;
  e->creationDate = exam->creationDate;
  e->GetSignal(0)->samples.assign(static_cast<std::size_t>(samples), 0);
  e->GetSignal(0)->status = StatusMainsFilter | StatusDriftFilter;
  return exam;
}

TEST_F(ReportPages, ConclusionPageHeadTableIndicatorsAndFoot) {
  SetPatCardState(2);
  auto exam = SyntheticExam12(10000);
  ExaminationEntry* e = exam->entries[0].get();
  e->analysisKind = 1;
  e->data8.HR8 = 72;
  e->data8.P_AMP_2 = 150;
  e->data8.P_DISP = 38;
  e->data8.P_ALPHA = 4;
  e->data8.PR_T = NotDefined;
  e->data8.CONCLUSION8 = "\x07Ритм\nСинусовый ритм\nЗубец P\x07 в норме\n";
  const fs::path pdf = folder_ / "conclusion.pdf";
  PrintToPdf(pdf, exam.get(), e, PK_Conclusion);
  const QString text = PdfText(pdf);
  for (const char* s : {"Кардиологический центр «Волга»", "Дата обследования", "10-12-2026", "Время обследования",
                        "09:41:05", "Личный номер", "А-1047", "Фамилия И.О.", "Соколова Анна Петровна",
                        "Дата рождения", "17-04-1961", "Пол", "женский", "Страна", "Россия", "Город",
                        "Нижний Новгород", "Адрес", "ул. Садовая, д. 12 кв. 34", "Почтовый индекс", "603000",
                        "Телефон 1", "+7 831 555-01-23", "Мобильный телефон", "e-Mail", "a.sokolova@example.org",
                        "Текущее АД", "не измерено", "Отведения", "стандартные 12", "Врач", "Ильин В. С.", "Группа",
                        "Артериальная гипертензия", "Диагноз", "ИБС. Стенокардия напряжения, ФК II", "Комментарий",
                        "Контроль через 6 месяцев", "Исследование предсердных тахиаритмий", "Основные показатели:",
                        "ЧСС", "72 уд/мин", "Амплитуда P в отв.II", "0.15 мВ", "Дисперсия P", "38 мc", "Угол оси P",
                        "Длительность PR", "Ритм", "Синусовый ритм", "Заключение врача: ___",
                        "Электрокардиографический комплекс ЗЕЛМОРА-8"})
    EXPECT_TRUE(Has(text, s)) << s;
  // The age after the birth date; undefined values print "н/о"; a heading loses its mark,
  // a mark inside a line stays.
  EXPECT_TRUE(text.contains(QRegularExpression(QString::fromUtf8("17-04-1961 \\(65\\.\\d\\s+лет\\)"))));
  EXPECT_GE(text.count(QString::fromUtf8("н/о")), 2);
  EXPECT_FALSE(Has(text, "\x07Ритм"));
  // The foot: the moment of printing, no page number on a single page.
  EXPECT_TRUE(text.contains(FormatDayNumber("dd-mm-yyyy", z8::Now())));
  EXPECT_FALSE(Has(text, "Страница"));
  EXPECT_EQ(PdfPageCount(pdf), 1);
}

TEST_F(ReportPages, PatientRowsFollowPatCardStateAndEmptyBirthDatePrintsNothing) {
  SetPatCardState(0);
  auto exam = SyntheticExam12(10000);
  Patient p = exam->patient;
  p.birthDate = 0;
  exam->SetPatient(p);
  ExaminationEntry* e = exam->entries[0].get();
  e->systPressure = 120;
  e->diastPressure = 80;
  exam->leadSystem = 'A';
  const fs::path pdf = folder_ / "state0.pdf";
  PrintToPdf(pdf, exam.get(), e, PK_Conclusion, [&](TPageContext& form) { form.FOrientation = 1; });
  const QString text = PdfText(pdf);
  EXPECT_TRUE(Has(text, "Фамилия И.О."));
  EXPECT_TRUE(Has(text, "120/80 мм рт.ст."));
  EXPECT_TRUE(Has(text, "дополнительные"));
  for (const char* s : {"Личный номер", "Нижний Новгород", "Телефон 1", "лет)", "(0"})
    EXPECT_FALSE(Has(text, s)) << s;

  SetPatCardState(5);
  const fs::path pdf5 = folder_ / "state5.pdf";
  PrintToPdf(pdf5, exam.get(), e, PK_Conclusion);
  const QString text5 = PdfText(pdf5);
  EXPECT_FALSE(Has(text5, "Фамилия И.О."));
  EXPECT_FALSE(Has(text5, "Дата обследования"));
  EXPECT_TRUE(Has(text5, "Текущее АД"));
  EXPECT_TRUE(Has(text5, "Комментарий"));
}

TEST_F(ReportPages, EveryPagePrintsThePressureEnteredForTheExamination) {
  // The examination data window keeps the pressure in entry 0; the
  // single-lead entry of the same examination holds none of its own.
  auto exam = SyntheticExam12(10000);
  exam->Entry(0)->systPressure = 130;
  exam->Entry(0)->diastPressure = 85;
  ExaminationEntry* single = exam->AddEntry();
  single->kind = EntryKindSingleLead;
  single->creationDate = exam->creationDate;
  single->GetSignal(0)->samples.assign(120000, 0);
  TestScreen surface;
  surface.Add(std::vector<std::int32_t>(120000, 0), QStringLiteral("II"));
  surface->ArrangeCurves();
  const struct {
    ExaminationEntry* entry;
    int kind;
    const char* file;
  } pages[] = {{single, PK_SingleLead, "pressure-single.pdf"},
               {single, PK_Conclusion, "pressure-single-conclusion.pdf"},
               {exam->Entry(0), PK_Conclusion, "pressure-conclusion12.pdf"}};
  for (const auto& page : pages) {
    SCOPED_TRACE(page.file);
    const fs::path pdf = OutputFolder() / page.file;
    PrintToPdf(pdf, exam.get(), page.entry, page.kind, [&](TPageContext& form) {
      if (page.kind == PK_SingleLead) form.FScreen = surface.get();
    });
    const QString text = PdfText(pdf, 1);
    EXPECT_TRUE(Has(text, "130/85 мм рт.ст."));
    EXPECT_FALSE(Has(text, "не измерено"));
  }
  // An examination whose entry 0 has no pressure prints an entry's own.
  exam->Entry(0)->systPressure = 0;
  exam->Entry(0)->diastPressure = 0;
  single->systPressure = 140;
  single->diastPressure = 90;
  const fs::path pdf = folder_ / "pressure-own.pdf";
  PrintToPdf(pdf, exam.get(), single, PK_Conclusion);
  EXPECT_TRUE(Has(PdfText(pdf, 1), "140/90 мм рт.ст."));
}

// A 12-lead examination whose ventricular conclusion has `lines` numbered lines.
std::unique_ptr<Examination> LongConclusionExam(int lines) {
  auto exam = SyntheticExam12(10000);
  ExaminationEntry* e = exam->entries[0].get();
  e->analysisKind = 0;
  std::string text;
  for (int i = 1; i <= lines; ++i) text += "Строка заключения номер " + std::to_string(i) + "\n";
  e->data7.CONCLUSION7 = text;
  return exam;
}

TEST_F(ReportPages, LongConclusionContinuesOnANumberedSecondPage) {
  auto exam = LongConclusionExam(90);
  ExaminationEntry* e = exam->entries[0].get();
  const fs::path pdf = folder_ / "long.pdf";
  PrintToPdf(pdf, exam.get(), e, PK_Conclusion);
  ASSERT_EQ(PdfPageCount(pdf), 2);
  EXPECT_TRUE(Has(PdfText(pdf, 1), "Страница 1"));
  const QString second = PdfText(pdf, 2);
  EXPECT_TRUE(Has(second, "Страница 2"));
  EXPECT_TRUE(Has(second, "номер 90"));
  EXPECT_TRUE(Has(PdfText(pdf), "Исследование желудочковых тахиаритмий"));

  // The doctor's line stays above the foot.
  for (int lines : {60, 61, 62, 63, 64, 65}) {
    std::string t;
    for (int i = 1; i <= lines; ++i) t += "Строка " + std::to_string(i) + "\n";
    e->data7.CONCLUSION7 = t;
    const fs::path f = folder_ / ("doctor" + std::to_string(lines) + ".pdf");
    PrintToPdf(f, exam.get(), e, PK_Conclusion);
    const int pages = PdfPageCount(f);
    bool found = false;
    for (int pg = 1; pg <= pages; ++pg) {
      const auto words = PdfWords(f, pg);
      const Word* doctor = Find(words, QString::fromUtf8("Заключение"));
      const Word* foot = Find(words, FormatDayNumber("dd-mm-yyyy", z8::Now()) + ",");
      ASSERT_TRUE(foot) << lines << " lines, page " << pg;
      if (doctor) {
        found = true;
        EXPECT_LT(doctor->yMax, foot->yMin) << lines << " lines";
      }
    }
    EXPECT_TRUE(found) << lines;
  }
}

// The pages chosen in the print dialog, and those alone, reach the printer, each
// as it is in the whole document (a later page's layout depends on the pages
// before it, left out or not).
TEST_F(ReportPages, OnlyThePagesChosenInThePrintDialogArePrinted) {
  auto exam = LongConclusionExam(300);
  ExaminationEntry* e = exam->entries[0].get();
  const fs::path whole = folder_ / "range-whole.pdf";
  PrintToPdf(whole, exam.get(), e, PK_Conclusion);
  const int pages = PdfPageCount(whole);
  ASSERT_GE(pages, 4);
  const struct {
    int from, to;
  } cases[] = {{2, 3}, {1, 1}, {pages, pages}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + "-" + std::to_string(c.to));
    const fs::path pdf = folder_ / ("range-" + std::to_string(c.from) + "-" + std::to_string(c.to) + ".pdf");
    PrintToPdf(pdf, exam.get(), e, PK_Conclusion, [&](TPageContext& form) { ChoosePages(*form.printer, c.from, c.to); });
    ExpectThePagesOf(pdf, whole, c.from, c.to);
  }
  fs::copy_file(folder_ / "range-2-3.pdf", z8report::OutputFolder() / "conclusion-pages-2-3.pdf",
                fs::copy_options::overwrite_existing);
}

// A page left out of the print before the last chosen one is laid out on a
// stand-in printer. When that cannot be opened, the print stops at that page
// and says why: the pages chosen before it are printed as in the whole document
// and nothing is drawn over them. The pages after the last chosen one are not
// laid out at all, so a print of the first pages is complete without the
// stand-in; and a chosen page that the printer does not take stops the print.
TEST_F(ReportPages, APrintStopsOnlyAtAPageItCannotLayOutUpToTheLastChosenOne) {
  auto exam = LongConclusionExam(300);
  ExaminationEntry* e = exam->entries[0].get();
  const fs::path whole = folder_ / "stop-whole.pdf";
  PrintToPdf(whole, exam.get(), e, PK_Conclusion);
  ASSERT_GE(PdfPageCount(whole), 4);
  // Prints `ranges` of the conclusion to `pdf`; why the print stopped, empty when it did not.
  auto print = [&](const fs::path& pdf, const QPageRanges& ranges) {
    PdfPage page(pdf);
    page.form.FExamination = exam.get();
    page.form.FEntry = e;
    page.printer.setPrintRange(QPrinter::PageRange);
    page.printer.setPageRanges(ranges);
    DrawPageKind(page.form, PK_Conclusion);
    return page.form.printStopped;
  };
  auto range = [](int from, int to) {
    QPageRanges r;
    r.addRange(from, to);
    return r;
  };
  QPageRanges firstAndThird;
  firstAndThird.addPage(1);
  firstAndThird.addPage(3);
  const struct {
    const char* name;
    QPageRanges ranges;
    int stoppedAt;  // the left-out page that stops the print; 0: the print is complete
  } cases[] = {
      {"1-1", range(1, 1), 0},
      {"1-2", range(1, 2), 0},
      {"2-3", range(2, 3), 1},
      {"1,3", firstAndThird, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path pdf = folder_ / (std::string("stop-") + c.name + ".pdf");
    QString stopped;
    {
      NoTemporaryFolder noTemporaryFolder(folder_);
      stopped = print(pdf, c.ranges);
    }
    const int from = c.ranges.firstPage();
    if (c.stoppedAt == 0) {
      EXPECT_TRUE(stopped.isEmpty()) << stopped.toStdString();
      ExpectThePagesOf(pdf, whole, from, c.ranges.lastPage());
      continue;
    }
    const QString why = QString::fromUtf8("страница %1 не выбрана для печати, а временную папку для её раскладки "
                                          "создать не удалось (")
                            .arg(c.stoppedAt);
    EXPECT_TRUE(stopped.startsWith(why)) << stopped.toStdString();
    if (c.stoppedAt > from)
      ExpectThePagesOf(pdf, whole, from, c.stoppedAt - 1);
    else
      EXPECT_FALSE(fs::exists(pdf)) << "nothing reached the printer";
  }
  // The temporary folder back, the print of pages 1 and 3 goes through.
  const fs::path both = folder_ / "stop-none.pdf";
  EXPECT_TRUE(print(both, firstAndThird).isEmpty());
  ASSERT_EQ(PdfPageCount(both), 2);
  EXPECT_EQ(PdfText(both, 2).remove(QRegularExpression(QStringLiteral("\\d\\d:\\d\\d:\\d\\d"))),
            PdfText(whole, 3).remove(QRegularExpression(QStringLiteral("\\d\\d:\\d\\d:\\d\\d"))));
  // A chosen page that the printer does not take: the print stops there and says so.
  const fs::path nowhere = folder_ / "no-such-folder" / "stop-2-3.pdf";
  const QString refused = print(nowhere, range(2, 3));
  EXPECT_TRUE(refused.startsWith(QString::fromUtf8("принтер «%1» не принимает страницу 2")
                                     .arg(QString::fromStdString(nowhere.string()))))
      << refused.toStdString();
  EXPECT_FALSE(fs::exists(nowhere));
  fs::copy_file(folder_ / "stop-1,3.pdf", z8report::OutputFolder() / "conclusion-stopped-after-1.pdf",
                fs::copy_options::overwrite_existing);
  fs::copy_file(folder_ / "stop-1-2.pdf", z8report::OutputFolder() / "conclusion-pages-1-2-complete.pdf",
                fs::copy_options::overwrite_existing);
}

TEST_F(ReportPages, TwelveLeadPageGridPitchPulseAndScaleLine) {
  for (int orientation : {0, 1}) {
    SCOPED_TRACE(orientation ? "landscape" : "portrait");
    auto exam = SyntheticExam12(10000);
    TestScreen surface;
    AddSyntheticLeads(surface, 10000, 800);
    const fs::path pdf = folder_ / (orientation ? "ecg12-landscape.pdf" : "ecg12-portrait.pdf");
    float width = 0;
    {
      PdfPage page(pdf);
      page.form.FExamination = exam.get();
      page.form.FEntry = exam->entries[0].get();
      page.form.FScreen = surface.get();
      page.form.FOrientation = orientation;
      page.form.FGridMode = 2;
      DrawPageKind(page.form, PK_Leads12);
      width = page.form.FPageWidthMm;
    }
    EXPECT_NEAR(width, orientation ? 287 : 200, 0.3);
    // The scale line exactly (the PDF text collapses its blanks).
    TPageContext form;
    form.FEntry = exam->entries[0].get();
    form.FScreen = surface.get();
    EXPECT_EQ(FormatScaleLine(form, 1), QString::fromUtf8("10 мм/мВ; 25 мм/с;   Ф50;   Фдх"));
    EXPECT_EQ(FormatScaleLine(form, 2), QString::fromUtf8("5 мм/мВ; 25 мм/с;   Ф50;   Фдх"));
    surface->SetSpeedIndex(0);
    EXPECT_EQ(FormatScaleLine(form, 1).left(17), QString::fromUtf8("10 мм/мВ; 12.5 мм"));
    const QString text = PdfText(pdf);
    EXPECT_TRUE(Has(text, "10 мм/мВ; 25 мм/с;   Ф50;   Фдх")) ;
    EXPECT_FALSE(Has(text, "УМЕНЬШЕН"));
    for (const char* lead : {"I", "II", "III", "aVR", "aVL", "aVF", "V1", "V6"})
      EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("(^|\\s)%1(\\s|$)").arg(lead)))) << lead;
    const QImage img = PdfImage(pdf, 1, 300, folder_ / (orientation ? "ecg12-landscape" : "ecg12-portrait"));
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(GridPitch(LargeDots(img, img.rect().adjusted(0, img.height() / 4, 0, -img.height() / 8))), 59);
    EXPECT_NEAR(PulseHeight(img, 10), 118, 1);
    // Nothing, the box's frame included, lies beyond the printable width (5 mm margin).
    const int printableRight = MmToPixels(300, 5 + width);
    int rightmost = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = img.width() - 1; x > rightmost; --x)
        if (qGray(img.pixel(x, y)) < 128) {
          rightmost = x;
          break;
        }
    EXPECT_LE(rightmost, printableRight);
    EXPECT_GE(rightmost, printableRight - 3);
  }
}

// The calibration pulse stands below the scale line of its box, 1 mm clear of
// the text's line: on the 12-lead page in both orientations and at half scale,
// and on the single-lead page. Looked at in a 300-dpi picture without grid: the
// pulse's top stroke against the words' boxes that pdftotext reports.
TEST_F(ReportPages, TheCalibrationPulseStaysClearOfTheScaleLine) {
  struct Case {
    const char* what;
    int kind, orientation;
    bool reduced;
  } const cases[] = {
      {"12-lead, portrait", PK_Leads12, 0, false},
      {"12-lead, landscape", PK_Leads12, 1, false},
      {"12-lead, half scale", PK_Leads12, 0, true},
      {"single lead", PK_SingleLead, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto exam = SyntheticExam12(10000);
    ExaminationEntry* e = exam->entries[0].get();
    TestScreen surface;
    if (c.kind == PK_Leads12) {
      AddSyntheticLeads(surface, 10000, 800, c.reduced ? 4 : -1, 6);
    } else {
      e->kind = EntryKindSingleLead;
      surface.Add(std::vector<std::int32_t>(10000, 0), QStringLiteral("II"));
      surface->ArrangeCurves();
    }
    const fs::path pdf = folder_ / (std::string("pulse-") + std::to_string(&c - cases) + ".pdf");
    PrintToPdf(pdf, exam.get(), e, c.kind, [&](TPageContext& form) {
      form.FScreen = surface.get();
      form.FOrientation = c.orientation;
      form.FGridMode = 0;
      form.scaleMVDown = c.reduced;
    });
    const QImage img = PdfImage(pdf, 1, 300, folder_ / pdf.stem());
    ASSERT_FALSE(img.isNull());
    // The scale line's first words: its line's bottom in picture rows.
    const std::vector<Word> words = PdfWords(pdf, 1);
    const Word* first = Find(words, QString::fromUtf8(c.reduced ? "5" : "10"));
    const Word* unit = Find(words, QString::fromUtf8("мм/мВ;"));
    ASSERT_TRUE(first && unit);
    const int textBottom = static_cast<int>(std::ceil(std::max(first->yMax, unit->yMax) * 300 / 72));
    const int textTop = static_cast<int>(first->yMin * 300 / 72);
    // The pulse's top stroke: the first dark pixel under the box's frame in the
    // middle of the pulse (box at printable x 10 mm, pulse from 12 to 15 mm).
    const int column = MmToPixels(300, 5 + 10 + 3.5f);
    int pulseTop = -1;
    for (int y = textTop; y < img.height() && pulseTop < 0; ++y)
      if (qGray(img.pixel(column, y)) < 128) pulseTop = y;
    ASSERT_GT(pulseTop, 0);
    EXPECT_GE(pulseTop - textBottom, MmToPixels(300, 0.8f)) << "pulse top " << pulseTop << ", text to " << textBottom;
    // Still the whole pulse: 10 mm high, 5 mm at half scale.
    int pulseBottom = pulseTop;
    const int baseColumn = MmToPixels(300, 5 + 10 + 2.5f);
    for (int y = pulseTop; y < img.height(); ++y)
      if (qGray(img.pixel(baseColumn, y)) < 128) {
        pulseBottom = y;
        break;
      }
    EXPECT_NEAR(pulseBottom - pulseTop, MmToPixels(300, c.reduced ? 5.0f : 10.0f), 4);
  }
}

TEST_F(ReportPages, HighVoltageLeadReducesTheScaleOnlyWhenAllowed) {
  auto exam = SyntheticExam12(10000);
  for (bool allowed : {true, false}) {
    SCOPED_TRACE(allowed ? "reduction allowed" : "reduction not allowed");
    TestScreen surface;
    AddSyntheticLeads(surface, 10000, 800, 4, 6);  // aVL: 4.8 mV, 48 mm at 10 mm/mV
    const fs::path pdf = folder_ / (allowed ? "reduced.pdf" : "notreduced.pdf");
    PrintToPdf(pdf, exam.get(), exam->entries[0].get(), PK_Leads12, [&](TPageContext& form) {
      form.FScreen = surface.get();
      form.scaleMVDown = allowed;
    });
    const QString text = PdfText(pdf);
    const QImage img = PdfImage(pdf, 1, 300, folder_ / (allowed ? "reduced" : "notreduced"));
    if (allowed) {
      EXPECT_TRUE(Has(text, "5 мм/мВ; 25 мм/с;   Ф50;   Фдх;   УМЕНЬШЕН МАСШТАБ ЗАПИСИ !!!"));
      EXPECT_NEAR(PulseHeight(img, 10), 59, 1);
    } else {
      EXPECT_TRUE(Has(text, "10 мм/мВ; 25 мм/с"));
      EXPECT_FALSE(Has(text, "УМЕНЬШЕН"));
      EXPECT_NEAR(PulseHeight(img, 10), 118, 1);
    }
  }
}

TEST_F(ReportPages, ShortRecordsAndZeroRatePrintWithoutFault) {
  // A record shorter than the filter's offsets, one of rate 0, and no averaged complexes.
  for (int samples : {25, 10000}) {
    auto exam = SyntheticExam12(samples);
    if (samples == 10000) exam->entries[0]->GetSignal(0)->sampling = 0;
    TestScreen surface;
    AddSyntheticLeads(surface, samples, 800);
    for (int kind : {PK_Leads12, PK_Complexes}) {
      const fs::path pdf = folder_ / ("short" + std::to_string(samples) + "-" + std::to_string(kind) + ".pdf");
      PrintToPdf(pdf, exam.get(), exam->entries[0].get(), kind, [&](TPageContext& form) {
        form.FScreen = surface.get();
        form.FComplexes = nullptr;
      });
      EXPECT_TRUE(Has(PdfText(pdf), "Основные показатели:")) << samples << " samples, page kind " << kind;
    }
  }
}

TEST_F(ReportPages, SingleLeadFlatRecordStripsAndNumberedPages) {
  auto exam = std::make_unique<Examination>();
  FillPatient(*exam);
  ExaminationEntry* e = exam->AddEntry();
  e->kind = EntryKindSingleLead;
  e->analysisKind = 0;
  e->data7.T_ONSET = -2.54;
  e->data7.T_SLOPE = 3.0;
  e->GetSignal(0)->samples.assign(120000, 0);
  TestScreen surface;
  surface.Add(std::vector<std::int32_t>(120000, 0), QStringLiteral("II"));
  surface->ArrangeCurves();
  const fs::path pdf = folder_ / "flat.pdf";
  PrintToPdf(pdf, exam.get(), e, PK_SingleLead, [&](TPageContext& form) { form.FScreen = surface.get(); });
  const int pages = PdfPageCount(pdf);
  // 120 s at 25 mm/s: 16 lines of about 7.4 s, 15 mm apart, on two pages.
  EXPECT_EQ(pages, 2);
  for (int p = 1; p <= pages; ++p) {
    const QString t = PdfText(pdf, p);
    EXPECT_TRUE(t.contains(QString::fromUtf8("Страница %1").arg(p)));
    EXPECT_TRUE(Has(t, "10 мм/мВ; 25 мм/с"));
  }
  const QString last = PdfText(pdf, pages);
  EXPECT_TRUE(Has(last, "Начальная турбулентность TO"));
  EXPECT_TRUE(Has(last, "-2.5 %"));
  EXPECT_TRUE(Has(last, "3.0 мс/RR"));
  EXPECT_TRUE(PdfText(pdf, 1).contains(
      QString::fromUtf8("Исследование альтернации T, турбулентности ритма, ускорения/торможения ритма")));

  // Flat lines 10 mm high: the first baseline 12 mm under the box top, each next 15 mm lower.
  const QImage img = PdfImage(pdf, 1, 300, folder_ / "flat");
  const int x = MmToPixels(300, 5 + 100.5f);  // between the grid's columns
  std::vector<int> rows;
  for (int y = 0; y < img.height(); ++y)
    if (qGray(img.pixel(x, y)) < 128 && (rows.empty() || y - rows.back() > 5)) rows.push_back(y);
  // rows: the box's top frame, then the flat traces.
  ASSERT_GE(rows.size(), 4u);
  std::size_t frame = 0;
  while (frame + 1 < rows.size() && std::abs(rows[frame + 1] - rows[frame] - MmToPixels(300, 12)) > 3) ++frame;
  ASSERT_LT(frame + 2, rows.size());
  EXPECT_NEAR(rows[frame + 1] - rows[frame], MmToPixels(300, 12), 3);
  EXPECT_NEAR(rows[frame + 2] - rows[frame + 1], MmToPixels(300, 15), 3);
}

// --- The real recordings, measured by the library ------------------------------

// The twelve filtered leads of a measured entry on a screen, with their marks.
void ShowMeasuredLeads(TestScreen& surface, const TMeasZ8& m, ExaminationEntry& e) {
  for (int k = 0; k < 12; ++k) {
    surface.Add(m.filtered[k], QString::fromLatin1(LeadName('S', k)));
    surface.Marks(k) = e.GetQRSData(k)->complexes;
  }
  surface->ArrangeCurves();
}

TEST_F(ReportPages, Ludb114TwelveLeadAndConclusionPages) {
  auto exam = LoadLudb114();
  if (!exam) GTEST_SKIP() << "no recordings in " << Z8_DATA_DIR;
  FillPatient(*exam);
  ExaminationEntry* e = exam->entries[0].get();
  e->creationDate = exam->creationDate;
  e->systPressure = 135;
  e->diastPressure = 85;
  e->GetSignal(0)->status = StatusMainsFilter | StatusDriftFilter;
  Signal complexes[12];
  TMeasZ8 m(*exam, 0);
  int status = 0, done = 0;
  m.Z8_ECG_12(&ProgramStringTable(), complexes, status, done, MM_Full);
  ASSERT_EQ(status, MR_Success);

  TestScreen surface;
  ShowMeasuredLeads(surface, m, *e);
  const fs::path out = OutputFolder();
  PrintToPdf(out / "ecg12.pdf", exam.get(), e, PK_Leads12, [&](TPageContext& form) {
    form.FScreen = surface.get();
    form.FComplexes = complexes;
    form.FOrientation = 1;
    form.FGridMode = 3;
  });
  PrintToPdf(out / "conclusion12.pdf", exam.get(), e, PK_Conclusion);
  surface->SetSpeedIndex(4);
  surface->SetAmplitudeIndex(0);
  PrintToPdf(out / "complexes12.pdf", exam.get(), e, PK_Complexes, [&](TPageContext& form) {
    form.FScreen = surface.get();
    form.FComplexes = complexes;
  });
  const QString ecg = PdfText(out / "ecg12.pdf");
  EXPECT_TRUE(Has(ecg, "10 мм/мВ; 25 мм/с;   Ф50;   Фдх"));
  EXPECT_TRUE(ecg.contains(QString::number(e->data8.HR8) + QString::fromUtf8(" уд/мин")));
  const QImage img = PdfImage(out / "ecg12.pdf", 1, 300, out / "ecg12");
  EXPECT_EQ(GridPitch(LargeDots(img, img.rect().adjusted(0, img.height() / 3, 0, -img.height() / 8))), 59);
  EXPECT_NEAR(PulseHeight(img, 10), 118, 1);

  const QString conclusion = PdfText(out / "conclusion12.pdf");
  const QString firstPhrase =
      QString::fromStdString(e->data8.CONCLUSION8).split(QLatin1Char('\n')).first().remove(QChar(7)).trimmed();
  EXPECT_FALSE(firstPhrase.isEmpty());
  EXPECT_TRUE(conclusion.simplified().contains(firstPhrase.simplified())) << firstPhrase.toStdString();
  EXPECT_TRUE(Has(PdfText(out / "complexes12.pdf"), "40 мм/мВ; 200 мм/с"));
  PdfImage(out / "conclusion12.pdf", 1, 100, out / "conclusion12");
  PdfImage(out / "complexes12.pdf", 1, 100, out / "complexes12");
}

// In English mode a freshly measured 12-lead entry prints English pages: the
// conclusion with its units, the scale line and the indicators. What stays
// Russian is the patient's own data.
TEST_F(ReportPages, EnglishModeMeasurementPrintsEnglishPages) {
  auto exam = LoadLudb114();
  if (!exam) GTEST_SKIP() << "no recordings in " << Z8_DATA_DIR;
  std::shared_ptr<const LanguageModule> english = LanguageModule::Open(Z8_ENU_MODULE);
  ASSERT_NE(english, nullptr);
  SetCurrentResourceModule(english);
  FillPatient(*exam);
  ExaminationEntry* e = exam->entries[0].get();
  e->creationDate = exam->creationDate;
  e->GetSignal(0)->status = StatusMainsFilter | StatusDriftFilter;
  TMeasZ8 m(*exam, 0);
  int status = 0, done = 0;
  m.Z8_ECG_12(english.get(), nullptr, status, done, MM_Full);
  ASSERT_EQ(status, MR_Success);
  TestScreen surface;
  ShowMeasuredLeads(surface, m, *e);
  const fs::path out = OutputFolder();
  PrintToPdf(out / "ecg12-english.pdf", exam.get(), e, PK_Leads12, [&](TPageContext& form) {
    form.FScreen = surface.get();
    form.FOrientation = 1;
  });
  e->analysisKind = 1;  // the atrial conclusion
  PrintToPdf(out / "conclusion12-english.pdf", exam.get(), e, PK_Conclusion);
  const QString ecg = PdfText(out / "ecg12-english.pdf");
  const QString conclusion = PdfText(out / "conclusion12-english.pdf");
  PdfImage(out / "ecg12-english.pdf", 1, 100, out / "ecg12-english");
  PdfImage(out / "conclusion12-english.pdf", 1, 100, out / "conclusion12-english");
  SetCurrentResourceModule(nullptr);

  EXPECT_TRUE(Has(ecg, "10 mm/mV; 25 mm/s")) << ecg.toStdString();
  EXPECT_TRUE(conclusion.contains(QStringLiteral(" ms."))) << conclusion.toStdString();
  EXPECT_TRUE(conclusion.contains(QStringLiteral("(points)"))) << conclusion.toStdString();
  for (const QString& page : {ecg, conclusion})
    for (const char* russian : {"мс", "мВ", "балл", "уд/мин", "н/о", "мм/"})
      EXPECT_FALSE(page.contains(QString::fromUtf8(russian))) << russian << "\n" << page.toStdString();
}

TEST_F(ReportPages, Mitdb100FiveMinutesOnNumberedPages) {
  const fs::path file = fs::path(Z8_DATA_DIR) / "ecg1" / "mitdb-100-5min";
  if (!fs::exists(file)) GTEST_SKIP() << "no recordings in " << Z8_DATA_DIR;
  auto exam = std::make_unique<Examination>();
  FillPatient(*exam);
  ExaminationEntry* e = exam->AddEntry();
  e->kind = EntryKindSingleLead;
  e->analysisKind = 0;
  e->creationDate = exam->creationDate;
  e->GetSignal(0)->samples = z8test::ReadSampleFile(file, 300000);
  e->GetSignal(0)->status = StatusMainsFilter;
  ASSERT_EQ(e->GetSignal(0)->samples.size(), 300000u);
  TMeasZ8 m(*exam, 0);
  int status = 0, done = 0;
  m.Z8_ECG_1(&ProgramStringTable(), status, done, MM_Full);
  ASSERT_EQ(status, MR_Success);

  TestScreen surface;
  surface.Add(m.filtered[0], QStringLiteral("II"));
  surface.Marks(0) = e->GetQRSData(0)->complexes;
  surface->ArrangeCurves();
  const fs::path pdf = OutputFolder() / "ecg1.pdf";
  PrintToPdf(pdf, exam.get(), e, PK_SingleLead, [&](TPageContext& form) {
    form.FScreen = surface.get();
    form.FGridMode = 2;
  });
  const int pages = PdfPageCount(pdf);
  // About 40 lines of 7.4 to 7.6 s: several pages, each numbered.
  EXPECT_GE(pages, 3);
  for (int p = 1; p <= pages; ++p)
    EXPECT_TRUE(PdfText(pdf, p).contains(QString::fromUtf8("Страница %1").arg(p))) << "page " << p;
  EXPECT_TRUE(Has(PdfText(pdf, pages), "Основные показатели:"));
  EXPECT_TRUE(Has(PdfText(pdf, 1), "10 мм/мВ; 25 мм/с;   Ф50"));
  // The T amplitudes in the unit the Russian pages write everywhere.
  EXPECT_TRUE(PdfText(pdf, 1).contains(QString::fromUtf8(" мкВ")));
  EXPECT_FALSE(PdfText(pdf, 1).contains(QString::fromUtf8("µV")));
  const QImage img = PdfImage(pdf, 1, 300, OutputFolder() / "ecg1");
  EXPECT_EQ(GridPitch(LargeDots(img, img.rect().adjusted(0, img.height() / 3, 0, 0))), 59);
  EXPECT_NEAR(PulseHeight(img, 10), 118, 1);
  std::printf("mitdb-100-5min: %d pages, HR %d, TO %.2f, TS %.2f\n", pages, e->data7.HR7, e->data7.T_ONSET,
              e->data7.T_SLOPE);
}

// --- Charts and prognosis pages ------------------------------------------------


std::unique_ptr<QChartView> MakeChart(const QString& name, const QString& title) {
  auto* series = new QLineSeries;
  for (int i = 0; i < 25; ++i) series->append(i, 800 + 40 * std::sin(i / 3.0));
  auto* chart = new QChart;
  chart->addSeries(series);
  chart->createDefaultAxes();
  chart->setTitle(title);
  chart->legend()->hide();
  chart->setAnimationOptions(QChart::NoAnimation);
  auto view = std::make_unique<QChartView>(chart);
  view->setObjectName(name);
  view->resize(400, 300);
  return view;
}

TEST_F(ReportPages, ChartsPageCellsInBothOrientations) {
  auto exam = std::make_unique<Examination>();
  FillPatient(*exam);
  ExaminationEntry* e = exam->AddEntry();
  e->kind = EntryKindSingleLead;
  e->analysisKind = 0;
  e->data7.HR7 = 64;
  std::vector<std::unique_ptr<QChartView>> views;
  const char* names[6] = {"ChartComplexes", "ChartTWA", "ChartTScat", "ChartTHist", "ChartHRT", "ChartPR"};
  for (int i = 0; i < 6; ++i) views.push_back(MakeChart(names[i], QStringLiteral("Chart%1title").arg(i)));
  std::vector<QChartView*> charts;
  for (auto& v : views) charts.push_back(v.get());

  for (int orientation : {1, 0}) {
    SCOPED_TRACE(orientation ? "landscape" : "portrait");
    const fs::path pdf = OutputFolder() / (orientation ? "charts-landscape.pdf" : "charts-portrait.pdf");
    PrintToPdf(pdf, exam.get(), e, PK_Charts, [&](TPageContext& form) {
      form.FOrientation = orientation;
      form.FCharts = charts;
    });
    const auto words = PdfWords(pdf, 1);
    std::vector<const Word*> titles;
    for (int i = 0; i < 6; ++i) {
      titles.push_back(Find(words, QStringLiteral("Chart%1title").arg(i)));
      ASSERT_TRUE(titles.back()) << i;
    }
    const int columns = orientation ? 3 : 2;
    for (int i = 1; i < 6; ++i) {
      if (i % columns != 0) {
        EXPECT_NEAR(titles[i]->yMin, titles[i - 1]->yMin, 1.0) << i;  // same row
        EXPECT_GT(titles[i]->xMin, titles[i - 1]->xMax) << i;         // to the right
      } else {
        EXPECT_GT(titles[i]->yMin, titles[i - 1]->yMax + 50) << i;  // next row
      }
    }
    const QString text = PdfText(pdf);
    EXPECT_TRUE(Has(text, "64 уд/мин"));
    EXPECT_TRUE(Has(text, "Основные показатели:"));
    PdfImage(pdf, 1, 80, OutputFolder() / (orientation ? "charts-landscape" : "charts-portrait"));
  }
}

TEST_F(ReportPages, PrognosisPagePrintsTheGridAndTheRiskUnderIt) {
  auto exam = SyntheticExam12(10000);
  exam->SetConclusion("Общий риск: высокий");
  QStandardItemModel model(3, 3);
  model.setHorizontalHeaderLabels({QString::fromUtf8("Маркер"), QString::fromUtf8("Значение"), QString::fromUtf8("Балл")});
  const char* rows[3][3] = {{"Дисперсия QT", "62 мс", "1"}, {"Турбулентность ритма", "патологическая", "2"},
                            {"Альтернация T", "н/о", "0"}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) model.setItem(r, c, new QStandardItem(QString::fromUtf8(rows[r][c])));
  QTableView grid;
  grid.setModel(&model);
  grid.setColumnWidth(0, 300);
  const fs::path pdf = folder_ / "prognosis.pdf";
  PrintToPdf(pdf, exam.get(), exam->entries[0].get(), PK_Prognosis, [&](TPageContext& form) {
    form.FPageKind = PK_Prognosis;
    form.FGrid = &grid;
  });
  const QString text = PdfText(pdf);
  for (const char* s : {"МАРКЕРЫ ЭЛЕКТРИЧЕСКОЙ НЕСТАБИЛЬНОСТИ МИОКАРДА", "Маркер", "Значение", "Балл",
                        "Дисперсия QT", "62 мс", "Турбулентность ритма", "патологическая", "Альтернация T",
                        "Общий риск: высокий"})
    EXPECT_TRUE(Has(text, s)) << s;
  const auto words = PdfWords(pdf, 1);
  const Word* lastRow = Find(words, QString::fromUtf8("Альтернация"));
  const Word* risk = Find(words, QString::fromUtf8("Общий"));
  ASSERT_TRUE(lastRow && risk);
  EXPECT_GT(risk->yMin, lastRow->yMax);
}

}  // namespace
