#pragma once
// Examinations built in memory for the measurement tests.

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "model/examination.h"

namespace z8test {

// Integers like a recorded lead: a slow drift, a QRS-like spike every 800 ms and a
// little noise; amplitudes in the counts of a 24-bit converter.
inline std::vector<std::int32_t> EcgLike(int n, unsigned seed = 1) {
  std::vector<std::int32_t> v(static_cast<std::size_t>(n));
  unsigned state = seed;
  for (int i = 0; i < n; ++i) {
    state = state * 1103515245u + 12345u;
    double x = 2400 * std::sin(2 * std::numbers::pi * i / 3000.0);
    const int p = i % 800;
    if (p >= 300 && p < 320) x += 1200.0 * (p < 310 ? p - 300 : 320 - p);
    v[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(std::lround(x)) +
                                     static_cast<std::int32_t>((state >> 16) % 41) - 20;
  }
  return v;
}

// A lead whose filtered samples lie beyond 12000 units almost everywhere: a
// 10 Hz sine of a million counts.
inline std::vector<std::int32_t> NoisyLead(int n) {
  std::vector<std::int32_t> v(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    v[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(
        std::lround(1e6 * std::sin(2 * std::numbers::pi * 10 * i / 1000.0)));
  return v;
}

// An examination with one 12-lead entry (leads 0..11, every lead `n` samples of
// `lead(k)`) and one single-lead entry (lead 0).
struct ExamBuilder {
  std::unique_ptr<Examination> exam = std::make_unique<Examination>();

  ExaminationEntry* AddEntry12(int n, int sampling = 1000, int options = 0) {
    ExaminationEntry* e = exam->AddEntry();
    e->kind = EntryKindLeads12;
    for (int k = 0; k < 12; ++k) {
      Signal* s = e->GetSignal(k);
      s->sampling = sampling;
      s->status = options;
      s->samples = EcgLike(n, static_cast<unsigned>(k + 1));
    }
    return e;
  }

  ExaminationEntry* AddEntry1(std::vector<std::int32_t> samples, int sampling = 1000,
                              int options = 0) {
    ExaminationEntry* e = exam->AddEntry();
    e->kind = EntryKindSingleLead;
    Signal* s = e->GetSignal(0);
    s->sampling = sampling;
    s->status = options;
    s->samples = std::move(samples);
    return e;
  }
};

// A copy of every lead's samples of an entry, to compare after a run.
inline std::map<int, std::vector<std::int32_t>> Snapshot(const ExaminationEntry& e) {
  std::map<int, std::vector<std::int32_t>> out;
  for (const auto& [k, s] : e.signals) out[k] = s->samples;
  return out;
}

}  // namespace z8test
