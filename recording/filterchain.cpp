/*
 * Filters samples one at a time, keeping a separate record of past values for each channel. Run
 * hands a sample from stage to stage, and each stage both reads and updates that record, so a
 * channel's samples must arrive in time order and pass each stage once. Channel numbers must stay
 * below the count given to the constructor, as the lookup does not check them.
 */
#include "recording/filterchain.h"

#include <cmath>

namespace {

// 2 cos(2 pi f T) with T = 1 ms, in single precision, computed once per run.
float Coefficient(int frequency) {
  return static_cast<float>(2.0 * std::cos(6.283185307179586 * frequency * 0.001));
}
float Coefficient50() {
  static const float c = Coefficient(50);
  return c;
}
float Coefficient35() {
  static const float c = Coefficient(35);
  return c;
}

}  // namespace

TRecordingFilterChain::TRecordingFilterChain(int channels) : state_(static_cast<std::size_t>(channels)) {}

float TRecordingFilterChain::RemoveBaseline(int channel, float x, float k) {
  Channel& s = At(channel);
  // A constant input shrinks by the factor k per sample: from zero state, a steady 10000 with k =
  // 0.9 gives 9000, then 8100.
  s.baseY = static_cast<float>((static_cast<double>(s.baseY) + x - s.baseXPrev) * k);
  s.baseXPrev = x;
  return s.baseY;
}

float TRecordingFilterChain::LowPass(int channel, float x) {
  Channel& s = At(channel);
  // This section's gain at 0 Hz is about 0.846 and the next one's about 1.182; only their product
  // is 1, so change the coefficients together.
  const float w = static_cast<float>(0.27398 * x + 1.27188 * s.g1 - 0.59584 * s.g2);
  s.g2 = s.g1;
  s.g1 = w;
  const float z = static_cast<float>(0.27398 * w + 1.07311 * s.h1 - 0.30482 * s.h2);
  s.h2 = s.h1;
  s.h1 = z;
  return z;
}

float TRecordingFilterChain::Cancel(Canceller& c, float coefficient, float x) {
  // The prediction continues a sinusoid of the canceller's frequency and is
  // corrected by one count towards where the residue moved.
  float p = static_cast<float>(static_cast<double>(coefficient) * c.e1 - c.e2);
  // Comparing the residue with the previous one cancels a constant offset. From zero state, x = 5
  // predicts 0, is corrected to 1 and returns 4.
  const double d = (static_cast<double>(x) - p) - (static_cast<double>(c.xPrev) - c.e1);
  if (d > 0) p = static_cast<float>(p + 1.0);
  else if (d < 0) p = static_cast<float>(p - 1.0);
  c.e2 = c.e1;
  c.e1 = p;
  c.xPrev = x;
  return static_cast<float>(static_cast<double>(x) - p);
}

float TRecordingFilterChain::Smooth(std::array<float, 8>& s, float x) {
  // s[0] is the oldest sample, eight back. The weights 1/2, 2/6 and 2/12 add up to 1, so a steady
  // level passes unchanged.
  const float y = static_cast<float>(0.5 * s[4] + (static_cast<double>(s[6]) + s[2]) / 6.0 +
                                     (static_cast<double>(x) + s[0]) / 12.0);
  for (int i = 0; i < 7; ++i) s[static_cast<std::size_t>(i)] = s[static_cast<std::size_t>(i + 1)];
  s[7] = x;
  return y;
}

float TRecordingFilterChain::Cancel50Hz(int channel, float x) { return Cancel(At(channel).c50, Coefficient50(), x); }
float TRecordingFilterChain::Cancel35Hz(int channel, float x) { return Cancel(At(channel).c35, Coefficient35(), x); }
float TRecordingFilterChain::Smooth50(int channel, float x) { return Smooth(At(channel).s50, x); }
float TRecordingFilterChain::Smooth35(int channel, float x) { return Smooth(At(channel).s35, x); }

float TRecordingFilterChain::RemoveDrift(int channel, float x) {
  Channel& s = At(channel);
  s.driftY = static_cast<float>((static_cast<double>(s.driftY) + x - s.driftXPrev) * 0.998);
  s.driftXPrev = x;
  return s.driftY;
}

float TRecordingFilterChain::Run(int channel, float x, float k, bool f50, bool f35, bool f032, bool hold) {
  const float a = RemoveBaseline(channel, x, k);
  const float b = LowPass(channel, a);
  const float c50 = Smooth50(channel, Cancel50Hz(channel, b));
  // The switch also decides what the later stages are fed, not just the final output.
  const float c = f50 ? c50 : b;
  const float d35 = Smooth35(channel, Cancel35Hz(channel, c));
  const float d = f35 ? d35 : c;
  const float e0 = RemoveDrift(channel, d);
  const float e = f032 ? e0 : d;
  return hold ? 0.0f : e;
}

int TRecordingFilterChain::PixelsAt40(float e, float pixPerCmY) {
  // For example, 1000 counts at 40 pixels per cm give 24 pixels.
  double q = static_cast<double>(e) * 0.15 * 4.0 * pixPerCmY * 0.001;
  // The negated comparison is also true for NaN; both limits keep the casts below within int
  // range.
  if (!(q > -2.0e9)) q = -2.0e9;  // a saturated lead stays far off the picture, and NaN with it
  if (q > 2.0e9) q = 2.0e9;
  return q >= 0 ? static_cast<int>(q + 0.5) : -static_cast<int>(-q + 0.5);
}
