#pragma once
// Synthetic resting ECG for the measurement tests.
//
// Every beat is a sum of Gaussian pulses (P, Q, R, S, T by default) placed around
// the beat's R time, with white noise, a sinusoidal baseline drift and mains
// interference added per lead, at any heart rate and sampling rate. Amplitudes are
// given in microvolts and written as the recorder's counts (0.15045832 µV each),
// like the recordings the system stores. The generator is deterministic for a
// given seed, and it knows the answers the tests check against: the R time of
// every beat and the shape of every beat in every lead.
//
// 12-lead records hold the eight recorded leads of lead system 'S' (I, II, V1..V6)
// built from pulses and the limb leads III, aVR, aVL, aVF derived from I and II by
// the Einthoven and Goldberger relations, halves truncated toward zero, as the
// archive derives them.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "model/examination.h"

namespace z8synth {

inline constexpr double kMicrovoltsPerCount = 0.15045832;

// A Gaussian of peak amplitudeUv centred centreMs after the beat's R time, with
// standard deviation widthMs.
struct Pulse {
  double amplitudeUv = 0;
  double centreMs = 0;
  double widthMs = 1;
};

// The waves of one beat in one lead.
using BeatShape = std::vector<Pulse>;

// Lead numbers of the recorded leads of lead system 'S': I, II, V1..V6.
inline constexpr std::array<int, 8> kRecordedLeads = {0, 1, 6, 7, 8, 9, 10, 11};

// A normal P-QRS-T of recorded lead `lead` (0, 1 or 6..11; any other number gives
// lead II) for an RR interval of rrMs: the P wave starts earlier and the T wave
// ends later as the rhythm slows. The QRS spans about 40 ms before to 45 ms after R.
BeatShape NormalBeat(int lead, double rrMs);

struct Options {
  int sampleRate = 1000;
  double seconds = 10.0;
  double heartRateBpm = 75.0;
  double firstBeatMs = 700.0;  // R time of the first beat
  double rrJitterMs = 0.0;     // every RR interval varies uniformly within +- this
  double amplitudeScale = 1.0; // every pulse amplitude is multiplied by this
  double noiseUv = 0.0;        // RMS of white Gaussian noise, independent per lead
  double driftUv = 0.0;        // amplitude of a sinusoidal baseline drift
  double driftHz = 0.3;
  double mainsUv = 0.0;        // amplitude of the mains interference
  double mainsHz = 50.0;
  unsigned seed = 1;
};

// The shape of beat `beat` (0-based) in recorded lead `lead` when the caller wants
// another one than NormalBeat; rrMs is the interval that precedes the beat.
using ShapeFn = std::function<BeatShape(int beat, int lead, double rrMs)>;

struct Record {
  int sampleRate = 1000;
  int sampleCount = 0;
  std::vector<int> rPeaks;                          // R time of every beat, in samples
  std::map<int, std::vector<std::int32_t>> leads;   // counts by lead number
};

// A 12-lead record (lead numbers 0..11 of lead system 'S').
Record Make12Lead(const Options& options, const ShapeFn& shape = {});
// A single-lead record in lead number 0, shaped like lead II by default (the
// ShapeFn is asked for lead 1).
Record MakeSingleLead(const Options& options, const ShapeFn& shape = {});

// An examination (lead system 'S') whose one entry holds the record: a 12-lead
// entry, or a single-lead entry when the record has only lead 0. Every lead gets
// the record's sampling rate and the recording options word `options`.
std::unique_ptr<Examination> MakeExamination(const Record& record, int options = 0);

}  // namespace z8synth
