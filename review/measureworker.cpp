#include "review/measureworker.h"

#include <QCoreApplication>
#include <QThread>
#include <memory>
#include <stdexcept>

#include "measure/measz8.h"
#include "recording/sigscreen.h"
#include "resources/formtextids_archive.h"
#include "resources/z8res.h"

MeasureECGHelper::MeasureECGHelper(Examination* exam_, int entryIndex_, TSigScreen* target_, Signal* complexes_,
                                   int mode_)
    : entryIndex(entryIndex_), exam(exam_), target(target_), complexes(complexes_), mode(mode_) {}

MeasureECGHelper::~MeasureECGHelper() { Wait(); }

void MeasureECGHelper::Start() {
  if (started_) return;
  started_ = true;
  thread_ = std::thread([this] { Body(); });
}

void MeasureECGHelper::Wait() {
  if (thread_.joinable()) thread_.join();
}

void MeasureECGHelper::Execute() {
  started_ = true;
  Body();
  ApplyToTarget();
}

std::string MeasureECGHelper::ResultText(int result) {
  switch (result) {
    case MR_NoSignal: return Z8res::_NoSignal.Text();
    case MR_TooManyQRS: return Z8res::_TooMuchComp.Text();
    case MR_FewTypicalQRS: return Z8res::_TooLittleComp.Text();
    case MR_Noisy: return Z8res::_NoisySignal.Text();
    case MR_LowAmplitude: return Z8res::_LowSignal.Text();
    // The library's own refusal of a recording it has no limits for; it is no
    // fault of the program, so it is not told as one.
    case MR_UnsupportedRate: return LoadStr(ArchiveText::UnsupportedRate);
    case MR_Success: return {};
    // A code the library does not name is no success either.
    default: return Z8res::_IntMeasureErr.Text();
  }
}

void MeasureECGHelper::RunMeasurement(TMeasZ8& meas, const ExaminationEntry& entry, const StringModule* module) {
  if (entry.Is12Lead())
    meas.Z8_ECG_12(module, complexes, result, done, mode);
  else
    meas.Z8_ECG_1(module, result, done, mode);
}

void MeasureECGHelper::Body() {
  std::unique_ptr<TMeasZ8> meas;
  ExaminationEntry* entry = exam ? exam->Entry(static_cast<std::size_t>(entryIndex < 0 ? -1 : entryIndex)) : nullptr;
  // No exception may leave a thread body; whatever the library throws, the
  // object's construction included, is the library's internal error.
  try {
    if (!entry) throw std::out_of_range("no such examination entry");
    meas = std::make_unique<TMeasZ8>(*exam, entryIndex);
    // The interface language's module: its phrases give the conclusion's words,
    // units and decimal separator alike.
    const std::shared_ptr<const StringModule> module = ResourceModuleHandle();
    RunMeasurement(*meas, *entry, module.get());
    // On the user-interface thread (a batch) the windows stay responsive.
    if (QCoreApplication* app = QCoreApplication::instance(); app && QThread::currentThread() == app->thread())
      QCoreApplication::processEvents();
  } catch (...) {
    result = MR_InternalError;
  }

  if (target && entry) {
    forScreen_.clear();
    for (const auto& [lead, marks] : entry->qrsData) {
      if (!marks) continue;
      LeadForScreen& s = forScreen_[lead];
      if (meas && lead >= 0 && lead < static_cast<int>(meas->filtered.size()))
        s.filtered = meas->filtered[static_cast<std::size_t>(lead)];
      s.complexes = marks->complexes;
    }
  }
  if (result != MR_Success) errorText = ResultText(result);
  meas.reset();
  finished_.store(true);
}

void MeasureECGHelper::ApplyToTarget() {
  if (!target) return;
  for (auto& [lead, s] : forScreen_) {
    // A surface with fewer curves or mark sets than the entry has leads shows
    // the leads it has.
    if (lead < 0) continue;
    const auto d = static_cast<std::size_t>(lead);
    if (d < target->Curves.size() && target->Curves[d] && !s.filtered.empty())
      target->Curves[d]->SourceSignal.samples = std::move(s.filtered);
    if (d < target->Labels.size() && target->Labels[d]) target->Labels[d]->Complexes = std::move(s.complexes);
  }
  forScreen_.clear();
}
