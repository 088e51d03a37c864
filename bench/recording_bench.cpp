// Cost of the recording screen's work per 10 ms tick: the filter chain per
// sample, and one tick of the 12-lead screen (10 samples of 12 leads filtered,
// the sweep columns composed and copied), on the demonstration recording.
// Goal: a tick well under 1 ms.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <memory>

#include "bench/benchsummary.h"
#include "model/examination.h"
#include "recording/ecgsamples.h"
#include "recording/filterchain.h"
#include "recording/inputecg12.h"
#include "recording/sigscreen.h"
#include "resources/z8res.h"

namespace {

void BM_FilterChainPerSample(benchmark::State& state) {
  TRecordingFilterChain chain(12);
  int i = 0;
  float sink = 0;
  for (auto _ : state) {
    const float x = static_cast<float>(1000.0 * std::sin(i * 0.0314) + (i % 997));
    // Samples go round the 12 channels in turn, so an iteration is one sample of one lead: i = 25
    // feeds channel 1, whose previous sample was i = 13. Summing into sink, which is used after
    // the loop, keeps the compiler from dropping the calls.
    sink += chain.Run(i % 12, x, 0.9997f, true, true, true, false);
    ++i;
  }
  benchmark::DoNotOptimize(sink);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FilterChainPerSample);

void BM_SweepTick12Leads(benchmark::State& state) {
  QTemporaryDir settings;
  // QSettings applies this path only to objects created afterwards, so it is set before the form
  // exists.
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
  SetECG12FolderOverride(QStringLiteral(Z8_DEMO_ECG12));
  Examination exam;
  ExaminationEntry* entry = exam.AddEntry();
  entry->kind = EntryKindLeads12;
  entry->GetSignal(0)->samples.resize(10000);
  TSigScreen surface(0, 0, QString::fromUtf8(Z8res::_MainKey) + "SigScreen");
  surface.SetPixPerCM(37.8, 37.8);
  surface.SetSpeedIndex(state.range(0));
  for (int i = 0; i < 12; ++i) {
    surface.Curves.push_back(new TCurve);
    surface.Labels.push_back(new TLabels);
  }
  surface.ArrangeCurves();
  // Declared after exam and surface, so it is destroyed before the two objects whose addresses it
  // is given.
  auto form = std::make_unique<TInputECG12Form>(nullptr, &exam, &surface);
  form->show();
  QCoreApplication::sendPostedEvents();
  form->Timer1->stop();
  if (!form->loaded) {
    state.SkipWithError("demonstration recording not loaded");
    return;
  }
  // Sent untimed: 501 samples, or fifty ticks and one sample. sendEvent returns only when the
  // handler has run, so the loop below times the whole handling of a tick.
  WMEcgSamplesEvent settle(501);
  QCoreApplication::sendEvent(form.get(), &settle);
  for (auto _ : state) {
    WMEcgSamplesEvent tick(10);
    QCoreApplication::sendEvent(form.get(), &tick);
  }
  state.SetLabel(QStringLiteral("%1 mm/s, %2 columns").arg(surface.CurrentSpeed()).arg(form->sweepEnd - form->x0).toStdString());
  form->reject();
  SetECG12FolderOverride(QString());
}
// The arguments are speed indexes, not mm/s; the label shows the speed each one selects.
BENCHMARK(BM_SweepTick12Leads)->Arg(2)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // QApplication picks its platform plugin during construction, so this must come first.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  z8bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return z8bench::ExitStatus(reporter);
}
