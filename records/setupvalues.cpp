/*
 * Converts between stored Windows colour integers and QColor, holds the table of screen colours
 * with their value names, defaults and text ids, and checks a screen scale against the ECG
 * surface's limits.
 */
#include "records/setupvalues.h"

#include <cmath>

#include "recording/sigscreen.h"

#include "resources/formtextids_records.h"
#include "resources/z8res.h"

namespace R = FormText::Records;

QColor ColorFromBgr(int bgr) {
  // Red sits in the low byte: 0xDDFFFD gives red 0xFD, green 0xFF and blue 0xDD.
  const auto v = static_cast<unsigned>(bgr);
  return QColor(static_cast<int>(v & 0xFFu), static_cast<int>((v >> 8) & 0xFFu), static_cast<int>((v >> 16) & 0xFFu));
}

int BgrFromColor(const QColor& color) {
  const QColor rgb = color.toRgb();
  return rgb.red() | (rgb.green() << 8) | (rgb.blue() << 16);
}

// The defaults are in blue-green-red order, so 0xFF0000 is pure blue and 0x0000FF pure red.
const std::array<ScreenColorSetting, 10> kScreenColors{{
    {1, Z8res::_KeyColorBgnd, 0xDDFFFD, R::ColorCaption1, R::ColorHint1},
    {2, Z8res::_KeyColorGrid, 0x7DA8FF, R::ColorCaption2, R::ColorHint2},
    {3, Z8res::_KeyColorECG, 0x000000, R::ColorCaption3, R::ColorHint3},
    {4, Z8res::_KeyColorSlider, 0xFF0000, R::ColorCaption4, R::ColorHint4},
    {5, Z8res::_KeyColorLabels, 0x0000FF, R::ColorCaption5, R::ColorHint5},
    {6, Z8res::_KeyColorComplexes, 0x00FF00, R::ColorCaption6, R::ColorHint6},
    {7, Z8res::_KeyColorTAmp, 0x008000, R::ColorCaption7, R::ColorHint7},
    {8, Z8res::_KeyColorTScat, 0xFF0000, R::ColorCaption8, R::ColorHint8},
    {9, Z8res::_KeyColorTHist, 0x0000FF, R::ColorCaption9, R::ColorHint9},
    {10, Z8res::_KeyColorHRT, 0xC0DCC0, R::ColorCaption10, R::ColorHint10},
}};

bool PlausiblePixPerCm(double pixelsPerCm) {
  // Both limits themselves are accepted; NaN and the infinities are refused.
  return std::isfinite(pixelsPerCm) && pixelsPerCm >= kMinPixPerCM && pixelsPerCm <= kMaxPixPerCM;
}
