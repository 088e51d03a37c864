#pragma once
// What the report pages read of the ECG surface of the analysis screen that asks
// for a print, and what the print preview and the print menus change on it so
// that screen and paper show the same leads, speed, marks and grid.

#include <QString>
#include <vector>

#include "model/examination.h"

class PrintSurface {
 public:
  virtual ~PrintSurface() = default;

  // The curves in their screen order.
  virtual int CurveCount() const = 0;
  // The lead's samples as the screen draws them (recorded or filtered), at the recording rate.
  virtual const Signal* CurveSource(int curve) const = 0;
  // The curve's baseline as a fraction (0..1) of the screen's drawing height.
  virtual float CurveBaseline(int curve) const = 0;
  // The curve's mark set: complex 0 the averaged complex, then the beats; null when none.
  virtual const std::vector<std::vector<RefPoint>>* CurveMarks(int curve) const = 0;
  // The curve's name (the lead's name); empty outside the curves.
  virtual QString GetCurveName(int curve) const = 0;

  virtual bool LabelsVisible() const = 0;
  virtual void SetLabelsVisible(bool visible) = 0;
  virtual bool GridVisible() const = 0;

  // Speed steps 12.5, 25, 50, 100, 200 mm/s; amplitude steps 40, 20, 15, 10, 5 mm/mV.
  virtual int SpeedIndex() const = 0;
  virtual float Speed() const = 0;
  virtual void SetSpeedIndex(int index) = 0;
  virtual int AmplitudeIndex() const = 0;
  virtual int Amplitude() const = 0;
  virtual void SetAmplitudeIndex(int index) = 0;

  // Horizontal screen pixels per centimetre.
  virtual float PixelsPerCmX() const = 0;
  // First shown position of the record, in screen pixels at 200 mm/s.
  virtual int ScrollPosition() const = 0;
};

// The speed and amplitude steps every ECG surface offers.
inline constexpr float kSpeedSteps[5] = {12.5f, 25.0f, 50.0f, 100.0f, 200.0f};
inline constexpr int kAmplitudeSteps[5] = {40, 20, 15, 10, 5};
