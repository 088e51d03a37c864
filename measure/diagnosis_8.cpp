// 12-lead conclusion rules: the ventricular and atrial sections of the entry's
// two conclusion texts and the values stored with them.
//
// Every word of a line comes from the phrase table (slot = id - 1000), so a
// language module translates the conclusions; only numbers and a few units are
// the library's own. Numbers are written with the decimal separator of that same
// table (TMeasZ8::kDecimalSeparator12), never the process locale's, and rounded
// by the rule the archive's lists and the pages share (model/numbertext.h).
// Limits compare samples as milliseconds (1000 samples per second). A value
// that could not be measured is shown as " н/о" and gets no verdict, except the
// QT dispersion, whose undefined value counts as normal.
// The units and that mark are phrases as well (TMeasZ8::kUnitMs12 and after).

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "measure/measz8.h"
#include "measure/numerics.h"
#include "model/numbertext.h"

namespace {

const char* const kBlank = " ";

std::string Int(int v) { return std::to_string(v); }

// The 12-lead phrase with string id `id` (slot id - 1000); empty when not loaded.
std::string PhraseOf(const std::vector<std::string>& phrases, int id) {
  const int slot = id - 1000;
  return slot >= 0 && slot < static_cast<int>(phrases.size()) ? phrases[slot] : std::string();
}

// Six significant digits, as printf's "%g" gives them but without its exponent
// form, by the program's one rounding rule.
std::string General(double v, const std::string& separator) { return z8::SignificantText(v, 6, separator); }

// printf "%4.0f": whole units, right-aligned in four characters.
std::string Fixed4(double v) {
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 0);
  std::string s = res.ec == std::errc() ? std::string(buf, res.ptr) : std::string();
  if (s.size() < 4) s.insert(0, 4 - s.size(), ' ');
  return s;
}

}  // namespace

int TMeasZ8::HeartRateOf(int meanRR) {
  if (meanRR == NotDefined || meanRR <= 0) return NotDefined;
  return 60000 / meanRR;
}

int TMeasZ8::Diagnosis_8_12(int /*mode*/) {
  patientSex = exam ? exam->patient.sex : 'F';
  auto phrase = [&](int id) { return PhraseOf(phrases, id); };

  if ((options & StatusPacemaker) != 0) {
    const int hr = HeartRateOf(meanRR);
    const std::string rate = phrase(1026) + (hr == NotDefined ? UnitText(kNotMeasured12, " н/о")
                                                              : Int(hr) + UnitText(kUnitBeatsPerMin12, " уд/мин"));
    const std::vector<std::string> paced = {kBlank, rate,         kBlank, phrase(1027),
                                            kBlank, phrase(1044), kBlank};
    for (auto* lines : {&lines7, &lines8}) lines->insert(lines->end(), paced.begin(), paced.end());
    return 1;
  }

  Diagnostics_P();

  EntryData7& d7 = entry->data7;
  qtc = T_QT_sr();
  if (qtc == 0) {
    d7.QT_T = NotDefined;
  } else if (meanRR <= 0) {
    qtc = d7.QT_T = NotDefined;  // no rhythm to correct for
  } else {
    // Bazett up to a mean RR of 1000 samples; slower rhythms keep the mean QT.
    const double r = meanRR * 0.001;
    const double divisor = meanRR <= 1000 ? std::sqrt(r) : 1.0;
    qtc = z8num::TruncInt(static_cast<long double>(qtc / divisor));
    d7.QT_T = qtc;
  }

  Disp_QT_JT();
  d7.DQT_T = dispQT;
  d7.DJT_T = dispJT;
  int fragmented = 0;
  f_QRS_SRRP(&fragmented);
  d7.FQRS = fragmented;
  d7.ALPHAQRS_T = QrsTAngleDegrees();
  Disp_QRS();
  d7.DQRS_T = dispQRS;
  Disp_Tp_Te();
  d7.DTPTE_T = tpTe;

  writeVentricularSections();
  writeAtrialSections();
  return 1;
}

int TMeasZ8::QrsTAngleDegrees() const {
  return qrsTAngle == z8::NotDefinedF ? NotDefined : z8num::TruncInt(qrsTAngle);
}

void TMeasZ8::writeVentricularSections() {
  auto phrase = [&](int id) { return PhraseOf(phrases, id); };
  const std::string norm = phrase(1005), result = phrase(1006), verdict = phrase(1008);
  const std::string undefined = UnitText(kNotMeasured12, " н/о"), ms = UnitText(kUnitMs12, " мс");
  auto& out = lines7;
  const EntryData7& d7 = entry->data7;

  // An interval section: norm, result with its unit, and a verdict when measured.
  auto interval = [&](int heading, int normId, int resultId, int value, const std::string& unit,
                      int limit, int above, int within) {
    out.push_back(phrase(heading));
    out.push_back(norm + phrase(normId));
    if (value == NotDefined) {
      out.push_back(result + phrase(resultId) + undefined);
      return;
    }
    out.push_back(result + phrase(resultId) + Int(value) + unit);
    out.push_back(verdict + phrase(value > limit ? above : within));
  };

  out.push_back(phrase(1000));
  out.push_back(norm + phrase(1001));
  out.push_back(result + phrase(1003) +
                (dispQT == NotDefined ? undefined : Int(dispQT) + phrase(1007)));
  out.push_back(verdict + phrase(dispQT == NotDefined || dispQT <= 70 ? 1010 : 1009));
  out.push_back(kBlank);

  interval(1015, 1012, 1011, dispJT, phrase(1007), 55, 1013, 1014);
  out.push_back(kBlank);

  out.push_back(phrase(1016));
  if (d7.FQRS == NotDefined) {
    out.push_back(result + phrase(1045) + undefined);
  } else if (fqrsTerritory[0] == 0 && fqrsTerritory[1] == 0 && fqrsTerritory[2] == 0) {
    out.push_back(verdict + phrase(1017));
  } else {
    for (int t = 0; t < 3; ++t)
      if (fqrsTerritory[t] != 0) out.push_back(verdict + phrase(1018 + t));
  }
  out.push_back(kBlank);

  out.push_back(phrase(1021));
  out.push_back(norm + phrase(1024));
  if (const int angle = QrsTAngleDegrees(); angle == NotDefined) {
    out.push_back(result + phrase(1025) + undefined);
  } else {
    out.push_back(result + phrase(1025) + Fixed4(angle) + "°");
    out.push_back(verdict + phrase(angle > 105 ? 1023 : 1022));
  }
  out.push_back(kBlank);

  out.push_back(phrase(1033));
  out.push_back(norm + phrase(1034));
  if (d7.QT_T == NotDefined) {
    out.push_back(result + phrase(1038) + undefined);
  } else {
    out.push_back(result + phrase(1038) + Int(d7.QT_T) + ms);
    const bool male = patientSex == 'M';
    const int longLimit = male ? 450 : 460, shortLimit = male ? 330 : 340;
    const int v = d7.QT_T > longLimit ? 1035 : d7.QT_T < shortLimit ? 1036 : 1037;
    out.push_back(verdict + phrase(v));
  }
  out.push_back(kBlank);

  interval(1028, 1029, 1032, d7.DQRS_T, ms, 40, 1030, 1031);
  out.push_back(kBlank);

  interval(1039, 1040, 1041, d7.DTPTE_T, ms, 103, 1043, 1042);
}

int TMeasZ8::mvpScoreOf() const {
  // A value that was not measured counts as no wave.
  auto at0 = [](const series& v) {
    const int x = v.empty() ? 0 : v[0];
    return x == NotDefined ? 0 : x;
  };
  auto d1 = [&](int k) { return at0(pPhaseDur[2 * k]); };
  auto d2 = [&](int k) { return at0(pPhaseDur[2 * k + 1]); };
  auto total = [&](int k) { return static_cast<std::int64_t>(d1(k)) + d2(k); };

  int score = 0;
  int biphasic = 0;
  bool longMonophasic = false;
  for (const int k : {1, 2, 5}) {
    if (total(k) >= 140 && d2(k) != 0) ++biphasic;
    if (d1(k) >= 140 && d2(k) == 0) longMonophasic = true;
  }
  score += biphasic >= 2 ? 2 : biphasic == 1 ? 1 : longMonophasic ? 1 : 0;

  const std::int64_t v1 = std::llabs(at0(pPhaseAmp[0])), v2 = std::llabs(at0(pPhaseAmp[1]));
  score += v1 >= 200 || v2 >= 200 ? 0 : v1 >= 100 || v2 >= 100 ? 1 : 2;

  bool above160 = false, above140 = false;
  for (const int k : {0, 1, 2, 5}) {
    above160 = above160 || total(k) > 160;
    above140 = above140 || total(k) > 140;
  }
  score += above160 ? 2 : above140 ? 1 : 0;
  return score;
}

void TMeasZ8::writeAtrialSections() {
  auto phrase = [&](int id) { return PhraseOf(phrases, id); };
  auto at0 = [](const series& v) { return v.empty() ? 0 : v[0]; };
  const std::string norm = phrase(1005), result = phrase(1006), verdict = phrase(1008);
  const std::string undefined = UnitText(kNotMeasured12, " н/о");
  const std::string separator = UnitText(kDecimalSeparator12, ".");
  auto& out = lines8;
  EntryData8& d8 = entry->data8;

  // P amplitude of lead k: the second phase when it is the larger one. A lead
  // whose first phase has no duration has no measured P.
  auto amplitude = [&](int k, int normId, int resultId, int klass, int high, int low) {
    out.push_back(norm + phrase(normId));
    const int a1 = at0(pPhaseAmp[2 * k]), a2 = at0(pPhaseAmp[2 * k + 1]);
    const int t1 = at0(pPhaseDur[2 * k]), t2 = at0(pPhaseDur[2 * k + 1]);
    if (a1 == NotDefined || t1 == 0 || t1 == NotDefined) {
      out.push_back(result + phrase(resultId) + undefined);
    } else {
      const int value = t2 != 0 && t2 != NotDefined && a2 != NotDefined && a2 > a1 ? a2 : a1;
      out.push_back(result + phrase(resultId) + General(value / 1000.0, separator) + phrase(1049));
      d8.P_AMP_2 = value;
    }
    if (klass == 1 || klass == 0) out.push_back(verdict + phrase(klass == 1 ? high : low));
    out.push_back(kBlank);
  };
  out.push_back(phrase(1046));
  amplitude(0, 1090, 1091, pHighI, 1092, 1093);
  amplitude(1, 1047, 1048, pHighII, 1050, 1051);

  // Interatrial block: result and verdict phrase of each code.
  static constexpr int kBlockPhrases[10][2] = {{0, 0},       {1083, 1053}, {1085, 1094}, {1084, 1095},
                                               {1087, 1052}, {1086, 1096}, {1100, 1097}, {1101, 1098},
                                               {1102, 1099}, {1103, 1054}};
  out.push_back(phrase(1064));
  if (iabCode >= 1 && iabCode <= 9) {
    out.push_back(result + phrase(kBlockPhrases[iabCode][0]));
    out.push_back(verdict + phrase(kBlockPhrases[iabCode][1]));
  } else {
    out.push_back(verdict + phrase(1065));
  }
  d8.IAB = iabCode;
  out.push_back(kBlank);

  out.push_back(phrase(1066));
  out.push_back(norm + phrase(1067));
  if (pDispersion == NotDefined) {
    out.push_back(result + phrase(1068) + undefined);
  } else {
    out.push_back(result + phrase(1068) + Int(pDispersion) + UnitText(1007, " мс."));
    out.push_back(verdict + phrase(pDispersion <= 46 ? 1056 : 1055));
  }
  d8.P_DISP = pDispersion;
  out.push_back(kBlank);

  out.push_back(phrase(1069));
  out.push_back(norm + phrase(1070));
  if (z8::IsNotDefined(static_cast<double>(ptfV1))) {
    out.push_back(result + phrase(1071) + undefined);
  } else if (ptfV1 != 0) {
    out.push_back(result + phrase(1071) + General(ptfV1, separator) + UnitText(kUnitMvMs12, " мВ*мс."));
    out.push_back(verdict + phrase(ptfV1 > 4.0 ? 1057 : 1058));
  } else {
    out.push_back(result + phrase(1072));
    out.push_back(verdict + phrase(1058));
  }
  d8.P_TFV_V1 = ptfV1;
  out.push_back(kBlank);

  out.push_back(phrase(1073));
  out.push_back(verdict + phrase(pAxisCode == 1   ? 1059
                                 : pAxisCode == 2 ? 1060
                                 : pAxisCode == 3 ? 1061
                                                  : 1074));
  d8.P_ALPHA = pAxisCode;
  out.push_back(kBlank);

  out.push_back(phrase(1075));
  out.push_back(norm + phrase(1076));
  if (prAvg == NotDefined) {
    out.push_back(result + phrase(1077) + undefined);
  } else {
    out.push_back(result + phrase(1077) + Int(prAvg) + UnitText(1007, " мс."));
    out.push_back(verdict + phrase(prAvg > 200 || prAvg < 120 ? 1063 : 1062));
  }
  d8.PR_T = prAvg;
  out.push_back(kBlank);

  mvpScore = mvpScoreOf();
  d8.MVP_SCORE = mvpScore;
  out.push_back(phrase(1078));
  out.push_back(result + phrase(1079) + Int(mvpScore) + UnitText(kUnitScore12, " (балл)"));
  out.push_back(verdict + phrase(mvpScore <= 3 ? 1080 : mvpScore == 4 ? 1081 : 1082));
}
