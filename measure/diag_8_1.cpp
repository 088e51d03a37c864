// Single-lead conclusion rules: screening for ectopic beats, then the T-wave
// alternans, heart-rate turbulence and deceleration/acceleration sections of the
// ventricular conclusion (lines7) and the PR-variability and Poincare sections of
// the atrial one (lines8). Atrial flutter and fibrillation, recorded as option
// bits, cut the analysis short.
//
// Every word comes from the phrase table (slot = id - 2000), so a language module
// translates the conclusions; numbers are written by the library itself with the
// decimal separator of that same table (TMeasZ8::kDecimalSeparator1), never the
// process locale's, and rounded by the rule that the archive's lists, the pages
// and the windows share (model/numbertext.h: a half away from zero), so that a
// value reads the same wherever it is shown.
// Intervals are samples read as milliseconds (1000 samples per second).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "measure/measz8.h"
#include "measure/numerics.h"
#include "model/numbertext.h"

namespace {

const char* const kBlank = " ";
const char* const kShareSeparator = " %,";
constexpr float kSlopeLimit = 2.5f;     // ms per RR interval
constexpr float kCapacityLimit = 4.5f;  // ms

// The value at `decimals` places by the program's one rounding rule
// (model/numbertext.h), with `separator`, right-aligned in `width` characters
// as printf's "%<width>.<decimals>f" aligns it.
std::string Fixed(double v, int width, int decimals, const std::string& separator) {
  std::string text = z8::FixedText(v, decimals, separator);
  if (static_cast<int>(text.size()) < width)
    text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
  return text;
}

// The single-lead phrase with string id `id`; empty when the table lacks it.
std::string PhraseOf(const std::vector<std::string>& phrases, int id) {
  const auto slot = static_cast<std::size_t>(id - 2000);
  return slot < phrases.size() ? phrases[slot] : std::string();
}

// printf "%<width>d".
std::string Int(int v, int width = 0) {
  std::string text = std::to_string(v);
  if (static_cast<int>(text.size()) < width)
    text.insert(0, static_cast<std::size_t>(width) - text.size(), ' ');
  return text;
}

}  // namespace

int TMeasZ8::RoundDiv(int a, int b) { return z8num::Narrow(z8num::RoundDiv64(a, b)); }

int TMeasZ8::Diagnosis_8_1() {
  auto phrase = [&](int id) { return PhraseOf(phrases, id); };
  entry->data7.HR7 = entry->data8.HR8 = HeartRateOf(meanRR);

  screenEctopicBeats();
  lines7.push_back(phrase(2006));

  if ((options & StatusAtrialFlutter) != 0) {
    lines7.insert(lines7.end(), {phrase(2019), phrase(2008) + phrase(2029), kBlank, phrase(2015),
                                 kBlank, phrase(2019), phrase(2028) + phrase(2029)});
    return 1;
  }

  int pathMean = 0, otherMean = 0;
  float pathShare = 0, otherShare = 0;
  AlternationT(&pathMean, &otherMean, &pathShare, &otherShare);
  writeAlternansSection(pathMean, otherMean, pathShare, otherShare);
  lines7.push_back(kBlank);
  lines7.push_back(phrase(2015));

  if ((options & StatusAtrialFibrillation) != 0) {
    lines7.push_back(phrase(2019));
    lines7.push_back(phrase(2028) + phrase(2030));
    return 1;
  }

  writeTurbulenceSection(TurboSRAnalysis());
  writeCapacitySection();
  Diagnostics_PR_1();
  writePrSections();
  return 1;
}

void TMeasZ8::screenEctopicBeats() {
  const int n = std::min(beatCount, maxBeats - 1);
  if (n < 1) return;
  // The T ends as measured, before the missing ones are filled in.
  std::copy(tEnd[0].begin(), tEnd[0].begin() + n, tEnd[1].begin());
  Korr_t_end();

  SquareQRS(filtered[0], qrsOnset[0], qrsEnd[0]);
  int lower = 0, upper = 0;
  const double area = student(qrsArea[0], n, &lower, &upper);
  for (int i = 1; i <= n - 1; ++i) {
    const double a = qrsArea[0][i];
    if (a > area + 0.3 * area)
      qrsAreaClass[i] = 1;
    else if (a < area - 0.3 * area)
      qrsAreaClass[i] = 2;
  }

  meanRR1 = student(rr, n, &lower, &upper);
  // 0.8 and 1.2 times the mean, truncated, without a binary fraction in the way.
  const int shortest = z8num::Narrow(static_cast<std::int64_t>(meanRR1) * 8 / 10);
  const int longest = z8num::Narrow(static_cast<std::int64_t>(meanRR1) * 12 / 10);
  // A beat is judged by the interval that ends on it, as the typical-beat
  // screening pairs them: in the shifted series that is rr[i - 2] for beat i
  // (rr[k] runs from beat k + 1 to beat k + 2). The first beat has no such
  // interval in the recording.
  for (int i = 2; i <= n - 1; ++i) {
    const int v = rr[i - 2];
    if ((v > longest || v < shortest) && qrsAreaClass[i] != 0) {
      ectopicMarks[i - 1] = 1;
      for (series* s : {&tAmplitude, &pOnset[0], &pEnd[0], &qrsOnset[0], &qrsEnd[0], &tPoint2[0],
                        &tEnd[0], &tPeak})
        (*s)[i] = NotDefined;
    }
  }
}

void TMeasZ8::writeAlternansSection(int pathMean, int otherMean, float pathShare,
                                    float otherShare) {
  auto phrase = [&](int id) { return PhraseOf(phrases, id); };
  const std::string separator = UnitText(kDecimalSeparator1, ".");
  auto share = [&](int label, float percent, int mean) {
    if (mean == 0) return phrase(label) + phrase(2018);
    return phrase(label) + Fixed(percent, 4, 1, separator) + kShareSeparator + phrase(2016) + Int(mean, 4) +
           phrase(2017);
  };
  if (twaStatus < 6) {
    lines7.insert(lines7.end(),
                  {phrase(2020), phrase(2007), phrase(2023), share(2000, pathShare, pathMean),
                   share(2003, otherShare, otherMean), phrase(2019)});
    static const int verdicts[] = {2004, 2001, 2033, 2034, 2035};
    if (twaStatus >= 1 && twaStatus <= 5) lines7.push_back(phrase(verdicts[twaStatus - 1]));
    return;
  }
  lines7.push_back(phrase(2019));
  switch (twaStatus) {
    case 6:
      lines7.push_back(phrase(2002));
      break;
    case 7:
      lines7.push_back(phrase(2027));
      break;
    case 9:
      lines7.push_back(phrase(2036));
      break;
    case 10:
      lines7.push_back(phrase(2037));
      break;
    default:
      break;
  }
}

void TMeasZ8::writeTurbulenceSection(int analysed) {
  auto phrase = [&](int id) { return PhraseOf(phrases, id); };
  const std::string separator = UnitText(kDecimalSeparator1, ".");
  if (analysed == 0) {
    lines7.push_back(phrase(2019));
    lines7.push_back(phrase(2014));
    return;
  }
  const EntryData7& d7 = entry->data7;
  const float onset = static_cast<float>(d7.T_ONSET);
  const float slope = static_cast<float>(d7.T_SLOPE);
  lines7.insert(lines7.end(),
                {phrase(2020), phrase(2010) + phrase(2021),
                 phrase(2011) + phrase(2022) + Fixed(kSlopeLimit, 4, 1, separator) + phrase(2025),
                 phrase(2023), phrase(2010) + Fixed(onset, 4, 1, separator) + phrase(2024)});
  if (slope == static_cast<float>(z8::NotDefinedF)) {
    lines7.insert(lines7.end(), {phrase(2011) + phrase(2026), phrase(2019), phrase(2032)});
  } else {
    lines7.push_back(phrase(2011) + Fixed(slope, 4, 1, separator) + phrase(2025));
    lines7.push_back(phrase(2019));
    const bool onsetNormal = onset<0, slopeNormal = slope> kSlopeLimit;
    if (onsetNormal && slopeNormal)
      lines7.push_back(phrase(2012));
    else if (!onsetNormal && !slopeNormal)
      lines7.push_back(phrase(2031));
    else
      lines7.push_back(phrase(2013));
  }
  if (d7.hrtCount != NotDefined) lines7.push_back(phrase(2005) + Int(d7.hrtCount, 4) + ".");
}

void TMeasZ8::writeCapacitySection() {
  auto phrase = [&](int id) { return PhraseOf(phrases, id); };
  const std::string separator = UnitText(kDecimalSeparator1, ".");
  lines7.insert(lines7.end(),
                {kBlank, phrase(2044), phrase(2020), phrase(2049), phrase(2050), phrase(2023)});
  const float undefined = static_cast<float>(z8::NotDefinedF);
  // The acceleration capacity as the entry stores it: the negated acceleration
  // value, positive for a normal rhythm; judged against the same 4.5 ms.
  const bool dcDefined = dcValue != undefined;
  const bool acDefined = acValue != undefined;
  const float ac = 0.0f - acValue;
  const std::string ms = UnitText(kUnitMsStop1, " мс.");
  lines7.push_back(phrase(2041) +
                   (dcDefined ? Fixed(dcValue, 4, 1, separator) + ms : phrase(2026)));
  lines7.push_back(phrase(2042) + (acDefined ? Fixed(ac, 4, 1, separator) + ms : phrase(2026)));
  lines7.push_back(phrase(2019));
  if (dcDefined) lines7.push_back(phrase(dcValue < kCapacityLimit ? 2047 : 2051));
  if (acDefined) lines7.push_back(phrase(ac < kCapacityLimit ? 2048 : 2052));
}

void TMeasZ8::writePrSections() {
  auto phrase = [&](int id) { return PhraseOf(phrases, id); };
  const std::string separator = UnitText(kDecimalSeparator1, ".");
  lines8.insert(lines8.end(), {phrase(2056), phrase(2020), phrase(2067), phrase(2023)});
  if (prVarPercent == NotDefined) {
    lines8.push_back(phrase(2057) + phrase(2026));
    lines8.push_back(phrase(2019));
  } else {
    lines8.push_back(phrase(2057) + Int(prVarPercent) + phrase(2024));
    lines8.push_back(phrase(2019));
    lines8.push_back(phrase(prVarPercent < 11   ? 2062
                            : prVarPercent < 21 ? 2063
                            : prVarPercent < 34 ? 2064
                                                : 2065));
  }

  lines8.insert(lines8.end(), {kBlank, phrase(2066), phrase(2020), phrase(2068), phrase(2023)});
  if (z8::IsNotDefined(poincareIndex)) {
    lines8.push_back(phrase(2058) + phrase(2026));
    lines8.push_back(phrase(2019));
  } else {
    lines8.push_back(phrase(2058) + Fixed(poincareIndex, 5, 2, separator) + ".");
    lines8.push_back(phrase(2019));
    lines8.push_back(phrase(poincareIndex < 0.3 ? 2059 : poincareIndex < 0.7 ? 2060 : 2061));
  }
}
