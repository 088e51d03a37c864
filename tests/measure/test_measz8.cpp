// The measurement object: sizing, the phrase table, the entry operations with
// their status and done rules, the lead checks, and the entry's samples, which
// every run must leave exactly as recorded.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <locale>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "measure/measz8.h"
#include "resources/stringtable.h"
#include "tests/measure/measfixture.h"

namespace {

using series = TMeasZ8::series;
using z8test::ExamBuilder;

// Prefix byte of the heading phrases. It is compared as part of the text, so a heading loaded
// without it fails the phrase and pacemaker tests.
const std::string kHeading = "\x07";

// Ends every line with a line feed, the last one included, which is how the entry's conclusion
// texts are stored: {"a", "b"} gives "a\nb\n" and no lines give "".
std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

// ---- construction ---------------------------------------------------------------

TEST(MeasZ8Object, ConstructorSizesEveryBufferFromTheRecording) {
  // The expected beat limits grow with the duration. maxBeats is 4 per second (10 s gives 40, 300
  // s gives 1200). minBeats agrees with 35 per minute rounded down: 10 s gives 5, 120 s gives 70,
  // 300 s gives 175. Rates 500, 200 and 0 expect a factor of 0 and no beats. An unknown lead
  // system loses its leads, but its beat limits stay.
  struct Case {
    char leadSystem;
    bool singleLead;
    int seconds, sampling;
    int leadCount, rateFactor, maxBeats, minBeats;
  } const cases[] = {
      {'S', false, 10, 1000, 12, 4, 40, 5},    {'A', false, 10, 1000, 12, 4, 40, 5},
      {'6', false, 10, 1000, 6, 4, 40, 5},     {'3', false, 10, 1000, 3, 4, 40, 5},
      {'S', true, 10, 1000, 1, 4, 40, 5},      {'S', true, 120, 1000, 1, 4, 480, 70},
      {'S', true, 300, 1000, 1, 4, 1200, 175}, {'S', false, 10, 500, 12, 0, 0, 0},
      {'S', false, 10, 0, 12, 0, 0, 0},        {'S', false, 10, 200, 12, 0, 0, 0},
      {'X', false, 10, 1000, 0, 4, 40, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.leadSystem) + " " + std::to_string(c.seconds) + " s at " +
                 std::to_string(c.sampling));
    ExamBuilder b;
    b.exam->leadSystem = c.leadSystem;
    // A rate of 0 still gets 10 * 1000 samples, so the empty buffers expected for that row come
    // from the rate and not from an empty recording.
    const int n = c.seconds * (c.sampling > 0 ? c.sampling : 1000);
    if (c.singleLead)
      b.AddEntry1(std::vector<std::int32_t>(static_cast<std::size_t>(n), 1), c.sampling);
    else
      b.AddEntry12(n, c.sampling);
    TMeasZ8 m(*b.exam, 0);
    EXPECT_EQ(m.leadCount, c.leadCount);
    // The sample count follows the recording even at an unsupported rate, so there it is larger
    // than the empty buffers. A loop bounded by sampleCount may therefore touch them only once the
    // rate has been accepted.
    EXPECT_EQ(m.sampleCount, n);
    EXPECT_EQ(m.rateFactor, c.rateFactor);
    EXPECT_EQ(m.maxBeats, c.maxBeats);
    EXPECT_EQ(m.minBeats, c.minBeats);
    EXPECT_EQ(m.meanRR, NotDefined);
    EXPECT_EQ(m.rrScale, 1);
    EXPECT_EQ(m.acdcHalfWindow, 16);
    EXPECT_EQ(m.refComplexReady, 0);
    EXPECT_EQ(m.exam, b.exam.get());
    EXPECT_EQ(m.entry, b.exam->entries[0].get());
    const auto beats = static_cast<std::size_t>(c.maxBeats);
    for (int k = 0; k < 12; ++k) {
      // A single-lead entry keeps full-length buffers for lead 0 only (its
      // detection signal included), plus Alignment's difference tables.
      // A recording at an unsupported rate is sized empty.
      const std::size_t len = c.rateFactor > 0 ? static_cast<std::size_t>(n) : 0u;
      const bool fullLead = !c.singleLead || k == 0;
      EXPECT_EQ(m.filtered[k].size(), fullLead ? len : 0u) << k;
      EXPECT_EQ(m.raw[k].size(), fullLead ? len : 0u) << k;
      // For a single-lead entry of 10000 samples, lead 0 gets 10000 values and leads 1 to 11 get
      // 252 each. At an unsupported rate len is 0, and the minimum makes those tables empty too.
      EXPECT_EQ(m.detLead[k].size(), !c.singleLead || k < 1 ? len : std::min<std::size_t>(len, 252))
          << k;
      // The averaged complexes depend on the rate factor alone: 400 * 4 = 1600 values for each of
      // the 12 leads, even in a single-lead entry, and none when the factor is 0.
      EXPECT_EQ(m.avgComplex[k].size(), static_cast<std::size_t>(400 * c.rateFactor));
      EXPECT_EQ(m.avgComplex2[k].size(), static_cast<std::size_t>(400 * c.rateFactor));
      EXPECT_EQ(m.tEnd[k].size(), beats);
      EXPECT_EQ(m.leadBeatMask[k].size(), beats);
    }
    EXPECT_EQ(m.qrsWaveAmp[59].size(), beats);
    EXPECT_EQ(m.pPhaseAmp[23].size(), beats);
    EXPECT_EQ(m.rr.size(), beats);
    EXPECT_EQ(m.tPeakFlags.size(), beats);
    EXPECT_EQ(m.work.size(), c.rateFactor > 0 ? static_cast<std::size_t>(n) : 0u);
    // Sized by the lead count rather than by 12, so a single-lead object has one element and an
    // unknown lead system has none. Indexing it by a fixed 12 would run past the end in those
    // cases.
    EXPECT_EQ(m.leadValid.size(), static_cast<std::size_t>(c.leadCount));
    // A window of acdcHalfWindow positions on each side of a centre: 2 * 16 + 1 = 33. These sums
    // keep their size even when the rate is unsupported.
    EXPECT_EQ(m.acdcSumDC.size(), 33u);
    EXPECT_EQ(m.acdcSumAC.size(), 33u);
  }
}

// With one entry the valid index is 0, so 1 is the first index past the end and -1 checks that a
// negative index is refused rather than converted to a large one.
TEST(MeasZ8Object, ConstructorRefusesAMissingEntry) {
  ExamBuilder b;
  b.AddEntry12(10000);
  EXPECT_THROW(TMeasZ8(*b.exam, 1), std::out_of_range);
  EXPECT_THROW(TMeasZ8(*b.exam, -1), std::out_of_range);
}

// ---- phrase table ---------------------------------------------------------------

class FakeModule : public StringModule {
 public:
  // Texts by resource id. An id without a text reads as an empty string, so a test fills in just
  // the ids it needs.
  std::map<int, std::string> texts;
  std::string Text(int id) const override {
    auto it = texts.find(id);
    return it == texts.end() ? std::string() : it->second;
  }
};

// Loading a table replaces all 250 slots and clears both lists of conclusion lines. Table 0 fills
// slots 0 to 109, tables 1 and 7 fill slots 0 to 72, and the remaining slots are empty. The "old"
// lines are there to make the clearing visible.
TEST(MeasZ8Phrases, FilldiagnLoadsEachTableIntoItsSlots) {
  ExamBuilder b;
  b.AddEntry12(10000);
  TMeasZ8 m(*b.exam, 0);
  m.lines7 = {"old"};
  m.lines8 = {"old"};

  m.Filldiagn(&ProgramStringTable(), 0);
  ASSERT_EQ(m.phrases.size(), 250u);
  EXPECT_TRUE(m.lines7.empty());
  EXPECT_TRUE(m.lines8.empty());
  for (int slot = 0; slot < 250; ++slot) EXPECT_EQ(m.phrases[slot].empty(), slot > 109) << slot;
  EXPECT_EQ(m.phrases[0], kHeading + "АНАЛИЗ ДИСПЕРСИИ ИНТЕРВАЛОВ QT");
  // The trailing spaces belong to the phrase. Trimming the texts on loading would change the
  // conclusions built from them.
  EXPECT_EQ(m.phrases[5], "Норма:" + std::string(15, ' '));
  EXPECT_EQ(m.phrases[6], "Результаты:" + std::string(8, ' '));
  EXPECT_EQ(m.phrases[8], "Заключение:" + std::string(7, ' '));
  EXPECT_EQ(m.phrases[19], "- fQRS в бвссейне огибающей ветви левой КА.  ");
  EXPECT_EQ(m.phrases[39],
            kHeading + "АНАЛИЗ ДИСПЕРСИИ РЕПОЛЯРИЗАЦИИ \xD0\xA2peak-Tend");  // Cyrillic Т
  EXPECT_EQ(m.phrases[65], " - межпредсердной блокады не обнаружено.");
  EXPECT_EQ(m.phrases[103],
            "- бифазная Р-волна в III или avf отведении длительностью больше 120 мс а во II "
            "отведении конечный компонент Р изофазный");
  EXPECT_EQ(m.phrases[109], ",");  // the decimal separator of the Russian table

  // The same object is loaded again over table 0, so slots 73 to 109 hold its texts beforehand.
  // Expecting them empty proves that a shorter table leaves nothing of a longer one behind.
  for (int table : {1, 7}) {
    m.Filldiagn(&ProgramStringTable(), table);
    ASSERT_EQ(m.phrases.size(), 250u);
    for (int slot = 0; slot < 250; ++slot) EXPECT_EQ(m.phrases[slot].empty(), slot > 72) << slot;
    EXPECT_EQ(m.phrases[53], "ЧСС - ");
    EXPECT_EQ(m.phrases[54], kHeading + "КАРДИОСТИМУЛЯТОР!");
    EXPECT_EQ(m.phrases[55], "Анализ ЭКГ не выполняется.");
    EXPECT_EQ(m.phrases[20], "Норма:" + std::string(13, ' '));
    EXPECT_EQ(m.phrases[24], " %.");
    EXPECT_EQ(m.phrases[68], "- индекс Пуанкаре от 0,3 до 0,6.");
    EXPECT_EQ(m.phrases[72], ",");
  }
}

TEST(MeasZ8Phrases, ATextEndsAtItsFirstNulAndAfter999Characters) {
  ExamBuilder b;
  b.AddEntry12(10000);
  TMeasZ8 m(*b.exam, 0);
  FakeModule module;
  // The length is explicit because the constructor taking a plain C string would stop at the NUL
  // itself. It counts UTF-8 bytes: 4 for the two letters before the NUL, 1 for the NUL and 10 for
  // the five letters after it.
  module.texts[1000] = std::string("до\0после", 15);
  std::string longText;
  // Each letter takes two bytes in UTF-8, so this tells a limit in characters from one in bytes:
  // 999 characters are 1998 bytes, and a limit of 999 bytes would also cut a letter in half.
  for (int i = 0; i < 1500; ++i) longText += "Ж";
  module.texts[1001] = longText;
  // Table 0 reads id 1000 + slot, and its last slot is 109. Id 1110 would be slot 110, which has
  // to stay empty although the module has a text for it.
  module.texts[1110] = "outside the table";
  m.Filldiagn(&module, 0);
  EXPECT_EQ(m.phrases[0], "до");
  std::string capped;
  for (int i = 0; i < 999; ++i) capped += "Ж";
  EXPECT_EQ(m.phrases[1], capped);
  EXPECT_EQ(m.phrases[110], "");

  // Without a module the table still has its 250 slots, all indexable, and the texts of the
  // previous load are gone.
  m.Filldiagn(nullptr, 0);
  EXPECT_EQ(m.phrases.size(), 250u);
  EXPECT_EQ(m.phrases[0], "");
}

// ---- lead checks ------------------------------------------------------------------

class LeadChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    b.AddEntry12(10000);
    m = std::make_unique<TMeasZ8>(*b.exam, 0);
  }
  // Passes on the result of Zer_mas, which is 0 for a flat lead and 1 for a usable one, so the
  // value reads opposite to the helper's name.
  int Flat(std::vector<std::int32_t> s) {
    Signal sig;
    sig.samples = std::move(s);
    return m->Zer_mas(sig);
  }
  // Passes on the result of Shum_otkaz: 1 when the lead is accepted, 0 when it is too noisy.
  int Accepted(std::vector<std::int32_t> s) {
    Signal sig;
    sig.samples = std::move(s);
    return m->Shum_otkaz(sig);
  }
  // Declared before m because the measurement object points into this examination. Members are
  // destroyed in reverse order, so m goes first.
  ExamBuilder b;
  std::unique_ptr<TMeasZ8> m;
};

// Two separate tests can call a lead flat: every sample from 20 to 4000 stays within -99..99, or
// at least 2400 of the 2490 samples from 10 to 2499 lie within 30 of the level at the start. Each
// row is shaped so that one known test decides it.
TEST_F(LeadChecks, FlatLeadThresholds) {
  struct Case {
    const char* what;
    std::function<void(std::vector<std::int32_t>&)> shape;
    int expected;  // 0 flat
  } const cases[] = {
      {"zeros", [](auto&) {}, 0},
      {"band -99..99 over 20..4000",
       [](auto& s) {
         // Swings of 99 are too far from the starting level for the level test, so the band test
         // has to find this lead flat. The 50000 swings after index 4000 show that later samples
         // do not count.
         for (int i = 20; i <= 4000; ++i) s[i] = (i % 2 ? 99 : -99);
         for (int i = 4001; i < 10000; ++i) s[i] = 50000 * (i % 2);
       },
       0},
      {"one sample of 100: the level test decides, 2490 near", [](auto& s) { s[3000] = 100; }, 0},
      {"2400 of 2490 within 30",
       [](auto& s) {
         // The 90 samples from 2410 to 2499 are off the level, leaving 2490 - 90 = 2400 near it,
         // which is just enough. At 500 they also break the band, so the level test decides.
         for (int j = 2410; j < 2500; ++j) s[j] = 500;
       },
       0},
      {"2399 of 2490 within 30",
       [](auto& s) {
         // One more sample off the level leaves 2399, one short of the limit, and the lead counts
         // as usable.
         for (int j = 2409; j < 2500; ++j) s[j] = 500;
       },
       1},
      {"exactly 30 away counts as near",
       [](auto& s) {
         for (int j = 10; j < 2500; ++j) s[j] = (j == 10 ? 0 : 30);
         // Values of 30 would pass the band test and hide the result of the level test. A single
         // 100 inside 20..4000 breaks the band and leaves the decision to the level test.
         s[3000] = 100;
       },
       0},
      {"31 away is not near",
       [](auto& s) {
         for (int j = 11; j < 2500; ++j) s[j] = 31;
         s[3000] = 100;
       },
       1},
  };
  for (const auto& c : cases) {
    std::vector<std::int32_t> s(10000, 0);
    c.shape(s);
    EXPECT_EQ(Flat(s), c.expected) << c.what;
  }
}

// A lead is refused when fewer than 1000 of its 10000 samples are within 12000 of zero, or when
// two samples two positions apart differ by more than 20000. The rows stand on both sides of each
// limit.
TEST_F(LeadChecks, NoisyLeadThresholds) {
  struct Case {
    const char* what;
    std::function<void(std::vector<std::int32_t>&)> shape;
    int expected;  // 0 noisy
  } const cases[] = {
      {"quiet", [](auto&) {}, 1},
      {"1000 of 10000 at or below 12000",
       [](auto& s) {
         // The sign follows the parity of the index, so samples two apart have the same sign and
         // differ by 1 at most. The 24002 between neighbours does not trip the jump test, and the
         // count of moderate samples alone decides.
         for (int i = 1000; i < 10000; ++i) s[i] = (i % 2 ? 12001 : -12001);
         for (int i = 0; i < 1000; ++i) s[i] = (i % 2 ? 12000 : -12000);
       },
       1},
      {"999 of 10000 at or below 12000",
       [](auto& s) {
         for (int i = 999; i < 10000; ++i) s[i] = (i % 2 ? 12001 : -12001);
       },
       0},
      {"a jump of 20001 two samples apart", [](auto& s) { s[5000] = 20001; }, 0},
      {"a jump of 20000", [](auto& s) { s[5000] = 20000; }, 1},
      {"a jump at the last index tested",
       [](auto& s) {
         // The step lies between 9994 and 9996, the last pair compared. Starting one sample later,
         // as the next row does, moves it to the pair 9995 and 9997, which is no longer examined.
         for (int i = 9996; i < 10000; ++i) s[i] = 30000;
       },
       0},
      {"a jump past the last index tested",
       [](auto& s) {
         for (int i = 9997; i < 10000; ++i) s[i] = 30000;
       },
       1},
  };
  for (const auto& c : cases) {
    std::vector<std::int32_t> s(10000, 0);
    c.shape(s);
    EXPECT_EQ(Accepted(s), c.expected) << c.what;
  }
}

// ---- 12-lead runs -----------------------------------------------------------------

struct Run12 {
  const char* what;
  // Changes the freshly built examination before the run and before the snapshot, so what it does
  // to samples or rates counts as part of the recording.
  std::function<void(Examination&, ExaminationEntry&)> prepare;
  // Expected results of a full run. The test derives the done flag of the mode that keeps the
  // marks itself, since it can differ from this one.
  int status, done;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Run12.
// A failure then shows the case's description instead of the raw bytes of the struct.
void PrintTo(const Run12& r, std::ostream* os) { *os << r.what; }

class Measure12 : public ::testing::TestWithParam<Run12> {};

TEST_P(Measure12, StatusDoneAndTheRecordedSamplesKept) {
  const Run12& c = GetParam();
  for (int mode : {1, 2, 3}) {
    SCOPED_TRACE(mode);
    ExamBuilder b;
    ExaminationEntry* e = b.AddEntry12(10000);
    c.prepare(*b.exam, *e);
    e->data7.CONCLUSION7 = "earlier 7";
    e->data8.CONCLUSION8 = "earlier 8";
    // Taken after prepare has run, so that the comparison below covers changes made by the
    // measurement and not those of the case.
    const auto before = z8test::Snapshot(*e);

    TMeasZ8 m(*b.exam, 0);
    int status = 0, done = 0;
    m.Z8_ECG_12(&ProgramStringTable(), nullptr, status, done, mode);

    EXPECT_EQ(status, c.status);
    const bool refusedBeforeMeasuring = c.status == MR_NoSignal || c.status == MR_UnsupportedRate;
    // A missing signal or an unsupported rate gives 0 in every mode. Past that point MM_KeepMarks
    // reports 1 even if the lead checks refuse the recording: with every lead flat, status is
    // MR_LowAmplitude and done is 1, while modes 1 and 3 give 0.
    const int expectedDone = refusedBeforeMeasuring ? 0 : mode == MM_KeepMarks ? 1 : c.done;
    EXPECT_EQ(done, expectedDone);
    EXPECT_EQ(z8test::Snapshot(*e), before) << "the entry's samples changed";
    // The earlier texts survive in this mode whatever the status, including a refusal before
    // measuring. The other modes replace them, if only with an empty text.
    if (mode == MM_KeepMarks) {
      EXPECT_EQ(e->data7.CONCLUSION7, "earlier 7");
      EXPECT_EQ(e->data8.CONCLUSION8, "earlier 8");
    } else {
      // The lines joined by line feeds after the rules ran; empty after a refusal.
      EXPECT_EQ(e->data7.CONCLUSION7, done ? Joined(m.lines7) : "");
      EXPECT_EQ(e->data8.CONCLUSION8, done ? Joined(m.lines8) : "");
    }
  }
}

void SetLead(ExaminationEntry& e, int k, std::vector<std::int32_t> s) {
  e.GetSignal(k)->samples = std::move(s);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Measure12,
    ::testing::Values(
        Run12{"measured", [](Examination&, ExaminationEntry&) {}, MR_Success, 1},
        Run12{"lead 5 missing", [](Examination&, ExaminationEntry& e) { e.signals.erase(5); },
              MR_NoSignal, 0},
        Run12{"lead 0 without samples",
              [](Examination&, ExaminationEntry& e) { e.GetSignal(0)->samples.clear(); },
              MR_NoSignal, 0},
        Run12{"every lead flat",
              [](Examination&, ExaminationEntry& e) {
                // Constant but not zero: an offset without movement must count as flat too.
                for (int k = 0; k < 12; ++k) SetLead(e, k, std::vector<std::int32_t>(10000, 777));
              },
              MR_LowAmplitude, 0},
        Run12{"eleven leads flat",
              [](Examination&, ExaminationEntry& e) {
                // Lead 0 alone keeps its signal. The run is refused for low amplitude when all
                // twelve leads are flat, so one usable lead is enough to measure.
                for (int k = 1; k < 12; ++k) SetLead(e, k, std::vector<std::int32_t>(10000, 0));
              },
              MR_Success, 1},
        Run12{"two noisy leads",
              [](Examination&, ExaminationEntry& e) {
                // Two noisy leads refuse the whole recording, whereas the next case loses a single
                // lead and is still measured.
                SetLead(e, 2, z8test::NoisyLead(10000));
                SetLead(e, 9, z8test::NoisyLead(10000));
              },
              MR_Noisy, 0},
        Run12{"one noisy lead",
              [](Examination&, ExaminationEntry& e) { SetLead(e, 4, z8test::NoisyLead(10000)); },
              MR_Success, 1},
        Run12{"sampling rate 0",
              [](Examination&, ExaminationEntry& e) {
                for (auto& [k, s] : e.signals) s->sampling = 0;
              },
              MR_UnsupportedRate, 0},
        Run12{"sampling rate 200",
              [](Examination&, ExaminationEntry& e) {
                for (auto& [k, s] : e.signals) s->sampling = 200;
              },
              MR_UnsupportedRate, 0},
        Run12{"one lead at rate 0",
              [](Examination&, ExaminationEntry& e) { e.GetSignal(7)->sampling = 0; },
              MR_UnsupportedRate, 0},
        Run12{"a shorter lead",
              [](Examination&, ExaminationEntry& e) { e.GetSignal(7)->samples.resize(5000); },
              MR_Success, 1},
        Run12{"a longer lead",
              [](Examination&, ExaminationEntry& e) {
                e.GetSignal(3)->samples = z8test::EcgLike(12000, 9);
              },
              MR_Success, 1},
        Run12{"unknown lead system", [](Examination& x, ExaminationEntry&) { x.leadSystem = 'X'; },
              MR_NoSignal, 0}),
    [](const auto& info) {
      // GoogleTest does not accept spaces or punctuation in a test name, so "lead 5 missing"
      // becomes "lead_5_missing". Two descriptions that differ in punctuation alone would collide,
      // and names must be unique within the suite.
      std::string name = info.param.what;
      for (auto& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

TEST(Measure12Leads, OneNoisyLeadIsRejectedAndBlanked) {
  ExamBuilder b;
  ExaminationEntry* e = b.AddEntry12(10000);
  SetLead(*e, 4, z8test::NoisyLead(10000));
  SetLead(*e, 8, std::vector<std::int32_t>(10000, 0));  // flat: rejected, not tested for noise
  TMeasZ8 m(*b.exam, 0);
  int status = 0, done = 0;
  m.Z8_ECG_12(&ProgramStringTable(), nullptr, status, done, MM_Full);
  ASSERT_EQ(status, MR_Success);
  // The flat lead does not add to the noisy ones: with lead 4 noisy and lead 8 flat, the run still
  // succeeds, and both are marked invalid.
  for (int k = 0; k < 12; ++k) EXPECT_EQ(m.leadValid[k], (k == 4 || k == 8) ? 0 : 1) << k;
  for (int k : {4, 8})
    for (const series* s : {&m.pOnset[k], &m.pEnd[k], &m.qrsOnset[k], &m.qrsEnd[k], &m.tEnd[k]})
      EXPECT_EQ((*s)[0], NotDefined) << k;
}

TEST(Measure12Leads, FilteredLeadsAreCentredAndAShortLeadIsPaddedWithZeros) {
  ExamBuilder b;
  ExaminationEntry* e = b.AddEntry12(10000);
  e->GetSignal(7)->samples.resize(5000);
  TMeasZ8 m(*b.exam, 0);
  int status = 0, done = 0;
  m.Z8_ECG_12(&ProgramStringTable(), nullptr, status, done, MM_Full);
  ASSERT_EQ(status, MR_Success);
  // The raw buffer holds the samples as recorded. Centring shows up in the filtered buffer alone.
  EXPECT_EQ(m.raw[0], e->GetSignal(0)->samples);
  for (int i = 5000; i < 10000; ++i) ASSERT_EQ(m.raw[7][i], 0) << i;
  for (int k = 0; k < 12; ++k) {
    const series& f = m.filtered[k];
    // The highest and lowest values must lie symmetrically about zero, with 1 allowed for integer
    // rounding: -300 and 301 pass, -300 and 302 do not. The 20 samples at each end are left out of
    // the check.
    const auto [mn, mx] = std::minmax_element(f.begin() + 20, f.end() - 20);
    EXPECT_LE(std::abs(*mx + *mn), 1) << k;
  }
  EXPECT_EQ(m.amplitudeFactor, 0.1556257f);
}

TEST(Measure12Leads, AveragedComplexesAreCopiedOutExceptInMode3) {
  for (int mode : {1, 2, 3}) {
    ExamBuilder b;
    b.AddEntry12(10000);
    std::vector<Signal> out(12);
    // Recognisable values that a run would not produce by chance, so an output left untouched can
    // be told from one that was written.
    for (auto& s : out) {
      s.samples = {1, 2, 3};
      s.selectedLead = -5;
    }
    TMeasZ8 m(*b.exam, 0);
    int status = 0, done = 0;
    m.Z8_ECG_12(&ProgramStringTable(), out.data(), status, done, mode);
    ASSERT_EQ(status, MR_Success);
    for (int k = 0; k < 12; ++k) {
      if (mode == MM_Remeasure) {
        EXPECT_EQ(out[k].samples, (std::vector<std::int32_t>{1, 2, 3}));
        EXPECT_EQ(out[k].selectedLead, -5);
      } else {
        // The buffer is longer than the complex (1600 values at this rate), so the copy has to
        // stop at complexLength. The lead's iso level travels in selectedLead, which the caller
        // must read as a level here.
        EXPECT_EQ(out[k].samples,
                  series(m.avgComplex[k].begin(), m.avgComplex[k].begin() + m.complexLength));
        EXPECT_EQ(out[k].selectedLead, m.isoLevel[k][0]);
      }
    }
  }
}

// ---- single-lead runs ---------------------------------------------------------------

std::vector<std::int32_t> FlatAndNoisy(int n) {
  // Zero for the first 3000 samples (flat by the level test), then a pulse of a
  // million counts each way: a jump far beyond 20000 units.
  std::vector<std::int32_t> s(static_cast<std::size_t>(n), 0);
  // The zeros before it span the range of the level test, and the drop at 3010 is two million
  // counts, so both lead checks object. The table below expects MR_Noisy, which means noise takes
  // precedence over flatness.
  for (int i = 3000; i < 3010; ++i) s[i] = 1000000;
  for (int i = 3010; i < 3020; ++i) s[i] = -1000000;
  return s;
}

TEST(Measure1, StatusDoneMarksAndTheRecordedSamplesKept) {
  struct Case {
    const char* what;
    std::vector<std::int32_t> samples;
    int sampling;
    int status;
  } const cases[] = {
      {"measured", z8test::EcgLike(120000), 1000, MR_Success},
      {"flat", std::vector<std::int32_t>(120000, -3), 1000, MR_LowAmplitude},
      {"noisy", z8test::NoisyLead(120000), 1000, MR_Noisy},
      {"flat and noisy", FlatAndNoisy(120000), 1000, MR_Noisy},
      {"rate 0", z8test::EcgLike(120000), 0, MR_UnsupportedRate},
      {"rate 249", z8test::EcgLike(120000), 249, MR_UnsupportedRate},
      {"no samples", {}, 1000, MR_NoSignal},
  };
  for (const auto& c : cases) {
    for (int mode : {1, 2}) {
      SCOPED_TRACE(std::string(c.what) + " mode " + std::to_string(mode));
      ExamBuilder b;
      ExaminationEntry* e = b.AddEntry1(c.samples, c.sampling);
      e->data7.CONCLUSION7 = "earlier";
      const auto before = z8test::Snapshot(*e);
      TMeasZ8 m(*b.exam, 0);
      int status = 0, done = 0;
      m.Z8_ECG_1(&ProgramStringTable(), status, done, mode);
      EXPECT_EQ(status, c.status);
      const bool refusedBeforeMeasuring = c.status == MR_NoSignal || c.status == MR_UnsupportedRate;
      // In mode 2 a flat or noisy lead still ends with done 1. In mode 1 done is 1 only after a
      // successful measurement.
      EXPECT_EQ(done, refusedBeforeMeasuring ? 0 : (c.status == MR_Success || mode == 2) ? 1 : 0);
      EXPECT_EQ(z8test::Snapshot(*e), before) << "the entry's samples changed";
      // Mode 2 leaves the earlier text. Mode 1 stores the joined lines when done is set and an
      // empty text when the lead was refused.
      EXPECT_EQ(e->data7.CONCLUSION7, mode == 2 ? "earlier" : done ? Joined(m.lines7) : "");
      if (refusedBeforeMeasuring) {
        // A run refused this early creates no marks at all, so the checks on complexes below do
        // not apply to it.
        EXPECT_TRUE(e->qrsData.empty());
        continue;
      }
      // The marks of lead 0 are rewritten for every status: complexes 0..beatCount.
      const QRSData* q = e->GetQRSData(0);
      // Complex 0 is the averaged one and the beats follow it, hence one more than beatCount. Even
      // a refused lead without beats has complex 0.
      ASSERT_EQ(q->complexes.size(), static_cast<std::size_t>(m.beatCount + 1));
      const auto& marks = q->complexes[0];
      ASSERT_EQ(marks.size(), 8u);
      // Kind 3 appears twice, so from index 4 on, a mark's index is one more than its kind. In the
      // averaged complex the second of the pair, index 4, has no position and its flag2 is 0.
      const int kinds[] = {0, 1, 2, 3, 3, 4, 5, 6};
      for (int i = 0; i < 8; ++i) EXPECT_EQ(marks[i].kind, kinds[i]) << i;
      EXPECT_EQ(marks[4].flag2, 0);
      EXPECT_EQ(marks[4].position, NotDefined);
    }
  }
}

TEST(Measure1, PacemakerWritesTheHeartRateLinesAndKeepsTheMarks) {
  for (const bool flat : {false, true}) {
    ExamBuilder b;
    ExaminationEntry* e =
        b.AddEntry1(flat ? std::vector<std::int32_t>(120000, 5) : z8test::EcgLike(120000), 1000,
                    StatusPacemaker);
    // Three complexes of eight marks at 1234, a shape the paced run does not write, so the checks
    // below can tell kept marks from rewritten ones.
    e->GetQRSData(0)->complexes.assign(3,
                                       std::vector<RefPoint>(8, RefPoint(RP_TEnd, 1234, 0, 0, 0)));
    TMeasZ8 m(*b.exam, 0);
    int status = 0, done = 0;
    m.Z8_ECG_1(&ProgramStringTable(), status, done, MM_Full);
    EXPECT_EQ(status, flat ? MR_LowAmplitude : MR_Success);
    // For a paced recording done is set even when the lead is flat, because the notice itself is
    // the finished result.
    EXPECT_EQ(done, 1);
    // Without a measured mean RR (the flat lead) the rate is undefined, never 0.
    const std::string rate =
        m.meanRR > 0 && m.meanRR != NotDefined ? std::to_string(60000 / m.meanRR) + " уд/мин"
                                               : std::string(" н/о");
    if (flat) {
      EXPECT_EQ(e->data7.HR7, NotDefined);
    }
    // The rate is a whole division: a mean RR of 800 gives 75 and 850 gives 70, without rounding
    // up. Both conclusions carry the same six lines, since no analysis follows for either.
    const std::vector<std::string> lines = {" ", "ЧСС - " + rate,
                                            " ", kHeading + "КАРДИОСТИМУЛЯТОР!",
                                            " ", "Анализ ЭКГ не выполняется."};
    EXPECT_EQ(m.lines7, lines);
    EXPECT_EQ(m.lines8, lines);
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    EXPECT_EQ(e->data7.CONCLUSION7, text);
    EXPECT_EQ(e->data8.CONCLUSION8, text);
    // The driver keeps the marks; a pipeline that ran wrote the paced complexes:
    // seven marks of kinds 0..6 without positions.
    const auto& complexes = e->GetQRSData(0)->complexes;
    // The flat lead is refused before the pipeline runs, so the three complexes put in above must
    // still be there, down to their last mark.
    if (flat) {
      ASSERT_EQ(complexes.size(), 3u);
      EXPECT_EQ(complexes[2][7].position, 1234);
    } else {
      // A negative beat count is treated as 0, so at least the averaged complex is expected.
      ASSERT_EQ(complexes.size(), static_cast<std::size_t>(std::max(m.beatCount, 0) + 1));
      for (const auto& marks : complexes) {
        // One mark fewer than a measured complex has: kind 3 occurs once here, which makes each
        // mark's index equal to its kind.
        ASSERT_EQ(marks.size(), 7u);
        for (std::size_t i = 0; i < marks.size(); ++i) {
          EXPECT_EQ(marks[i].kind, i);
          EXPECT_EQ(marks[i].position, NotDefined);
          EXPECT_EQ(marks[i].value, NotDefined);
        }
      }
    }
  }
}

TEST(Measure1, ARefusedRunInMode1EndsWithEmptyTexts) {
  ExamBuilder b;
  ExaminationEntry* e = b.AddEntry1(std::vector<std::int32_t>(120000, 0));
  e->data7.CONCLUSION7 = "earlier 7";
  e->data8.CONCLUSION8 = "earlier 8";
  TMeasZ8 m(*b.exam, 0);
  int status = 0, done = 0;
  m.Z8_ECG_1(&ProgramStringTable(), status, done, MM_Full);
  EXPECT_EQ(status, MR_LowAmplitude);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(e->data7.CONCLUSION7, "");
  EXPECT_EQ(e->data8.CONCLUSION8, "");
}

// ---- process-wide state ---------------------------------------------------------------

TEST(MeasZ8Object, RunsLeaveLocaleAndWorkingFolderAlone) {
  // A null argument queries the locale without setting it. The result is copied into a string
  // because a later setlocale call may overwrite the returned storage.
  const std::string cLocale = std::setlocale(LC_ALL, nullptr);
  // The C++ global locale is checked besides the C one, as code can replace either of them.
  const std::string cppLocale = std::locale().name();
  const auto cwd = std::filesystem::current_path();
  ExamBuilder b;
  b.AddEntry12(10000);
  b.AddEntry1(z8test::EcgLike(120000));
  // The index selects both the entry and the call: entry 0 has twelve leads and entry 1 has one,
  // so both drivers are covered.
  for (int entry : {0, 1}) {
    TMeasZ8 m(*b.exam, entry);
    int status = 0, done = 0;
    if (entry == 0)
      m.Z8_ECG_12(&ProgramStringTable(), nullptr, status, done, MM_Full);
    else
      m.Z8_ECG_1(&ProgramStringTable(), status, done, MM_Full);
  }
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), cLocale);
  EXPECT_EQ(std::locale().name(), cppLocale);
  EXPECT_EQ(std::filesystem::current_path(), cwd);
}

// ---- buffers of earlier runs ------------------------------------------------------

// What one single-lead run leaves: status, beats, the filtered lead, every mark
// and both conclusions.
std::string RunSingleLead(const std::vector<std::int32_t>& samples) {
  ExamBuilder b;
  ExaminationEntry* e = b.AddEntry1(samples);
  TMeasZ8 m(*b.exam, 0);
  int status = 0, done = 0;
  m.Z8_ECG_1(&ProgramStringTable(), status, done, MM_Full);
  // Status and done come first, so a caller can recognise a successful run by the start of the
  // text.
  std::string out = std::to_string(status) + " " + std::to_string(done) + " " + std::to_string(m.beatCount) + "\n";
  for (std::int32_t v : m.filtered[0]) out += std::to_string(v) + ",";
  for (const auto& marks : e->GetQRSData(0)->complexes)
    for (const RefPoint& p : marks) out += " " + std::to_string(p.kind) + ":" + std::to_string(p.position) + ":" + std::to_string(p.value);
  return out + e->data7.CONCLUSION7 + e->data8.CONCLUSION8;
}

TEST(MeasZ8Object, RunsOnBuffersOfEarlierRunsMatchARunOnFreshMemory) {
  // A new thread starts without buffers of earlier measurements.
  const std::vector<std::int32_t> record = z8test::EcgLike(120000, 7);
  std::string fresh;
  // The join makes the result complete before it is read, and the thread's own buffers end with
  // it, so the runs below cannot inherit them.
  std::thread([&] { fresh = RunSingleLead(record); }).join();
  // Searching backwards from position 0 tests the prefix alone. Without this check, two refused
  // runs could match and the comparison would prove nothing about measuring.
  ASSERT_NE(fresh.rfind("1 1 ", 0), std::string::npos) << "the record must measure";

  // Earlier runs of other records, longer, shorter and refused, leave their values behind.
  RunSingleLead(z8test::EcgLike(300000, 3));
  RunSingleLead(z8test::NoisyLead(120000));
  RunSingleLead(z8test::EcgLike(60000, 5));
  // The first repeat runs after other records and the second after the same record, so values left
  // by either kind of predecessor would show as a difference.
  EXPECT_EQ(RunSingleLead(record), fresh);
  EXPECT_EQ(RunSingleLead(record), fresh);
}

}  // namespace
