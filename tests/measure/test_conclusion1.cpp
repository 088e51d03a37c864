// The single-lead conclusion rules, line by line, with the program's own
// (Russian) phrase table: alternans, turbulence categories, deceleration and
// acceleration capacity, PR variation and the Poincare index, atrial flutter and
// fibrillation. Every golden is checked twice: under the "C" locale and with a
// decimal-comma locale installed process-wide, which must change nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdint>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "measfixture.h"
#include "measure/measz8.h"
#include "resources/stringtable.h"

namespace {

using Lines = std::vector<std::string>;

// A decimal comma for the iostreams of the process, where no such locale is installed.
struct CommaPunct : std::numpunct<char> {
  // Numbers streamed under this locale read "2,5" for 2.5, which is what the probe in SetUp looks
  // for.
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return ' '; }
  // The one character of value 3 makes groups of three digits, so a streamed integer of 1234 would
  // read "1 234". A writer that streamed its integers under the global locale would show that too.
  std::string do_grouping() const override { return "\3"; }
};

// Installs a decimal-comma locale for the process (a Russian or German one when
// the system has it, otherwise the classic locale with a comma) and puts the old
// one back afterwards.
class CommaLocale {
 public:
  // Both old locales are captured in the initializer list, before the body changes either of them.
  // The C++ global locale and the C library's locale are kept apart because they can differ.
  CommaLocale() : saved_(std::locale()), savedC_(std::setlocale(LC_ALL, nullptr)) {
    // The names are tried in order and the first one the system accepts is used; both spellings of
    // the codeset are listed because systems differ in which they know.
    for (const char* name : {"ru_RU.UTF-8", "ru_RU.utf8", "de_DE.UTF-8", "de_DE.utf8"}) {
      // setlocale returns null and changes nothing when the locale is not installed, so a failed
      // try leaves the process as it was.
      if (std::setlocale(LC_ALL, name) != nullptr) {
        // The constructor from a name throws for an unknown locale, which is why it runs only
        // after setlocale has accepted the same name. From here on both printf and new streams use
        // the comma.
        std::locale::global(std::locale(name));
        return;
      }
    }
    // The locale takes ownership of the facet and deletes it with its last copy. This locale has
    // no name, so only the C++ streams are sure to get the comma here; what happens to the C
    // locale is up to the library.
    std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
  }
  // The order matters: setting a named C++ global locale also sets the C locale, so the C locale
  // saved on its own has to be put back last.
  ~CommaLocale() {
    std::locale::global(saved_);
    std::setlocale(LC_ALL, savedC_.c_str());
  }

 private:
  std::locale saved_;
  // A copy of the text, because the buffer that setlocale returns may be overwritten by the next
  // call to it.
  std::string savedC_;
};

// The parameter of the suite: each TEST_P body below runs once for each value, against the same
// expected texts.
enum class Locale { Classic, DecimalComma };

// Each test gets a new examination with one single-lead entry and a measuring object on entry 0.
// Most tests put results straight into the members of m_ or of the entry and call one section
// writer, so the expected lines depend on those values and not on signal analysis.
class Conclusion1 : public ::testing::TestWithParam<Locale> {
 protected:
  void SetUp() override {
    if (GetParam() == Locale::DecimalComma) {
      // The locale goes in before the measuring object is built and the phrases are loaded, so
      // these steps run under the decimal comma as well.
      locale_ = std::make_unique<CommaLocale>();
      std::ostringstream probe;
      probe << 2.5;
      // A fatal failure in SetUp keeps the test body from running. Without this probe the
      // DecimalComma run could pass without ever having met a comma.
      ASSERT_EQ(probe.str(), "2,5") << "the test could not install a decimal-comma locale";
    }
    // The trace is 120000 zero samples, so the tests that run the whole diagnosis find no beats in
    // it. The pointer is kept to preset and check the result fields in data7 and data8.
    entry_ = builder_.AddEntry1(std::vector<std::int32_t>(120000, 0));
    m_ = std::make_unique<TMeasZ8>(*builder_.exam, 0);
    // Loads the phrase table the writers take their texts from. The second argument is 1 for the
    // single-lead conclusion here; the 12-lead tests pass 0.
    m_->Filldiagn(&ProgramStringTable(), 1);
  }
  // The locale is state of the whole process, so it is put back here and the next test starts from
  // the old one. Under Classic the pointer is null and the reset does nothing.
  void TearDown() override { locale_.reset(); }

  // The lines that a step appended to lines7 (or lines8).
  Lines Appended7(std::size_t from) const {
    // Returns a copy of the lines from index `from` to the end. `from` must not be larger than
    // lines7.size(), as the iterator would then lie past the end.
    return Lines(m_->lines7.begin() + from, m_->lines7.end());
  }

  // Null in the Classic runs; while it holds an object, the decimal comma is in force.
  std::unique_ptr<CommaLocale> locale_;
  z8test::ExamBuilder builder_;
  ExaminationEntry* entry_ = nullptr;
  // Declared after builder_ and so destroyed before it: the measuring object was built on the
  // builder's examination.
  std::unique_ptr<TMeasZ8> m_;
};

// The blanks at the end of these headings are part of the phrases, and the lines are compared byte
// for byte. In the single-lead conclusion a heading is a line of its own, with its statements on
// the lines below.
const char* const kConclusion = "Заключение:     ";
const char* const kNorm = "Норма:             ";
const char* const kResults = "Результаты:      ";

// The arguments are the mean amplitude of the pathological and of the other segments, then their
// shares in percent in the same order: 52 and 12.5 end up in the first result line, 20 and 87.5 in
// the second. The verdict comes from twaStatus, here 4.
TEST_P(Conclusion1, AlternansSection) {
  m_->twaStatus = 4;
  m_->writeAlternansSection(52, 20, 12.5f, 87.5f);
  EXPECT_EQ(m_->lines7,
            (Lines{kNorm, "- микровольтовая альтернация зубца T не превышает 45 мкВ.", kResults,
                   "- патологическая TWA:       12,5 %,  средняя амплитуда -  52 мкВ.",
                   "- непатологическая TWA:   87,5 %,  средняя амплитуда -  20 мкВ.", kConclusion,
                   "- преобладает непатологическая микровольтовая альтернация зубца Т."}));

  // A share without segments reads "нет"; each status has its verdict.
  const std::pair<int, const char*> verdicts[] = {
      {1, "- патологическая микровольтовая альтернация зубца Т."},
      {2, "- непатологическая микровольтовая альтернация зубца Т."},
      {3, "- преобладает патологическая микровольтовая альтернация зубца Т."},
      {5,
       "- непатологическая и патологическая микровольтовая альтернация зубца Т присутствуют в "
       "равной степени."}};
  // Status 2 has no pathological segments and status 1 has only those, so the amplitude of the
  // missing kind is passed as 0. The shares stay 100 and 0 throughout, which shows that a share of
  // 0 alone does not give "нет": statuses 3 and 5 still print "0,0 %".
  for (const auto& [status, verdict] : verdicts) {
    m_->lines7.clear();
    m_->twaStatus = status;
    m_->writeAlternansSection(status == 2 ? 0 : 60, status == 1 ? 0 : 20, 100, 0);
    // Stops before the indexing below if a line is missing. The order is norm heading, norm,
    // results heading, two results (3 and 4), conclusion heading and verdict (6).
    ASSERT_EQ(m_->lines7.size(), 7u);
    // The share is set in a width of four characters: 12,5 fills it, 0,0 gets one blank in front,
    // and 100,0 is one character wider and pushes the rest of the line to the right.
    EXPECT_EQ(m_->lines7[3],
              status == 2 ? "- патологическая TWA:          нет."
                          : "- патологическая TWA:       100,0 %,  средняя амплитуда -  60 мкВ.");
    EXPECT_EQ(m_->lines7[4],
              status == 1 ? "- непатологическая TWA:      нет."
                          : "- непатологическая TWA:    0,0 %,  средняя амплитуда -  20 мкВ.");
    EXPECT_EQ(m_->lines7[6], verdict) << status;
  }
}

// These statuses mean that no analysis was possible. The section shrinks to the conclusion heading
// and the reason, without norm or results, and the four numbers passed to the writer must not show
// up anywhere.
TEST_P(Conclusion1, AlternansRefusals) {
  const std::pair<int, const char*> cases[] = {
      {6, "- невозможно провести анализ альтернации зубца Т: слишком много экстрасистол."},
      {7, "- невозможно провести анализ альтернации зубца Т: низкоамплитудные зубцы Т."},
      {9, "- невозможно провести анализ альтернации зубца Т: не определены зубцы Т."},
      {10, "- невозможно провести анализ альтернации зубца Т: отрицательные зубцы Т."}};
  for (const auto& [status, text] : cases) {
    m_->lines7.clear();
    m_->twaStatus = status;
    m_->writeAlternansSection(1, 2, 3, 4);
    EXPECT_EQ(m_->lines7, (Lines{kConclusion, text})) << status;
  }
}

// One pair of measured values, the onset in percent and the slope in ms/RR, with the verdict line
// it must lead to.
struct TurbulenceVerdict {
  double onset, slope;
  const char* verdict;
};

TEST_P(Conclusion1, TurbulenceCategories) {
  // A reference into the entry: the writer takes onset, slope and event count from there, and its
  // own argument only tells whether there is anything to report.
  EntryData7& d7 = entry_->data7;
  d7.T_ONSET = -1.2;
  d7.T_SLOPE = 3.0;
  d7.hrtCount = 3;
  m_->writeTurbulenceSection(1);
  EXPECT_EQ(m_->lines7, (Lines{kNorm, "- начальная турбулентность (ТО):   < 0 %.",
                               "- наклон турбулентности (ТS):      > 2,5 мс/RR.", kResults,
                               "- начальная турбулентность (ТО):  -1,2 %.",
                               "- наклон турбулентности (ТS):      3,0 мс/RR.", kConclusion,
                               "- непатологическая турбулентность сердечного ритма (категория 0).",
                               "Количество проанализированных экстрасистол:   3."}));

  // The category counts the abnormal values. The onset is normal only below 0 and the slope only
  // above 2.5, so the limits themselves are abnormal: 0.0 with 3.0 gives category 1, and 0.0 with
  // 2.5 gives category 2.
  const TurbulenceVerdict cases[] = {
      {-1.2, 3.0, "- непатологическая турбулентность сердечного ритма (категория 0)."},
      {0.0, 3.0, "- патологическая турбулентность сердечного ритма (категория 1)."},
      {-1.2, 2.5, "- патологическая турбулентность сердечного ритма (категория 1)."},
      {0.0, 2.5, "- патологическая турбулентность сердечного ритма (категория 2)."},
      {12.25, 0.0, "- патологическая турбулентность сердечного ритма (категория 2)."},
  };
  for (const auto& c : cases) {
    m_->lines7.clear();
    d7.T_ONSET = c.onset;
    d7.T_SLOPE = c.slope;
    m_->writeTurbulenceSection(1);
    // Three norm lines, three result lines, the conclusion heading, the verdict at index 7 and the
    // number of extrasystoles, which is still 3 from above.
    ASSERT_EQ(m_->lines7.size(), 9u);
    EXPECT_EQ(m_->lines7[7], c.verdict) << c.onset << " " << c.slope;
  }
  // The onset is written in "%4.1f"'s width, a half rounded away from zero as
  // the archive's list rounds it.
  const std::pair<double, const char*> onsets[] = {
      {12.25, "- начальная турбулентность (ТО):  12,3 %."}, {-1.25, "- начальная турбулентность (ТО):  -1,3 %."},
      {-1.35, "- начальная турбулентность (ТО):  -1,4 %."}, {0.75, "- начальная турбулентность (ТО):   0,8 %."},
      {2.04, "- начальная турбулентность (ТО):   2,0 %."}};
  // 12.25 and -1.25 are exact in binary, so they are true ties. A printf that rounds ties to even
  // would write 12.2 and -1.2, where the expected texts have 12,3 and -1,3.
  for (const auto& [onset, line] : onsets) {
    m_->lines7.clear();
    d7.T_ONSET = onset;
    d7.T_SLOPE = 3.0;
    m_->writeTurbulenceSection(1);
    ASSERT_EQ(m_->lines7.size(), 9u);
    EXPECT_EQ(m_->lines7[4], line) << onset;
  }
}

// An onset of 1.0 would be abnormal by itself, but without a slope no category is given: the
// verdict is that no pathological turbulence was found. The undefined slope is written as words
// and not as the sentinel number.
TEST_P(Conclusion1, TurbulenceWithoutSlopeOrEvents) {
  EntryData7& d7 = entry_->data7;
  d7.T_ONSET = 1.0;
  d7.T_SLOPE = z8::NotDefinedF;
  d7.hrtCount = 2;
  m_->writeTurbulenceSection(1);
  // Skips the norm heading, the two norms and the results heading, which do not depend on the
  // values.
  EXPECT_EQ(Appended7(4), (Lines{"- начальная турбулентность (ТО):   1,0 %.",
                                 "- наклон турбулентности (ТS):     не определен.", kConclusion,
                                 "- патологической турбулентности сердечного ритма не выявлено.",
                                 "Количество проанализированных экстрасистол:   2."}));

  // The entry still holds the onset and the count from above. With the argument 0 none of that is
  // written and the section has just two lines.
  m_->lines7.clear();
  m_->writeTurbulenceSection(0);
  EXPECT_EQ(m_->lines7,
            (Lines{kConclusion,
                   "- подходящих участков ЭКГ для анализа турбулентности сердечного ритма нет."}));
}

// dcLine and acLine hold the bare number as text, without padding or unit; nullptr stands for a
// value that is not defined and so has no verdict either.
struct CapacityCase {
  float dc, acValue;
  const char* dcLine;
  const char* acLine;
  const char* dcVerdict;  // nullptr: none
  const char* acVerdict;
};

const char* const kDcLow =
    "- патологическое торможение СР - дисфункция парасимпатического отдела вегетативной регуляции.";
const char* const kDcNormal =
    "- отсутствует патологическое торможение СР - нормальная функция парасимпатического отдела "
    "вегетативной регуляции.";
const char* const kAcLow =
    "- патологическое ускорение СР - дисфункция вазомоторного отдела вегетативной регуляции.";
const char* const kAcNormal =
    "- отсутствует патологическое ускорение СР - нормальная функция вазомоторного отдела "
    "вегетативной регуляции.";

TEST_P(Conclusion1, CapacityThresholdsAndTies) {
  // dcValue and acValue are floats, so the sentinel is narrowed to float before it is stored in
  // them.
  const float undefined = static_cast<float>(z8::NotDefinedF);
  // acValue is the acceleration value; the capacity printed and judged is its
  // negation, as the entry stores it.
  const CapacityCase cases[] = {
      {4.5f, -4.5f, "4,5", "4,5", kDcNormal, kAcNormal},
      {4.49f, -4.49f, "4,5", "4,5", kDcLow, kAcLow},
      {7.0f, -6.0f, "7,0", "6,0", kDcNormal, kAcNormal},  // a normal rhythm is not pathological
      {4.25f, -4.25f, "4,3", "4,3", kDcLow, kAcLow},      // exact ties round away from zero
      {4.75f, -4.75f, "4,8", "4,8", kDcNormal, kAcNormal},
      {0.25f, 0.75f, "0,3", "-0,8", kDcLow, kAcLow},
      {-0.25f, -12.25f, "-0,3", "12,3", kDcLow, kAcNormal},
      {0.0f, 0.0f, "0,0", "0,0", kDcLow, kAcLow},
      {undefined, undefined, nullptr, nullptr, nullptr, nullptr},
      {5.0f, undefined, "5,0", nullptr, kDcNormal, nullptr},
  };
  // The limit 4.5 itself is normal. 4.49 is printed as 4,5 and still judged low, so the verdict
  // goes by the value before rounding. An acValue of 0.75 is printed as -0,8, and an undefined one
  // must be recognised before its sign is turned.
  for (const auto& c : cases) {
    m_->lines7.clear();
    m_->dcValue = c.dc;
    m_->acValue = c.acValue;
    m_->writeCapacitySection();
    // Builds the end of a result line: "4,5" becomes " 4,5 мс.", padded on the left to four
    // characters. The size test keeps the unsigned subtraction from wrapping for a longer text.
    auto value = [](const char* v) {
      if (!v) return std::string("не определен.");
      std::string s(v);
      return std::string(s.size() < 4 ? 4 - s.size() : 0, ' ') + s + " мс.";
    };
    Lines expected{" ",
                   "\x07"
                   "АНАЛИЗ УСКОРЕНИЯ/ТОРМОЖЕНИЯ СЕРДЕЧНОГО РИТМА",
                   kNorm,
                   "- торможение сердечного ритма: не менее 4,5 мс.",
                   "- ускорение сердечного ритма: не менее 4,5 мс.",
                   kResults,
                   "- торможение ритма:  " + value(c.dcLine),
                   "- ускорение ритма:    " + value(c.acLine),
                   kConclusion};
    // The two verdicts are independent: with dc 5.0 and an undefined acValue only the first line
    // is added, and with both undefined the section ends at the conclusion heading.
    if (c.dcVerdict) expected.push_back(c.dcVerdict);
    if (c.acVerdict) expected.push_back(c.acVerdict);
    EXPECT_EQ(m_->lines7, expected) << c.dc << " " << c.acValue;
  }
}

// The classes run up to 10, from 11 to 20, from 21 to 33 and from 34 on; the table takes the
// values on both sides of each step.
TEST_P(Conclusion1, PrVariationAndPoincareBoundaries) {
  const std::pair<int, const char*> variation[] = {
      {10, "- незначительная степень рассеивания PR-интервалов."},
      {11, "- средняя степень рассеивания PR-интервалов."},
      {20, "- средняя степень рассеивания PR-интервалов."},
      {21, "- значительная степень рассеивания PR-интервалов."},
      {33, "- значительная степень рассеивания PR-интервалов."},
      {34, "- неоднородная совокупность длительностей PR-интервалов."}};
  for (const auto& [percent, verdict] : variation) {
    m_->lines8.clear();
    m_->prVarPercent = percent;
    m_->poincareIndex = 0.45;
    m_->writePrSections();
    // Seven lines for the PR variation, a blank one, and seven for the Poincare index. The
    // coefficient is at index 4 with its verdict at 6, the index at 12 with its verdict at 14.
    ASSERT_EQ(m_->lines8.size(), 15u);
    EXPECT_EQ(m_->lines8[4],
              "- коэффициент вариации PR-интервалов:   " + std::to_string(percent) + " %.");
    EXPECT_EQ(m_->lines8[6], verdict);
  }
  // lines8 still holds the last case of the loop, 34 percent with an index of 0.45, and is
  // compared here as a whole.
  EXPECT_EQ(m_->lines8, (Lines{"\x07"
                               "АНАЛИЗ PR-ИНТЕРВАЛОВ",
                               kNorm, "- коэффициент вариации PR-интервалов меньше 12 %.", kResults,
                               "- коэффициент вариации PR-интервалов:   34 %.", kConclusion,
                               "- неоднородная совокупность длительностей PR-интервалов.", " ",
                               "\x07"
                               "АНАЛИЗ МЕРЫ ХАОСА ПРЕДСЕРДНОГО РИТМА",
                               kNorm, "- индекс Пуанкаре от 0,3 до 0,6.", kResults,
                               "- индекс Пуанкаре:                      0,45.", kConclusion,
                               "- нормальная хаотичность ритма."}));

  const std::pair<double, const char*> chaos[] = {
      {0.29, "- ригидный, чрезмерно упорядоченный ритм."},
      {0.3, "- нормальная хаотичность ритма."},
      {0.69, "- нормальная хаотичность ритма."},
      {0.7, "- высокая хаотичность ритма (фибрилляция предсердий)."},
      {1.125, "- высокая хаотичность ритма (фибрилляция предсердий)."}};
  // Below 0.3 the rhythm counts as rigid, from 0.3 to just under 0.7 as normal, and from 0.7 on as
  // highly chaotic.
  for (const auto& [index, verdict] : chaos) {
    m_->lines8.clear();
    m_->prVarPercent = 5;
    m_->poincareIndex = index;
    m_->writePrSections();
    ASSERT_EQ(m_->lines8.size(), 15u);
    EXPECT_EQ(m_->lines8[14], verdict) << index;
  }
  // The index is written in "%5.2f"'s width, a half rounded away from zero as
  // the archive's list rounds it.
  const std::pair<double, const char*> indexes[] = {{1.125, " 1,13."}, {0.375, " 0,38."}, {0.3, " 0,30."},
                                                    {0.004, " 0,00."}, {12.375, "12,38."}};
  // 1.125 is an exact tie that rounding to even would turn into 1.12; 1,13 is expected. The width
  // of five leaves a blank before 1,13 and none before 12,38.
  for (const auto& [index, tail] : indexes) {
    m_->lines8.clear();
    m_->prVarPercent = 5;
    m_->poincareIndex = index;
    m_->writePrSections();
    ASSERT_EQ(m_->lines8.size(), 15u);
    EXPECT_EQ(m_->lines8[12], "- индекс Пуанкаре:                     " + std::string(tail)) << index;
  }
}

// Both verdicts are dropped but their conclusion headings stay, so 13 lines are left of the usual
// 15.
TEST_P(Conclusion1, UndefinedPrValuesAreNotPrinted) {
  m_->prVarPercent = NotDefined;
  m_->poincareIndex = z8::NotDefinedF;
  m_->writePrSections();
  EXPECT_EQ(m_->lines8,
            (Lines{"\x07"
                   "АНАЛИЗ PR-ИНТЕРВАЛОВ",
                   kNorm, "- коэффициент вариации PR-интервалов меньше 12 %.", kResults,
                   "- коэффициент вариации PR-интервалов:   не определен.", kConclusion, " ",
                   "\x07"
                   "АНАЛИЗ МЕРЫ ХАОСА ПРЕДСЕРДНОГО РИТМА",
                   kNorm, "- индекс Пуанкаре от 0,3 до 0,6.", kResults,
                   "- индекс Пуанкаре:                     не определен.", kConclusion}));
}

// Diagnosis_8_1 as a whole on an object without beats: alternans refused (7), no
// turbulence events, no capacities, no PR values.
TEST_P(Conclusion1, FlutterStopsBeforeTheAnalyses) {
  // The unary plus promotes the flag to the type that the | expression has, as the braced list
  // needs one element type. The second value has both flags set: the flutter text must win over
  // the fibrillation one.
  for (const int options : {+StatusAtrialFlutter, StatusAtrialFlutter | StatusAtrialFibrillation}) {
    // The state is set up anew for each pass. The test does not empty lines7 itself, so lines left
    // over from the first pass would make the second comparison fail.
    m_->Filldiagn(&ProgramStringTable(), 1);
    m_->options = options;
    m_->meanRR = 800;
    m_->twaStatus = 0;
    EXPECT_EQ(m_->Diagnosis_8_1(), 1);
    EXPECT_EQ(
        m_->lines7,
        (Lines{"\x07"
               "АНАЛИЗ АЛЬТЕРНАЦИИ ЗУБЦА Т",
               kConclusion,
               "- невозможно провести анализ альтернации зубца Т:   трепетание предсердий.", " ",
               "\x07"
               "АНАЛИЗ ТУРБУЛЕНТНОСТИ СЕРДЕЧНОГО РИТМА",
               " ", kConclusion,
               "- невозможно провести анализ турбулентности сердечного ритма:   трепетание "
               "предсердий."}));
    EXPECT_TRUE(m_->lines8.empty());
    EXPECT_EQ(m_->twaStatus, 0);  // AlternationT did not run
    // 60000 / 800 = 75. The heart rate is stored in both data blocks even though the analyses are
    // refused.
    EXPECT_EQ(entry_->data7.HR7, 75);
    EXPECT_EQ(entry_->data8.HR8, 75);
  }
}

// With fibrillation alone the alternans step still runs; on the flat trace it ends with the
// refusal for low T waves. The turbulence analysis is then refused and nothing is written to
// lines8.
TEST_P(Conclusion1, FibrillationStopsAfterTheAlternans) {
  m_->options = StatusAtrialFibrillation;
  m_->meanRR = 800;
  EXPECT_EQ(m_->Diagnosis_8_1(), 1);
  // The turbulence part has no blank line between its title and the conclusion heading, unlike the
  // one written for flutter.
  EXPECT_EQ(
      m_->lines7,
      (Lines{"\x07"
             "АНАЛИЗ АЛЬТЕРНАЦИИ ЗУБЦА Т",
             kConclusion,
             "- невозможно провести анализ альтернации зубца Т: низкоамплитудные зубцы Т.", " ",
             "\x07"
             "АНАЛИЗ ТУРБУЛЕНТНОСТИ СЕРДЕЧНОГО РИТМА",
             kConclusion,
             "- невозможно провести анализ турбулентности сердечного ритма:   фибрилляция "
             "предсердий."}));
  EXPECT_TRUE(m_->lines8.empty());
}

TEST_P(Conclusion1, EverySectionWithNothingMeasured) {
  m_->meanRR = 800;
  m_->dcValue = m_->acValue = static_cast<float>(z8::NotDefinedF);
  // Copied into a string before the diagnosis runs, since the returned pointer may not outlive a
  // later setlocale call.
  const std::string localeBefore = std::setlocale(LC_ALL, nullptr);
  const std::string globalBefore = std::locale().name();
  EXPECT_EQ(m_->Diagnosis_8_1(), 1);
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), localeBefore);  // the rules change no global state
  EXPECT_EQ(std::locale().name(), globalBefore);
  // Alternans title (1), its conclusion heading and refusal (2), a blank line and the turbulence
  // title (2), its conclusion heading and refusal (2), and the capacity section without verdicts
  // (9).
  EXPECT_EQ(m_->lines7.size(), 1u + 2 + 2 + 2 + 9);
  EXPECT_EQ(m_->lines7[6],
            "- подходящих участков ЭКГ для анализа турбулентности сердечного ритма нет.");
  EXPECT_EQ(m_->lines7.back(), kConclusion);  // no capacity verdict
  ASSERT_EQ(m_->lines8.size(), 13u);
  EXPECT_EQ(m_->lines8[4], "- коэффициент вариации PR-интервалов:   не определен.");
  EXPECT_EQ(m_->lines8[11], "- индекс Пуанкаре:                     не определен.");
  // Values that were not measured are stored as sentinels; the event count too is NotDefined and
  // not 0.
  EXPECT_EQ(entry_->data8.VAR_PR, NotDefined);
  EXPECT_EQ(entry_->data8.POINCARE, z8::NotDefinedF);
  EXPECT_EQ(entry_->data7.T_ONSET, z8::NotDefinedF);
  EXPECT_EQ(entry_->data7.hrtCount, NotDefined);
}

// The program's Russian phrases with the decimal separator `separator` (none
// when empty, as in a module made before the separator was a phrase).
class RussianWithSeparator : public StringModule {
 public:
  explicit RussianWithSeparator(std::string separator) : separator_(std::move(separator)) {}
  // Only the separator's id is answered here, and every other id is passed on to the program's
  // table, so the modules in the test differ in nothing but the separator.
  std::string Text(int id) const override {
    return id == TMeasZ8::kDecimalSeparator1 ? separator_ : ProgramStringTable().Text(id);
  }

 private:
  std::string separator_;
};

// Every number the rules write takes the separator of the module the phrases
// came from (a comma in the program's Russian table), whatever the process
// locale; "." where the module has none. The phrases' own numbers stay as the
// table has them.
TEST_P(Conclusion1, EveryWrittenNumberTakesTheModulesSeparator) {
  // Named objects, because the table below keeps their addresses while the loop runs.
  const RussianWithSeparator point("."), none("");
  const std::pair<const StringModule*, std::string> modules[] = {
      {&ProgramStringTable(), ","}, {&point, "."}, {&none, "."}};
  for (const auto& [module, separator] : modules) {
    SCOPED_TRACE(separator);
    // Changes the phrase module of the same measuring object. The writers below then append to
    // lines7 and lines8, and the expected lines are searched for wherever they stand.
    m_->Filldiagn(module, 1);
    m_->twaStatus = 4;
    m_->writeAlternansSection(52, 20, 12.25f, 87.75f);
    EntryData7& d7 = entry_->data7;
    d7.T_ONSET = -1.25;
    // 3.05f lies slightly below 3.05 in binary and is still expected as 3,1; likewise 0.145f
    // further down is expected as 0,15. Rounding the exact binary value would give 3,0 and 0,14.
    d7.T_SLOPE = 3.05f;
    d7.hrtCount = 3;
    m_->writeTurbulenceSection(1);
    m_->dcValue = 13.25f;
    m_->acValue = -4.75f;
    m_->writeCapacitySection();
    m_->prVarPercent = 5;
    m_->poincareIndex = 0.145f;
    m_->writePrSections();
    // '#' stands for the separator.
    const std::pair<const Lines*, std::string> written[] = {
        {&m_->lines7, "- патологическая TWA:       12#3 %,  средняя амплитуда -  52 мкВ."},
        {&m_->lines7, "- непатологическая TWA:   87#8 %,  средняя амплитуда -  20 мкВ."},
        {&m_->lines7, "- наклон турбулентности (ТS):      > 2#5 мс/RR."},
        {&m_->lines7, "- начальная турбулентность (ТО):  -1#3 %."},
        {&m_->lines7, "- наклон турбулентности (ТS):      3#1 мс/RR."},
        {&m_->lines7, "- торможение ритма:  13#3 мс."},
        {&m_->lines7, "- ускорение ритма:     4#8 мс."},
        {&m_->lines8, "- индекс Пуанкаре:                      0#15."},
        // A phrase's own number.
        {&m_->lines8, "- индекс Пуанкаре от 0,3 до 0,6."},
    };
    // The pair is copied on purpose: the placeholder in `line` is replaced for the current module,
    // while the table stays as it is.
    for (auto [lines, line] : written) {
      // A line without '#' goes through unchanged, so the phrase with its own 0,3 and 0,6 must be
      // found under every module, also where the separator is a point.
      if (const std::size_t at = line.find('#'); at != std::string::npos) line.replace(at, 1, separator);
      EXPECT_NE(std::find(lines->begin(), lines->end(), line), lines->end()) << line;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, Conclusion1,
                         ::testing::Values(Locale::Classic, Locale::DecimalComma),
                         [](const ::testing::TestParamInfo<Locale>& info) {
                           // The name becomes part of the test's name, where only letters, digits
                           // and underscores are allowed.
                           return info.param == Locale::Classic ? std::string("Classic")
                                                                : std::string("DecimalComma");
                         });

}  // namespace
