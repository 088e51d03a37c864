// The 12-lead recording screen fed from an "ECG12" folder made of a real
// recording (PTB s0010, the demonstration recording kept in the repository): settling, sweep, looping, pause, "Ввод"
// with its options word, the load errors, Esc; and the electrode window.
// Playback is driven by sending WM_ECGSAMPLES directly, the playback timer
// stopped, so nothing depends on timing.

#include <QCheckBox>
#include <QComboBox>
#include <QToolButton>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QScreen>
#include <fstream>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "app/modalresult.h"
#include "model/examination.h"
#include "platform/regreader.h"
#include "recording/ecgsamples.h"
#include "recording/electrodes.h"
#include "recording/inputecg12.h"
#include "recording/paintbox.h"
#include "recording/sigscreen.h"
#include "resources/z8res.h"
#include "tests/app/apptestsupport.h"
#include "tests/support/recordings.h"
#include "tests/support/testoutput.h"
#include "tests/support/windowwait.h"

namespace {

// The source recording is only read here; each test writes its own copy beneath its scratch
// folder, so files can be shortened, renamed or removed freely.
const std::filesystem::path kPtb = Z8_DEMO_ECG12;
const char* const kFiles[] = {"1", "2", "V1", "V2", "V3", "V4", "V5", "V6"};

// Stores each sample as four bytes, lowest byte first, whatever the byte order of the host. At
// most `bytes` bytes reach the file, which is how a short file is made: 39996 bytes leave 9999
// whole samples out of 10000. A limit beyond the data writes everything there is.
void WriteSamples(const std::filesystem::path& file, const std::vector<std::int32_t>& samples, std::size_t bytes) {
  std::vector<char> raw(samples.size() * 4);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto u = static_cast<std::uint32_t>(samples[i]);
    for (int b = 0; b < 4; ++b) raw[4 * i + b] = static_cast<char>((u >> (8 * b)) & 0xFF);
  }
  std::ofstream out(file, std::ios::binary);
  out.write(raw.data(), static_cast<std::streamsize>(std::min(bytes, raw.size())));
}

// Each test gets a fresh scratch folder, private settings, an examination with one 12-lead entry
// and a drawing surface with twelve curves. The usual order is MakeFolder, then a ModalWatcher if
// message boxes are expected, then Open, then Samples to play. Open already loads the files, so
// changes to the folder, the lead system or the entry's length must come before it.
class InputECG12Test : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    folder_ = FreshTestFolder("inputecg12");
    settings_ = std::make_unique<ScopedSettings>(folder_);
    ecg12_ = folder_ / "ECG12";
    // Only the path is set here. The folder itself does not exist until a test creates it, which
    // the missing-folder test relies on.
    SetECG12FolderOverride(QString::fromStdString(ecg12_.string()));
    exam_ = std::make_unique<Examination>();
    exam_->patient.name = "Иванова Анна Петровна";
    ExaminationEntry* e = exam_->AddEntry();
    e->kind = EntryKindLeads12;
    // The length of the first lead tells the screen how many samples to read for every lead: 10000
    // samples, or 40000 bytes of each file. The other leads get their samples from loading.
    e->GetSignal(0)->samples.resize(10000);
    surface_ = std::make_unique<TSigScreen>(0, 0, QString::fromUtf8(Z8res::_MainKey) + "SigScreen");
    surface_->SetPixPerCM(40.0, 40.0);
    // The form addresses curves and labels by lead number 0 to 11, so all twelve pairs must be in
    // place before the curves are arranged and a form is opened.
    for (int i = 0; i < 12; ++i) {
      surface_->Curves.push_back(new TCurve);
      surface_->Labels.push_back(new TLabels);
    }
    surface_->ArrangeCurves();
  }
  // The override outlives the fixture object, so it is cleared here; otherwise later tests in the
  // same process would still look in this test's folder.
  void TearDown() override { SetECG12FolderOverride(QString()); }

  // The eight files of the demonstration recording, `bytes` bytes each; V3 may differ.
  void MakeFolder(std::size_t bytes = 40000, std::size_t v3Bytes = 40000) {
    std::filesystem::create_directories(ecg12_);
    for (const char* f : kFiles) {
      // Reading 12000 samples gives 48000 bytes to cut from, enough for files longer than the
      // 10000 samples the screen asks for.
      const auto samples = z8test::ReadSampleFile(kPtb / f, 12000);
      // A failed ASSERT leaves only this helper, not the calling test, which then runs on with an
      // incomplete folder; the first failure reported is the one to look at.
      ASSERT_EQ(samples.size(), 12000u) << f;
      WriteSamples(ecg12_ / f, samples, std::string(f) == "V3" ? v3Bytes : bytes);
    }
  }

  // The screen, shown and loaded, with its playback timer stopped.
  std::unique_ptr<TInputECG12Form> Open() {
    auto form = std::make_unique<TInputECG12Form>(nullptr, exam_.get(), surface_.get());
    form->show();
    // Loading is queued by showing the window, so it is run to its end here. Message boxes about
    // bad files appear during this call, and a ModalWatcher has to exist before Open to catch
    // them.
    QCoreApplication::sendPostedEvents();  // the showing steps, loading included
    form->Timer1->stop();
    return form;
  }

  // sendEvent returns only after the form has handled the message, so position, sweep and curves
  // can be checked on the next line. `n` is the number of new samples; -1 reports a lost link.
  static void Samples(TInputECG12Form& form, int n) {
    WMEcgSamplesEvent message(n);
    QCoreApplication::sendEvent(&form, &message);
  }

  std::filesystem::path folder_, ecg12_;
  std::unique_ptr<ScopedSettings> settings_;
  std::unique_ptr<Examination> exam_;
  std::unique_ptr<TSigScreen> surface_;
};

// The window takes the screen's available area with its frame, title bar
// and close button included, rather than its own area taking it all.
TEST_F(InputECG12Test, TheWindowTakesTheScreenWithItsWholeFrame) {
  MakeFolder();
  z8test::ExpectTheWholeFrameTakesTheScreen([this] { return Open(); });
}

// Follows one recording of 10000 samples through its phases: 501 samples run through unseen, then
// the sweep starts from sample 0, and at sample 10000 playback returns to the beginning.
TEST_F(InputECG12Test, SettlesUnseenThenSweepsAndLoops) {
  MakeFolder(48000);  // longer files: only the first N x 4 bytes count
  const QString cwd = QDir::currentPath();
  ModalWatcher watcher;
  auto form = Open();
  EXPECT_EQ(QDir::currentPath(), cwd);  // the files are read by absolute path
  ASSERT_TRUE(watcher.texts.isEmpty()) << watcher.texts.join("|").toStdString();
  ASSERT_TRUE(form->loaded);
  EXPECT_EQ(form->windowTitle(), QString::fromUtf8("  Запись электрокардиограммы:  пациент Иванова Анна Петровна"));
  EXPECT_EQ(surface_->GetCurveName(3), "aVR");
  EXPECT_EQ(form->leadLabels[11]->text(), "V6");

  ExaminationEntry* e = exam_->Entry(0);
  const auto lead1 = z8test::ReadSampleFile(kPtb / "1", 10000);
  const auto lead2 = z8test::ReadSampleFile(kPtb / "2", 10000);
  EXPECT_EQ(e->GetSignal(0)->samples, lead1);
  EXPECT_EQ(e->GetSignal(1)->samples, lead2);
  EXPECT_EQ(e->GetSignal(2)->samples[777], lead2[777] - lead1[777]);  // III derived
  // The files hold 12000 samples, but the lead keeps the 10000 asked for.
  EXPECT_EQ(e->GetSignal(11)->samples.size(), 10000u);

  // One sample short of the settling length: the position advances, yet the phase has not ended.
  // The next sample ends it and sets the position back to 0.
  Samples(*form, 500);
  EXPECT_EQ(form->settled, 0);
  EXPECT_EQ(form->position, 500);
  Samples(*form, 1);  // the 501st sample ends the settling phase
  EXPECT_EQ(form->settled, 1);
  EXPECT_EQ(form->position, 0);
  EXPECT_FLOAT_EQ(form->k, 0.9997f);
  for (TCurve* c : surface_->Curves) ASSERT_EQ(c->DisplaySignal.samples[0], kEndOfPoints);  // nothing drawn yet

  Samples(*form, 5000);
  EXPECT_EQ(form->position, 5000);
  EXPECT_EQ(form->ProgressBar1->value(), 50);
  // 40 px/cm at 50 mm/s: 5 ms of signal per column.
  EXPECT_EQ(form->sweepX, 5000 / 5 % (form->sweepEnd - 8 - form->x0) + form->x0);
  Samples(*form, 5000);
  // The position wraps as soon as it reaches 10000, so the end of a pass shows as 0 and
  // firstPassDone tells it from a recording not yet begun.
  EXPECT_EQ(form->position, 0);
  EXPECT_TRUE(form->firstPassDone);
  EXPECT_EQ(form->ProgressBar1->value(), 100);
  // Two halves of 5000 samples have carried the sweep over 2000 columns, so every drawable column
  // must hold a point as long as the page is narrower than that.
  const int columns = form->sweepEnd - 8;
  for (TCurve* c : surface_->Curves)
    for (int x = 0; x < columns; ++x) ASSERT_NE(c->DisplaySignal.samples[x], kEndOfPoints) << x;
  // The sweep wraps before the calibration pulse: columns from sweep end - 8 on are never drawn.
  for (TCurve* c : surface_->Curves)
    for (int x = form->sweepEnd - 8; x < form->sweepEnd; ++x) ASSERT_EQ(c->DisplaySignal.samples[x], kEndOfPoints);
  // Looping: the recording plays again from its first sample, the progress bar stays full.
  Samples(*form, 10);
  EXPECT_EQ(form->position, 10);
  EXPECT_EQ(form->ProgressBar1->value(), 100);
  // The recording itself is untouched by the filters.
  EXPECT_EQ(e->GetSignal(0)->samples, lead1);
}

TEST_F(InputECG12Test, PauseDropsSamplesAndResumesInPlace) {
  MakeFolder();
  auto form = Open();
  // A single message may span both phases: 501 samples go to settling and the other 1234 become
  // the position.
  Samples(*form, 501 + 1234);
  const int position = form->position, sweep = form->sweepX;
  form->Pause->trigger();
  EXPECT_TRUE(form->SBPause->isChecked());
  // These samples are discarded, not saved up: after resuming, 10 more samples give position + 10,
  // not position + 310.
  Samples(*form, 300);
  EXPECT_EQ(form->position, position);
  EXPECT_EQ(form->sweepX, sweep);
  form->Pause->trigger();
  Samples(*form, 10);
  EXPECT_EQ(form->position, position + 10);
}

// The same examination is used for all cases, so its state is set anew in each round. Only a new
// patient's state moves on when the recording is accepted; the other two stay as they were.
TEST_F(InputECG12Test, InputWritesTheOptionsWordAndMovesStateZeroToOne) {
  MakeFolder();
  struct Case {
    std::uint8_t stateBefore, stateAfter;
  } cases[] = {{StateNewPatient, StateRecordedNew}, {StateArchivedPatient, StateArchivedPatient}, {StateStored, StateStored}};
  for (const Case& c : cases) {
    exam_->state = c.stateBefore;
    auto form = Open();
    EXPECT_TRUE(form->F50->isChecked());
    EXPECT_TRUE(form->F35->isChecked());
    EXPECT_FALSE(form->F032->isChecked());
    form->CBFlutter->setChecked(true);
    // Flutter and fibrillation exclude each other, so checking the second has to clear the first,
    // and only one of them can enter the options word.
    form->CBFibrillation->setChecked(true);  // unchecks flutter
    EXPECT_FALSE(form->CBFlutter->isChecked());
    // 501 samples settle and 199 are drawn. The recording can be accepted long before its first
    // pass is complete, because all samples were loaded on opening.
    Samples(*form, 700);
    form->InputECG->trigger();
    EXPECT_EQ(form->result(), mrOk);
    // The word is 19: the two filters left on and fibrillation. F032 is off and flutter was
    // cleared, so neither adds a bit. Every lead carries the same word.
    for (int lead = 0; lead < 12; ++lead) EXPECT_EQ(exam_->Entry(0)->GetSignal(lead)->status, 1 + 2 + 16) << lead;
    EXPECT_EQ(exam_->state, c.stateAfter);
    EXPECT_FALSE(form->Timer1->isActive());
  }
}

TEST_F(InputECG12Test, FiltersOpenOnWhateverWasStoredAndClosingWritesThem) {
  MakeFolder();
  {
    // The writer lives in its own block so that it is finished with the settings before the form
    // opens and reads them.
    TRegWriter w(QString::fromUtf8(Z8res::_MainKey) + "InputECG12Form");
    w.WriteBool("F50", false);
  }
  auto form = Open();
  // The stored "off" does not win: the mains filter is on at every opening.
  EXPECT_TRUE(form->F50->isChecked());
  form->F35->trigger();  // off
  form->CancelECG->trigger();
  EXPECT_EQ(form->result(), mrCancel);
  TRegReader r(QString::fromUtf8(Z8res::_MainKey) + "InputECG12Form");
  // Each default is the opposite of the expected value, so a key that was not written fails the
  // check. Both values are written although the screen was cancelled.
  EXPECT_TRUE(r.ReadBool("F50", false));
  EXPECT_FALSE(r.ReadBool("F35", true));
}

TEST_F(InputECG12Test, ShortFileIsReportedAndTheRecordingRefused) {
  MakeFolder(40000, 39996);
  ModalWatcher watcher;
  auto form = Open();
  ASSERT_EQ(watcher.texts.size(), 1);
  EXPECT_EQ(watcher.texts[0], QString::fromUtf8("Невозможно прочитать 10000 отсчетов файла V3"));
  EXPECT_FALSE(form->loaded);
  // Leads are ordered I, II, III, aVR, aVL, aVF, V1 to V6, which puts V3 at index 8.
  const auto v3 = exam_->Entry(0)->GetSignal(8)->samples;
  ASSERT_EQ(v3.size(), 10000u);
  EXPECT_EQ(v3[9998], z8test::ReadSampleFile(kPtb / "V3", 9999)[9998]);
  // The lead keeps its full length, and the sample the file lacked stands as zero after the 9999
  // that were read.
  EXPECT_EQ(v3[9999], 0);
  // Loading stops at the first file that fails, so V4, the lead after V3, received nothing.
  EXPECT_TRUE(exam_->Entry(0)->GetSignal(9)->samples.empty());
  Samples(*form, 100);  // a stray notification reads nothing past the leads' ends
  // "Ввод" names the lead and keeps the screen open.
  form->InputECG->trigger();
  // The box opens from the event loop after the trigger, so the check waits for it instead of
  // looking at once.
  QTRY_COMPARE(watcher.texts.size(), 2);
  EXPECT_TRUE(watcher.texts[1].contains("V3")) << watcher.texts[1].toStdString();
  EXPECT_EQ(form->result(), 0);
  EXPECT_EQ(exam_->state, StateNewPatient);
}

// A missing folder names itself and the first file of the lead system, both
// whole, so the user knows where to put the recording.
TEST_F(InputECG12Test, MissingFolderIsNamedWithTheFileLookedForAndWhatToDo) {
  for (char system : {'S', 'A'}) {
    exam_->leadSystem = system;
    exam_->Entry(0)->GetSignal(0)->samples.resize(10000);
    ModalWatcher watcher;
    if (system == 'S')
      watcher.choose = [](const QString&) {
        // The box is still open when the watcher calls this, so it is the active modal widget and
        // can be photographed.
        QApplication::activeModalWidget()->grab().save(
            QString::fromStdString((z8test::TestOutputFolder() / "ecg12-missing-folder.png").string()));
        return QString();
      };
    auto form = Open();
    ASSERT_EQ(watcher.texts.size(), 1) << system;
    // The first file depends on the lead system: "1" for 'S' and "D" for 'A'.
    const std::string file = (ecg12_ / (system == 'S' ? "1" : "D")).string();
    EXPECT_EQ(watcher.texts[0].toStdString(), "Не найдена папка с файлами записи ЭКГ:\n" + ecg12_.string() +
                                                  "\nВ ней ожидался файл:\n" + file +
                                                  "\nПоместите файлы записи в эту папку и откройте запись снова.");
    EXPECT_FALSE(form->Timer1->isActive());
    form->reject();
  }
}

TEST_F(InputECG12Test, AFailedLoadLeavesTheRecordingSoTheScreenPlaysOnceTheFilesAreBack) {
  MakeFolder();
  {
    auto form = Open();
    ASSERT_TRUE(form->loaded);
    form->reject();
  }
  // `leads` is a reference and shows whatever later openings do to the entry, while `v1` is a copy
  // of the samples to compare with.
  const auto& leads = exam_->Entry(0)->signals;
  const auto v1 = leads.at(6)->samples;
  ASSERT_EQ(v1.size(), 10000u);
  // The folder gone, then one file gone: the message names what is missing,
  // and no lead of the entry is touched.
  const auto away = folder_ / "away";
  // The order matters: the second step brings back the folder that the first one moved away, and
  // only then removes V4.
  const std::pair<std::function<void()>, const char*> failures[] = {
      {[&] { std::filesystem::rename(ecg12_, away); }, "Не найдена папка с файлами записи ЭКГ"},
      {[&] {
         std::filesystem::rename(away, ecg12_);
         std::filesystem::remove(ecg12_ / "V4");
       },
       "Невозможно открыть файл V4"},
  };
  for (const auto& [fail, said] : failures) {
    SCOPED_TRACE(said);
    fail();
    ModalWatcher watcher;
    auto form = Open();
    ASSERT_EQ(watcher.texts.size(), 1);
    EXPECT_TRUE(watcher.texts[0].startsWith(QString::fromUtf8(said))) << watcher.texts[0].toStdString();
    EXPECT_FALSE(form->loaded);
    form->reject();
    EXPECT_EQ(leads.at(0)->samples.size(), 10000u);
    EXPECT_EQ(leads.at(6)->samples, v1);
  }
  // The files back: the same examination plays and is accepted.
  MakeFolder();
  ModalWatcher watcher;
  auto form = Open();
  EXPECT_TRUE(watcher.texts.isEmpty()) << watcher.texts.join("|").toStdString();
  EXPECT_TRUE(form->loaded);
  // The length is taken from the first lead again, so it is still 10000 only because the failed
  // openings left that lead alone.
  EXPECT_EQ(form->N, 10000);
  Samples(*form, 501 + 100);
  EXPECT_EQ(form->position, 100);
  form->InputECG->trigger();
  EXPECT_EQ(form->result(), mrOk);
}

TEST_F(InputECG12Test, ALeadSystemWithoutFilesIsRefusedNamingItsFirstLead) {
  MakeFolder();
  exam_->leadSystem = '6';
  ModalWatcher watcher;
  auto form = Open();
  EXPECT_FALSE(form->loaded);
  form->InputECG->trigger();
  // This is the first box of the test: opening reports nothing for this lead system, and the
  // refusal comes only when the recording is to be accepted.
  QTRY_COMPARE(watcher.texts.size(), 1);
  EXPECT_EQ(watcher.texts[0],
            QString::fromUtf8("Отведение I не прочитано полностью: запись не может быть принята."));
  EXPECT_EQ(form->result(), 0);
}

TEST_F(InputECG12Test, AdditionalLeadSystemLoadsFourFilesAndDerivesTheRest) {
  // Four files of lead system 'A' (made from leads of the same recording).
  std::filesystem::create_directories(ecg12_);
  // Each pair is the file name of lead system 'A' and the standard lead whose samples stand in for
  // it.
  const char* const pairs[][2] = {{"D", "1"}, {"A", "2"}, {"Ab", "V2"}, {"Li", "V5"}};
  for (const auto& p : pairs) WriteSamples(ecg12_ / p[0], z8test::ReadSampleFile(kPtb / p[1], 10000), 40000);
  exam_->leadSystem = 'A';
  ModalWatcher watcher;
  auto form = Open();
  ASSERT_TRUE(watcher.texts.isEmpty()) << watcher.texts.join("|").toStdString();
  EXPECT_EQ(surface_->GetCurveName(6), "D*");
  const auto& leads = exam_->Entry(0)->signals;
  // Lead 3 is taken straight from the file "Ab", which was filled from V2.
  EXPECT_EQ(leads.at(3)->samples, z8test::ReadSampleFile(kPtb / "V2", 10000));
  for (int lead = 0; lead < 12; ++lead) EXPECT_EQ(leads.at(lead)->samples.size(), 10000u) << lead;
  Samples(*form, 501 + 100);
  form->InputECG->trigger();
  EXPECT_EQ(form->result(), mrOk);
}

TEST_F(InputECG12Test, TooShortAnEntryIsNotPlayed) {
  MakeFolder();
  // 300 samples would run out before the 501 of the settling phase, so the screen refuses to play
  // and later samples leave the position at 0.
  exam_->Entry(0)->GetSignal(0)->samples.resize(300);
  ModalWatcher watcher;
  auto form = Open();
  ASSERT_EQ(watcher.texts.size(), 1);
  EXPECT_TRUE(watcher.texts[0].contains("501"));
  EXPECT_FALSE(form->loaded);
  Samples(*form, 1000);
  EXPECT_EQ(form->position, 0);
}

TEST_F(InputECG12Test, EscCancelsAndALostLinkEndsTheScreen) {
  MakeFolder();
  {
    auto form = Open();
    QTest::keyClick(form.get(), Qt::Key_Escape);
    EXPECT_EQ(form->result(), mrCancel);
    EXPECT_FALSE(form->isVisible());
  }
  ModalWatcher watcher;
  auto form = Open();
  Samples(*form, -1);
  // value(0) gives an empty string when no box appeared, so the test fails here instead of reading
  // past the end of the list.
  EXPECT_EQ(watcher.texts.value(0), QString::fromUtf8("Нет связи с электрокардиографом"));
  EXPECT_EQ(form->result(), mrCancel);
}

TEST_F(InputECG12Test, SpeedAndAmplitudeFollowTheKeys) {
  MakeFolder();
  auto form = Open();
  QTest::keyClick(form.get(), Qt::Key_Right);
  EXPECT_EQ(surface_->CurrentSpeed(), 100.0f);
  EXPECT_EQ(form->SpeedCombo->currentIndex(), 3);
  QTest::keyClick(form.get(), Qt::Key_Up);
  EXPECT_EQ(surface_->CurrentAmplitude(), 15);
  // The remaining presses end at 40, the top of the scale, where the button for more amplitude is
  // disabled.
  for (int i = 0; i < 5; ++i) QTest::keyClick(form.get(), Qt::Key_Up);
  EXPECT_EQ(surface_->CurrentAmplitude(), 40);
  EXPECT_FALSE(form->AmpUp->isEnabled());
  form->reject();
}

TEST_F(InputECG12Test, SettleButtonFlattensTheCurvesWhileHeld) {
  MakeFolder();
  auto form = Open();
  Samples(*form, 501 + 1000);
  QTest::mousePress(form->SBSettl, Qt::LeftButton);
  EXPECT_TRUE(form->hold);
  // The smaller coefficient lets an offset die away quickly: after 200 samples 0.9 leaves less
  // than a billionth of it, whereas 0.9997 still leaves about 94 %.
  EXPECT_FLOAT_EQ(form->k, 0.9f);
  Samples(*form, 200);
  // The position went from 1000 to 1200 without wrapping, so these are exactly the samples that
  // arrived while the button was held.
  for (TCurve* c : surface_->Curves)
    for (int p = form->position - 200; p < form->position; ++p) ASSERT_EQ(c->SourceSignal.samples[p], 0) << p;
  QTest::mouseRelease(form->SBSettl, Qt::LeftButton);
  EXPECT_FALSE(form->hold);
  EXPECT_FLOAT_EQ(form->k, 0.9997f);
  Samples(*form, 300);
  int moving = 0;
  // Counts the leads whose newest sample is not zero. A moving curve may happen to cross zero just
  // there, so more than half of the twelve is enough.
  for (TCurve* c : surface_->Curves) moving += c->SourceSignal.samples[form->position - 1] != 0;
  EXPECT_GT(moving, 6);
  form->reject();
}

TEST_F(InputECG12Test, DraggingALeadLabelMovesItsBaseline) {
  MakeFolder();
  auto form = Open();
  QLabel* v1 = form->leadLabels[6];
  const int before = form->baselines[6];
  QTest::mousePress(v1, Qt::LeftButton, {}, QPoint(5, 5));
  QTest::mouseMove(v1, QPoint(5, 35));
  QTest::mouseRelease(v1, Qt::LeftButton, {}, QPoint(5, 35));
  // Press and move are 30 rows apart, and the baseline follows by just that much; the release must
  // not shift it again.
  EXPECT_EQ(form->baselines[6], before + 30);
  // The curve keeps its baseline as a fraction of the panel height, the form in pixels, and a drag
  // has to update both.
  EXPECT_FLOAT_EQ(surface_->Curves[6]->Baseline, static_cast<float>(before + 30) / form->H);
  // Not within a pixel of the panel's top edge.
  QLabel* first = form->leadLabels[0];
  const int top = first->y();
  QTest::mousePress(first, Qt::LeftButton, {}, QPoint(5, 5));
  // This move would bring the label's top to row 0; the label stays where it was.
  QTest::mouseMove(first, QPoint(5, 5 - top));
  QTest::mouseRelease(first, Qt::LeftButton, {}, QPoint(5, 5 - top));
  EXPECT_EQ(first->y(), top);
  form->reject();
}

TEST_F(InputECG12Test, MouseDragOnTheSweepScalesSpeedAndAmplitude) {
  MakeFolder();
  auto form = Open();
  QTest::mousePress(form->PaintBox1, Qt::LeftButton, {}, QPoint(100, 100));
  QTest::mouseMove(form->PaintBox1, QPoint(145, 100));
  EXPECT_EQ(surface_->SpeedIndex(), 3);
  // Only the vertical distance has grown since the last step, so the amplitude changes and the
  // speed keeps its index.
  QTest::mouseMove(form->PaintBox1, QPoint(145, 150));
  EXPECT_EQ(surface_->AmplitudeIndex(), 4);
  QTest::mouseMove(form->PaintBox1, QPoint(146, 151));  // within 40 pixels of the last step
  EXPECT_EQ(surface_->SpeedIndex(), 3);
  QTest::mouseRelease(form->PaintBox1, Qt::LeftButton, {}, QPoint(146, 151));
  form->reject();
}

// The screen after two seconds of the demonstration recording, for a person to look at.
TEST_F(InputECG12Test, PictureAfterTwoSeconds) {
  MakeFolder();
  exam_->Entry(0)->GetSignal(0)->samples.resize(10000);
  auto form = Open();
  form->grab();  // the first paint, as when the window comes up; the sweep draws over it
  Samples(*form, 501 + 2000);
  const QImage shot = form->grab().toImage();
  EXPECT_GE(shot.width(), 694);
  EXPECT_GE(shot.height(), 546);
  // Ink of the curves in the swept part, none right of the sweep.
  const QImage& canvas = form->PaintBox1->Canvas();
  int ink = 0;
  for (int x = 10; x < form->sweepX - 2; ++x)
    for (int y = 0; y < canvas.height(); ++y) ink += canvas.pixel(x, y) == qRgb(0, 0, 0);
  // The loop covers sweepX - 12 columns, so this asks for more than one black pixel per curve and
  // column on average.
  EXPECT_GT(ink, 12 * (form->sweepX - 12));
  // The sweep cursor stands in the column after the newest one, on every baseline.
  const QRgb cursor = QRgbOf(surface_->Slider->Color);
  for (int j = 0; j < 12; ++j) EXPECT_EQ(canvas.pixel(form->sweepX, form->baselines[j]), cursor) << j;
  EXPECT_TRUE(shot.save(QString::fromStdString((z8test::TestOutputFolder() / "recording12.png").string())));
  form->reject();
}

TEST(ElectrodesForm, LampsFollowTheLeadSystemAndKeysClose) {
  TestApp();
  auto folder = FreshTestFolder("electrodes");
  ScopedSettings settings(folder);
  TElectrodesForm form;
  Examination exam;
  const QImage green = QImage(":/recording/GREEN_LED").convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(green.isNull());
  // The lamp is recognised by one pixel, 4 right and 4 down from its corner; the same offset is
  // added to each electrode position below.
  const QRgb lamp = green.pixel(4, 4);
  for (char system : {'S', 'A', '6'}) {
    exam.leadSystem = system;
    // The form draws the lamps for the examination it points to, so this is set before the chest
    // picture is grabbed.
    form.exam = &exam;
    const QImage shot = form.Chest->grab().toImage();
    int lamps = 0;
    const auto& std = TElectrodesForm::kStdPositions;
    const auto& nehb = TElectrodesForm::kNehbPositions;
    for (const QPoint& p : std) lamps += shot.pixel(p + QPoint(4, 4)) == lamp;
    if (system == 'S') {
      EXPECT_EQ(lamps, 10);
    }
    lamps = 0;
    for (const QPoint& p : nehb) lamps += shot.pixel(p + QPoint(4, 4)) == lamp;
    if (system != 'S') {
      EXPECT_EQ(lamps, 6) << system;
    }
    if (system == 'S') form.grab().save(QString::fromStdString((z8test::TestOutputFolder() / "electrodes.png").string()));
  }
  ModalWatcher watcher;
  // RunElectrodesForm does not return until the window closes, so the key is sent from the watcher
  // while the window is up.
  watcher.dialog = [](QDialog* d) { QTest::keyClick(d, Qt::Key_Return); };
  EXPECT_EQ(RunElectrodesForm(&form, &exam), mrOk);
  ModalWatcher escape;
  escape.dialog = [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); };
  EXPECT_EQ(RunElectrodesForm(&form, &exam), mrCancel);
}

}  // namespace
