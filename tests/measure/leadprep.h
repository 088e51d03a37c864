#pragma once
// The measurement drivers' preparation of the leads, step by step, for tests that
// run QRS detection and the boundaries without the rest of the pipeline: reset,
// filtering, the flat and noise checks, baseline alignment and (12 leads) centring.

#include <algorithm>
#include <cstdint>

#include "measure/measz8.h"
#include "model/examination.h"

namespace z8test {

// Prepares every lead of the object's entry; returns the number of rejected leads.
inline int PrepareLeads(TMeasZ8& m) {
  m.refComplexReady = 0;
  m.Clear_mas();
  const auto n = static_cast<std::size_t>(m.sampleCount);
  int rejected = 0;
  for (int k = 0; k < m.leadCount; ++k) {
    Signal* entryLead = m.entry->GetSignal(k);
    Signal sig;  // filtered here; the entry keeps its recorded samples
    sig.sampling = entryLead->sampling;
    sig.status = entryLead->status;
    sig.samples = entryLead->samples;
    sig.samples.resize(n, 0);
    m.raw[k] = entryLead->samples;
    m.Filtration(&sig);
    m.filtered[k] = sig.samples;
    if (m.leadCount == 1) {
      const int flat = m.Zer_mas(sig);
      const int quiet = m.Shum_otkaz(sig);
      m.leadValid[0] = flat != 0 && quiet != 0 ? 1 : 0;
    } else {
      m.leadValid[k] = m.Zer_mas(sig);
      if (m.leadValid[k] != 0) m.leadValid[k] = m.Shum_otkaz(sig);
    }
    if (m.leadValid[k] == 0) ++rejected;
    m.Alignment(k, sig.sampling);
  }
  if (m.leadCount > 1) {
    for (int k = 0; k < m.leadCount; ++k) {
      auto& v = m.filtered[k];
      if (v.size() < 41) continue;
      const auto [mn, mx] = std::minmax_element(v.begin() + 20, v.end() - 20);
      const std::int64_t c = -(static_cast<std::int64_t>(*mx) + *mn) / 2;
      for (auto& x : v) x = static_cast<std::int32_t>(x + c);
    }
  }
  return rejected;
}

}  // namespace z8test
