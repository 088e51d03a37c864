// The reference-mark correction window on the averaged complexes of a real
// 12-lead recording measured by the real library: the complexes aligned on the
// common QRS-onset line, the dispersion memos and cell colours, the limits of
// typed and stepped values, dragging marks with the mouse, the QRS-onset
// buttons, and what OK and cancel leave on the surface.

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <QScreen>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>

#include "app/modalresult.h"
#include "recording/paintbox.h"
#include "recording/sigscreen.h"
#include "review/correctlabels8.h"
#include "review/measureworker.h"
#include "tests/app/apptestsupport.h"
#include "tests/review/ecg12fixture.h"
#include "tests/support/testoutput.h"
#include "tests/support/windowwait.h"

namespace {

constexpr int kPBeg = 0, kPEnd = 1, kQRSBeg = 2, kTEnd = 6;

class CorrectLabelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    settings_ = std::make_unique<ScopedSettings>(FreshTestFolder("correctlabels8"));
    exam_ = z8test::LoadEcg12("ludb-114");
    if (!exam_) GTEST_SKIP() << "no recording ludb-114";
    surface_ = z8test::MakeSurface(*exam_);
    MeasureECGHelper worker(exam_.get(), 0, surface_.get(), complexes_.data(), 1);
    worker.Execute();
    ASSERT_EQ(worker.result, 1) << worker.errorText;
    // As the analysis screen hands it over: 200 mm/s and 40 mm/mV.
    surface_->SetSpeedIndex(4);
    surface_->SetAmplitudeIndex(0);
  }

  std::unique_ptr<TCorrectLabels8Form> Open() {
    auto form = std::make_unique<TCorrectLabels8Form>(nullptr, complexes_.data(), surface_.get());
    form->resize(1600, 1000);
    form->show();
    QCoreApplication::processEvents();
    return form;
  }

  RefPoint& Mark(int lead, int index) { return surface_->Labels[static_cast<std::size_t>(lead)]->Complexes[0][static_cast<std::size_t>(index)]; }

  std::unique_ptr<ScopedSettings> settings_;
  std::unique_ptr<Examination> exam_;
  std::unique_ptr<TSigScreen> surface_;
  std::array<Signal, 12> complexes_;
};

// What a click on a cell's up or down arrow does: the spin box's own press.
void ClickArrow(TMarkSpin* spin, bool up) {
  QStyleOptionSpinBox opt;
  opt.initFrom(spin);
  opt.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxEditField;
  opt.buttonSymbols = spin->buttonSymbols();
  opt.frame = spin->hasFrame();
  opt.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
  const QRect r = spin->style()->subControlRect(QStyle::CC_SpinBox, &opt,
                                                up ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown, spin);
  QTest::mouseClick(spin, Qt::LeftButton, Qt::NoModifier, r.center());
}

// Types into a cell and leaves it, which posts the row.
void Type(TMarkSpin* spin, const QString& text) {
  auto* edit = spin->findChild<QLineEdit*>();
  edit->selectAll();
  QTest::keyClicks(edit, text);
  spin->interpretText();
}

QColor WindowText(QWidget* w) { return w->style()->standardPalette().color(QPalette::Text); }
QColor TextColor(QWidget* w) { return w->palette().color(QPalette::Text); }
const QColor kRed(255, 0, 0), kBlue(0, 0, 255), kGray(128, 128, 128), kGreen(0, 128, 0);

int CountInColumn(const QImage& img, int x, const QColor& c) {
  int n = 0;
  if (x < 0 || x >= img.width()) return 0;
  for (int y = 0; y < img.height(); ++y) n += QColor(img.pixel(x, y)) == c;
  return n;
}

// The window takes the screen's available area with its frame, title bar
// and close button included, rather than its own area taking it all.
TEST_F(CorrectLabelsTest, TheWindowTakesTheScreenWithItsWholeFrame) {
  z8test::FramedWindow main;
  ASSERT_TRUE(main.Exposed());
  auto form = std::make_unique<TCorrectLabels8Form>(nullptr, complexes_.data(), surface_.get());
  form->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  const QRect frame = form->frameGeometry();
  EXPECT_EQ(frame, form->screen()->availableGeometry())
      << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
}

TEST_F(CorrectLabelsTest, OpensWithTheAveragedComplexesAlignedOnTheCommonLine) {
  auto form = Open();
  EXPECT_EQ(form->windowTitle().toStdString(), "Коррекция положения зубцов P и T");
  // 200 mm/s at 40 pixels per cm: one display point is 1.25 ms.
  EXPECT_FLOAT_EQ(form->msPerPixel, 1.25f);
  EXPECT_EQ(form->selectedLead, -1);
  EXPECT_FALSE(form->SBLeft->isEnabled());
  EXPECT_FALSE(form->SBRight->isEnabled());
  form->PaintBox1->repaint();
  const QImage& canvas = form->PaintBox1->Canvas();
  const int qLine = form->QLineX();
  int aligned = 0;
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(form->leadLabels[i]->text(), surface_->GetCurveName(i));
    // The library keeps each mark of the averaged complex at the index of its kind.
    ASSERT_GE(surface_->Labels[i]->Complexes[0].size(), 7u);
    for (int k : {kPBeg, kPEnd, kQRSBeg, kTEnd}) EXPECT_EQ(Mark(i, k).kind, k);
    const int pb = Mark(i, kPBeg).position, pe = Mark(i, kPEnd).position;
    const int qb = Mark(i, kQRSBeg).position, te = Mark(i, kTEnd).position;
    const bool p = pb != NotDefined && pe != NotDefined, qt = qb != NotDefined && te != NotDefined;
    EXPECT_EQ(form->TableP->Value(i), p ? pe - pb : NotDefined);
    EXPECT_EQ(form->TableQT->Value(i), qt ? te - qb : NotDefined);
    EXPECT_EQ(form->GridQT->Editor(i)->text(), qt ? QString::number(te - qb) : QString("н/о"));
    // The curve shows the averaged complex, shifted so that its QRS onset lies on the common line.
    const TLabels* display = form->displayMarks[i].get();
    ASSERT_FALSE(display->Complexes.empty());
    EXPECT_EQ(display->Complexes[0][kQRSBeg].position, form->DisplayPoint(qb));
    if (qb != NotDefined) {
      EXPECT_EQ(surface_->Curves[i]->XOffset + display->Complexes[0][kQRSBeg].position, qLine);
      ++aligned;
    }
    // A tick hangs from the curve at the T end, where the mouse finds it.
    if (te != NotDefined) {
      EXPECT_EQ(form->tEndX[i], surface_->Curves[i]->XOffset + form->DisplayPoint(te));
      EXPECT_EQ(QColor(canvas.pixel(form->tEndX[i], form->tEndY[i] + 5)), kRed);
    }
  }
  EXPECT_GE(aligned, 11);
  // The common line runs in the marks' colour from 5 pixels below the top.
  EXPECT_GT(CountInColumn(canvas, qLine, kRed), canvas.height() * 8 / 10);
  EXPECT_GE(form->qtMaxLead, 0);
  EXPECT_EQ(form->dQT->toPlainText().toStdString(),
            "ΔQT=\n" + std::to_string(form->qtMax - form->qtMin) + " мc");
  EXPECT_TRUE(form->grab().save(QString::fromStdString((z8test::TestOutputFolder() / "correctlabels.png").string())));
}

// P durations and QT intervals given to the first leads; the other leads lack those marks.
struct DispersionCase {
  std::vector<int> p;
  std::vector<int> qt;
  const char* dP;
  bool dPRed;
  const char* dQT;
  bool dQTRed;
};

TEST_F(CorrectLabelsTest, DispersionMemosAndCellColoursFollowTheNorms) {
  const DispersionCase cases[] = {
      {{80, 100, 126}, {380, 450}, "ΔP=\n46 мc", false, "ΔQT=\n70 мc", false},
      {{80, 127}, {380, 451}, "ΔP=\n47 мc", true, "ΔQT=\n71 мc", true},
      {{}, {}, "ΔP=\nн/о", true, "ΔQT=\nн/о", true},
      {{100, 100}, {400, 400, 400}, "ΔP=\n0 мc", false, "ΔQT=\n0 мc", false},
  };
  for (const DispersionCase& c : cases) {
    SCOPED_TRACE(c.dP);
    for (int i = 0; i < 12; ++i) {
      const int qb = Mark(i, kQRSBeg).position;
      const bool hasP = i < static_cast<int>(c.p.size()), hasQT = i < static_cast<int>(c.qt.size());
      Mark(i, kPBeg).SetPosition(hasP ? qb - 200 : NotDefined);
      Mark(i, kPEnd).SetPosition(hasP ? qb - 200 + c.p[i] : NotDefined);
      Mark(i, kTEnd).SetPosition(hasQT ? qb + c.qt[i] : NotDefined);
    }
    auto form = Open();
    EXPECT_EQ(form->dP->toPlainText().toStdString(), c.dP);
    EXPECT_EQ(TextColor(form->dP), c.dPRed ? kRed : WindowText(form->dP));
    EXPECT_EQ(form->dQT->toPlainText().toStdString(), c.dQT);
    EXPECT_EQ(TextColor(form->dQT), c.dQTRed ? kRed : WindowText(form->dQT));
    // The longest is red, the shortest blue; with all equal every one is red.
    for (int i = 0; i < 12; ++i) {
      SCOPED_TRACE(i);
      auto expected = [&](const std::vector<int>& v, QWidget* cell) {
        if (i >= static_cast<int>(v.size())) return kGray;
        const int mx = *std::max_element(v.begin(), v.end()), mn = *std::min_element(v.begin(), v.end());
        return v[i] == mx ? kRed : v[i] == mn ? kBlue : WindowText(cell);
      };
      EXPECT_EQ(TextColor(form->GridP->Editor(i)), expected(c.p, form->GridP->Editor(i)));
      EXPECT_EQ(TextColor(form->GridQT->Editor(i)), expected(c.qt, form->GridQT->Editor(i)));
      if (i >= static_cast<int>(c.qt.size())) {
        EXPECT_EQ(form->GridQT->Editor(i)->text(), "н/о");
        EXPECT_EQ(form->tEndX[i], NotDefined);
      }
    }
    // The green lines bound the T ends only when some lead has a QT.
    form->PaintBox1->repaint();
    const QImage& canvas = form->PaintBox1->Canvas();
    if (c.qt.empty()) {
      for (int x = 0; x < canvas.width(); ++x) ASSERT_EQ(CountInColumn(canvas, x, kGreen), 0) << x;
    } else {
      EXPECT_GT(CountInColumn(canvas, form->tEndX[form->qtMinLead] - 1, kGreen), 100);
      EXPECT_GT(CountInColumn(canvas, form->tEndX[form->qtMaxLead] + 1, kGreen), 100);
    }
  }
}

TEST_F(CorrectLabelsTest, TypedValuesAreClampedAndATypedQTMovesTheTEnd) {
  const int lead = 1;
  const struct {
    bool qt;
    const char* typed;
    int stored;
  } cases[] = {{false, "20", 40}, {false, "250", 200}, {false, "90", 90}, {true, "900", 800}, {true, "50", 100},
               {true, "420", 420}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const RefPoint pb = Mark(lead, kPBeg), pe = Mark(lead, kPEnd), qb = Mark(lead, kQRSBeg);
    auto form = Open();
    TMarkGrid* grid = c.qt ? form->GridQT : form->GridP;
    Type(grid->Editor(lead), QString::fromLatin1(c.typed));
    EXPECT_EQ((c.qt ? form->TableQT : form->TableP)->Value(lead), c.stored);
    EXPECT_EQ(grid->Editor(lead)->value(), c.stored);
    // A typed P leaves the P marks; a typed QT puts the T end that far from the QRS onset.
    EXPECT_EQ(Mark(lead, kPBeg).position, pb.position);
    EXPECT_EQ(Mark(lead, kPEnd).position, pe.position);
    EXPECT_EQ(Mark(lead, kQRSBeg).position, qb.position);
    if (c.qt) {
      EXPECT_EQ(Mark(lead, kTEnd).position, qb.position + c.stored);
      EXPECT_EQ(form->displayMarks[lead]->Complexes[0][kTEnd].position, form->DisplayPoint(qb.position + c.stored));
    }
  }
}

TEST_F(CorrectLabelsTest, CellButtonsStopAtTheLimitsAndMoveTheMarks) {
  const int lead = 2;
  const int qb = Mark(lead, kQRSBeg).position;
  ASSERT_NE(qb, NotDefined);
  ASSERT_GT(qb, 260);
  const struct {
    const char* name;
    bool qt;
    int pEndFromQ;  // P end relative to the QRS onset
    int value;      // P or QT before the press
    bool up;
    int after;      // the cell after the press
  } cases[] = {
      {"P 200 up", false, -50, 200, true, 200},
      {"P 150 up", false, -50, 150, true, 151},
      {"P 150 down", false, -50, 150, false, 149},
      {"P 40 down", false, -50, 40, false, 40},
      {"P end on the Q line", false, 0, 150, true, 150},
      {"QT 800 up", true, -50, 800, true, 800},
      {"QT 100 down", true, -50, 100, false, 100},
      {"QT 400 up", true, -50, 400, true, 401},
      {"QT 400 down", true, -50, 400, false, 399},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int pEnd = qb + c.pEndFromQ;
    Mark(lead, kPEnd).SetPosition(pEnd);
    Mark(lead, kPBeg).SetPosition(c.qt ? pEnd - 100 : pEnd - c.value);
    Mark(lead, kTEnd).SetPosition(c.qt ? qb + c.value : qb + 400);
    const int pBegBefore = Mark(lead, kPBeg).position, tEndBefore = Mark(lead, kTEnd).position;
    auto form = Open();
    TMarkGrid* grid = c.qt ? form->GridQT : form->GridP;
    ClickArrow(grid->Editor(lead), c.up);
    EXPECT_EQ((c.qt ? form->TableQT : form->TableP)->Value(lead), c.after);
    EXPECT_EQ(grid->Editor(lead)->value(), c.after);
    EXPECT_EQ(form->selectedLead, lead);
    EXPECT_EQ(Mark(lead, kPBeg).position, pBegBefore);
    EXPECT_EQ(Mark(lead, kQRSBeg).position, qb);
    if (c.qt) {
      EXPECT_EQ(Mark(lead, kTEnd).position, qb + c.after);
      EXPECT_EQ(Mark(lead, kPEnd).position, pEnd);
    } else {
      EXPECT_EQ(Mark(lead, kPEnd).position, pBegBefore + c.after);
      EXPECT_EQ(Mark(lead, kTEnd).position, tEndBefore);
    }
  }
}

TEST_F(CorrectLabelsTest, AnUndefinedCellNeitherStepsNorPlacesAMark) {
  const int lead = 4;
  Mark(lead, kTEnd).SetPosition(NotDefined);
  Mark(lead, kPBeg).SetPosition(NotDefined);
  auto form = Open();
  for (TMarkGrid* grid : {form->GridP, form->GridQT}) {
    for (bool up : {true, false}) {
      ClickArrow(grid->Editor(lead), up);
      EXPECT_EQ(grid->Editor(lead)->text(), "н/о");
    }
  }
  EXPECT_EQ(form->TableQT->Value(lead), NotDefined);
  EXPECT_EQ(form->TableP->Value(lead), NotDefined);
  EXPECT_EQ(Mark(lead, kTEnd).position, NotDefined);
  EXPECT_EQ(Mark(lead, kPBeg).position, NotDefined);
  EXPECT_NE(form->qtMaxLead, lead);
  EXPECT_NE(form->qtMinLead, lead);
  EXPECT_EQ(form->tEndX[lead], NotDefined);
}

TEST_F(CorrectLabelsTest, TheQRSOnsetButtonsShiftTheComplexAgainstTheCommonLine) {
  const int lead = 3;
  auto form = Open();
  // Selecting the lead in the QT table: both tables on its row, the curve highlighted, the buttons on.
  const QRect cell = form->GridQT->visualRect(form->TableQT->index(lead, 0));
  QTest::mouseClick(form->GridQT->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  EXPECT_EQ(form->selectedLead, lead);
  EXPECT_EQ(form->GridP->currentIndex().row(), lead);
  EXPECT_EQ(form->GridQT->currentIndex().row(), lead);
  EXPECT_EQ(surface_->Curves[lead]->Color, surface_->Slider->Color);
  EXPECT_EQ(surface_->Curves[0]->Color, surface_->ECGColor);
  ASSERT_TRUE(form->SBRight->isEnabled());
  ASSERT_TRUE(form->SBLeft->isEnabled());

  const int d0 = form->displayMarks[lead]->Complexes[0][kQRSBeg].position;
  const int x0 = surface_->Curves[lead]->XOffset;
  const int te = Mark(lead, kTEnd).position;
  const int qLine = form->QLineX();
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    QTest::mouseClick(form->SBRight, Qt::LeftButton);
    EXPECT_EQ(form->displayMarks[lead]->Complexes[0][kQRSBeg].position, d0 - k);
    EXPECT_EQ(Mark(lead, kQRSBeg).position, static_cast<int>((d0 - k) * 1.25f + 0.5f));
    // One pixel further right per press; the T end stays; the QT grows.
    EXPECT_EQ(surface_->Curves[lead]->XOffset, x0 + k);
    EXPECT_EQ(form->QLineX(), qLine);
    EXPECT_EQ(Mark(lead, kTEnd).position, te);
    EXPECT_EQ(form->TableQT->Value(lead), te - Mark(lead, kQRSBeg).position);
  }
  QTest::mouseClick(form->SBLeft, Qt::LeftButton);
  EXPECT_EQ(form->displayMarks[lead]->Complexes[0][kQRSBeg].position, d0 - 2);
  EXPECT_EQ(surface_->Curves[lead]->XOffset, x0 + 2);
  EXPECT_EQ(form->GridQT->Editor(lead)->value(), te - Mark(lead, kQRSBeg).position);
}

TEST_F(CorrectLabelsTest, MarksAreDraggedWithTheMouseWithinTheirLimits) {
  const int lead = 5, other = 8;
  auto form = Open();
  TPaintBox* box = form->PaintBox1;
  const int qb = Mark(lead, kQRSBeg).position;
  const int te = Mark(lead, kTEnd).position;
  ASSERT_NE(te, NotDefined);
  // Over the T-end tick the pointer turns into the circle; a press takes the mark.
  const QPoint tick(form->tEndX[lead], form->tEndY[lead] + 5);
  QTest::mouseMove(box, tick);
  EXPECT_TRUE(form->overTEnd);
  QTest::mousePress(box, Qt::LeftButton, Qt::NoModifier, tick);
  EXPECT_TRUE(form->dragTEnd);
  EXPECT_EQ(form->selectedLead, lead);
  EXPECT_EQ(form->GridQT->currentIndex().row(), lead);
  // Eight pixels right: trunc(8 x 1.25 + 0.5) = 10 ms later.
  QTest::mouseMove(box, tick + QPoint(8, 0));
  EXPECT_EQ(Mark(lead, kTEnd).position, te + 10);
  EXPECT_EQ(form->TableQT->Value(lead), te + 10 - qb);
  // Passing over another lead's T end moves this lead's mark, not the other's.
  const int otherTe = Mark(other, kTEnd).position;
  QTest::mouseMove(box, QPoint(form->tEndX[other], form->tEndY[other] + 3));
  EXPECT_EQ(Mark(other, kTEnd).position, otherTe);
  EXPECT_EQ(form->selectedLead, lead);
  // Far left the pointer stops where the QT is 100 ms.
  QTest::mouseMove(box, QPoint(0, tick.y()));
  EXPECT_EQ(form->TableQT->Value(lead), Mark(lead, kTEnd).position - qb);
  EXPECT_GE(Mark(lead, kTEnd).position - qb, 100);
  EXPECT_LE(Mark(lead, kTEnd).position - qb, 102);
  QTest::mouseRelease(box, Qt::LeftButton, Qt::NoModifier, QPoint(0, tick.y()));
  EXPECT_FALSE(form->dragTEnd);
  EXPECT_FALSE(form->overTEnd);

  // The P onset: eight pixels left make the P wave 10 ms longer.
  const int pb = Mark(lead, kPBeg).position, pe = Mark(lead, kPEnd).position;
  ASSERT_NE(pb, NotDefined);
  const QPoint pTick(form->pBegX[lead], form->pBegY[lead] + 2);
  QTest::mouseMove(box, pTick);
  ASSERT_TRUE(form->overPBeg);
  QTest::mousePress(box, Qt::LeftButton, Qt::NoModifier, pTick);
  QTest::mouseMove(box, pTick - QPoint(8, 0));
  EXPECT_EQ(Mark(lead, kPBeg).position, pb - 10);
  EXPECT_EQ(form->TableP->Value(lead), pe - pb + 10);
  QTest::mouseRelease(box, Qt::LeftButton, Qt::NoModifier, pTick - QPoint(8, 0));

  // The P end: at most one pixel beyond the common line.
  const QPoint eTick(form->pEndX[lead], form->pEndY[lead] + 2);
  QTest::mouseMove(box, eTick);
  ASSERT_TRUE(form->overPEnd);
  QTest::mousePress(box, Qt::LeftButton, Qt::NoModifier, eTick);
  QTest::mouseMove(box, QPoint(box->width() - 5, eTick.y()));
  EXPECT_LE(form->pEndX[lead], form->QLineX() + 1);
  EXPECT_GE(form->pEndX[lead], form->QLineX() - 1);
  QTest::mouseRelease(box, Qt::LeftButton, Qt::NoModifier, QPoint(box->width() - 5, eTick.y()));
}

// At 40 pixels per cm a millimetre is 4 pixels; a tick runs 10 pixels down from (100, 50).
TEST(NearestMarkTick, TheNearestTickWithinAMillimetreIsTheOneUnderThePointer) {
  const std::vector<QPoint> one{{100, 50}};
  const std::vector<QPoint> close{{100, 50}, {104, 50}};
  const std::vector<QPoint> withUnplaced{{NotDefined, NotDefined}, {100, 50}};
  const struct {
    const char* name;
    const std::vector<QPoint>* ticks;
    QPoint pointer;
    int tick;
  } cases[] = {
      {"on the tick", &one, {100, 55}, 0},
      {"2 px beside it", &one, {102, 55}, 0},
      {"2 px beside it on the other side", &one, {98, 60}, 0},
      {"1 mm beside it", &one, {104, 55}, 0},
      {"1.5 mm beside it", &one, {106, 55}, -1},
      {"3 px below the tick's end", &one, {100, 63}, 0},
      {"6 px above the curve point", &one, {100, 44}, -1},
      {"2 px right and 3 px above: 0.9 mm", &one, {102, 47}, 0},
      {"3 px right and 3 px above: 1.06 mm", &one, {103, 47}, -1},
      {"between two close ticks, nearer the first", &close, {101, 55}, 0},
      {"between two close ticks, nearer the second", &close, {103, 55}, 1},
      {"halfway between them: the first", &close, {102, 55}, 0},
      {"an unplaced mark is no tick", &withUnplaced, {100, 55}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NearestMarkTick(*c.ticks, c.pointer, 4.0f, 4.0f), c.tick);
  }
  EXPECT_EQ(NearestMarkTick({}, {100, 55}, 4.0f, 4.0f), -1);
}

TEST_F(CorrectLabelsTest, AMarkIsTakenBesideItsTickAndKeepsItsDistanceToThePointer) {
  const int lead = 5;
  auto form = Open();
  TPaintBox* box = form->PaintBox1;
  const int te = Mark(lead, kTEnd).position;
  ASSERT_NE(te, NotDefined);
  const int x = form->tEndX[lead], y = form->tEndY[lead] + 5;
  // 1.5 mm (6 px) beside the tick: nothing to take; the press moves no mark.
  QTest::mouseMove(box, QPoint(x + 6, y));
  EXPECT_FALSE(form->overTEnd);
  QTest::mousePress(box, Qt::LeftButton, Qt::NoModifier, QPoint(x + 6, y));
  QTest::mouseMove(box, QPoint(x + 14, y));
  EXPECT_EQ(Mark(lead, kTEnd).position, te);
  QTest::mouseRelease(box, Qt::LeftButton, Qt::NoModifier, QPoint(x + 14, y));

  // 2 px beside it: taken; the mark moves as far as the pointer, 8 px = 10 ms.
  QTest::mouseMove(box, QPoint(x + 2, y));
  EXPECT_TRUE(form->overTEnd);
  QTest::mousePress(box, Qt::LeftButton, Qt::NoModifier, QPoint(x + 2, y));
  EXPECT_TRUE(form->dragTEnd);
  QTest::mouseMove(box, QPoint(x + 3, y));
  EXPECT_EQ(Mark(lead, kTEnd).position, te + 1) << "a pixel of 1.25 ms, not the 2 px of the grab";
  QTest::mouseMove(box, QPoint(x + 10, y));
  EXPECT_EQ(Mark(lead, kTEnd).position, te + 10);
  EXPECT_EQ(form->tEndX[lead], x + 8);
  QTest::mouseRelease(box, Qt::LeftButton, Qt::NoModifier, QPoint(x + 10, y));
  EXPECT_FALSE(form->dragTEnd);
}

TEST_F(CorrectLabelsTest, OfTwoCloseMarksTheNearerIsTaken) {
  const int lead = 2;
  // A P wave of 5 display points (1.25 ms each): the two ticks 5 px, little more than a millimetre, apart.
  const int pb = Mark(lead, kPBeg).position;
  ASSERT_NE(pb, NotDefined);
  const int onset = static_cast<int>(pb / 1.25 + 0.5);
  Mark(lead, kPEnd).SetPosition(static_cast<int>((onset + 5) * 1.25 + 0.5));
  auto form = Open();
  TPaintBox* box = form->PaintBox1;
  ASSERT_EQ(form->pEndX[lead] - form->pBegX[lead], 5);
  const struct {
    const char* name;
    int dx;  // from the P onset's column
    bool onset;
  } cases[] = {{"1 px right of the onset", 1, true}, {"1 px left of the end", 4, false}, {"1 px right of the end", 6, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTest::mouseMove(box, QPoint(5, 5));
    QTest::mouseMove(box, QPoint(form->pBegX[lead] + c.dx, (c.onset ? form->pBegY[lead] : form->pEndY[lead]) + 3));
    EXPECT_EQ(form->overPBeg, c.onset);
    EXPECT_EQ(form->overPEnd, !c.onset);
    EXPECT_EQ(form->hoverLead, lead);
  }
}

// Left and Right step the speed as Up and Down the amplitude, wherever the focus is.
TEST_F(CorrectLabelsTest, ArrowKeysChangeTheScaleAlsoFromATableCell) {
  auto form = Open();
  form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  TMarkSpin* cell = form->GridP->Editor(4);
  cell->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return cell->hasFocus(); }, 3000));
  const int value = cell->value();
  const struct {
    Qt::Key key;
    int speed, amplitude;
  } cases[] = {{Qt::Key_Left, 3, 0}, {Qt::Key_Left, 2, 0}, {Qt::Key_Right, 3, 0}, {Qt::Key_Down, 3, 1}, {Qt::Key_Up, 3, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    QTest::keyClick(cell, c.key);
    EXPECT_EQ(surface_->SpeedIndex(), c.speed);
    EXPECT_EQ(form->CBSpeed->currentIndex(), c.speed);
    EXPECT_EQ(surface_->AmplitudeIndex(), c.amplitude);
    EXPECT_EQ(cell->value(), value);
    EXPECT_TRUE(cell->hasFocus());
  }
}

TEST_F(CorrectLabelsTest, ALeadLabelMovesItsCurveAndSelectsTheLead) {
  const int lead = 3;
  auto form = Open();
  QLabel* label = form->leadLabels[lead];
  const QPoint grip(label->width() / 2, label->height() / 2);
  QTest::mousePress(label, Qt::LeftButton, Qt::NoModifier, grip);
  QTest::mouseMove(label, grip + QPoint(0, 30));
  QTest::mouseRelease(label, Qt::LeftButton, Qt::NoModifier, grip + QPoint(0, 30));
  const int row = label->y() + label->height() / 2;
  EXPECT_EQ(form->baselines[lead], row);
  EXPECT_FLOAT_EQ(surface_->Curves[lead]->Baseline, static_cast<float>(row) / form->areaBottom);
  EXPECT_EQ(form->selectedLead, lead);
  EXPECT_EQ(form->GridP->currentIndex().row(), lead);
  EXPECT_EQ(form->GridQT->currentIndex().row(), lead);
  EXPECT_EQ(surface_->Curves[lead]->Color, surface_->Slider->Color);
  EXPECT_TRUE(form->SBRight->isEnabled());
}

TEST_F(CorrectLabelsTest, TheMeasuringLineReadsTimeAtTheWindowsSpeed) {
  auto form = Open();
  TPaintBox* box = form->PaintBox1;
  // 40 pixels at 200 mm/s and 40 pixels per cm: 50 ms, a rate of 1200 a minute; 160 pixels are 1 mV at 40 mm/mV.
  QTest::mousePress(box, Qt::RightButton, Qt::NoModifier, QPoint(100, 300));
  QTest::mouseMove(box, QPoint(140, 460));
  QTest::mouseRelease(box, Qt::RightButton, Qt::NoModifier, QPoint(140, 460));
  EXPECT_EQ(form->LabelX->text().toStdString(), "X=50 мс");
  EXPECT_EQ(form->LabelHR->text().toStdString(), "(ЧСС=1200 уд/мин)");
  EXPECT_EQ(form->LabelY->text().toStdString(), "Y=1000 мкВ");
  EXPECT_FALSE(form->PanelMeas->isHidden());
  // The next press on the curves takes the line away.
  QTest::mousePress(box, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  QTest::mouseRelease(box, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  EXPECT_TRUE(form->PanelMeas->isHidden());
}

TEST_F(CorrectLabelsTest, ASpeedChangeConvertsTheMarksAgainAndRealigns) {
  auto form = Open();
  form->SlowExecute();
  EXPECT_EQ(surface_->SpeedIndex(), 3);
  EXPECT_FLOAT_EQ(form->msPerPixel, 2.5f);
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    const int qb = Mark(i, kQRSBeg).position;
    EXPECT_EQ(form->displayMarks[i]->Complexes[0][kQRSBeg].position, form->DisplayPoint(qb));
    if (qb != NotDefined) {
      EXPECT_EQ(surface_->Curves[i]->XOffset + form->displayMarks[i]->Complexes[0][kQRSBeg].position, form->QLineX());
    }
  }
}

// What the window leaves on the surface, closed in each way after one corrected mark.
TEST_F(CorrectLabelsTest, OKKeepsTheCorrectionAndCancelPutsTheMarksBack) {
  const int lead = 0;
  const struct {
    const char* name;
    std::function<void(TCorrectLabels8Form*)> close;
    bool kept;
  } cases[] = {
      {"OK button", [](TCorrectLabels8Form* f) { QTest::mouseClick(f->SBOK, Qt::LeftButton); }, true},
      {"Enter", [](TCorrectLabels8Form* f) { QTest::keyClick(f, Qt::Key_Return); }, true},
      {"Enter on the keypad", [](TCorrectLabels8Form* f) { QTest::keyClick(f, Qt::Key_Enter, Qt::KeypadModifier); }, true},
      {"cancel button", [](TCorrectLabels8Form* f) { QTest::mouseClick(f->SBEscape, Qt::LeftButton); }, false},
      {"Esc", [](TCorrectLabels8Form* f) { QTest::keyClick(f, Qt::Key_Escape); }, false},
      {"window closed", [](TCorrectLabels8Form* f) { f->close(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RefPoint before = Mark(lead, kTEnd);
    const int qb = Mark(lead, kQRSBeg).position;
    std::vector<RefPoint> others = surface_->Labels[7]->Complexes[0];
    ModalWatcher watcher;
    bool seen = false;
    watcher.dialog = [&](QDialog* d) {
      auto* form = dynamic_cast<TCorrectLabels8Form*>(d);
      if (!form) return;
      seen = true;
      // 420 typed into the first QT cell, then a slower sweep.
      Type(form->GridQT->Editor(lead), "420");
      form->SlowExecute();
      form->activateWindow();
      EXPECT_TRUE(QTest::qWaitForWindowActive(form));
      c.close(form);
      // A window the close did not reach must not leave the test waiting.
      QTimer::singleShot(3000, form, [form] {
        ADD_FAILURE() << "still open";
        form->done(99);
      });
    };
    const int result = RunCorrectLabels8Form(nullptr, complexes_.data(), surface_.get());
    ASSERT_TRUE(seen);
    EXPECT_EQ(result == mrOk, c.kept) << result;
    EXPECT_EQ(Mark(lead, kTEnd).position, c.kept ? qb + 420 : before.position);
    for (std::size_t k = 0; k < others.size(); ++k) EXPECT_EQ(surface_->Labels[7]->Complexes[0][k].position, others[k].position);
    // Either way the surface keeps the speed the window was left with and its curves their colour.
    EXPECT_EQ(surface_->SpeedIndex(), 3);
    for (const TCurve* curve : surface_->Curves) EXPECT_EQ(curve->Color, surface_->ECGColor);
    surface_->SetSpeedIndex(4);
    if (c.kept) Mark(lead, kTEnd) = before;
  }
}

TEST_F(CorrectLabelsTest, EnterPostsANumberStillBeingTyped) {
  const int lead = 6;
  const int qb = Mark(lead, kQRSBeg).position;
  ModalWatcher watcher;
  watcher.dialog = [&](QDialog* d) {
    auto* form = dynamic_cast<TCorrectLabels8Form*>(d);
    if (!form) return;
    auto* edit = form->GridQT->Editor(lead)->findChild<QLineEdit*>();
    edit->selectAll();
    QTest::keyClicks(edit, "900");
    form->OK->trigger();
    QTimer::singleShot(3000, form, [form] {
      ADD_FAILURE() << "still open";
      form->done(99);
    });
  };
  EXPECT_EQ(RunCorrectLabels8Form(nullptr, complexes_.data(), surface_.get()), mrOk);
  EXPECT_EQ(Mark(lead, kTEnd).position, qb + 800);
}

}  // namespace
