#include "recording/inputecg1.h"

#include <QAction>
#include <QComboBox>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>
#include <algorithm>

#include "app/application.h"
#include "app/formtexts.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/restext.h"
#include "model/examination.h"
#include "recording/filterchain.h"
#include "recording/paintbox.h"
#include "recording/sigscreen.h"
#include "resources/formtextids_recording.h"
#include "resources/z8res.h"

namespace {

constexpr int kPromptHelpContext = 102300;
constexpr int kMargin = 20;
constexpr std::size_t kPitchSamples = 10000;
constexpr int kStripSettlePositions = 500;

QRgb* PixelAt(QImage& image, int x, int y) { return reinterpret_cast<QRgb*>(image.scanLine(y)) + x; }

}  // namespace

TPageLayout PageLayout(const std::vector<std::int32_t>& samples, float pixPerCmY, float ampRatio, float rowPitch,
                       int height) {
  // Only the samples the lead has: a short or empty lead gives a smaller or no
  // peak-to-peak, and the pitch falls back to the grid's.
  const std::size_t count = std::min(samples.size(), kPitchSamples);
  std::int32_t hi = 0, lo = 0;
  if (count > 0) {
    const auto [mn, mx] = std::minmax_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(count));
    lo = *mn;
    hi = *mx;
  }
  TPageLayout page;
  page.pitch = static_cast<int>((static_cast<double>(hi) - lo) * pixPerCmY * 0.6 * 0.001 * ampRatio * 1.1 + 0.5);
  if (static_cast<float>(page.pitch) < rowPitch) page.pitch = static_cast<int>(rowPitch);
  page.pitch = std::max(page.pitch, 1);  // a flat lead on a grid finer than a pixel
  // A page too low for one line still gets one, so the sweep has somewhere to go.
  const int lines = std::max(1, (height - 2 * kMargin) / page.pitch);
  for (int j = 0; j < lines; ++j) page.baselines.push_back(page.pitch * j + kMargin + page.pitch / 2);
  return page;
}

void XorSegment(QImage& image, int x, int y1, int y2, TColor pen) {
  if (x < 0 || x >= image.width()) return;
  const QRgb p = QRgbOf(pen) & 0xFFFFFF;
  const int step = y2 >= y1 ? 1 : -1;
  const int last = y1 == y2 ? y1 : y2 - step;
  for (int y = y1;; y += step) {
    if (y >= 0 && y < image.height()) {
      QRgb* d = PixelAt(image, x, y);
      *d = 0xFF000000u | (~(p ^ *d) & 0xFFFFFFu);
    }
    if (y == last) break;
  }
}

void XorPicture(QImage& image, const QImage& picture, int x, int top) {
  for (int c = 0; c < picture.width(); ++c) {
    const int col = x + c;
    if (col < 0 || col >= image.width()) continue;
    for (int r = 0; r < picture.height(); ++r) {
      const int row = top + r;
      if (row < 0 || row >= image.height()) continue;
      QRgb* d = PixelAt(image, col, row);
      *d = 0xFF000000u | ((picture.pixel(c, r) ^ *d) & 0xFFFFFFu);
    }
  }
}

void DrawTrace(const TCurve* curve, int N, QImage& canvas, float divisor, const std::vector<int>& baselines,
               int lineEndX, int x0) {
  if (!curve || N <= 0 || baselines.empty()) return;
  const std::vector<std::int32_t>& p = curve->DisplaySignal.samples;
  const int count = std::min<int>(N, static_cast<int>(p.size()));
  int c = x0 + 1;
  std::size_t j = 0;
  for (int k = 1; k + 1 < count && p[static_cast<std::size_t>(k + 1)] != kEndOfPoints; ++k) {
    if (c >= lineEndX) {
      c = x0;
      if (++j >= baselines.size()) return;  // more points than the page holds
    }
    const int b = baselines[j];
    XorSegment(canvas, c, b - PointOffset(p[static_cast<std::size_t>(k - 1)], divisor),
               b - PointOffset(p[static_cast<std::size_t>(k)], divisor), curve->Color);
    ++c;
  }
}

TInputECG1Form::TInputECG1Form(QWidget* owner, Examination* exam_, TSigScreen* surface_)
    : TInputECG12Form(owner, exam_, surface_, 1, QStringLiteral("InputECG1Form")) {
  using namespace FormText::Recording;
  CancelECG->setText(FormStr(ActReturn));
  CancelECG->setToolTip(FormStr(ActReturnHint));
  CancelECG->setStatusTip(FormStr(ActReturnHint));
  InputECG->setToolTip(FormStr(ActInputECG1Hint));
  InputECG->setStatusTip(FormStr(ActInputECG1Hint));
  // One label for the one lead; it is not dragged.
  for (QLabel* l : leadLabels) l->hide();
  LeadLabel = new QLabel(LeadPanel);
  LeadLabel->setObjectName(QStringLiteral("LeadLabel"));
  LeadLabel->setProperty("Tag", 1);
  LeadLabel->setAlignment(Qt::AlignCenter);
  LeadLabel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  LeadLabel->setToolTip(FormStr(LeadLabel1Hint));
  LeadLabel->setStatusTip(FormStr(LeadLabel1Hint));
  LeadLabel->setGeometry(1, 0, 27, LeadLabel->sizeHint().height());
  if (entry) {
    const std::vector<std::int32_t>& s = entry->GetSignal(0)->samples;
    pitchSamples_.assign(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(std::min(s.size(), kPitchSamples)));
  }
  LayoutSweep();
}

TRecordingFilterChain& TInputECG1Form::Chain() {
  // The single-lead screen keeps a filter state of its own.
  static TRecordingFilterChain chain(1);
  return chain;
}

void TInputECG1Form::LayoutSweep() {
  TInputECG12Form::LayoutSweep();
  // The paint box's column 0 is the page's first column.
  x0 = 0;
  sweepEnd = PaintBox1->width();
  LayoutPage();
}

void TInputECG1Form::LayoutPage() {
  if (!surface) return;
  const TPageLayout page = PageLayout(pitchSamples_, surface->PixPerCM_Y, surface->AmpRatio,
                                      surface->Grid->RowPitch, H);
  linePitch = page.pitch;
  lineBaselines = page.baselines;
  lineCount = static_cast<int>(lineBaselines.size());
  if (currentLine >= lineCount) currentLine = 0;
}

int TInputECG1Form::Row(int line, std::int32_t point) const {
  return lineBaselines[static_cast<std::size_t>(line)] -
         RoundHalfAway(static_cast<float>(point) * surface->AmpRatio);
}

void TInputECG1Form::XorCursor(QImage& canvas, int x, int line) const {
  const TSlider* cursor = surface->Slider;
  if (!cursor || !cursor->Picture) return;
  XorPicture(canvas, *cursor->Picture, x, lineBaselines[static_cast<std::size_t>(line)] - cursor->Height / 2);
}

void TInputECG1Form::SweepColumn() {
  if (lineBaselines.empty() || N <= 0) return;
  QImage& canvas = PaintBox1->Canvas();
  TCurve* curve = surface->Curves[0];
  std::vector<std::int32_t>& D = curve->DisplaySignal.samples;
  const std::vector<std::int32_t>& q = curve->SourceSignal.samples;
  const TColor pen = surface->ECGColor;
  const int x = sweepX, j = currentLine, k = pointCounter;
  // 1. The previous page's segment one column ahead goes.
  if (pageFull && x + 1 < sweepEnd - 8 && k + 1 < N) {
    const std::int32_t a = D[static_cast<std::size_t>(k)], b = D[static_cast<std::size_t>(k + 1)];
    if (a != kEndOfPoints && b != kEndOfPoints) XorSegment(canvas, x + 1, Row(j, a), Row(j, b), pen);
  }
  // 2. The new display point.
  D[static_cast<std::size_t>(k)] = SweepDisplayValue(q, position, sweepTime, x < x0 + 3);
  // 3. Cursor one column on, and the new segment.
  if (x > x0 && k > 0) {
    if (x > x0 + 1) XorCursor(canvas, x, j);
    XorCursor(canvas, x + 1, j);
    XorSegment(canvas, x, Row(j, D[static_cast<std::size_t>(k - 1)]), Row(j, D[static_cast<std::size_t>(k)]), pen);
  }
  dirty_ |= QRect(x, 0, 2, H);
  // 4. Next column, next line, next page. The page also starts again when the
  // recording has no more display points for it.
  ++pointCounter;
  ++sweepX;
  const bool outOfPoints = pointCounter >= N;
  if (sweepX >= sweepEnd - 8 || outOfPoints) {
    if (x > x0 && k > 0) XorCursor(canvas, sweepX, j);
    sweepX = x0;
    if (++currentLine >= lineCount || outOfPoints) {
      currentLine = 0;
      pageFull = true;
      pointCounter = 0;
    }
  }
}

void TInputECG1Form::PaintBox1Paint() {
  if (!surface) return;
  surface->Grid->CopyTo(surface->Picture);
  surface->KMV->Draw(surface->Picture, sweepEnd - 7, KmvBottom(),
                     static_cast<int>(static_cast<float>(surface->CurrentAmplitude()) * surface->PixPerCM_Y * 0.1f));
  surface->PaintTo(PaintBox1);
  QImage& canvas = PaintBox1->Canvas();
  if (!surface->Curves.empty())
    DrawTrace(surface->Curves[0], N, canvas, 1.0f / surface->AmpRatio, lineBaselines, sweepEnd - 8, x0);
  if (sweepX > x0 + 1 && !lineBaselines.empty()) XorCursor(canvas, sweepX, currentLine);
  PaintBox1->CanvasChanged(canvas.rect());
}

bool TInputECG1Form::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate && formShown_) FormActivate();
  return TInputECG12Form::event(e);
}

void TInputECG1Form::FormActivate() {
  if (firstPassDone || promptShown || !surface) return;
  promptShown = true;
  const QString text = FormatRes(ResStr(Z8res::_ECGRecord), {surface->GetCurveName(0), static_cast<long long>(N / 60000)});
  if (MainECGForm8)
    MainECGForm8->ShowMessageDlg(text, mtInformation, kPromptHelpContext, mbOK);
  else
    QMessageBox(QMessageBox::Information, ApplicationTitle(), text, QMessageBox::Ok, this).exec();
}

void TInputECG1Form::FormShow() {
  if (!surface || !entry || surface->Curves.empty()) return;
  const QString patient = QString::fromStdString(exam->patient.name);
  setWindowTitle(ResStr(Z8res::_RecordECG) + (patient.isEmpty() ? ResStr(Z8res::_IsNotDefined) : patient));
  Signal* lead0 = entry->GetSignal(0);
  recordedLead = lead0->selectedLead;
  const bool leadKnown = recordedLead >= 0 && recordedLead < 12;
  if (leadKnown && (exam->leadSystem == 'S' || exam->leadSystem == 'A'))
    surface->SetCurveName(0, QString::fromLatin1(LeadName(exam->leadSystem, recordedLead)));
  if (PaintBox1->height() != H || PaintBox1->width() != sweepEnd - x0) LayoutSweep();
  const int row = static_cast<int>(static_cast<float>(H) * surface->Curves[0]->Baseline + 0.5f);
  LeadLabel->setText(surface->GetCurveName(0));
  LeadLabel->move(LeadLabel->x(), row - LeadLabel->height() / 2);
  lead0->SetName(surface->GetCurveName(0).toStdString());

  ShowSurfaceSettings();

  ProgressBar1->setValue(0);
  position = 0;
  sweepTime = 0;
  pointCounter = 0;
  sweepX = x0;
  currentLine = 0;
  firstPassDone = false;
  pageFull = false;
  settled = 0;
  hold = false;
  k = 0.9f;
  for (std::size_t i = 0; i < surface->Curves.size(); ++i) {
    TCurve* c = surface->Curves[i];
    c->DisplaySignal.samples.resize(static_cast<std::size_t>(N), kEndOfPoints);
    c->SourceSignal.samples.resize(static_cast<std::size_t>(N), kEndOfPoints);
    entry->GetSignal(static_cast<int>(i))->samples.resize(static_cast<std::size_t>(N), 0);
  }
  const int status = lead0->status;
  CBPacemaker->setChecked(status & StatusPacemaker);
  CBFibrillation->setChecked(status & StatusAtrialFibrillation);
  CBFlutter->setChecked(status & StatusAtrialFlutter);
  PaintBox1->Invalidate();
  formShown_ = true;

  // A lead number outside the table names no lead: nothing is recorded, and
  // there is no stage to announce.
  if (!leadKnown) {
    promptShown = true;
    failedLead = LeadTitle(0);
    ShowReadMessage(FormStr(FormText::Recording::NoRecordedLead).arg(recordedLead));
    return;
  }
  if (N <= kStripSettlePositions) {
    promptShown = true;
    failedLead = LeadTitle(0);
    ShowReadMessage(FormStr(FormText::Recording::ShortRecording).arg(kStripSettlePositions + 1));
    return;
  }
  formShown_ = false;  // the dialog's closing reactivates the window: no prompt yet
  ChooseFile();
  formShown_ = true;
  // The stage prompt once the window is back in front of the operator; the
  // strip starts when it has been read, so its first seconds are not missed.
  FormActivate();
  if (loaded) Timer1->start();
}

bool TInputECG1Form::CanRecord() const {
  return surface && entry && recordedLead >= 0 && recordedLead < 12 && N > kStripSettlePositions;
}

void TInputECG1Form::ChooseFile() {
  QFileDialog dialog(this, FormStr(FormText::Recording::OpenECG1Title));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setOption(QFileDialog::ReadOnly, true);
  const QString demo = ProgramFolder() + QStringLiteral("/ECG1");
  if (QFileInfo(demo).isDir()) dialog.setDirectory(demo);
  // Sample files have no extension: every file is offered.
  dialog.setNameFilter(QStringLiteral("*"));
  if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
    chosenFile = dialog.selectedFiles().first();
    loaded = LoadFile(chosenFile);
  }
}

void TInputECG1Form::InputECGExecute() {
  // Without a strip there is nothing to accept; the screen's one way to a
  // strip is its file, so the operator is asked for it again rather than left
  // with a refusal and no way on. A lead or length that cannot be recorded is
  // refused as on the 12-lead screen.
  if (!loaded && CanRecord()) {
    ChooseFile();
    if (loaded) Timer1->start();
    return;
  }
  TInputECG12Form::InputECGExecute();
}

QString TInputECG1Form::LeadTitle(int) const {
  // The strip's one lead is the recorded lead.
  if (recordedLead < 0 || recordedLead >= 12) return QString::number(recordedLead);
  return TInputECG12Form::LeadTitle(recordedLead);
}

bool TInputECG1Form::LoadFile(const QString& fileName) {
  std::vector<std::int32_t>& samples = entry->GetSignal(0)->samples;
  samples.resize(static_cast<std::size_t>(N), 0);
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) {
    failedLead = LeadTitle(0);
    ShowReadMessage(ResStr(Z8res::_CannotOpenFile) + fileName);
    return false;
  }
  if (ReadRawSamples(file, samples, N) < N) {
    failedLead = LeadTitle(0);
    ShowReadMessage(FormatRes(ResStr(Z8res::_CannotReadECG), {static_cast<long long>(N), fileName}));
    return false;
  }
  failedLead.clear();
  return true;
}

int RunInputECG1Form(QWidget* owner, Examination* exam, TSigScreen* surface) {
  auto form = std::make_unique<TInputECG1Form>(owner, exam, surface);
  return form->exec();
}
