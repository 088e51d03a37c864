/*
 * Paints the small pictures an ECG surface is put together from. TGrid and TSlider own a heap
 * image that is replaced whole when the size changes, while the calibration pulse is built afresh
 * in each call and copied straight to its target. Lines go through TRaster, finished pictures
 * through Blit.
 */
#include "recording/screenelements.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

QImage* NewPicture(int width, int height) {
  auto* image = new QImage(std::max(width, 0), std::max(height, 0), QImage::Format_RGB32);
  image->fill(Qt::white);
  return image;
}

// Copies `source` onto `target` at (x, y), pixel for pixel, clipped to the target.
void Blit(const QImage& source, QImage* target, int x, int y) {
  if (!target || target->isNull() || source.isNull()) return;
  QPainter p(target);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.drawImage(x, y, source);
}

// A pitch with which the accumulating loops advance and end.
bool UsablePitch(float pitch) { return std::isfinite(pitch) && pitch >= 1.0f; }

}  // namespace

TGrid::TGrid(int width, int height, TColor background, TColor gridColor)
    : Picture(NewPicture(width, height)),
      Width(width),
      Height(height),
      BgndColor(background),
      GridColor(gridColor) {}

TGrid::~TGrid() { delete Picture; }

void TGrid::SetSize(int width, int height) {
  Width = std::max(width, 0);
  Height = std::max(height, 0);
  delete Picture;
  Picture = NewPicture(Width, Height);
}

void TGrid::Draw() {
  Columns.assign(static_cast<std::size_t>(std::max(Width, 0)), false);
  const bool columns = UsablePitch(ColumnPitch);
  const bool rows = UsablePitch(RowPitch);
  // The flags are set before the Visible test, so hidden lines still leave them current. Float
  // positions are summed and then rounded: a pitch of 37.5 marks columns 0, 38, 75 and 113.
  if (columns)
    for (float x = 0.0f; x < static_cast<float>(Width); x += ColumnPitch) {
      const int c = static_cast<int>(x + 0.5f);
      // Rounding can reach Width itself, one past the last flag; TRaster drops such a column when
      // drawing, a vector would not.
      if (c < Width) Columns[static_cast<std::size_t>(c)] = true;
    }
  TRaster r(Picture);
  r.Fill(BgndColor);
  r.SetPen(GridColor);
  if (!Visible) return;
  if (columns)
    for (float x = 0.0f; x < static_cast<float>(Width); x += ColumnPitch) {
      const int c = static_cast<int>(x + 0.5f);
      r.MoveTo(c, 0);
      r.LineTo(c, Height);
    }
  if (rows)
    for (float y = 0.0f; y < static_cast<float>(Height); y += RowPitch) {
      const int c = static_cast<int>(y + 0.5f);
      r.MoveTo(0, c);
      r.LineTo(Width, c);
    }
}

void TGrid::CopyTo(QImage* target) const { Blit(*Picture, target, 0, 0); }

void TKMV::Draw(QImage* target, int x, int bottomY, int h) const {
  if (!target || h < 0) return;
  QImage pulse(7, h + 1, QImage::Format_RGB32);
  pulse.fill(QRgbOf(BgndColor));
  TRaster r(&pulse);
  r.SetPen(PulseColor);
  r.MoveTo(0, h);
  r.LineTo(2, h);
  r.LineTo(2, 0);
  r.LineTo(4, 0);
  r.LineTo(4, h);
  r.LineTo(7, h);
  // Without room above, the pulse moves down: h = 40 and bottomY = 30 give bottomY = 50, so its
  // top lands on row 9.
  if (bottomY - h - 1 < 0) bottomY = h + 10;
  Blit(pulse, target, x, bottomY - h - 1);
}

TSlider::TSlider(TColor color, int width, int height, TPenStyle style) { Rebuild(color, width, height, style); }

TSlider::~TSlider() { delete Picture; }

void TSlider::Rebuild(TColor color, int width, int height, TPenStyle style) {
  Color = color;
  Width = width;
  Height = height;
  delete Picture;
  Picture = NewPicture(width, height);
  TRaster r(Picture);
  r.SetPen(color, style);
  r.MoveTo(0, 0);
  r.LineTo(0, height);
}
