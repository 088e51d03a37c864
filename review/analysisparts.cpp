/*
 * Builds the controls of an analysis window and turns mouse work on the drawn record into scale
 * steps or a measurement. Mouse events enter through RecordMouse: a left drag goes to StepByDrag,
 * whose callbacks change speed and amplitude, and a right drag goes to MeasuringLine as Begin,
 * Follow and Finish in that order. Finish converts the pixel distances with the surface's current
 * scale, fills the small panel and places it beside the end of the line. Paint draws the line and
 * refills the panel when the scale has changed since, so a finished line stays correct after a
 * speed step.
 */
#include "review/analysisparts.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>

#include "app/formtexts.h"
#include "app/mainecgunit8.h"
#include "app/restext.h"
#include "app/whatsthis.h"
#include "recording/paintbox.h"
#include "recording/programpictures.h"
#include "recording/raster.h"
#include "recording/screenelements.h"
#include "recording/sigscreen.h"
#include "resources/formtextids_recording.h"
#include "resources/z8res.h"

namespace {

// Items get their indices from the order of `items`, so reordering a list changes what a selected
// index means. The list takes no focus, which leaves key presses to the window.
QComboBox* Box(QWidget* parent, int hint, std::initializer_list<int> items, const char* name) {
  auto* c = new QComboBox(parent);
  c->setObjectName(QString::fromLatin1(name));
  for (int id : items) c->addItem(FormStr(id));
  c->setToolTip(FormStr(hint));
  c->setStatusTip(FormStr(hint));
  c->setFocusPolicy(Qt::NoFocus);
  return c;
}

// `p` one pixel inside `box`, where a measuring line may end.
QPoint InsideBox(QPointF p, const QWidget* box) {
  // The inner max keeps the upper bound from falling below 1, since std::clamp needs ordered
  // bounds. A box 200 pixels wide gives x from 1 to 198.
  const QPoint q = p.toPoint();
  return QPoint(std::clamp(q.x(), 1, std::max(box->width() - 2, 1)), std::clamp(q.y(), 1, std::max(box->height() - 2, 1)));
}

}  // namespace

// SP_CustomBase stands for "no icon" here and gives a button that shows the action's text. Text,
// tips and enabled state follow the action, so callers change the action and not the button.
QToolButton* AnalysisToolButton(QWidget* parent, QAction* action, const char* name, QStyle::StandardPixmap icon) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setDefaultAction(action);
  b->setFocusPolicy(Qt::NoFocus);
  if (icon != QStyle::SP_CustomBase) {
    // On the action: a button takes its action's icon again at every change of state.
    action->setIcon(parent->style()->standardIcon(icon));
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
  } else {
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
  }
  return b;
}

// Each axis is tested on its own, so a diagonal drag can step both scales in one call, and a long
// jump still gives one step per axis. From (100,100) to (141,59) calls fast and ampUp; exactly 40
// pixels does nothing. After true the caller must move its start point, or the next small movement
// steps again.
bool StepByDrag(QPointF from, QPointF to, const DragSteps& steps) {
  bool stepped = false;
  if (to.x() > from.x() + 40) {
    steps.fast();
    stepped = true;
  } else if (to.x() < from.x() - 40) {
    steps.slow();
    stepped = true;
  }
  if (to.y() > from.y() + 40) {
    steps.ampDown();
    stepped = true;
  } else if (to.y() < from.y() - 40) {
    steps.ampUp();
    stepped = true;
  }
  return stepped;
}

void AnalysisBarWallpaper(QWidget* bar) {
  bar->setAutoFillBackground(true);
  // A black window colour is kept, and so is the plain background when the bitmap cannot be
  // loaded.
  if (bar->palette().color(QPalette::Window) == Qt::black) return;
  const QPixmap wallpaper = ProgramBitmap(ResStr(Z8res::_Background));
  if (wallpaper.isNull()) return;
  QPalette palette = bar->palette();
  palette.setBrush(QPalette::Window, QBrush(wallpaper));
  bar->setPalette(palette);
}

QComboBox* AmplitudeBox(QWidget* parent) {
  namespace Rec = FormText::Recording;
  return Box(parent, Rec::AmplitudeHint, {Rec::Amp40, Rec::Amp20, Rec::Amp15, Rec::Amp10, Rec::Amp5}, "CBAmplitude");
}

QComboBox* SpeedBox(QWidget* parent) {
  namespace Rec = FormText::Recording;
  return Box(parent, Rec::SpeedHint, {Rec::Speed12, Rec::Speed25, Rec::Speed50, Rec::Speed100, Rec::Speed200},
             "CBSpeed");
}

SignBoxes BuildSignBoxes(QWidget* parent) {
  namespace Rec = FormText::Recording;
  SignBoxes s;
  s.group = new QGroupBox(FormStr(Rec::SignsGroup), parent);
  s.group->setObjectName(QStringLiteral("GroupBoxStatus"));
  s.group->setToolTip(FormStr(Rec::SignsHint));
  s.group->setStatusTip(FormStr(Rec::SignsHint));
  auto* column = new QVBoxLayout(s.group);
  column->setContentsMargins(4, 2, 2, 2);
  // The lambda reads s.group through the reference, so the group must exist before the first check
  // box is made.
  auto check = [&s, column](int caption, int hint, const char* name) {
    auto* c = new QCheckBox(FormStr(caption), s.group);
    c->setObjectName(QString::fromLatin1(name));
    c->setToolTip(FormStr(hint));
    c->setStatusTip(FormStr(hint));
    c->setFocusPolicy(Qt::NoFocus);
    column->addWidget(c);
    return c;
  };
  s.pacemaker = check(Rec::Pacemaker, Rec::PacemakerHint, "CheckBox1");
  s.fibrillation = check(Rec::AtrialFibrillation, Rec::AtrialFibrillationHint, "CheckBox2");
  s.flutter = check(Rec::AtrialFlutter, Rec::AtrialFlutterHint, "CheckBox3");
  return s;
}

// Fills `labels` in lead order, counted from 0, while the Tag property counts from 1: V1 has Tag 7
// and stands in labels[6]. The column owns the labels.
QWidget* BuildLeadLabelColumn(QWidget* window, std::array<QLabel*, 12>& labels) {
  auto* column = new QWidget(window);
  column->setObjectName(QStringLiteral("Panel1"));
  column->setFixedWidth(29);
  column->setMouseTracking(true);
  static const char* const captions[12] = {"I", "II", "III", "avR", "avL", "avF", "V1", "V2", "V3", "V4", "V5", "V6"};
  static const char* const names[12] = {"Lead1",  "Lead2",  "Lead3",  "LeadAVR", "LeadAVL", "LeadAVF",
                                        "LeadV1", "LeadV2", "LeadV3", "LeadV4",  "LeadV5",  "LeadV6"};
  const QString hint = FormStr(FormText::Recording::LeadLabelHint);
  for (int t = 1; t <= 12; ++t) {
    auto* label = new QLabel(QString::fromLatin1(captions[t - 1]), column);
    label->setObjectName(QString::fromLatin1(names[t - 1]));
    label->setProperty("Tag", t);
    label->setAlignment(Qt::AlignCenter);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // All labels start at y = 0, one over another; only their x and size are settled here.
    label->setGeometry(1, 0, 27, label->sizeHint().height());
    label->setToolTip(hint);
    label->setStatusTip(hint);
    label->setMouseTracking(true);
    // The window sees the labels' mouse events first, in its eventFilter.
    label->installEventFilter(window);
    labels[static_cast<std::size_t>(t - 1)] = label;
  }
  return column;
}

// Runs at most one callback, however far `index` lies from `current`. The list is first put one
// entry short of the target, so a callback that moves it by one entry ends on `index`. With index
// 3 and current 1 the list stands at 2 when faster() is called; equal values call nothing.
void StepSpeedListTo(QComboBox* list, int index, int current, const std::function<void()>& faster,
                     const std::function<void()>& slower) {
  list->setCurrentIndex(index);
  if (index > current) {
    list->setCurrentIndex(index - 1);
    faster();
  } else if (index < current) {
    list->setCurrentIndex(index + 1);
    slower();
  }
}

// `bit` is a position, not a mask: word 5 with bit 1 on gives 7, and with bit 0 off gives 4.
int SetStatusBit(int word, int bit, bool on) { return on ? (word | (1 << bit)) : (word & ~(1 << bit)); }

MeasuringPanel BuildMeasuringPanel(QWidget* window) {
  MeasuringPanel m;
  m.panel = new QFrame(window);
  m.panel->setObjectName(QStringLiteral("PanelMeas"));
  m.panel->setFrameStyle(QFrame::Box | QFrame::Plain);
  m.panel->setAutoFillBackground(true);
  QPalette tip = m.panel->palette();
  tip.setColor(QPalette::Window, tip.color(QPalette::ToolTipBase));
  tip.setColor(QPalette::WindowText, tip.color(QPalette::ToolTipText));
  m.panel->setPalette(tip);
  m.x = new QLabel(m.panel);
  m.hr = new QLabel(m.panel);
  m.y = new QLabel(m.panel);
  m.x->setObjectName(QStringLiteral("LabelX"));
  m.hr->setObjectName(QStringLiteral("LabelHR"));
  m.y->setObjectName(QStringLiteral("LabelY"));
  const int lh = m.x->fontMetrics().height();
  m.x->move(6, 3);
  m.hr->move(6, 3 + lh);
  m.y->move(6, 3 + 2 * lh);
  // The width is provisional, as FillPanel fits it to the texts; the height stays. With a line
  // height of 16 the rows start at 3, 19 and 35 and the panel is 56 high.
  m.panel->resize(120, 3 * lh + 8);
  m.panel->hide();
  return m;
}

MeasuringTexts MeasureLine(int dxPixels, int dyPixels, float mmPerS, float pixPerCmX, float rowPitch) {
  // A centimetre is 10 mm and a second 1000 ms, hence 10000. At 25 mm/s and 40 pixels per cm a
  // pixel is 10 ms, so 80 pixels give 800 ms and a rate of 60000 / 800 = 75. A scale that is not
  // positive gives 0 instead of a division by zero.
  const float msPerPixel = mmPerS > 0 && pixPerCmX > 0 ? 10000.0f / mmPerS / pixPerCmX : 0.0f;
  const float dx = static_cast<float>(std::abs(dxPixels)) * msPerPixel;
  // A grid row of no height measures nothing rather than dividing by it.
  const float dy = rowPitch > 0 ? static_cast<float>(std::abs(dyPixels)) * 1000.0f / rowPitch : 0.0f;
  MeasuringTexts t;
  t.x = FormatRes(ResStr(Z8res::_XCaption), {static_cast<long long>(dx + 0.5f)});
  // A vertical or nearly vertical line has no usable interval, so up to 1 ms the rate is reported
  // as not defined. Adding 0.5 before the cast rounds to nearest, as the values are never
  // negative.
  t.hr = dx > 1.0f ? FormatRes(ResStr(Z8res::_HRCaption), {static_cast<long long>(60000.0f / dx + 0.5f)})
                   : ResStr(Z8res::_HRIsNotDefined);
  t.y = FormatRes(ResStr(Z8res::_YCaption), {static_cast<long long>(dy + 0.5f)});
  return t;
}

// Puts the panel beyond the end of the line, on the side the line was drawn towards, and moves it
// back to the client edge where room is short. With a client 800 wide and a panel of 120, a
// rightward end at x = 600 gives left 603, but one at 700 leaves 97 pixels and gives 677.
QPoint MeasuringPanelPlace(QPoint end, bool rightwards, bool downwards, QSize panel, QSize client) {
  const int pw = panel.width(), ph = panel.height();
  int left, top;
  if (rightwards)
    left = client.width() - end.x() - 3 >= pw ? end.x() + 3 : client.width() - pw - 3;
  else
    left = end.x() >= pw + 3 ? end.x() - pw - 3 : 3;
  if (downwards)
    top = client.height() - end.y() - 3 >= ph ? end.y() + 3 : client.height() - ph - 3;
  else
    top = end.y() >= ph ? end.y() - ph - 3 : 3;
  return QPoint(left, top);
}

// The window, box and surface are kept as plain pointers and must outlive this object.
MeasuringLine::MeasuringLine(QWidget* window, TPaintBox* box, const TSigScreen* surface)
    : panel(BuildMeasuringPanel(window)), window_(window), box_(box), surface_(surface) {}

void MeasuringLine::Begin(QPoint p) {
  // What's-this help stays off from here until Finish turns it on again.
  if (MainECGForm8 && MainECGForm8->WhatsThis1) MainECGForm8->WhatsThis1->SetActive(false);
  start_ = end_ = p;
  drawing_ = shown_ = true;
  box_->setCursor(Qt::CrossCursor);
  // The grab keeps moves and the release coming to the box when the pointer leaves it, so later
  // points need InsideBox. Finish must follow to release the mouse.
  box_->grabMouse();
}

void MeasuringLine::Follow(QPointF p) {
  if (!drawing_) return;
  end_ = InsideBox(p, box_);
  box_->Invalidate();
}

void MeasuringLine::Finish(QPoint p) {
  if (!drawing_) return;
  drawing_ = false;
  box_->releaseMouse();
  box_->unsetCursor();
  end_ = InsideBox(p, box_);
  // A press and release on the same point leaves nothing to measure, so the line is dropped
  // without showing the panel.
  if (end_ != start_) {
    FillPanel();
    panel.panel->show();
    panel.panel->raise();
    box_->Invalidate();
  } else {
    Hide();
  }
  if (MainECGForm8 && MainECGForm8->WhatsThis1) MainECGForm8->WhatsThis1->SetActive(true);
}

// Returns whether a line was showing, so a caller can tell if the call changed anything.
bool MeasuringLine::Hide() {
  if (!shown_) return false;
  shown_ = false;
  panel.panel->hide();
  box_->Invalidate();
  return true;
}

void MeasuringLine::Paint() {
  if (!shown_) return;
  QPainter p(&box_->Canvas());
  p.setPen(QColorOf(surface_->Slider->Color));
  p.drawLine(start_, end_);
  // The line keeps its pixels when the scale changes, but their meaning does not: 800 ms at 25
  // mm/s becomes 400 ms at 50 mm/s. During the drag the panel is still hidden and is not filled.
  if (!drawing_ && (surface_->CurrentSpeed() != filledSpeed_ || surface_->PixPerCM_X != filledPixPerCm_ ||
                    surface_->Grid->RowPitch != filledRowPitch_))
    FillPanel();
}

void MeasuringLine::FillPanel() {
  // The scale is remembered before use, since Paint compares against these values to decide on a
  // refill.
  filledSpeed_ = surface_->CurrentSpeed();
  filledPixPerCm_ = surface_->PixPerCM_X;
  filledRowPitch_ = surface_->Grid->RowPitch;
  const MeasuringTexts t =
      MeasureLine(end_.x() - start_.x(), end_.y() - start_.y(), filledSpeed_, filledPixPerCm_, filledRowPitch_);
  MeasuringPanel& m = panel;
  m.x->setText(t.x);
  m.hr->setText(t.hr);
  m.y->setText(t.y);
  for (QLabel* l : {m.x, m.hr, m.y}) l->adjustSize();
  const int w = m.hr->fontMetrics().horizontalAdvance(m.hr->text()) + 2 * m.hr->x();
  m.panel->resize(std::max({w, m.x->width() + 2 * m.x->x(), m.y->width() + 2 * m.y->x()}), m.panel->height());
  // The panel is a child of the window, not of the box, so the end point is mapped to window
  // coordinates first.
  m.panel->move(MeasuringPanelPlace(box_->mapTo(window_, end_), end_.x() > start_.x(), end_.y() > start_.y(),
                                    m.panel->size(), window_->size()));
}

// mode_ is 0 when idle, 1 during a left drag and 2 during a measurement. A press first removes the
// previous line and its panel. Returns true for the presses, moves and releases it consumes; other
// events are left to the caller.
bool RecordMouse::Event(QEvent* e) {
  switch (e->type()) {
    case QEvent::MouseButtonPress: {
      auto* m = static_cast<QMouseEvent*>(e);
      line_.Hide();
      if (m->button() == Qt::LeftButton) {
        anchor_ = m->position();
        mode_ = 1;
        line_.Box()->setCursor(Qt::SizeAllCursor);
      } else if (m->button() == Qt::RightButton) {
        mode_ = 2;
        line_.Begin(m->position().toPoint());
      }
      return true;
    }
    case QEvent::MouseMove: {
      const QPointF p = static_cast<QMouseEvent*>(e)->position();
      if (mode_ == 1) {
        // The anchor moves on after a step, so a continued drag steps again after more than 40
        // further pixels: from 100, at 141 and then at 182.
        if (StepByDrag(anchor_, p, steps_)) anchor_ = p;
      } else if (mode_ == 2) {
        line_.Follow(p);
      } else {
        line_.Box()->unsetCursor();
      }
      return true;
    }
    case QEvent::MouseButtonRelease:
      if (mode_ == 2) line_.Finish(static_cast<QMouseEvent*>(e)->position().toPoint());
      line_.Box()->unsetCursor();
      mode_ = 0;
      return true;
    default:
      return false;
  }
}
