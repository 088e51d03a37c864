// The 12-lead entry operation and its driver: reset, presence check, filtering,
// flat and noisy lead rejection, the measurement pipeline, and the hand-over of
// the averaged complexes and the conclusion texts.
//
// The lead checks read a filtered lead: their thresholds are in the library's
// amplitude unit and in samples at 1000 samples per second.

#include <algorithm>
#include <cstdlib>

#include "measure/measz8.h"
#include "measure/numerics.h"
#include "measure/drivers.h"

void TMeasZ8::Z8_ECG_12(const StringModule* module, Signal* complexesOut, int& status, int& done,
                        int mode) {
  if (mode != MM_KeepMarks) {
    entry->data7.CONCLUSION7.clear();
    entry->data8.CONCLUSION8.clear();
  }
  Filldiagn(module, 0);
  Meas_8_12(complexesOut, status, done, mode);
  if (done != 0 && mode != MM_KeepMarks) {
    entry->data7.CONCLUSION7 = JoinLines(lines7);
    entry->data8.CONCLUSION8 = JoinLines(lines8);
  }
}

bool TMeasZ8::leadsPresent() const {
  // Without a time unit (a rate below 250 samples per second) nothing can be
  // measured: every limit of the library is a multiple of rateFactor.
  if (leadCount < 1 || sampleCount <= 0 || rateFactor <= 0) return false;
  for (int k = 0; k < leadCount; ++k) {
    const auto it = entry->signals.find(k);
    if (it == entry->signals.end() || !it->second) return false;
    if (it->second->sampling < 250) return false;
  }
  return true;
}

void TMeasZ8::Meas_8_12(Signal* complexesOut, int& status, int& done, int mode) {
  status = MR_NoSignal;
  refComplexReady = 0;
  Clear_mas();
  if (!leadsPresent()) {
    status = MR_NoSignal;
    done = 0;
    return;
  }

  const auto n = static_cast<std::size_t>(sampleCount);
  int flat = 0, noisy = 0;
  for (int k = 0; k < leadCount; ++k) {
    Signal* sig = entry->GetSignal(k);
    {
      RawLeadKeeper keep(*sig, raw[k], n);
      Filtration(sig);
      CopyLead(sig->samples, filtered[k], n);
      leadValid[k] = Zer_mas(*sig);
      if (leadValid[k] == 0) {
        ++flat;
      } else {
        leadValid[k] = Shum_otkaz(*sig);
        if (leadValid[k] == 0) ++noisy;
      }
    }
    Alignment(k, sig->sampling);
  }
  if (flat >= leadCount) status = MR_LowAmplitude;
  if (noisy > 1) status = MR_Noisy;  // one noisy lead is tolerated

  if (status != MR_LowAmplitude && status != MR_Noisy) {
    for (int k = 0; k < leadCount; ++k) z8num::CentreMidRange(filtered[k], filtered[k].size());
    status = Measure_8_12(mode);

    // Rejected leads carry no boundaries into the conclusion, the last beat included.
    const int lastBeat = std::min(beatCount, maxBeats - 1);
    for (int k = 0; k < leadCount; ++k) {
      if (leadValid[k] != 0) continue;
      for (auto* s : {&pOnset[k], &pEnd[k], &qrsOnset[k], &qrsEnd[k], &tEnd[k]})
        std::fill(s->begin(), s->begin() + (lastBeat + 1), NotDefined);
    }

    if (complexesOut && mode != MM_Remeasure) {
      for (int k = 0; k < leadCount; ++k) {
        const auto len = std::clamp<std::size_t>(
            static_cast<std::size_t>(std::max(complexLength, 0)), 0, avgComplex[k].size());
        complexesOut[k].samples.assign(avgComplex[k].begin(), avgComplex[k].begin() + len);
        complexesOut[k].selectedLead = isoLevel[k].empty() ? NotDefined : isoLevel[k][0];
      }
    }
  }

  if (status == MR_Success && mode != MM_KeepMarks) done = Diagnosis_8_12(mode);
  if (mode == MM_KeepMarks) done = 1;
}

void TMeasZ8::Clear_mas() {
  beatCount = 0;
  refComplexReady = 0;
  const auto n = static_cast<std::size_t>(std::max(sampleCount, 0));
  const auto beats = static_cast<std::size_t>(std::max(maxBeats, 0));
  const auto leads = static_cast<std::size_t>(std::max(leadCount, 0));
  const auto complexSize = static_cast<std::size_t>(400 * std::max(rateFactor, 0));
  const auto acdc = static_cast<std::size_t>(2 * acdcHalfWindow + 1);

  leadValid.assign(leads, 0);
  complexType.assign(leads, 0);
  work.assign(n, 0);
  detFunction.assign(n, 0);
  for (auto* s : {&tPeak, &tAmplitude, &beatMask, &rPeak, &detQrsOnset, &detQrsEnd, &fiducial, &rr,
                  &ectopicMarks, &qrsAreaClass, &rAmplitude, &rPosition, &hrtEvents, &rrSeries})
    s->assign(beats, 0);
  tPeakFlags.assign(beats, false);
  acdcSumDC.assign(acdc, 0);
  acdcSumAC.assign(acdc, 0);
  for (int k = 0; k < 12; ++k) {
    detLead[k].assign(n, 0);
    avgComplex[k].assign(complexSize, 0);
    avgComplex2[k].assign(complexSize, 0);
    for (auto* s : {&qrsOnset[k], &qrsEnd[k], &pOnset[k], &pEnd[k], &tEnd[k], &tPoint2[k],
                    &isoLevel[k], &ptAux[k], &qrsArea[k], &leadBeatMask[k]})
      s->assign(beats, 0);
  }
  for (auto& s : pPhaseDur) s.assign(beats, 0);
  for (auto& s : tPhaseAmp) s.assign(beats, 0);
  for (auto& s : pPhaseAmp) s.assign(beats, 0);
  for (auto& s : qrsWaveAmp) s.assign(beats, 0);
  for (auto& s : qrsWaveDur) s.assign(beats, 0);
}

int TMeasZ8::Zer_mas(Signal& lead) {
  const auto& s = lead.samples;
  const int n = static_cast<int>(s.size());
  // Band test: one step of 100 units over samples 20..4000 throughout.
  const int bandLast = std::min(4000, n - 1);
  bool oneBand = true;
  for (int i = 21; i <= bandLast && oneBand; ++i) oneBand = s[i] / 100 == s[20] / 100;
  if (oneBand) return 0;
  // Level test: the first 625 * rateFactor samples near the level of sample 10.
  const int levelEnd = std::min(625 * rateFactor, n);
  int near = 0;
  for (int j = 10; j < levelEnd; ++j)
    if (std::llabs(static_cast<long long>(s[10]) - s[j]) <= 30) ++near;
  return near >= 600 * rateFactor ? 0 : 1;
}

int TMeasZ8::Shum_otkaz(Signal& lead) {
  const auto& s = lead.samples;
  const int n = static_cast<int>(s.size());
  const float scale = 0.0025f;
  int quiet = 0;
  for (const std::int32_t v : s)
    if (std::abs(z8num::TruncInt(static_cast<long double>(v) * scale)) < 30) ++quiet;
  if (quiet < n / 10) return 0;
  for (int j = 0; j <= n - 6; ++j)
    if (std::llabs(static_cast<long long>(s[j]) - s[j + 2]) > 20000) return 0;
  return 1;
}

// The 12-lead pipeline is not written yet: every accepted recording measures.
int TMeasZ8::Measure_8_12(int /*mode*/) { return MR_Success; }
