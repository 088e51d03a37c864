#pragma once
// Values the settings dialog keeps under "SigScreen": the ten screen colours
// (Windows colour values 0x00BBGGRR, converted explicitly where a QColor is
// made) and the screen scale in pixels per centimetre, whose default and
// accepted range are those of the ECG screen surface that reads it.

#include <QColor>
#include <array>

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

// Whether a screen scale is one the ECG screen surface accepts; other values
// are refused with a message.
bool PlausiblePixPerCm(double pixelsPerCm);
