#pragma once
// The screen-scale calibration: a horizontal and a vertical ruler that the user
// stretches until each measures 10 cm on the physical screen; the result is the
// number of screen pixels per centimetre in each direction.

#include <QDialog>

class QLabel;
class QPushButton;
class QToolButton;

// One ruler: a white bar framed in black, cut into ten one-centimetre cells.
class TRulerBox : public QWidget {
 public:
  TRulerBox(Qt::Orientation orientation, QWidget* parent);
  float pixelsPerCm = 0.0f;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Qt::Orientation orientation_;
};

class TDimensionForm : public QDialog {
 public:
  TDimensionForm(QWidget* owner, float pixPerCmX, float pixPerCmY);

  float PixPerCmX() const { return PaintBox1->pixelsPerCm; }
  float PixPerCmY() const { return PaintBox2->pixelsPerCm; }

  // Lengthens (+1) or shortens (-1) a ruler by one pixel, within its limits.
  void AdjustHorizontal(int step);
  void AdjustVertical(int step);

  TRulerBox* PaintBox1;  // horizontal ruler
  TRulerBox* PaintBox2;  // vertical ruler
  QToolButton* SBLeft;
  QToolButton* SBRight;
  QToolButton* SBUp;
  QToolButton* SBDown;
  QLabel* Label1;
  QPushButton* BitBtnOk;
  QPushButton* BitBtnCancel;

  static constexpr int kMinRulerPixels = 40;
  static constexpr int kEdgeMargin = 15;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override;

 private:
  void PlaceControls();
  void UpdateButtons();
  void BitBtnOkClick();
};

// Shows the calibration with the two values; on OK only, writes the rulers'
// values back. Values outside the plausible range are refused with a message
// and the rulers start from the screen's reported size. Returns the modal result.
int ShowDimensionForm(QWidget* owner, float& pixPerCmX, float& pixPerCmY);
