/*
 * Holds the state of an ECG drawing surface and paints curves and marks into its picture. Settings
 * are read on construction and written back on destruction; speed, amplitude and pixels per
 * centimetre combine into the grid pitches, which must be recomputed before the grid is redrawn.
 * PrepareCurve turns source samples into one point per pixel column, and DrawCurve or
 * DrawSweepCurve draws such points through the shared raster_, whose target must follow Picture.
 * PaintTo copies the result to a paint box.
 */
#include "recording/sigscreen.h"

#include <QAction>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "platform/regreader.h"
#include "recording/paintbox.h"
#include "resources/z8res.h"

namespace {

bool PlausiblePixPerCM(double v) { return std::isfinite(v) && v >= kMinPixPerCM && v <= kMaxPixPerCM; }

QString Name(const char* name) { return QString::fromUtf8(name); }

}  // namespace

// Each axis replaces its fallback on its own, so one usable dimension is enough to set that axis.
// 1920 device pixels over 480 mm give 1920 * 10 / 480 = 40 pixels per centimetre.
void ScreenPixPerCM(float& x, float& y) {
  x = y = static_cast<float>(kFallbackPixPerCM);
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QSizeF mm = screen->physicalSize();
  const QSize px = screen->geometry().size() * screen->devicePixelRatio();
  if (mm.width() > 0 && px.width() > 0) {
    const double v = px.width() * 10.0 / mm.width();
    if (PlausiblePixPerCM(v)) x = static_cast<float>(v);
  }
  if (mm.height() > 0 && px.height() > 0) {
    const double v = px.height() * 10.0 / mm.height();
    if (PlausiblePixPerCM(v)) y = static_cast<float>(v);
  }
}

TSigScreen::TSigScreen(int width, int height, const QString& registryKey)
    : Width(width), Height(height), RegKey(registryKey) {
  // Measured before LoadSettings, which takes these values as defaults for the stored scales.
  ScreenPixPerCM(PixPerCM_X, PixPerCM_Y);
  // Amplitudes run from large to small, speeds from slow to fast. Both orders must hold:
  // SetAmplitudeIndex divides by the first amplitude, and PrepareCurve takes the last speed as its
  // reference.
  Amplitudes = {40, 20, 15, 10, 5};
  Speeds = {12.5f, 25.0f, 50.0f, 100.0f, 200.0f};
  speedIndex_ = 2;
  amplitudeIndex_ = 3;
  AmpRatio = 10.0f / 40.0f;
  BgndColor = 0xDDFFFD;
  Picture = new QImage(std::max(width, 0), std::max(height, 0), QImage::Format_RGB32);
  Picture->fill(QRgbOf(BgndColor));
  Grid = new TGrid(width, height, 0xDDFFFD, 0x7DA8FF);
  KMV = new TKMV(0xDDFFFD, 0x808000);
  Slider = new TSlider();
  raster_.SetImage(Picture);
  // Last, because it writes through Grid, KMV and Slider.
  LoadSettings();
}

TSigScreen::~TSigScreen() {
  // Saved first, since some values are read from Grid and Slider. The curves and labels in the
  // lists are owned here as well.
  SaveSettings();
  delete Picture;
  delete Grid;
  delete KMV;
  delete Slider;
  for (TCurve* c : Curves) delete c;
  for (TLabels* l : Labels) delete l;
}

void TSigScreen::LoadSettings() {
  const TRegReader reg(RegKey);
  // An index outside its table is ignored by the setter, which leaves the constructor's choice
  // standing.
  SetSpeedIndex(reg.ReadInteger(Name(Z8res::_KeyXIndex), 2));
  SetAmplitudeIndex(reg.ReadInteger(Name(Z8res::_KeyYIndex), 3));
  // A stored scale of 0 or below would stop the grid loops from advancing, and
  // an absurd one would draw nothing usable: such a value is refused and the
  // monitor's own scale stays.
  const double x = reg.ReadFloat(Name(Z8res::_KeyPixPerCM_X), PixPerCM_X);
  const double y = reg.ReadFloat(Name(Z8res::_KeyPixPerCM_Y), PixPerCM_Y);
  if (PlausiblePixPerCM(x)) PixPerCM_X = static_cast<float>(x);
  if (PlausiblePixPerCM(y)) PixPerCM_Y = static_cast<float>(y);
  UpdatePitches();
  BgndColor = reg.ReadColor(Name(Z8res::_KeyColorBgnd), 0xDDFFFD);
  Grid->BgndColor = BgndColor;
  KMV->BgndColor = BgndColor;
  Grid->GridColor = reg.ReadColor(Name(Z8res::_KeyColorGrid), 0x7DA8FF);
  Grid->Visible = reg.ReadBool(Name(Z8res::_KeyGridVisible), true);
  Grid->Draw();
  Slider->Color = reg.ReadColor(Name(Z8res::_KeyColorSlider), 0xFF0000);
  SetLabelsColor(reg.ReadColor(Name(Z8res::_KeyColorLabels), 0x0000FF));
  LabelsVisible = reg.ReadBool(Name(Z8res::_KeyLabelsVisible), true);
  SetCurveColor(reg.ReadColor(Name(Z8res::_KeyColorECG), 0x000000));
}

void TSigScreen::SaveSettings() {
  TRegWriter reg(RegKey);
  reg.WriteInteger(Name(Z8res::_KeyXIndex), speedIndex_);
  reg.WriteInteger(Name(Z8res::_KeyYIndex), amplitudeIndex_);
  reg.WriteFloat(Name(Z8res::_KeyPixPerCM_X), PixPerCM_X);
  reg.WriteFloat(Name(Z8res::_KeyPixPerCM_Y), PixPerCM_Y);
  reg.WriteColor(Name(Z8res::_KeyColorBgnd), BgndColor);
  reg.WriteBool(Name(Z8res::_KeyGridVisible), Grid->Visible);
  reg.WriteColor(Name(Z8res::_KeyColorGrid), Grid->GridColor);
  reg.WriteColor(Name(Z8res::_KeyColorLabels), LabelsColor);
  reg.WriteBool(Name(Z8res::_KeyLabelsVisible), LabelsVisible);
  reg.WriteColor(Name(Z8res::_KeyColorECG), ECGColor);
  reg.WriteColor(Name(Z8res::_KeyColorSlider), Slider->Color);
  // A settings store that cannot be written leaves the values of the last save.
  reg.Flush();
}

void TSigScreen::UpdatePitches() {
  // Speeds are in mm/s and scales in pixels per cm, hence the 0.1: 40 * 50 * 0.1 = 200 pixels per
  // second. An amplitude of 10 mm/mV likewise gives rows 40 pixels apart.
  Grid->ColumnPitch = PixPerCM_X * CurrentSpeed() * 0.1f;
  Grid->RowPitch = static_cast<float>(CurrentAmplitude()) * PixPerCM_Y * 0.1f;
}

bool TSigScreen::SetPixPerCM(double x, double y) {
  if (!PlausiblePixPerCM(x) || !PlausiblePixPerCM(y)) return false;
  PixPerCM_X = static_cast<float>(x);
  PixPerCM_Y = static_cast<float>(y);
  UpdatePitches();
  Grid->Draw();
  return true;
}

void TSigScreen::SetWidth(int width) { SetSize(width, Height); }
void TSigScreen::SetHeight(int height) { SetSize(Width, height); }

// The new image is assigned into the existing object, so pointers to Picture stay valid, but its
// drawing is gone. Grid->SetSize leaves a plain white picture, so Draw has to follow.
void TSigScreen::SetSize(int width, int height) {
  Width = std::max(width, 0);
  Height = std::max(height, 0);
  *Picture = QImage(Width, Height, QImage::Format_RGB32);
  Picture->fill(QRgbOf(BgndColor));
  raster_.SetImage(Picture);
  Grid->SetSize(Width, Height);
  Grid->Draw();
}

void TSigScreen::SetAmplitudeIndex(int index) {
  if (index < 0 || index >= static_cast<int>(Amplitudes.size())) return;
  amplitudeIndex_ = index;
  // Scale relative to the largest amplitude: 10 of 40 gives 0.25. The row pitch is left to
  // SelectAmplitude or UpdatePitches.
  AmpRatio = static_cast<float>(CurrentAmplitude()) / static_cast<float>(Amplitudes.front());
}

void TSigScreen::SelectAmplitude(int index, QAction* larger, QAction* smaller) {
  SetAmplitudeIndex(index);
  Grid->RowPitch = static_cast<float>(CurrentAmplitude()) * PixPerCM_Y * 0.1f;
  Grid->Draw();
  if (!larger || !smaller) return;
  const int last = static_cast<int>(Amplitudes.size()) - 1;
  // Index 0 is the largest amplitude. The stored index is tested, not the argument, so a refused
  // index still leaves the actions right.
  larger->setEnabled(amplitudeIndex_ != 0);
  smaller->setEnabled(amplitudeIndex_ != last);
}

void TSigScreen::SetSpeedIndex(int index) {
  if (index < 0 || index >= static_cast<int>(Speeds.size())) return;
  speedIndex_ = index;
}

void TSigScreen::SelectSpeed(int index, QAction* faster, QAction* slower) {
  SetSpeedIndex(index);
  Grid->ColumnPitch = PixPerCM_X * CurrentSpeed() * 0.1f;
  Grid->Draw();
  if (!faster || !slower) return;
  const int last = static_cast<int>(Speeds.size()) - 1;
  slower->setEnabled(speedIndex_ != 0);
  faster->setEnabled(speedIndex_ != last);
}

void TSigScreen::SetCurveColor(TColor color) {
  ECGColor = color;
  for (TCurve* c : Curves) c->Color = color;
}

void TSigScreen::SetLabelsColor(TColor color) {
  LabelsColor = color;
  for (TLabels* l : Labels) l->Color = color;
}

QString TSigScreen::GetCurveName(int index) const {
  if (index < 0 || index >= static_cast<int>(Curves.size())) return QString();
  return QString::fromStdString(Curves[static_cast<std::size_t>(index)]->DisplaySignal.name);
}

void TSigScreen::SetCurveName(int index, const QString& name) {
  if (index < 0 || index >= static_cast<int>(Curves.size())) return;
  Curves[static_cast<std::size_t>(index)]->DisplaySignal.SetName(name.toStdString());
}

bool TSigScreen::IsCurveVisible(int index) const {
  if (index < 0 || index >= static_cast<int>(Curves.size())) return false;
  return Curves[static_cast<std::size_t>(index)]->Visible;
}

int TSigScreen::VisibleCurveCount() const {
  return static_cast<int>(std::count_if(Curves.begin(), Curves.end(), [](const TCurve* c) { return c->Visible; }));
}

// Puts each visible curve in the middle of an equal band: three of them get 1/6, 3/6 and 5/6 of
// the height. Hidden curves take no band.
void TSigScreen::ArrangeCurves() {
  if (Curves.empty()) return;
  const int n = VisibleCurveCount();
  int k = 0;
  for (TCurve* c : Curves) {
    if (n > 0 && c->Visible) {
      c->Baseline = static_cast<float>(2 * k + 1) / static_cast<float>(2 * n);
      ++k;
    } else {
      c->Baseline = 0.0f;
    }
  }
}

void TSigScreen::Clear(TColor color) { Picture->fill(QRgbOf(color)); }

void TSigScreen::PaintTo(TPaintBox* paintBox) const {
  if (!paintBox) return;
  QImage& canvas = paintBox->Canvas();
  {
    QPainter p(&canvas);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(0, 0, *Picture);
  }
  paintBox->CanvasChanged(canvas.rect());
}

// Resamples the curve for the current speed and moves the marks to the same scale. A negative
// complexCount clears the display marks and leaves curve and stepRatio as they were; zero
// resamples but keeps the old marks. Source and display must be different objects, because the
// display is emptied before the source is read.
void TSigScreen::PrepareCurve(const Signal& source, Signal& display, const TLabels* sourceMarks, int complexCount,
                              TLabels* displayMarks, float& stepRatio) const {
  if (complexCount < 0) {
    if (displayMarks) displayMarks->Complexes.clear();
    return;
  }
  const std::vector<std::int32_t>& m = source.samples;
  const long long n = static_cast<long long>(m.size());
  const double rate = source.sampling > 0 ? source.sampling : 1000;
  const double speed = CurrentSpeed();
  // 10000 samples at 1000 Hz, 50 mm/s and 40 pixels per cm give 2000 columns of e = 5 ms. This is
  // an upper bound: the break below ends this case after 1999 points.
  const long long pixels = static_cast<long long>(static_cast<double>(n) * speed / rate * PixPerCM_X * 0.1);
  const double w = 1000.0 / rate;                 // ms per sample
  const double e = 10000.0 / speed / PixPerCM_X;  // ms per pixel column
  display.samples.clear();
  display.samples.reserve(static_cast<std::size_t>(std::max(pixels, 0LL)));
  // Starting three samples in keeps v - 2 from going negative, and the break at n - 2 keeps v + 1
  // inside the samples. Five samples or fewer yield no point.
  double t = 3.0 * w;
  for (long long k = 0; k < pixels; ++k) {
    const long long v = static_cast<long long>(t / w + 0.5);
    if (v >= n - 2) break;
    const double f = (t - w * static_cast<double>(v)) / w;
    const double a = m[static_cast<std::size_t>(v - 2)];
    const double b = m[static_cast<std::size_t>(v - 1)];
    const double c = m[static_cast<std::size_t>(v)];
    const double d = m[static_cast<std::size_t>(v + 1)];
    // The cubic through four neighbouring samples, placed at f = 0, 1, 2 and 3. At 1000 Hz the
    // first column has t = 3, so v = 3 and f = 0, which leaves a, that is m[1].
    const float value = static_cast<float>(-a * (f - 1) * (f - 2) * (f - 3) / 6 + b * f * (f - 2) * (f - 3) / 2 -
                                           c * f * (f - 1) * (f - 3) / 2 + d * f * (f - 1) * (f - 2) / 6);
    // RoundHalfAway saturates at 2147483646, one below kEndOfPoints, so no computed value can be
    // taken for the end marker.
    display.samples.push_back(RoundHalfAway(static_cast<double>(value)));
    t += e;
  }
  stepRatio = Speeds.back() / static_cast<float>(speed);
  if (complexCount == 0 || !displayMarks) return;
  displayMarks->Complexes.clear();
  if (!sourceMarks) return;
  const std::size_t count = std::min(static_cast<std::size_t>(complexCount), sourceMarks->Complexes.size());
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<RefPoint> complex;
    complex.reserve(sourceMarks->Complexes[i].size());
    for (const RefPoint& r : sourceMarks->Complexes[i]) {
      RefPoint copy = r;
      // With w = 1 and e = 5, position 503 gives 100.6 and is rounded to column 101. NotDefined is
      // a marker and must pass unscaled.
      if (r.position != NotDefined)
        copy.position = static_cast<int>(static_cast<double>(r.position) * w / e + 0.5);
      complex.push_back(copy);
    }
    displayMarks->Complexes.push_back(std::move(complex));
  }
}

// Draws one pixel column for every step points, beginning at point start. step has to be positive,
// as it divides count and scales the index into the points.
void TSigScreen::DrawCurve(TCurve* curve, int start, int count, int baselineY, float step, float divisor,
                           const TLabels* marks, int firstComplex) {
  if (!curve || count <= 0 || start < 0) return;
  const std::vector<std::int32_t>& pts = curve->DisplaySignal.samples;
  const long long n = static_cast<long long>(pts.size());
  if (start >= n) return;
  const std::int32_t* p = pts.data() + start;
  const long long avail = n - start;  // points from start on
  raster_.SetPen(curve->Color);
  const int x0 = curve->XOffset;
  if (p[0] != kEndOfPoints) raster_.MoveTo(x0, baselineY - PointOffset(p[0], divisor));
  const int u = static_cast<int>(step * 0.5f);
  const float limit = static_cast<float>(count) / step - 1.0f;
  for (int i = 1; static_cast<float>(i) < limit && i < Width - 1; ++i) {
    const long long a = static_cast<long long>(step * static_cast<float>(i) + 0.5f);
    if (a >= avail || p[a] == kEndOfPoints) break;
    std::int32_t value = p[a];
    // When several points share a column, the one farthest from zero in the window is drawn, which
    // preserves narrow peaks. For step 4 and i = 10, a is 40, u is 2 and points 38 to 41 are
    // searched. Where the window would not fit, p[a] is used alone.
    if (step > 1.0f && u < a && a + u - 1 < avail) {
      std::int32_t hi = p[a];
      std::int32_t lo = p[a];
      for (long long j = a - u; j <= a + u - 1; ++j) {
        // The window ends at valid data too: the end marker is no sample.
        if (p[j] == kEndOfPoints) continue;
        hi = std::max(hi, p[j]);
        lo = std::min(lo, p[j]);
      }
      value = std::llabs(static_cast<long long>(lo)) > std::llabs(static_cast<long long>(hi)) ? lo : hi;
    }
    raster_.LineTo(x0 + i, baselineY - PointOffset(value, divisor));
  }
  if (!marks) return;
  raster_.SetPen(marks->Color);
  for (std::size_t c = static_cast<std::size_t>(std::max(firstComplex, 0)); c < marks->Complexes.size(); ++c) {
    for (const RefPoint& r : marks->Complexes[c]) {
      if (r.position == 0 || r.position == NotDefined) continue;
      const long long v = static_cast<long long>(r.position) - start;
      if (v < 0) continue;
      const long long w = static_cast<long long>(static_cast<float>(v) * step);
      // Leaves this complex only; the following ones are still examined.
      if (w >= Width - 1) break;
      if (w == 0 || w >= avail || p[w] == kEndOfPoints) continue;
      const int y = baselineY - PointOffset(p[w], divisor);
      raster_.MoveTo(x0 + static_cast<int>(w), y);
      raster_.LineTo(x0 + static_cast<int>(w), y + 10);
    }
  }
}

// Draws one point per pixel and wraps to the next baseline at lineEndX. From column 0 to 100,
// points 0 to 99 fill the first line and point 100 starts the second.
void TSigScreen::DrawSweepCurve(TCurve* curve, int start, int count, int lineStartX, int lineEndX,
                                const std::vector<int>& lineBaselines, float divisor, const TLabels* marks) {
  if (!curve || count <= 0 || start < 0 || lineBaselines.empty()) return;
  const std::vector<std::int32_t>& pts = curve->DisplaySignal.samples;
  const long long n = static_cast<long long>(pts.size());
  if (start >= n) return;
  const std::int32_t* p = pts.data() + start;
  const long long avail = n - start;
  const std::size_t lines = lineBaselines.size();
  raster_.SetPen(curve->Color);
  std::size_t j = 0;
  if (p[0] != kEndOfPoints) raster_.MoveTo(lineStartX, lineBaselines[0] - PointOffset(p[0], divisor));
  int x = lineStartX + 1;
  for (long long k = 1; k < count; ++k) {
    if (k >= avail || p[k] == kEndOfPoints) break;
    if (x < lineEndX) {
      raster_.LineTo(x, lineBaselines[j] - PointOffset(p[k], divisor));
    } else {
      x = lineStartX;
      // Tested before lineBaselines[j] is read again. The MoveTo that follows keeps the pen from
      // drawing back across the picture.
      if (++j == lines) break;
      raster_.MoveTo(x, lineBaselines[j] - PointOffset(p[k], divisor));
    }
    ++x;
  }
  if (!marks) return;
  const long long lineWidth = lineEndX - lineStartX;
  // lineWidth divides below, so an empty or reversed range must not get past here.
  if (lineWidth <= 0) return;
  raster_.SetPen(marks->Color);
  for (const auto& complex : marks->Complexes) {
    for (const RefPoint& r : complex) {
      if (r.position == NotDefined || r.position == 0) continue;
      const long long v = static_cast<long long>(r.position) - start;
      if (v < 0 || v >= avail || p[v] == kEndOfPoints) continue;
      // The line of the mark: the first k with v <= (k + 1) * width.
      const long long line = v == 0 ? 0 : (v - 1) / lineWidth;
      if (line >= static_cast<long long>(lines)) continue;
      const long long o = v - line * lineWidth;
      if (o <= 0) continue;
      const int y = lineBaselines[static_cast<std::size_t>(line)] - PointOffset(p[v], divisor);
      raster_.MoveTo(lineStartX + static_cast<int>(o), y);
      // Marks with a positive or undefined value hang 10 pixels down from the curve; zero or
      // negative ones rise 10 pixels.
      raster_.LineTo(lineStartX + static_cast<int>(o), r.value == NotDefined || r.value > 0 ? y + 10 : y - 10);
    }
  }
}
