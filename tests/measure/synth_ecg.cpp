/*
 * Builds repeatable synthetic ECG records for the measurement tests. Beat times are laid out
 * first, then the waves of each beat are added to each generated lead as Gaussian pulses in
 * microvolts, drift, mains hum and noise go on top, and the sum is rounded to counts. In a 12-lead
 * record, leads 2 to 5 are then calculated from the counts of leads 0 and 1. One seeded generator
 * supplies the beat jitter and then the noise, so changing the order of draws changes the records.
 * A finished record can be turned into an examination.
 */
#include "tests/measure/synth_ecg.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace z8synth {

namespace {

// Peak amplitudes in µV of P, Q, R, S and T per recorded lead: a normal adult ECG.
struct LeadAmplitudes {
  int lead;
  double p, q, r, s, t;
};
// NormalBeat falls back on the second row, so lead 1 must stay there.
constexpr LeadAmplitudes kNormal[] = {
    {0, 80, -60, 800, -120, 220},   {1, 130, -70, 1200, -200, 320},
    {6, 70, 0, 300, -1000, -120},   {7, 90, 0, 600, -1300, 550},
    {8, 90, -30, 900, -800, 500},   {9, 90, -60, 1400, -450, 450},
    {10, 80, -80, 1300, -250, 350}, {11, 70, -80, 1000, -120, 260},
};

void AddPulse(std::vector<double>& out, const Pulse& p, double rMs, double msPerSample) {
  if (p.amplitudeUv == 0 || p.widthMs <= 0) return;
  const double centre = rMs + p.centreMs;
  // widthMs is the standard deviation; at five of them the pulse is down to about 4 millionths of
  // its peak.
  const double reach = 5 * p.widthMs;
  const auto n = static_cast<long>(out.size());
  // Clipping to the record keeps the visible part of a pulse whose centre lies outside it.
  const long first = std::max(0L, static_cast<long>(std::floor((centre - reach) / msPerSample)));
  const long last = std::min(n - 1, static_cast<long>(std::ceil((centre + reach) / msPerSample)));
  for (long i = first; i <= last; ++i) {
    const double z = (i * msPerSample - centre) / p.widthMs;
    out[static_cast<std::size_t>(i)] += p.amplitudeUv * std::exp(-0.5 * z * z);
  }
}

std::int32_t ToCounts(double uv) { return static_cast<std::int32_t>(std::lround(uv / kMicrovoltsPerCount)); }

// Takes 64 bits so that a sum of two samples cannot overflow before halving. Division truncates
// toward zero: -401 gives -200.
std::int32_t Half(std::int64_t v) { return static_cast<std::int32_t>(v / 2); }

Record Make(const Options& o, const ShapeFn& shape, bool singleLead) {
  Record rec;
  rec.sampleRate = o.sampleRate;
  rec.sampleCount = static_cast<int>(std::lround(o.seconds * o.sampleRate));
  const double msPerSample = 1000.0 / o.sampleRate;
  const double durationMs = rec.sampleCount * msPerSample;

  std::mt19937 rng(o.seed);
  std::uniform_real_distribution<double> jitter(-o.rrJitterMs, o.rrJitterMs);
  const double rrMs = 60000.0 / o.heartRateBpm;
  // Beats a little past the end still leave their P wave in the record.
  std::vector<std::pair<double, double>> beats;  // R time and preceding RR, in ms
  // The first beat has no predecessor and gets the mean RR. The jitter must stay below that mean,
  // or time might not advance.
  for (double t = o.firstBeatMs, rr = rrMs; t < durationMs + 400;) {
    beats.emplace_back(t, rr);
    rr = rrMs + (o.rrJitterMs > 0 ? jitter(rng) : 0.0);
    t += rr;
  }
  for (const auto& [t, rr] : beats) {
    const long i = std::lround(t / msPerSample);
    // Beats beyond the end add waves but are not listed as R peaks.
    if (i >= 0 && i < rec.sampleCount) rec.rPeaks.push_back(static_cast<int>(i));
  }

  // A single-lead record uses the waves of lead 1 but is stored under key 0.
  const std::vector<int> leads = singleLead ? std::vector<int>{1}
                                            : std::vector<int>(kRecordedLeads.begin(), kRecordedLeads.end());
  std::normal_distribution<double> noise(0.0, 1.0);
  for (const int lead : leads) {
    std::vector<double> uv(static_cast<std::size_t>(rec.sampleCount), 0.0);
    for (std::size_t b = 0; b < beats.size(); ++b) {
      const auto [t, rr] = beats[b];
      BeatShape waves = shape ? shape(static_cast<int>(b), lead, rr) : NormalBeat(lead, rr);
      for (auto& p : waves) {
        p.amplitudeUv *= o.amplitudeScale;
        AddPulse(uv, p, t, msPerSample);
      }
    }
    // Shifts drift and hum between leads so that they do not run in step.
    const double phase = 0.7 * lead;
    for (std::size_t i = 0; i < uv.size(); ++i) {
      const double sec = i * msPerSample / 1000.0;
      if (o.driftUv != 0) uv[i] += o.driftUv * std::sin(2 * std::numbers::pi * o.driftHz * sec + phase);
      if (o.mainsUv != 0) uv[i] += o.mainsUv * std::sin(2 * std::numbers::pi * o.mainsHz * sec + phase);
      if (o.noiseUv != 0) uv[i] += o.noiseUv * noise(rng);
    }
    auto& out = rec.leads[singleLead ? 0 : lead];
    out.resize(uv.size());
    std::transform(uv.begin(), uv.end(), out.begin(), ToCounts);
  }

  // Working on rounded counts keeps the lead relations exact to the integer halving: a = 100 and b
  // = 301 give 201, -200, -50 and 251.
  if (!singleLead) {
    const auto& i1 = rec.leads[0];
    const auto& i2 = rec.leads[1];
    for (int lead = 2; lead <= 5; ++lead) rec.leads[lead].resize(i1.size());
    for (std::size_t i = 0; i < i1.size(); ++i) {
      const std::int64_t a = i1[i], b = i2[i];
      rec.leads[2][i] = static_cast<std::int32_t>(b - a);
      rec.leads[3][i] = Half(-(a + b));
      rec.leads[4][i] = static_cast<std::int32_t>(a - Half(b));
      rec.leads[5][i] = static_cast<std::int32_t>(b - Half(a));
    }
  }
  return rec;
}

}  // namespace

BeatShape NormalBeat(int lead, double rrMs) {
  const LeadAmplitudes* a = &kNormal[1];
  for (const auto& row : kNormal)
    if (row.lead == lead) a = &row;
  // Wave timing follows the square root of RR in seconds. RR 1000 ms puts P at -160 and T at 280
  // ms; RR 640 ms gives 0.8, so P at -142 and T at 246 ms.
  const double slow = std::sqrt(rrMs / 1000.0);
  return {
      {a->p, -(70 + 90 * slow), 22},
      {a->q, -22, 7},
      {a->r, 0, 9},
      {a->s, 24, lead == 6 || lead == 7 ? 11.0 : 9.0},
      {a->t, 110 + 170 * slow, 15 + 30 * slow},
  };
}

Record Make12Lead(const Options& options, const ShapeFn& shape) { return Make(options, shape, false); }

Record MakeSingleLead(const Options& options, const ShapeFn& shape) { return Make(options, shape, true); }

std::unique_ptr<Examination> MakeExamination(const Record& record, int options) {
  auto exam = std::make_unique<Examination>();
  exam->leadSystem = 'S';
  ExaminationEntry* e = exam->AddEntry();
  // The number of leads alone decides the entry kind.
  e->kind = record.leads.size() == 1 ? EntryKindSingleLead : EntryKindLeads12;
  for (const auto& [lead, samples] : record.leads) {
    Signal* s = e->GetSignal(lead);
    s->sampling = record.sampleRate;
    s->status = options;
    s->samples = samples;
  }
  return exam;
}

}  // namespace z8synth
