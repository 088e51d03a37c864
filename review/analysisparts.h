#pragma once
// Controls and small computations that the analysis screens are built of: the
// speed-bar buttons and their wallpaper, the amplitude and speed boxes, the
// recording's sign check boxes with the status bits they stand for, and the
// measuring panel with the texts of a measuring line and its place beside the
// line's end.

#include <QPoint>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QStyle>
#include <array>
#include <functional>
#include <initializer_list>

class QAction;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QToolButton;
class QWidget;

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

// Fills the panel for the line from `start` to `end` of `paintBox`, sizes it,
// places it in `window` and shows it.
void ShowMeasuringPanel(MeasuringPanel& m, QWidget* window, QWidget* paintBox, QPoint start, QPoint end,
                        float mmPerS, float pixPerCmX, float rowPitch);
