/*
 * Runs the modal window that shows the first lead of a recording as one long sweep folded over
 * several lines, with peak marks, scrolling, scaling, printing and archiving. The geometry
 * functions work in pixels and display points; the form passes them the paint box size and keeps
 * the baselines and scroll position they return. Construction builds actions, then widgets, then
 * measures the examination, and the first show event fixes the area and lays out the lines. Speed
 * changes rebuild the display curve, while sign changes write the status word and measure again.
 * The enabled state of SaveToArc doubles as the unsaved-work flag.
 */
#include "review/analysecg1.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "app/application.h"
#include "app/errortexts.h"
#include "app/formtexts.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/restext.h"
#include "app/whatsthis.h"
#include "app/windowplacement.h"
#include "archive/z8datamodule.h"
#include "platform/regreader.h"
#include "records/archiveecg8.h"
#include "records/examdata.h"
#include "records/patdata.h"
#include "records/setup.h"
#include "reports/conclusionform.h"
#include "review/chartsunit.h"
#include "review/analysisparts.h"
#include "review/archivesaving.h"
#include "recording/paintbox.h"
#include "recording/sigscreen.h"
#include "reports/printmenus.h"
#include "resources/formtextids_analysis1.h"
#include "resources/formtextids_recording.h"
#include "resources/formtextids_review.h"
#include "resources/z8res.h"

namespace {

constexpr int kAnalysEcg1HelpContext = 103700;
constexpr int kViewHelpContext = 103000;
constexpr int kSaveHelpContext = 103400;
// Only this many samples from the start of the record decide the line height; a larger swing later
// on does not widen the lines.
constexpr std::size_t kRangeSamples = 10000;
// Converter counts to the layout's unit: 0.15045832 µV x 40 mm/mV x 0.1 cm/mm.
constexpr double kCountsToLayout = 0.6018333;
constexpr int kFreeRows = 20;  // kept free above the first and below the last line
constexpr int kWheelStep = 10;

QString StripKey(const char* name) { return QString::fromUtf8(name); }

}  // namespace

// --- Geometry ------------------------------------------------------------------

int SweepPointCapacity(int sampleCount, int samplingRate, float fastestMmPerS, float pixPerCmX) {
  // Length of the whole record on screen at the given speed: seconds times mm/s gives millimetres,
  // and 0.1 turns pixels per cm into pixels per mm. 10000 samples at 1000 per second, 200 mm/s and
  // 40 pixels per cm give 2000 mm, so 8000 points. A missing rate or an empty record gives 0
  // instead of a division by zero.
  if (samplingRate <= 0 || sampleCount <= 0) return 0;
  return static_cast<int>(static_cast<double>(sampleCount) * fastestMmPerS / samplingRate * pixPerCmX * 0.1);
}

// Expects layout.baselines to be filled, because their number times the width is what one screen
// shows. With 800 pixels, 5 lines and 8000 points, 4000 are shown, so scrollMax is 3999,
// largeChange 399 and smallChange 39. A record that fits entirely gets 0 for all three. The
// product is taken in 64 bits so that it cannot overflow an int.
void SweepScrollRange(SweepLayout& layout, int areaRight, int points) {
  const long long shown = static_cast<long long>(areaRight) * static_cast<long long>(layout.baselines.size());
  layout.scrollMax = shown < points ? static_cast<int>(points - shown - 1) : 0;
  layout.largeChange = layout.scrollMax / 10;
  layout.smallChange = layout.scrollMax / 100;
}

// Derives the line height from the signal's swing, then the number of lines from the height, then
// the baselines, and last the scroll range, which needs the baselines. The steps depend on each
// other in this order.
SweepLayout LayoutSweepLines(const std::vector<std::int32_t>& rawSamples, float pixPerCmY, float ampRatio,
                             float rowPitch, int areaBottom, int areaRight, int points) {
  SweepLayout layout;
  const std::size_t count = std::min(rawSamples.size(), kRangeSamples);
  double range = 0;
  if (count > 0) {
    const auto [mn, mx] =
        std::minmax_element(rawSamples.begin(), rawSamples.begin() + static_cast<std::ptrdiff_t>(count));
    range = static_cast<double>(*mx) - static_cast<double>(*mn);
  }
  // The swing in pixels at the current amplitude, with a tenth added as a gap between lines and
  // 0.5 for rounding. A range of 5000 counts at 40 pixels per cm and ampRatio 1 gives 5000 x
  // 0.6018333 x 40 x 0.001 x 1.1 = 132.4, so 132. An empty record has range 0 and falls back to
  // the grid's row pitch below.
  int h = static_cast<int>(range * kCountsToLayout * pixPerCmY * 0.001 * ampRatio * 1.1 + 0.5);
  if (static_cast<float>(h) < rowPitch) h = static_cast<int>(rowPitch);
  // A flat lead on a grid finer than a pixel still has lines to divide by.
  layout.lineHeight = std::max(h, 1);
  const int free = areaBottom - 2 * kFreeRows;
  // Rounded to the nearest count, not down, so lines may sit slightly closer than lineHeight. An
  // area of 600 leaves 560 free: at height 132 that is 4.24, so 4 lines, while at height 200 it is
  // 2.8, so 3 lines about 187 apart.
  int n = static_cast<int>(std::trunc(static_cast<double>(free) / layout.lineHeight + 0.5));
  // However low the area, the record has one line to be drawn on.
  n = std::max(n, 1);
  // A short record gets just the lines it can fill. With 1500 points, a width of 800 and room for
  // 4 lines, 1500 / 800 + 1 leaves 2. The condition ensures this can lower n but not raise it, and
  // the areaRight test guards the division.
  if (areaRight > 0 && static_cast<long long>(n) * areaRight > points) n = points / areaRight + 1;
  // Each baseline lies in the middle of its equal share of the free height. For 560 free rows and
  // 4 lines the shares are 140 high, which puts the baselines at 90, 230, 370 and 510. A single
  // line ends up in the middle of the area, even when the area is too low for the free rows.
  for (int i = 0; i < n; ++i)
    layout.baselines.push_back(
        static_cast<int>(std::trunc(static_cast<double>(free) / (2.0 * n) * (2 * i + 1) + kFreeRows + 0.5)));
  SweepScrollRange(layout, areaRight, points);
  return layout;
}

// Keeps the same moment of the record at the left edge: the position goes from old points to
// samples and then to new points, rounded at both steps. Position 1000 of 4000 points in a record
// of 10000 samples is sample 2500, which becomes position 2000 when the new speed has 8000 points.
int ScrollAfterSpeedChange(int position, int sampleCount, int pointsBefore, int pointsAfter, int areaRight,
                           int lines, int scrollMax) {
  if (sampleCount <= 0) return 0;
  double samples = 0;
  if (position != 0 && pointsBefore > 0)
    samples = std::trunc(static_cast<double>(position) * sampleCount / pointsBefore + 0.5);
  long long p = static_cast<long long>(std::trunc(samples * pointsAfter / sampleCount + 0.5));
  const long long shown = static_cast<long long>(areaRight) * lines;
  // Near the end of the record the kept moment would leave empty space after the last point, so
  // the position moves back until the screen is full. The clamp below then holds it inside the
  // scroll bar's range, and gives 0 when the whole record fits.
  if (pointsAfter < shown + p) p = pointsAfter - shown;
  return static_cast<int>(std::clamp<long long>(p, 0, std::max(scrollMax, 0)));
}

// Folds a display position into a line number and an offset within that line. It returns false,
// leaving place untouched, for a mark that is unset, scrolled off to the left, past the last point
// or below the last line. Position 0 counts as unset, just like NotDefined.
bool PlaceOnSweep(int position, int scroll, int lineWidth, int lineCount, int points, SweepPlace& place) {
  if (position == 0 || position == NotDefined || lineWidth <= 0) return false;
  const long long v = static_cast<long long>(position) - scroll;
  if (v < 0) return false;
  // The point under the mark must exist: a mark past the display points has
  // nothing to stand on.
  if (position >= points) return false;
  const long long k = v == 0 ? 0 : (v - 1) / lineWidth;
  if (k >= lineCount) return false;
  const long long o = v - k * lineWidth;
  if (o == 0) return false;
  place.line = static_cast<int>(k);
  place.offset = static_cast<int>(o);
  return true;
}

// Computes the dash and text box of one amplitude value around the peak at (x, y0). Positive
// values go above the peak; zero and negative ones go below it.
AmplitudeLabel PlaceAmplitudeLabel(int x, int y0, int valueUv, int textWidth, int textHeightW, int leftLimit,
                                   int rightLimit) {
  AmplitudeLabel label;
  label.text = MicrovoltsText(valueUv);
  // The dash extends one pixel or so beyond the text on either side and stays centred on the peak,
  // even where the text itself has to shift. Text 24 wide at x = 400 gives a dash from 387 to 413.
  const int w = textWidth / 2 + 1;
  label.lineLeft = x - w;
  label.lineRight = x + w;
  // A label at either end of a line stays readable: its text is moved inside.
  const int left = std::max(std::min(x - w, rightLimit - textWidth), leftLimit);
  if (valueUv > 0) {
    label.lineY = y0 - 2;
    label.textBox = QRect(left, label.lineY - textHeightW - 1, textWidth, textHeightW);
  } else {
    label.lineY = y0 + 2;
    label.textBox = QRect(left, label.lineY + 1, textWidth, textHeightW);
  }
  return label;
}

// --- The window --------------------------------------------------------------------

namespace {

// What the print preview drives: the screen keeps its speed, grid and marks
// equal to the page's.
class Analysis1PrintHandlers : public PrintScreenHandlers {
 public:
  explicit Analysis1PrintHandlers(TAnalysECG1Form* form) : form_(form) {}
  void CBSpeedChange(int speedIndex) override { form_->CBSpeedChange(speedIndex); }
  // Triggering the checkable action flips its check mark first and then runs GridExecute, which
  // reads that mark. Calling GridExecute directly would redraw the grid in its old state. Labels
  // below works the same way.
  void GridExecute() override { form_->Grid->trigger(); }
  void LabelsExecute() override { form_->Labels->trigger(); }
  void RepaintScreen() override { form_->PaintBox1->Invalidate(); }
  // The print menu's charts button prints the charts without showing them.
  void ShowChartsToPrint(QWidget* menu) override {
    RunChartsForm(menu, form_->exam, form_->entryIndex, form_->surface, true);
  }

 private:
  // Not owned. The form itself holds this object in printHandlers_, so the pointer is valid as
  // long as the handlers exist.
  TAnalysECG1Form* form_;
};

}  // namespace

// The examination and the surface are borrowed and must outlive the window. A null exam or a
// negative index leaves entry null, which the later steps check before they use it. Actions are
// built before components because the menus and tool buttons are made from them, and FormCreate
// comes last because it sets the Labels action and measures.
TAnalysECG1Form::TAnalysECG1Form(QWidget* owner, Examination* exam_, int entryIndex_, TSigScreen* surface_)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      surface(surface_),
      exam(exam_),
      entry(exam_ && entryIndex_ >= 0 ? exam_->Entry(static_cast<std::size_t>(entryIndex_)) : nullptr),
      entryIndex(entryIndex_),
      printHandlers_(std::make_unique<Analysis1PrintHandlers>(this)) {
  setObjectName(QStringLiteral("AnalysECG1Form"));
  setProperty("helpContext", kAnalysEcg1HelpContext);
  setWindowTitle(FormStr(FormText::Analysis1::Caption));
  BuildActions();
  BuildComponents();
  FormCreate();
}

// The cleanup runs here, while the child actions still exist, because FormDestroy reads the check
// mark of Labels. QObject deletes the children only after this body has finished.
TAnalysECG1Form::~TAnalysECG1Form() { FormDestroy(); }

void TAnalysECG1Form::BuildActions() {
  // Shared recipe for the window's actions. A hint or help value of 0 and an empty key mean that
  // the action has none.
  auto make = [this](int caption, int hint, const QKeySequence& key, int help) {
    auto* a = new QAction(FormStr(caption), this);
    if (hint) {
      a->setToolTip(FormStr(hint));
      a->setStatusTip(FormStr(hint));
    }
    if (help) a->setProperty("helpContext", help);
    if (!key.isEmpty()) a->setShortcut(key);
    a->setShortcutContext(Qt::WindowShortcut);
    // An action's shortcut works only once the action belongs to a widget; adding it to the form
    // makes the key active throughout the window, without relying on a menu or button.
    addAction(a);
    return a;
  };
  using namespace FormText::Review;
  namespace Rec = FormText::Recording;
  namespace A1 = FormText::Analysis1;
  OK = make(ActOK, ActOKHint, {}, 0);
  // Qt treats the main Enter key and the one on the numeric pad as different keys, so both are
  // listed.
  OK->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
  ShowPatient = make(ActShowPatient, ActShowPatientHint, {}, 102100);
  ShowInitData = make(ActShowInitData, ActShowInitDataHint, {}, 102200);
  ShowConclusion = make(ActShowConclusion, ActShowConclusionHint, {}, 103500);
  Charts = make(A1::ActCharts, A1::ActChartsHint, {}, 0);
  Print = make(ActPrint, ActPrintHint, {}, 103600);
  SaveToArc = make(ActSaveToArc, ActSaveToArcHint, {}, kAnalysEcg1HelpContext);
  Service = make(ActService, ActServiceHint, {}, 106000);
  Escape = make(ActEscape, ActEscapeHint, QKeySequence(Qt::Key_Escape), kViewHelpContext);
  AmpUp = make(Rec::ActAmpUp, Rec::ActAmpUpHint, QKeySequence(Qt::Key_Up), kViewHelpContext);
  AmpDown = make(Rec::ActAmpDown, Rec::ActAmpDownHint, QKeySequence(Qt::Key_Down), kViewHelpContext);
  Fast = make(Rec::ActFast, Rec::ActFastHint, QKeySequence(Qt::Key_Right), kViewHelpContext);
  Slow = make(Rec::ActSlow, Rec::ActSlowHint, QKeySequence(Qt::Key_Left), kViewHelpContext);
  // In the menu for the keys they name; the scroll bar and the wheel move the record.
  ToLeft = make(ActToLeft, 0, QKeySequence(Qt::CTRL | Qt::Key_Left), kViewHelpContext);
  ToRight = make(ActToRight, 0, QKeySequence(Qt::CTRL | Qt::Key_Right), kViewHelpContext);
  Grid = make(ActGrid, ActGridHint, {}, kViewHelpContext);
  Grid->setCheckable(true);
  Labels = make(ActLabels, ActLabelsHint, {}, kViewHelpContext);
  Labels->setCheckable(true);
  Labels->setChecked(true);
  HelpHint = make(Rec::HelpHint, Rec::HelpHintHint, QKeySequence(Qt::Key_F1), 0);
  HelpContents = make(Rec::HelpContents, Rec::HelpContentsHint, {}, 0);

  connect(OK, &QAction::triggered, this, [this] { OKExecute(); });
  connect(Escape, &QAction::triggered, this, [this] { EscapeExecute(); });
  connect(AmpUp, &QAction::triggered, this, [this] { AmpUpExecute(); });
  connect(AmpDown, &QAction::triggered, this, [this] { AmpDownExecute(); });
  connect(Fast, &QAction::triggered, this, [this] { FastExecute(); });
  connect(Slow, &QAction::triggered, this, [this] { SlowExecute(); });
  connect(Grid, &QAction::triggered, this, [this] { GridExecute(); });
  connect(Labels, &QAction::triggered, this, [this] { LabelsExecute(); });
  connect(SaveToArc, &QAction::triggered, this, [this] { SaveToArcExecute(); });
  connect(ShowPatient, &QAction::triggered, this, [this] { ShowPatientExecute(); });
  connect(ShowInitData, &QAction::triggered, this, [this] { ShowInitDataExecute(); });
  connect(Print, &QAction::triggered, this, [this] { PrintExecute(); });
  connect(ShowConclusion, &QAction::triggered, this, [this] { ShowConclusionExecute(); });
  connect(Charts, &QAction::triggered, this, [this] { ChartsExecute(); });
  connect(Service, &QAction::triggered, this, [this] { ServiceExecute(); });
  connect(HelpHint, &QAction::triggered, this, [] {
    if (MainECGForm8) MainECGForm8->ShowHelpTopic(QStringLiteral("IDH_ECGAnalysis_1"));
  });
  connect(HelpContents, &QAction::triggered, this, [] {
    if (MainECGForm8) MainECGForm8->ShowHelpContents();
  });
}

// Stacks the menu, the upper tool bar, a middle row and the status bar. The middle row holds the
// lead label, the paint box with its scroll bar, and the column of tools. The paint box column and
// the middle row carry the stretch, so they take whatever space the fixed parts leave.
void TAnalysECG1Form::BuildComponents() {
  using namespace FormText::Review;
  namespace Rec = FormText::Recording;
  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(0, 0, 0, 0);
  top->setSpacing(0);

  MainMenu1 = new QMenuBar(this);
  QMenu* ecg = MainMenu1->addMenu(FormStr(MenuECG));
  ecg->setToolTip(FormStr(MenuECGHint));
  for (QAction* a : {OK, ShowPatient, ShowInitData, ShowConclusion, Charts, Print, SaveToArc, Service, Escape})
    ecg->addAction(a);
  QMenu* view = MainMenu1->addMenu(FormStr(Rec::MenuView));
  view->setToolTip(FormStr(MenuViewHint));
  for (QAction* a : {AmpUp, AmpDown, Fast, Slow, ToLeft, ToRight, Grid, Labels}) view->addAction(a);
  QMenu* help = MainMenu1->addMenu(FormStr(Rec::MenuHelp));
  help->addAction(HelpHint);
  help->addAction(HelpContents);
  top->setMenuBar(MainMenu1);

  ToolBar1 = new QWidget(this);
  ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
  AnalysisBarWallpaper(ToolBar1);
  auto* bar1 = new QHBoxLayout(ToolBar1);
  bar1->setContentsMargins(3, 2, 3, 2);
  SBPatient = AnalysisToolButton(ToolBar1, ShowPatient, "SBPatient");
  SBInitData = AnalysisToolButton(ToolBar1, ShowInitData, "SBInitData");
  SBConclusion = AnalysisToolButton(ToolBar1, ShowConclusion, "SBConclusion");
  SBCharts = AnalysisToolButton(ToolBar1, Charts, "SBCharts");
  SBPrint = AnalysisToolButton(ToolBar1, Print, "SBPrint");
  SBSave = AnalysisToolButton(ToolBar1, SaveToArc, "SBSave");
  SBService = AnalysisToolButton(ToolBar1, Service, "SBService");
  // Paired by position with the buttons in the loop below. A button added, removed or moved there
  // needs the same change here, or the help topics shift.
  const int tags[] = {102100, 102200, 103500, 103500, 103600, 103700, 106000};
  int t = 0;
  for (QToolButton* b : {SBPatient, SBInitData, SBConclusion, SBCharts, SBPrint, SBSave, SBService}) {
    b->setProperty("helpContext", tags[t++]);
    bar1->addWidget(b);
  }
  bar1->addStretch(1);
  top->addWidget(ToolBar1);

  auto* middle = new QHBoxLayout;
  middle->setSpacing(0);
  top->addLayout(middle, 1);

  Panel1 = new QWidget(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFixedWidth(29);
  middle->addWidget(Panel1);
  LeadLabel = new QLabel(Panel1);
  LeadLabel->setObjectName(QStringLiteral("LeadLabel"));
  LeadLabel->setAlignment(Qt::AlignCenter);
  LeadLabel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  LeadLabel->setToolTip(FormStr(Rec::LeadLabel1Hint));
  LeadLabel->setStatusTip(FormStr(Rec::LeadLabel1Hint));
  // Sets the size and the horizontal place only; FormShow moves the label to the lead's row once
  // the paint box has its height.
  LeadLabel->setGeometry(1, 0, 27, LeadLabel->sizeHint().height());

  Panel2 = new QWidget(this);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  auto* centre = new QVBoxLayout(Panel2);
  centre->setContentsMargins(0, 0, 0, 0);
  centre->setSpacing(0);
  PaintBox1 = new TPaintBox(Panel2);
  PaintBox1->setObjectName(QStringLiteral("PaintBox1"));
  PaintBox1->setToolTip(FormStr(PaintBoxHint));
  PaintBox1->setStatusTip(FormStr(PaintBoxHint));
  // Without tracking, Qt sends move events only while a button is held. The filter installed next
  // passes the paint box's events to recordMouse.
  PaintBox1->setMouseTracking(true);
  PaintBox1->installEventFilter(this);
  PaintBox1->OnPaint = [this] { PaintBox1Paint(); };
  centre->addWidget(PaintBox1, 1);
  ScrollBar1 = new QScrollBar(Qt::Horizontal, Panel2);
  ScrollBar1->setObjectName(QStringLiteral("ScrollBar1"));
  ScrollBar1->setFocusPolicy(Qt::NoFocus);
  ScrollBar1->setStatusTip(FormStr(FormText::Analysis1::ScrollHint));
  // The one place where moving the bar by mouse, wheel or ScrollTo becomes a new scrollPos and a
  // repaint. SetScrollRange blocks this signal and updates scrollPos itself.
  connect(ScrollBar1, &QScrollBar::valueChanged, this, [this](int value) {
    if (value == scrollPos) return;
    scrollPos = value;
    PaintBox1->Invalidate();
  });
  centre->addWidget(ScrollBar1);
  middle->addWidget(Panel2, 1);

  ToolBar2 = new QWidget(this);
  ToolBar2->setObjectName(QStringLiteral("ToolBar2"));
  ToolBar2->setMinimumWidth(87);
  AnalysisBarWallpaper(ToolBar2);
  auto* tools = new QVBoxLayout(ToolBar2);
  tools->setContentsMargins(3, 3, 3, 3);
  tools->setSpacing(2);
  SBOK = AnalysisToolButton(ToolBar2, OK, "SBOK");
  SBEscape = AnalysisToolButton(ToolBar2, Escape, "SBEscape");
  CBAmplitude = AmplitudeBox(ToolBar2);
  SBUp = AnalysisToolButton(ToolBar2, AmpUp, "SBUp", QStyle::SP_ArrowUp);
  SBDown = AnalysisToolButton(ToolBar2, AmpDown, "SBDown", QStyle::SP_ArrowDown);
  CBSpeed = SpeedBox(ToolBar2);
  SBFast = AnalysisToolButton(ToolBar2, Fast, "SBFast", QStyle::SP_ArrowRight);
  SBSlow = AnalysisToolButton(ToolBar2, Slow, "SBSlow", QStyle::SP_ArrowLeft);
  // Holding one of these buttons keeps stepping. The execute methods check the ends of their
  // lists, so the repetition stops there by itself.
  for (QToolButton* b : {SBUp, SBDown, SBFast, SBSlow}) b->setAutoRepeat(true);
  SBGrid = AnalysisToolButton(ToolBar2, Grid, "SBGrid");
  SBLabels = AnalysisToolButton(ToolBar2, Labels, "SBLabels");
  for (QToolButton* b : {SBOK, SBEscape, SBUp, SBDown, SBFast, SBSlow, SBGrid, SBLabels}) {
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    b->setProperty("helpContext", kViewHelpContext);
  }

  const SignBoxes signs = BuildSignBoxes(ToolBar2);
  GroupBoxStatus = signs.group;
  CheckBox1 = signs.pacemaker;
  CheckBox2 = signs.fibrillation;
  CheckBox3 = signs.flutter;
  // toggled also fires when code changes a box, unlike clicked. SignClicked relies on this when it
  // clears the opposite box, and SetSigns has to suppress it with signsLoading_. The pacemaker
  // sign has no opposite, hence the null.
  connect(CheckBox1, &QCheckBox::toggled, this, [this] { SignClicked(CheckBox1, nullptr); });
  connect(CheckBox2, &QCheckBox::toggled, this, [this] { SignClicked(CheckBox2, CheckBox3); });
  connect(CheckBox3, &QCheckBox::toggled, this, [this] { SignClicked(CheckBox3, CheckBox2); });

  for (QWidget* w : std::initializer_list<QWidget*>{SBOK, SBEscape, CBAmplitude, SBUp, SBDown, CBSpeed, SBFast,
                                                   SBSlow, SBGrid, SBLabels, GroupBoxStatus})
    tools->addWidget(w);
  tools->addStretch(1);
  middle->addWidget(ToolBar2);

  // activated reports only choices made by the user. The setCurrentIndex calls in the step
  // commands therefore do not come back into these handlers.
  connect(CBSpeed, &QComboBox::activated, this, [this](int index) { CBSpeedChange(index); });
  connect(CBAmplitude, &QComboBox::activated, this, [this](int index) { CBAmplitudeChange(index); });

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setSizeGripEnabled(false);
  top->addWidget(StatusBar1);

  // The measuring panel lies over every panel of the window, in its client coordinates.
  AttachMeasuringLine(this, surface);
  AttachRecordMouse(this);
}

// Everything that must be ready before the window is shown: lead data, marks, window size, display
// buffers and the first measurement. Without a surface, entry, examination or curves it stops
// after placing the window, and FormShow and the paint method then return early as well.
void TAnalysECG1Form::FormCreate() {
  if (MainECGForm8) MainECGForm8->RemoveMoveSize(this);
  if (entry) {
    const Signal* lead = entry->GetSignal(0);
    samplingRate = lead->sampling;
    sampleCount = static_cast<int>(lead->samples.size());
  }
  if (surface) displayMarks = std::make_unique<TLabels>(surface->LabelsColor);
  // The screen's available area, frame and all; the window lays itself out
  // once, for the size it is shown with.
  setWindowState(Qt::WindowNoState);
  PlaceOverScreen(this);
  if (!surface || !entry || !exam || surface->Curves.empty()) return;

  // A faster sweep spreads the same samples over more points, so the buffers are sized for the
  // last speed in the list, which is treated as the fastest. An empty list falls back to 200 mm/s.
  const float fastest = surface->Speeds.empty() ? 200.0f : surface->Speeds.back();
  pointCapacity = SweepPointCapacity(sampleCount, samplingRate, fastest, surface->PixPerCM_X);
  for (TCurve* c : surface->Curves) c->DisplaySignal.samples.assign(static_cast<std::size_t>(pointCapacity), 0);
  const bool labels = TRegReader(StripKey(Z8res::_MainKey) + "AnalysECG").ReadBool(StripKey(Z8res::_KeyLabels), true);
  // setChecked does not emit triggered, so LabelsExecute does not run and the surface's flag has
  // to be set by hand on the next line. The stored setting replaces the check mark given in
  // BuildActions.
  Labels->setChecked(labels);
  surface->LabelsVisible = labels;
  // These two indexes travel with complexes to the print form in PrintExecute.
  complexesSpeedIndex = static_cast<int>(surface->Speeds.size()) - 1;
  complexesAmplitudeIndex = 0;
  stepRatio = 1.0f;
  // A stored examination is measured in mode 2 and a new one in mode 1. After a change of signs
  // CheckBox1Click passes mode 1 in either case.
  measureMode = exam->state == StateStored ? 2 : 1;
  Measure(measureMode);
}

// Measures the entry through the archive form and receives the outcome in complexes, measureResult
// and measureDone. If the program has no archive form at the moment, a temporary one does the work
// and is destroyed on return.
void TAnalysECG1Form::Measure(int mode) {
  std::unique_ptr<TArchiveECG8Form> ownArchive;
  TArchiveECG8Form* archive = ArchiveECG8Form;
  if (!archive) {
    ownArchive = std::make_unique<TArchiveECG8Form>();
    archive = ownArchive.get();
  }
  archive->MeasureExamination(this, *exam, entryIndex, surface, complexes.data(), mode, measureResult, measureDone);
}

// Stores the label setting on each close, whether by OK or Escape. The archive's data sets are
// reopened only if the patient was changed and the database is connected.
void TAnalysECG1Form::FormDestroy() {
  displayMarks.reset();
  TRegWriter(StripKey(Z8res::_MainKey) + "AnalysECG").WriteBool(StripKey(Z8res::_KeyLabels), Labels->isChecked());
  // The archive's lists show the changed patient and this recording.
  if (!patientChanged || !exam || !entry || !Z8DataModule || !Z8DataModule->Connected()) return;
  TZ8DataModule& m = *Z8DataModule;
  m.DataSetPatients.DisableControls();
  m.DataSetExamsZ7_1.DisableControls();
  // The handler keeps a database error from skipping the EnableControls calls below, which must
  // balance the two DisableControls calls. It also keeps the error from leaving the destructor,
  // which would end the program.
  try {
    m.ReopenMainDataSets();
    m.ReopenAndLocate(m.DataSetPatients, Z8res::_arg_PATIENT_ID, FieldValue(std::int64_t{exam->patient.id}));
    m.ReopenAndLocate(m.DataSetExamsZ7_1, "CREATION_DATE", FieldValue(entry->creationDate));
  } catch (const std::exception&) {
    // The lists stay as they were; the next reopening shows the changes.
  }
  m.DataSetPatients.EnableControls();
  m.DataSetExamsZ7_1.EnableControls();
}

bool TAnalysECG1Form::event(QEvent* e) {
  // Qt sends status tips up through the parent widgets. QMainWindow shows them by itself but
  // QDialog does not, so the form catches them for its own status bar. An empty tip clears the
  // message.
  if (e->type() == QEvent::StatusTip) {
    OnHint(static_cast<QStatusTipEvent*>(e)->tip());
    return true;
  }
  return QDialog::event(e);
}

void TAnalysECG1Form::OnHint(const QString& hint) { StatusBar1->showMessage(hint); }

void TAnalysECG1Form::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // A window can receive several show events, for instance after being hidden; the setup in
  // FormShow must happen once.
  if (shown_) return;
  shown_ = true;
  // Forces pending layout work now. FormShow reads the paint box's width and height, which might
  // not be final until the layout has run.
  layout()->activate();
  FormShow();
}

void TAnalysECG1Form::SetCaption() {
  const QString name = QString::fromStdString(exam->patient.name);
  setWindowTitle(ResStr(entry->analysisKind != 0 ? Z8res::_AnalysisECG8_1 : Z8res::_AnalysisECG7_1) +
                 (name.isEmpty() ? ResStr(Z8res::_IsNotDefined) : name));
}

// Fixes the drawing area, brings the controls in line with the surface and the measurement, and
// lays out the sweep. areaRight and areaBottom are set here and reused by later layouts and
// paints.
void TAnalysECG1Form::FormShow() {
  if (!surface || !entry || !exam || surface->Curves.empty()) return;
  areaLeft = 0;  // the record starts at the paint box's own left edge
  areaRight = areaLeft + PaintBox1->width();
  areaBottom = PaintBox1->height();
  SetCaption();
  // Baseline is a fraction of the area's height: 0.5 of 600 rows is row 300. The row is then
  // mapped through the common parent into Panel1, and half the label's height is taken off to
  // centre it there.
  const int row = static_cast<int>(static_cast<float>(areaBottom) * surface->Curves[0]->Baseline + 0.5f);
  LeadLabel->setText(surface->GetCurveName(0));
  LeadLabel->move(1, PaintBox1->mapTo(Panel1->parentWidget(), QPoint(0, row)).y() - Panel1->y() -
                         LeadLabel->height() / 2);
  CBSpeed->setCurrentIndex(surface->SpeedIndex());
  surface->SelectSpeed(surface->SpeedIndex(), Fast, Slow);
  CBAmplitude->setCurrentIndex(surface->AmplitudeIndex());
  surface->SelectAmplitude(surface->AmplitudeIndex(), AmpUp, AmpDown);
  Grid->setChecked(surface->Grid->Visible);

  if (measureResult != 1) {
    ShowConclusion->setEnabled(false);
    Charts->setEnabled(false);
  } else {
    SaveToArc->setEnabled(true);
    Charts->setEnabled(true);
    ShowConclusion->setEnabled(measureDone != 0);
  }
  ShowLeadExecute();
  // Must come after the block above, which enables saving for a successful measurement. A stored
  // examination has nothing to save until a sign, the patient, the initial data or the conclusion
  // changes.
  if (exam->state == StateStored) SaveToArc->setEnabled(false);
  SetSigns(entry->GetSignal(0)->status);
  if (MainECGForm8) MainECGForm8->CursorToButton(SBPrint);
  scrollPos = 0;
  // ShowLeadExecute has already prepared the display curve, whose point count the line layout
  // needs. ApplySpeed follows because it works on the baselines set here.
  LayoutLines();
  ApplySpeed();
}

void TAnalysECG1Form::SetSigns(int status) {
  // Showing the recording's signs is no change of them: nothing is measured.
  signsLoading_ = true;
  CheckBox1->setChecked(status & StatusPacemaker);
  CheckBox2->setChecked(status & StatusAtrialFibrillation);
  CheckBox3->setChecked(status & StatusAtrialFlutter);
  signsLoading_ = false;
}

// Rebuilds the display curves, and for lead 0 the display marks, from the source signals. The
// point count and the mark positions change with it, so callers must refresh the scroll range when
// the speed has changed.
void TAnalysECG1Form::PrepareCurves() {
  for (std::size_t i = 0; i < surface->Curves.size(); ++i) {
    TCurve* c = surface->Curves[i];
    const TLabels* marks = i < surface->Labels.size() ? surface->Labels[i] : nullptr;
    // The last complex is never converted.
    const int n = i == 0 ? (marks ? static_cast<int>(marks->Complexes.size()) - 1 : -1) : 0;
    // Lead 0 alone gets its marks converted into displayMarks: with 12 complexes n is 11, and
    // without marks it is -1. The other curves pass 0 and no target.
    surface->PrepareCurve(c->SourceSignal, c->DisplaySignal, marks, n, i == 0 ? displayMarks.get() : nullptr,
                          stepRatio);
  }
}

void TAnalysECG1Form::ShowLeadExecute() {
  // SaveToArcExecute switches this property to the help topic on saving; showing the lead sets it
  // back.
  setProperty("helpContext", kAnalysEcg1HelpContext);
  surface->SetSize(PaintBox1->width(), PaintBox1->height());
  PrepareCurves();
  surface->SelectSpeed(CBSpeed->currentIndex(), Fast, Slow);
  surface->SelectAmplitude(CBAmplitude->currentIndex(), AmpUp, AmpDown);
  PaintBox1->Invalidate();
}

int TAnalysECG1Form::DisplayPoints() const {
  return surface && !surface->Curves.empty() ? static_cast<int>(surface->Curves[0]->DisplaySignal.samples.size())
                                             : 0;
}

// Applies a new range and position to the bar as one step. No repaint is requested here, so the
// callers do that themselves.
void TAnalysECG1Form::SetScrollRange(const SweepLayout& layout, int position) {
  // The bar follows the layout; its own clamping must not move the record.
  const QSignalBlocker quiet(ScrollBar1);
  ScrollBar1->setMaximum(layout.scrollMax);
  // The layout's steps become 0 for short ranges. A scrollMax of 60 gives 6 and 0, and a single
  // step of 0 would leave the bar's arrows without effect.
  ScrollBar1->setPageStep(std::max(layout.largeChange, 1));
  ScrollBar1->setSingleStep(std::max(layout.smallChange, 1));
  ScrollBar1->setValue(std::clamp(position, 0, layout.scrollMax));
  // The slot that normally updates scrollPos is blocked here, so the value is copied by hand.
  // Otherwise the painting would go on from the old position.
  scrollPos = ScrollBar1->value();
}

// Needed whenever the line height may change, since it depends on the amplitude. The scroll
// position is kept and merely clamped to the new range. The area must already have been set by
// FormShow.
void TAnalysECG1Form::LayoutLines() {
  if (!surface || !entry) return;
  const SweepLayout layout = LayoutSweepLines(entry->GetSignal(0)->samples, surface->PixPerCM_Y, surface->AmpRatio,
                                              surface->Grid->RowPitch, areaBottom, areaRight, DisplayPoints());
  baselines = layout.baselines;
  lineCount = static_cast<int>(baselines.size());
  SetScrollRange(layout, scrollPos);
}

void TAnalysECG1Form::ApplySpeed() {
  if (!surface || !entry) return;
  // Position and point count must be read before PrepareCurves, which replaces the display
  // samples. ScrollAfterSpeedChange needs the counts from both sides of the change.
  const int position = scrollPos;
  const int before = DisplayPoints();
  PrepareCurves();
  const int after = DisplayPoints();
  SweepLayout layout;
  // The lines stay where they are when the speed changes; only the scroll range and the position
  // are worked out again for the new point count.
  layout.baselines = baselines;
  SweepScrollRange(layout, areaRight, after);
  SetScrollRange(layout, ScrollAfterSpeedChange(position, sampleCount, before, after, areaRight, lineCount,
                                                layout.scrollMax));
  PaintBox1->Invalidate();
}

int TAnalysECG1Form::KmvBottom() const {
  // The bottom of the amplitude-down button, in the paint box's rows.
  return SBDown->mapTo(this, QPoint(0, SBDown->height() - 1)).y() - PaintBox1->mapTo(this, QPoint(0, 0)).y();
}

void TAnalysECG1Form::PaintBox1Paint() {
  if (!surface || surface->Curves.empty() || baselines.empty()) return;
  // Display samples divided by this give pixels. At amplitude 10 and 40 pixels per cm it is 40000
  // / (10 x 4 x 40) = 25, so a sample of 1000 rises 40 pixels. That equals the height passed to
  // KMV below, 10 x 40 x 0.1. DrawWaveMarks must use the same formula for its marks to sit on the
  // curve.
  const float divisor = 40000.0f / (static_cast<float>(surface->CurrentAmplitude()) * 4.0f * surface->PixPerCM_Y);
  // Copying the grid first wipes the previous frame. The wave marks come next, so the curve is
  // drawn over the filled text boxes and not hidden by them. The measuring line is painted last,
  // after the finished picture has reached the paint box.
  surface->Grid->CopyTo(surface->Picture);
  const bool labels = Labels->isChecked();
  if (labels && entry->analysisKind == 0) DrawWaveMarks();
  surface->KMV->Draw(surface->Picture, areaRight - 7, KmvBottom(),
                     static_cast<int>(static_cast<float>(surface->CurrentAmplitude()) * surface->PixPerCM_Y * 0.1f));
  TCurve* c = surface->Curves[0];
  surface->DrawSweepCurve(c, scrollPos, static_cast<int>(c->DisplaySignal.samples.size()), areaLeft, areaRight - 8,
                          baselines, divisor, labels ? displayMarks.get() : nullptr);
  surface->PaintTo(PaintBox1);
  measuring->Paint();
}

// Draws the amplitude at each visible T peak and an arrow at each R peak whose flag2 is 1. Other
// kinds of points, and points without a value, are skipped.
void TAnalysECG1Form::DrawWaveMarks() {
  if (!displayMarks || baselines.empty()) return;
  const std::vector<std::int32_t>& points = surface->Curves[0]->DisplaySignal.samples;
  const float divisor = 40000.0f / (static_cast<float>(surface->CurrentAmplitude()) * 4.0f * surface->PixPerCM_Y);
  // Must match the limits that PaintBox1Paint gives to DrawSweepCurve. With another width the
  // marks would fold to the next line at a different point than the curve.
  const int lineWidth = (areaRight - 8) - areaLeft;
  // A paint device accepts one active painter at a time. This one ends when the method returns,
  // before the rest of the frame is drawn into the same picture.
  QPainter p(surface->Picture);
  QPen dotted(Qt::black, 1, Qt::DotLine);
  const QColor background = QColorOf(surface->BgndColor);
  QFont plain = font();
  plain.setPointSize(6);
  QFont bold = plain;
  bold.setBold(true);
  QFont arrows = font();
  arrows.setPointSize(10);
  arrows.setBold(true);
  for (const auto& complex : displayMarks->Complexes) {
    for (const RefPoint& r : complex) {
      if (r.kind != RP_TPeak && !(r.kind == RP_RPeak && r.flag2 == 1)) continue;
      if (r.value == NotDefined) continue;
      SweepPlace place;
      // This also guards the access to points below: a position it accepts is not left of the
      // scroll position and is less than the number of points.
      if (!PlaceOnSweep(r.position, scrollPos, lineWidth, lineCount, static_cast<int>(points.size()), place)) continue;
      // Screen rows grow downwards, so a positive sample is subtracted from the baseline.
      const int y0 = baselines[static_cast<std::size_t>(place.line)] -
                     TMainECGForm8::RoundToInt(static_cast<float>(points[static_cast<std::size_t>(r.position)]) / divisor);
      const int x = areaLeft + place.offset;
      if (r.kind == RP_TPeak) {
        p.setFont(r.flag1 ? bold : plain);
        const QFontMetrics fm(p.font(), surface->Picture);
        const QString text = MicrovoltsText(r.value);
        const AmplitudeLabel label =
            PlaceAmplitudeLabel(x, y0, r.value, fm.horizontalAdvance(text), fm.boundingRect(QLatin1Char('W')).height(),
                                areaLeft, areaRight - 8);
        p.setPen(dotted);
        p.drawLine(label.lineLeft, label.lineY, label.lineRight, label.lineY);
        p.fillRect(label.textBox, background);
        p.setPen(Qt::black);
        p.drawText(label.textBox, Qt::AlignLeft | Qt::AlignVCenter, label.text);
      } else {
        // The marked R complex: an arrow onto the peak, from above for a
        // positive R, from below for a negative one.
        p.setFont(arrows);
        const QFontMetrics fm(arrows, surface->Picture);
        const int h = fm.boundingRect(QLatin1Char('W')).height();
        const int half = std::max(fm.horizontalAdvance(QLatin1Char('W')) / 4, 2);
        // The arrow's tip stays 2 pixels off the curve and its body points away from the peak. For
        // a positive R at y0 = 200 with h = 10 and half = 3, the tip is at 198, the head ends at
        // 194 and the shaft runs on to 188. A negative R mirrors this below the curve.
        const bool down = r.value > 0;
        const int tip = down ? y0 - 2 : y0 + 2;
        const int tail = down ? tip - h : tip + h;
        const int headEnd = down ? tip - half - 1 : tip + half + 1;
        p.setPen(QPen(Qt::black, 1));
        p.drawLine(x, headEnd, x, tail);
        p.setBrush(Qt::black);
        p.drawPolygon(QPolygon({QPoint(x, tip), QPoint(x - half, headEnd), QPoint(x + half, headEnd)}));
        p.setBrush(Qt::NoBrush);
      }
    }
  }
}

// CBSpeedChange calls this directly, and a direct call is not stopped by a disabled action, so the
// state is tested here. The index is moved first because SelectSpeed takes it from the box, and
// ApplySpeed then rebuilds the curve at the new speed.
void TAnalysECG1Form::FastExecute() {
  if (!Fast->isEnabled() || CBSpeed->currentIndex() >= CBSpeed->count() - 1) return;
  CBSpeed->setCurrentIndex(CBSpeed->currentIndex() + 1);
  surface->SelectSpeed(CBSpeed->currentIndex(), Fast, Slow);
  ApplySpeed();
}

void TAnalysECG1Form::SlowExecute() {
  if (!Slow->isEnabled() || CBSpeed->currentIndex() <= 0) return;
  CBSpeed->setCurrentIndex(CBSpeed->currentIndex() - 1);
  surface->SelectSpeed(CBSpeed->currentIndex(), Fast, Slow);
  ApplySpeed();
}

void TAnalysECG1Form::CBSpeedChange(int index) {
  // The step before the chosen one and one step on: the speed commands keep
  // the left edge of the record, whatever the distance.
  if (index > surface->SpeedIndex()) {
    CBSpeed->setCurrentIndex(index - 1);
    FastExecute();
  } else if (index < surface->SpeedIndex()) {
    CBSpeed->setCurrentIndex(index + 1);
    SlowExecute();
  }
  // Brings the box back to the surface's actual speed if the step above was refused.
  CBSpeed->setCurrentIndex(surface->SpeedIndex());
}

// The amplitude list runs the other way from the speed list: a step up lowers the index. The lines
// are laid out again because their height follows the amplitude.
void TAnalysECG1Form::AmpUpExecute() {
  if (!AmpUp->isEnabled() || CBAmplitude->currentIndex() <= 0) return;
  CBAmplitude->setCurrentIndex(CBAmplitude->currentIndex() - 1);
  surface->SelectAmplitude(CBAmplitude->currentIndex(), AmpUp, AmpDown);
  LayoutLines();
  PaintBox1->Invalidate();
}

void TAnalysECG1Form::AmpDownExecute() {
  if (!AmpDown->isEnabled() || CBAmplitude->currentIndex() >= CBAmplitude->count() - 1) return;
  CBAmplitude->setCurrentIndex(CBAmplitude->currentIndex() + 1);
  surface->SelectAmplitude(CBAmplitude->currentIndex(), AmpUp, AmpDown);
  LayoutLines();
  PaintBox1->Invalidate();
}

void TAnalysECG1Form::CBAmplitudeChange(int index) {
  if (index == surface->AmplitudeIndex()) return;
  surface->SelectAmplitude(index, AmpUp, AmpDown);
  PaintBox1->Invalidate();
}

void TAnalysECG1Form::GridExecute() {
  surface->Grid->Visible = Grid->isChecked();
  // Painting merely copies the grid, so the grid has to be redrawn with its new visibility before
  // the repaint.
  surface->Grid->Draw();
  PaintBox1->Invalidate();
}

void TAnalysECG1Form::LabelsExecute() {
  surface->LabelsVisible = Labels->isChecked();
  PaintBox1->Invalidate();
}

// Sets the bar and leaves the rest to its valueChanged slot, which updates scrollPos and repaints.
// At either end the value does not change and nothing happens.
void TAnalysECG1Form::ScrollTo(int position) {
  position = std::clamp(position, ScrollBar1->minimum(), ScrollBar1->maximum());
  ScrollBar1->setValue(position);
}

void TAnalysECG1Form::wheelEvent(QWheelEvent* event) {
  // The step is 10 points per wheel event, whatever the size of the turn. Turning towards the user
  // moves forward in the record, and a purely horizontal turn has no effect.
  if (event->angleDelta().y() < 0) ScrollTo(scrollPos + kWheelStep);
  else if (event->angleDelta().y() > 0) ScrollTo(scrollPos - kWheelStep);
}

// --- Commands ----------------------------------------------------------------------

void TAnalysECG1Form::StoreSigns() {
  // Starts from the first lead's word so that its other bits survive, replaces the three sign
  // bits, and writes the same word to the entry's signal for each curve.
  int word = entry->GetSignal(0)->status;
  word = SetStatusBit(word, 3, CheckBox1->isChecked());
  word = SetStatusBit(word, 4, CheckBox2->isChecked());
  word = SetStatusBit(word, 5, CheckBox3->isChecked());
  for (int i = 0; i < static_cast<int>(surface->Curves.size()); ++i) entry->GetSignal(i)->status = word;
}

// Clearing the opposite box calls this method again before setChecked returns. The inner call
// finds its own box unchecked, so it goes no deeper and measures; the outer call then measures
// too, with the boxes in the same state.
void TAnalysECG1Form::SignClicked(QCheckBox* box, QCheckBox* other) {
  if (signsLoading_) return;
  // Fibrillation and flutter exclude each other; clearing the other box
  // measures with the signs as they then stand.
  if (other && box->isChecked() && other->isChecked()) other->setChecked(false);
  CheckBox1Click();
}

// The signs are stored first so that the examination passed to Measure already carries them.
// ShowLeadExecute comes afterwards because the display marks have to be converted again from the
// new measurement.
void TAnalysECG1Form::CheckBox1Click() {
  StoreSigns();
  Measure(1);
  ShowLeadExecute();
  PaintBox1->Invalidate();
  SaveToArc->setEnabled(true);
}

void TAnalysECG1Form::ShowPatientExecute() {
  // Copied before the dialog opens, since the form works on the examination itself; the comparison
  // afterwards shows whether the title needs renewing.
  const std::string name = exam->patient.name;
  // setDown changes only the look of the button and emits no click. It stays pressed while the
  // modal form is open; the other commands that open a form do the same.
  SBPatient->setDown(true);
  bool changed = false;
  const int r = ShowPatDataForm(this, exam, false, changed);
  SBPatient->setDown(false);
  patientChanged = changed;
  if (r != mrOk) return;
  if (exam->patient.name != name) SetCaption();
  if (patientChanged) SaveToArc->setEnabled(true);
}

void TAnalysECG1Form::ShowInitDataExecute() {
  SBInitData->setDown(true);
  bool changed = false;
  const int r = ShowExamDataForm(this, exam, false, changed);
  SBInitData->setDown(false);
  if (r == mrOk && changed) SaveToArc->setEnabled(true);
}

void TAnalysECG1Form::ShowConclusionExecute() {
  SBConclusion->setDown(true);
  bool changed = false;
  RunConclusionForm(this, entry, changed);
  SBConclusion->setDown(false);
  StatusBar1->clearMessage();
  // An examination that is not stored has saving enabled from the start, so only a stored one
  // needs it switched on here.
  if (exam->state == StateStored && changed) SaveToArc->setEnabled(true);
}

void TAnalysECG1Form::ChartsExecute() {
  SBCharts->setDown(true);
  RunChartsForm(this, exam, entryIndex, surface, false);
  SBCharts->setDown(false);
}

void TAnalysECG1Form::PrintExecute() {
  SBPrint->setDown(true);
  // The measured complexes go along with the speed and amplitude indexes set in FormCreate. The
  // handlers let the print form operate this window while it is open.
  RunPrint1Form(this, exam, entryIndex, surface, complexes.data(), measureResult, measureDone, complexesSpeedIndex,
                complexesAmplitudeIndex, printHandlers_.get());
  SBPrint->setDown(false);
  StatusBar1->clearMessage();
}

void TAnalysECG1Form::ServiceExecute() {
  if (!SetupDlg) return;
  SBService->setDown(true);
  // The current screen settings are written before the dialog opens and read back only after OK,
  // so cancelling leaves the surface as it was.
  surface->SaveSettings();
  SetupDlg->adjustSize();
  PlaceWithinScreen(SetupDlg, AvailableAreaOf(SetupDlg).center() - SetupDlg->rect().center(), SetupDlg->size());
  if (SetupDlg->ShowModal(this) == mrOk) {
    surface->LoadSettings();
    // displayMarks took its colour when it was created and does not follow the surface, so a new
    // label colour has to be passed on.
    if (displayMarks) displayMarks->Color = surface->LabelsColor;
  }
  SBService->setDown(false);
  PaintBox1->Invalidate();
}

// Returns true only if the archive added or modified the examination. OKExecute depends on this to
// decide whether the window may close.
bool TAnalysECG1Form::SaveToArcExecute() {
  setProperty("helpContext", kSaveHelpContext);
  // The command stays enabled until the archive holds the examination, so
  // that a failed save is offered again and OK still asks.
  const ArchiveSaveResult r = SaveToArchive(this, *exam, entryIndex, patientChanged);
  if (r != ArchiveSaveResult::Added && r != ArchiveSaveResult::Modified) return false;
  // Stored: a later save modifies it, and OK deletes no patient.
  exam->state = StateStored;
  SaveToArc->setEnabled(false);
  return true;
}

void TAnalysECG1Form::OKExecute() {
  // Unsaved work is offered for saving; a save that did not happen keeps the window.
  if (SaveToArc->isEnabled() && AskToSaveUnsavedChanges() && !SaveToArcExecute()) return;
  // Reached with this state only if the new recording was not stored, because a successful save
  // sets StateStored. The patient entered for it is then removed if nothing else belongs to him.
  if (exam->state == StateRecordedNew && Z8DataModule) {
    const Patient patient = exam->patient;
    // Repeats only when the connection was lost and has been restored. Success, a connection that
    // stays lost and other errors, which are shown first, leave the loop, and the window closes.
    for (;;) {
      try {
        Z8DataModule->DeletePatientIfEmpty(patient);
      } catch (const std::exception& e) {
        // "Повтор" that connected again deletes him then: the window closes,
        // nothing would offer it later.
        if (TellServerLost(e)) {
          if (Z8DataModule->Connected()) continue;
        } else {
          const ErrorTexts texts = ErrorTextsOf(e);
          ReviewMessageDlg(this, texts.text, mtError, 0, mbOK, texts.detail);
        }
      }
      break;
    }
  }
  QDialog::done(mrOk);
}

// Closes without asking about unsaved changes, unlike OKExecute.
void TAnalysECG1Form::EscapeExecute() { QDialog::done(mrCancel); }

// QDialog calls this for its own ways of closing, such as a close event. Sending them through
// EscapeExecute makes exec return mrCancel for these as well.
void TAnalysECG1Form::reject() { EscapeExecute(); }

// --- Mouse ---------------------------------------------------------------------------

bool TAnalysECG1Form::eventFilter(QObject* watched, QEvent* e) {
  // The return value decides whether the paint box still receives the event: true ends its
  // handling here.
  if (watched == PaintBox1) return recordMouse->Event(e);
  return QDialog::eventFilter(watched, e);
}

void TAnalysECG1Form::mousePressEvent(QMouseEvent* event) {
  // Reached by presses that no child widget accepted. If a measuring line was showing, its text in
  // the status bar goes with it.
  if (measuring->Hide()) StatusBar1->clearMessage();
  QDialog::mousePressEvent(event);
}

void TAnalysECG1Form::keyPressEvent(QKeyEvent* event) {
  // Enter and Esc belong to the window's actions, not to the dialog's defaults.
  if (event->key() == Qt::Key_Escape) {
    Escape->trigger();
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    OK->trigger();
    return;
  }
  QDialog::keyPressEvent(event);
}

int RunAnalysECG1Form(QWidget* owner, Examination* exam, int entryIndex, TSigScreen* surface) {
  // The form lives on the stack, so its destructor has saved the label setting and refreshed the
  // archive lists before the caller receives the result. The examination keeps the changes made in
  // the window even when the result is mrCancel.
  TAnalysECG1Form form(owner, exam, entryIndex, surface);
  return form.exec();
}
