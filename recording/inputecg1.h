#pragma once
// The single-lead recording screen: the second stage of an examination, a
// rhythm strip of minutes on one lead (entry 1). The operator picks the raw
// sample file when the screen opens; the sweep then writes the strip like a
// page, line after line from the top, and once the page is full rubs out the
// oldest trace one column ahead of the newest. Everything else (filters,
// settling, looping, signs, "Ввод", closing) is the 12-lead screen's.
//
// The sweep draws straight onto the paint box with inverting pens (NOT source
// XOR destination for the trace, source XOR destination for the cursor), so
// drawing a segment or the cursor a second time restores what was there.

#include <QImage>
#include <vector>

#include "recording/inputecg12.h"
#include "recording/raster.h"

class TCurve;

// --- Page geometry and inverting drawing (plain functions, no window) ---------

// The lines of a page `height` pixels high: the line pitch from the peak-to-peak
// of the first 10000 samples (those there are), at the amplitude, plus 10 %, at
// least the grid's row pitch and at least 1 pixel; at least one line, however
// small the page.
struct TPageLayout {
  int pitch = 1;
  std::vector<int> baselines;
};
TPageLayout PageLayout(const std::vector<std::int32_t>& samples, float pixPerCmY, float ampRatio, float rowPitch,
                       int height);
// Pixel rows of the segment of column x joining rows y1 and y2: from y1 up to,
// not including, y2; one pixel at y1 when they are equal.
void XorSegment(QImage& image, int x, int y1, int y2, TColor pen);
// The cursor picture combined into `image` by source XOR destination, its top
// left at (x, top).
void XorPicture(QImage& image, const QImage& picture, int x, int top);
// The whole page from the display points: segments of points 1 … until the
// next point is unwritten, wrapped at `lineEndX` onto the next baseline.
void DrawTrace(const TCurve* curve, int N, QImage& canvas, float divisor, const std::vector<int>& baselines,
               int lineEndX, int x0);

class QLabel;

class TInputECG1Form : public TInputECG12Form {
 public:
  TInputECG1Form(QWidget* owner, Examination* exam, TSigScreen* surface);

  void PaintBox1Paint() override;
  // With no strip read (the open dialog cancelled, or its file unreadable)
  // "Ввод" asks for the file again; otherwise as on the 12-lead screen.
  void InputECGExecute() override;
  void FormActivate();

  // --- State ------------------------------------------------------------------
  int recordedLead = 0;
  int pointCounter = 0;
  int lineCount = 0;
  int currentLine = 0;
  int linePitch = 1;
  std::vector<int> lineBaselines;
  bool pageFull = false;
  bool promptShown = false;
  QString chosenFile;
  QLabel* LeadLabel;

 protected:
  bool event(QEvent* e) override;
  TRecordingFilterChain& Chain() override;
  void SweepColumn() override;
  void FormShow() override;
  void LayoutSweep() override;
  QString LeadTitle(int lead) const override;

 private:
  void LayoutPage();
  // A lead to record and a recording long enough to play: a file can be read for it.
  bool CanRecord() const;
  // The open dialog; a chosen file is read into the lead (`loaded` says whether in full).
  void ChooseFile();
  bool LoadFile(const QString& file);
  int Row(int line, std::int32_t point) const;
  void XorCursor(QImage& canvas, int x, int line) const;

  // The peak-to-peak samples the line pitch is taken from, as the entry held
  // them when the window was created.
  std::vector<std::int32_t> pitchSamples_;
  bool formShown_ = false;
};

// Creates the screen over entry 1 of `exam` and the caller's surface (curve 0
// shows the recorded lead), shows it modally, deletes it and returns the modal
// result: mrOk after "Ввод", mrCancel otherwise.
int RunInputECG1Form(QWidget* owner, Examination* exam, TSigScreen* surface);
