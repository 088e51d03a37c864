#include "recording/raster.h"

#include <cstdlib>

bool TRaster::PatternOn() {
  // Patterns in pixels, repeating: on-runs and off-runs.
  static constexpr std::uint32_t kDash = 0b111111111111000000u;      // 12 on, 6 off
  static constexpr int kDashLen = 18;
  static constexpr std::uint32_t kDashDot = 0b111111111000111000u;   // 9 on, 3 off, 3 on, 3 off
  static constexpr std::uint32_t kDashDotDot = 0b111111111000111000111000u;
  const int step = patternStep_++;
  switch (style_) {
    case psSolid:
      return true;
    case psClear:
      return false;
    case psDot:
      return (step & 1) == 0;
    case psDash:
      return (kDash >> (kDashLen - 1 - step % kDashLen)) & 1u;
    case psDashDot:
      return (kDashDot >> (17 - step % 18)) & 1u;
    case psDashDotDot:
      return (kDashDotDot >> (23 - step % 24)) & 1u;
  }
  return true;
}

void TRaster::LineTo(int x, int y) {
  if (!image_ || image_->isNull()) {
    x_ = x;
    y_ = y;
    return;
  }
  // A point far outside (a saturated lead) would cost a long walk through
  // pixels that are never plotted: both ends are held within one image size of
  // the picture, which changes nothing inside it for lines that stay near it.
  const int w = image_->width();
  const int h = image_->height();
  auto hold = [](int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); };
  const int ex = hold(x, -w, 2 * w);
  const int ey = hold(y, -h, 2 * h);
  // Bresenham from the pen position; the end point is not plotted.
  int cx = hold(x_, -w, 2 * w);
  int cy = hold(y_, -h, 2 * h);
  x_ = x;
  y_ = y;
  x = ex;
  y = ey;
  const int dx = std::abs(x - cx);
  const int dy = -std::abs(y - cy);
  const int sx = cx < x ? 1 : -1;
  const int sy = cy < y ? 1 : -1;
  int err = dx + dy;
  while (cx != x || cy != y) {
    Plot(cx, cy);
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      cx += sx;
    }
    if (e2 <= dx) {
      err += dx;
      cy += sy;
    }
  }
}
