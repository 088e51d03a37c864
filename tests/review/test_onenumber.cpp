// One quantity, one number: a value reads the same in the archive's list, in
// the conclusion, on the page's indicator table, in the prognosis window and
// under the PR chart (one rounding rule, a half away from zero), and every
// number of a conclusion carries the interface language's decimal separator.

#include <gtest/gtest.h>

#include <QLocale>
#include <QRegularExpression>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/restext.h"
#include "archive/calcfields.h"
#include "measure/measz8.h"
#include "platform/languagemodule.h"
#include "reports/reportformat.h"
#include "resources/stringtable.h"
#include "resources/z8res.h"
#include "review/chartsunit.h"
#include "review/measureworker.h"
#include "review/prognosisunit.h"
#include "tests/archive/archiveapifixture.h"
#include "tests/support/coreapp.h"
#include "tests/support/recording12.h"

namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// The number that follows `phrase` at the start of a line (after its padding);
// empty when no line has one.
std::string NumberAfter(const Lines& lines, const std::string& phrase) {
  static const QRegularExpression number(QStringLiteral("^\\s*(-?\\d+(?:[.,]\\d+)?)"));
  for (const std::string& line : lines) {
    if (phrase.empty() || line.rfind(phrase, 0) != 0) continue;
    const auto m = number.match(QString::fromStdString(line.substr(phrase.size())));
    if (m.hasMatch()) return m.captured(1).toStdString();
  }
  return {};
}

// Every number with a fractional part in a text.
QStringList Fractions(const std::string& text) {
  static const QRegularExpression fraction(QStringLiteral("\\d[.,]\\d"));
  QStringList out;
  for (auto it = fraction.globalMatch(QString::fromStdString(text)); it.hasNext();) out << it.next().captured(0);
  return out;
}

// The interface language for a test: the resource module, the program's
// default locale (as start-up sets it) and what the archive's lists use.
class Language {
 public:
  Language(bool english, TZ8DataModule* module = nullptr) : saved_(QLocale()) {
    if (english) {
      std::shared_ptr<const StringModule> enu(LanguageModule::Open(Z8_ENU_MODULE));
      EXPECT_NE(enu, nullptr) << Z8_ENU_MODULE;
      SetCurrentResourceModule(enu);
    }
    locale = english ? QLocale(QLocale::English, QLocale::UnitedStates) : QLocale(QLocale::Russian, QLocale::Russia);
    QLocale::setDefault(locale);
    if (module) module->SetDisplayLocale(locale);
  }
  ~Language() {
    SetCurrentResourceModule(nullptr);
    QLocale::setDefault(saved_);
  }
  QLocale locale;

 private:
  QLocale saved_;
};

// --- Every place shows a value alike ---------------------------------------

enum class Quantity { DC, AC, TOnset, TSlope, Poincare, PAmplitude, PTerminalForce };

struct Shown {
  const char* what;
  Quantity quantity;
  double value;       // as the entry stores it (µV for the P amplitude)
  const char* text;   // in the list, on the page, in the prognosis and chart windows
  const char* inConclusion;  // where the conclusion writes more digits; else `text`
};

// Halves exact in binary, halves in decimal only (single-precision values just
// below their half), and values off a half.
const Shown kShown[] = {
    {"DC 13.25", Quantity::DC, 13.25f, "13,3", nullptr},
    {"DC 4.75", Quantity::DC, 4.75f, "4,8", nullptr},
    {"DC 0.35", Quantity::DC, 0.35f, "0,4", nullptr},
    {"DC 6.04", Quantity::DC, 6.04f, "6,0", nullptr},
    {"AC 13.25", Quantity::AC, 13.25f, "13,3", nullptr},
    {"AC 1.15", Quantity::AC, 1.15f, "1,2", nullptr},
    {"AC -0.25", Quantity::AC, -0.25f, "-0,3", nullptr},
    {"TO -1.25", Quantity::TOnset, -1.25f, "-1,3", nullptr},
    {"TO 1.15", Quantity::TOnset, 1.15f, "1,2", nullptr},
    {"TO -0.04", Quantity::TOnset, -0.04f, "-0,0", nullptr},
    {"TS 2.25", Quantity::TSlope, 2.25f, "2,3", nullptr},
    {"TS 0.35", Quantity::TSlope, 0.35f, "0,4", nullptr},
    {"Poincare 0.125", Quantity::Poincare, 0.125f, "0,13", nullptr},
    {"Poincare 0.145", Quantity::Poincare, 0.145f, "0,15", nullptr},
    {"Poincare 0.456", Quantity::Poincare, 0.456f, "0,46", nullptr},
    {"P 145 µV", Quantity::PAmplitude, 145, "0,15", "0,145"},
    {"P 105 µV", Quantity::PAmplitude, 105, "0,11", "0,105"},
    {"P 109 µV", Quantity::PAmplitude, 109, "0,11", "0,109"},
    {"PTFV1 -40.05", Quantity::PTerminalForce, -40.05f, "-40,1", "-40,05"},
    {"PTFV1 4.25", Quantity::PTerminalForce, 4.25f, "4,3", "4,25"},
};

// The number the conclusion writes for the value, in Russian.
std::string ConclusionNumber(const Shown& c) {
  const StringTable& phrases = ProgramStringTable();
  Examination exam;
  exam.leadSystem = 'S';
  ExaminationEntry* e = exam.AddEntry();
  const bool twelve = c.quantity == Quantity::PAmplitude || c.quantity == Quantity::PTerminalForce;
  e->kind = twelve ? EntryKindLeads12 : EntryKindSingleLead;
  for (int k = 0; k < (twelve ? 12 : 1); ++k) e->GetSignal(k)->samples.assign(twelve ? 10000 : 60000, 0);
  TMeasZ8 m(exam, 0);
  m.Filldiagn(&phrases, twelve ? 0 : 1);
  const float v = static_cast<float>(c.value);
  switch (c.quantity) {
    case Quantity::DC:
    case Quantity::AC:
      m.dcValue = c.quantity == Quantity::DC ? v : 5.0f;
      m.acValue = c.quantity == Quantity::AC ? -v : -5.0f;  // the entry stores the negation
      m.writeCapacitySection();
      return NumberAfter(m.lines7, phrases.Text(c.quantity == Quantity::DC ? 2041 : 2042));
    case Quantity::TOnset:
    case Quantity::TSlope:
      e->data7.T_ONSET = c.quantity == Quantity::TOnset ? v : 1.0;
      e->data7.T_SLOPE = c.quantity == Quantity::TSlope ? v : 3.0;
      m.writeTurbulenceSection(1);
      // The norm lines name the same quantities: the result is the last one.
      return NumberAfter(Lines(m.lines7.rbegin(), m.lines7.rend()),
                         phrases.Text(c.quantity == Quantity::TOnset ? 2010 : 2011));
    case Quantity::Poincare:
      m.prVarPercent = 5;
      m.poincareIndex = v;
      m.writePrSections();
      return NumberAfter(m.lines8, phrases.Text(2058));
    case Quantity::PAmplitude:
      m.pPhaseAmp[2][0] = static_cast<int>(c.value);  // lead II's, the value the entry keeps
      m.pPhaseDur[2][0] = 60;
      m.writeAtrialSections();
      EXPECT_EQ(e->data8.P_AMP_2, static_cast<int>(c.value));
      return NumberAfter(m.lines8, phrases.Text(1006) + phrases.Text(1048));
    case Quantity::PTerminalForce:
      m.ptfV1 = v;
      m.writeAtrialSections();
      return NumberAfter(m.lines8, phrases.Text(1006) + phrases.Text(1071));
  }
  return {};
}

// The number the archive's list shows.
std::string ListText(const Shown& c, const QLocale& ru) {
  switch (c.quantity) {
    case Quantity::Poincare: return z8::calc::FixedOrNotDefined(static_cast<float>(c.value), 2, ru);
    case Quantity::PAmplitude: return z8::calc::PAmp2(static_cast<std::int64_t>(c.value), ru);
    case Quantity::PTerminalForce: return z8::calc::PTfvV1(static_cast<float>(c.value), ru);
    default: return z8::calc::FixedOrNotDefined(static_cast<float>(c.value), 1, ru);
  }
}

// The number a text shows after `prefix` (the part of a pattern before its number).
std::string After(const QString& text, const QString& prefix) {
  static const QRegularExpression number(QStringLiteral("^\\s*(-?\\d+(?:[.,]\\d+)?)"));
  const qsizetype at = text.indexOf(prefix);
  if (at < 0) return "<" + text.toStdString() + ">";
  return number.match(text.mid(at + prefix.size())).captured(1).toStdString();
}

// What the page's indicator table, the prognosis window and the PR chart show:
// empty where the value is not shown there.
std::vector<std::pair<std::string, std::string>> WindowTexts(const Shown& c, const QLocale& ru) {
  std::vector<std::pair<std::string, std::string>> out;
  const double v = static_cast<float>(c.value);
  const QString onset = ResStr(Z8res::_TOnset), slope = ResStr(Z8res::_TSlope);
  auto prefixOf = [](const QString& pattern) { return pattern.left(pattern.indexOf(QLatin1Char('%'))); };
  Examination exam;
  ExaminationEntry* e1 = exam.AddEntry();
  e1->data7.T_ONSET = -1;
  e1->data7.T_SLOPE = 3;
  e1->data7.DC = 5;
  switch (c.quantity) {
    case Quantity::DC:
      e1->data7.DC = v;
      out.emplace_back("prognosis", After(ScorePrognosis(nullptr, e1).cells[5], QString()));
      break;
    case Quantity::TOnset:
    case Quantity::TSlope: {
      (c.quantity == Quantity::TOnset ? e1->data7.T_ONSET : e1->data7.T_SLOPE) = v;
      const QString& pattern = c.quantity == Quantity::TOnset ? onset : slope;
      // The page prints the pattern from its sixth character, as the indicator table does.
      out.emplace_back("page", After(FormatReport(pattern.mid(5), {v}, ru), QString()));
      out.emplace_back("prognosis", After(ScorePrognosis(nullptr, e1).cells[4], prefixOf(pattern)));
      out.emplace_back("charts", After(FormatRes(pattern, {v}), prefixOf(pattern)));
      break;
    }
    case Quantity::Poincare:
      out.emplace_back("page", FormatIndicator(v, ru).toStdString());
      out.emplace_back("charts", After(charts::PoincareFooter(v), prefixOf(ResStr(Z8res::_Poincare))));
      break;
    case Quantity::PAmplitude:
      out.emplace_back("page", FormatIndicator(c.value / 1000.0, ru).toStdString());
      break;
    default:
      break;
  }
  return out;
}

TEST(OneNumber, EveryPlaceShowsAValueAlike) {
  z8test::App();
  const QLocale ru(QLocale::Russian, QLocale::Russia);
  const Language russian(false);
  for (const Shown& c : kShown) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ListText(c, ru), c.text) << "list";
    EXPECT_EQ(ConclusionNumber(c), c.inConclusion ? c.inConclusion : c.text) << "conclusion";
    for (const auto& [where, text] : WindowTexts(c, ru)) EXPECT_EQ(text, c.text) << where;
  }
}

// --- Measured end to end in both languages -----------------------------------

struct LanguageCase {
  bool english;
  char separator;
};

class OneNumberMeasured : public z8test::ArchiveApiTest, public ::testing::WithParamInterface<LanguageCase> {};

// Two recordings measured through the program's measurement worker in the
// interface language, stored, and read back through the archive's lists: each
// conclusion writes its numbers with the language's separator only, and a
// value in the conclusion agrees with the list's text of it.
TEST_P(OneNumberMeasured, ConclusionNumbersMatchTheListInTheInterfaceLanguage) {
  const LanguageCase lc = GetParam();
  const fs::path folder12 = fs::path(Z8_DATA_DIR) / "ecg12" / "ludb-010";
  const fs::path file1 = fs::path(Z8_DATA_DIR) / "ecg1" / "mitdb-100-5min";
  ASSERT_TRUE(fs::exists(folder12) && fs::exists(file1)) << "no reference recordings at " << Z8_DATA_DIR;
  const Language language(lc.english, module_.get());

  const Patient p = StorePatient(lc.english ? "Numbers English" : "Числова Речь");
  auto exam = z8test::SyntheticExamination('S', p.id);
  exam->patient = p;
  auto recording = z8test::LoadRecording12(folder12);
  ASSERT_NE(recording, nullptr);
  for (int k = 0; k < 12; ++k) exam->entries[0]->GetSignal(k)->samples = recording->entries[0]->GetSignal(k)->samples;
  exam->entries[1]->GetSignal(0)->samples = z8test::ReadSampleFile(file1);
  for (int i = 0; i < 2; ++i) {
    MeasureECGHelper worker(exam.get(), i, nullptr, nullptr, MM_Full);
    worker.Execute();
    ASSERT_EQ(worker.result, MR_Success) << i;
  }
  module_->StoreNewExamination(*exam);
  module_->ReopenMainDataSets();
  ASSERT_TRUE(module_->DataSetPatients.Locate("PATIENT_ID", std::int64_t(p.id)));

  const std::shared_ptr<const StringModule> phrases = ResourceModuleHandle();
  const std::string separator(1, lc.separator);
  auto numberAt = [&](const std::string& conclusion, int id, const std::string& lead = {}) {
    Lines lines;
    std::size_t from = 0;
    for (std::size_t to; (to = conclusion.find('\n', from)) != std::string::npos; from = to + 1)
      lines.push_back(conclusion.substr(from, to - from));
    lines.push_back(conclusion.substr(from));
    for (std::string& l : lines)
      if (!l.empty() && l.back() == '\r') l.pop_back();
    return NumberAfter(Lines(lines.rbegin(), lines.rend()), lead + phrases->Text(id));
  };
  // The numbers the program wrote: what is left of the conclusion without its
  // phrases, whose own numbers stay as the phrase table has them (the Russian
  // table's "не менее 4,5 мс." among them).
  auto separatorsOf = [&](const std::string& conclusion, int firstPhrase, int lastPhrase) {
    SCOPED_TRACE(conclusion);
    std::vector<std::string> texts;
    for (int id = firstPhrase; id <= lastPhrase; ++id)
      if (const std::string t = phrases->Text(id); t.size() >= 3) texts.push_back(t);
    std::sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    std::string written = conclusion;
    for (const std::string& t : texts)
      for (std::size_t at; (at = written.find(t)) != std::string::npos;) written.replace(at, t.size(), "|");
    const QStringList fractions = Fractions(written);
    for (const QString& f : fractions) EXPECT_EQ(f[1], QLatin1Char(lc.separator)) << f.toStdString();
    EXPECT_FALSE(fractions.isEmpty()) << written;
  };

  // The single-lead entry: the capacities, the turbulence and the Poincare index.
  const ExaminationEntry& e1 = *exam->entries[1];
  separatorsOf(e1.data7.CONCLUSION7, 2000, TMeasZ8::kNotMeasured1);
  separatorsOf(e1.data8.CONCLUSION8, 2000, TMeasZ8::kNotMeasured1);
  BrowseDataSet& list1 = module_->DataSetExamsZ7_1;
  ASSERT_TRUE(list1.Locate("EXAMINATION_ENTRY_ID", std::int64_t(e1.id)));
  int compared = 0;
  const std::pair<const char*, std::string> single[] = {
      {"DC_STRING", numberAt(e1.data7.CONCLUSION7, 2041)},
      {"AC_STRING", numberAt(e1.data7.CONCLUSION7, 2042)},
      {"T_ONSET_STRING", numberAt(e1.data7.CONCLUSION7, 2010)},
      {"T_SLOPE_STRING", numberAt(e1.data7.CONCLUSION7, 2011)},
      {"POINCARE_STRING", numberAt(e1.data8.CONCLUSION8, 2058)}};
  for (const auto& [field, number] : single) {
    const std::string listed = list1.AsString(field);
    SCOPED_TRACE(std::string(field) + " " + listed);
    if (number.empty()) continue;  // not measured: "н/о" in the list
    EXPECT_EQ(number, listed);
    EXPECT_NE(number.find(separator), std::string::npos);
    ++compared;
  }
  EXPECT_GE(compared, 3);

  // The 12-lead entry: the P amplitude (lead II's, which the entry keeps) and
  // the terminal force, written with more digits in the conclusion.
  const ExaminationEntry& e12 = *exam->entries[0];
  separatorsOf(e12.data8.CONCLUSION8, 1000, TMeasZ8::kUnitScore12);
  BrowseDataSet& list12 = module_->DataSetExams12;
  ASSERT_TRUE(list12.Locate("EXAMINATION_ENTRY_ID", std::int64_t(e12.id)));
  const std::string result = phrases->Text(1006);
  const std::string amplitude = numberAt(e12.data8.CONCLUSION8, 1048, result);
  ASSERT_FALSE(amplitude.empty()) << e12.data8.CONCLUSION8;
  // The list's two digits are the conclusion's number rounded, by the same rule.
  std::string asRead = amplitude;
  std::replace(asRead.begin(), asRead.end(), lc.separator, '.');
  EXPECT_EQ(list12.AsString("P_AMP_2_STRING"), z8::calc::General2(std::stod(asRead), language.locale));
  EXPECT_EQ(std::stod(asRead) * 1000, e12.data8.P_AMP_2);
  const std::string force = numberAt(e12.data8.CONCLUSION8, 1071, result);
  if (!force.empty()) {
    std::string forceRead = force;
    std::replace(forceRead.begin(), forceRead.end(), lc.separator, '.');
    EXPECT_EQ(list12.AsString("P_TFV_V1_STRING"),
              z8::calc::FixedOrNotDefined(std::stod(forceRead), 1, language.locale));
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, OneNumberMeasured,
                         ::testing::Values(LanguageCase{false, ','}, LanguageCase{true, '.'}),
                         [](const auto& info) { return info.param.english ? "English" : "Russian"; });

}  // namespace
