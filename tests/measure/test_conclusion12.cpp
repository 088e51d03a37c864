// P-wave diagnostics, the MVP score and the 12-lead conclusion texts: tables of
// member values for every threshold, and whole conclusions compared byte for byte
// with texts written out here from the phrase table's wording.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "measure/measz8.h"
#include "resources/stringtable.h"
#include "tests/measure/measfixture.h"

namespace {

namespace fs = std::filesystem;
using series = TMeasZ8::series;

// ---- expected texts ---------------------------------------------------------------

const std::vector<std::string> kPacemaker = {
    " ", "ЧСС - 75 уд/мин", " ", "\x07" "КАРДИОСТИМУЛЯТОР!", " ", "Анализ ЭКГ не выполняется.", " ",
};

// With nothing measured a section shows "н/о" and has no verdict line. The QT dispersion is the
// exception: it keeps the verdict of a normal dispersion.
const std::vector<std::string> kVentricularUndefined = {
    "\x07" "АНАЛИЗ ДИСПЕРСИИ ИНТЕРВАЛОВ QT",
    "Норма:               - дисперсия интервалов QT не выше 70 мс.",
    "Результаты:        - дисперсия интервалов QT средняя:   н/о",
    "Заключение:       - непатологическая дисперсия интервалов QT.",
    " ",
    "\x07" "АНАЛИЗ ДИСПЕРСИИ ИНТЕРВАЛОВ JT",
    "Норма:               - дисперсия интервала JT не выше 55 мс.",
    "Результаты:        - дисперсия интервала JT средняя:   н/о",
    " ",
    "\x07" "АНАЛИЗ ФРАГМЕНТАЦИИ КОМПЛЕКСОВ QRS",
    "Результаты:        - фрагментация QRS  н/о",
    " ",
    "\x07" "АНАЛИЗ ПРОСТРАНСТВЕННОГО УГЛА QRS-T",
    "Норма:               - пространственный угол QRS-T не больше 105°",
    "Результаты:        - пространственный угол QRS-T:   н/о",
    " ",
    "\x07" "АНАЛИЗ СИНДРОМА УДЛИНЕННОГО ИНТЕРВАЛА QT",
    "Норма:               - QT корригированный: 330-450 мс (мужчины) и 340-460 мс (женщины)",
    "Результаты:        - длительность интервала QT средняя:   н/о",
    " ",
    "\x07" "АНАЛИЗ ДИСПЕРСИИ ДЛИТЕЛЬНОСТИ КОМПЛЕКСА QRS",
    "Норма:               - дисперсия длительности комплекса QRS не выше 40 мс.",
    "Результаты:        - дисперсия длительности комплекса QRS:   н/о",
    " ",
    "\x07" "АНАЛИЗ ДИСПЕРСИИ РЕПОЛЯРИЗАЦИИ Тpeak-Tend",
    "Норма:               - дисперсия реполяризации Тpeak-Tend меньше 103 мс",
    "Результаты:        - дисперсия реполяризации Тpeak-Tend:   н/о",
};

// The texts for the values built in TypicalMeasurementGivesItsTextsAndValues, where the numbers
// are derived. Once a territory is found, the fragmentation section has a conclusion line and no
// result line.
const std::vector<std::string> kVentricularTypical = {
    "\x07" "АНАЛИЗ ДИСПЕРСИИ ИНТЕРВАЛОВ QT",
    "Норма:               - дисперсия интервалов QT не выше 70 мс.",
    "Результаты:        - дисперсия интервалов QT средняя:  45 мс.",
    "Заключение:       - непатологическая дисперсия интервалов QT.",
    " ",
    "\x07" "АНАЛИЗ ДИСПЕРСИИ ИНТЕРВАЛОВ JT",
    "Норма:               - дисперсия интервала JT не выше 55 мс.",
    "Результаты:        - дисперсия интервала JT средняя:  36 мс.",
    "Заключение:       - непатологическая дисперсия интервалов JT.",
    " ",
    "\x07" "АНАЛИЗ ФРАГМЕНТАЦИИ КОМПЛЕКСОВ QRS",
    "Заключение:       - fQRS в бвссейне огибающей ветви левой КА.  ",
    " ",
    "\x07" "АНАЛИЗ ПРОСТРАНСТВЕННОГО УГЛА QRS-T",
    "Норма:               - пространственный угол QRS-T не больше 105°",
    "Результаты:        - пространственный угол QRS-T:    53°",
    "Заключение:       - процессы де- и реполяризации согласованы.",
    " ",
    "\x07" "АНАЛИЗ СИНДРОМА УДЛИНЕННОГО ИНТЕРВАЛА QT",
    "Норма:               - QT корригированный: 330-450 мс (мужчины) и 340-460 мс (женщины)",
    "Результаты:        - длительность интервала QT средняя:  474 мс",
    "Заключение:       - синдром удлиненного QT.",
    " ",
    "\x07" "АНАЛИЗ ДИСПЕРСИИ ДЛИТЕЛЬНОСТИ КОМПЛЕКСА QRS",
    "Норма:               - дисперсия длительности комплекса QRS не выше 40 мс.",
    "Результаты:        - дисперсия длительности комплекса QRS:  9 мс",
    "Заключение:       - непатологическая дисперсия длительности комплекса QRS.",
    " ",
    "\x07" "АНАЛИЗ ДИСПЕРСИИ РЕПОЛЯРИЗАЦИИ Тpeak-Tend",
    "Норма:               - дисперсия реполяризации Тpeak-Tend меньше 103 мс",
    "Результаты:        - дисперсия реполяризации Тpeak-Tend:  133 мс",
    "Заключение:       - электрическая нестабильность",
};

// Values at or just past the limits, as set in VentricularSectionsAtTheirLimits. Two territories
// give two conclusion lines under one title, and a Tpeak-Tend of 103 still counts as stable.
const std::vector<std::string> kVentricularEdgeCase = {
    "\x07" "АНАЛИЗ ДИСПЕРСИИ ИНТЕРВАЛОВ QT",
    "Норма:               - дисперсия интервалов QT не выше 70 мс.",
    "Результаты:        - дисперсия интервалов QT средняя:  45 мс.",
    "Заключение:       - непатологическая дисперсия интервалов QT.",
    " ",
    "\x07" "АНАЛИЗ ДИСПЕРСИИ ИНТЕРВАЛОВ JT",
    "Норма:               - дисперсия интервала JT не выше 55 мс.",
    "Результаты:        - дисперсия интервала JT средняя:  60 мс.",
    "Заключение:       - патологическая дисперсия интервалов JT.",
    " ",
    "\x07" "АНАЛИЗ ФРАГМЕНТАЦИИ КОМПЛЕКСОВ QRS",
    "Заключение:       - fQRS в бассейне передней нисходящей ветви КА.",
    "Заключение:       - fQRS в бвссейне правой КА.",
    " ",
    "\x07" "АНАЛИЗ ПРОСТРАНСТВЕННОГО УГЛА QRS-T",
    "Норма:               - пространственный угол QRS-T не больше 105°",
    "Результаты:        - пространственный угол QRS-T:   106°",
    "Заключение:       - нарушена взаимосвязь процессов де- и реполяризации миокарда.",
    " ",
    "\x07" "АНАЛИЗ СИНДРОМА УДЛИНЕННОГО ИНТЕРВАЛА QT",
    "Норма:               - QT корригированный: 330-450 мс (мужчины) и 340-460 мс (женщины)",
    "Результаты:        - длительность интервала QT средняя:  451 мс",
    "Заключение:       - синдром удлиненного QT.",
    " ",
    "\x07" "АНАЛИЗ ДИСПЕРСИИ ДЛИТЕЛЬНОСТИ КОМПЛЕКСА QRS",
    "Норма:               - дисперсия длительности комплекса QRS не выше 40 мс.",
    "Результаты:        - дисперсия длительности комплекса QRS:  41 мс",
    "Заключение:       - патологическая дисперсия длительности комплекса QRS.",
    " ",
    "\x07" "АНАЛИЗ ДИСПЕРСИИ РЕПОЛЯРИЗАЦИИ Тpeak-Tend",
    "Норма:               - дисперсия реполяризации Тpeak-Tend меньше 103 мс",
    "Результаты:        - дисперсия реполяризации Тpeak-Tend:  103 мс",
    "Заключение:       - электрическая стабильность",
};

const std::vector<std::string> kAtrialUndefined = {
    "\x07" "АНАЛИЗ АМПЛИТУДЫ Р-ВОЛНЫ",
    "Норма:               - амплитуда Р в отведении I больше 0,1 мВ",
    "Результаты:        - амплитуда Р в отведении I:   н/о",
    " ",
    "Норма:               - амплитуда Р в отведении II больше 0,1 мВ",
    "Результаты:        - амплитуда Р в отведении II:   н/о",
    " ",
    "\x07" "МЕЖПРЕДСЕРДНАЯ БЛОКАДА",
    "Заключение:        - межпредсердной блокады не обнаружено.",
    " ",
    "\x07" "АНАЛИЗ ДИСПЕРСИИ ДЛИТЕЛЬНОСТИ Р_ВОЛНЫ",
    "Норма:               - дисперсия длительности Р-волны не выше 46 мс.",
    "Результаты:        - дисперсия длительности Р-волны:   н/о",
    " ",
    "\x07" "АНАЛИЗ КОНЕЧНОЙ ЧАСТИ Р-ВОЛНЫ",
    "Норма:               - площадь конечной части бифазной Р волны в отв. V1 меньше 4 мВ*мс",
    "Результаты:        - P волна монофазная. Показатель не может быть определен.",
    "Заключение:       - нормальная терминальная часть Р-волны.",
    " ",
    "\x07" "АНАЛИЗ ЭЛЕКТРИЧЕСКОЙ ОСИ Р-ВОЛНЫ",
    "Заключение:       - электрическая ось Р волны не определена.",
    " ",
    "\x07" "АНАЛИЗ PR-ИНТЕРВАЛА",
    "Норма:               - длительность интервала PR 120 - 200 мс.",
    "Результаты:        - длительность интервала PR:   н/о",
    " ",
    "\x07" "ИНДЕКС MVP (МОРФОЛОГИЯ-ВОЛЬТАЖ-ДЛИТЕЛЬНОСТЬ)",
    "Результаты:        - индекс MVP равен 2 (балл)",
    "Заключение:       - низкая вероятность фибрилляции предсердий",
};

const std::vector<std::string> kAtrialTypical = {
    "\x07" "АНАЛИЗ АМПЛИТУДЫ Р-ВОЛНЫ",
    "Норма:               - амплитуда Р в отведении I больше 0,1 мВ",
    "Результаты:        - амплитуда Р в отведении I:  0,15 мВ.",
    "Заключение:       - нормальная амплитуда Р в отведении I",
    " ",
    "Норма:               - амплитуда Р в отведении II больше 0,1 мВ",
    "Результаты:        - амплитуда Р в отведении II:  0,12 мВ.",
    "Заключение:       - нормальная амплитуда Р в отведении II",
    " ",
    "\x07" "МЕЖПРЕДСЕРДНАЯ БЛОКАДА",
    "Результаты:        - бифазная Р-волна в III или avf отведении длительностью больше 120 мс а во II отведении конечный компонент Р изофазный",
    "Заключение:       - атипичная далеко зашедшая межпредсердная блокада 1-го типа.",
    " ",
    "\x07" "АНАЛИЗ ДИСПЕРСИИ ДЛИТЕЛЬНОСТИ Р_ВОЛНЫ",
    "Норма:               - дисперсия длительности Р-волны не выше 46 мс.",
    "Результаты:        - дисперсия длительности Р-волны:  20 мс.",
    "Заключение:       - нормальная дисперсия длительности Р-волны.",
    " ",
    "\x07" "АНАЛИЗ КОНЕЧНОЙ ЧАСТИ Р-ВОЛНЫ",
    "Норма:               - площадь конечной части бифазной Р волны в отв. V1 меньше 4 мВ*мс",
    "Результаты:        - площадь конечной части бифазной Р волны в отв. V1:  2,4 мВ*мс.",
    "Заключение:       - нормальная терминальная часть Р-волны.",
    " ",
    "\x07" "АНАЛИЗ ЭЛЕКТРИЧЕСКОЙ ОСИ Р-ВОЛНЫ",
    "Заключение:       - нормальная электрическая ось Р-волны.",
    " ",
    "\x07" "АНАЛИЗ PR-ИНТЕРВАЛА",
    "Норма:               - длительность интервала PR 120 - 200 мс.",
    "Результаты:        - длительность интервала PR:  160 мс.",
    "Заключение:       - нормальный интервал PR.",
    " ",
    "\x07" "ИНДЕКС MVP (МОРФОЛОГИЯ-ВОЛЬТАЖ-ДЛИТЕЛЬНОСТЬ)",
    "Результаты:        - индекс MVP равен 1 (балл)",
    "Заключение:       - низкая вероятность фибрилляции предсердий",
};

const std::vector<std::string> kAtrialEdgeCase = {
    "\x07" "АНАЛИЗ АМПЛИТУДЫ Р-ВОЛНЫ",
    "Норма:               - амплитуда Р в отведении I больше 0,1 мВ",
    "Результаты:        - амплитуда Р в отведении I:  0,15 мВ.",
    "Заключение:       - нормальная амплитуда Р в отведении I",
    " ",
    "Норма:               - амплитуда Р в отведении II больше 0,1 мВ",
    "Результаты:        - амплитуда Р в отведении II:  0,09 мВ.",
    "Заключение:       - низкая амплитуда Р в отведении II",
    " ",
    "\x07" "МЕЖПРЕДСЕРДНАЯ БЛОКАДА",
    "Заключение:        - межпредсердной блокады не обнаружено.",
    " ",
    "\x07" "АНАЛИЗ ДИСПЕРСИИ ДЛИТЕЛЬНОСТИ Р_ВОЛНЫ",
    "Норма:               - дисперсия длительности Р-волны не выше 46 мс.",
    "Результаты:        - дисперсия длительности Р-волны:  47 мс.",
    "Заключение:       - высокая дисперсия длительности Р-волны.",
    " ",
    "\x07" "АНАЛИЗ КОНЕЧНОЙ ЧАСТИ Р-ВОЛНЫ",
    "Норма:               - площадь конечной части бифазной Р волны в отв. V1 меньше 4 мВ*мс",
    "Результаты:        - площадь конечной части бифазной Р волны в отв. V1:  4,01 мВ*мс.",
    "Заключение:       - патологическая терминальная часть Р-волны.",
    " ",
    "\x07" "АНАЛИЗ ЭЛЕКТРИЧЕСКОЙ ОСИ Р-ВОЛНЫ",
    "Заключение:       - отклонение влево электрической оси Р-волны.",
    " ",
    "\x07" "АНАЛИЗ PR-ИНТЕРВАЛА",
    "Норма:               - длительность интервала PR 120 - 200 мс.",
    "Результаты:        - длительность интервала PR:  201 мс.",
    "Заключение:       - патологический интервал PR.",
    " ",
    "\x07" "ИНДЕКС MVP (МОРФОЛОГИЯ-ВОЛЬТАЖ-ДЛИТЕЛЬНОСТЬ)",
    "Результаты:        - индекс MVP равен 1 (балл)",
    "Заключение:       - низкая вероятность фибрилляции предсердий",
};
// The program's Russian phrases with the decimal separator `separator` (none
// when empty, as in a module made before the separator was a phrase).
class RussianWithSeparator : public StringModule {
 public:
  explicit RussianWithSeparator(std::string separator) : separator_(std::move(separator)) {}
  // The 12-lead rules ask for the separator under an id of their own, kDecimalSeparator12; all
  // other phrases come from the program's table.
  std::string Text(int id) const override {
    return id == TMeasZ8::kDecimalSeparator12 ? separator_ : ProgramStringTable().Text(id);
  }

 private:
  std::string separator_;
};

// Unlike in the single-lead conclusion, heading and statement share a line here, so these are
// prefixes of lines. Their trailing blanks count in the comparison.
const char* const kResult = "Результаты:        ";
const char* const kVerdict = "Заключение:       ";

// Holds one 12-lead entry and a measuring object that Reset() replaces between table rows. The
// tests fill the member arrays as an analysis would have left them, then call Diagnostics_P, a
// section writer or the whole Diagnosis_8_12.
class Conclusion12Test : public ::testing::Test {
 protected:
  void SetUp() override {
    entry_ = b_.AddEntry12(10000);
    Reset();
  }
  // Only the measuring object is new. The entry keeps the data7 and data8 values of earlier cases,
  // so a test that depends on one of them has to set it itself.
  void Reset() {
    m_ = std::make_unique<TMeasZ8>(*b_.exam, 0);
    m_->Filldiagn(&ProgramStringTable(), 0);
    // No signal analysis runs before most of the tests, so the leads are marked valid by hand.
    for (auto& v : m_->leadValid) v = 1;
    // An RR interval of 800 ms is 75 beats a minute.
    m_->meanRR = 800;
  }
  // P phases of the averaged complex of lead k.
  void P(int k, int a1, int t1, int a2 = 0, int t2 = 0) {
    // Each lead has two neighbouring rows, 2k for the first phase and 2k + 1 for the second.
    // Column 0 belongs to the averaged complex and the columns from 1 on to the single beats. For
    // V1 (k = 6) the second phase is row 13. Amplitude and duration 0 mean that there is no such
    // phase.
    m_->pPhaseAmp[2 * k][0] = a1;
    m_->pPhaseDur[2 * k][0] = t1;
    m_->pPhaseAmp[2 * k + 1][0] = a2;
    m_->pPhaseDur[2 * k + 1][0] = t2;
  }
  std::string Phrase(int id) const { return ProgramStringTable().Text(id); }
  // The verdict line of the section that starts with heading `id`; empty without one.
  static std::string VerdictOf(const std::vector<std::string>& lines, const std::string& heading) {
    // Walks the lines with a flag that is set at the title and ends the search at the next blank
    // line, so a verdict of a later section is never returned. Only the first verdict is seen,
    // also where a section has two.
    bool in = false;
    for (const auto& l : lines) {
      if (l == heading) in = true;
      else if (in && l == " ") return {};
      else if (in && l.rfind(kVerdict, 0) == 0) return l.substr(std::string(kVerdict).size());
    }
    return {};
  }
  // The same walk for the result line, but the line is returned whole, so callers compare it with
  // kResult + phrase + number. In the P amplitude section this is the line of lead I.
  static std::string ResultOf(const std::vector<std::string>& lines, const std::string& heading) {
    bool in = false;
    for (const auto& l : lines) {
      if (l == heading) in = true;
      else if (in && l == " ") return {};
      else if (in && l.rfind(kResult, 0) == 0) return l;
    }
    return {};
  }
  z8test::ExamBuilder b_;
  ExaminationEntry* entry_ = nullptr;
  // Declared after b_ so that it is destroyed first; it was built on the examination in b_.
  std::unique_ptr<TMeasZ8> m_;
};

// ---- P-wave diagnostics --------------------------------------------------------------

struct PLead {
  // The P wave of lead k as the arguments of P(): amplitude and duration of the first phase, then
  // of the second. The leads are numbered I, II, III, aVR, aVL, aVF from 0 to 5 and V1 to V6 from
  // 6 to 11.
  int k, a1, t1, a2 = 0, t2 = 0;
};

// The numbers the atrial rules write take the separator of the module the
// phrases came from (a comma in the program's Russian table; "." where the
// module has none), rounded as the archive's list rounds them.
TEST_F(Conclusion12Test, WrittenNumbersTakeTheModulesSeparator) {
  struct Case {
    int amplitude;
    float force;
    const char* amplitudeText;  // '#' stands for the separator
    const char* forceText;
  };
  // The amplitude is divided by 1000 to give mV and written without trailing zeros: 109 gives
  // 0,109 and 1000 gives just 1, where no separator appears at all.
  const Case cases[] = {{109, 4.01f, "0#109 мВ.", "4#01 мВ*мс."},
                        {145, -40.05f, "0#145 мВ.", "-40#05 мВ*мс."},
                        {1000, 2.5f, "1 мВ.", "2#5 мВ*мс."}};
  const RussianWithSeparator point("."), none("");
  const std::pair<const StringModule*, std::string> modules[] = {
      {&ProgramStringTable(), ","}, {&point, "."}, {&none, "."}};
  // Takes the text by value, since it is edited. A text without '#', such as that for 1000, comes
  // back unchanged.
  auto with = [](std::string text, const std::string& separator) {
    if (const std::size_t at = text.find('#'); at != std::string::npos) text.replace(at, 1, separator);
    return text;
  };
  for (const auto& [module, separator] : modules) {
    for (const Case& c : cases) {
      SCOPED_TRACE(separator + " " + c.forceText);
      Reset();
      // Has to follow Reset(), which loads the program's own table into the new object; the module
      // under test then takes its place.
      m_->Filldiagn(module, 0);
      P(0, c.amplitude, 60);
      m_->ptfV1 = c.force;
      m_->writeAtrialSections();
      // Phrase() reads the program's table for every module, which works because the modules
      // differ only in the separator.
      EXPECT_EQ(ResultOf(m_->lines8, Phrase(1046)), kResult + Phrase(1091) + with(c.amplitudeText, separator));
      EXPECT_EQ(ResultOf(m_->lines8, Phrase(1069)), kResult + Phrase(1071) + with(c.forceText, separator));
    }
  }
}

// The rules look at the inferior leads II, III and aVF (1, 2 and 5). The length of a P wave is the
// sum of its phases, so 60 + 60 counts as 120. Three leads of exactly 120 give code 1 with two
// phases each and code 2 with one phase each, while a mixture falls through to the later rules and
// gives 4.
TEST_F(Conclusion12Test, InteratrialBlockCodes) {
  struct Case {
    const char* name;
    std::vector<PLead> leads;
    int code;
  } const cases[] = {
      {"120 in II, III, aVF, two phases each", {{1, 50, 60, 40, 60}, {2, 50, 60, 40, 60}, {5, 50, 60, 40, 60}}, 1},
      {"120 in II, III, aVF, one phase each", {{1, 50, 120}, {2, 50, 120}, {5, 50, 120}}, 2},
      {"mixed phases go on to the table", {{1, 50, 60, 40, 60}, {2, 50, 120}, {5, 50, 120}}, 4},
      {"long notched P in two leads", {{1, 50, 80, 40, 70}, {2, 50, 80, 40, 70}, {5, 50, 100}}, 6},
      {"long two-phase P in two leads", {{1, 50, 80, -40, 50}, {2, 50, 80, -40, 50}, {5, 50, 100}}, 3},
      {"160 in one inferior lead", {{1, 50, 100}, {2, 50, 160}, {5, 50, 100}}, 6},
      {"II long positive-negative, III negative end", {{1, 50, 70, -30, 60}, {2, 0, 50, -20, 50}, {5, 30, 90}}, 7},
      {"II long notched, aVF two phases", {{1, 50, 70, 40, 60}, {2, 30, 90}, {5, 30, 50, 20, 50}}, 8},
      {"two phases in III and aVF", {{1, 50, 100}, {2, 30, 60, 20, 50}, {5, 30, 50, -20, 50}}, 9},
      {"short, positive, all with a second amplitude", {{1, 30, 50, 20, 40}, {2, 30, 60, 10, 0}, {5, 30, 60, 20, 40}}, 5},
      {"short single-phase P", {{1, 50, 100}, {2, 50, 100}, {5, 50, 100}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case; otherwise phases of leads that the next case does not mention
    // would still count.
    Reset();
    for (const auto& l : c.leads) P(l.k, l.a1, l.t1, l.a2, l.t2);
    m_->Diagnostics_P();
    EXPECT_EQ(m_->iabCode, c.code);
  }
}

TEST_F(Conclusion12Test, PAmplitudeClass) {
  // A value that is no class. If it is still there after Diagnostics_P, the rule has deliberately
  // written nothing.
  constexpr int kUnwritten = 5;
  struct Case {
    PLead lead;
    int klass;
  } const cases[] = {
      {{0, 150, 60, 40, 40}, 1},   {{0, 100, 60, 40, 40}, 0},     {{0, 40, 60, 101, 40}, 1},
      {{0, 40, 60, 100, 40}, 0},   {{0, 80, 60, 80, 40}, kUnwritten},  // equal phases
      {{0, -20, 60, -10, 40}, kUnwritten},                          // neither phase positive
      {{0, 101, 100}, 1},          {{0, 100, 100}, 0},            {{0, 0, 0}, NotDefined},
      {{1, 101, 100}, 1},          {{1, 90, 100}, 0},             {{1, 90, 100, 0, NotDefined}, NotDefined},
  };
  // The larger phase is judged when it is positive, and only above 100: 101 in either phase gives
  // 1 and 100 gives 0. Equal phases, or two negative ones, leave the member untouched. No P wave
  // at all, or an undefined second duration, gives NotDefined.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "lead " << c.lead.k << " A1 " << c.lead.a1 << " A2 " << c.lead.a2);
    Reset();
    // Set after Reset(), which would drop the marker together with the old object.
    m_->pHighI = m_->pHighII = kUnwritten;
    P(c.lead.k, c.lead.a1, c.lead.t1, c.lead.a2, c.lead.t2);
    m_->Diagnostics_P();
    // Lead 0 is judged in pHighI and lead 1 in pHighII.
    EXPECT_EQ(c.lead.k == 0 ? m_->pHighI : m_->pHighII, c.klass);
  }
}

// The longest and the shortest P are left out before the difference is taken. In the first case
// 130 and 80 go and 120 - 90 = 30 remains; in the second 140 and 100 go and 130 - 110 = 20
// remains. Five measured leads are enough, four are not.
TEST_F(Conclusion12Test, PDispersionCountsMeasuredPWavesOnly) {
  struct Case {
    const char* name;
    std::vector<int> durations;  // leads 0.. ; 0 = no P measured
    int expected;
  } const cases[] = {
      {"twelve leads", {100, 110, 120, 90, 95, 105, 130, 100, 100, 100, 100, 80}, 120 - 90},
      {"leads without P are no short P", {100, 110, 120, 130, 140, 0, 0, 0, 0, 0, 0, 0}, 130 - 110},
      {"four measured leads", {100, 110, 120, 130, 0, 0, 0, 0, 0, 0, 0, 0}, NotDefined},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // A duration of 0 comes with an amplitude of 0, so that the lead has no P wave at all and is
    // not taken for a very short one.
    for (int k = 0; k < 12; ++k) P(k, c.durations[k] ? 50 : 0, c.durations[k]);
    m_->Diagnostics_P();
    EXPECT_EQ(m_->pDispersion, c.expected);
  }
}

TEST_F(Conclusion12Test, TerminalForceInV1) {
  m_->beatCount = 4;  // beats 1..3 are looked at; more than 4 / 3 = 1 must show a terminal phase
  P(6, 50, 60);       // single-phase P in V1
  m_->Diagnostics_P();
  // Without a second phase the force is 0 and not undefined; the writer turns that into the line
  // for a monophasic P.
  EXPECT_FLOAT_EQ(m_->ptfV1, 0.0f);
  P(6, 50, 60, -60, 40);
  m_->Diagnostics_P();
  EXPECT_FLOAT_EQ(m_->ptfV1, 2.4f);  // 40 x 60 x 0.001
  // Beats 1 and 2 carry terminal phases: their mean duration x amplitude counts.
  for (const int b : {1, 2}) {
    // Row 13 is the second phase of V1, 2 * 6 + 1, and b is the column of the beat.
    m_->pPhaseDur[13][b] = 50;
    m_->pPhaseAmp[13][b] = b == 1 ? -60 : -80;
  }
  m_->Diagnostics_P();
  // (3000 + 4000) / 2 * 0.001 = 3.5. The amplitudes are negative, but the force is positive. Once
  // enough beats count, the averaged complex with its 2.4 is no longer used.
  EXPECT_FLOAT_EQ(m_->ptfV1, 0.001f * (50 * 60 + 50 * 80) / 2);
  m_->pPhaseDur[13][2] = 0;  // one beat: too few, back to the averaged complex
  m_->Diagnostics_P();
  EXPECT_FLOAT_EQ(m_->ptfV1, 2.4f);
}

// Every number of the 12-lead conclusion as printed: "%d" for the intervals and
// dispersions, "%4.0f" for the angle, "%g" for the P amplitude in mV and the
// terminal force in mV*ms, each followed by its unit.
TEST_F(Conclusion12Test, NumbersInTheirFormatsAndUnits) {
  // `set` changes the one value under test, and `shown` is the rest of the line after the result
  // phrase, with padding, separator and unit.
  struct Case {
    const char* what;
    int heading, result;  // the section's heading and result phrases
    std::function<void(TMeasZ8&, EntryData7&)> set;
    std::string shown;  // what follows the result phrase
  };
  // An amplitude of -1 makes each product equal to the duration, so the mean is easy to follow:
  // 11002 / 3 * 0.001 = 3.66733, shown as 3,667, and 7000 / 2 * 0.001 = 3.5.
  auto terminalForceOfBeats = [](TMeasZ8& m, std::initializer_list<int> durations) {
    // Beats 1..3 with terminal phases of amplitude -1: products 3000, 4000, 4002.
    m.beatCount = 4;
    int b = 1;
    for (const int d : durations) {
      m.pPhaseDur[13][b] = d;
      // b moves on only here, after both arrays have been written for the same beat.
      m.pPhaseAmp[13][b++] = -1;
    }
    // Computes ptfV1 from the beats and so replaces the starting value of 1 set in the loop below.
    m.Diagnostics_P();
  };
  const Case cases[] = {
      {"QT dispersion", 1000, 1003, [](TMeasZ8& m, EntryData7&) { m.dispQT = 71; }, "71 мс."},
      {"JT dispersion", 1015, 1011, [](TMeasZ8& m, EntryData7&) { m.dispJT = 0; }, "0 мс."},
      // The angle is written in the whole degrees the entry stores, truncated.
      {"angle as stored", 1021, 1025, [](TMeasZ8& m, EntryData7&) { m.qrsTAngle = 105.4; }, " 105°"},
      {"angle, a half", 1021, 1025, [](TMeasZ8& m, EntryData7&) { m.qrsTAngle = 52.5; }, "  52°"},
      {"small angle", 1021, 1025, [](TMeasZ8& m, EntryData7&) { m.qrsTAngle = 7.6; }, "   7°"},
      {"wide angle", 1021, 1025, [](TMeasZ8& m, EntryData7&) { m.qrsTAngle = 179.99; }, " 179°"},
      {"QTc", 1033, 1038, [](TMeasZ8&, EntryData7& d7) { d7.QT_T = 451; }, "451 мс"},
      {"QRS dispersion", 1028, 1032, [](TMeasZ8&, EntryData7& d7) { d7.DQRS_T = 41; }, "41 мс"},
      {"Tpeak-Tend", 1039, 1041, [](TMeasZ8&, EntryData7& d7) { d7.DTPTE_T = -3; }, "-3 мс"},
      {"P amplitude", 1046, 1091, [](TMeasZ8& m, EntryData7&) { m.pPhaseAmp[0][0] = 150, m.pPhaseDur[0][0] = 60; },
       "0,15 мВ."},
      {"P amplitude 1 mV", 1046, 1091, [](TMeasZ8& m, EntryData7&) { m.pPhaseAmp[0][0] = 1000, m.pPhaseDur[0][0] = 60; },
       "1 мВ."},
      {"P dispersion", 1066, 1068, [](TMeasZ8& m, EntryData7&) { m.pDispersion = 47; }, "47 мс."},
      {"terminal force", 1069, 1071, [](TMeasZ8& m, EntryData7&) { m.ptfV1 = 4.01f; }, "4,01 мВ*мс."},
      {"terminal force of the beats", 1069, 1071,
       [&](TMeasZ8& m, EntryData7&) { terminalForceOfBeats(m, {3000, 4000, 4002}); }, "3,667 мВ*мс."},
      {"terminal force, beats' half", 1069, 1071,
       [&](TMeasZ8& m, EntryData7&) { terminalForceOfBeats(m, {3000, 4000}); }, "3,5 мВ*мс."},
      {"PR", 1075, 1077, [](TMeasZ8& m, EntryData7&) { m.prAvg = 201; }, "201 мс."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    // Every value gets a defined start so that each section writes a result; the case then
    // overrides its own value. This has to happen before c.set, or the case's value would be lost.
    m_->dispQT = m_->dispJT = 50;
    m_->qrsTAngle = 60;
    m_->pDispersion = m_->prAvg = 150;
    m_->ptfV1 = 1;
    EntryData7& d7 = entry_->data7;
    d7.QT_T = d7.DQRS_T = d7.DTPTE_T = 100;
    d7.FQRS = 0;
    c.set(*m_, d7);
    m_->writeVentricularSections();
    m_->writeAtrialSections();
    // Phrase ids below 1046 are titles of the ventricular part, written to lines7; from 1046 on
    // they belong to the atrial part in lines8.
    const auto& lines = c.heading < 1046 ? m_->lines7 : m_->lines8;
    EXPECT_EQ(ResultOf(lines, Phrase(c.heading)), kResult + Phrase(c.result) + c.shown);
  }
  // The MVP score and the paced heart rate.
  Reset();
  // The new object has no P waves, which gives the 2 points for low voltage.
  m_->writeAtrialSections();
  EXPECT_EQ(ResultOf(m_->lines8, Phrase(1078)), kResult + Phrase(1079) + "2 (балл)");
  Reset();
  m_->options |= StatusPacemaker;
  // 60000 / 857 is 70.01, shown as 70.
  m_->meanRR = 857;
  m_->Diagnosis_8_12(1);
  EXPECT_EQ(m_->lines7[1], Phrase(1026) + "70 уд/мин");
}

// The class depends on the signs in I, II, aVR and aVF. Plus, plus, minus, plus gives 1; plus,
// minus, minus, minus gives 2; minus, plus, plus, plus gives 3. Any other mixture gives 0, also
// when an amplitude is 0, which is neither positive nor negative.
TEST_F(Conclusion12Test, PAxisClass) {
  struct Case {
    int i, ii, avr, avf, code;
  } const cases[] = {
      {50, 60, -40, 30, 1}, {50, -60, -40, -30, 2}, {50, 60, -40, -30, 0},
      {-50, 60, 40, 30, 3}, {50, 60, 40, 30, 0},    {0, 60, -40, 30, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.i << " " << c.ii << " " << c.avr << " " << c.avf);
    Reset();
    P(0, c.i, 80);
    P(1, c.ii, 80);
    P(3, c.avr, 80);
    P(5, c.avf, 80);
    m_->Diagnostics_P();
    EXPECT_EQ(m_->pAxisCode, c.code);
  }
}

TEST_F(Conclusion12Test, PrIntervalFromLeadIIOrTheFirstLeadWithBothOnsets) {
  // All QRS onsets are at 500 and no P onset is defined, so a lead takes part only once the test
  // gives it a P onset.
  for (int k = 0; k < 12; ++k) {
    m_->pOnset[k][0] = NotDefined;
    m_->qrsOnset[k][0] = 500;
  }
  m_->Diagnostics_P();
  EXPECT_EQ(m_->prAvg, NotDefined);
  // Leads 4 and 7 both have a P onset now. The lower lead number wins: 500 - 330 = 170, and not
  // the 200 of lead 7.
  m_->pOnset[4][0] = 330;
  m_->pOnset[7][0] = 300;
  m_->Diagnostics_P();
  EXPECT_EQ(m_->prAvg, 170);
  // Lead II comes before all others when it has both points, although lead 4 could still give 170:
  // 500 - 340 = 160.
  m_->pOnset[1][0] = 340;
  m_->Diagnostics_P();
  EXPECT_EQ(m_->prAvg, 160);
  m_->qrsOnset[1][0] = NotDefined;  // lead II without a QRS onset: no PR of 999999659
  m_->Diagnostics_P();
  EXPECT_EQ(m_->prAvg, 170);
}

// The score adds up three parts. Voltage: 2 points for a low first phase in I (90, or no P), 1 for
// 150, none for 250. Duration: none at exactly 140, 1 for 145, 2 above 160. Morphology: 1 point
// for one long inferior lead, 2 for two or more biphasic ones. The first case is 2 + 1 + 2 = 5.
TEST_F(Conclusion12Test, MvpScore) {
  struct Case {
    const char* name;
    std::vector<PLead> leads;
    int score;
  } const cases[] = {
      {"biphasic 145 in II, III, aVF; low voltage in I",
       {{0, 90, 70, 40, 75}, {1, 50, 70, 40, 75}, {2, 50, 70, 40, 75}, {5, 50, 70, 40, 75}}, 5},
      {"a sum of exactly 140 scores morphology only", {{0, 250, 100}, {1, 50, 70, 40, 70}}, 1},
      {"monophasic 140 scores morphology", {{0, 250, 100}, {2, 50, 140}}, 1},
      {"one biphasic long lead, above 160", {{0, 250, 100}, {5, 50, 100, 40, 61}}, 3},
      {"two biphasic long leads", {{0, 150, 100}, {1, 50, 70, 40, 70}, {2, 50, 80, 40, 70}}, 4},
      {"voltage from the second phase", {{0, 50, 60, -200, 40}}, 0},
      {"no P wave at all", {}, 2},
  };
  // In the fourth case the P wave of aVF lasts 100 + 61 = 161, which gives 2 points for duration
  // and 1 for morphology. In the sixth the second phase of -200 supplies the voltage, so the weak
  // first phase of 50 costs nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    for (const auto& l : c.leads) P(l.k, l.a1, l.t1, l.a2, l.t2);
    // The score is computed straight from the phase arrays, so Diagnostics_P need not run first.
    EXPECT_EQ(m_->mvpScoreOf(), c.score);
  }
}

// ---- conclusion texts -------------------------------------------------------------

TEST_F(Conclusion12Test, PacemakerLinesOnly) {
  struct Case {
    int meanRR;
    std::string rate;
  } const cases[] = {{800, "ЧСС - 75 уд/мин"}, {NotDefined, "ЧСС -  н/о"}, {0, "ЧСС -  н/о"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.meanRR);
    Reset();
    m_->options |= StatusPacemaker;
    // A mean RR that is undefined or 0 gives no rate: "н/о" is written instead of a division by
    // zero or a rate taken from the sentinel.
    m_->meanRR = c.meanRR;
    // Marks two stored results. They must still be there after the call, which shows that a paced
    // record does not overwrite earlier values.
    entry_->data7.DQT_T = 123;
    entry_->data8.P_DISP = 45;
    EXPECT_EQ(m_->Diagnosis_8_12(1), 1);
    std::vector<std::string> expected = kPacemaker;
    // Only the rate line differs between the cases.
    expected[1] = c.rate;
    EXPECT_EQ(m_->lines7, expected);
    EXPECT_EQ(m_->lines8, expected);
    EXPECT_EQ(entry_->data7.DQT_T, 123);
    EXPECT_EQ(entry_->data8.P_DISP, 45);
  }
}

TEST_F(Conclusion12Test, NothingMeasurableGivesUndefinedValuesWithoutVerdicts) {
  m_->beatCount = 3;
  // Clears column 0 of the averaged complex and beats 1 to 3 in every lead, so neither source can
  // supply an interval.
  for (int k = 0; k < 12; ++k)
    for (int i = 0; i <= 3; ++i)
      for (auto* s : {&m_->qrsOnset[k], &m_->qrsEnd[k], &m_->tEnd[k], &m_->pOnset[k], &m_->isoLevel[k]})
        (*s)[i] = NotDefined;
  // A marker for the one field that is written only when a P amplitude was measured; the other
  // fields are overwritten even without a measurement.
  entry_->data8.P_AMP_2 = 555;
  EXPECT_EQ(m_->Diagnosis_8_12(1), 1);
  EXPECT_EQ(m_->lines7, kVentricularUndefined);
  EXPECT_EQ(m_->lines8, kAtrialUndefined);
  const EntryData7& d7 = entry_->data7;
  for (const int v : {d7.QT_T, d7.DQT_T, d7.DJT_T, d7.DTPTE_T, d7.DQRS_T, d7.FQRS, d7.ALPHAQRS_T})
    EXPECT_EQ(v, NotDefined);
  const EntryData8& d8 = entry_->data8;
  EXPECT_EQ(d8.P_AMP_2, 555);  // no P amplitude measured: the earlier value stays
  // Block code, terminal force and axis code have 0 as a regular value for "none", while the
  // dispersion and the PR interval become NotDefined.
  EXPECT_EQ(d8.IAB, 0);
  EXPECT_EQ(d8.P_DISP, NotDefined);
  EXPECT_EQ(d8.P_TFV_V1, 0.0);
  EXPECT_EQ(d8.P_ALPHA, 0);
  EXPECT_EQ(d8.PR_T, NotDefined);
  EXPECT_EQ(d8.MVP_SCORE, 2);
}

TEST_F(Conclusion12Test, TypicalMeasurementGivesItsTextsAndValues) {
  // Averaged complex at 300, beats every 1000 samples: QT 400 + 5k, QRS 90 + k
  // in lead k; T peaks at 400 + 2k; females' QTc limit 460.
  b_.exam->patient.sex = 'F';
  // sqrt(0.81) = 0.9. The lead QTs run from 400 to 455 with a mean of 427.5, taken as 427, and 427
  // / 0.9 = 474.4 is stored as 474, above the limit of 460.
  m_->meanRR = 810;
  m_->beatCount = 3;
  for (int k = 0; k < 12; ++k) {
    for (int i = 0; i <= 3; ++i) {
      // Column 0 gets the averaged complex at 300 and column i the same complex 1000 samples later
      // for each beat, so all beats agree with the average.
      const int on = 1000 * i + 300;
      m_->qrsOnset[k][i] = on;
      m_->qrsEnd[k][i] = on + 90 + k;
      m_->tEnd[k][i] = on + 400 + 5 * k;
      // A P onset 160 samples before the QRS gives the PR interval of 160.
      m_->pOnset[k][i] = on - 160;
    }
    // The T end of the averaged complex is at 700 + 5k, so the distance from peak to end is 100 +
    // 3k. The largest one, 133 in lead 11, is the expected Tpeak-Tend.
    m_->tPeak[k] = 300 + 300 + 2 * k;
    m_->isoLevel[k][0] = 0;
  }
  // R' in I and aVL: circumflex territory.
  m_->qrsWaveAmp[5 * 0 + 3][0] = 60;
  m_->qrsWaveAmp[5 * 4 + 3][0] = 60;
  // QRS (V6, aVF, V2) = (300, 400, 0), T (V5, aVF, V2) = (500, 0, 0): cos 0.6.
  m_->qrsWaveAmp[5 * 11 + 1][0] = 300;
  m_->qrsWaveAmp[5 * 5 + 1][0] = 400;
  // The first T phase of V5; T phases have two rows a lead, like the P phases. The cosine is 300 *
  // 500 / (500 * 500) = 0.6, an angle of 53.13 degrees, stored as 53.
  m_->tPhaseAmp[2 * 10][0] = 500;
  // P waves: durations 80, 100, 110, 90, 95, 105, 110, 100 x 5.
  P(0, 80, 60, 150, 20);
  // Lead II supplies the stored P amplitude of 120. The P waves in III and aVF that follow have
  // two phases and last 60 + 50 = 110 and 55 + 50 = 105, which leads to block code 9.
  P(1, 120, 100);
  P(2, 40, 60, 30, 50);
  P(3, -50, 90);
  P(4, 30, 95);
  P(5, 40, 55, -20, 50);
  // The terminal phase in V1 gives 60 * 40 * 0.001 = 2.4.
  P(6, 50, 70, -60, 40);
  // Fills the remaining chest leads with 100. Without the longest (110) and the shortest (80), the
  // P dispersion is 110 - 90 = 20: only one of the two leads with 110 is left out.
  for (int k = 7; k < 12; ++k) P(k, 40, 100);

  EXPECT_EQ(m_->Diagnosis_8_12(1), 1);
  EXPECT_EQ(m_->lines7, kVentricularTypical);
  EXPECT_EQ(m_->lines8, kAtrialTypical);
  const EntryData7& d7 = entry_->data7;
  EXPECT_EQ(d7.QT_T, 474);  // mean QT 427 / sqrt(0.81)
  // The longest and the shortest lead are left out: 450 - 405 = 45. The JT intervals are 310 + 4k,
  // so 350 - 314 = 36, and the QRS durations are 90 + k, so 100 - 91 = 9.
  EXPECT_EQ(d7.DQT_T, 45);
  EXPECT_EQ(d7.DJT_T, 36);
  EXPECT_EQ(d7.FQRS, 1);
  EXPECT_EQ(d7.ALPHAQRS_T, 53);
  EXPECT_EQ(d7.DQRS_T, 9);
  EXPECT_EQ(d7.DTPTE_T, 133);
  const EntryData8& d8 = entry_->data8;
  EXPECT_EQ(d8.P_AMP_2, 120);
  EXPECT_EQ(d8.IAB, 9);
  EXPECT_EQ(d8.P_DISP, 20);
  // The force is computed as a float, so the stored double equals 2.4f widened and not the double
  // 2.4.
  EXPECT_EQ(d8.P_TFV_V1, static_cast<double>(2.4f));
  EXPECT_EQ(d8.P_ALPHA, 1);
  EXPECT_EQ(d8.PR_T, 160);
  EXPECT_EQ(d8.MVP_SCORE, 1);
  EXPECT_EQ(m_->patientSex, 'F');
}

// The values are put in directly and only the writer runs, so this checks wording and limits apart
// from the measuring.
TEST_F(Conclusion12Test, VentricularSectionsAtTheirLimits) {
  m_->patientSex = 'M';
  m_->dispQT = 45;
  m_->dispJT = 60;
  entry_->data7.FQRS = 1;
  // One flag for each territory: the first and the third are set, and each gets its own conclusion
  // line, in this order.
  m_->fqrsTerritory = {1, 0, 1};
  // Written as 106, the first whole degree past the limit of 105.
  m_->qrsTAngle = 106.4;
  // 451 is one above the upper limit for men; the same value would be normal for a woman.
  entry_->data7.QT_T = 451;
  entry_->data7.DQRS_T = 41;
  entry_->data7.DTPTE_T = 103;
  m_->writeVentricularSections();
  EXPECT_EQ(m_->lines7, kVentricularEdgeCase);
}

// The limits themselves are normal: 70 for the QT, 55 for the JT and 40 for the QRS dispersion,
// 103 for Tpeak-Tend, and a QTc from 330 to 450 for men and from 340 to 460 for women. An
// undefined value gives no verdict, except for the QT dispersion.
TEST_F(Conclusion12Test, VentricularVerdictThresholds) {
  struct Case {
    const char* name;
    int heading;
    std::function<void(TMeasZ8&, EntryData7&)> set;
    int verdict;  // 0: no verdict line
  } const cases[] = {
      {"QT dispersion 70", 1000, [](TMeasZ8& m, EntryData7&) { m.dispQT = 70; }, 1010},
      {"QT dispersion 71", 1000, [](TMeasZ8& m, EntryData7&) { m.dispQT = 71; }, 1009},
      {"QT dispersion undefined", 1000, [](TMeasZ8& m, EntryData7&) { m.dispQT = NotDefined; }, 1010},
      {"JT dispersion 55", 1015, [](TMeasZ8& m, EntryData7&) { m.dispJT = 55; }, 1014},
      {"JT dispersion 56", 1015, [](TMeasZ8& m, EntryData7&) { m.dispJT = 56; }, 1013},
      {"JT dispersion undefined", 1015, [](TMeasZ8& m, EntryData7&) { m.dispJT = NotDefined; }, 0},
      {"man QTc 451", 1033, [](TMeasZ8& m, EntryData7& d) { m.patientSex = 'M'; d.QT_T = 451; }, 1035},
      {"woman QTc 451", 1033, [](TMeasZ8& m, EntryData7& d) { m.patientSex = 'F'; d.QT_T = 451; }, 1037},
      {"woman QTc 461", 1033, [](TMeasZ8& m, EntryData7& d) { m.patientSex = 'F'; d.QT_T = 461; }, 1035},
      {"man QTc 450", 1033, [](TMeasZ8& m, EntryData7& d) { m.patientSex = 'M'; d.QT_T = 450; }, 1037},
      {"man QTc 329", 1033, [](TMeasZ8& m, EntryData7& d) { m.patientSex = 'M'; d.QT_T = 329; }, 1036},
      {"man QTc 330", 1033, [](TMeasZ8& m, EntryData7& d) { m.patientSex = 'M'; d.QT_T = 330; }, 1037},
      {"woman QTc 339", 1033, [](TMeasZ8& m, EntryData7& d) { m.patientSex = 'F'; d.QT_T = 339; }, 1036},
      {"woman QTc 340", 1033, [](TMeasZ8& m, EntryData7& d) { m.patientSex = 'F'; d.QT_T = 340; }, 1037},
      {"QTc undefined", 1033, [](TMeasZ8&, EntryData7& d) { d.QT_T = NotDefined; }, 0},
      {"QRS dispersion 40", 1028, [](TMeasZ8&, EntryData7& d) { d.DQRS_T = 40; }, 1031},
      {"QRS dispersion 41", 1028, [](TMeasZ8&, EntryData7& d) { d.DQRS_T = 41; }, 1030},
      {"Tpeak-Tend 103", 1039, [](TMeasZ8&, EntryData7& d) { d.DTPTE_T = 103; }, 1042},
      {"Tpeak-Tend 104", 1039, [](TMeasZ8&, EntryData7& d) { d.DTPTE_T = 104; }, 1043},
      {"Tpeak-Tend undefined", 1039, [](TMeasZ8&, EntryData7& d) { d.DTPTE_T = NotDefined; }, 0},
      {"no territory", 1016, [](TMeasZ8& m, EntryData7& d) { d.FQRS = 0; m.fqrsTerritory = {0, 0, 0}; }, 1017},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // Reset() keeps the entry, so data7 may still hold the value of an earlier case. That does no
    // harm, since each case looks only at the section whose value it sets.
    c.set(*m_, entry_->data7);
    m_->lines7.clear();
    m_->writeVentricularSections();
    // A verdict of 0 expects the empty string, which VerdictOf returns for a section without a
    // verdict line.
    EXPECT_EQ(VerdictOf(m_->lines7, Phrase(c.heading)), c.verdict ? Phrase(c.verdict) : "");
  }
}

// The angle is one number wherever it appears: the whole degrees the entry
// stores (and the risk score reads back) are the degrees the conclusion writes
// and judges, also just around the limit of 105.
TEST_F(Conclusion12Test, TheQrsTAngleIsWrittenAndJudgedAsStored) {
  const struct {
    double angle;
    int stored;
    const char* written;
    int verdict;
  } cases[] = {
      {7.9, 7, "   7°", 1022},      {104.6, 104, " 104°", 1022}, {105.0, 105, " 105°", 1022},
      {105.4, 105, " 105°", 1022},  {105.6, 105, " 105°", 1022}, {106.0, 106, " 106°", 1023},
      {106.4, 106, " 106°", 1023},  {179.9, 179, " 179°", 1023},
  };
  // 105.6 shows why the cut matters: rounded it would be 106 and abnormal, but it is stored,
  // written and judged as 105, which is still normal.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.angle);
    Reset();
    m_->qrsTAngle = c.angle;
    m_->lines7.clear();
    m_->writeVentricularSections();
    EXPECT_EQ(m_->QrsTAngleDegrees(), c.stored);
    EXPECT_EQ(ResultOf(m_->lines7, Phrase(1021)), kResult + Phrase(1025) + c.written);
    EXPECT_EQ(VerdictOf(m_->lines7, Phrase(1021)), Phrase(c.verdict));
  }
  Reset();
  m_->qrsTAngle = z8::NotDefinedF;
  // The undefined angle maps to the integer sentinel and is not truncated like an ordinary number.
  EXPECT_EQ(m_->QrsTAngleDegrees(), NotDefined);
}

// The mean QT is divided by the square root of the mean RR in seconds, but only up to an RR of
// 1000. For 1500 the formula would give 326, and the measured 400 is expected instead.
TEST_F(Conclusion12Test, QtCorrectionByMeanRR) {
  struct Case {
    int meanRR, qtc;
  } const cases[] = {
      {640, 500},   // 400 / 0.8
      {810, 444},   // 400 / 0.9, truncated
      {1000, 400},  // sqrt(1.0)
      {1001, 400},  // slower than 1000: the mean QT stays
      {1500, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.meanRR);
    Reset();
    // The beats looked at run from 1 to beatCount - 1, so column 1 is the only one that needs
    // data.
    m_->beatCount = 2;  // beat 1 only
    for (int k = 0; k < 12; ++k) {
      // 1400 - 1000 gives a QT of 400 in all leads, which is then also the mean.
      m_->qrsOnset[k][1] = 1000;
      m_->tEnd[k][1] = 1400;
    }
    m_->meanRR = c.meanRR;
    m_->Diagnosis_8_12(1);
    EXPECT_EQ(entry_->data7.QT_T, c.qtc);
    // The corrected value is kept in the member as well as in the entry, and the two must agree.
    EXPECT_EQ(m_->qtc, c.qtc);
  }
  // The new object has lost the onsets and T ends set in the loop. The QT_T of the last case is
  // still in the entry and must be overwritten with NotDefined.
  Reset();
  m_->beatCount = 2;
  m_->Diagnosis_8_12(1);  // no beat with both points
  EXPECT_EQ(entry_->data7.QT_T, NotDefined);
  EXPECT_EQ(ResultOf(m_->lines7, Phrase(1033)), kResult + Phrase(1038) + " н/о");
  EXPECT_EQ(VerdictOf(m_->lines7, Phrase(1033)), "");
}

TEST_F(Conclusion12Test, AtrialSectionsAtTheirLimits) {
  P(0, 80, 60, 150, 20);
  P(1, 90, 100);
  m_->pHighI = 1;
  m_->pHighII = 0;
  m_->iabCode = 0;
  m_->pDispersion = 47;
  m_->ptfV1 = 4.01f;
  // Code 2 is the deviation of the axis to the left.
  m_->pAxisCode = 2;
  m_->prAvg = 201;
  m_->writeAtrialSections();
  EXPECT_EQ(m_->lines8, kAtrialEdgeCase);
  // No block: phrase 1065 begins with a blank, so eight stand after the colon.
  EXPECT_NE(std::find(m_->lines8.begin(), m_->lines8.end(),
                      "Заключение:        - межпредсердной блокады не обнаружено."),
            m_->lines8.end());
  // The amplitude of lead II is stored, in thousandths of the mV that the line shows as 0,09.
  EXPECT_EQ(entry_->data8.P_AMP_2, 90);
}

// The limits belong to the normal range: a P dispersion of 46, a PR from 120 to 200 and a terminal
// force of 4.0. Codes outside the known range, axis 7 and block 10, are treated like code 0.
TEST_F(Conclusion12Test, AtrialVerdictThresholds) {
  struct Case {
    const char* name;
    int heading;
    std::function<void(TMeasZ8&)> set;
    int verdict;
  } const cases[] = {
      {"P dispersion 46", 1066, [](TMeasZ8& m) { m.pDispersion = 46; }, 1056},
      {"P dispersion 47", 1066, [](TMeasZ8& m) { m.pDispersion = 47; }, 1055},
      {"P dispersion undefined", 1066, [](TMeasZ8& m) { m.pDispersion = NotDefined; }, 0},
      {"PR 119", 1075, [](TMeasZ8& m) { m.prAvg = 119; }, 1063},
      {"PR 120", 1075, [](TMeasZ8& m) { m.prAvg = 120; }, 1062},
      {"PR 200", 1075, [](TMeasZ8& m) { m.prAvg = 200; }, 1062},
      {"PR 201", 1075, [](TMeasZ8& m) { m.prAvg = 201; }, 1063},
      {"PR undefined", 1075, [](TMeasZ8& m) { m.prAvg = NotDefined; }, 0},
      {"PTF 0", 1069, [](TMeasZ8& m) { m.ptfV1 = 0; }, 1058},
      {"PTF 4.0", 1069, [](TMeasZ8& m) { m.ptfV1 = 4.0f; }, 1058},
      {"PTF 4.01", 1069, [](TMeasZ8& m) { m.ptfV1 = 4.01f; }, 1057},
      {"axis 1", 1073, [](TMeasZ8& m) { m.pAxisCode = 1; }, 1059},
      {"axis 2", 1073, [](TMeasZ8& m) { m.pAxisCode = 2; }, 1060},
      {"axis 3", 1073, [](TMeasZ8& m) { m.pAxisCode = 3; }, 1061},
      {"axis 0", 1073, [](TMeasZ8& m) { m.pAxisCode = 0; }, 1074},
      {"axis 7", 1073, [](TMeasZ8& m) { m.pAxisCode = 7; }, 1074},
      {"block code 0", 1064, [](TMeasZ8& m) { m.iabCode = 0; }, 1065},
      {"block code 10", 1064, [](TMeasZ8& m) { m.iabCode = 10; }, 1065},
      // Low voltage in I (2) with a P of 150 (1) or 170 (2) samples, plus a long
      // monophasic P in II (1).
      {"MVP 3", 1078, [](TMeasZ8& m) { m.pPhaseAmp[0][0] = 50; m.pPhaseDur[0][0] = 150; }, 1080},
      {"MVP 4", 1078, [](TMeasZ8& m) { m.pPhaseAmp[0][0] = 50; m.pPhaseDur[0][0] = 170; }, 1081},
      {"MVP 5", 1078,
       [](TMeasZ8& m) {
         m.pPhaseAmp[0][0] = 50;
         m.pPhaseDur[0][0] = 170;
         m.pPhaseAmp[2][0] = 50;
         m.pPhaseDur[2][0] = 140;
       },
       1082},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    c.set(*m_);
    m_->writeAtrialSections();
    // Only the section named by the case is looked at; the others are written as well, from the
    // values of a new object.
    EXPECT_EQ(VerdictOf(m_->lines8, Phrase(c.heading)), c.verdict ? Phrase(c.verdict) : "");
  }
  // Results with a value: the units and the monophasic line.
  Reset();
  m_->ptfV1 = 0;
  m_->writeAtrialSections();
  // For a force of 0 the line is the phrase about a monophasic P alone, without number or unit.
  EXPECT_EQ(ResultOf(m_->lines8, Phrase(1069)), kResult + Phrase(1072));
  EXPECT_EQ(entry_->data8.P_TFV_V1, 0.0);
}

TEST_F(Conclusion12Test, InteratrialBlockPhrasesByCode) {
  // Indexed by the block code: first the phrase of the result line, then that of the verdict. Row
  // 0 only fills the place, because code 0 has no result line; the loop starts at 1.
  const int phrases[10][2] = {{0, 0},       {1083, 1053}, {1085, 1094}, {1084, 1095}, {1087, 1052},
                              {1086, 1096}, {1100, 1097}, {1101, 1098}, {1102, 1099}, {1103, 1054}};
  for (int code = 1; code <= 9; ++code) {
    SCOPED_TRACE(code);
    Reset();
    m_->iabCode = code;
    m_->writeAtrialSections();
    EXPECT_EQ(ResultOf(m_->lines8, Phrase(1064)), kResult + Phrase(phrases[code][0]));
    EXPECT_EQ(VerdictOf(m_->lines8, Phrase(1064)), Phrase(phrases[code][1]));
    // The writer also stores the code in the entry, so calling it alone is enough to fill the
    // field.
    EXPECT_EQ(entry_->data8.IAB, code);
  }
}

TEST_F(Conclusion12Test, PAmplitudeShownInMillivolts) {
  struct Case {
    PLead i, ii;
    std::string leadI, leadII;  // the number shown; empty: " н/о"
    int stored;
  } const cases[] = {
      {{0, 80, 60, 150, 20}, {1, 0, 0}, "0,15", "", 150},   // the larger second phase
      {{0, 80, 60, 150, 0}, {1, 0, 0}, "0,08", "", 80},     // no second phase
      {{0, 80, 60, 40, 20}, {1, 120, 90}, "0,08", "0,12", 120},
      {{0, -130, 60}, {1, 1000, 90}, "-0,13", "1", 1000},
  };
  // The larger phase is shown, but the second counts only when it has a duration: 150 with 20 is
  // shown as 0,15, while 150 with 0 is ignored and 80 is shown. The stored value is that of lead
  // II when it has a P wave, otherwise that of lead I.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.leadI + " / " + c.leadII);
    Reset();
    // Reset() does not touch the entry, so the amplitude stored by the case before is removed
    // here.
    entry_->data8.P_AMP_2 = NotDefined;
    P(0, c.i.a1, c.i.t1, c.i.a2, c.i.t2);
    P(1, c.ii.a1, c.ii.t1, c.ii.a2, c.ii.t2);
    m_->writeAtrialSections();
    auto shown = [](const std::string& v) { return v.empty() ? std::string(" н/о") : v + " мВ."; };
    EXPECT_EQ(ResultOf(m_->lines8, Phrase(1046)), kResult + Phrase(1091) + shown(c.leadI));
    // The line of lead II stands after a blank line, where ResultOf stops, so it is searched for
    // among all the lines.
    EXPECT_NE(std::find(m_->lines8.begin(), m_->lines8.end(), kResult + Phrase(1048) + shown(c.leadII)),
              m_->lines8.end());
    EXPECT_EQ(entry_->data8.P_AMP_2, c.stored);
  }
}

// A process whose C locale writes decimal commas, as a program running under the
// user's locale does: conclusions from a module whose separator is a point
// still write a point.
TEST_F(Conclusion12Test, NumbersDoNotFollowTheProcessLocale) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // directory.
  const fs::path dir = fs::temp_directory_path() / ("z8-locale-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Builds the locale from the system's sources into the temporary directory, so it need not be
  // installed. Messages are discarded; only the exit status counts.
  const std::string command = "localedef -i ru_RU -f UTF-8 " + (dir / "ru_RU.UTF-8").string() + " >/dev/null 2>&1";
  // Without localedef or its source files the test cannot show anything and is skipped, after the
  // directory has been removed.
  if (std::system(command.c_str()) != 0) {
    fs::remove_all(dir);
    GTEST_SKIP() << "localedef cannot build a ru_RU locale here";
  }
  ::setenv("LOCPATH", dir.c_str(), 1);
  // Finds the new locale through LOCPATH, which the C library reads when it looks for locale
  // files, so the variable has to be set first.
  const bool set = std::setlocale(LC_ALL, "ru_RU.UTF-8") != nullptr;
  char probe[32];
  // Asks printf itself whether the comma is in force: an accepted locale name alone does not prove
  // it.
  std::snprintf(probe, sizeof probe, "%g", 0.15);
  if (set && std::string(probe) == "0,15") {
    // A separator that differs from the locale's is needed here: with the program's own comma, a
    // writer that followed the locale would go unnoticed.
    const RussianWithSeparator point(".");
    m_->Filldiagn(&point, 0);
    P(0, 80, 60, 150, 20);
    m_->ptfV1 = 4.01f;
    m_->qrsTAngle = 53.6;
    m_->writeAtrialSections();
    m_->writeVentricularSections();
    // The checks in this block are EXPECTs, which let the function go on after a failure, so the
    // clean-up below is reached in any case.
    EXPECT_EQ(ResultOf(m_->lines8, Phrase(1046)), kResult + Phrase(1091) + "0.15 мВ.");
    EXPECT_EQ(ResultOf(m_->lines8, Phrase(1069)), kResult + Phrase(1071) + "4.01 мВ*мс.");
    EXPECT_EQ(ResultOf(m_->lines7, Phrase(1021)), kResult + Phrase(1025) + "  53°");
  }
  // Puts the C locale back before the variable and the directory go, so the tests that follow in
  // this process do not run with a decimal comma.
  std::setlocale(LC_ALL, "C");
  ::unsetenv("LOCPATH");
  fs::remove_all(dir);
  // Stands last because GTEST_SKIP leaves the function at once; any earlier it would skip the
  // clean-up.
  if (!set || std::string(probe) != "0,15") GTEST_SKIP() << "the ru_RU locale did not take effect";
}

}  // namespace
