// The single-lead entry operation and its driver: reset, presence check,
// filtering, the flat and noise tests, the measurement pipeline, the pacemaker
// output, the conclusion rules and the reference marks of the recording.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "measure/measz8.h"
#include "measure/drivers.h"

void TMeasZ8::Z8_ECG_1(const StringModule* module, int& status, int& done, int mode) {
  if (mode != MM_KeepMarks) {
    entry->data7.CONCLUSION7.clear();
    entry->data8.CONCLUSION8.clear();
  }
  Filldiagn(module, 1);
  Meas_8_1(status, done, mode);
  if (done != 0 && mode != MM_KeepMarks) {
    entry->data7.CONCLUSION7 = JoinLines(lines7);
    entry->data8.CONCLUSION8 = JoinLines(lines8);
  }
}

void TMeasZ8::Meas_8_1(int& status, int& done, int mode) {
  status = MR_NoSignal;
  Clear_mas();
  const auto it = entry->signals.find(0);
  if (it == entry->signals.end() || !it->second || sampleCount <= 0) {
    status = MR_NoSignal;
    done = 0;
    return;
  }
  if (!rateSupported) {
    status = MR_UnsupportedRate;
    done = 0;
    return;
  }

  Signal* sig = entry->GetSignal(0);
  int flatTest = 0, noiseTest = 0;
  {
    RawLeadKeeper keep(*sig, raw[0], static_cast<std::size_t>(sampleCount));
    Filtration(sig);
    CopyLead(sig->samples, filtered[0], static_cast<std::size_t>(sampleCount));
    flatTest = Zer_mas(*sig);
    noiseTest = Shum_otkaz(*sig);
  }
  if (flatTest == 0) status = MR_LowAmplitude;
  if (noiseTest == 0) status = MR_Noisy;  // a flat and noisy lead reports noise

  if (status != MR_LowAmplitude && status != MR_Noisy) {
    Alignment(0, sig->sampling);
    leadValid[0] = 1;
    status = Measure_8_1();
  }

  if (options & StatusPacemaker) {
    // The heart rate only; no marks are rewritten on this path.
    const int rate = HeartRateOf(meanRR);
    const std::string rateText = rate == NotDefined ? UnitText(kNotMeasured1, " н/о")
                                                    : std::to_string(rate) + UnitText(kUnitBeatsPerMin1, " уд/мин");
    for (auto* lines : {&lines7, &lines8}) {
      lines->push_back(" ");
      lines->push_back(phrases[53] + rateText);
      lines->push_back(" ");
      lines->push_back(phrases[54]);
      lines->push_back(" ");
      lines->push_back(phrases[55]);
    }
    done = 1;
    return;
  }

  if (status == MR_Success) done = Diagnosis_8_1();
  if (mode == MM_KeepMarks) done = 1;
  writeSingleLeadMarks();
}

void TMeasZ8::writeSingleLeadMarks() {
  QRSData* q = entry->GetQRSData(0);
  q->complexes.clear();
  const int last = std::min(beatCount, maxBeats - 1);
  std::size_t event = 0;  // cursor into hrtEvents
  for (int i = 0; i <= last; ++i) {
    bool isEvent = false;
    if (i >= 1 && event < hrtEvents.size() && hrtEvents[event] == i) {
      isEvent = true;
      ++event;
    }
    std::vector<RefPoint> marks;
    marks.reserve(8);
    marks.emplace_back(RP_PBeg, pOnset[0][i], NotDefined, 0, 0);
    marks.emplace_back(RP_PEnd, pEnd[0][i], NotDefined, 0, 0);
    marks.emplace_back(RP_QRSBeg, qrsOnset[0][i], NotDefined, 0, 0);
    marks.emplace_back(RP_RPeak, rPosition[i], NotDefined, 0, 0);
    marks.emplace_back(RP_RPeak, isEvent ? rPosition[i] : NotDefined,
                       isEvent ? rAmplitude[i] : NotDefined, 0, isEvent ? 1 : 0);
    marks.emplace_back(RP_QRSEnd, NotDefined, NotDefined, 0, 0);
    marks.emplace_back(RP_TPeak, tPeak[i], tAmplitude[i], tPeakFlags[i] ? 1 : 0, 0);
    marks.emplace_back(RP_TEnd, tEnd[0][i], NotDefined, 0, 0);
    q->complexes.push_back(std::move(marks));
  }
}

// ---------------------------------------------------------------------------------
// The single-lead measurement pipeline: QRS detection and boundaries, the T and P
// boundaries of every beat, the R and T amplitudes, the deceleration and
// acceleration capacity and the heart rate. The reference marks are written by
// the driver once the conclusion rules have found the turbulence events.

int TMeasZ8::Measure_8_1() {
  EntryData7& d7 = entry->data7;
  EntryData8& d8 = entry->data8;
  for (int* v : {&d7.HR7, &d7.VAR_T_AMP, &d7.VAR_T_DUR, &d7.hrtCount}) *v = NotDefined;
  for (double* v : {&d7.DC, &d7.AC, &d7.T_ONSET, &d7.T_SLOPE}) *v = z8::NotDefinedF;

  const int c = UsGran();
  const int lastBeat = std::clamp(beatCount, 0, std::max(maxBeats - 1, 0));
  const int heartRate = HeartRateOf(meanRR);

  if (options & StatusPacemaker) {
    d7.HR7 = d8.HR8 = heartRate;
    QRSData* q = entry->GetQRSData(0);
    q->complexes.clear();
    for (int i = 0; i <= lastBeat; ++i) {
      std::vector<RefPoint> marks;
      marks.reserve(7);
      for (std::uint8_t kind = RP_PBeg; kind <= RP_TEnd; ++kind)
        marks.emplace_back(kind, NotDefined, NotDefined, 0, 0);
      q->complexes.push_back(std::move(marks));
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

  std::copy(detQrsOnset.begin(), detQrsOnset.end(), qrsOnset[0].begin());
  std::copy(detQrsEnd.begin(), detQrsEnd.end(), qrsEnd[0].begin());
  if (GranQRS() == 4) return MR_Noisy;

  WaveT();
  // A T wave with a point never placed has neither point; the last beat included.
  for (int i = 1; i <= lastBeat; ++i)
    if (tPoint2[0][i] == 0 || tEnd[0][i] == 0) tPoint2[0][i] = tEnd[0][i] = NotDefined;

  WaveP();
  LevelsQRS(filtered[0], avgComplex[0], isoLevel[0], qrsOnset[0], pEnd[0]);
  AnalizWaveT(filtered[0], tPoint2[0], tEnd[0], isoLevel[0]);
  Amplitude_R_T(filtered[0], isoLevel[0], qrsOnset[0], qrsEnd[0], tEnd[0]);
  AC_DC();

  d7.DC = dcValue;
  // An acceleration capacity that could not be computed stays undefined instead
  // of turning into a large negative value.
  d7.AC = static_cast<double>(acValue) >= z8::NotDefinedF ? z8::NotDefinedF : -static_cast<double>(acValue);

  d7.HR7 = d8.HR8 = heartRate;
  return MR_Success;
}
