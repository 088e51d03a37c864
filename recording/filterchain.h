#pragma once
// The per-sample filter chain of the recording screens. It serves the picture
// only: the recorded samples stay as they were received.
//
// Input: raw converter counts at 1000 samples per second (the constants assume
// a 1 ms sampling interval). Stages, in order: first-order high-pass (baseline,
// coefficient k held by the screen: 0.9 while settling, 0.9997 otherwise), two
// second-order low-pass sections (unit gain at 0 Hz, about 0.77 at 100 Hz),
// adaptive 50 Hz and 35 Hz cancellers each followed by a 9-tap smoothing (lag 4
// samples), first-order drift high-pass (0.998). Every stage runs on every
// sample whether or not its switch is on, so switching a filter on continues
// from warm state with no jump. State is single precision, arithmetic double.
//
// Limits: the cancellers follow interference by at most one count per sample,
// so a large mains amplitude takes a while to be learned.

#include <array>
#include <vector>

class TRecordingFilterChain {
 public:
  explicit TRecordingFilterChain(int channels);

  // One stage for one sample of one channel; each call advances that stage's state.
  float RemoveBaseline(int channel, float x, float k);
  float LowPass(int channel, float x);
  float Cancel50Hz(int channel, float x);
  float Smooth50(int channel, float x);
  float Cancel35Hz(int channel, float x);
  float Smooth35(int channel, float x);
  float RemoveDrift(int channel, float x);

  // The whole chain for one sample: the filtered value before scaling. Switched
  // off stages run all the same and only drop out of the output; with `hold`
  // the output is 0.
  float Run(int channel, float x, float k, bool f50, bool f35, bool f032, bool hold);

  // The drawn value: pixels at 40 mm/mV, one count taken as 0.15 uV, rounded
  // half away from zero.
  static int PixelsAt40(float e, float pixPerCmY);

 private:
  struct Canceller {
    float e1 = 0, e2 = 0, xPrev = 0;
  };
  struct Channel {
    float baseXPrev = 0, baseY = 0;
    float g1 = 0, g2 = 0, h1 = 0, h2 = 0;
    Canceller c50, c35;
    std::array<float, 8> s50{}, s35{};
    float driftXPrev = 0, driftY = 0;
  };
  static float Cancel(Canceller& c, float coefficient, float x);
  static float Smooth(std::array<float, 8>& s, float x);
  Channel& At(int channel) { return state_[static_cast<std::size_t>(channel)]; }

  std::vector<Channel> state_;
};
