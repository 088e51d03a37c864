/*
 * Fills in the computed leads of an examination's first entry in place. The lead system picks
 * which recorded pairs feed which slots, one pass turns each pair into four leads, and lead 0 then
 * sets the sampling and status of the rest.
 */
#include "archive/derivedleads.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "model/examination.h"

namespace {

// With a = -2000000000 and b = 2000000000 the difference 4000000000 is stored as 2147483647.
std::int32_t Saturate(std::int64_t v) {
  return std::int32_t(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max()));
}

std::int64_t Half(std::int64_t v) { return v / 2; }  // truncates toward zero

// The three Goldberger leads and the Einthoven difference of the pair (a, b):
// diff = b - a, minusHalfSum = -(a + b)/2, aMinusHalfB = a - b/2, bMinusHalfA = b - a/2.
struct PairTargets {
  Signal* diff;
  Signal* minusHalfSum;
  Signal* aMinusHalfB;
  Signal* bMinusHalfA;
};

void DerivePair(const Signal& a, const Signal& b, std::size_t n, const PairTargets& t) {
  std::size_t len = std::min({n, a.samples.size(), b.samples.size()});
  for (Signal* s : {t.diff, t.minusHalfSum, t.aMinusHalfB, t.bMinusHalfA}) s->samples.resize(len);
  for (std::size_t j = 0; j < len; ++j) {
    std::int64_t va = a.samples[j], vb = b.samples[j];
    t.diff->samples[j] = Saturate(vb - va);
    // The sum is negated before halving: 3 and 4 give -7, stored as -3.
    t.minusHalfSum->samples[j] = Saturate(Half(-(va + vb)));
    t.aMinusHalfB->samples[j] = Saturate(va - Half(vb));
    t.bMinusHalfA->samples[j] = Saturate(vb - Half(va));
  }
}

}  // namespace

void CalcDerivedLeads(Examination* exam) {
  if (!exam || exam->entries.empty()) return;
  ExaminationEntry* entry = exam->entries[0].get();

  Signal* lead[12];
  for (int i = 0; i < 12; ++i) lead[i] = entry->GetSignal(i);
  // Lead 0's length also caps the second pair of 'A', even where leads 3 and 4 are longer.
  const std::size_t n = lead[0]->samples.size();

  if (exam->leadSystem == 'S') {
    DerivePair(*lead[0], *lead[1], n, {lead[2], lead[3], lead[4], lead[5]});
  } else if (exam->leadSystem == 'A') {
    DerivePair(*lead[0], *lead[1], n, {lead[2], lead[6], lead[7], lead[8]});
    DerivePair(*lead[3], *lead[4], n, {lead[5], lead[9], lead[10], lead[11]});
  }

  // Runs for every lead system, recorded leads included.
  for (int i = 1; i < 12; ++i) {
    lead[i]->sampling = lead[0]->sampling;
    lead[i]->status = lead[0]->status;
  }
}
