// The measurement library as a program built against its header sees it: the
// methods it binds by name when it loads the library, the size and the member
// offsets of the object it allocates and reads, the soname it asks for; and the
// decimal separator of the conclusions, which comes with the language module
// such a program already passes to the entry operations, not with an argument.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <clocale>
#include <cstddef>
#include <filesystem>
#include <locale>
#include <memory>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "measure/measz8.h"
#include "platform/languagemodule.h"
#include "resources/stringtable.h"
#include "tests/measure/measfixture.h"
#include "tests/support/recording12.h"
#include "tests/support/recordings.h"

namespace {

namespace fs = std::filesystem;

// ---- The binary interface ------------------------------------------------------

// The library's methods that programs bind by name, as the header of soname 8
// mangles them (Itanium C++ ABI): the constructor, the destructor, the phrase
// table and the two entry operations, which take the module handle, the
// complexes (12-lead), status, done and mode, and nothing more; then the 28
// algorithm methods that the drivers and pipelines call, AC_DC to student.
const char* const kBoundNames[] = {
    "_ZN7TMeasZ8C1ER11Examinationi",                     // TMeasZ8(Examination&, int)
    "_ZN7TMeasZ8D1Ev",                                   // ~TMeasZ8()
    "_ZN7TMeasZ89FilldiagnEPK12StringModulei",           // Filldiagn(const StringModule*, int)
    "_ZN7TMeasZ89Z8_ECG_12EPK12StringModuleP6SignalRiS5_i",  // Z8_ECG_12(module, Signal*, int&, int&, int)
    "_ZN7TMeasZ88Z8_ECG_1EPK12StringModuleRiS3_i",       // Z8_ECG_1(module, int&, int&, int)
    "_ZN7TMeasZ85AC_DCEv",
    "_ZN7TMeasZ89AlignmentEii",
    "_ZN7TMeasZ813Amplitude_R_TERKSt6vectorIiSaIiEES4_S4_S4_S4_",
    "_ZN7TMeasZ811AnalizWavePERKSt6vectorIiSaIiEES4_S4_S4_S4_i",
    "_ZN7TMeasZ811AnalizWaveTERKSt6vectorIiSaIiEERS2_S5_S4_",
    "_ZN7TMeasZ814AnalizWaveT_12ERKSt6vectorIiSaIiEES4_S4_S4_S4_i",
    "_ZN7TMeasZ812AverageParamERKSt6vectorIiSaIiEEii",
    "_ZN7TMeasZ811ComplexTypeERSt6vectorIiSaIiEEi",
    "_ZN7TMeasZ813Diagnostics_PEv",
    "_ZN7TMeasZ88Disp_QRSEv",
    "_ZN7TMeasZ810Disp_QT_JTEv",
    "_ZN7TMeasZ810Disp_Tp_TeEv",
    "_ZN7TMeasZ810FiltrationEP6Signal",
    "_ZN7TMeasZ87GranQRSEv",
    "_ZN7TMeasZ89LevelsQRSERKSt6vectorIiSaIiEES4_RS2_S4_S4_",
    "_ZN7TMeasZ812Opor_complexEi",
    "_ZN7TMeasZ88QRS_WaveERKSt6vectorIiSaIiEES4_S4_S4_S4_S4_S4_i",
    "_ZN7TMeasZ810Sort_arrayERSt6vectorIiSaIiEEi",
    "_ZN7TMeasZ89SquareQRSERKSt6vectorIiSaIiEES4_S4_",
    "_ZN7TMeasZ87T_QT_srEv",
    "_ZN7TMeasZ86UsGranEv",
    "_ZN7TMeasZ85WavePEv",
    "_ZN7TMeasZ85WaveTEv",
    "_ZN7TMeasZ812de_sinhr_p_tEv",
    "_ZN7TMeasZ810f_QRS_SRRPEPi",
    "_ZN7TMeasZ89sinhr_p_tEv",
    "_ZN7TMeasZ89sinhr_q_jEv",
    "_ZN7TMeasZ87studentERKSt6vectorIiSaIiEEiPiS5_",
};

TEST(MeasZ8Interface, ExportsTheBoundMethodsUnderSoname8) {
  const fs::path library = Z8_MEASZ8_SONAME_FILE;
  // A change of the names or the layout below comes with a new soname.
  EXPECT_EQ(library.filename(), "libMeasZ_8.so.8");
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  for (const char* name : kBoundNames) EXPECT_NE(dlsym(handle, name), nullptr) << name;
  dlclose(handle);
}

// Where a member lies in the object, in bytes from its start.
template <class Member>
std::ptrdiff_t OffsetOf(const TMeasZ8& m, const Member& member) {
  return reinterpret_cast<const char*>(&member) - reinterpret_cast<const char*>(&m);
}

// The object a program allocates and whose members the measurement worker
// reads: the size and offsets of soname 8 on x86-64 with libstdc++'s strings
// and vectors. A member added, removed or resized anywhere moves at least one
// of these.
TEST(MeasZ8Interface, ObjectKeepsTheLayoutOfSoname8) {
#if defined(__x86_64__) && defined(__GLIBCXX__) && _GLIBCXX_USE_CXX11_ABI && !defined(_GLIBCXX_DEBUG)
  EXPECT_EQ(sizeof(TMeasZ8), 9712u);
  EXPECT_EQ(alignof(TMeasZ8), 8u);
  z8test::ExamBuilder b;
  b.AddEntry1(std::vector<std::int32_t>(1000, 0));
  const TMeasZ8 m(*b.exam, 0);
  struct Offset {
    const char* member;
    std::ptrdiff_t at, expected;
  } const offsets[] = {
      {"filtered", OffsetOf(m, m.filtered), 0},
      {"lines7", OffsetOf(m, m.lines7), 2128},
      {"lines8", OffsetOf(m, m.lines8), 2152},
      {"entry", OffsetOf(m, m.entry), 2184},
      {"raw", OffsetOf(m, m.raw), 2192},
      {"qrsWaveAmp", OffsetOf(m, m.qrsWaveAmp), 4448},
      {"phrases", OffsetOf(m, m.phrases), 9552},
      {"refComplexReady", OffsetOf(m, m.refComplexReady), 9576},
      {"sampleCount", OffsetOf(m, m.sampleCount), 9596},
      {"rateSupported", OffsetOf(m, m.rateSupported), 9600},
      {"qrsTAngle", OffsetOf(m, m.qrsTAngle), 9656},
      {"poincareIndex", OffsetOf(m, m.poincareIndex), 9704},
  };
  for (const Offset& o : offsets) EXPECT_EQ(o.at, o.expected) << o.member;
#else
  GTEST_SKIP() << "the figures are those of x86-64 with libstdc++";
#endif
}

// ---- The separator with the module ---------------------------------------------

// The program's own table as a module made before the separator was a phrase.
class WithoutSeparator : public StringModule {
 public:
  std::string Text(int id) const override {
    if (id == TMeasZ8::kDecimalSeparator12 || id == TMeasZ8::kDecimalSeparator1) return {};
    return ProgramStringTable().Text(id);
  }
};

// A decimal comma for the iostreams of the process.
struct CommaPunct : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
};

// A decimal-comma locale for the C library and the iostreams of the process
// while it lives, the old ones back afterwards.
class CommaProcessLocale {
 public:
  CommaProcessLocale() : saved_(std::locale()), savedC_(std::setlocale(LC_ALL, nullptr)) {
    for (const char* name : {"ru_RU.UTF-8", "ru_RU.utf8", "de_DE.UTF-8", "de_DE.utf8"})
      if (std::setlocale(LC_ALL, name) != nullptr) break;
    std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
  }
  ~CommaProcessLocale() {
    std::locale::global(saved_);
    std::setlocale(LC_ALL, savedC_.c_str());
  }

 private:
  std::locale saved_;
  std::string savedC_;
};

struct Conclusions {
  std::string ventricular12, atrial12, ventricular1, atrial1;
};

// Both recordings measured through the entry operations with `module`.
Conclusions Measure(const StringModule* module) {
  Conclusions c;
  auto exam12 = z8test::LoadRecording12(fs::path(Z8_DATA_DIR) / "ecg12" / "ludb-010");
  EXPECT_NE(exam12, nullptr);
  if (exam12) {
    TMeasZ8 m(*exam12, 0);
    int status = 0, done = 0;
    m.Z8_ECG_12(module, nullptr, status, done, MM_Full);
    EXPECT_EQ(status, MR_Success);
    c.ventricular12 = exam12->entries[0]->data7.CONCLUSION7;
    c.atrial12 = exam12->entries[0]->data8.CONCLUSION8;
  }
  Examination exam1;
  ExaminationEntry* e = exam1.AddEntry();
  e->kind = EntryKindSingleLead;
  e->GetSignal(0)->samples = z8test::ReadSampleFile(fs::path(Z8_DATA_DIR) / "ecg1" / "mitdb-100-5min");
  TMeasZ8 m(exam1, 0);
  int status = 0, done = 0;
  m.Z8_ECG_1(module, status, done, MM_Full);
  EXPECT_EQ(status, MR_Success);
  c.ventricular1 = e->data7.CONCLUSION7;
  c.atrial1 = e->data8.CONCLUSION8;
  return c;
}

// The numbers with a fraction that the library wrote into `conclusion`, as
// written: what is left once the phrases first..last of `module` (whose own
// numbers are the language's texts) are taken out.
std::vector<std::string> WrittenFractions(const std::string& conclusion, const StringModule& module, int first,
                                          int last) {
  std::vector<std::string> phrases;
  for (int id = first; id <= last; ++id)
    if (std::string t = module.Text(id); t.size() >= 3) phrases.push_back(std::move(t));
  std::sort(phrases.begin(), phrases.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  std::string written = conclusion;
  for (const std::string& t : phrases)
    for (std::size_t at; (at = written.find(t)) != std::string::npos;) written.replace(at, t.size(), "|");
  static const std::regex fraction(R"(-?\d+[.,]\d+)");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(written.begin(), written.end(), fraction); it != std::sregex_iterator(); ++it)
    out.push_back(it->str());
  return out;
}

// Every number of the four conclusions, written with the module's separator.
std::vector<std::string> AllWrittenFractions(const Conclusions& c, const StringModule& module) {
  std::vector<std::string> all;
  for (const auto& [text, first, last] :
       {std::tuple{&c.ventricular12, 1000, 1109}, std::tuple{&c.atrial12, 1000, 1109},
        std::tuple{&c.ventricular1, 2000, 2072}, std::tuple{&c.atrial1, 2000, 2072}}) {
    const std::vector<std::string> f = WrittenFractions(*text, module, first, last);
    all.insert(all.end(), f.begin(), f.end());
  }
  return all;
}

class SeparatorWithTheModule : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(fs::path(Z8_DATA_DIR) / "ecg1" / "mitdb-100-5min"))
      GTEST_SKIP() << "no reference recordings at " << Z8_DATA_DIR;
  }
};

// Through the five-argument entry operations: the Russian table writes every
// number of both conclusions of both recordings with a comma, the English
// module with a point even under a decimal-comma process locale, and a module
// that has no separator phrase with the point the library wrote before. The
// numbers themselves are the same in every language.
TEST_F(SeparatorWithTheModule, RussianCommasEnglishPoints) {
  EXPECT_EQ(ProgramStringTable().Text(TMeasZ8::kDecimalSeparator12), ",");
  EXPECT_EQ(ProgramStringTable().Text(TMeasZ8::kDecimalSeparator1), ",");
  const std::shared_ptr<const LanguageModule> english(LanguageModule::Open(Z8_ENU_MODULE));
  ASSERT_NE(english, nullptr) << Z8_ENU_MODULE;
  const WithoutSeparator older;

  const Conclusions russian = Measure(&ProgramStringTable());
  Conclusions inEnglish;
  {
    const CommaProcessLocale comma;
    inEnglish = Measure(english.get());
  }
  const Conclusions withoutSeparator = Measure(&older);

  const std::vector<std::string> ru = AllWrittenFractions(russian, ProgramStringTable());
  const std::vector<std::string> en = AllWrittenFractions(inEnglish, *english);
  const std::vector<std::string> old = AllWrittenFractions(withoutSeparator, older);
  SCOPED_TRACE(russian.atrial12 + "\n" + russian.ventricular1 + "\n" + russian.atrial1);
  // The P amplitude and terminal force, the turbulence, the capacities and
  // the Poincare index at least.
  EXPECT_GE(ru.size(), 6u);
  for (const std::string& n : ru) EXPECT_EQ(n.find('.'), std::string::npos) << n;
  for (const std::string& n : en) EXPECT_EQ(n.find(','), std::string::npos) << n;
  for (const std::string& n : old) EXPECT_EQ(n.find(','), std::string::npos) << n;
  std::vector<std::string> ruAsPoints = ru;
  for (std::string& n : ruAsPoints) std::replace(n.begin(), n.end(), ',', '.');
  EXPECT_EQ(ruAsPoints, en);
  EXPECT_EQ(ruAsPoints, old);
}

}  // namespace
