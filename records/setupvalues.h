#pragma once
// Values the settings dialog keeps under "SigScreen": the ten screen colours
// (Windows colour values 0x00BBGGRR, converted explicitly where a QColor is
// made) and the screen scale in pixels per centimetre, by default the screen's
// pixel size over its reported physical size.

#include <QColor>
#include <array>

class QScreen;

// 0x00BBGGRR <-> QColor. The high byte of a stored value is ignored.
QColor ColorFromBgr(int bgr);
int BgrFromColor(const QColor& color);

struct ScreenColorSetting {
  int tag;                // 1..10, the button's and panel's tag
  const char* valueName;  // under "SigScreen"
  int defaultBgr;
  int captionId;          // FormText::Records
  int hintId;
};
// In tag order.
extern const std::array<ScreenColorSetting, 10> kScreenColors;

// Screen scales outside this range cannot belong to a real screen (the
// millimetre grid would be unreadable or larger than any screen) and are refused.
inline constexpr double kMinPixPerCm = 20.0;
inline constexpr double kMaxPixPerCm = 200.0;
bool PlausiblePixPerCm(double pixelsPerCm);

// Pixels per centimetre of `screen` (null: the primary screen) from its pixel
// size and its reported physical size; 96 dots per inch when the screen reports
// no usable physical size.
double ScreenPixPerCm(const QScreen* screen, Qt::Orientation orientation);
