#pragma once
// The off-screen surface every ECG picture of the program is composed on: the
// recording screens, the analysis screens, mark correction and report pages.
//
// Drawing model: everything is in screen pixels. Physical size enters through
// the pixels per centimetre of the monitor in both directions. At a sweep speed
// of S mm/s one pixel column is 10000 / (S * pixelsPerCmX) ms of signal; at an
// amplitude of A mm/mV one millivolt is A * pixelsPerCmY * 0.1 pixels high.
// Curves are resampled once per change of speed into display points, one per
// pixel column (PrepareCurve), and drawn from them (DrawCurve, DrawSweepCurve).
//
// The settings live under a key the owner names (every surface of the program
// uses _MainKey + "SigScreen"); they are read at construction and written back
// at destruction.

#include <QImage>
#include <QString>
#include <vector>

#include "recording/raster.h"
#include "recording/screenelements.h"

class QAction;
class TPaintBox;

// The pixels per centimetre a surface accepts; a stored value outside this
// range (0, negative, absurd) is refused and the monitor's value is used.
inline constexpr double kMinPixPerCM = 5.0;
inline constexpr double kMaxPixPerCM = 500.0;
// What the monitor's own pixels per centimetre are taken as when it reports no
// physical size: 96 dots per inch.
inline constexpr double kFallbackPixPerCM = 37.8;

// The monitor's pixels per centimetre, horizontally and vertically, from the
// primary screen's physical size; kFallbackPixPerCM where it reports none.
void ScreenPixPerCM(float& x, float& y);

class TSigScreen {
 public:
  TSigScreen(int width, int height, const QString& registryKey);
  ~TSigScreen();
  TSigScreen(const TSigScreen&) = delete;
  TSigScreen& operator=(const TSigScreen&) = delete;

  void LoadSettings();
  void SaveSettings();

  void SetWidth(int width);
  void SetHeight(int height);
  void SetSize(int width, int height);

  // Index into Amplitudes / Speeds; an index outside the table is ignored.
  void SetAmplitudeIndex(int index);
  void SelectAmplitude(int index, QAction* larger, QAction* smaller);
  void SetSpeedIndex(int index);
  void SelectSpeed(int index, QAction* faster, QAction* slower);
  int AmplitudeIndex() const { return amplitudeIndex_; }
  int SpeedIndex() const { return speedIndex_; }
  int CurrentAmplitude() const { return Amplitudes[static_cast<std::size_t>(amplitudeIndex_)]; }  // mm/mV
  float CurrentSpeed() const { return Speeds[static_cast<std::size_t>(speedIndex_)]; }            // mm/s

  // Pixels per centimetre from the settings dialog or a calibration: values
  // outside kMinPixPerCM .. kMaxPixPerCM are refused (false, nothing changes);
  // otherwise both are stored, the grid pitches follow and the grid is redrawn.
  bool SetPixPerCM(double x, double y);

  void SetCurveColor(TColor color);
  void SetLabelsColor(TColor color);
  QString GetCurveName(int index) const;
  void SetCurveName(int index, const QString& name);
  bool IsCurveVisible(int index) const;
  int VisibleCurveCount() const;
  // Baselines: the k-th of n visible curves at (2k + 1) / (2n) of the height,
  // hidden curves at 0.
  void ArrangeCurves();
  void Clear(TColor color);
  // The picture onto the paint box's canvas at (0, 0), clipped to its size.
  void PaintTo(TPaintBox* paintBox) const;

  // Resamples `source` into one display point per pixel column at the current
  // speed (cubic through four neighbouring samples) and converts the first
  // `complexCount` complexes of `sourceMarks` into `displayMarks`. With a
  // negative count only the display marks are emptied; with 0 they are kept.
  // `stepRatio` gets 200 / current speed.
  void PrepareCurve(const Signal& source, Signal& display, const TLabels* sourceMarks, int complexCount,
                    TLabels* displayMarks, float& stepRatio) const;

  // One curve at pixel row `baselineY` from display point `start`; `count`
  // points are available. `step` > 1 compresses the curve (each pixel shows the
  // largest magnitude of its window); `divisor` is sample units per pixel.
  void DrawCurve(TCurve* curve, int start, int count, int baselineY, float step, float divisor,
                 const TLabels* marks, int firstComplex);
  // One long curve wrapped over lines between lineStartX and lineEndX, at the
  // rows in `lineBaselines`.
  void DrawSweepCurve(TCurve* curve, int start, int count, int lineStartX, int lineEndX,
                      const std::vector<int>& lineBaselines, float divisor, const TLabels* marks);

  QImage* Picture;  // owned
  int Width;
  int Height;
  float PixPerCM_X;
  float PixPerCM_Y;
  TColor BgndColor = 0xDDFFFD;
  TColor ECGColor = 0x000000;
  TColor LabelsColor = 0x0000FF;
  bool LabelsVisible = true;
  QString RegKey;
  std::vector<int> Amplitudes;  // mm/mV, largest first
  float AmpRatio;               // current amplitude / 40
  std::vector<float> Speeds;    // mm/s, slowest first
  TGrid* Grid;                  // owned
  TKMV* KMV;                    // owned
  TSlider* Slider;              // owned
  std::vector<TLabels*> Labels; // owned, one per curve
  std::vector<TCurve*> Curves;  // owned, in lead order
  // First shown position of a recording in pixels at 200 mm/s; set by its owner.
  int ScrollPos = 0;

 private:
  void UpdatePitches();

  int amplitudeIndex_ = 3;
  int speedIndex_ = 2;
  TRaster raster_;
};

// The value of a display point in pixels: v / divisor in single precision,
// rounded half away from zero.
inline int PointOffset(int v, float divisor) { return RoundHalfAway(static_cast<float>(v) / divisor); }
