/*
 * Calibrates the pixels per centimetre of each screen direction by letting the user fit two drawn
 * rulers to a real measure. Each ruler's widget size is the working value: a button click or arrow
 * key changes it by one pixel, and a tenth of the new length becomes the scale that is painted and
 * later read. The arrow buttons' enabled state carries the limits, so it has to be renewed after
 * every change of size. The entry function works on copies and hands the scales back only after an
 * accepted OK.
 */
#include "records/dimensionunit.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

#include "app/formtexts.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "records/setupvalues.h"
#include "recording/sigscreen.h"
#include "resources/formtextids_records.h"

namespace R = FormText::Records;

namespace {

constexpr int kDimensionHelpContext = 106400;
constexpr int kRulerThickness = 28;
constexpr int kMargin = 12;

// Names both values even when only one is out of range. The message goes through the main window
// when it exists, otherwise through the static call; the owner has no part in either.
void RefuseScale(QWidget* owner, double x, double y) {
  const QString text = FormStr(R::PixPerCmRefused)
                           .arg(x, 0, 'f', 1)
                           .arg(y, 0, 'f', 1)
                           .arg(kMinPixPerCM, 0, 'f', 0)
                           .arg(kMaxPixPerCM, 0, 'f', 0);
  if (MainECGForm8)
    MainECGForm8->ShowMessageDlg(text, mtError, kDimensionHelpContext, mbOK);
  else
    TMainECGForm8::ShowMessage(text);
  (void)owner;
}

}  // namespace

TRulerBox::TRulerBox(Qt::Orientation orientation, QWidget* parent) : QWidget(parent), orientation_(orientation) {}

void TRulerBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  p.setPen(QPen(Qt::black, 1));
  p.drawRect(0, 0, width() - 1, height() - 1);
  for (int i = 1; i <= 9; ++i) {
    // Each mark is rounded from the ruler's start, so rounding errors do not add up: at 37.8
    // pixels per cm the first falls at 38 and the ninth at 340. The frame closes the first and the
    // tenth cell.
    const int at = static_cast<int>(i * pixelsPerCm + 0.5f);
    if (orientation_ == Qt::Horizontal)
      p.drawLine(at, 0, at, height() - 1);
    else
      p.drawLine(0, at, width() - 1, at);
  }
}

TDimensionForm::TDimensionForm(QWidget* owner, float pixPerCmX, float pixPerCmY)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName("DimensionForm");
  setWindowTitle(FormStr(R::DimensionCaption));
  setProperty("helpContext", kDimensionHelpContext);

  PaintBox1 = new TRulerBox(Qt::Horizontal, this);
  PaintBox1->setObjectName("PaintBox1");
  PaintBox1->pixelsPerCm = pixPerCmX;
  PaintBox2 = new TRulerBox(Qt::Vertical, this);
  PaintBox2->setObjectName("PaintBox2");
  PaintBox2->pixelsPerCm = pixPerCmY;

  auto arrow = [this](const char* name, Qt::ArrowType type, int hint) {
    auto* b = new QToolButton(this);
    b->setObjectName(name);
    b->setArrowType(type);
    b->setToolTip(FormStr(hint));
    // A button held down goes on sending clicks, so the ruler keeps moving pixel by pixel.
    b->setAutoRepeat(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->resize(28, 28);
    return b;
  };
  SBLeft = arrow("SBLeft", Qt::LeftArrow, R::DimensionShorter);
  SBRight = arrow("SBRight", Qt::RightArrow, R::DimensionLonger);
  SBUp = arrow("SBUp", Qt::UpArrow, R::DimensionLower);
  SBDown = arrow("SBDown", Qt::DownArrow, R::DimensionHigher);
  connect(SBLeft, &QToolButton::clicked, this, [this] { AdjustHorizontal(-1); });
  connect(SBRight, &QToolButton::clicked, this, [this] { AdjustHorizontal(+1); });
  connect(SBUp, &QToolButton::clicked, this, [this] { AdjustVertical(-1); });
  connect(SBDown, &QToolButton::clicked, this, [this] { AdjustVertical(+1); });

  Label1 = new QLabel(FormStr(R::DimensionPrompt), this);
  Label1->setObjectName("Label1");
  Label1->setAlignment(Qt::AlignCenter);

  BitBtnOk = new QPushButton(FormStr(FormText::Ok), this);
  BitBtnOk->setObjectName("BitBtnOk");
  BitBtnOk->setToolTip(FormStr(R::DimensionOkHint));
  BitBtnOk->setDefault(true);
  BitBtnCancel = new QPushButton(FormStr(FormText::Cancel), this);
  BitBtnCancel->setObjectName("BitBtnCancel");
  BitBtnCancel->setToolTip(FormStr(R::DimensionCancelHint));
  connect(BitBtnOk, &QPushButton::clicked, this, &TDimensionForm::BitBtnOkClick);
  connect(BitBtnCancel, &QPushButton::clicked, this, [this] { done(mrCancel); });

  // Placing needs both scales and all the controls; the button states are then worked out from the
  // geometry it sets.
  PlaceControls();
  UpdateButtons();
}

void TDimensionForm::PlaceControls() {
  // The fraction is cut off for the widget only. With 37.85 the ruler is 378 pixels wide, yet OK
  // without a step returns 37.85; one step to the right gives 379 and thus 37.9.
  const int rulerWidth = static_cast<int>(PaintBox1->pixelsPerCm * 10.0f);
  const int rulerHeight = static_cast<int>(PaintBox2->pixelsPerCm * 10.0f);
  const int width = static_cast<int>(rulerWidth * 1.5);
  const int height = static_cast<int>(rulerHeight * 1.5);
  // The window keeps this size while the rulers change, which fixes how far they can grow. A start
  // of 40 pixels per cm gives a width of 600; the horizontal ruler begins at 12 and stops at 573
  // pixels, or 57.3 per cm.
  setFixedSize(width, height);
  PaintBox1->setGeometry(kMargin, kMargin, rulerWidth, kRulerThickness);
  PaintBox2->setGeometry(kMargin, kMargin * 2 + kRulerThickness, kRulerThickness, rulerHeight);

  const int buttonW = std::max(75, BitBtnOk->sizeHint().width());
  const int buttonH = BitBtnOk->sizeHint().height();
  BitBtnOk->setGeometry(width - 3 * buttonW, height - 3 * buttonH, buttonW, buttonH);
  BitBtnCancel->setGeometry(BitBtnOk->x() + buttonW + 12, BitBtnOk->y(), buttonW, buttonH);

  // The instruction and the arrows stand between the vertical ruler and the right edge.
  const int left = PaintBox2->x() + PaintBox2->width();
  const int span = width - left;
  const QSize label = Label1->sizeHint();
  Label1->setGeometry(left + (span - label.width()) / 2, PaintBox2->y() + kMargin, label.width(), label.height());
  const int cx = left + span / 2;
  // Centre of the cross of four 28-pixel arrows. The 42 is half the cross's height, so its top
  // stays two margins below the label.
  const int cy = Label1->y() + label.height() + 2 * kMargin + 42;
  SBUp->move(cx - 14, cy - 42);
  SBDown->move(cx - 14, cy + 14);
  SBLeft->move(cx - 42, cy - 14);
  SBRight->move(cx + 14, cy - 14);
}

void TDimensionForm::UpdateButtons() {
  SBLeft->setEnabled(PaintBox1->width() > kMinRulerPixels);
  SBRight->setEnabled(PaintBox1->x() + PaintBox1->width() < width() - kEdgeMargin);
  SBUp->setEnabled(PaintBox2->height() > kMinRulerPixels);
  SBDown->setEnabled(PaintBox2->y() + PaintBox2->height() < height() - kEdgeMargin);
}

void TDimensionForm::AdjustHorizontal(int step) {
  // The disabled button stops the arrow keys too, which do not pass through it. Only the sign of
  // the step is looked at here, so the limits hold for steps of one pixel.
  QToolButton* button = step < 0 ? SBLeft : SBRight;
  if (!button->isEnabled()) return;
  PaintBox1->resize(PaintBox1->width() + step, PaintBox1->height());
  PaintBox1->pixelsPerCm = PaintBox1->width() * 0.1f;
  UpdateButtons();
  PaintBox1->update();
}

void TDimensionForm::AdjustVertical(int step) {
  // The ruler's top edge is fixed and its lower edge follows the arrow: up shortens, down
  // lengthens.
  QToolButton* button = step < 0 ? SBUp : SBDown;
  if (!button->isEnabled()) return;
  PaintBox2->resize(PaintBox2->width(), PaintBox2->height() + step);
  PaintBox2->pixelsPerCm = PaintBox2->height() * 0.1f;
  UpdateButtons();
  PaintBox2->update();
}

void TDimensionForm::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Left: AdjustHorizontal(-1); return;
    case Qt::Key_Right: AdjustHorizontal(+1); return;
    case Qt::Key_Up: AdjustVertical(-1); return;
    case Qt::Key_Down: AdjustVertical(+1); return;
    case Qt::Key_Escape: done(mrCancel); return;
    case Qt::Key_Return:
    case Qt::Key_Enter: BitBtnOkClick(); return;
    default: QDialog::keyPressEvent(event);
  }
}

// Closing the window by its title bar also ends here, so the caller gets mrCancel instead of
// QDialog's own Rejected.
void TDimensionForm::reject() { done(mrCancel); }

void TDimensionForm::BitBtnOkClick() {
  // A ruler shortened to its stop gives a scale no screen has.
  if (!PlausiblePixPerCm(PixPerCmX()) || !PlausiblePixPerCm(PixPerCmY())) {
    // The dialog stays open with the rulers as they are, so the user can correct them or cancel.
    RefuseScale(this, PixPerCmX(), PixPerCmY());
    return;
  }
  done(mrOk);
}

int ShowDimensionForm(QWidget* owner, float& pixPerCmX, float& pixPerCmY) {
  float x = pixPerCmX;
  float y = pixPerCmY;
  if (!PlausiblePixPerCm(x) || !PlausiblePixPerCm(y)) {
    RefuseScale(owner, x, y);
    float screenX = 0.0f, screenY = 0.0f;
    ScreenPixPerCM(screenX, screenY);
    // Each direction is judged by itself: a plausible value is kept even when the other is
    // replaced.
    if (!PlausiblePixPerCm(x)) x = screenX;
    if (!PlausiblePixPerCm(y)) y = screenY;
  }
  TDimensionForm form(owner, x, y);
  const int result = form.exec();
  if (result == mrOk) {
    pixPerCmX = form.PixPerCmX();
    pixPerCmY = form.PixPerCmY();
  }
  return result;
}
