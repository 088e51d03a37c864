/*
 * Plays stored raw lead samples through the recording filter chain and sweeps the resulting traces
 * over a paint box until the operator accepts or cancels. Construction makes the actions, then the
 * widgets, then the sweep state; the first show queues FormShow, which resets the playback, reads
 * the samples and starts the timer. Each tick sends the window a batch event, and WMEcgSamples
 * filters one sample of every curve at a time and draws columns as their time comes. A column is
 * composed in a three-pixel strip and copied to the canvas, while its points are kept for full
 * repaints. Both ways out pass through done() and FormClose. The examination and the surface are
 * used here but not owned.
 */
#include "recording/inputecg12.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <functional>

#include "app/application.h"
#include "app/formtexts.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/restext.h"
#include "app/windowplacement.h"
#include "archive/derivedleads.h"
#include "model/examination.h"
#include "platform/affinity.h"
#include "platform/regreader.h"
#include "recording/ecgsamples.h"
#include "recording/electrodes.h"
#include "recording/filterchain.h"
#include "recording/paintbox.h"
#include "recording/programpictures.h"
#include "recording/sigscreen.h"
#include "resources/formtextids_recording.h"
#include "resources/z8res.h"

namespace {

constexpr int kInputEcg12HelpContext = 102400;
constexpr int kElectrodesHelpContext = 102300;
// The settling phase runs the chain over positions 0 .. 500.
constexpr int kSettlePositions = 500;
constexpr int kDesignWidth = 694;
constexpr int kDesignHeight = 546;

// Built on first use, so it may be called at any time during start-up. An empty string means that
// no override is set.
QString& FolderOverride() {
  static QString folder;
  return folder;
}

// Files of the "ECG12" folder by lead system, in reading order.
const std::vector<QString>& FilesOf(char leadSystem) {
  // The position in a list is the file index that LeadOfFile turns into a lead number, so
  // reordering or inserting a name sends samples to other leads. A lead system other than 'S' and
  // 'A' gets the empty list, which LoadSamples treats as failure.
  static const std::vector<QString> standard{"1", "2", "V1", "V2", "V3", "V4", "V5", "V6"};
  static const std::vector<QString> additional{"D", "A", "Ab", "Li"};
  static const std::vector<QString> none;
  return leadSystem == 'S' ? standard : (leadSystem == 'A' ? additional : none);
}

// The lead number file i fills.
int LeadOfFile(char leadSystem, int i) { return i < 2 ? i : (leadSystem == 'S' ? i + 4 : i + 1); }

QString Key(const char* name) { return QString::fromUtf8(name); }

// Pixels of an RGB32 image addressed by column and row without a detach
// check per row: the sweep touches thousands of pixels per column.
struct Pixels {
  // bits() detaches the image once, here. The pointer holds while the image is neither reallocated
  // nor shared again, so build this just before use and don't keep it. The stride is in pixels,
  // hence the division by four bytes.
  explicit Pixels(QImage* image)
      : base(reinterpret_cast<QRgb*>(image->bits())), stride(image->bytesPerLine() / 4) {}
  // No bounds check: callers clip x and y themselves. The row is widened before the multiplication
  // so that the offset can't overflow an int.
  QRgb& operator()(int x, int y) const { return base[static_cast<std::ptrdiff_t>(y) * stride + x]; }
  QRgb* base;
  int stride;
};

}  // namespace

// Reads up to `count` samples of four bytes, lowest byte first, and returns how many were stored.
// The vector isn't grown: the caller sizes it beforehand. A failed read gives no data and so
// returns 0.
qint64 ReadRawSamples(QIODevice& file, std::vector<std::int32_t>& samples, qint64 count) {
  const QByteArray data = file.read(count * 4);
  const auto* b = reinterpret_cast<const unsigned char*>(data.constData());
  // Counts whole samples: ten bytes give two, and the two bytes left over are dropped.
  const qint64 got = std::min<qint64>(data.size() / 4, static_cast<qint64>(samples.size()));
  // Putting each value together from its bytes makes the result independent of the machine's byte
  // order. Bytes 10 27 00 00 (hex) give 10000, and four FF bytes give -1.
  for (qint64 s = 0; s < got; ++s)
    samples[static_cast<std::size_t>(s)] = static_cast<std::int32_t>(
        std::uint32_t(b[4 * s]) | (std::uint32_t(b[4 * s + 1]) << 8) | (std::uint32_t(b[4 * s + 2]) << 16) |
        (std::uint32_t(b[4 * s + 3]) << 24));
  return got;
}

// Gives the value to draw for a column whose time is `sweepTime`, when `position` is the newest
// filtered sample. The position must lie inside `q`. The cubic reaches back three samples, so the
// first three positions use the sample itself.
std::int32_t SweepDisplayValue(const std::vector<std::int32_t>& q, int position, float sweepTime, bool nearStart) {
  if (nearStart || position < 3) return q[static_cast<std::size_t>(position)];
  // The column's time falls between the samples at position - 1 and
  // position: a cubic through the last four filtered values, at s in (0, 1].
  const double s = static_cast<double>(sweepTime) - (position - 1);
  const double a = q[static_cast<std::size_t>(position - 3)], b = q[static_cast<std::size_t>(position - 2)];
  const double c = q[static_cast<std::size_t>(position - 1)], d = q[static_cast<std::size_t>(position)];
  const double f = s + 2.0;  // points at 0, 1, 2, 3
  // The four weights add up to 1, so a level signal stays level: at f = 2.5 they are 0.0625,
  // -0.3125, 0.9375 and 0.3125. At f = 3 the first three vanish and the result is exactly the
  // newest sample.
  const double v = -a * (f - 1) * (f - 2) * (f - 3) / 6 + b * f * (f - 2) * (f - 3) / 2 -
                   c * f * (f - 1) * (f - 3) / 2 + d * f * (f - 1) * (f - 2) / 6;
  return RoundHalfAway(v);
}

// The override wins while it is set; otherwise the folder lies beside the program. Either way the
// path is absolute, which LoadSamples relies on when it opens the files.
QString ECG12Folder() {
  if (!FolderOverride().isEmpty()) return FolderOverride();
  return QFileInfo(ProgramFolder() + QStringLiteral("/ECG12")).absoluteFilePath();
}

// An empty argument removes the override. A relative path is resolved now, against the directory
// current at the call, so a later change of directory doesn't move it.
void SetECG12FolderOverride(const QString& folder) {
  FolderOverride() = folder.isEmpty() ? QString() : QFileInfo(folder).absoluteFilePath();
}

TRecordingFilterChain& TInputECG12Form::FilterChain() {
  // One state per lead for the whole run: a new playback meets the state the
  // last one left, and the settling phase runs before anything is drawn.
  static TRecordingFilterChain chain(12);
  return chain;
}

// These wrappers go straight to FilterChain(), while WMEcgSamples asks the virtual Chain(), which
// the single-lead screen overrides. The baseline stage is the one that takes the form's current k.
float TInputECG12Form::RemoveBaseline(int channel, float x) { return FilterChain().RemoveBaseline(channel, x, k); }
float TInputECG12Form::LowPass(int channel, float x) { return FilterChain().LowPass(channel, x); }
float TInputECG12Form::Cancel50Hz(int channel, float x) { return FilterChain().Cancel50Hz(channel, x); }
float TInputECG12Form::Cancel35Hz(int channel, float x) { return FilterChain().Cancel35Hz(channel, x); }
float TInputECG12Form::RemoveDrift(int channel, float x) { return FilterChain().RemoveDrift(channel, x); }

// Works on entry 0. The name becomes the object name, and FormCreate and FormClose append that to
// the registry path, so renaming it would leave stored settings behind.
TInputECG12Form::TInputECG12Form(QWidget* owner, Examination* exam, TSigScreen* surface)
    : TInputECG12Form(owner, exam, surface, 0, QStringLiteral("InputECG12Form")) {}

TInputECG12Form::TInputECG12Form(QWidget* owner, Examination* exam_, TSigScreen* surface_, int entryIndex,
                                 const QString& name)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint),
      surface(surface_),
      exam(exam_),
      entry(exam_ ? exam_->Entry(static_cast<std::size_t>(entryIndex)) : nullptr) {
  setObjectName(name);
  setProperty("helpContext", kInputEcg12HelpContext);
  // The order matters: the menus and buttons take the actions as they are built, and FormCreate
  // measures and fills the widgets.
  BuildActions();
  BuildComponents();
  // FormCreate calls the virtual LayoutSweep. From this constructor the call reaches this class's
  // version even while a derived screen is being built, so a derived class has to do its own
  // layout later.
  FormCreate();
}

// Covers a window destroyed without done(). The flag keeps the settings from being written and the
// device from being closed a second time.
TInputECG12Form::~TInputECG12Form() {
  if (!closed_) FormClose();
}

void TInputECG12Form::BuildActions() {
  // Each action carries the same hint as tool tip and status tip; an empty key leaves it without a
  // shortcut.
  auto make = [this](int caption, int hint, const QKeySequence& key, bool checkable) {
    auto* a = new QAction(FormStr(caption), this);
    a->setToolTip(FormStr(hint));
    a->setStatusTip(FormStr(hint));
    a->setCheckable(checkable);
    a->setProperty("helpContext", kInputEcg12HelpContext);
    if (!key.isEmpty()) a->setShortcut(key);
    a->setShortcutContext(Qt::WindowShortcut);
    // A window shortcut works through a widget that holds the action, so each one is added to the
    // form itself, not just to a menu.
    addAction(a);
    return a;
  };
  using namespace FormText::Recording;
  InputECG = make(ActInputECG, ActInputECGHint, QKeySequence(Qt::Key_Return), false);
  // The main Enter key and the one on the number pad are different key codes. This call replaces
  // the single shortcut that make() has set.
  InputECG->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
  Pause = make(ActPause, ActPauseHint, {}, true);
  CancelECG = make(ActCancelECG, ActCancelECGHint, QKeySequence(Qt::Key_Escape), false);
  AmpUp = make(ActAmpUp, ActAmpUpHint, QKeySequence(Qt::Key_Up), false);
  AmpDown = make(ActAmpDown, ActAmpDownHint, QKeySequence(Qt::Key_Down), false);
  Fast = make(ActFast, ActFastHint, QKeySequence(Qt::Key_Right), false);
  Slow = make(ActSlow, ActSlowHint, QKeySequence(Qt::Key_Left), false);
  F50 = make(ActF50, ActF50Hint, {}, true);
  F35 = make(ActF35, ActF35Hint, {}, true);
  F032 = make(ActF032, ActF032Hint, {}, true);
  Grid = make(ActGrid, ActGridHint, {}, true);
  Electrodes = make(MenuElectrodes, MenuElectrodesHint, {}, false);
  Electrodes->setProperty("helpContext", kElectrodesHelpContext);
  HelpHint = make(FormText::Recording::HelpHint, HelpHintHint, QKeySequence(Qt::Key_F1), false);
  HelpContents = make(FormText::Recording::HelpContents, HelpContentsHint, {}, false);

  // Pause and the three filter actions have no handler: WMEcgSamples reads their checked state at
  // every batch. This lambda calls a virtual method, so the single-lead screen's own
  // InputECGExecute answers the same action.
  connect(InputECG, &QAction::triggered, this, [this] { InputECGExecute(); });
  connect(CancelECG, &QAction::triggered, this, [this] { CancelECGExecute(); });
  // The amplitude list runs from the largest to the smallest, so "up" means a lower index.
  // Changing the combo's index is all that is needed: its signal calls ApplyAmplitude. At the end
  // of the list nothing happens.
  connect(AmpUp, &QAction::triggered, this, [this] {
    if (AmpCombo->currentIndex() > 0) AmpCombo->setCurrentIndex(AmpCombo->currentIndex() - 1);
  });
  connect(AmpDown, &QAction::triggered, this, [this] {
    if (AmpCombo->currentIndex() < AmpCombo->count() - 1) AmpCombo->setCurrentIndex(AmpCombo->currentIndex() + 1);
  });
  // The speeds are listed in rising order, the opposite of the amplitudes, so "fast" means a
  // higher index.
  connect(Fast, &QAction::triggered, this, [this] {
    if (SpeedCombo->currentIndex() < SpeedCombo->count() - 1) SpeedCombo->setCurrentIndex(SpeedCombo->currentIndex() + 1);
  });
  connect(Slow, &QAction::triggered, this, [this] {
    if (SpeedCombo->currentIndex() > 0) SpeedCombo->setCurrentIndex(SpeedCombo->currentIndex() - 1);
  });
  connect(Grid, &QAction::triggered, this, [this] { GridExecute(); });
  connect(Electrodes, &QAction::triggered, this, [this] { RunElectrodesForm(ElectrodesForm, exam); });
  connect(HelpHint, &QAction::triggered, this, [] {
    if (MainECGForm8) MainECGForm8->ShowHelpTopic(QStringLiteral("IDH_ECGRegistration"));
  });
  connect(HelpContents, &QAction::triggered, this, [] {
    if (MainECGForm8) MainECGForm8->ShowHelpContents();
  });
}

namespace {

// The owner-drawn status panel with the electrodes and their marks.
class ElectrodePanel : public QWidget {
 public:
  // The panel keeps just a callback, so the drawing stays in the form, which knows the lead system
  // and holds the mark picture.
  ElectrodePanel(std::function<void(QPainter&, const QRect&)> draw, QWidget* parent)
      : QWidget(parent), draw_(std::move(draw)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    draw_(p, rect());
  }

 private:
  std::function<void(QPainter&, const QRect&)> draw_;
};

// SP_CustomBase serves as "no icon given" and makes a text button. The buttons refuse the focus,
// so that a click doesn't take the arrow and Enter keys away from the window.
QToolButton* ToolButton(QWidget* parent, QAction* action, const QString& name, QStyle::StandardPixmap icon = QStyle::SP_CustomBase) {
  auto* b = new QToolButton(parent);
  b->setObjectName(name);
  b->setDefaultAction(action);
  b->setFocusPolicy(Qt::NoFocus);
  b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  if (icon != QStyle::SP_CustomBase) {
    b->setIcon(parent->style()->standardIcon(icon));
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
  } else {
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
  }
  return b;
}

}  // namespace

// Lays out the menu on top, lead names and paint box over the progress bar on the left, tools on
// the right and the status bar below. It needs the actions and must not depend on H or the
// baselines, which are set later by LayoutSweep.
void TInputECG12Form::BuildComponents() {
  using namespace FormText::Recording;
  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(0, 0, 0, 0);
  top->setSpacing(0);

  MainMenu1 = new QMenuBar(this);
  QMenu* record = MainMenu1->addMenu(FormStr(MenuRecord));
  record->addAction(InputECG);
  record->addAction(Pause);
  record->addAction(CancelECG);
  QMenu* view = MainMenu1->addMenu(FormStr(MenuView));
  for (QAction* a : {AmpUp, AmpDown, Fast, Slow}) view->addAction(a);
  view->addSeparator();
  for (QAction* a : {F50, F35, F032}) view->addAction(a);
  view->addSeparator();
  view->addAction(Grid);
  MainMenu1->addAction(Electrodes);
  QMenu* help = MainMenu1->addMenu(FormStr(MenuHelp));
  help->addAction(HelpHint);
  help->addAction(HelpContents);
  top->setMenuBar(MainMenu1);

  auto* middle = new QHBoxLayout;
  middle->setSpacing(0);
  top->addLayout(middle, 1);

  auto* leftAndPaint = new QVBoxLayout;
  leftAndPaint->setSpacing(0);
  middle->addLayout(leftAndPaint, 1);
  auto* rows = new QHBoxLayout;
  rows->setSpacing(0);
  leftAndPaint->addLayout(rows, 1);

  LeadPanel = new QWidget(this);
  LeadPanel->setObjectName(QStringLiteral("LeadPanel"));
  LeadPanel->setFixedWidth(29);
  LeadPanel->setMouseTracking(true);
  LeadPanel->installEventFilter(this);
  rows->addWidget(LeadPanel);
  static const char* const designCaptions[12] = {"I", "II", "III", "avR", "avL", "avF",
                                                 "V1", "V2", "V3", "V4", "V5", "V6"};
  static const char* const designNames[12] = {"Lead1", "Lead2", "Lead3", "LeadavR", "LeadavL", "LeadavF",
                                              "LeadV1", "LeadV2", "LeadV3", "LeadV4", "LeadV5", "LeadV6"};
  // The Tag counts from 1, not 0. The label table filled below and the drag callback in
  // LeadLabelEvent both subtract 1 to reach the curve.
  for (int t = 1; t <= 12; ++t) {
    auto* label = new QLabel(QString::fromLatin1(designCaptions[t - 1]), LeadPanel);
    label->setObjectName(QString::fromLatin1(designNames[t - 1]));
    label->setProperty("Tag", t);
    label->setAlignment(Qt::AlignCenter);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // One pixel in from either side of the 29-pixel panel. Row 0 is provisional: LayoutSweep moves
    // the label to its curve's baseline.
    label->setGeometry(1, 0, 27, label->sizeHint().height());
    label->setToolTip(FormStr(LeadLabelHint));
    label->setMouseTracking(true);
    label->installEventFilter(this);
  }

  PaintBox1 = new TPaintBox(this);
  PaintBox1->setObjectName(QStringLiteral("PaintBox1"));
  PaintBox1->setToolTip(FormStr(PaintBoxHint));
  PaintBox1->setMouseTracking(true);
  // Mouse and resize events of the paint box go through eventFilter, which has to cope with a
  // resize that comes before the sweep strip exists.
  PaintBox1->installEventFilter(this);
  PaintBox1->setFocusPolicy(Qt::StrongFocus);
  PaintBox1->OnPaint = [this] { PaintBox1Paint(); };
  rows->addWidget(PaintBox1, 1);

  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setMaximumHeight(16);
  leftAndPaint->addWidget(ProgressBar1);

  ToolBar1 = new QWidget(this);
  ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
  ToolBar1->setMinimumWidth(87);
  ToolBar1->setAutoFillBackground(true);
  // The wallpaper, unless the tool bar is black.
  if (ToolBar1->palette().color(QPalette::Window) != Qt::black) {
    const QPixmap wallpaper = ProgramBitmap(ResStr(Z8res::_Background));
    if (!wallpaper.isNull()) {
      QPalette palette = ToolBar1->palette();
      palette.setBrush(QPalette::Window, QBrush(wallpaper));
      ToolBar1->setPalette(palette);
    }
  }
  middle->addWidget(ToolBar1);
  auto* tools = new QVBoxLayout(ToolBar1);
  tools->setContentsMargins(3, 3, 3, 3);
  tools->setSpacing(2);

  SBOK = ToolButton(ToolBar1, InputECG, QStringLiteral("SBOK"));
  SBSettl = new QToolButton(ToolBar1);
  SBSettl->setObjectName(QStringLiteral("SBSettl"));
  SBSettl->setText(FormStr(SettleButton));
  SBSettl->setToolTip(FormStr(SettleHint));
  SBSettl->setStatusTip(FormStr(SettleHint));
  SBSettl->setFocusPolicy(Qt::NoFocus);
  SBSettl->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // While the button is down the chain runs with the same k as in the settling phase and with
  // `hold` set; releasing it returns to the playback value. The chain sees the change with the
  // next sample.
  connect(SBSettl, &QToolButton::pressed, this, [this] {
    k = 0.9f;
    hold = true;
  });
  connect(SBSettl, &QToolButton::released, this, [this] {
    k = 0.9997f;
    hold = false;
  });
  SBPause = ToolButton(ToolBar1, Pause, QStringLiteral("SBPause"), QStyle::SP_MediaPause);
  SBCancel = ToolButton(ToolBar1, CancelECG, QStringLiteral("SBCancel"));

  auto combo = [this](int hint, std::initializer_list<int> items, const QString& name) {
    auto* c = new QComboBox(ToolBar1);
    c->setObjectName(name);
    for (int id : items) c->addItem(FormStr(id));
    c->setToolTip(FormStr(hint));
    c->setStatusTip(FormStr(hint));
    c->setFocusPolicy(Qt::NoFocus);
    return c;
  };
  // The item order must match the surface's amplitude index, because the combo's index is handed
  // to SelectAmplitude as it is. The speed list below is bound to SelectSpeed in the same way.
  AmpCombo = combo(AmplitudeHint, {Amp40, Amp20, Amp15, Amp10, Amp5}, QStringLiteral("AmpCombo"));
  SBAmpUp = ToolButton(ToolBar1, AmpUp, QStringLiteral("SBAmpUp"), QStyle::SP_ArrowUp);
  SBAmpDown = ToolButton(ToolBar1, AmpDown, QStringLiteral("SBAmpDown"), QStyle::SP_ArrowDown);
  SpeedCombo = combo(SpeedHint, {Speed12, Speed25, Speed50, Speed100, Speed200}, QStringLiteral("SpeedCombo"));
  SBFast = ToolButton(ToolBar1, Fast, QStringLiteral("SBFast"), QStyle::SP_ArrowRight);
  SBSlow = ToolButton(ToolBar1, Slow, QStringLiteral("SBSlow"), QStyle::SP_ArrowLeft);
  // Holding one of these down keeps stepping through the list; the actions stop by themselves at
  // either end.
  for (QToolButton* b : {SBAmpUp, SBAmpDown, SBFast, SBSlow}) {
    b->setAutoRepeat(true);
  }
  SBF50 = ToolButton(ToolBar1, F50, QStringLiteral("SBF50"));
  SBF35 = ToolButton(ToolBar1, F35, QStringLiteral("SBF35"));
  SBF032 = ToolButton(ToolBar1, F032, QStringLiteral("SBF032"));
  SBGrid = ToolButton(ToolBar1, Grid, QStringLiteral("SBGrid"));
  // The buttons show the short captions; the menus the actions' full ones.
  F50->setIconText(FormStr(F50Button));
  F35->setIconText(FormStr(F35Button));
  F032->setIconText(FormStr(F032Button));

  SignsGroup = new QGroupBox(FormStr(FormText::Recording::SignsGroup), ToolBar1);
  SignsGroup->setObjectName(QStringLiteral("SignsGroup"));
  SignsGroup->setToolTip(FormStr(SignsHint));
  SignsGroup->setStatusTip(FormStr(SignsHint));
  auto* signs = new QVBoxLayout(SignsGroup);
  signs->setContentsMargins(4, 2, 2, 2);
  auto check = [this](int caption, int hint, const QString& name) {
    auto* c = new QCheckBox(FormStr(caption), SignsGroup);
    c->setObjectName(name);
    c->setToolTip(FormStr(hint));
    c->setStatusTip(FormStr(hint));
    c->setFocusPolicy(Qt::NoFocus);
    return c;
  };
  CBPacemaker = check(Pacemaker, PacemakerHint, QStringLiteral("CBPacemaker"));
  CBFibrillation = check(AtrialFibrillation, AtrialFibrillationHint, QStringLiteral("CBFibrillation"));
  CBFlutter = check(AtrialFlutter, AtrialFlutterHint, QStringLiteral("CBFlutter"));
  for (QCheckBox* c : {CBPacemaker, CBFibrillation, CBFlutter}) signs->addWidget(c);
  // The two signs exclude each other, though both may be off. Clearing the other box raises its
  // own signal with `on` false, which does nothing, so the pair can't call each other endlessly.
  connect(CBFibrillation, &QCheckBox::toggled, this, [this](bool on) {
    if (on) CBFlutter->setChecked(false);
  });
  connect(CBFlutter, &QCheckBox::toggled, this, [this](bool on) {
    if (on) CBFibrillation->setChecked(false);
  });

  for (QWidget* w : std::initializer_list<QWidget*>{SBOK, SBSettl, SBPause, SBCancel, AmpCombo, SBAmpUp, SBAmpDown,
                                                   SpeedCombo, SBFast, SBSlow, SBF50, SBF35, SBF032, SBGrid, SignsGroup})
    tools->addWidget(w);
  tools->addStretch(1);

  // Connected after the lists are filled, since the first item added to an empty combo becomes
  // current and would raise the signal. The comparison skips a choice the surface already has.
  connect(SpeedCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index != surface->SpeedIndex()) ApplySpeed(index);
  });
  connect(AmpCombo, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index != surface->AmplitudeIndex()) ApplyAmplitude(index);
  });

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setSizeGripEnabled(false);
  StatusPanel0 = new QLabel(StatusBar1);
  StatusPanel0->setMinimumWidth(100);
  StatusPanel1 = new ElectrodePanel([this](QPainter& p, const QRect& r) { StatusBar1DrawPanel(p, r); }, StatusBar1);
  StatusBar1->addWidget(StatusPanel0, 1);
  StatusBar1->addPermanentWidget(StatusPanel1);
  top->addWidget(StatusBar1);
  // Every hint goes to the status bar's first panel.
  for (QWidget* w : findChildren<QWidget*>())
    if (w->statusTip().isEmpty() && !w->toolTip().isEmpty()) w->setStatusTip(w->toolTip());

  // Labels are stored by Tag rather than by the order in which they are found: Tag 1 goes to index
  // 0 and Tag 12 to index 11.
  for (QLabel* label : LeadPanel->findChildren<QLabel*>()) {
    const int t = label->property("Tag").toInt();
    if (t >= 1 && t <= 12) leadLabels[static_cast<std::size_t>(t - 1)] = label;
  }
}

void TInputECG12Form::FormCreate() {
  if (MainECGForm8) MainECGForm8->RemoveMoveSize(this);
  // Samples per second, so one position is one millisecond in WMEcgSamples.
  samplingRate = 1000;
  // A first value; FormShow takes the length again before it loads anything.
  N = entry ? static_cast<int>(entry->GetSignal(0)->samples.size()) : 0;
  // The screen's available area, frame and all; the design size stays the
  // least, which a screen smaller than it cannot hold whole.
  setWindowState(Qt::WindowNoState);
  PlaceOverScreen(this);
  setMinimumSize(kDesignWidth, kDesignHeight);
  layout()->activate();

  // Must come before the sliders below, which take their height from H. The strip doesn't exist
  // yet on this call, so LayoutSweep leaves out the column rebuild.
  LayoutSweep();
  const TColor bgnd = surface ? surface->BgndColor : 0xDDFFFD;
  // Three columns wide: 0 is the column just passed, 1 the one being drawn, 2 the one ahead with
  // the cursor. The one-pixel sliders are ready-made backgrounds copied into it.
  sweepStrip = std::make_unique<TSlider>(bgnd, 3, H, psSolid);
  bgColumn = std::make_unique<TSlider>(bgnd, 1, H, psSolid);
  gridDotColumn = std::make_unique<TSlider>(bgnd, 1, H, psSolid);
  gridLineColumn = std::make_unique<TSlider>(surface ? surface->Grid->GridColor : 0x7DA8FF, 1, H, psSolid);
  greenMark = ProgramBitmap(QStringLiteral("GREEN_LED"));

  Timer1 = new QTimer(this);
  // Ten samples per 10 ms tick at 1000 samples a second is real time. A late or lost tick slows
  // the playback down but skips no samples.
  Timer1->setInterval(10);
  Timer1->setTimerType(Qt::PreciseTimer);
  connect(Timer1, &QTimer::timeout, this, [this] { PlaybackTimer(); });

  // Both mains and tremor filters are on whenever the screen opens; what was
  // stored is read all the same and written back at closing.
  const TRegReader reg(Key(Z8res::_MainKey) + objectName());
  F50->setChecked(reg.ReadBool(Key(Z8res::_KeyF50), false));
  F35->setChecked(reg.ReadBool(Key(Z8res::_KeyF35), false));
  F50->setChecked(true);
  F35->setChecked(true);
  F032->setChecked(false);

  const QFontMetrics fm(StatusBar1->font());
  StatusBar1->setFixedHeight(std::max(fm.height(), 9) + 8);
  const int w = fm.horizontalAdvance(QStringLiteral("C6"));
  const int count = exam && exam->leadSystem != 'S' ? 6 : 10;
  // Must leave room for what StatusBar1DrawPanel draws. If "C6" is 16 pixels wide, ten electrodes
  // get 10 * 41 + 30 + 16 + 3 = 459 pixels, and the last mark starts at 431.
  StatusPanel1->setFixedWidth(count * (2 * w + 9) + 3 * count + w + 3);
}

void TInputECG12Form::LayoutSweep() {
  // The paint box's own columns and rows: its left edge is column 0, so the
  // sweep starts at x0 = -1 and column -1 is never stored or read.
  x0 = -1;
  // sweepEnd - x0 equals the paint box width, and H below its height. FormShow and eventFilter
  // compare against exactly these to see that the layout is out of date.
  sweepEnd = x0 + PaintBox1->width();
  paintBoxTop = 0;
  H = paintBoxTop + PaintBox1->height();
  if (!surface) return;
  surface->SetSize(PaintBox1->width(), PaintBox1->height());
  baselines.clear();
  // A baseline is kept as a fraction of the height and rounded to a row: 0.25 of 405 rows is
  // 101.25, so row 101.
  for (TCurve* c : surface->Curves) baselines.push_back(static_cast<int>(H * c->Baseline + 0.5f));
  for (TLabels* l : surface->Labels) l->Complexes.clear();
  // The cursor's height follows the box: 560 rows give 25. Multiplying first keeps the precision;
  // a box of fewer than 23 rows gives 0.
  surface->Slider->Rebuild(surface->Slider->Color, 1, PaintBox1->height() * 5 / 112, psSolid);
  if (sweepStrip) {
    sweepStrip->Rebuild(surface->BgndColor, 3, H, psSolid);
    RebuildColumns();
  }
  // There are twelve labels, so further curves go without one. Each label is centred on its
  // baseline.
  for (int i = 0; i < static_cast<int>(baselines.size()) && i < 12; ++i) {
    QLabel* label = leadLabels[static_cast<std::size_t>(i)];
    label->move(label->x(), baselines[static_cast<std::size_t>(i)] - label->height() / 2);
  }
}

void TInputECG12Form::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // A window gets a show event every time it reappears; the recording must be loaded and started
  // on the first one only.
  if (shown_) return;
  shown_ = true;
  // After the window is on the screen, so that its messages have a parent to sit on.
  QTimer::singleShot(0, this, [this] { FormShow(); });
}

bool TInputECG12Form::event(QEvent* e) {
  // The event is handled at once and carries just a count: samples to play, or a negative number
  // for a lost connection.
  if (e->type() == WMEcgSamplesEvent::EventType()) {
    WMEcgSamples(static_cast<WMEcgSamplesEvent*>(e)->count);
    return true;
  }
  // Qt passes hover hints up to the window, which shows them here and stops them. The empty tip
  // sent when the mouse leaves clears the panel.
  if (e->type() == QEvent::StatusTip) {
    StatusPanel0->setText(static_cast<QStatusTipEvent*>(e)->tip());
    return true;
  }
  return QDialog::event(e);
}

void TInputECG12Form::FormShow() {
  // Without a surface or an entry the window stays open but idle, as the timer isn't started.
  if (!surface || !entry) return;
  const QString name = QString::fromStdString(exam->patient.name);
  setWindowTitle(ResStr(Z8res::_RecordECG) + (name.isEmpty() ? ResStr(Z8res::_IsNotDefined) : name));
  const int curves = static_cast<int>(surface->Curves.size());
  if (exam->leadSystem == 'S' || exam->leadSystem == 'A')
    for (int i = 0; i < curves; ++i) surface->SetCurveName(i, QString::fromLatin1(LeadName(exam->leadSystem, i)));
  // The constructor laid the sweep out before the window was shown, so the paint box may have
  // another size by now.
  if (PaintBox1->height() != H || PaintBox1->width() != sweepEnd - x0) LayoutSweep();
  for (int i = 0; i < curves && i < 12; ++i) {
    QLabel* label = leadLabels[static_cast<std::size_t>(i)];
    label->move(label->x(), baselines[static_cast<std::size_t>(i)] - label->height() / 2);
    label->setToolTip(leadLabels[0]->toolTip());
    label->setText(surface->GetCurveName(i));
  }
  ShowSurfaceSettings();
  surface->SetCurveColor(surface->ECGColor);

  ProgressBar1->setValue(0);
  position = 0;
  sweepTime = 0;
  sweepX = x0;
  firstPassDone = false;
  settled = 0;
  hold = false;
  // The faster settling value; WMEcgSamples switches to 0.9997 once the settling positions have
  // been run.
  k = 0.9f;
  // The recording's length as the entry holds it now: the leads are loaded
  // and played over exactly these samples.
  N = static_cast<int>(entry->GetSignal(0)->samples.size());
  // Both signals need N elements because the sweep writes by index without growing them. resize()
  // puts the end mark into added elements and leaves existing ones alone.
  for (TCurve* c : surface->Curves) {
    c->DisplaySignal.samples.resize(static_cast<std::size_t>(N), kEndOfPoints);
    c->SourceSignal.samples.resize(static_cast<std::size_t>(N), kEndOfPoints);
  }
  // The signs come from lead 0, as InputECGExecute writes the same word to every lead. If both
  // atrial bits are set, flutter wins, because checking it second clears fibrillation.
  const int status = entry->GetSignal(0)->status;
  CBPacemaker->setChecked(status & StatusPacemaker);
  CBFibrillation->setChecked(status & StatusAtrialFibrillation);
  CBFlutter->setChecked(status & StatusAtrialFlutter);
  RebuildColumns();
  PaintBox1->Invalidate();

  // The settling phase reads 501 samples of every lead: a shorter recording
  // (or none) is not played at all.
  if (N <= kSettlePositions) {
    ShowReadMessage(FormStr(FormText::Recording::ShortRecording).arg(kSettlePositions + 1));
    return;
  }
  // Order matters: derived leads are computed from complete samples, `loaded` then lets the
  // recording be accepted, and the timer comes last. After a failed load the timer stays stopped
  // and the screen waits for the operator.
  if (LoadSamples()) {
    CalcDerivedLeads(exam);
    loaded = true;
    Timer1->start();
  }
}

void TInputECG12Form::ShowSurfaceSettings() {
  // Signals are blocked so that showing the surface's own setting isn't taken for the operator's
  // choice. SelectSpeed and SelectAmplitude are then called directly with the step actions.
  SpeedCombo->blockSignals(true);
  SpeedCombo->setCurrentIndex(surface->SpeedIndex());
  SpeedCombo->blockSignals(false);
  surface->SelectSpeed(surface->SpeedIndex(), Fast, Slow);
  AmpCombo->blockSignals(true);
  AmpCombo->setCurrentIndex(surface->AmplitudeIndex());
  AmpCombo->blockSignals(false);
  surface->SelectAmplitude(surface->AmplitudeIndex(), AmpUp, AmpDown);
  Grid->setChecked(surface->Grid->Visible);
}

void TInputECG12Form::ShowReadMessage(const QString& text) {
  QMessageBox box(QMessageBox::Warning, ResStr(Z8res::_ReadECG), text, QMessageBox::Ok, this);
  box.exec();
}

QString TInputECG12Form::LeadTitle(int lead) const {
  // Lead systems without curve names of their own are named by lead number.
  return QString::fromLatin1(LeadName(exam ? exam->leadSystem : 'S', lead));
}

// Returns true when every file gave N samples. On failure `failedLead` names the lead that
// InputECGExecute will refuse the recording for.
bool TInputECG12Form::LoadSamples() {
  const std::vector<QString>& files = FilesOf(exam->leadSystem);
  const QString folder = ECG12Folder();
  // An unknown lead system fails without a message here; the refusal comes when the operator tries
  // to accept.
  if (files.empty()) {
    failedLead = LeadTitle(0);
    return false;
  }
  if (!QFileInfo(folder).isDir()) {
    failedLead = LeadTitle(0);
    // The user has to find the folder by hand: both written whole, the platform's way.
    ShowReadMessage(FormStr(FormText::Recording::MissingFolder)
                        .arg(QDir::toNativeSeparators(folder),
                             QDir::toNativeSeparators(folder + QLatin1Char('/') + files.front())));
    return false;
  }
  // Every file is opened before a lead is touched: a missing one leaves the
  // entry as it was, its recording length included, so the screen can be
  // shown again once the files are back.
  std::vector<std::unique_ptr<QFile>> opened;
  for (const QString& name : files) {
    // Paths stay absolute: the current directory is never changed.
    auto file = std::make_unique<QFile>(folder + QLatin1Char('/') + name);
    if (!file->open(QIODevice::ReadOnly)) {
      // The file that failed hasn't been added yet, so the number of opened files is its index.
      failedLead = LeadTitle(LeadOfFile(exam->leadSystem, static_cast<int>(opened.size())));
      ShowReadMessage(ResStr(Z8res::_CannotOpenFile) + name);
      return false;
    }
    opened.push_back(std::move(file));
  }
  // Clears the lead of every curve, those without a file too, so that samples of an earlier
  // recording can't pass the length check in IncompleteLead.
  for (int i = 0; i < static_cast<int>(surface->Curves.size()); ++i) entry->GetSignal(i)->samples.clear();
  for (std::size_t i = 0; i < files.size(); ++i) {
    // For 'S', file 2 ("V1") fills lead 6 and file 7 ("V6") lead 11; leads 2 to 5 have no file.
    // For 'A', file 2 ("Ab") fills lead 3 and lead 2 has none.
    const int lead = LeadOfFile(exam->leadSystem, static_cast<int>(i));
    std::vector<std::int32_t>& samples = entry->GetSignal(lead)->samples;
    // ReadRawSamples stores no more than the vector holds, so it must have its full length first.
    // A file longer than N is accepted and its rest ignored; a shorter one fails the load with
    // zeros at the end.
    samples.assign(static_cast<std::size_t>(N), 0);
    if (ReadRawSamples(*opened[i], samples, N) < N) {
      failedLead = LeadTitle(lead);
      ShowReadMessage(FormatRes(ResStr(Z8res::_CannotReadECG), {static_cast<long long>(N), files[i]}));
      return false;
    }
  }
  return true;
}

void TInputECG12Form::RebuildColumns() {
  const TColor bgnd = surface->BgndColor;
  bgColumn->Rebuild(bgnd, 1, H, psSolid);
  gridDotColumn->Rebuild(bgnd, 1, H, psSolid);
  gridLineColumn->Rebuild(surface->Grid->GridColor, 1, H, psSolid);
  // A pitch under one pixel draws no dots, which also keeps a zero pitch from looping without end.
  const float r = surface->Grid->RowPitch;
  if (r >= 1.0f) {
    const QRgb dot = QRgbOf(surface->Grid->GridColor);
    const Pixels column(gridDotColumn->Picture);
    for (float y = 0.0f; y < static_cast<float>(H); y += r) {
      // Rounding each sum, not the pitch, keeps the dots from drifting: a pitch of 3.78 gives rows
      // 0, 4, 8, 11. Rounding up can land on row H itself, hence the test below.
      const int row = static_cast<int>(y + 0.5f);
      if (row < H) column(0, row) = dot;
    }
  }
  if (sweepStrip->Height != H) sweepStrip->Rebuild(bgnd, 3, H, psSolid);
  // The next DrawColumn copies strip column 1 into column 0, so it has to hold the new background
  // rather than the old colours. The clamp covers a sweep standing at column -1.
  FillColumn(1, std::max(sweepX, 0));
  FillColumn(2, std::max(sweepX, 0) + 1);
}

void TInputECG12Form::PlaybackTimer() {
  // processEvents below can deliver the next timeout while this one is still running; the flag
  // drops it instead of nesting batches.
  if (inTimer_) return;
  inTimer_ = true;
  // User actions take effect between two batches of samples.
  QCoreApplication::processEvents();
  // Tested after the events have run, because one of them may have accepted, cancelled or closed
  // the recording.
  if (Timer1->isActive() && !closed_) {
    WMEcgSamplesEvent message(10);
    QCoreApplication::sendEvent(this, &message);
  }
  inTimer_ = false;
}

void TInputECG12Form::WMEcgSamples(int n) {
  // The batch is dropped before anything advances, so playback goes on from the same sample when
  // the pause ends.
  if (Pause->isChecked()) return;
  // A negative count reports a lost connection: the device is stopped and closed, the operator is
  // told, and the screen leaves as if cancelled.
  if (n < 0) {
    if (MainECGForm8 && MainECGForm8->currentDevice) {
      MainECGForm8->currentDevice->Stop();
      MainECGForm8->currentDevice->Close();
    }
    if (MainECGForm8)
      MainECGForm8->ShowMessageDlg(ResStr(Z8res::_NoConnection), mtWarning, 0, mbOK);
    else
      QMessageBox(QMessageBox::Warning, ApplicationTitle(), ResStr(Z8res::_NoConnection), QMessageBox::Ok, this).exec();
    SBCancel->click();
    return;
  }
  if (!surface || !entry || N <= kSettlePositions) return;
  const int curves = std::min<int>(static_cast<int>(surface->Curves.size()), 12);
  TRecordingFilterChain& chain = Chain();
  // Read once per batch. Nothing in the loop below handles user events, so the settings can't
  // change between two of its samples.
  const bool f50 = F50->isChecked(), f35 = F35->isChecked(), f032 = F032->isChecked();
  for (int rep = 0; rep < n; ++rep) {
    for (int i = 0; i < curves; ++i) {
      const std::vector<std::int32_t>& raw = entry->GetSignal(i)->samples;
      // A lead that was not loaded reads as zero, never past its end.
      const float x = position < static_cast<int>(raw.size()) ? static_cast<float>(raw[static_cast<std::size_t>(position)]) : 0.0f;
      // Every curve is filtered for every sample, whether or not a column falls due, because the
      // chain carries state from one sample to the next.
      const float e = chain.Run(i, x, k, f50, f35, f032, hold);
      // Stored without the current amplitude; DrawColumn applies AmpRatio when drawing, so
      // changing the amplitude needs no second filtering.
      surface->Curves[static_cast<std::size_t>(i)]->SourceSignal.samples[static_cast<std::size_t>(position)] =
          TRecordingFilterChain::PixelsAt40(e, surface->PixPerCM_Y);
    }
    // Nothing is drawn while settling. After position 500 has been run, the playback starts over
    // at 0 with the filters warmed up and k at its slow value: 501 samples, about half a second.
    if (settled == 0) {
      if (position >= kSettlePositions) {
        position = 0;
        settled = 1;
        k = 0.9997f;
      } else {
        ++position;
      }
      continue;
    }
    // Time of the sample in milliseconds. The division is an integer one, so it is exact for rates
    // that divide 1000; at 1000 it gives the position itself.
    const int t = position * (1000 / samplingRate);
    // Milliseconds per column: a speed of 25 with 40 pixels per centimetre gives 10000 / 25 / 40 =
    // 10, one column every ten samples. It is computed for each sample, so a new speed counts from
    // the next one.
    const float e = 10000.0f / surface->CurrentSpeed() / surface->PixPerCM_X;
    // A loop, since a column may take less than a sample: at 0.5 ms two fall due per sample. It
    // leaves sweepTime beyond t, which keeps the next column between the last two samples.
    while (sweepTime <= static_cast<float>(t)) {
      SweepColumn();
      sweepTime += e;
    }
    ++position;
    // The product is formed in 64 bits, as position * 100 would overflow an int beyond some 21
    // million samples. After the first pass the bar stays full.
    if (!firstPassDone) ProgressBar1->setValue(static_cast<int>(static_cast<long long>(position) * 100 / N));
    // The recording repeats. Sweep time restarts with the position because both count from the
    // first sample, but sweepX is left alone, so the trace continues at the column it had reached.
    if (position >= N) {
      position = 0;
      sweepTime = 0;
      firstPassDone = true;
    }
  }
  if (!dirty_.isEmpty()) {
    PaintBox1->CanvasChanged(dirty_);
    dirty_ = QRect();
  }
}

// With a box 600 wide, sweepEnd is 599 and the wrap comes at 591. Column 590 is the last one
// drawn, and the sweep then returns to -1. The space on the right is kept for the calibration
// mark.
void TInputECG12Form::SweepColumn() {
  DrawColumn(sweepX);
  if (++sweepX >= sweepEnd - 8) sweepX = x0;
}

void TInputECG12Form::CopyStripColumn(int from, int to) {
  const Pixels s(sweepStrip->Picture);
  for (int y = 0; y < H; ++y) s(to, y) = s(from, y);
}

// Copies a one-pixel column into the strip, clipped at both ends: with top = -5 it starts at the
// source's row 5, and it stops at row H. A column wholly outside copies nothing.
void TInputECG12Form::BlitColumn(const TSlider& column, int stripColumn, int top) {
  const Pixels s(sweepStrip->Picture);
  const Pixels c(column.Picture);
  const int first = std::max(0, -top);
  const int last = std::min(column.Picture->height(), H - top);
  for (int y = first; y < last; ++y) s(stripColumn, top + y) = c(0, y);
}

// Puts plain background into a strip column: a grid line, grid dots, or the bare colour when the
// grid is hidden. An x outside the grid's table counts as having no line.
void TInputECG12Form::FillColumn(int stripColumn, int x) {
  const TSlider* c = bgColumn.get();
  if (surface->Grid->Visible) {
    const bool line = x >= 0 && x < static_cast<int>(surface->Grid->Columns.size()) &&
                      surface->Grid->Columns[static_cast<std::size_t>(x)];
    c = line ? gridLineColumn.get() : gridDotColumn.get();
  }
  BlitColumn(*c, stripColumn, 0);
}

void TInputECG12Form::DrawColumn(int x) {
  // The first column has no left neighbour. Copying strip column 1 here would carry the trace from
  // the right edge over to the left.
  if (x == x0)
    BlitColumn(surface->Grid->Visible ? *gridLineColumn : *bgColumn, 0, 0);
  else
    CopyStripColumn(1, 0);
  FillColumn(1, x);
  // Clean background one column ahead wipes the trace of the previous pass before the new one
  // reaches it.
  FillColumn(2, x + 1);
  TRaster raster(sweepStrip->Picture);
  const TSlider* cursor = surface->Slider;
  const int curves = std::min<int>(static_cast<int>(surface->Curves.size()), 12);
  for (int j = 0; j < curves; ++j) {
    TCurve* curve = surface->Curves[static_cast<std::size_t>(j)];
    const int base = baselines[static_cast<std::size_t>(j)];
    // The cursor stands in the column ahead, centred on the baseline, and the next step paints
    // over it. It is left out in the last column before the wrap, where no next step would remove
    // it.
    if (x + 1 < sweepEnd - 8 && cursor->Picture) BlitColumn(*cursor, 2, base - cursor->Height / 2);
    // Column -1 has no display point, and neither do columns past N when the recording has fewer
    // samples than the box has columns. The cursor has already been drawn by then.
    if (x < 0 || x >= N) continue;
    const std::vector<std::int32_t>& q = curve->SourceSignal.samples;
    const std::int32_t value = SweepDisplayValue(q, position, sweepTime, x < x0 + 3);
    std::vector<std::int32_t>& display = curve->DisplaySignal.samples;
    // Kept by column so that PaintBox1Paint can redraw the page without running the filters again.
    display[static_cast<std::size_t>(x)] = value;
    // A segment needs a stored point on its left, so the first one runs from column 0 to column 1.
    // An end mark there breaks the line.
    if (x > x0 + 1) {
      const std::int32_t prev = display[static_cast<std::size_t>(x - 1)];
      if (prev == kEndOfPoints) continue;
      raster.SetPen(curve->Color);
      // Rows count downwards, so the value is subtracted: base 100, value 30 and ratio 0.5 give
      // row 85.
      raster.MoveTo(0, base - RoundHalfAway(static_cast<float>(prev) * surface->AmpRatio));
      raster.LineTo(1, base - RoundHalfAway(static_cast<float>(value) * surface->AmpRatio));
    }
  }
  // Column -1 just prepares the strip and isn't copied to the canvas. At column 0 the strip's left
  // column would fall on -1 and is skipped below.
  if (x > x0) {
    QImage& canvas = PaintBox1->Canvas();
    const int left = x - 1;
    // The canvas can differ in height from the strip, so the smaller of the two limits the copy.
    const int rows = std::min(H, canvas.height());
    const Pixels to(&canvas);
    const Pixels from(sweepStrip->Picture);
    for (int c = 0; c < 3; ++c) {
      const int col = left + c;
      if (col < 0 || col >= canvas.width()) continue;
      for (int y = 0; y < rows; ++y) to(col, y) = from(c, y);
    }
    // Shown once per batch of samples (WMEcgSamples), not per column.
    dirty_ |= QRect(left, 0, 3, rows);
  }
}

// The button and the box sit in different parents, so the point goes through their common window.
// The mark's foot thus lines up with the lower edge of the amplitude-down button.
int TInputECG12Form::KmvBottom() const {
  const QPoint bottom = SBAmpDown->mapTo(PaintBox1->window(), QPoint(0, SBAmpDown->height() - 1));
  const QPoint inBox = PaintBox1->mapFrom(PaintBox1->window(), bottom);
  return inBox.y();
}

void TInputECG12Form::PaintBox1Paint() {
  if (!surface) return;
  // The grid goes first, as it covers the whole picture; the calibration mark and the curves are
  // drawn over it.
  surface->Grid->CopyTo(surface->Picture);
  // The mark's height is the amplitude in millimetres turned into pixels: 10 at 40 pixels per
  // centimetre gives 40.
  surface->KMV->Draw(surface->Picture, sweepEnd - 7, KmvBottom(),
                     static_cast<int>(static_cast<float>(surface->CurrentAmplitude()) * surface->PixPerCM_Y * 0.1f));
  const int curves = std::min<int>(static_cast<int>(surface->Curves.size()), 12);
  for (int i = 0; i < curves; ++i) {
    TCurve* c = surface->Curves[static_cast<std::size_t>(i)];
    // The display points are indexed by paint-box column from column 0.
    c->XOffset = 0;
    const TLabels* marks = i < static_cast<int>(surface->Labels.size()) ? surface->Labels[static_cast<std::size_t>(i)] : nullptr;
    // The stored points don't include the amplitude, so the ratio is passed as its reciprocal.
    // Curves stop short of the calibration mark's column.
    surface->DrawCurve(c, 0, sweepEnd - 7, baselines[static_cast<std::size_t>(i)], 1.0f, 1.0f / surface->AmpRatio,
                       marks, 1);
  }
  surface->PaintTo(PaintBox1);
}

void TInputECG12Form::ApplySpeed(int index) {
  // Columns already swept aren't recomputed here; the new speed shows in those drawn from now on.
  surface->SelectSpeed(index, Fast, Slow);
  PaintBox1->Invalidate();
}

void TInputECG12Form::ApplyAmplitude(int index) {
  surface->SelectAmplitude(index, AmpUp, AmpDown);
  // The column pictures follow the surface's present row pitch and colours, so they are rebuilt
  // before the sweep uses them again. The repaint then scales the stored points anew.
  RebuildColumns();
  PaintBox1->Invalidate();
}

void TInputECG12Form::GridExecute() {
  surface->Grid->Visible = Grid->isChecked();
  surface->Grid->Draw();
  // The ready-made columns don't depend on whether the grid is shown; just the two strip columns
  // the next step builds on have to be refilled.
  FillColumn(1, std::max(sweepX, 0));
  FillColumn(2, std::max(sweepX, 0) + 1);
  PaintBox1->Invalidate();
}

// Gathers the filter and sign settings into the status word for each lead. FormShow reads back the
// three signs, not the filters.
int TInputECG12Form::ComposeOptionsWord() const {
  int word = 0;
  if (F50->isChecked()) word |= StatusMainsFilter;
  if (F35->isChecked()) word |= StatusTremorFilter;
  if (F032->isChecked()) word |= StatusDriftFilter;
  if (CBPacemaker->isChecked()) word |= StatusPacemaker;
  if (CBFibrillation->isChecked()) word |= StatusAtrialFibrillation;
  if (CBFlutter->isChecked()) word |= StatusAtrialFlutter;
  return word;
}

// Names the first lead that keeps the recording from being accepted; an empty string means there
// is no objection. A failed load is tested first because it names the exact lead.
QString TInputECG12Form::IncompleteLead() const {
  if (!failedLead.isEmpty()) return failedLead;
  if (!surface || !entry) return QString();
  // Nothing loaded (no file chosen, a recording too short to play): there is
  // no recording to accept, whatever the entry held before.
  if (!loaded) return LeadTitle(0);
  const int curves = static_cast<int>(surface->Curves.size());
  for (int i = 0; i < curves; ++i) {
    // Looked up with find, so the check itself adds no entry to the map.
    const auto it = entry->signals.find(i);
    if (N <= 0 || it == entry->signals.end() || static_cast<int>(it->second->samples.size()) < N)
      return LeadTitle(i);
  }
  return QString();
}

void TInputECG12Form::InputECGExecute() {
  if (!surface || !entry) return;
  // A recording whose files did not load is no recording: it is refused, and
  // the operator can still leave with "Отмена".
  const QString lead = IncompleteLead();
  if (!lead.isEmpty()) {
    const QString text = FormStr(FormText::Recording::EmptyLead).arg(lead);
    if (MainECGForm8)
      MainECGForm8->ShowMessageDlg(text, mtWarning, kInputEcg12HelpContext, mbOK);
    else
      QMessageBox(QMessageBox::Warning, ResStr(Z8res::_ReadECG), text, QMessageBox::Ok, this).exec();
    return;
  }
  const int word = ComposeOptionsWord();
  // Stopped before the leads are marked, so that no further batch is played while the recording is
  // being accepted.
  Timer1->stop();
  for (int i = 0; i < static_cast<int>(surface->Curves.size()); ++i) entry->GetSignal(i)->status = word;
  // Only an examination of a new patient changes state; any other keeps the one it has.
  if (exam->state == StateNewPatient) exam->state = StateRecordedNew;
  done(mrOk);
}

void TInputECG12Form::CancelECGExecute() {
  if (MainECGForm8 && MainECGForm8->currentDevice) MainECGForm8->currentDevice->Stop();
  done(mrCancel);
}

// QDialog sends Escape and the title bar's close button here, so they stop the device just like
// the cancel action.
void TInputECG12Form::reject() { CancelECGExecute(); }

// The common end of accepting and cancelling. FormClose runs first, while the window is still
// open, and the flag keeps the destructor from repeating it.
void TInputECG12Form::done(int r) {
  if (!closed_) FormClose();
  QDialog::done(r);
}

void TInputECG12Form::FormClose() {
  // Set before anything else, so that PlaybackTimer sends no more batches and a second close is
  // skipped.
  closed_ = true;
  if (MainECGForm8 && MainECGForm8->currentDevice) {
    MainECGForm8->currentDevice->Stop();
    MainECGForm8->currentDevice->Close();
  }
  {
    // The block ends the writer's life as soon as both values are handed over. The drift filter
    // isn't stored; it is off at each opening.
    TRegWriter reg(Key(Z8res::_MainKey) + objectName());
    reg.WriteBool(Key(Z8res::_KeyF50), F50->isChecked());
    reg.WriteBool(Key(Z8res::_KeyF35), F35->isChecked());
  }
  Timer1->stop();
  if (MainECGForm8 && MainECGForm8->processAffinityMask != z8::kUnknownAffinity)
    z8::SetProcessAffinityMask(MainECGForm8->processAffinityMask);
}

void TInputECG12Form::StatusBar1DrawPanel(QPainter& p, const QRect& rect) {
  static const char* const standard[] = {"R", "L", "F", "C1", "C2", "C3", "C4", "C5", "C6", "N"};
  static const char* const other[] = {"R", "L", "F", "C1", "C2", "N"};
  // Must choose as FormCreate does when it sets the panel's width: ten electrodes without an
  // examination or for 'S', six otherwise.
  const bool isStandard = !exam || exam->leadSystem == 'S';
  const int count = isStandard ? 10 : 6;
  const QFontMetrics fm(p.font());
  const int w = fm.horizontalAdvance(QStringLiteral("C6"));
  const int h = fm.height();
  const int textTop = rect.top() + (rect.height() - h) / 2;
  const int markTop = rect.top() + (rect.height() - 9) / 2;
  for (int i = 0; i < count; ++i) {
    const QString name = QString::fromLatin1(isStandard ? standard[i] : other[i]);
    // Names end at a common right edge so that the marks stand at even steps of 2 * w + 12. With w
    // = 16 the edges are 32, 76 and 120, each mark starting 3 pixels further on.
    const int right = rect.left() + 2 * w * (i + 1) + 12 * i;
    const int tw = fm.horizontalAdvance(name);
    p.drawText(QRect(right - tw, textTop, tw, h), Qt::AlignCenter | Qt::TextSingleLine, name);
    p.drawPixmap(right + 3, markTop, greenMark);
  }
}

// Takes the keys that arrive as plain key presses instead of shortcuts. Left to QDialog, Enter and
// Escape would get its own default handling.
void TInputECG12Form::keyPressEvent(QKeyEvent* e) {
  QAction* action = nullptr;
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      action = InputECG;
      break;
    case Qt::Key_Escape:
      action = CancelECG;
      break;
    case Qt::Key_Up:
      action = AmpUp;
      break;
    case Qt::Key_Down:
      action = AmpDown;
      break;
    case Qt::Key_Right:
      action = Fast;
      break;
    case Qt::Key_Left:
      action = Slow;
      break;
    default:
      QDialog::keyPressEvent(e);
      return;
  }
  // The key is used up even when its action is disabled, so it isn't passed on to another handler.
  if (action->isEnabled()) action->trigger();
  e->accept();
}

bool TInputECG12Form::eventFilter(QObject* watched, QEvent* e) {
  if (watched == PaintBox1) {
    // Before FormCreate has made the strip there is nothing to lay out. Repeated events for an
    // unchanged size are ignored, since LayoutSweep also clears the marks.
    if (e->type() == QEvent::Resize && sweepStrip && (PaintBox1->height() != H || PaintBox1->width() != sweepEnd - x0)) {
      LayoutSweep();
      // In a narrower box the sweep may stand beyond the new wrap column, so it starts again from
      // the left.
      if (sweepX >= sweepEnd - 8) sweepX = x0;
    }
    return PaintBoxEvent(e);
  }
  if (auto* label = qobject_cast<QLabel*>(watched); label && label->parent() == LeadPanel)
    return LeadLabelEvent(label, e);
  // Over the bare panel the cursor goes back to normal after a label may have changed it.
  if (watched == LeadPanel && e->type() == QEvent::MouseMove) LeadPanel->unsetCursor();
  return QDialog::eventFilter(watched, e);
}

// Dragging with the left button changes the settings: right and left step the speed, down and up
// the amplitude. True means that the event goes no further.
bool TInputECG12Form::PaintBoxEvent(QEvent* e) {
  switch (e->type()) {
    case QEvent::MouseButtonPress: {
      auto* m = static_cast<QMouseEvent*>(e);
      if (m->button() != Qt::LeftButton) return false;
      dragStartX = static_cast<float>(m->position().x());
      dragStartY = static_cast<float>(m->position().y());
      scaling = true;
      PaintBox1->setCursor(Qt::SizeAllCursor);
      return true;
    }
    case QEvent::MouseMove: {
      auto* m = static_cast<QMouseEvent*>(e);
      if (!scaling || !(m->buttons() & Qt::LeftButton)) {
        PaintBox1->unsetCursor();
        return false;
      }
      const float x = static_cast<float>(m->position().x());
      const float y = static_cast<float>(m->position().y());
      bool stepped = false;
      // A step takes more than 40 pixels: from 100 the first comes at 141, the next at 182. One
      // move event makes at most one step per axis, however far the mouse jumped.
      if (x > dragStartX + 40) {
        if (Fast->isEnabled()) Fast->trigger();
        // Set even if the action is disabled, so the origin follows the mouse at the end of a list
        // and turning back takes effect after the usual distance.
        stepped = true;
      } else if (x < dragStartX - 40) {
        if (Slow->isEnabled()) Slow->trigger();
        stepped = true;
      }
      if (y > dragStartY + 40) {
        if (AmpDown->isEnabled()) AmpDown->trigger();
        stepped = true;
      } else if (y < dragStartY - 40) {
        if (AmpUp->isEnabled()) AmpUp->trigger();
        stepped = true;
      }
      if (stepped) {
        // Both origins move after a step on either axis, so distance gathered on the other axis
        // starts again from zero.
        dragStartX = x;
        dragStartY = y;
      }
      return true;
    }
    case QEvent::MouseButtonRelease:
      scaling = false;
      PaintBox1->unsetCursor();
      return false;
    default:
      return false;
  }
}

bool TInputECG12Form::LeadLabelEvent(QLabel* label, QEvent* e) {
  // The callback gets the label's Tag and its new row. The row is used at once, and the baseline
  // is also stored as a fraction of H, so LayoutSweep finds the matching row after a resize: 100
  // of 400 is kept as 0.25.
  return leadDrag.Event(label, e, LeadPanel, [this](int t, int row) {
    if (surface && t >= 1 && t <= static_cast<int>(baselines.size())) {
      baselines[static_cast<std::size_t>(t - 1)] = row;
      surface->Curves[static_cast<std::size_t>(t - 1)]->Baseline = H > 0 ? static_cast<float>(row) / H : 0.0f;
    }
    PaintBox1->Invalidate();
  });
}

int RunInputECG12Form(QWidget* owner, Examination* exam, TSigScreen* surface) {
  // Deleted on return even though it has an owner window; a destroyed child takes itself off its
  // parent's list, so it isn't deleted twice.
  auto form = std::make_unique<TInputECG12Form>(owner, exam, surface);
  return form->exec();
}
