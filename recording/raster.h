#pragma once
// Colours and pen lines on the pictures of the ECG screens.
//
// Colours are kept as the program stores them in its settings, 0x00BBGGRR
// integers (`TColor`); `QColorOf` and `TColorOf` are the one place where they
// meet Qt's colours.
//
// `TRaster` draws one-pixel pen lines straight into an RGB32 image the way the
// screens were designed for: a line from a point to the next leaves out its end
// pixel, so consecutive segments of a polyline touch every pixel once and a
// vertical line from row 0 to row h covers rows 0 .. h - 1. QPainter draws the
// end pixel too, which would shift every grid line, pulse and tick by one.
// Pixels outside the image are dropped.

#include <QColor>
#include <QImage>
#include <QRgb>
#include <cstdint>

using TColor = std::int32_t;

inline QRgb QRgbOf(TColor c) {
  return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}
inline QColor QColorOf(TColor c) { return QColor::fromRgb(QRgbOf(c)); }
inline TColor TColorOf(const QColor& c) {
  return static_cast<TColor>(c.red() | (c.green() << 8) | (c.blue() << 16));
}

enum TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear };

class TRaster {
 public:
  explicit TRaster(QImage* image = nullptr) : image_(image) {}

  void SetImage(QImage* image) { image_ = image; }

  void SetPen(TColor color, TPenStyle style = psSolid) {
    rgb_ = QRgbOf(color);
    style_ = style;
    patternStep_ = 0;
  }
  void MoveTo(int x, int y) {
    x_ = x;
    y_ = y;
  }
  // From the pen position to (x, y), without the pixel at (x, y).
  void LineTo(int x, int y);
  void Fill(TColor color) {
    if (image_) image_->fill(QRgbOf(color));
  }

 private:
  bool PatternOn();
  void Plot(int x, int y) {
    if (!PatternOn()) return;
    if (x < 0 || y < 0 || x >= image_->width() || y >= image_->height()) return;
    reinterpret_cast<QRgb*>(image_->scanLine(y))[x] = rgb_;
  }

  QImage* image_;
  QRgb rgb_ = qRgb(0, 0, 0);
  TPenStyle style_ = psSolid;
  int patternStep_ = 0;
  int x_ = 0;
  int y_ = 0;
};

// Rounds half away from zero, saturating at +/-2^31 - 2 (NaN gives 0), so that
// no value, however far off the picture, overflows an int.
inline int RoundHalfAway(double v) {
  constexpr double kLimit = 2147483646.0;
  if (!(v == v)) return 0;
  if (v >= kLimit) return static_cast<int>(kLimit);
  if (v <= -kLimit) return -static_cast<int>(kLimit);
  return v >= 0.0 ? static_cast<int>(v + 0.5) : -static_cast<int>(-v + 0.5);
}
inline int RoundHalfAway(float v) {
  // Rounded at single precision, as the value was computed.
  if (v == v && v > -2.0e9f && v < 2.0e9f) return v >= 0.0f ? static_cast<int>(v + 0.5f) : -static_cast<int>(-v + 0.5f);
  return RoundHalfAway(static_cast<double>(v));
}
