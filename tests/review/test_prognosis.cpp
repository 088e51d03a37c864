// The prognosis window: the score of the six markers and the risk class on
// the examples a physician checks, the coloured cells and norm hints of the
// table, printing through the preview onto the prognosis page, and the column
// layout kept between openings.

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QHelpEvent>
#include <QTest>
#include <QToolTip>
#include <filesystem>

#include "app/modalresult.h"
#include "records/archiveecg8.h"
#include "recording/raster.h"
#include "review/prognosisunit.h"
#include "tests/records/recordstestsupport.h"
#include "tests/reports/reporttestsupport.h"
#include "tests/support/windowwait.h"

namespace fs = std::filesystem;

namespace {

// Feeds chosen marker values to ScorePrognosis and to the window built on it, then checks points,
// risk text, cell texts, colours and the printed page. A Markers value goes into an Entries
// object, which spreads it over a 12-lead and a single-lead entry of one examination; the score
// and the form both read those two entries. The score tests call the functions directly, while the
// window tests run in a fixture with fresh settings and drive the form with simulated clicks, keys
// and help events. Cases fill Markers by position, so the order of its fields matters: swapping
// two integers still compiles and scores the wrong marker.
struct Markers {
  int fqrs, angle, twa, dqt;
  double to, ts, dc;
};

// Two entries carrying the markers.
struct Entries {
  // The two pointers below refer to entries of this examination, so they are usable only while it
  // lives.
  Examination exam;
  ExaminationEntry* e12;
  ExaminationEntry* e1;
  explicit Entries(const Markers& m) {
    // The 12-lead entry is added first and so becomes entry 0, the index the print request is
    // expected to carry.
    e12 = exam.AddEntry();
    e12->kind = EntryKindLeads12;
    e1 = exam.AddEntry();
    e1->kind = EntryKindSingleLead;
    e12->data7.FQRS = m.fqrs;
    e12->data7.ALPHAQRS_T = m.angle;
    e12->data7.DQT_T = m.dqt;
    // Alternans, turbulence and deceleration capacity sit on the single-lead entry, the other
    // three markers on the 12-lead one. This split decides which cells become undefined when one
    // entry is absent.
    e1->data7.VAR_T_AMP = m.twa;
    e1->data7.T_ONSET = m.to;
    e1->data7.T_SLOPE = m.ts;
    e1->data7.DC = m.dc;
  }
};

// For the three floating-point markers; the integer ones take NotDefined.
constexpr double ND = z8::NotDefinedF;

// Numbers as the user's locale writes them, in the texts of the table below.
std::string Local(std::string text) {
  // A default-constructed QLocale is the process default at the time of the call: "3.9 мс" becomes
  // "3,9 мс" under a comma locale and stays as it is under a point locale.
  const QString point = QLocale().decimalPoint();
  return QString::fromStdString(text).replace(QStringLiteral("."), point).toStdString();
}

// The cases pin both sides of each limit: an angle of 105 scores nothing and 106 scores one.
// Turbulence gives one point in total, whether one or both of its values are abnormal, so "all
// six" with TO 1.0 and TS 1.0 makes 6 and not 7. The classes change at 2, 4 and 6 points.
TEST(PrognosisScore, MarkersScoreThePointsAndTheRiskClass) {
  const struct {
    const char* what;
    Markers m;
    int points;
    const char* risk;
  } cases[] = {
      {"every marker over its threshold but turbulence", {1, 110, 60, 80, -1.0, 3.0, 3.9}, 5, "высокий"},
      {"at the thresholds; TO of 0 is not below 0", {0, 105, 50, 70, 0.0, 3.0, 4.5}, 1, "низкий"},
      {"all six", {1, 106, 51, 71, 1.0, 1.0, 1.0}, 6, "очень высокий"},
      {"none", {0, 20, 5, 30, -2.0, 9.0, 8.0}, 0, "низкий"},
      {"two", {1, 20, 5, 30, -2.0, 2.5, 8.0}, 2, "средний"},
      {"three", {1, 120, 5, 30, -2.0, 2.5, 8.0}, 3, "средний"},
      {"four", {1, 120, 5, 90, -2.0, 2.5, 8.0}, 4, "высокий"},
      {"undefined turbulence onset", {0, 20, 5, 30, ND, 3.0, 8.0}, 0, "не определён, не рассчитаны все маркеры"},
      {"undefined turbulence slope", {1, 120, 5, 30, -1.0, ND, 8.0}, 2, "не определён, не рассчитаны все маркеры"},
      {"undefined alternans", {1, 120, NotDefined, 30, -1.0, 3.0, 8.0}, 2,
       "не определён, не рассчитаны все маркеры"},
      {"undefined QT dispersion", {1, 110, 60, NotDefined, -1.0, 3.0, 3.9}, 4,
       "не определён, не рассчитаны все маркеры"},
      {"undefined fragmentation", {NotDefined, 20, 5, 30, -2.0, 9.0, 8.0}, 0,
       "не определён, не рассчитаны все маркеры"},
      {"undefined deceleration capacity", {0, 20, 5, 30, -2.0, 9.0, ND}, 0,
       "не определён, не рассчитаны все маркеры"},
  };
  for (const auto& c : cases) {
    Entries e(c.m);
    const PrognosisScore s = ScorePrognosis(e.e12, e.e1);
    // Points are counted even when a marker is undefined; only the risk text gives way. With the
    // slope undefined, fragmentation and the angle of 120 still make 2.
    EXPECT_EQ(s.points, c.points) << c.what;
    EXPECT_EQ(s.riskClass.toStdString(), c.risk) << c.what;
  }
}

TEST(PrognosisScore, CellTextsAndColours) {
  TestApp();
  Entries high({1, 110, 60, 80, -1.0, 3.0, 3.9});
  PrognosisScore s = ScorePrognosis(high.e12, high.e1);
  const char* expected[6] = {"есть\n\n+1 балл",  "110 град.\n\n+1 балл", "60 %\n\n+1 балл",
                             "80 мс\n\n+1 балл", "TO = -1.0 % и TS = 3.0 мс/RR\n\n0 баллов",
                             "3.9 мс\n\n+1 балл"};
  for (int c = 0; c < 6; ++c) EXPECT_EQ(s.cells[c].toStdString(), Local(expected[c])) << c;
  // Light red where a point was scored, light green where none was: the normal
  // turbulence is green.
  const QColor red = QColorOf(0xD5D8FF), green = QColorOf(0xCCFDD3);
  // CellColor is given nothing but the cell's text, so a change in how the score is worded can
  // change the colour too. Column 4 is green because TO -1.0 is below 0 and TS 3.0 is above 2.5.
  for (int c = 0; c < 6; ++c)
    EXPECT_EQ(PrognosisModel::CellColor(s.cells[c]).value<QColor>(), c == 4 ? green : red) << c;

  Entries low({0, 105, 50, 70, 0.0, 3.0, 4.5});
  s = ScorePrognosis(low.e12, low.e1);
  EXPECT_EQ(s.cells[0].toStdString(), "нет\n\n0 баллов");
  // One abnormal value is enough: the slope of 3.0 is normal, but an onset of exactly 0 is not
  // below 0, so the pair scores.
  EXPECT_EQ(s.cells[4].toStdString(), Local("TO = 0.0 % и TS = 3.0 мс/RR\n\n+1 балл"));
  EXPECT_EQ(s.cells[5].toStdString(), Local("4.5 мс\n\n0 баллов"));

  // An undefined marker is "н/о" without a score and without a colour, turbulence
  // (either of its two values) as much as alternans or QT dispersion.
  for (const Markers& m : {Markers{0, 20, NotDefined, NotDefined, ND, 3.0, 8.0}, Markers{0, 20, NotDefined, 30, -1.0, ND, 8.0}}) {
    // The first set lacks the onset and the second the slope; alternans is undefined in both, so
    // columns 2 and 4 must look the same each time.
    Entries undefined(m);
    s = ScorePrognosis(undefined.e12, undefined.e1);
    EXPECT_TRUE(s.incomplete);
    for (int c : {2, 4}) {
      EXPECT_EQ(s.cells[c].toStdString(), "н/о") << c;
      EXPECT_FALSE(PrognosisModel::CellColor(s.cells[c]).isValid()) << c;
    }
  }

  // A missing entry: its markers are undefined, the result incomplete.
  s = ScorePrognosis(high.e12, nullptr);
  // The same markers were complete above, so the undefined cells come from the null entry alone.
  EXPECT_TRUE(s.incomplete);
  EXPECT_EQ(s.cells[2].toStdString(), "н/о");
  EXPECT_EQ(s.cells[4].toStdString(), "н/о");
}

TEST(PrognosisScore, NormHintsByColumn) {
  TestApp();
  const char* hints[] = {"Норма: остутствие фрагментации", "Норма: не более 105°", "Норма: не более 50%",
                         "Норма: не более 70 мс",          "Норма: TO<0%, TS>2,5 мс/RR", "Норма: не менее 4,5 мс"};
  for (int c = 0; c < 6; ++c) EXPECT_EQ(PrognosisModel::NormHint(c).toStdString(), hints[c]) << c;
  // A column just outside either end of 0 to 5 gives an empty hint.
  EXPECT_TRUE(PrognosisModel::NormHint(6).isEmpty());
  EXPECT_TRUE(PrognosisModel::NormHint(-1).isEmpty());
  PrognosisModel model;
  EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(),
            "Деполяризация\nФрагментация QRS");
  EXPECT_EQ(model.headerData(5, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(),
            "Вегетатика\nТорможение СР");
  // The headers are available before any score is set, while the table still has no row.
  EXPECT_EQ(model.rowCount(), 0);
}

class PrognosisWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    // A fresh folder keeps a column layout saved by another test from changing the widths and
    // order checked here. The member outlives the forms, which are local to the test bodies.
    settings_ = std::make_unique<ScopedSettings>(FreshTestFolder("prognosis"));
  }
  std::unique_ptr<ScopedSettings> settings_;
};

TEST_F(PrognosisWindow, ShowsTheRowPrintsItAndLeavesTheRiskAsConclusion) {
  Entries e({1, 110, 60, 80, -1.0, 3.0, 3.9});
  z8report::FillPatient(e.exam);
  e.e12->creationDate = e.exam.creationDate;
  TArchiveECG8Form archive;
  ArchiveECG8Form = &archive;
  // Clears the global pointer even when an ASSERT leaves the test early. Locals are destroyed in
  // reverse order, so the form goes first, then this guard, then the archive, and the pointer is
  // valid as long as the form exists.
  struct Release {
    ~Release() { ArchiveECG8Form = nullptr; }
  } release;

  TPrognosisForm form(nullptr, &e.exam, e.e12, e.e1);
  form.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(form.windowTitle().toStdString(), "Анализ электрической нестабильности миокарда");
  EXPECT_EQ(form.height(), 265);
  EXPECT_GE(form.minimumWidth(), 800);
  EXPECT_EQ(form.LabelRisk->text().toStdString(), "Обобщённый риск: высокий");
  ASSERT_EQ(form.TableRisk->rowCount(), 1);
  EXPECT_EQ(form.TableRisk->index(0, 1).data().toString().toStdString(), "110 град.\n\n+1 балл");
  EXPECT_TRUE(z8test::FocusChildBecomes(&form, form.ExitButton));
  // The columns fill the grid, in the design's proportions.
  int total = 0;
  for (int c = 0; c < 6; ++c) total += form.GridPrognosis->columnWidth(c);
  EXPECT_EQ(total, form.GridPrognosis->viewport()->width());
  // 176/96 is about 1.83; the tolerance leaves room for widths rounded to whole pixels.
  EXPECT_NEAR(form.GridPrognosis->columnWidth(4) / double(form.GridPrognosis->columnWidth(1)), 176.0 / 96, 0.05);
  // A row of four lines: every cell's text fits.
  const QFontMetrics fm(form.GridPrognosis->font());
  EXPECT_GE(form.GridPrognosis->rowHeight(0), 4 * fm.height());
  EXPECT_TRUE(SavePicture(form, "prognosis.png"));

  const fs::path pdf = TestOutputFolder() / "prognosis-page.pdf";
  int previews = 0;
  bool lockedDuringPrint = false;
  // Stands in for the preview window, so the test does not wait for a user, and prints the request
  // straight to a PDF.
  form.runPreview = [&](PrintRequest request) {
    ++previews;
    // The lock has to be sampled in here, because it is expected to be released again by the time
    // the click returns.
    lockedDuringPrint = ArchiveECG8Form->ExamsStateLocked;
    EXPECT_EQ(request.owner, &form);
    EXPECT_EQ(request.examination, &e.exam);
    EXPECT_EQ(request.entryIndex, 0);
    EXPECT_EQ(request.grid, form.GridPrognosis);
    EXPECT_TRUE(request.charts.empty());
    EXPECT_EQ(request.screen, nullptr);
    EXPECT_EQ(request.pageKind, PK_Prognosis);
    // The page takes its table from the grid on the screen, so the form must still be alive while
    // this prints.
    z8report::PrintToPdf(pdf, request.examination, request.examination->Entry(0), request.pageKind,
                         [&](TPageContext& page) { page.FGrid = request.grid; });
    return 1;
  };
  QTest::mouseClick(form.PrintButton, Qt::LeftButton);
  EXPECT_EQ(previews, 1);
  EXPECT_TRUE(lockedDuringPrint);
  EXPECT_FALSE(ArchiveECG8Form->ExamsStateLocked);
  EXPECT_EQ(e.exam.conclusion, "Обобщённый риск: высокий");
  // Collapsing the white space lets a phrase match even where the page breaks it over two lines.
  const QString text = z8report::PdfText(pdf).simplified();
  for (const char* piece : {"Обобщённый риск: высокий", "Угол QRS-T", "Торможение СР", "110 град.", "+1 балл"})
    EXPECT_TRUE(text.contains(QString::fromUtf8(piece))) << piece;
  z8report::PdfImage(pdf, 1, 100, TestOutputFolder() / "prognosis-page");

  QTest::keyClick(&form, Qt::Key_Escape);
  EXPECT_EQ(form.result(), mrCancel);
}

TEST_F(PrognosisWindow, HoveringACellShowsItsNorm) {
  Entries e({0, 20, 5, 30, -2.0, 9.0, 8.0});
  TPrognosisForm form(nullptr, &e.exam, e.e12, e.e1);
  form.show();
  QCoreApplication::processEvents();
  QWidget* viewport = form.GridPrognosis->viewport();
  for (int column : {1, 4}) {
    const QRect cell = form.GridPrognosis->visualRect(form.TableRisk->index(0, column));
    // Sending the event directly avoids waiting for the hover delay. visualRect is in viewport
    // coordinates, so the viewport receives the event, along with the same point in global
    // coordinates.
    QHelpEvent help(QEvent::ToolTip, cell.center(), viewport->mapToGlobal(cell.center()));
    QCoreApplication::sendEvent(viewport, &help);
    EXPECT_EQ(QToolTip::text(), PrognosisModel::NormHint(column)) << column;
  }
  // The tooltip is shared by the whole application and would otherwise stay up after this test.
  QToolTip::hideText();
}

TEST_F(PrognosisWindow, IncompleteMarkersLeaveTheRiskUndetermined) {
  // Four markers would still score here; the missing QT dispersion and turbulence onset are what
  // withhold the class.
  Entries e({1, 110, 60, NotDefined, ND, 3.0, 3.9});
  TPrognosisForm form(nullptr, &e.exam, e.e12, e.e1);
  form.show();
  EXPECT_EQ(form.LabelRisk->text().toStdString(), "Обобщённый риск: не определён, не рассчитаны все маркеры");
  EXPECT_EQ(form.TableRisk->index(0, 3).data().toString().toStdString(), "н/о");
  EXPECT_FALSE(form.TableRisk->index(0, 3).data(Qt::BackgroundRole).isValid());
  form.resize(600, 400);  // neither narrower than 800 nor taller than 265
  EXPECT_EQ(form.width(), 800);
  EXPECT_EQ(form.height(), 265);
}

// Turbulence that could not be measured looks like the undefined alternans next
// to it (no colour), never like a green normal score.
TEST_F(PrognosisWindow, UndefinedTurbulenceIsPaintedAsUndefined) {
  Entries e({1, 110, NotDefined, 80, ND, ND, 3.9});
  TPrognosisForm form(nullptr, &e.exam, e.e12, e.e1);
  form.show();
  QTRY_VERIFY(form.isVisible());
  QCoreApplication::processEvents();
  EXPECT_EQ(form.LabelRisk->text().toStdString(), "Обобщённый риск: не определён, не рассчитаны все маркеры");
  const QImage grid = form.GridPrognosis->viewport()->grab().toImage();
  auto cellColour = [&](int column) {
    const QRect cell = form.GridPrognosis->visualRect(form.TableRisk->index(0, column));
    // A few pixels in from the corner, to read the background and not the cell's edge.
    return grid.pixelColor(cell.left() + 3, cell.top() + 3);
  };
  const QColor red = QColorOf(0xD5D8FF), green = QColorOf(0xCCFDD3);
  // A scored cell must come out red first, which shows that the sampled pixel does carry the
  // cell's colour.
  EXPECT_EQ(cellColour(0), red);
  for (int column : {2, 4}) {
    EXPECT_EQ(form.TableRisk->index(0, column).data().toString().toStdString(), "н/о") << column;
    EXPECT_NE(cellColour(column), green) << column;
    EXPECT_NE(cellColour(column), red) << column;
  }
  EXPECT_EQ(cellColour(4), cellColour(2));
  EXPECT_TRUE(SavePicture(form, "prognosis-undefined-markers.png"));
}

TEST_F(PrognosisWindow, ColumnOrderIsKeptBetweenOpenings) {
  Entries e({0, 20, 5, 30, -2.0, 9.0, 8.0});
  {
    TPrognosisForm form(nullptr, &e.exam, e.e12, e.e1);
    form.show();
    // The first form must be destroyed before the second is built, hence the inner block. Both
    // arguments are visual positions; in the initial order, position 5 holds logical column 5.
    form.GridPrognosis->horizontalHeader()->moveSection(5, 0);  // deceleration first
  }
  TPrognosisForm again(nullptr, &e.exam, e.e12, e.e1);
  again.show();
  EXPECT_EQ(again.GridPrognosis->horizontalHeader()->logicalIndex(0), 5);
  // The other columns move one place to the right, so logical column 0 is now second.
  EXPECT_EQ(again.GridPrognosis->horizontalHeader()->logicalIndex(1), 0);
}

}  // namespace
