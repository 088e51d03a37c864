// The single-lead recording screen over entry 1, fed from the demonstration
// strip (MIT-BIH record 100, kept in the repository) or files cut from it: the
// stage prompt, the lead naming, the read errors, the page layout, the inverting
// drawing, wrapping and rubbing out on the page, and the picture after playback.
// Playback is driven by sending WM_ECGSAMPLES directly, the playback timer held
// back, so nothing depends on timing.

#include <QCheckBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QTest>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "app/modalresult.h"
#include "model/examination.h"
#include "recording/ecgsamples.h"
#include "recording/inputecg1.h"
#include "recording/paintbox.h"
#include "recording/sigscreen.h"
#include "resources/z8res.h"
#include "tests/app/apptestsupport.h"
#include "tests/support/picturechecks.h"
#include "tests/support/recordings.h"
#include "tests/support/testoutput.h"

namespace {

const std::filesystem::path kStrip = std::filesystem::path(Z8_DEMO_ECG1) / "mitdb-100-5min";
constexpr int kDay = 86400000;

void WriteSamples(const std::filesystem::path& file, const std::vector<std::int32_t>& samples) {
  std::ofstream out(file, std::ios::binary);
  for (std::int32_t v : samples) {
    const auto u = static_cast<std::uint32_t>(v);
    const char b[4] = {static_cast<char>(u & 0xFF), static_cast<char>((u >> 8) & 0xFF),
                       static_cast<char>((u >> 16) & 0xFF), static_cast<char>((u >> 24) & 0xFF)};
    out.write(b, 4);
  }
}

class InputECG1Test : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    folder_ = FreshTestFolder("inputecg1");
    settings_ = std::make_unique<ScopedSettings>(folder_);
    exam_ = std::make_unique<Examination>();
    exam_->patient.name = "Петров Пётр Ильич";
    exam_->leadSystem = 'S';
    exam_->AddEntry()->kind = EntryKindLeads12;
    ExaminationEntry* e = exam_->AddEntry();
    e->GetSignal(0)->selectedLead = 1;
    surface_ = std::make_unique<TSigScreen>(0, 0, QString::fromUtf8(Z8res::_MainKey) + "SigScreen");
    surface_->SetPixPerCM(40.0, 40.0);
    surface_->Curves.push_back(new TCurve);
    surface_->Labels.push_back(new TLabels);
    surface_->ArrangeCurves();
  }

  // The screen shown with `file` chosen in the open dialog (empty: cancelled);
  // the texts of every message box end up in `texts`. The playback timer is
  // held back: the test sends the samples itself.
  std::unique_ptr<TInputECG1Form> Open(int n, const std::filesystem::path& file, QStringList* texts = nullptr) {
    exam_->Entry(1)->GetSignal(0)->samples.resize(static_cast<std::size_t>(n));
    auto form = std::make_unique<TInputECG1Form>(nullptr, exam_.get(), surface_.get());
    form->Timer1->setInterval(kDay);
    ModalWatcher watcher;
    bool dialogSeen = false;
    watcher.dialog = [&](QDialog* d) {
      dialogSeen = true;
      auto* f = qobject_cast<QFileDialog*>(d);
      if (f && !file.empty()) {
        EXPECT_EQ(f->windowTitle(), QString::fromUtf8("Выберите файл с кривой ЭКГ"));
        ChooseFileInDialog(f, QString::fromStdString(file.string()));
      } else {
        QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
      }
    };
    form->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return form->promptShown && !QApplication::activeModalWidget(); }, 20000));
    if (texts) *texts = watcher.texts;
    return form;
  }

  static void Samples(TInputECG1Form& form, int n) {
    WMEcgSamplesEvent message(n);
    QCoreApplication::sendEvent(&form, &message);
  }

  std::filesystem::path folder_;
  std::unique_ptr<ScopedSettings> settings_;
  std::unique_ptr<Examination> exam_;
  std::unique_ptr<TSigScreen> surface_;
};

QString Prompt(const char* lead, int minutes) {
  return QString::fromUtf8(
             "ВТОРОЙ ЭТАП - ИССЛЕДОВАНИЕ ПРЕДСЕРДНЫХ ТАХИАРИТМИЙ\n\r\n\rпо одному отведению ЭКГ:\n\r\n\r"
             "отведение %1, длительность %2 мин")
      .arg(QString::fromLatin1(lead))
      .arg(minutes);
}

TEST_F(InputECG1Test, PromptGivesWholeMinutesAndTheStripIsRead) {
  const auto strip = z8test::ReadSampleFile(kStrip, 300000);
  ASSERT_EQ(strip.size(), 300000u);
  for (const auto& [n, minutes] : {std::pair{120000, 2}, {300000, 5}, {90000, 1}}) {
    SCOPED_TRACE(n);
    QStringList texts;
    auto form = Open(n, kStrip, &texts);
    ASSERT_EQ(texts.size(), 1) << texts.join("|").toStdString();
    // The message box shows the line breaks without their carriage returns.
    EXPECT_EQ(texts.front().toStdString(), Prompt("II", minutes).remove(QLatin1Char('\r')).toStdString());
    EXPECT_TRUE(form->loaded);
    EXPECT_TRUE(form->Timer1->isActive());
    const auto& samples = exam_->Entry(1)->GetSignal(0)->samples;
    ASSERT_EQ(samples.size(), static_cast<std::size_t>(n));
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), strip.begin()));
    // Activating the window again shows nothing more.
    form->FormActivate();
    EXPECT_TRUE(form->promptShown);
    form->Timer1->stop();
  }
}

TEST_F(InputECG1Test, RecordedLeadNamesCurveLabelAndSignal) {
  for (const auto& [system, lead, name] : {std::tuple{'S', 1, "II"}, {'A', 5, "Id"}, {'S', 11, "V6"}}) {
    SCOPED_TRACE(name);
    exam_->leadSystem = system;
    exam_->Entry(1)->GetSignal(0)->selectedLead = lead;
    auto form = Open(120000, {});  // the dialog cancelled: nothing plays
    EXPECT_EQ(surface_->GetCurveName(0), name);
    EXPECT_EQ(form->LeadLabel->text(), name);
    EXPECT_EQ(exam_->Entry(1)->GetSignal(0)->name, name);
    EXPECT_FALSE(form->Timer1->isActive());
  }
}

TEST_F(InputECG1Test, ShortFileIsReportedAndNothingPlays) {
  auto strip = z8test::ReadSampleFile(kStrip, 120000);
  strip.pop_back();  // one sample (4 bytes) short
  const auto file = folder_ / "short";
  WriteSamples(file, strip);
  QStringList texts;
  auto form = Open(120000, file, &texts);
  ASSERT_GE(texts.size(), 1);
  EXPECT_EQ(texts.front(), QString::fromUtf8("Невозможно прочитать 120000 отсчетов файла ") +
                               QString::fromStdString(file.string()));
  EXPECT_FALSE(form->loaded);
  EXPECT_FALSE(form->Timer1->isActive());
  // What could be read stands; the recording cannot be accepted. "Ввод" asks
  // for a file again, and the whole strip chosen then plays.
  EXPECT_EQ(exam_->Entry(1)->GetSignal(0)->samples[119998], strip[119998]);
  ModalWatcher watcher;
  int dialogs = 0;
  watcher.dialog = [&](QDialog* d) {
    ++dialogs;
    if (auto* f = qobject_cast<QFileDialog*>(d)) ChooseFileInDialog(f, QString::fromStdString(kStrip.string()));
  };
  form->InputECGExecute();
  EXPECT_EQ(dialogs, 1);
  EXPECT_TRUE(watcher.texts.isEmpty()) << watcher.texts.join("|").toStdString();
  EXPECT_TRUE(form->loaded);
  EXPECT_TRUE(form->Timer1->isActive());
  EXPECT_EQ(exam_->Entry(1)->GetSignal(0)->samples[119999], z8test::ReadSampleFile(kStrip, 120000)[119999]);
  EXPECT_TRUE(form->isVisible());
  form->Timer1->stop();
}

TEST_F(InputECG1Test, ALeadOutsideTheTableIsRefused) {
  exam_->Entry(1)->GetSignal(0)->selectedLead = -1;
  QStringList texts;
  auto form = Open(120000, kStrip, &texts);
  ASSERT_EQ(texts.size(), 1);
  EXPECT_TRUE(texts.front().contains("(-1)")) << texts.front().toStdString();
  EXPECT_FALSE(form->loaded);
  ModalWatcher watcher;
  form->InputECGExecute();
  EXPECT_TRUE(form->isVisible());
  form->CancelECGExecute();
  EXPECT_EQ(form->result(), mrCancel);
}

TEST_F(InputECG1Test, WithoutAStripReadInputAsksForTheFileAgain) {
  // What the road prepared: ten seconds of the chosen lead, then zeros. With
  // the open dialog cancelled nothing was recorded, and nothing may be
  // accepted: "Ввод" opens the dialog again, as often as it is cancelled,
  // until a strip is read; then it accepts the strip.
  auto& prepared = exam_->Entry(1)->GetSignal(0)->samples;
  prepared.assign(120000, 0);
  std::fill(prepared.begin(), prepared.begin() + 10000, 250);
  exam_->state = StateNewPatient;
  auto form = Open(120000, {});
  EXPECT_FALSE(form->loaded);
  EXPECT_EQ(form->LeadLabel->text(), "II");
  EXPECT_TRUE(form->grab().save(QString::fromStdString((z8test::TestOutputFolder() / "recording1-nothing-read.png").string())));
  ModalWatcher watcher;
  QStringList titles;
  bool choose = false;
  watcher.dialog = [&](QDialog* d) {
    titles << d->windowTitle();
    auto* f = qobject_cast<QFileDialog*>(d);
    if (f && choose)
      ChooseFileInDialog(f, QString::fromStdString(kStrip.string()));
    else
      QMetaObject::invokeMethod(d, "reject", Qt::QueuedConnection);
  };
  form->InputECGExecute();  // cancelled again: still nothing to accept
  EXPECT_FALSE(form->loaded);
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->result(), 0);
  EXPECT_EQ(exam_->state, StateNewPatient);
  EXPECT_EQ(prepared[5000], 250);
  choose = true;
  form->InputECGExecute();
  EXPECT_EQ(titles, QStringList(2, QString::fromUtf8("Выберите файл с кривой ЭКГ")));
  EXPECT_TRUE(watcher.texts.isEmpty()) << watcher.texts.join("|").toStdString();
  ASSERT_TRUE(form->loaded);
  EXPECT_TRUE(form->Timer1->isActive());
  EXPECT_EQ(prepared, z8test::ReadSampleFile(kStrip, 120000));
  EXPECT_TRUE(form->isVisible());
  form->Timer1->stop();
  form->InputECGExecute();
  EXPECT_EQ(form->result(), mrOk);
  EXPECT_EQ(exam_->state, StateRecordedNew);
}

TEST(PageLayout, PitchLinesAndTheirGuards) {
  // 1000 counts peak-to-peak at 40 px/cm, 40 mm/mV: 1000 x 40 x 0.6e-3 x 1.1 = 26.4 -> 26.
  std::vector<std::int32_t> wave(20000, 0);
  wave[10] = 600;
  wave[20] = -400;
  wave[15000] = 100000;  // beyond the first 10000: not looked at
  TPageLayout page = PageLayout(wave, 40.0f, 1.0f, 4.0f, 500);
  EXPECT_EQ(page.pitch, 26);
  ASSERT_EQ(page.baselines.size(), 17u);  // (500 - 40) / 26
  EXPECT_EQ(page.baselines[0], 33);
  EXPECT_EQ(page.baselines[1], 59);

  // Flat, empty or short leads fall back to the grid's row pitch.
  for (const auto& samples : {std::vector<std::int32_t>(10000, 77), std::vector<std::int32_t>{}, std::vector<std::int32_t>(3, 5)}) {
    page = PageLayout(samples, 40.0f, 1.0f, 4.0f, 500);
    EXPECT_EQ(page.pitch, 4);
    EXPECT_EQ(page.baselines.size(), 115u);
  }
  // A grid pitch below a pixel never gives a pitch of 0; a page lower than one
  // line still has one.
  page = PageLayout({}, 40.0f, 1.0f, 0.0f, 500);
  EXPECT_EQ(page.pitch, 1);
  page = PageLayout(wave, 40.0f, 1.0f, 4.0f, 50);
  ASSERT_EQ(page.baselines.size(), 1u);
  EXPECT_EQ(page.baselines[0], 33);
}

TEST(XorDrawing, DrawingTwiceRestoresThePicture) {
  QImage image(20, 30, QImage::Format_RGB32);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 20; ++x) image.setPixel(x, y, qRgb(x * 10, y * 8, 200));
  const QImage before = image.copy();
  XorSegment(image, 5, 3, 12, 0x000000);
  EXPECT_NE(image, before);
  EXPECT_EQ(image.pixel(5, 3), qRgb(255 - 50, 255 - 24, 55));  // NOT (black XOR destination)
  EXPECT_EQ(image.pixel(5, 12), before.pixel(5, 12));          // the end row is not drawn
  XorSegment(image, 5, 3, 12, 0x000000);
  EXPECT_EQ(image, before);

  XorSegment(image, 7, 9, 9, 0x0000FF);  // equal rows: one pixel
  EXPECT_NE(image.pixel(7, 9), before.pixel(7, 9));
  XorSegment(image, 7, 9, 9, 0x0000FF);
  EXPECT_EQ(image, before);

  QImage cursor(1, 8, QImage::Format_RGB32);
  cursor.fill(qRgb(255, 0, 0));
  XorPicture(image, cursor, 19, 25);  // partly outside: clipped
  XorPicture(image, cursor, 19, 25);
  XorSegment(image, 25, 0, 40, 0);    // outside the image: nothing
  EXPECT_EQ(image, before);
}

// The incremental page and a repaint from the display points agree, apart
// from the columns the repaint draws differently by design: the first column
// of every line and the few columns at the sweep.
void ExpectSameAsRepaint(TInputECG1Form& form) {
  const QImage swept = form.PaintBox1->Canvas().copy();
  form.PaintBox1Paint();
  const QImage repainted = form.PaintBox1->Canvas().copy();
  int differing = 0;
  for (int x = 1; x < swept.width(); ++x) {
    if (x >= form.sweepX - 2 && x <= form.sweepX + 2) continue;
    for (int y = 0; y < swept.height(); ++y)
      if (swept.pixel(x, y) != repainted.pixel(x, y)) ++differing;
  }
  EXPECT_EQ(differing, 0);
}

TEST_F(InputECG1Test, PageOfThreeLinesWrapsAndRubsOutTheOldTrace) {
  surface_->SetPixPerCM(50.0, 50.0);
  surface_->SetSpeedIndex(4);  // 200 mm/s at 50 px/cm: one column per millisecond
  auto form = Open(120000, kStrip);
  form->Timer1->stop();
  form->resize(form->width() + 100, form->height());
  form->layout()->activate();
  ASSERT_GE(form->PaintBox1->width(), 708);
  // A page of 3 lines of 700 columns.
  form->sweepEnd = 708;
  form->lineBaselines = {60, 150, 240};
  form->lineCount = 3;
  form->PaintBox1Paint();
  Samples(*form, 501);  // settling: nothing drawn
  EXPECT_EQ(form->pointCounter, 0);
  Samples(*form, 1000);
  EXPECT_EQ(form->currentLine, 1);
  ExpectSameAsRepaint(*form);
  Samples(*form, 1100);
  EXPECT_EQ(form->pointCounter, 0);
  EXPECT_EQ(form->currentLine, 0);
  EXPECT_EQ(form->sweepX, 0);
  EXPECT_TRUE(form->pageFull);
  const QImage fullPage = form->PaintBox1->Canvas().copy();
  Samples(*form, 300);
  // The new trace over the first 300 columns, the old one still ahead.
  ExpectSameAsRepaint(*form);
  const QImage now = form->PaintBox1->Canvas();
  int changedBehind = 0, changedAhead = 0;
  for (int y = 20; y < 100; ++y) {
    for (int x = 10; x < 290; ++x) changedBehind += now.pixel(x, y) != fullPage.pixel(x, y);
    for (int x = 310; x < 690; ++x) changedAhead += now.pixel(x, y) != fullPage.pixel(x, y);
  }
  EXPECT_GT(changedBehind, 100);
  EXPECT_EQ(changedAhead, 0);
}

TEST_F(InputECG1Test, InputWritesTheOptionsWordIntoEntryOne) {
  exam_->state = StateNewPatient;
  auto form = Open(120000, kStrip);
  form->Timer1->stop();
  form->CBFibrillation->setChecked(true);
  form->InputECGExecute();
  EXPECT_EQ(form->result(), mrOk);
  EXPECT_EQ(exam_->Entry(1)->GetSignal(0)->status, StatusMainsFilter | StatusTremorFilter | StatusAtrialFibrillation);
  EXPECT_EQ(exam_->Entry(0)->GetSignal(0)->status, 0);
  EXPECT_EQ(exam_->state, StateRecordedNew);
  EXPECT_EQ(form->CancelECG->text(), QString::fromUtf8("Возврат"));
}

// The page after 30 s of the demonstration strip, as a person sees it: the
// written lines carry the trace from edge to edge inside their own rows, the
// lines still to come are empty, and the lead's name stands beside the page.
TEST_F(InputECG1Test, PictureAfterPlayback) {
  auto form = Open(120000, kStrip);
  form->Timer1->stop();
  form->grab();
  Samples(*form, 501 + 30000);
  const QImage shot = form->grab().toImage();
  EXPECT_TRUE(shot.save(QString::fromStdString((z8test::TestOutputFolder() / "recording1.png").string())));
  ASSERT_GT(form->currentLine, 0);
  ASSERT_LT(form->currentLine + 1, form->lineCount);  // some lines are still to come

  // The page as it shows, in the paint box's own coordinates. The trace is
  // drawn inverting the light page, so it is told by being dark.
  const QImage canvas = form->PaintBox1->grab().toImage();
  const int half = form->linePitch / 2;
  int inRows = 0;
  for (int j = 0; j < form->lineCount; ++j) {
    SCOPED_TRACE(j);
    const int top = form->lineBaselines[std::size_t(j)] - half, bottom = top + form->linePitch - 1;
    inRows += z8test::DarkInBand(canvas, top, bottom);
    if (j < form->currentLine) {
      // A written line: the trace in nearly every column of it.
      int columns = 0;
      for (int x = 10; x < form->sweepEnd - 10; ++x) columns += z8test::DarkInBand(canvas, top, bottom, x, x + 1) > 0;
      EXPECT_GT(columns, (form->sweepEnd - 20) * 9 / 10);
    } else if (j > form->currentLine) {
      EXPECT_EQ(z8test::DarkInBand(canvas, top, bottom), 0);
    }
  }
  // The trace stays on the page's rows: the pitch is the first ten seconds'
  // peak-to-peak plus 10 % around a baseline in the middle of the row, so tall
  // R waves reach into the row above (the first line's, into the top margin
  // and up to the page's edge), as on paper, but little else strays and
  // nothing runs off the bottom.
  const int all = z8test::DarkInBand(canvas, 0, canvas.height() - 1);
  EXPECT_GT(all, 0);
  EXPECT_GE(inRows, all * 95 / 100);
  EXPECT_EQ(z8test::DarkInBand(canvas, canvas.height() - 1, canvas.height() - 1), 0);
  EXPECT_EQ(form->LeadLabel->text(), QStringLiteral("II"));
  EXPECT_TRUE(form->LeadLabel->isVisible());
  EXPECT_EQ(z8test::CutOffParts(*form).join("; ").toStdString(), "");
}

}  // namespace
