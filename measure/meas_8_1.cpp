// The single-lead entry operation and its driver: reset, presence check,
// filtering, the flat and noise tests, the measurement pipeline, the pacemaker
// output, the conclusion rules and the reference marks of the recording.

#include <algorithm>
#include <string>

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
  // Without a time unit (a rate below 250 samples per second) nothing can be measured.
  if (it == entry->signals.end() || !it->second || sampleCount <= 0 || rateFactor <= 0) {
    status = MR_NoSignal;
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
    const int rate = meanRR > 0 ? 60000 / meanRR : 0;
    for (auto* lines : {&lines7, &lines8}) {
      lines->push_back(" ");
      lines->push_back(phrases[53] + std::to_string(rate) + " уд/мин");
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

// The single-lead pipeline is not written yet: every accepted recording measures.
int TMeasZ8::Measure_8_1() { return MR_Success; }
