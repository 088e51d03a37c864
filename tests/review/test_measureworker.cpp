// The measurement worker and the archive window's measuring routine: the
// refusal texts, an exception in the library, and a real 12-lead recording
// measured on the worker thread under the wait window, its filtered leads and
// marks reaching the surface only after the thread has ended.

#include <gtest/gtest.h>

#include <array>
#include <stdexcept>

#include "measure/measz8.h"
#include "records/archiveecg8.h"
#include "resources/z8res.h"
#include "review/measureworker.h"
#include "tests/app/apptestsupport.h"
#include "tests/review/ecg12fixture.h"

namespace {

TEST(MeasureWorker, ResultCodesReadAsTheirRefusalTexts) {
  const struct {
    int result;
    const char* text;
  } table[] = {
      {1, ""},
      {0, "Нет сигнала"},
      {2, "Слишком много комплексов QRS"},
      {3, "Найдено мало типичных комплексов QRS"},
      {4, "Сигнал зашумлен"},
      {5, "Низкоамплитудный сигнал"},
      {77, "Внутренняя ошибка измерительной программы"},
      // A recording at another rate than the library measures is refused as such.
      {6, "Частота дискретизации записи отличается от 1000 Гц: анализ ЭКГ не выполняется"},
      // Codes the library does not name are refusals too, never success.
      {7, "Внутренняя ошибка измерительной программы"},
      {-1, "Внутренняя ошибка измерительной программы"},
  };
  for (const auto& row : table) EXPECT_EQ(MeasureECGHelper::ResultText(row.result), row.text) << row.result;
}

// A library that fails in the middle of its run.
class ThrowingWorker : public MeasureECGHelper {
 public:
  using MeasureECGHelper::MeasureECGHelper;
  int calls = 0;

 protected:
  void RunMeasurement(TMeasZ8&, const ExaminationEntry&, const StringModule*) override {
    ++calls;
    result = 1;
    throw std::runtime_error("library fault");
  }
};

TEST(MeasureWorker, AnExceptionIsResult77OnTheThreadAndOnTheCallingThread) {
  auto exam = z8test::LoadEcg12("ludb-114");
  if (!exam) GTEST_SKIP() << "no recording ludb-114";
  for (bool threaded : {false, true}) {
    ThrowingWorker worker(exam.get(), 0, nullptr, nullptr, 1);
    if (threaded) {
      worker.Start();
      worker.Wait();
      EXPECT_TRUE(worker.Finished());
    } else {
      worker.Execute();
    }
    EXPECT_EQ(worker.calls, 1);
    EXPECT_EQ(worker.result, 77);
    EXPECT_EQ(worker.errorText, "Внутренняя ошибка измерительной программы");
  }
}

class MeasureExaminationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    settings_ = std::make_unique<ScopedSettings>(FreshTestFolder("measureworker"));
    archiveForm_ = std::make_unique<TArchiveECG8Form>();
  }
  std::unique_ptr<ScopedSettings> settings_;
  std::unique_ptr<TArchiveECG8Form> archiveForm_;
};

TEST_F(MeasureExaminationTest, ARealRecordingIsMeasuredAndItsMarksReachTheSurfaceAfterTheThread) {
  auto exam = z8test::LoadEcg12("ludb-114");
  if (!exam) GTEST_SKIP() << "no recording ludb-114";
  auto surface = z8test::MakeSurface(*exam);
  const auto recorded = surface->Curves[1]->SourceSignal.samples;
  std::array<Signal, 12> complexes;
  ModalWatcher watcher;
  int result = -5, done = -5;
  const int ok = archiveForm_->MeasureExamination(nullptr, *exam, 0, surface.get(), complexes.data(), 1, result, done);
  EXPECT_TRUE(watcher.texts.isEmpty()) << watcher.texts.join("|").toStdString();
  ASSERT_EQ(ok, 1);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(done, 1);
  const ExaminationEntry* e = exam->Entry(0);
  EXPECT_FALSE(e->data7.CONCLUSION7.empty());
  for (int lead = 0; lead < 12; ++lead) {
    SCOPED_TRACE(lead);
    const TLabels* marks = surface->Labels[static_cast<std::size_t>(lead)];
    const QRSData* q = e->qrsData.at(lead).get();
    ASSERT_EQ(marks->Complexes.size(), q->complexes.size());
    ASSERT_GT(marks->Complexes.size(), 5u);  // the averaged complex and the beats of 10 s of tachycardia
    EXPECT_EQ(marks->Complexes[1][RP_QRSBeg].position, q->complexes[1][RP_QRSBeg].position);
    EXPECT_EQ(surface->Curves[static_cast<std::size_t>(lead)]->SourceSignal.samples.size(), 10000u);
    EXPECT_FALSE(complexes[static_cast<std::size_t>(lead)].samples.empty());
  }
  // The curves now hold the library's filtered leads in microvolts, not the counts.
  EXPECT_NE(surface->Curves[1]->SourceSignal.samples, recorded);
}

TEST_F(MeasureExaminationTest, ASurfaceWithFewerCurvesTakesTheLeadsItHas) {
  auto exam = z8test::LoadEcg12("ludb-114");
  if (!exam) GTEST_SKIP() << "no recording ludb-114";
  auto surface = z8test::MakeSurface(*exam, 6);
  int result = 0, done = 0;
  ModalWatcher watcher;
  ASSERT_EQ(archiveForm_->MeasureExamination(nullptr, *exam, 0, surface.get(), nullptr, 1, result, done), 1);
  ASSERT_EQ(surface->Labels.size(), 6u);
  for (TLabels* l : surface->Labels) EXPECT_FALSE(l->Complexes.empty());
}

TEST_F(MeasureExaminationTest, AFailingRunIsRefusedWithTheLibrarysInternalError) {
  auto exam = std::make_unique<Examination>();
  int result = 0, done = 0;
  ModalWatcher watcher;
  // There is no entry 3: the run fails inside the worker, not in the caller.
  EXPECT_EQ(archiveForm_->MeasureExamination(nullptr, *exam, 3, nullptr, nullptr, 1, result, done), 0);
  EXPECT_EQ(result, 77);
  ASSERT_EQ(watcher.texts.size(), 1);
  EXPECT_EQ(watcher.texts[0].toStdString(), "Отказ от измерений : Внутренняя ошибка измерительной программы");
}

TEST_F(MeasureExaminationTest, ARecordingAtAnotherRateIsRefusedForItsRate) {
  auto exam = z8test::LoadEcg12("ludb-114");
  if (!exam) GTEST_SKIP() << "no recording ludb-114";
  for (auto& [lead, s] : exam->Entry(0)->signals) s->sampling = 500;
  int result = 0, done = 0;
  ModalWatcher watcher;
  EXPECT_EQ(archiveForm_->MeasureExamination(nullptr, *exam, 0, nullptr, nullptr, 1, result, done), 0);
  EXPECT_EQ(result, MR_UnsupportedRate);
  ASSERT_EQ(watcher.texts.size(), 1);
  EXPECT_EQ(watcher.texts[0].toStdString(),
            "Отказ от измерений : Частота дискретизации записи отличается от 1000 Гц: анализ ЭКГ не выполняется");
}

TEST_F(MeasureExaminationTest, TheBatchBodyMeasuresOnTheCallingThreadAndReportsARefusal) {
  auto exam = z8test::LoadEcg12("ludb-114");
  if (!exam) GTEST_SKIP() << "no recording ludb-114";
  MeasureOutcome out = archiveForm_->Measure(*exam, 0);
  EXPECT_EQ(out.status, 1);
  EXPECT_TRUE(out.errorText.empty());
  EXPECT_FALSE(exam->Entry(0)->qrsData.empty());

  // A flat recording: no signal.
  for (auto& [lead, s] : exam->Entry(0)->signals) std::fill(s->samples.begin(), s->samples.end(), 0);
  out = archiveForm_->Measure(*exam, 0);
  EXPECT_NE(out.status, 1);
  EXPECT_EQ(out.errorText, MeasureECGHelper::ResultText(out.status));
  EXPECT_FALSE(out.errorText.empty());
}

}  // namespace
