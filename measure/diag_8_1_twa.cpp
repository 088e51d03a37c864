// Microvolt T-wave alternans of a single-lead recording.
//
// The recording (lead 0, 1000 samples per second) is cut into segments of 15000
// samples. In each segment a template of the odd beats and one of the even beats
// are built from the J point over the longest J-to-T-end span of the recording,
// each updated beat by beat with a modified moving average (an eighth of the
// difference, at least 1 and at most 32 units per sample). The segment's value
// is the largest odd-even difference from the J point up to the earlier T peak;
// 45 units and more is pathological.
//
// Input: qrsEnd, tEnd, isoLevel of lead 0 and tPeak, tAmplitude per beat after the
// ectopic-beat screening (ectopic beats have lost their T end). Beats need a T
// amplitude of 200 units to take part. No analysis for recordings shorter than
// one segment, with too many ectopic beats, or with mostly missing, low or
// negative T waves.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "measure/measz8.h"
#include "measure/numerics.h"

namespace {

using LD = long double;
using z8num::Narrow;

constexpr int kSegmentSamples = 15000;
constexpr int kPathological = 45;
constexpr int kLowTAmplitude = 200;

// Position of the first maximum of v[0..n); 0 for an empty range.
int FirstMax(const std::vector<std::int32_t>& v, int n) {
  n = std::min(n, static_cast<int>(v.size()));
  if (n <= 0) return 0;
  return static_cast<int>(std::max_element(v.begin(), v.begin() + n) - v.begin());
}

// v[k] = v[k + d] for k < n - d; the tail keeps its samples.
void ShiftLeft(std::vector<std::int32_t>& v, int n, int d) {
  n = std::min(n, static_cast<int>(v.size()));
  for (int k = 0; k + d < n; ++k) v[k] = v[k + d];
}

// The template step for one sample: an eighth of the difference, at least one and
// at most 32 units, toward the beat.
std::int32_t MedianStep(std::int64_t difference) {
  const float delta = static_cast<float>(static_cast<LD>(difference) * 0.125L);
  if (delta <= -32) return -32;
  if (delta <= -1) return static_cast<std::int32_t>(delta);
  if (delta < 0) return -1;
  if (delta == 0) return 0;
  if (delta <= 1) return 1;
  if (delta < 32) return static_cast<std::int32_t>(delta);
  return 32;
}

}  // namespace

void TMeasZ8::T_Mediana(series& tmpl, int b, int* length, int* peak) {
  const series& s = filtered[0];
  const std::int64_t start = qrsEnd[0][b];
  const int n = std::min({*length, static_cast<int>(tmpl.size()), static_cast<int>(work.size())});
  if (n <= 0 || start < 0 || start + n > static_cast<std::int64_t>(s.size())) return;
  const std::int32_t level = isoLevel[0][b];
  series& w = work;
  for (int k = 0; k < n; ++k) w[k] = Narrow(static_cast<std::int64_t>(s[start + k]) - level);

  const int pT = FirstMax(tmpl, n);
  const int pB = FirstMax(w, n);
  const int d = std::abs(pT - pB);
  const int m = n - d;
  ShiftLeft(w, n, d);
  const std::int64_t offset = static_cast<std::int64_t>(tmpl[pT]) - w[pT];
  for (int k = 0; k < m; ++k) w[k] = Narrow(w[k] + offset);
  for (int k = 0; k < m; ++k)
    tmpl[k] = Narrow(static_cast<std::int64_t>(tmpl[k]) +
                     MedianStep(static_cast<std::int64_t>(w[k]) - tmpl[k]));
  *peak = FirstMax(tmpl, m);
}

int TMeasZ8::AlternationT(int* pathMean, int* otherMean, float* pathShare, float* otherShare) {
  EntryData7& d7 = entry->data7;
  GetRRData();
  auto refuse = [&](int code) {
    twaStatus = code;
    d7.VAR_T_AMP = NotDefined;
    return 1;
  };

  const int n = std::clamp(
      beatCount, 0,
      std::max(0, static_cast<int>(std::min({tEnd[0].size(), qrsEnd[0].size(), tAmplitude.size(),
                                             tPeak.size(), ectopicMarks.size()})) -
                      1));
  const int segments = sampleCount / kSegmentSamples;
  // Shorter than one segment: there is no alternans value to report.
  if (segments < 1) return refuse(7);
  const int perSegment = n / segments;

  int missing = 0;
  for (int i = 1; i < n; ++i)
    if (tEnd[0][i] == NotDefined) {
      tAmplitude[i] = tPeak[i] = NotDefined;
      ++missing;
    }
  if (missing > n / 2) return refuse(9);

  int ectopic = 0;
  for (int i = 0; i < n; ++i)
    if (ectopicMarks[i] != 0) ++ectopic;
  if (ectopic > 0.2 * (n + ectopic)) return refuse(6);

  int low = 0, negative = 0;
  for (int i = 1; i < n; ++i) {
    const int a = tAmplitude[i];
    if (a == NotDefined || (a >= 0 && a < kLowTAmplitude))
      ++low;
    else if (a < 0)
      ++negative;
  }
  if (low > n / 2) return refuse(7);
  if (negative > n / 2) return refuse(10);

  // Analysis length: the longest J point to T end of the recording.
  int span = 0;
  for (int i = 0; i < n; ++i) {
    const int j = qrsEnd[0][i], t = tEnd[0][i];
    if (j != NotDefined && t != NotDefined)
      span = std::max(span, Narrow(static_cast<std::int64_t>(t) - j));
  }
  const series& s = filtered[0];
  const int lastBeat = std::min(
      {beatCount, static_cast<int>(qrsEnd[0].size()) - 1, static_cast<int>(tEnd[0].size()) - 1,
       static_cast<int>(tAmplitude.size()) - 1, static_cast<int>(isoLevel[0].size()) - 1});
  // A beat whose span from the J point runs off the recording cannot be read.
  auto readable = [&](int b) {
    const std::int64_t j = qrsEnd[0][b];
    return j != NotDefined && isoLevel[0][b] != NotDefined && j >= 0 &&
           j + span <= static_cast<std::int64_t>(s.size());
  };
  auto eligible = [&](int b) {
    return b <= lastBeat && tEnd[0][b] != NotDefined && tAmplitude[b] != NotDefined &&
           tAmplitude[b] >= kLowTAmplitude && readable(b);
  };
  auto updates = [&](int b) {
    return b <= lastBeat && tEnd[0][b] != NotDefined && tAmplitude[b] != NotDefined &&
           tAmplitude[b] > kLowTAmplitude && readable(b);
  };

  series buffer(static_cast<std::size_t>(std::max(span, 1)));
  auto copyBeat = [&](series& to, int b, std::int32_t level) {
    const std::int64_t j = qrsEnd[0][b];
    for (int k = 0; k < span; ++k) to[k] = Narrow(static_cast<std::int64_t>(s[j + k]) - level);
  };

  // The T-peak positions (first maximum within the first four fifths of the span)
  // of the eligible beats below `limit`: smallest and spread.
  std::vector<int> positions;
  auto peakList = [&](int& cursor, int limit, int* smallest, int* spread) {
    int c = cursor;
    while (c < limit && !eligible(c)) c += 2;
    positions.clear();
    for (; c < limit; c += 2) {
      if (!eligible(c)) continue;
      copyBeat(buffer, c, 0);
      int p = FirstMax(buffer, span);
      const int cut = (span / 5) * 4;
      if (p > cut) p = FirstMax(buffer, cut);
      positions.push_back(p);
    }
    cursor = c;
    std::sort(positions.begin(), positions.end());
    *smallest = positions.empty() ? 0 : positions.front();
    *spread = positions.empty() ? 0 : positions.back() - positions.front();
  };

  // A template started on the first eligible beat below `limit` and updated by
  // every later beat of the same parity up to and including `limit`.
  auto buildTemplate = [&](series& tmpl, int& cursor, int limit, int smallest, int spread,
                           int* length, int* peak) {
    int c = cursor;
    while (c < limit && !eligible(c)) c += 2;
    if (c >= limit) {
      cursor = c;
      return false;
    }
    const int b = c;
    copyBeat(tmpl, b, isoLevel[0][b]);
    const int shift = FirstMax(tmpl, span) - smallest;
    if (shift > 0) ShiftLeft(tmpl, span, shift);
    *peak = tPeak[b] != NotDefined ? Narrow(static_cast<std::int64_t>(tPeak[b]) - qrsEnd[0][b])
                                   : FirstMax(tmpl, span);
    *length = span - spread;
    for (c = b + 2; c <= limit; c += 2)
      if (updates(c)) T_Mediana(tmpl, c, length, peak);
    cursor = c;
    return true;
  };

  series values(static_cast<std::size_t>(segments), 0);
  series odd(buffer.size()), even(buffer.size());
  int oddList = 1, oddTemplate = 1, evenList = 2, evenTemplate = 2;
  for (int seg = 1; seg <= segments && span > 0; ++seg) {
    const int limit = seg * perSegment;
    int smallest = 0, spread = 0, oddLength = 0, oddPeak = 0;
    peakList(oddList, limit, &smallest, &spread);
    if (!buildTemplate(odd, oddTemplate, limit, smallest, spread, &oddLength, &oddPeak)) continue;
    int evenLength = 0, evenPeak = 0;
    peakList(evenList, limit, &smallest, &spread);
    if (!buildTemplate(even, evenTemplate, limit, smallest, spread, &evenLength, &evenPeak))
      continue;

    int common = std::min(oddLength, evenLength);
    const int lag = std::abs(oddPeak - evenPeak);
    if (lag != 0) {
      ShiftLeft(oddPeak > evenPeak ? odd : even, span, lag);
      common -= lag;
    }
    const int end = std::clamp(std::min(oddPeak, evenPeak), 0, span);
    const std::int64_t offset = static_cast<std::int64_t>(odd[0]) - even[0];
    for (int k = 0; k < std::min(common, span); ++k) even[k] = Narrow(even[k] + offset);
    std::int64_t value = 0;
    for (int k = 0; k < end; ++k)
      value = std::max(value, std::abs(static_cast<std::int64_t>(even[k]) - odd[k]));
    values[seg - 1] = Narrow(value);
  }

  classifyAlternans(values, pathMean, otherMean, pathShare, otherShare);
  return 1;
}

void TMeasZ8::classifyAlternans(const series& segmentValues, int* pathMean, int* otherMean,
                                float* pathShare, float* otherShare) {
  EntryData7& d7 = entry->data7;
  const int count = static_cast<int>(segmentValues.size());
  if (count == 0) {
    twaStatus = 7;
    d7.VAR_T_AMP = NotDefined;
    return;
  }
  series sorted = segmentValues;
  std::sort(sorted.begin(), sorted.end());
  const std::int64_t median =
      count % 2 != 0 ? sorted[count / 2]
                     : (static_cast<std::int64_t>(sorted[count / 2 - 1]) + sorted[count / 2]) / 2;

  // Values above twice the median are outliers: out of both sums, though the
  // share of the others still counts them.
  std::int64_t pathSum = 0, otherSum = 0;
  int pathological = 0;
  for (const std::int32_t v : segmentValues) {
    if (v > 2 * median) continue;
    if (v < kPathological) {
      otherSum += v;
    } else {
      pathSum += v;
      ++pathological;
    }
  }
  *pathMean = pathological > 0 ? Narrow(pathSum / pathological) : 0;
  *otherMean = count > pathological ? Narrow(otherSum / (count - pathological)) : 0;
  const int pathPercent = pathological * 100 / count;
  *pathShare = static_cast<float>(pathPercent);
  *otherShare = static_cast<float>(100 - pathPercent);

  if (*pathMean == 0 && *otherMean == 0) {
    twaStatus = 7;
    d7.VAR_T_AMP = NotDefined;
    return;
  }
  if (*otherShare == 0)
    twaStatus = 1;
  else if (*pathShare == 0)
    twaStatus = 2;
  else if (*pathShare > *otherShare)
    twaStatus = 3;
  else if (*otherShare > *pathShare)
    twaStatus = 4;
  else
    twaStatus = 5;
  d7.VAR_T_AMP = z8num::TruncInt(*pathShare);
  d7.VAR_T_DUR = z8num::TruncInt(
      (static_cast<LD>(*pathMean) * *pathShare + static_cast<LD>(*otherMean) * *otherShare) / 100);
  d7.twaSegments.assign(segmentValues.begin(), segmentValues.end());
}
