// The 12-lead entry operation and its driver: reset, presence check, filtering,
// flat and noisy lead rejection, the measurement pipeline, and the hand-over of
// the averaged complexes and the conclusion texts.
//
// The lead checks read a filtered lead: their thresholds are in the library's
// amplitude unit and in samples at 1000 samples per second.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "measure/buffercache.h"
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
  if (leadCount < 1 || sampleCount <= 0) return false;
  for (int k = 0; k < leadCount; ++k) {
    const auto it = entry->signals.find(k);
    if (it == entry->signals.end() || !it->second) return false;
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
  if (!rateSupported) {
    status = MR_UnsupportedRate;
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
  const auto n = static_cast<std::size_t>(rateSupported ? std::max(sampleCount, 0) : 0);
  const auto beats = static_cast<std::size_t>(std::max(maxBeats, 0));
  const auto leads = static_cast<std::size_t>(std::max(leadCount, 0));
  const auto complexSize = static_cast<std::size_t>(400 * std::max(rateFactor, 0));
  const auto acdc = static_cast<std::size_t>(2 * acdcHalfWindow + 1);

  leadValid.assign(leads, 0);
  complexType.assign(leads, 0);
  z8meas::TakeZeroed(work, n);
  z8meas::TakeZeroed(detFunction, n);
  for (auto* s : {&tPeak, &tAmplitude, &beatMask, &rPeak, &detQrsOnset, &detQrsEnd, &fiducial, &rr,
                  &ectopicMarks, &qrsAreaClass, &rAmplitude, &rPosition, &hrtEvents, &rrSeries})
    s->assign(beats, 0);
  tPeakFlags.assign(beats, false);
  acdcSumDC.assign(acdc, 0);
  acdcSumAC.assign(acdc, 0);
  // Detection keeps lead k's signal in detLead[k]; beyond that, a single-lead
  // run needs only the 252-entry difference tables of Alignment.
  const std::size_t differenceTable = std::min<std::size_t>(n, 252);
  for (int k = 0; k < 12; ++k) {
    z8meas::TakeZeroed(detLead[k], leadCount == 1 && k >= 1 ? differenceTable : n);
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
  // A sample is quiet when |v * 0.0025f| truncates below 30, that is when |v|
  // is at most the largest k with k * 0.0025f below 30 (exact in long double):
  // one integer comparison per sample instead of an extended-precision product.
  const long double scale = 0.0025f;
  std::int64_t quietLimit = static_cast<std::int64_t>(30.0L / scale);
  while ((quietLimit + 1) * scale < 30.0L) ++quietLimit;
  while (quietLimit * scale >= 30.0L) --quietLimit;
  int quiet = 0;
  for (const std::int32_t v : s)
    if (z8num::Abs64(v) <= quietLimit) ++quiet;
  if (quiet < n / 10) return 0;
  for (int j = 0; j <= n - 6; ++j)
    if (std::llabs(static_cast<long long>(s[j]) - s[j + 2]) > 20000) return 0;
  return 1;
}

// ---------------------------------------------------------------------------------
// The 12-lead measurement pipeline: QRS detection and boundaries, the typical
// beats, the reference complexes, the T and P boundaries made common to the
// accepted leads, the reference marks of every lead, the wave measurements and
// the heart rate.
//
// The beats are typed through the mask of lead 0 and the QRS points of the first
// accepted lead; when lead 0 is rejected its mask is taken from the first
// accepted lead, so that a noisy lead I does not drop every beat. The QRS areas
// that type the beats come from V1, or from the first accepted lead when V1 is
// rejected or the recording has no V1.

namespace {

// Seven marks of kinds 0..6 without positions: a complex of a paced recording.
std::vector<RefPoint> PacemakerComplex() {
  std::vector<RefPoint> marks;
  marks.reserve(7);
  for (std::uint8_t kind = RP_PBeg; kind <= RP_TEnd; ++kind)
    marks.emplace_back(kind, NotDefined, NotDefined, 0, 0);
  return marks;
}

// Median of v[0..n) (sorted in place, descending): the middle element, or the
// truncated mean of the two middle ones.
int Median(TMeasZ8& m, TMeasZ8::series& v, int n) {
  m.Sort_array(v, n);
  if (n % 2 == 1) return v[n / 2];
  return static_cast<int>((static_cast<std::int64_t>(v[n / 2]) + v[n / 2 - 1]) / 2);
}

}  // namespace

int TMeasZ8::Measure_8_12(int mode) {
  EntryData7& d7 = entry->data7;
  EntryData8& d8 = entry->data8;
  const int leads = std::min(leadCount, 12);
  if (mode == MM_Full) {
    for (int* v : {&d7.HR7, &d7.QT_T, &d7.DQT_T, &d7.DJT_T, &d7.DTPTE_T, &d7.DQRS_T, &d7.FQRS,
                   &d7.ALPHAQRS_T, &d8.P_AMP_2, &d8.IAB, &d8.P_DISP, &d8.P_ALPHA, &d8.PR_T,
                   &d8.MVP_SCORE})
      *v = NotDefined;
    d8.P_TFV_V1 = z8::NotDefinedF;
    for (int k = 0; k < leads; ++k) {
      PWave* w = d8.GetPWave(k);
      w->lead = k;
      w->amp1 = w->dur1 = w->amp2 = w->dur2 = NotDefined;
    }
  }

  const int c = UsGran();
  const int lastBeat = std::clamp(beatCount, 0, std::max(maxBeats - 1, 0));
  const int heartRate = HeartRateOf(meanRR);

  if (options & StatusPacemaker) {
    d7.HR7 = d8.HR8 = heartRate;
    for (int k = 0; k < leads; ++k) {
      QRSData* q = entry->GetQRSData(k);
      q->complexes.clear();
      for (int i = 0; i <= lastBeat; ++i) q->complexes.push_back(PacemakerComplex());
      PWave* w = d8.GetPWave(k);
      w->lead = k;
      w->amp1 = w->dur1 = w->amp2 = w->dur2 = NotDefined;
    }
    return MR_Success;
  }
  if (c == 1 || c == 4) {
    Clear_mas();
    return MR_FewTypicalQRS;
  }
  if (c == 2 || c == 6) {
    Clear_mas();
    return MR_TooManyQRS;
  }

  int r0 = -1;  // the first accepted lead
  for (int k = 0; k < leads && r0 < 0; ++k)
    if (leadValid[k] != 0) r0 = k;
  if (r0 < 0) return MR_LowAmplitude;
  // The detection marks the typical beats of the first accepted lead only.
  if (r0 != 0) leadBeatMask[0] = leadBeatMask[r0];

  for (int k = 0; k < leads; ++k)
    if (leadValid[k] == 1) {
      std::copy(detQrsOnset.begin(), detQrsOnset.end(), qrsOnset[k].begin());
      std::copy(detQrsEnd.begin(), detQrsEnd.end(), qrsEnd[k].begin());
    }
  if (GranQRS() == 4) return MR_Noisy;

  sinhr_q_j();
  const int areaLead = leads > 6 && leadValid[6] != 0 ? 6 : r0;
  SquareQRS(filtered[areaLead], qrsOnset[r0], qrsEnd[r0]);
  rait_compl();

  for (int k = 0; k < leads; ++k)
    if (leadValid[k] == 1) Opor_complex(k);
  leadBeatMask[0][0] = 1;  // the averaged complex counts as typical

  sinhr_q_j();
  WaveT();
  WaveP();
  sinhr_p_t();
  de_sinhr_p_t();

  // Points never placed, and every point of an atypical beat, are not defined;
  // the last beat included.
  for (int k = 0; k < leads; ++k)
    for (int l = 0; l <= lastBeat; ++l) {
      for (auto* s : {&pOnset[k], &pEnd[k], &tPoint2[k], &tEnd[k]})
        if ((*s)[l] == 0) (*s)[l] = NotDefined;
      if (l >= 1 && leadBeatMask[0][l] == 0)
        for (auto* s : {&pOnset[k], &pEnd[k], &qrsOnset[k], &qrsEnd[k], &tEnd[k]})
          (*s)[l] = NotDefined;
    }

  for (int k = 0; k < leads; ++k) {
    QRSData* q = entry->GetQRSData(k);
    const bool keepStored = mode != MM_Full && !q->complexes.empty() && q->complexes[0].size() >= 7;
    if (!keepStored) {
      writeLeadMarks12(k, 0);
      continue;
    }
    // The stored, possibly hand-corrected marks of the averaged complex stay and
    // are measured from.
    std::vector<RefPoint> stored = q->complexes[0];
    q->complexes.clear();
    pOnset[k][0] = stored[0].position;
    pEnd[k][0] = stored[1].position;
    qrsOnset[k][0] = stored[2].position;
    tEnd[k][0] = stored[6].position;
    q->complexes.push_back(std::move(stored));
    writeLeadMarks12(k, 1);
  }

  for (int k = 0; k < leads; ++k) {
    if (leadValid[k] != 1) continue;
    LevelsQRS(filtered[k], avgComplex[k], isoLevel[k], qrsOnset[k], pEnd[k]);
    AnalizWaveP(filtered[k], avgComplex[k], pOnset[k], pEnd[k], isoLevel[k], k);
    AnalizWaveT_12(filtered[k], avgComplex[k], tPoint2[k], tEnd[k], isoLevel[k], k);
    QRS_Wave(filtered[k], avgComplex[k], qrsOnset[k], qrsEnd[k], pEnd[k], qrsArea[k], isoLevel[k], k);
    PWave* w = d8.GetPWave(k);
    w->lead = k;
    w->amp1 = pPhaseAmp[2 * k][0];
    w->dur1 = pPhaseDur[2 * k][0];
    w->amp2 = pPhaseAmp[2 * k + 1][0];
    w->dur2 = pPhaseDur[2 * k + 1][0];
  }
  ComplexType(complexType, leadCount);

  d7.HR7 = d8.HR8 = heartRate;
  return MR_Success;
}

void TMeasZ8::writeLeadMarks12(int k, int first) {
  QRSData* q = entry->GetQRSData(k);
  if (first == 0) q->complexes.clear();
  // The beats' wave points are placed on the recording's length (lead 0's); a
  // shorter lead holds none of those that fall past its own end. (Complex 0 is
  // the averaged complex, whose points count from the template's start.)
  const auto leadLength = static_cast<std::int64_t>(entry->GetSignal(k)->samples.size());
  const bool shortLead = leadLength < sampleCount;
  int complex = first;
  const auto within = [&](int position) {
    return shortLead && complex > 0 && position != NotDefined && position >= leadLength ? NotDefined
                                                                                         : position;
  };
  const int last = std::clamp(beatCount, 0, std::max(maxBeats - 1, 0));
  for (int i = first; i <= last; ++i) {
    complex = i;
    std::vector<RefPoint> marks;
    marks.reserve(7);
    marks.emplace_back(RP_PBeg, within(pOnset[k][i]), NotDefined, 0, 0);
    marks.emplace_back(RP_PEnd, within(pEnd[k][i]), NotDefined, 0, 0);
    marks.emplace_back(RP_QRSBeg, within(qrsOnset[k][i]), NotDefined, 0, 0);
    marks.emplace_back(RP_RPeak, NotDefined, NotDefined, 0, 0);
    marks.emplace_back(RP_QRSEnd, within(qrsEnd[k][i]), NotDefined, 0, 0);
    marks.emplace_back(RP_TPeak, NotDefined, NotDefined, 0, 0);
    marks.emplace_back(RP_TEnd, within(tEnd[k][i]), NotDefined, 0, 0);
    q->complexes.push_back(std::move(marks));
  }
}

void TMeasZ8::rait_compl() {
  const int n = std::min(beatCount, maxBeats - 1);
  series& mask = leadBeatMask[0];
  if (n < 1) return;

  // QRS areas; a beat without an area is neither typed nor part of the median,
  // and a median of 0 (no lead with a QRS) types nothing.
  series areas;
  for (int i = 1; i <= n; ++i)
    if (qrsArea[0][i] != NotDefined) areas.push_back(qrsArea[0][i]);
  const int m = static_cast<int>(areas.size());
  const int A = m > 0 ? Median(*this, areas, m) : 0;
  if (A > 0) {
    for (int i = 1; i <= n; ++i) {
      const int a = qrsArea[0][i];
      if (a == NotDefined) continue;
      if (a < A && static_cast<double>(a) / A * 100 < 75) {
        mask[i - 1] = 0;
        mask[i] = 0;
      } else if (a >= A && static_cast<double>(A) / a * 100 < 75) {
        mask[i] = 0;
      }
    }
  }

  // RR intervals: a premature beat takes its successor out, a pause the beat after it.
  if (n < 2) return;
  series intervals(rr.begin() + 1, rr.begin() + n);
  const int R = Median(*this, intervals, n - 1);
  if (R <= 0) return;
  for (int i = 1; i <= n - 1; ++i) {
    const int v = rr[i];
    if (v < R && static_cast<double>(v) / R * 100 < 75) {
      mask[i] = 0;
      mask[i + 1] = 0;
    } else if (v >= R && static_cast<double>(R) / v * 100 < 75) {
      mask[i + 1] = 0;
    }
  }
}
