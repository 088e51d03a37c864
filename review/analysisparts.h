#pragma once
// Controls and small computations that the analysis screens are built of: the
// speed-bar buttons and their wallpaper, the amplitude and speed boxes, the
// recording's sign check boxes with the status bits they stand for, the
// measuring line with its panel (the texts of the line and their place beside
// its end), and the mouse on the curve area of an analysis screen.

#include <QPoint>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QStyle>
#include <array>
#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>

class QAction;
class QCheckBox;
class QComboBox;
class QEvent;
class QFrame;
class QGroupBox;
class QLabel;
class QToolButton;
class QWidget;
class TPaintBox;
class TSigScreen;

// A speed-bar button of `action`: its icon when one is given, else its text;
// it never takes the keyboard focus (the arrows belong to the window).
QToolButton* AnalysisToolButton(QWidget* parent, QAction* action, const char* name,
                                QStyle::StandardPixmap icon = QStyle::SP_CustomBase);
// The left-button drag of the analysis screens: every 40 pixels right or left
// steps the speed up or down, down or up the amplitude down or up. Returns true
// when a step was taken (the caller then moves its reference point to `to`).
struct DragSteps {
  std::function<void()> fast, slow, ampUp, ampDown;
};
bool StepByDrag(QPointF from, QPointF to, const DragSteps& steps);
// The program's bar wallpaper, unless the bar is black.
void AnalysisBarWallpaper(QWidget* bar);
// The amplitude ("40 мм/мВ" … "5 мм/мВ") and speed ("12.5 мм/с" … "200 мм/с") boxes.
QComboBox* AmplitudeBox(QWidget* parent);
QComboBox* SpeedBox(QWidget* parent);

// The group "Знаки ЭКГ" with "КС", "ФП" and "ТП".
struct SignBoxes {
  QGroupBox* group = nullptr;
  QCheckBox* pacemaker = nullptr;     // "КС", status bit 3 (value 8)
  QCheckBox* fibrillation = nullptr;  // "ФП", bit 4 (16)
  QCheckBox* flutter = nullptr;       // "ТП", bit 5 (32)
};
SignBoxes BuildSignBoxes(QWidget* parent);

// The column of the twelve lead names ("I" … "V6", objects "Lead1" …
// "LeadV6", property "Tag" 1 … 12) left of a 12-lead picture, each label with
// the lead hint and `window` as its event filter; the labels are placed by the
// window as it lays out its curves.
QWidget* BuildLeadLabelColumn(QWidget* window, std::array<QLabel*, 12>& labels);

// A speed chosen in the list goes as the speed buttons go: the list is set one
// step short of the choice and `faster` or `slower` takes the last step, so
// that whatever the buttons keep at each step (the scroll limits, the
// reference marks) is kept. `current` is the surface's speed index.
void StepSpeedListTo(QComboBox* list, int index, int current, const std::function<void()>& faster,
                     const std::function<void()>& slower);

// `word` with bit `bit` set (on) or cleared.
int SetStatusBit(int word, int bit, bool on);

// The floating panel with the three lines of a measurement, hidden.
struct MeasuringPanel {
  QFrame* panel = nullptr;
  QLabel* x = nullptr;   // "X=… мс"
  QLabel* hr = nullptr;  // "(ЧСС=… уд/мин)" or "(ЧСС не определена)"
  QLabel* y = nullptr;   // "Y=… мкВ"
};
MeasuringPanel BuildMeasuringPanel(QWidget* window);

// The texts of a line `dxPixels` wide and `dyPixels` high at a speed of
// `mmPerS` and `pixPerCmX`, with `rowPitch` pixels per millivolt.
struct MeasuringTexts {
  QString x, hr, y;
};
MeasuringTexts MeasureLine(int dxPixels, int dyPixels, float mmPerS, float pixPerCmX, float rowPitch);

// The panel's top left beside the line's end (window coordinates): right of it
// for a line drawn rightwards, left of it otherwise; below for a line drawn
// downwards, above otherwise; pushed back inside the client area.
QPoint MeasuringPanelPlace(QPoint end, bool rightwards, bool downwards, QSize panel, QSize client);

// The measuring line of an analysis or correction window: drawn with the right
// button on the curve area, it stays with its panel until the next press on the
// curves or on the window. The line keeps its pixels when the speed or the
// amplitude changes, so the panel always reads it at the scale it is painted at.
class MeasuringLine {
 public:
  // `window` holds the floating panel, `box` is the curve area, `surface` gives
  // the speed, the pixels per cm, the grid's row pitch and the line's colour.
  // None is owned; all outlive the line.
  MeasuringLine(QWidget* window, TPaintBox* box, const TSigScreen* surface);

  // Right press at `p`: what's-this help off, the pointer held by the curve
  // area, a line of no length.
  void Begin(QPoint p);
  // The line's end follows the pointer, kept one pixel inside the curve area.
  void Follow(QPointF p);
  // Release at `p`: a line with length shows its panel, one without goes away;
  // what's-this help on again.
  void Finish(QPoint p);
  // Takes the line and its panel away; true when one was shown.
  bool Hide();
  // Draws the line on the curve area's canvas once the window has composed it,
  // and fills the panel again when the scale changed since it was filled.
  void Paint();

  bool Shown() const { return shown_; }
  QPoint Start() const { return start_; }
  QPoint End() const { return end_; }
  TPaintBox* Box() const { return box_; }
  MeasuringPanel panel;

 private:
  void FillPanel();

  QWidget* window_;
  TPaintBox* box_;
  const TSigScreen* surface_;
  QPoint start_, end_;
  bool drawing_ = false;  // the right button is held
  bool shown_ = false;    // a line is on the curve area
  // The scale the panel's texts were computed at.
  float filledSpeed_ = 0, filledPixPerCm_ = 0, filledRowPitch_ = 0;
};

// The mouse on the curve area of an analysis screen: a left drag steps the
// speed and the amplitude (`steps`), a right drag draws the measuring line;
// every press first takes a shown line away.
class RecordMouse {
 public:
  RecordMouse(MeasuringLine& line, DragSteps steps) : line_(line), steps_(std::move(steps)) {}
  // Handles a press, move or release on the curve area; false for other events.
  bool Event(QEvent* e);
  // 0 idle, 1 scale drag, 2 drawing the measuring line.
  int Mode() const { return mode_; }

 private:
  MeasuringLine& line_;
  DragSteps steps_;
  QPointF anchor_;  // where the scale drag last stepped
  int mode_ = 0;
};

// Gives `form` its measuring line on its curve area `PaintBox1`; the form's
// `PanelMeas`, `LabelX`, `LabelHR` and `LabelY` name the line's panel.
template <class Form>
void AttachMeasuringLine(Form* form, const TSigScreen* surface) {
  form->measuring = std::make_unique<MeasuringLine>(form, form->PaintBox1, surface);
  form->PanelMeas = form->measuring->panel.panel;
  form->LabelX = form->measuring->panel.x;
  form->LabelHR = form->measuring->panel.hr;
  form->LabelY = form->measuring->panel.y;
}

// Gives an analysis screen `form` (its measuring line attached) the mouse of
// its curve area, whose left drag runs the form's speed and amplitude commands.
template <class Form>
void AttachRecordMouse(Form* form) {
  form->recordMouse = std::make_unique<RecordMouse>(
      *form->measuring, DragSteps{[form] { form->FastExecute(); }, [form] { form->SlowExecute(); },
                                  [form] { form->AmpUpExecute(); }, [form] { form->AmpDownExecute(); }});
}
