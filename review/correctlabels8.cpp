/*
 * Lets the user correct, lead by lead, the P onset, P end, QRS onset and T end of an averaged
 * complex, and shows how far the P and QT durations spread across the leads. The surface's first
 * complex of marks is the source in samples, and a parallel display set holds the same marks in
 * pixels for drawing and hit testing. Cell steps, typed QT values, the move buttons and mouse
 * drags change the source marks, after which Repaint places the curves, recomputes the dispersions
 * and asks for a new picture. The tables report back through callbacks before a value is stored,
 * so a limit or a mark move happens on the way in. Source marks are edited in place, so closing
 * with anything but OK writes back the copy taken when the window was created.
 */
#include "review/correctlabels8.h"
#include "review/analysisparts.h"

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QTextEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/formtexts.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/restext.h"
#include "app/whatsthis.h"
#include "app/windowplacement.h"
#include "recording/paintbox.h"
#include "recording/programpictures.h"
#include "recording/sigscreen.h"
#include "resources/formtextids_correctlabels.h"
#include "resources/formtextids_recording.h"
#include "resources/formtextids_review.h"
#include "resources/z8res.h"

namespace {

constexpr int kCorrectLabelsHelpContext = 103500;
constexpr int kToolBarWidth = 240;
constexpr int kRowHeight = 20;

// Mark indexes in the first complex of a mark set.
constexpr int kPBeg = 0;
constexpr int kPEnd = 1;
constexpr int kQRSBeg = 2;
// The T end is the seventh point of a complex. MarkPosition answers NotDefined for a complex with
// fewer points, so such a lead simply has no QT.
constexpr int kTEnd = 6;
// The tick of a mark runs this many pixels down from its curve point.
constexpr int kTickPixels = 10;

// The limits of a corrected value, in ms.
constexpr int kPMin = 40;
// These limits clamp typed values and stop the step buttons, and the mouse code turns them into
// pixel ranges for a drag. A change here therefore affects all three ways of editing.
constexpr int kPMax = 200;
constexpr int kQTMin = 100;
constexpr int kQTMax = 800;
// From these dispersions on the memo turns red: P from 47 ms, QT above 70 ms.
constexpr int kPDispersionRed = 47;
constexpr int kQTDispersionNorm = 70;

// The bytes run blue, green, red from the top, so 0x0000FF is red and 0xFF0000 is blue, the
// reverse of the usual web notation.
constexpr TColor kRed = 0x0000FF;
constexpr TColor kBlue = 0xFF0000;
constexpr TColor kGray = 0x808080;
constexpr TColor kGreen = 0x008000;
// The colour a memo or cell takes for "the window's text colour".
constexpr TColor kWindowText = -1;

// The upper limit is applied last, so it wins if the limits are ever crossed. For the QT limits,
// 90 becomes 100 and 900 becomes 800.
int Clamp(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

// The status bar shows a hint on one line.
QString OneLine(QString text) { return text.replace(QLatin1Char('\n'), QLatin1Char(' ')).simplified(); }

// The default colour is read from the style's standard palette and not from the widget, because
// the widget's own palette may still hold the red or blue set by an earlier call.
void SetTextColor(QWidget* w, TColor color) {
  QPalette palette = w->palette();
  const QColor c = color == kWindowText ? w->style()->standardPalette().color(QPalette::Text) : QColorOf(color);
  palette.setColor(QPalette::Text, c);
  w->setPalette(palette);
}

}  // namespace

// ---------------------------------------------------------------------------
// TMarkTable

TMarkTable::TMarkTable(int valueTitle, QObject* parent) : QAbstractTableModel(parent), valueTitle_(valueTitle) {}

// The table is flat: a valid parent means a cell, and cells have no children, so both counts
// answer 0 for it.
int TMarkTable::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TMarkTable::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 2; }

// The display text replaces NotDefined by words, while the edit role hands out the raw number,
// sentinel included. Code that reads the edit role has to test for NotDefined itself.
QVariant TMarkTable::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Row& r = rows_[static_cast<std::size_t>(index.row())];
  if (role == Qt::DisplayRole) {
    if (index.column() == 0) return r.lead;
    return r.value == NotDefined ? ResStr(Z8res::_IsNotDefined) : QString::number(r.value);
  }
  if (role == Qt::EditRole && index.column() == 1) return r.value;
  if (role == Qt::TextAlignmentRole && index.column() == 0) return int(Qt::AlignCenter);
  return {};
}

QVariant TMarkTable::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return FormStr(section == 0 ? FormText::CorrectLabels::ColumnLead : valueTitle_);
}

Qt::ItemFlags TMarkTable::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (index.column() == 1) f |= Qt::ItemIsEditable;
  return f;
}

// Edits through the model take the same path as those of the spin boxes, so BeforePost can limit
// them too. True means the edit was accepted, not that the number was stored unchanged.
bool TMarkTable::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || index.column() != 1 || index.row() >= rowCount()) return false;
  Post(index.row(), value.toInt());
  return true;
}

void TMarkTable::Clear() {
  beginResetModel();
  rows_.clear();
  endResetModel();
}

// The begin and end calls must enclose the change to rows_, because attached views rely on them to
// keep their row count in step.
void TMarkTable::Append(const QString& lead, int value) {
  const int n = rowCount();
  beginInsertRows({}, n, n);
  rows_.push_back({lead, value});
  endInsertRows();
}

int TMarkTable::Value(int row) const {
  return row >= 0 && row < rowCount() ? rows_[static_cast<std::size_t>(row)].value : NotDefined;
}

// Every single-cell change passes through here. BeforePost receives the value by reference and may
// alter it, and while it runs the row still holds the old value. The signal is sent even if the
// number is the same, so the grid's spin box gets rewritten when a typed value was clamped back to
// what the cell already had.
void TMarkTable::Post(int row, int value) {
  if (row < 0 || row >= rowCount()) return;
  if (BeforePost) BeforePost(row, value);
  rows_[static_cast<std::size_t>(row)].value = value;
  Q_EMIT dataChanged(index(row, 1), index(row, 1));
}

// ---------------------------------------------------------------------------
// TMarkSpin

TMarkSpin::TMarkSpin(QWidget* parent) : QSpinBox(parent) {
  // The sentinel NotDefined is the top of the range, so the spin box can hold it as an ordinary
  // value. The real limits of P and QT are applied later, in BeforePost.
  setRange(0, NotDefined);
  // Without keyboard tracking the value changes only when the entry is finished. Otherwise the
  // first digit of 350 would be posted as 3 and clamped to 100 while the user is still typing.
  setKeyboardTracking(false);
  setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  setFrame(false);
  setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Unfinished or unusable text falls back to the last valid value and not to the nearest one, so
  // a half-typed word for the undefined state does not become a number.
  setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
  lineEdit()->installEventFilter(this);
}

// Reduces any step, also the larger one of the page keys, to one unit up or down, because the
// Pressed callback moves the mark by exactly one sample. If the callback refuses, the number stays
// as it is, and the cell and its mark do not drift apart.
void TMarkSpin::stepBy(int steps) {
  if (steps == 0) return;
  // A number typed and not yet posted is posted before the step is judged.
  interpretText();
  // The callback runs before the number changes. For QT 400 stepped up, it first moves the T end
  // to onset + 401; the spin box then posts 401, and TableQTBeforePost finds the mark already
  // there.
  if (Pressed && !Pressed(steps > 0)) return;
  QSpinBox::stepBy(steps > 0 ? 1 : -1);
}

// Recognises Left and Right at the stage where Qt asks the focused widget whether it wants a key
// for itself. The keypad flag is masked out so those arrows count too, while Shift or Ctrl with an
// arrow keeps its editing meaning.
bool TMarkSpin::IsSpeedKey(QEvent* e) {
  if (e->type() != QEvent::ShortcutOverride) return false;
  const auto* k = static_cast<QKeyEvent*>(e);
  return (k->key() == Qt::Key_Left || k->key() == Qt::Key_Right) &&
         (k->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

bool TMarkSpin::event(QEvent* e) {
  // Left and Right belong to the window's speed, as Up and Down to its
  // amplitude, also while a cell has the focus: the cell does not claim them.
  if (IsSpeedKey(e)) {
    // Leaving the event ignored tells Qt that the key is free for a shortcut, and returning true
    // keeps the base class from claiming it after all. Both halves are needed.
    e->ignore();
    return true;
  }
  return QSpinBox::event(e);
}

bool TMarkSpin::eventFilter(QObject* watched, QEvent* e) {
  // The inner line edit is a widget of its own that would claim the arrows for its text cursor, so
  // it gets the same treatment through the filter installed in the constructor.
  if (watched == lineEdit() && IsSpeedKey(e)) {
    e->ignore();
    return true;
  }
  return QSpinBox::eventFilter(watched, e);
}

QString TMarkSpin::textFromValue(int value) const {
  return value == NotDefined ? ResStr(Z8res::_IsNotDefined) : QString::number(value);
}

// The inverse of textFromValue: the words for the undefined state map back to the sentinel. Text
// that is no number would give 0, and validate is there to keep such text from being accepted.
int TMarkSpin::valueFromText(const QString& text) const {
  if (text.trimmed() == ResStr(Z8res::_IsNotDefined)) return NotDefined;
  return text.trimmed().toInt();
}

QValidator::State TMarkSpin::validate(QString& text, int& pos) const {
  const QString nd = ResStr(Z8res::_IsNotDefined);
  if (text == nd) return QValidator::Acceptable;
  // The beginning of the undefined text has to count as unfinished, or it could not be typed
  // letter by letter. Empty text is excluded because every string starts with it, and the base
  // class judges that case.
  if (!text.isEmpty() && nd.startsWith(text)) return QValidator::Intermediate;
  return QSpinBox::validate(text, pos);
}

// ---------------------------------------------------------------------------
// TMarkGrid

TMarkGrid::TMarkGrid(TMarkTable* table, int rows, QWidget* parent) : QTableView(parent), table_(table) {
  setModel(table);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setDefaultSectionSize(kRowHeight);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // The view opens no editors of its own, since BuildEditors puts a permanent spin box on each
  // value cell.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  QFont title = horizontalHeader()->font();
  title.setPointSize(8);
  horizontalHeader()->setFont(title);
  horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
  horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setMinimumSectionSize(26);
  setColumnWidth(0, 34);
  // Every row shows at once, without scrolling.
  setFixedHeight(horizontalHeader()->sizeHint().height() + kRowHeight * rows + 2 * frameWidth());
  // Whatever posts a value, be it a button, a drag or the spin box itself, the editor is rewritten
  // from the table through this connection.
  connect(table, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex& tl, const QModelIndex& br) {
    for (int r = tl.row(); r <= br.row(); ++r) SyncEditor(r);
  });
}

// Makes one spin box per existing row, so it has to run after the table has been filled. Old
// editors are released with deleteLater, which leaves them alive until control returns to the
// event loop.
void TMarkGrid::BuildEditors() {
  for (TMarkSpin* e : editors_) e->deleteLater();
  editors_.clear();
  for (int row = 0; row < table_->rowCount(); ++row) {
    auto* spin = new TMarkSpin(this);
    spin->setObjectName(QStringLiteral("Cell%1").arg(row));
    // With no callback set, a step is allowed.
    spin->Pressed = [this, row](bool up) { return EditButtonDown ? EditButtonDown(row, up) : true; };
    // The comparison avoids posting a value the table already has. The sync afterwards brings a
    // limited value back into the editor: 900 typed as a QT is stored as 800, and the cell then
    // reads 800.
    connect(spin, &QSpinBox::valueChanged, this, [this, row](int v) {
      if (v != table_->Value(row)) table_->Post(row, v);
      SyncEditor(row);
    });
    // A press may land on the spin box or on the line edit inside it, and neither reaches the
    // grid's own mousePressEvent. Filtering both lets a click on an editor select its lead.
    spin->installEventFilter(this);
    if (QLineEdit* edit = spin->findChild<QLineEdit*>()) edit->installEventFilter(this);
    setIndexWidget(table_->index(row, 1), spin);
    editors_.push_back(spin);
    SyncEditor(row);
  }
}

TMarkSpin* TMarkGrid::Editor(int row) const {
  return row >= 0 && row < static_cast<int>(editors_.size()) ? editors_[static_cast<std::size_t>(row)] : nullptr;
}

void TMarkGrid::GoToRow(int row) {
  if (row < 0 || row >= table_->rowCount()) return;
  setCurrentIndex(table_->index(row, 0));
  selectRow(row);
}

// Makes each editor take over text that was typed but not finished. A changed number then goes
// through valueChanged to Post, and for QT on to the T end mark.
void TMarkGrid::PostEdits() {
  for (TMarkSpin* e : editors_) e->interpretText();
}

void TMarkGrid::RefreshColors() {
  if (!CellColor) return;
  for (int row = 0; row < static_cast<int>(editors_.size()); ++row) SetTextColor(Editor(row), CellColor(row));
}

// Copies the table value into the editor with the signals blocked. Otherwise setValue would raise
// valueChanged, whose handler calls this method again.
void TMarkGrid::SyncEditor(int row) {
  TMarkSpin* spin = Editor(row);
  if (!spin) return;
  const QSignalBlocker block(spin);
  spin->setValue(table_->Value(row));
}

// Reports the row of a pressed editor and passes the event on, so the lead is selected first and
// the same click can still place the cursor or step the value.
bool TMarkGrid::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress && RowPressed) {
    for (int row = 0; row < static_cast<int>(editors_.size()); ++row) {
      TMarkSpin* spin = editors_[static_cast<std::size_t>(row)];
      if (watched == spin || watched->parent() == spin) {
        RowPressed(row);
        break;
      }
    }
  }
  return QTableView::eventFilter(watched, event);
}

// Handles presses that reach the grid itself, such as those on the lead names. A press below the
// last row gives an invalid index and selects nothing.
void TMarkGrid::mousePressEvent(QMouseEvent* event) {
  QTableView::mousePressEvent(event);
  const QModelIndex index = indexAt(event->position().toPoint());
  if (index.isValid() && RowPressed) RowPressed(index.row());
}

// ---------------------------------------------------------------------------
// TCorrectLabels8Form

TCorrectLabels8Form::TCorrectLabels8Form(QWidget* owner, Signal* complexes_, TSigScreen* surface_)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint),
      surface(surface_),
      complexes(complexes_) {
  setObjectName(QStringLiteral("CorrectLabels8Form"));
  setProperty("helpContext", kCorrectLabelsHelpContext);
  setWindowTitle(FormStr(FormText::CorrectLabels::Caption));
  // The order matters: the tool buttons are built around the actions, and FormCreate fills the
  // mark lists that FormShow later reads.
  BuildActions();
  BuildComponents();
  FormCreate();
}

TCorrectLabels8Form::~TCorrectLabels8Form() { FormDestroy(); }

void TCorrectLabels8Form::BuildActions() {
  auto make = [this](int caption, int hint, const QKeySequence& key) {
    auto* a = new QAction(FormStr(caption), this);
    a->setToolTip(FormStr(hint));
    a->setStatusTip(OneLine(FormStr(hint)));
    if (!key.isEmpty()) a->setShortcut(key);
    a->setShortcutContext(Qt::WindowShortcut);
    // An action's shortcut works only if the action belongs to a widget, so each one is added to
    // the window itself and not just to its button.
    addAction(a);
    return a;
  };
  using namespace FormText::CorrectLabels;
  namespace Rec = FormText::Recording;
  OK = make(ActOK, ActOKHint, QKeySequence(Qt::Key_Return));
  // Replaces the single shortcut set by make, so that both the main Enter key and the one on the
  // keypad confirm.
  OK->setShortcuts({QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)});
  Abort = make(ActAbort, ActAbortHint, QKeySequence(Qt::Key_Escape));
  AmpUp = make(Rec::ActAmpUp, Rec::ActAmpUpHint, QKeySequence(Qt::Key_Up));
  AmpDown = make(Rec::ActAmpDown, Rec::ActAmpDownHint, QKeySequence(Qt::Key_Down));
  Fast = make(Rec::ActFast, Rec::ActFastHint, QKeySequence(Qt::Key_Right));
  Slow = make(Rec::ActSlow, Rec::ActSlowHint, QKeySequence(Qt::Key_Left));
  Grid = make(FormText::Review::ActGrid, FormText::Review::ActGridHint, {});
  Grid->setCheckable(true);

  connect(OK, &QAction::triggered, this, [this] { OKExecute(); });
  connect(Abort, &QAction::triggered, this, [this] { AbortExecute(); });
  connect(AmpUp, &QAction::triggered, this, [this] { AmpUpExecute(); });
  connect(AmpDown, &QAction::triggered, this, [this] { AmpDownExecute(); });
  connect(Fast, &QAction::triggered, this, [this] { FastExecute(); });
  connect(Slow, &QAction::triggered, this, [this] { SlowExecute(); });
  connect(Grid, &QAction::triggered, this, [this] { GridExecute(); });
}

void TCorrectLabels8Form::BuildComponents() {
  namespace Rec = FormText::Recording;
  auto* top = new QVBoxLayout(this);
  top->setContentsMargins(0, 0, 0, 0);
  top->setSpacing(0);
  auto* middle = new QHBoxLayout;
  middle->setSpacing(0);
  top->addLayout(middle, 1);

  Panel1 = BuildLeadLabelColumn(this, leadLabels);
  middle->addWidget(Panel1);

  PaintBox1 = new TPaintBox(this);
  PaintBox1->setObjectName(QStringLiteral("PaintBox1"));
  const QString boxHint = FormStr(FormText::CorrectLabels::PaintBoxHint);
  PaintBox1->setToolTip(boxHint);
  PaintBox1->setStatusTip(boxHint);
  // Moves must arrive with no button held, because HoverMark has to find the mark under the
  // pointer before a press can take hold of it.
  PaintBox1->setMouseTracking(true);
  PaintBox1->installEventFilter(this);
  PaintBox1->OnPaint = [this] { PaintBox1Paint(); };
  middle->addWidget(PaintBox1, 1);

  ToolBar1 = new QWidget(this);
  ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
  ToolBar1->setFixedWidth(kToolBarWidth);
  AnalysisBarWallpaper(ToolBar1);
  auto* tools = new QVBoxLayout(ToolBar1);
  tools->setContentsMargins(3, 3, 3, 3);
  tools->setSpacing(3);
  SBOK = AnalysisToolButton(ToolBar1, OK, "SBOK");
  SBEscape = AnalysisToolButton(ToolBar1, Abort, "SBEscape");
  auto* closing = new QHBoxLayout;
  closing->addWidget(SBOK);
  closing->addWidget(SBEscape);
  tools->addLayout(closing);

  CBAmplitude = AmplitudeBox(ToolBar1);
  SBUp = AnalysisToolButton(ToolBar1, AmpUp, "SBUp", QStyle::SP_ArrowUp);
  SBDown = AnalysisToolButton(ToolBar1, AmpDown, "SBDown", QStyle::SP_ArrowDown);
  CBSpeed = SpeedBox(ToolBar1);
  SBFast = AnalysisToolButton(ToolBar1, Fast, "SBFast", QStyle::SP_ArrowRight);
  SBSlow = AnalysisToolButton(ToolBar1, Slow, "SBSlow", QStyle::SP_ArrowLeft);
  for (QToolButton* b : {SBUp, SBDown, SBFast, SBSlow}) {
    b->setAutoRepeat(true);
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  auto* amplitude = new QHBoxLayout;
  amplitude->addWidget(CBAmplitude, 1);
  amplitude->addWidget(SBUp);
  amplitude->addWidget(SBDown);
  tools->addLayout(amplitude);
  auto* speed = new QHBoxLayout;
  speed->addWidget(CBSpeed, 1);
  speed->addWidget(SBSlow);
  speed->addWidget(SBFast);
  tools->addLayout(speed);
  SBGrid = AnalysisToolButton(ToolBar1, Grid, "SBGrid");
  tools->addWidget(SBGrid);
  tools->addWidget(BuildTablesArea());
  tools->addStretch(1);
  middle->addWidget(ToolBar1);

  // The activated signal comes only from a choice by the user. The setCurrentIndex calls in
  // FormShow and in the step methods therefore do not come back through these handlers.
  connect(CBSpeed, &QComboBox::activated, this, [this](int index) { CBSpeedChange(index); });
  connect(CBAmplitude, &QComboBox::activated, this, [this](int index) { CBAmplitudeChange(index); });

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
  StatusBar1->setSizeGripEnabled(false);
  // The bar can take the focus so that a click on one of the memos has somewhere to move it, see
  // eventFilter.
  StatusBar1->setFocusPolicy(Qt::ClickFocus);
  top->addWidget(StatusBar1);

  // The measuring panel floats over the whole window.
  AttachMeasuringLine(this, surface);
}

QWidget* TCorrectLabels8Form::BuildTablesArea() {
  using namespace FormText::CorrectLabels;
  auto* area = new QWidget(ToolBar1);
  auto* row = new QHBoxLayout(area);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(3);

  auto memo = [this](const char* name, int hint) {
    auto* m = new QTextEdit(this);
    m->setObjectName(QString::fromLatin1(name));
    m->setReadOnly(true);
    m->setFocusPolicy(Qt::NoFocus);
    m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m->setToolTip(FormStr(hint));
    m->setStatusTip(FormStr(hint));
    QFont f = m->font();
    f.setPointSize(12);
    f.setBold(true);
    m->setFont(f);
    m->document()->setDefaultFont(f);
    QTextOption centred = m->document()->defaultTextOption();
    centred.setAlignment(Qt::AlignCenter);
    m->document()->setDefaultTextOption(centred);
    // Tall enough for two lines, the title and the value, as UpdateDispersions writes them; the
    // scroll bars are off.
    m->setFixedHeight(2 * QFontMetrics(f).lineSpacing() + 14);
    // Mouse events of a text edit arrive at its viewport, so the filter goes there and not on the
    // edit itself.
    m->viewport()->installEventFilter(this);
    return m;
  };
  auto caption = [](const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setAlignment(Qt::AlignCenter);
    return l;
  };
  auto grid = [this](TMarkTable* table, const char* name, int hint, QWidget* parent) {
    auto* g = new TMarkGrid(table, 12, parent);
    g->setObjectName(QString::fromLatin1(name));
    g->setToolTip(FormStr(hint));
    g->setStatusTip(OneLine(FormStr(hint)));
    return g;
  };

  GroupBox2 = new QGroupBox(FormStr(GroupP), area);
  GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
  auto* p = new QVBoxLayout(GroupBox2);
  p->setContentsMargins(3, 3, 3, 3);
  dP = memo("dP", DPHint);
  dP->setParent(GroupBox2);
  p->addWidget(dP);
  p->addWidget(caption(FormStr(PCorrection), GroupBox2));
  TableP = new TMarkTable(ColumnP, this);
  TableP->setObjectName(QStringLiteral("TableP"));
  GridP = grid(TableP, "GridP", GridPHint, GroupBox2);
  p->addWidget(GridP);
  p->addStretch(1);

  GroupBox1 = new QGroupBox(FormStr(GroupT), area);
  GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
  auto* t = new QVBoxLayout(GroupBox1);
  t->setContentsMargins(3, 3, 3, 3);
  dQT = memo("dQT", DQTHint);
  dQT->setParent(GroupBox1);
  t->addWidget(dQT);
  t->addWidget(caption(FormStr(QCorrection), GroupBox1));
  QGroupBox* box = GroupBox1;
  auto button = [box](int text, int hint, const char* name) {
    auto* b = new QToolButton(box);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(FormStr(text));
    b->setToolTip(FormStr(hint));
    b->setStatusTip(FormStr(hint));
    b->setFocusPolicy(Qt::NoFocus);
    // Held down, a button starts repeating after 200 ms and then fires about every 10 ms, each
    // time moving the onset by one display point.
    b->setAutoRepeat(true);
    b->setAutoRepeatDelay(200);
    b->setAutoRepeatInterval(10);
    // The buttons act on the selected lead, so they stay disabled until SelectLead has chosen one.
    b->setEnabled(false);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return b;
  };
  SBLeft = button(MoveLeft, MoveLeftHint, "SBLeft");
  SBRight = button(MoveRight, MoveRightHint, "SBRight");
  auto* moves = new QHBoxLayout;
  moves->setSpacing(2);
  moves->addWidget(SBLeft);
  moves->addWidget(SBRight);
  t->addLayout(moves);
  t->addWidget(caption(FormStr(TCorrection), GroupBox1));
  TableQT = new TMarkTable(ColumnQT, this);
  TableQT->setObjectName(QStringLiteral("TableQT"));
  GridQT = grid(TableQT, "GridQT", GridQTHint, GroupBox1);
  t->addWidget(GridQT);
  t->addStretch(1);

  row->addWidget(GroupBox2, 1, Qt::AlignTop);
  row->addWidget(GroupBox1, 1, Qt::AlignTop);

  connect(SBLeft, &QToolButton::clicked, this, [this] { SBLeftClick(); });
  connect(SBRight, &QToolButton::clicked, this, [this] { SBRightClick(); });
  // From here on the tables and grids call back into the form. BeforePost limits or applies a
  // value, EditButtonDown may refuse a step, RowPressed selects a lead and CellColor supplies the
  // text colour.
  TableP->BeforePost = [this](int r, int& v) { TablePBeforePost(r, v); };
  TableQT->BeforePost = [this](int r, int& v) { TableQTBeforePost(r, v); };
  GridP->EditButtonDown = [this](int r, bool up) { return GridPColumns1EditButtonDown(r, up); };
  GridQT->EditButtonDown = [this](int r, bool up) { return GridQTColumns1EditButtonDown(r, up); };
  GridP->RowPressed = [this](int r) { GridPMouseDown(r); };
  GridQT->RowPressed = [this](int r) { GridQTMouseDown(r); };
  GridP->CellColor = [this](int r) { return GridPColumns1GetCellParams(r); };
  GridQT->CellColor = [this](int r) { return GridQTColumns1GetCellParams(r); };
  return area;
}

void TCorrectLabels8Form::FormCreate() {
  if (MainECGForm8) MainECGForm8->RemoveMoveSize(this);
  // The screen's available area, frame and all; the window lays itself out
  // once, for the size it is shown with.
  setWindowState(Qt::WindowNoState);
  PlaceOverScreen(this);
  stepRatio = 1.0f;
  referenceQ = 0;
  // Without a surface the mark lists stay empty. FormShow returns early in that case too, so the
  // window opens without curves or rows.
  if (!surface) return;
  surface->SetCurveColor(surface->ECGColor);
  // Builds three lists with one entry per curve: display marks owned by this window, pointers to
  // the surface's own marks, and a copy of the first complex for undoing. A curve without a mark
  // set gets a null source, which the other methods have to expect.
  for (std::size_t i = 0; i < surface->Curves.size(); ++i) {
    displayMarks.push_back(std::make_unique<TLabels>(surface->LabelsColor));
    TLabels* source = i < surface->Labels.size() ? surface->Labels[i] : nullptr;
    sourceMarks.push_back(source);
    openedWith_.push_back(source && !source->Complexes.empty() ? source->Complexes[0] : std::vector<RefPoint>{});
  }
}

void TCorrectLabels8Form::FormDestroy() {
  // The highlight of the selected lead is written into the surface's curves, which outlive this
  // window, so the normal colour is put back on the way out.
  if (surface) surface->SetCurveColor(surface->ECGColor);
  displayMarks.clear();
  QLine.reset();
}

// Runs for both OK and cancel. For any result but mrOk the first complex of each source is
// overwritten with its opening copy. Only marks are put back here; the speed, amplitude, grid and
// baselines set in the window are not part of it.
void TCorrectLabels8Form::done(int result) {
  if (result != mrOk && surface) {
    // Nothing of a cancelled correction stays on the surface.
    for (std::size_t i = 0; i < sourceMarks.size(); ++i) {
      TLabels* source = sourceMarks[i];
      if (source && !source->Complexes.empty()) source->Complexes[0] = openedWith_[i];
    }
  }
  QDialog::done(result);
}

bool TCorrectLabels8Form::event(QEvent* e) {
  // Returning true ends the event here, so the hint appears in this window's own status bar and
  // does not travel on to the owner.
  if (e->type() == QEvent::StatusTip) {
    StatusBar1->showMessage(OneLine(static_cast<QStatusTipEvent*>(e)->tip()));
    return true;
  }
  return QDialog::event(e);
}

// The setup runs at the first show only, as a second run would refill the tables and drop the
// selection. The layout is activated first because FormShow reads the paint box's width and height
// for every position it computes.
void TCorrectLabels8Form::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (shown_) return;
  shown_ = true;
  layout()->activate();
  FormShow();
}

// The single reader of mark positions. A missing mark set, an empty one or a complex too short for
// the index all give NotDefined, so callers need only one test. The index must not be negative.
int TCorrectLabels8Form::MarkPosition(const TLabels* marks, int index) {
  if (!marks || marks->Complexes.empty()) return NotDefined;
  const std::vector<RefPoint>& first = marks->Complexes[0];
  return index < static_cast<int>(first.size()) ? first[static_cast<std::size_t>(index)].position : NotDefined;
}

// Converts a sample to a display point, one point being one pixel. At speed 50 and 40 pixels per
// cm, e = 10000 / 50 / 40 = 5 samples per pixel, so sample 403 gives 80.6 + 0.5, cut to point 81.
int TCorrectLabels8Form::DisplayPoint(int sample) const {
  if (!Placed(sample) || !surface || surface->PixPerCM_X <= 0) return NotDefined;
  // As the surface converts marks when it prepares a curve.
  const double e = 10000.0 / surface->CurrentSpeed() / surface->PixPerCM_X;
  return static_cast<int>(static_cast<double>(sample) / e + 0.5);
}

// The way back from DisplayPoint, exact only to one pixel. At 5 ms per pixel, sample 403 becomes
// point 81, and point 81 becomes sample 405.
int TCorrectLabels8Form::SampleOf(int displayPoint) const {
  return static_cast<int>(static_cast<float>(displayPoint) * msPerPixel + 0.5f);
}

// Writes a new position to the source mark and its rounded pixel position to the display mark, so
// the two sets stay together. It does not redraw or touch the tables; callers follow it with
// Repaint. The lead must be a valid index, and a missing source or mark is ignored.
void TCorrectLabels8Form::MoveMark(int lead, int index, int sample) {
  TLabels* source = sourceMarks[static_cast<std::size_t>(lead)];
  TLabels* display = displayMarks[static_cast<std::size_t>(lead)].get();
  if (!source || source->Complexes.empty() || index >= static_cast<int>(source->Complexes[0].size())) return;
  source->Complexes[0][static_cast<std::size_t>(index)].SetPosition(sample);
  if (!display->Complexes.empty() && index < static_cast<int>(display->Complexes[0].size()))
    display->Complexes[0][static_cast<std::size_t>(index)].position = DisplayPoint(sample);
}

// Needed after a change of speed: the scale is taken anew, then each curve's pixel signal and
// display marks are rebuilt from the untouched source. The complexes array must have an entry for
// each curve, up to twelve.
void TCorrectLabels8Form::PrepareCurves() {
  msPerPixel = 10000.0f / surface->CurrentSpeed() / surface->PixPerCM_X;
  for (std::size_t i = 0; i < surface->Curves.size() && i < 12; ++i) {
    TCurve* c = surface->Curves[i];
    surface->PrepareCurve(complexes[i], c->DisplaySignal, sourceMarks[i], 1, displayMarks[i].get(), stepRatio);
  }
}

void TCorrectLabels8Form::FormShow() {
  if (!surface || !complexes) return;
  // Size, speed and amplitude are settled before anything is measured, because the scale, the
  // baselines and the prepared curves below depend on them.
  surface->SetSize(PaintBox1->width(), PaintBox1->height());
  CBSpeed->setCurrentIndex(surface->SpeedIndex());
  surface->SelectSpeed(surface->SpeedIndex(), Fast, Slow);
  CBAmplitude->setCurrentIndex(surface->AmplitudeIndex());
  surface->SelectAmplitude(surface->AmplitudeIndex(), AmpUp, AmpDown);
  Grid->setChecked(surface->Grid->Visible);
  areaTop = 0;
  areaLeft = 0;  // the curves start at the paint box's own left edge
  areaRight = areaLeft + PaintBox1->width();
  areaBottom = areaTop + PaintBox1->height();
  // The line is drawn 5 pixels from the top, so 10 pixels less than the area leaves the same
  // margin below. The lower bound of 1 covers a box that is not yet that tall.
  if (!QLine) QLine = std::make_unique<TSlider>(surface->LabelsColor, 1, std::max(areaBottom - 10, 1), psSolid);

  TableP->Clear();
  TableQT->Clear();
  const int curves = std::min<int>(static_cast<int>(surface->Curves.size()), 12);
  // From now on the length of this list is the number of leads handled when curves are placed,
  // marks are looked for and dispersions are computed.
  baselines.assign(static_cast<std::size_t>(curves), 0);
  msPerPixel = 10000.0f / surface->CurrentSpeed() / surface->PixPerCM_X;
  for (int i = 0; i < curves; ++i) {
    const auto u = static_cast<std::size_t>(i);
    const QString name = surface->GetCurveName(i);
    leadLabels[u]->setText(name);
    // The curves share 90 % of the height, with 5 % margins.
    baselines[u] = static_cast<int>(areaBottom * 0.9f * surface->Curves[u]->Baseline + areaBottom * 0.05f + 0.5f);
    // Centres the name vertically on the baseline of its curve.
    leadLabels[u]->move(1, baselines[u] - leadLabels[u]->height() / 2);
    surface->PrepareCurve(complexes[u], surface->Curves[u]->DisplaySignal, sourceMarks[u], 1, displayMarks[u].get(),
                          stepRatio);
    const int pb = MarkPosition(sourceMarks[u], kPBeg), pe = MarkPosition(sourceMarks[u], kPEnd);
    const int qb = MarkPosition(sourceMarks[u], kQRSBeg), te = MarkPosition(sourceMarks[u], kTEnd);
    // With 1000 samples per second, a difference of positions is already in ms. A lead that lacks
    // either mark gets a row marked NotDefined, so row numbers and lead numbers stay equal.
    TableP->Append(name, Placed(pb) && Placed(pe) ? pe - pb : NotDefined);
    TableQT->Append(name, Placed(qb) && Placed(te) ? te - qb : NotDefined);
  }
  for (int i = curves; i < 12; ++i) leadLabels[static_cast<std::size_t>(i)]->hide();
  // The editors are made per row and therefore come after the last Append.
  GridP->BuildEditors();
  GridQT->BuildEditors();
  GridP->GoToRow(0);
  GridQT->GoToRow(0);
  SBLeft->setEnabled(false);
  SBRight->setEnabled(false);
  // Row 0 is only shown as current here. No lead counts as selected until a row, a name or a mark
  // is pressed.
  selectedLead = -1;
  Repaint();
}

void TCorrectLabels8Form::Repaint() {
  // The marks' screen positions are current at once: the next mouse move
  // measures from them, whenever the picture itself is redrawn.
  PlaceCurves();
  UpdateDispersions();
  PaintBox1->Invalidate();
}

// The shared x of the QRS onsets: the left edge of a centred curve plus the reference onset. With
// a box 1000 wide, a curve of 600 points and a reference of 200, the line stands at 200 + 200 =
// 400.
int TCorrectLabels8Form::QLineX() const {
  const int f = surface->Curves.empty() ? 0 : static_cast<int>(surface->Curves[0]->DisplaySignal.samples.size());
  return areaLeft + (PaintBox1->width() - f) / 2 + referenceQ;
}

void TCorrectLabels8Form::PlaceCurves() {
  if (!surface || surface->Curves.empty() || !complexes) return;
  // Signal units per pixel. With 40 pixels per cm and amplitude 10 this is 40000 / 1600 = 25, so a
  // wave of 1000 µV is 40 pixels high.
  const float divisor = 40000.0f / (4.0f * surface->PixPerCM_Y * static_cast<float>(surface->CurrentAmplitude()));
  const int f = static_cast<int>(surface->Curves[0]->DisplaySignal.samples.size());
  const int width = PaintBox1->width();
  const int curves = static_cast<int>(baselines.size());
  curveY_.assign(static_cast<std::size_t>(curves), 0);
  for (int i = 0; i < curves; ++i) {
    const auto u = static_cast<std::size_t>(i);
    TCurve* c = surface->Curves[u];
    const int m = MarkPosition(displayMarks[u].get(), kQRSBeg);
    int a;
    if (Placed(m)) {
      // Zero means that no reference has been chosen yet. The first lead with a QRS onset supplies
      // it, and it then stays fixed, so a later change of an onset moves that lead's curve and not
      // the line.
      if (referenceQ == 0) referenceQ = m;
      // Shifts the curve so that its own onset falls on the common line. With width 1000, 600
      // points, reference 200 and onset 190, a is 210, and the onset lands at 210 + 190 = 400, as
      // QLineX computes it.
      a = (width - f) / 2 + referenceQ - m;
    } else {
      a = (width - f) / 2;
    }
    // A curve is not shifted beyond the left edge of the box. Where this limit applies, the onset
    // stands to the right of the common line.
    a = std::max(a, 0);
    c->XOffset = std::max(a + areaLeft, 0);
    // The signal's selectedLead is used here as a level in signal units, with 0 for an undefined
    // one. Adding it to y makes a sample equal to that level fall exactly on the baseline.
    const int level = complexes[u].selectedLead == NotDefined ? 0 : complexes[u].selectedLead;
    const int y = TMainECGForm8::RoundToInt(static_cast<float>(level) / divisor) + baselines[u];
    curveY_[u] = y;
    const auto& points = c->DisplaySignal.samples;
    // Computes where a mark sits on the screen. An undefined mark, or one past the end of the
    // curve, gets NotDefined for both coordinates, which the drag and hover code uses to skip it.
    auto place = [&](int index, int& x, int& my) {
      const int k = MarkPosition(displayMarks[u].get(), index);
      if (Placed(k) && k < static_cast<int>(points.size())) {
        x = k + areaLeft + a;
        my = y - RoundHalfAway(static_cast<float>(points[static_cast<std::size_t>(k)]) / divisor);
      } else {
        x = NotDefined;
        my = NotDefined;
      }
    };
    place(kPBeg, pBegX[u], pBegY[u]);
    place(kPEnd, pEndX[u], pEndY[u]);
    place(kTEnd, tEndX[u], tEndY[u]);
  }
}

void TCorrectLabels8Form::PaintBox1Paint() {
  if (!surface || surface->Curves.empty() || !complexes) return;
  PlaceCurves();
  const float divisor = 40000.0f / (4.0f * surface->PixPerCM_Y * static_cast<float>(surface->CurrentAmplitude()));
  const int f = static_cast<int>(surface->Curves[0]->DisplaySignal.samples.size());
  // The stored grid is copied in first and covers the previous picture. Everything after it is
  // drawn on top, so this order has to stay.
  surface->Grid->CopyTo(surface->Picture);
  surface->KMV->Draw(surface->Picture, areaRight - 7, SBDown->mapTo(this, QPoint(0, SBDown->height() - 1)).y(),
                     static_cast<int>(surface->CurrentAmplitude() * surface->PixPerCM_Y * 0.1f));
  for (std::size_t i = 0; i < curveY_.size(); ++i)
    surface->DrawCurve(surface->Curves[i], 0, f, curveY_[i], 1.0f, divisor, displayMarks[i].get(), 0);
  QPainter p(surface->Picture);
  if (!displayMarks.empty() && QLine && QLine->Picture) p.drawImage(QLineX(), 5, *QLine->Picture);
  // The extremes must be current before the two lines below are placed, as they follow the leads
  // with the shortest and the longest QT.
  UpdateDispersions();
  // The lead numbers are -1 until some lead has both QT marks, so this test also guards the
  // indexing below.
  if (msPerPixel != 0 && qtMax != 0 && qtMin != 0 && qtMinLead >= 0 && qtMaxLead >= 0) {
    // The T ends of the shortest and the longest QT, one pixel outside each.
    QPen pen(QColorOf(kGreen));
    pen.setStyle(Qt::DashDotLine);
    p.setPen(pen);
    const int bottom = PaintBox1->height() - 5;
    const int left = tEndX[static_cast<std::size_t>(qtMinLead)];
    const int right = tEndX[static_cast<std::size_t>(qtMaxLead)];
    if (left != NotDefined) p.drawLine(left - 1, 5, left - 1, bottom);
    if (right != NotDefined) p.drawLine(right + 1, 5, right + 1, bottom);
  }
  // The painter has to let go of the picture before it is copied to the box. The measuring line
  // comes last and lies over the curves.
  p.end();
  surface->PaintTo(PaintBox1);
  measuring->Paint();
}

// Works from the source marks and not from the cells, so a P typed into the table does not change
// the dispersion. The differences are strict, so among equal values the first lead is kept. P
// durations of 96, 110 and 132 ms give 132 - 96 = 36 ms in the normal colour.
void TCorrectLabels8Form::UpdateDispersions() {
  pMax = 0;
  pMin = NotDefined;
  qtMax = 0;
  qtMin = NotDefined;
  pMaxLead = pMinLead = qtMaxLead = qtMinLead = -1;
  for (int i = 0; i < static_cast<int>(baselines.size()); ++i) {
    const TLabels* s = sourceMarks[static_cast<std::size_t>(i)];
    const int pb = MarkPosition(s, kPBeg), pe = MarkPosition(s, kPEnd);
    const int qb = MarkPosition(s, kQRSBeg), te = MarkPosition(s, kTEnd);
    auto take = [i](int v, int& mx, int& mxLead, int& mn, int& mnLead) {
      if (v > mx) {
        mx = v;
        mxLead = i;
      }
      if (v < mn) {
        mn = v;
        mnLead = i;
      }
    };
    if (Placed(pb) && Placed(pe)) take(pe - pb, pMax, pMaxLead, pMin, pMinLead);
    if (Placed(qb) && Placed(te)) take(te - qb, qtMax, qtMaxLead, qtMin, qtMinLead);
  }
  auto show = [](QTextEdit* memo, int title, int mx, int mn, auto red) {
    QString value = ResStr(Z8res::_IsNotDefined);
    TColor color = kRed;
    // Starting values that were never replaced mean that no lead has the interval, and a shortest
    // interval of 0 is treated alike. The memo then shows the undefined text in red. A single
    // measured lead gives a dispersion of 0.
    if (mx != 0 && mn != 0 && mn != NotDefined) {
      const int d = mx - mn;
      value = QString::number(d) + ResStr(Z8res::_MSeconds);
      color = red(d) ? kRed : kWindowText;
    }
    // The memos are Unicode; their delta is no text of the table, whose texts
    // must all fit the archive's character set.
    const QString text = QChar(0x0394) + FormStr(title) + QLatin1Char('\n') + value;
    // The text is set only if it differs, because this method runs on every repaint and would
    // otherwise lay out an unchanged memo again.
    if (memo->toPlainText() != text) memo->setPlainText(text);
    SetTextColor(memo, color);
  };
  show(dP, FormText::CorrectLabels::DPTitle, pMax, pMin, [](int d) { return d >= kPDispersionRed; });
  show(dQT, FormText::CorrectLabels::DQTTitle, qtMax, qtMin, [](int d) { return d > kQTDispersionNorm; });
  // The cell colours compare each lead with the extremes found above, so they are refreshed last.
  GridP->RefreshColors();
  GridQT->RefreshColors();
}

namespace {

// Grey stands for an undefined cell. A cell with a number but no pair of marks behind it keeps the
// normal colour. The longest interval is tested before the shortest, so if all leads agree they
// are all red.
TColor CellColor(int tableValue, int value, int mx, int mn) {
  if (tableValue == NotDefined) return kGray;
  if (value == NotDefined) return kWindowText;
  if (value == mx) return kRed;
  if (value == mn) return kBlue;
  return kWindowText;
}

}  // namespace

TColor TCorrectLabels8Form::GridPColumns1GetCellParams(int row) const {
  if (row < 0 || row >= static_cast<int>(sourceMarks.size())) return kWindowText;
  const TLabels* s = sourceMarks[static_cast<std::size_t>(row)];
  const int pb = MarkPosition(s, kPBeg), pe = MarkPosition(s, kPEnd);
  // The colour follows the distance of the marks, not the number in the cell; the cell only
  // decides whether it is grey.
  return CellColor(TableP->Value(row), Placed(pb) && Placed(pe) ? pe - pb : NotDefined, pMax, pMin);
}

TColor TCorrectLabels8Form::GridQTColumns1GetCellParams(int row) const {
  if (row < 0 || row >= static_cast<int>(sourceMarks.size())) return kWindowText;
  const TLabels* s = sourceMarks[static_cast<std::size_t>(row)];
  const int qb = MarkPosition(s, kQRSBeg), te = MarkPosition(s, kTEnd);
  return CellColor(TableQT->Value(row), Placed(qb) && Placed(te) ? te - qb : NotDefined, qtMax, qtMin);
}

void TCorrectLabels8Form::UpdatePRow() {
  if (selectedLead < 0 || selectedLead >= static_cast<int>(sourceMarks.size())) return;
  const TLabels* s = sourceMarks[static_cast<std::size_t>(selectedLead)];
  const int pb = MarkPosition(s, kPBeg), pe = MarkPosition(s, kPEnd);
  GridP->GoToRow(selectedLead);
  TableP->Post(selectedLead, Placed(pb) && Placed(pe) ? pe - pb : NotDefined);
  GridP->GoToRow(selectedLead);
}

// Brings the selected row into line with its marks. Post runs TableQTBeforePost, which may move
// the T end in turn. With the onset at 200 and the T end at 300, an onset moved to 205 leaves 95
// ms; that is clamped to 100, and the T end goes to 305.
void TCorrectLabels8Form::UpdateQTRow() {
  if (selectedLead < 0 || selectedLead >= static_cast<int>(sourceMarks.size())) return;
  const TLabels* s = sourceMarks[static_cast<std::size_t>(selectedLead)];
  const int qb = MarkPosition(s, kQRSBeg), te = MarkPosition(s, kTEnd);
  GridQT->GoToRow(selectedLead);
  TableQT->Post(selectedLead, Placed(qb) && Placed(te) ? te - qb : NotDefined);
  GridQT->GoToRow(selectedLead);
}

void TCorrectLabels8Form::TablePBeforePost(int, int& value) {
  // A typed P only changes the cell; the P marks follow the buttons and the mouse.
  if (value != NotDefined) value = Clamp(value, kPMin, kPMax);
}

void TCorrectLabels8Form::TableQTBeforePost(int row, int& value) {
  if (value == NotDefined) return;
  value = Clamp(value, kQTMin, kQTMax);
  if (row < 0 || row >= static_cast<int>(sourceMarks.size())) return;
  // Without a QRS onset there is nothing to measure a T end from.
  const int qb = MarkPosition(sourceMarks[static_cast<std::size_t>(row)], kQRSBeg);
  if (!Placed(qb)) return;
  // The mark is moved only if it is not already where the value puts it. Steps and drags move the
  // mark first and post afterwards, and this test keeps them from moving and repainting twice.
  if (qb + value != MarkPosition(sourceMarks[static_cast<std::size_t>(row)], kTEnd)) {
    MoveMark(row, kTEnd, qb + value);
    Repaint();
  }
}

// Decides whether a P step may happen and moves the P end by one sample if so; the onset stays.
// Returning false also stops the spin box. A row without a value or without both marks cannot be
// stepped.
bool TCorrectLabels8Form::GridPColumns1EditButtonDown(int row, bool up) {
  if (row < 0 || row >= static_cast<int>(sourceMarks.size())) return false;
  const int p = TableP->Value(row);
  if (p == NotDefined) return false;
  selectedLead = row;
  const auto u = static_cast<std::size_t>(row);
  // The length of the drawn curve gives its centred left edge. Subtracting that edge from the P
  // end's x makes it comparable with referenceQ, which is counted from the same edge.
  const int f = static_cast<int>(surface->Curves[0]->DisplaySignal.samples.size());
  if (!up && p <= kPMin) return false;
  // The P end must stay left of the common QRS-onset line.
  if (up && (p >= kPMax || pEndX[u] == NotDefined || pEndX[u] - areaLeft - (PaintBox1->width() - f) / 2 >= referenceQ))
    return false;
  const int pb = MarkPosition(sourceMarks[u], kPBeg), pe = MarkPosition(sourceMarks[u], kPEnd);
  if (!Placed(pb) || !Placed(pe)) return false;
  const int moved = pb + (pe - pb + (up ? 1 : -1));
  if (moved != pe) {
    MoveMark(row, kPEnd, moved);
    Repaint();
  }
  return true;
}

// Moves the T end by one sample and keeps the QRS onset. At 100 ms a step down is refused and at
// 800 ms a step up, so the mark does not pass limits that the cell would then clamp.
bool TCorrectLabels8Form::GridQTColumns1EditButtonDown(int row, bool up) {
  if (row < 0 || row >= static_cast<int>(sourceMarks.size())) return false;
  const int qt = TableQT->Value(row);
  if (qt == NotDefined) return false;
  selectedLead = row;
  if ((!up && qt <= kQTMin) || (up && qt >= kQTMax)) return false;
  const auto u = static_cast<std::size_t>(row);
  const int qb = MarkPosition(sourceMarks[u], kQRSBeg), te = MarkPosition(sourceMarks[u], kTEnd);
  if (!Placed(qb) || !Placed(te)) return false;
  MoveMark(row, kTEnd, qb + (te - qb + (up ? 1 : -1)));
  Repaint();
  return true;
}

// Moves the curve one pixel to the left under the fixed onset line, which means the QRS onset lies
// one point later in the complex. At 5 ms per pixel, an onset at point 80 goes to 81, sample 405,
// and the QT gets shorter with the T end unchanged.
void TCorrectLabels8Form::SBLeftClick() {
  if (!SBLeft->isEnabled() || selectedLead < 0 || selectedLead >= static_cast<int>(displayMarks.size())) return;
  TLabels* display = displayMarks[static_cast<std::size_t>(selectedLead)].get();
  const int q = MarkPosition(display, kQRSBeg);
  if (!Placed(q) || !Placed(MarkPosition(display, kTEnd))) return;
  display->Complexes[0][kQRSBeg].position = q + 1;
  sourceMarks[static_cast<std::size_t>(selectedLead)]->Complexes[0][kQRSBeg].SetPosition(SampleOf(q + 1));
  // The row is updated before the repaint because posting may push the T end to keep the QT within
  // its limits, and the picture should show the final marks.
  UpdateQTRow();
  Repaint();
}

// The mirror of SBLeftClick: the curve moves right, the onset becomes one point earlier and the QT
// longer. A lead without a T end is left alone, since it has no QT to correct.
void TCorrectLabels8Form::SBRightClick() {
  if (!SBRight->isEnabled() || selectedLead < 0 || selectedLead >= static_cast<int>(displayMarks.size())) return;
  TLabels* display = displayMarks[static_cast<std::size_t>(selectedLead)].get();
  const int q = MarkPosition(display, kQRSBeg);
  // At the first point the QRS onset would fall off the complex and be lost.
  if (!Placed(q) || q <= 1 || !Placed(MarkPosition(display, kTEnd))) return;
  display->Complexes[0][kQRSBeg].position = q - 1;
  sourceMarks[static_cast<std::size_t>(selectedLead)]->Complexes[0][kQRSBeg].SetPosition(SampleOf(q - 1));
  UpdateQTRow();
  Repaint();
}

// Resets all curves before colouring one, so at most one lead is highlighted. An invalid lead
// number just clears the highlight.
void TCorrectLabels8Form::HighlightLead(int lead) {
  surface->SetCurveColor(surface->ECGColor);
  if (lead >= 0 && lead < static_cast<int>(surface->Curves.size()))
    surface->Curves[static_cast<std::size_t>(lead)]->Color = surface->Slider->Color;
}

// The common path for a pressed row, a moved lead name and a grabbed mark. It keeps both grids on
// the same row and enables the move buttons. GoToRow does not report a press, so this does not
// call itself again.
void TCorrectLabels8Form::SelectLead(int lead) {
  if (lead < 0 || lead >= static_cast<int>(baselines.size())) return;
  selectedLead = lead;
  GridP->GoToRow(lead);
  GridQT->GoToRow(lead);
  HighlightLead(lead);
  SBLeft->setEnabled(true);
  SBRight->setEnabled(true);
  Repaint();
}

void TCorrectLabels8Form::GridPMouseDown(int row) { SelectLead(row); }

void TCorrectLabels8Form::GridQTMouseDown(int row) { SelectLead(row); }

void TCorrectLabels8Form::AmpUpExecute() {
  if (!AmpUp->isEnabled() || CBAmplitude->currentIndex() <= 0) return;
  // A larger amplitude lies towards the start of its list, whereas Fast moves towards the end of
  // the speed list.
  CBAmplitude->setCurrentIndex(CBAmplitude->currentIndex() - 1);
  surface->SelectAmplitude(CBAmplitude->currentIndex(), AmpUp, AmpDown);
  // A repaint is enough here: the vertical scale is worked out each time the curves are placed, so
  // the prepared signals remain valid.
  Repaint();
}

void TCorrectLabels8Form::AmpDownExecute() {
  if (!AmpDown->isEnabled() || CBAmplitude->currentIndex() >= CBAmplitude->count() - 1) return;
  CBAmplitude->setCurrentIndex(CBAmplitude->currentIndex() + 1);
  surface->SelectAmplitude(CBAmplitude->currentIndex(), AmpUp, AmpDown);
  Repaint();
}

void TCorrectLabels8Form::CBAmplitudeChange(int index) {
  // The list also reports a choice of the entry that is already active, and nothing has to be done
  // for that.
  if (index == surface->AmplitudeIndex()) return;
  surface->SelectAmplitude(index, AmpUp, AmpDown);
  Repaint();
}

void TCorrectLabels8Form::FastExecute() {
  if (!Fast->isEnabled() || CBSpeed->currentIndex() >= CBSpeed->count() - 1) return;
  CBSpeed->setCurrentIndex(CBSpeed->currentIndex() + 1);
  surface->SelectSpeed(CBSpeed->currentIndex(), Fast, Slow);
  // The display signals and marks are in pixels of the old speed and have to be rebuilt once the
  // surface has taken the new one.
  PrepareCurves();
  // The reference onset was also counted in old pixels. Zero makes PlaceCurves take it anew from
  // the first lead that has an onset.
  referenceQ = 0;
  Repaint();
}

void TCorrectLabels8Form::SlowExecute() {
  if (!Slow->isEnabled() || CBSpeed->currentIndex() <= 0) return;
  CBSpeed->setCurrentIndex(CBSpeed->currentIndex() - 1);
  surface->SelectSpeed(CBSpeed->currentIndex(), Fast, Slow);
  PrepareCurves();
  referenceQ = 0;
  Repaint();
}

void TCorrectLabels8Form::CBSpeedChange(int index) {
  // The choice is passed on together with the two step methods. They change the speed, rebuild the
  // curves and reset the reference, so the list needs no code of its own for that.
  StepSpeedListTo(CBSpeed, index, surface->SpeedIndex(), [this] { FastExecute(); }, [this] { SlowExecute(); });
}

void TCorrectLabels8Form::GridExecute() {
  surface->Grid->Visible = Grid->isChecked();
  // The grid is redrawn before the repaint, because painting starts from a copy of it.
  surface->Grid->Draw();
  Repaint();
}

void TCorrectLabels8Form::OKExecute() {
  // A number typed into a cell counts, also when Enter closes the window.
  GridP->PostEdits();
  // A QT posted here still moves its T end, so both grids are emptied of pending text before done
  // accepts the marks.
  GridQT->PostEdits();
  done(mrOk);
}

void TCorrectLabels8Form::AbortExecute() { done(mrCancel); }

void TCorrectLabels8Form::ClearMouseFlags() {
  overTEnd = overPBeg = overPEnd = false;
  dragTEnd = dragPBeg = dragPEnd = false;
  hoverLead = -1;
}

bool TCorrectLabels8Form::eventFilter(QObject* watched, QEvent* e) {
  if (watched == PaintBox1) return PaintBox1Event(e);
  // The filter is already active while the second memo is being built, so both pointers are tested
  // first. The viewport belongs to the memo that was clicked.
  if (dP && dQT && (watched == dP->viewport() || watched == dQT->viewport()) && e->type() == QEvent::MouseButtonPress) {
    // Moving the focus away from a cell makes its spin box take over a number that was typed but
    // not finished.
    StatusBar1->setFocus();
    return false;
  }
  if (auto* label = qobject_cast<QLabel*>(watched); label && label->parentWidget() == Panel1) {
    // Dragging a lead name moves that lead's curve. The tags count from 1 and the lists from 0.
    // The new row becomes the baseline in pixels, and the curve keeps it as a fraction of the
    // height.
    return leadDrag.Event(label, e, Panel1, [this](int tag, int row) {
      const int lead = tag - 1;
      if (lead < 0 || lead >= static_cast<int>(baselines.size())) return;
      baselines[static_cast<std::size_t>(lead)] = row;
      SelectLead(lead);
      surface->Curves[static_cast<std::size_t>(lead)]->Baseline =
          areaBottom > 0 ? static_cast<float>(row) / static_cast<float>(areaBottom) : 0.0f;
    });
  }
  return QDialog::eventFilter(watched, e);
}

// Mouse events on the picture are consumed here; everything else, painting included, goes on to
// the paint box.
bool TCorrectLabels8Form::PaintBox1Event(QEvent* e) {
  switch (e->type()) {
    case QEvent::MouseButtonPress:
      PaintBox1MouseDown(static_cast<QMouseEvent*>(e));
      return true;
    case QEvent::MouseMove:
      PaintBox1MouseMove(static_cast<QMouseEvent*>(e)->position().toPoint());
      return true;
    case QEvent::MouseButtonRelease:
      PaintBox1MouseUp(static_cast<QMouseEvent*>(e)->position().toPoint());
      return true;
    default:
      return false;
  }
}

void TCorrectLabels8Form::PaintBox1MouseDown(QMouseEvent* m) {
  measuring->Hide();
  const QPoint p = m->position().toPoint();
  if (m->button() == Qt::LeftButton) {
    mouseMode = 1;
    // What can be grabbed was settled by the last mouse move. With no mark under the pointer, a
    // left press does nothing more.
    if (hoverLead < 0 || msPerPixel <= 0) return;
    const int lead = hoverLead;
    const auto u = static_cast<std::size_t>(lead);
    const auto pixels = [this](int ms) { return static_cast<int>(static_cast<float>(ms) / msPerPixel + 0.5f); };
    const TCurve* c = surface->Curves[u];
    const int f = static_cast<int>(c->DisplaySignal.samples.size());
    // The ranges are those of the mark's column; the pointer keeps its distance
    // from the mark it took hold of.
    if (overTEnd) {
      dragTEnd = true;
      // Without this distance the mark would jump to the pointer when grabbed a little beside its
      // tick.
      grabOffset_ = p.x() - tEndX[u];
      // A T end may go from the shortest QT right of the onset line to the end of the curve. At 5
      // ms per pixel the nearest place is 100 / 5 = 20 pixels from the line.
      clipLeft_ = QLineX() + pixels(kQTMin);
      clipRight_ = c->XOffset + f;
    } else if (overPBeg && pEndX[u] != NotDefined) {
      dragPBeg = true;
      grabOffset_ = p.x() - pBegX[u];
      // No further left than the first point of the complex: a P onset there would be lost.
      clipLeft_ = std::max(pEndX[u] - pixels(kPMax) - 1, c->XOffset + 1);
      // The P end fixes the range of the onset. With the end at x 500 and 5 ms per pixel, the
      // onset may lie between 500 - 40 - 1 = 459 and 500 - 8 + 1 = 493.
      clipRight_ = pEndX[u] - pixels(kPMin) + 1;
    } else if (overPEnd && pBegX[u] != NotDefined) {
      dragPEnd = true;
      grabOffset_ = p.x() - pEndX[u];
      clipLeft_ = pBegX[u] + pixels(kPMin) - 1;
      // A dragged P end may go at most one pixel past the common QRS onset line.
      clipRight_ = QLineX() + 1;
    } else {
      return;
    }
    clipped_ = true;
    // The move handler drags the mark of selectedLead, so the grabbed lead has to be selected
    // before the next move arrives.
    SelectLead(lead);
  } else if (m->button() == Qt::RightButton) {
    mouseMode = 2;
    measuring->Begin(p);
  }
}

// Finds the tick nearest to the pointer, measured in millimetres so that the reach is the same on
// any screen. Returns -1 if none is within 1 mm or the scale is unknown. At 4 pixels per mm, a
// pointer 3 pixels beside a tick is 0.75 mm away and hits; with 3 pixels below its end as well,
// the squared distance is 1.125 and it misses.
int NearestMarkTick(const std::vector<QPoint>& ticks, QPoint p, float pixPerMmX, float pixPerMmY) {
  int nearest = -1;
  double best = 1.0;  // squared millimetres: nothing beyond 1 mm counts
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    const QPoint t = ticks[i];
    if (t.x() == NotDefined || pixPerMmX <= 0 || pixPerMmY <= 0) continue;
    const double dx = std::abs(p.x() - t.x()) / static_cast<double>(pixPerMmX);
    // The tick is a short vertical stroke, so anywhere along its height the vertical distance is
    // 0; above or below, it is counted from the nearer end.
    const int below = p.y() < t.y() ? t.y() - p.y() : p.y() > t.y() + kTickPixels ? p.y() - t.y() - kTickPixels : 0;
    const double dy = below / static_cast<double>(pixPerMmY);
    const double d = dx * dx + dy * dy;
    // A closer tick replaces the present one, and at equal distance the earlier one in the list
    // stays. The second condition lets a tick at exactly 1 mm count if nothing else was found.
    if (d < best || (d == best && nearest < 0)) {
      best = d;
      nearest = static_cast<int>(i);
    }
  }
  return nearest;
}

bool TCorrectLabels8Form::HoverMark(QPoint p) {
  // The ticks in the order they are looked at: T ends, P onsets, P ends.
  const std::array<const std::array<int, 12>*, 3> xs{&tEndX, &pBegX, &pEndX}, ys{&tEndY, &pBegY, &pEndY};
  const int leads = static_cast<int>(baselines.size());
  std::vector<QPoint> ticks;
  for (std::size_t kind = 0; kind < 3; ++kind)
    for (int i = 0; i < leads; ++i)
      ticks.emplace_back((*xs[kind])[static_cast<std::size_t>(i)], (*ys[kind])[static_cast<std::size_t>(i)]);
  const int hit = NearestMarkTick(ticks, p, surface->PixPerCM_X / 10.0f, surface->PixPerCM_Y / 10.0f);
  if (hit < 0 || leads == 0) return false;
  // The ticks were listed kind by kind with one entry per lead, so division gives the kind and the
  // remainder the lead. With 12 leads, hit 14 is kind 1, a P onset, of lead 2. Undefined marks
  // stay in the list to keep this arithmetic valid.
  const int kind = hit / leads;
  PaintBox1->setCursor(ScreenCursor(1));
  hoverLead = hit % leads;
  overTEnd = kind == 0;
  overPBeg = kind == 1;
  overPEnd = kind == 2;
  dragTEnd = dragPBeg = dragPEnd = false;
  return true;
}

void TCorrectLabels8Form::PaintBox1MouseMove(const QPoint& pos) {
  if (mouseMode == 2) {
    // Drawing the measuring line: marks passed over are not taken hold of.
    measuring->Follow(pos);
    return;
  }
  // While a mark is held, this copy becomes the wanted position of the mark itself: the pointer
  // less the grab distance, kept inside the range. The larger of both limits is used on the right
  // because std::clamp requires them in order.
  QPoint p = pos;
  // The dragged mark is held inside the range it may take.
  if (clipped_) p.setX(std::clamp(p.x() - grabOffset_, clipLeft_, std::max(clipLeft_, clipRight_)));
  const int lead = selectedLead;
  const bool haveLead = lead >= 0 && lead < static_cast<int>(sourceMarks.size());
  // Keeps a lead of -1 from turning into a huge index; haveLead is tested before u is used.
  const auto u = static_cast<std::size_t>(std::max(lead, 0));

  if (dragTEnd) {
    if (!haveLead || tEndX[u] == NotDefined) return;
    // The distance still to go, in ms. Repaint moves tEndX along with the mark, so each move event
    // is measured from the last position and the steps do not add up twice.
    const int d = static_cast<int>(static_cast<float>(p.x() - tEndX[u]) * msPerPixel + 0.5f);
    if (d == 0) return;
    const int qb = MarkPosition(sourceMarks[u], kQRSBeg), te = MarkPosition(sourceMarks[u], kTEnd);
    if (!Placed(qb) || !Placed(te)) return;
    // The limit is applied to the QT and not to the position. With the onset at 200, the T end at
    // 300 and d = -20, 80 becomes 100 and the T end stays at 300.
    const int qt = Clamp(d + te - qb, kQTMin, kQTMax);
    MoveMark(lead, kTEnd, qb + qt);
    Repaint();
    // The row is posted after the mark has moved. The value then agrees with the mark, and
    // TableQTBeforePost leaves it alone.
    UpdateQTRow();
    return;
  }
  if (dragPBeg) {
    if (!haveLead || pBegX[u] == NotDefined) return;
    // Here a positive distance means to the left, hence the subtraction below. From x 300 to 296
    // at 5 ms per pixel, the onset goes 20 samples earlier, but not below sample 1.
    const int a = static_cast<int>(msPerPixel * static_cast<float>(pBegX[u] - p.x()) + 0.5f);
    if (a == 0) return;
    MoveMark(lead, kPBeg, std::max(MarkPosition(sourceMarks[u], kPBeg) - a, 1));
    Repaint();
    UpdatePRow();
    return;
  }
  if (dragPEnd) {
    if (!haveLead || pEndX[u] == NotDefined) return;
    // Has the same sign as for the P onset: positive is to the left, so a P end dragged to the
    // right gives a negative b and a later sample.
    const int b = static_cast<int>(static_cast<float>(pEndX[u] - p.x()) * msPerPixel + 0.5f);
    if (b == 0) return;
    MoveMark(lead, kPEnd, std::max(MarkPosition(sourceMarks[u], kPEnd) - b, 1));
    Repaint();
    UpdatePRow();
    return;
  }
  // Reached only while nothing is dragged. If no mark is near, the flags are cleared, so a later
  // press cannot take hold of a mark the pointer has already left.
  if (HoverMark(p)) return;
  PaintBox1->setCursor(Qt::ArrowCursor);
  ClearMouseFlags();
}

void TCorrectLabels8Form::PaintBox1MouseUp(const QPoint& pos) {
  // The measuring line is finished before mouseMode is reset, since the mode tells that the right
  // button had started one.
  if (mouseMode == 2) measuring->Finish(pos);
  mouseMode = 0;
  clipped_ = false;
  grabOffset_ = 0;
  PaintBox1->setCursor(Qt::ArrowCursor);
  // Forgets the hovered mark too, so after a release the pointer has to move again before another
  // mark can be grabbed.
  ClearMouseFlags();
}

void TCorrectLabels8Form::mousePressEvent(QMouseEvent* event) {
  measuring->Hide();
  QDialog::mousePressEvent(event);
}

void TCorrectLabels8Form::keyPressEvent(QKeyEvent* event) {
  // Esc belongs to the window's action, not to the dialog's default.
  if (event->key() == Qt::Key_Escape) {
    Abort->trigger();
    return;
  }
  QDialog::keyPressEvent(event);
}

// Runs the window modally and returns its result. On mrOk the corrected marks are already in the
// surface's mark sets; otherwise done has restored them. Neither the complexes nor the surface is
// owned, so both must live until the call returns.
int RunCorrectLabels8Form(QWidget* owner, Signal* complexes, TSigScreen* surface) {
  TCorrectLabels8Form form(owner, complexes, surface);
  return form.exec();
}
