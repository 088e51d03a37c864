#pragma once
// The pieces an ECG screen surface is composed of: the time-and-voltage grid,
// the 1 mV calibration pulse, the sweep-cursor picture, the curve record and
// the set of reference marks of one curve. All pictures are RGB32 images in
// screen pixels, drawn on the user-interface thread.

#include <QImage>
#include <vector>

#include "model/examination.h"
#include "recording/raster.h"

// The millimetre grid picture: one vertical line per second of signal at the
// current speed and one horizontal line per millivolt at the current amplitude,
// both from the top-left corner.
class TGrid {
 public:
  TGrid(int width, int height, TColor background, TColor gridColor);
  ~TGrid();
  TGrid(const TGrid&) = delete;
  TGrid& operator=(const TGrid&) = delete;

  // Recomputes the column flags and repaints the picture. A pitch below one
  // pixel draws no line of that direction (and, for columns, sets no flag).
  void Draw();
  // The grid onto `target` at (0, 0), over the target's size.
  void CopyTo(QImage* target) const;
  // Gives the picture a new size (the surface's); redraw afterwards.
  void SetSize(int width, int height);

  QImage* Picture;
  int Width;
  int Height;
  TColor BgndColor;
  TColor GridColor;
  bool Visible = true;
  // One flag per pixel column: set where a vertical grid line falls (kept also
  // while the lines are hidden; the recording screens repaint by it).
  std::vector<bool> Columns;
  float ColumnPitch = 0.0f;  // pixels per second of signal
  float RowPitch = 0.0f;     // pixels per millivolt
};

// The 1 mV calibration pulse.
class TKMV {
 public:
  TKMV(TColor background, TColor pulse) : BgndColor(background), PulseColor(pulse) {}
  // The pulse, h pixels high, with its baseline on row bottomY - 1 and its left
  // edge at x; when there is no room above the bottom, bottomY becomes h + 10.
  void Draw(QImage* target, int x, int bottomY, int h) const;

  TColor BgndColor;
  TColor PulseColor;
};

// A one-pixel-wide upright line picture: the sweep cursor, and the prebuilt
// columns the recording screens compose their sweep from.
class TSlider {
 public:
  TSlider() = default;
  TSlider(TColor color, int width, int height, TPenStyle style);
  ~TSlider();
  TSlider(const TSlider&) = delete;
  TSlider& operator=(const TSlider&) = delete;

  // New picture of width x height with a line in column 0 from top to bottom.
  void Rebuild(TColor color, int width, int height, TPenStyle style);

  QImage* Picture = nullptr;  // owned; null until built
  TColor Color = 0xFF0000;
  int Width = 0;
  int Height = 0;
};

// The end of valid display points: drawing stops there.
inline constexpr int kEndOfPoints = 2147483647;

// One curve of a surface: the display points (one per horizontal pixel at the
// current speed, in the unit of the source samples; its name is the curve's)
// and the source samples they are resampled from.
class TCurve {
 public:
  TCurve() = default;
  TCurve(const TCurve&) = delete;
  TCurve& operator=(const TCurve&) = delete;

  Signal DisplaySignal;
  Signal SourceSignal;
  int XOffset = 0;        // pixel column of the first point
  float Baseline = 0.0f;  // zero line, as a fraction of the drawing height
  TColor Color = 0;
  bool Visible = true;
};

// The reference marks of one curve, complexes laid out as in QRSData.
class TLabels {
 public:
  TLabels() = default;
  explicit TLabels(TColor color) : Color(color) {}
  TLabels(const TLabels&) = delete;
  TLabels& operator=(const TLabels&) = delete;

  std::vector<std::vector<RefPoint>> Complexes;
  TColor Color = 0x0000FF;
};
