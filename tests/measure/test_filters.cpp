// Filters and baseline alignment: golden vectors made by an independent script
// (golden/make_filter_golden.py), checked to the last bit, and the behaviour on
// constant, impulse and step inputs.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "measure/measz8.h"
#include "tests/measure/measfixture.h"

namespace {

using series = TMeasZ8::series;
using Rows = std::map<std::string, std::vector<double>>;

// Each line is a key followed by its values: "in,1,2.5" gives rows["in"] = {1, 2.5}. A file that
// cannot be opened yields an empty map, which the caller notices by the absent "in" row.
Rows ReadCase(const std::string& name) {
  Rows rows;
  std::ifstream in(std::string(Z8_GOLDEN_DIR) + "/" + name + ".csv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string key, field;
    std::getline(fields, key, ',');
    // A repeated key appends to the same vector, and a field strtod cannot parse counts as 0.
    auto& values = rows[key];
    while (std::getline(fields, field, ',')) values.push_back(std::strtod(field.c_str(), nullptr));
  }
  return rows;
}

// The conversion to integers drops any fraction, toward zero.
series Ints(const std::vector<double>& v) { return series(v.begin(), v.end()); }
std::vector<float> Floats(const std::vector<double>& v) {
  return std::vector<float>(v.begin(), v.end());
}

// A measurement object whose recording has `n` samples (Filtr_ECS and Alignment
// work over the recording's length).
struct Object {
  // The entry has to exist before the measurement object is built, because that object is
  // constructed for entry 0.
  explicit Object(std::size_t n) {
    builder.AddEntry1(std::vector<std::int32_t>(n, 0));
    m = std::make_unique<TMeasZ8>(*builder.exam, 0);
  }
  // Declared before m, so that m is destroyed first, ahead of the examination it was built from.
  z8test::ExamBuilder builder;
  std::unique_ptr<TMeasZ8> m;
};

using FloatFilter = std::function<void(TMeasZ8&, std::vector<float>&)>;
using IntFilter = std::function<void(TMeasZ8&, series&)>;

// Returns one static map by reference; the caller compares find() from one call with end() from
// another, which is valid only on the same object.
const std::map<std::string, FloatFilter>& FloatCases() {
  static const std::map<std::string, FloatFilter> cases = {
      {"breath_new", [](TMeasZ8& m, std::vector<float>& x) { m.Breath_new(x); }},
      {"breath_0998", [](TMeasZ8& m, std::vector<float>& x) { m.Breath_(x, 0.998f); }},
      {"filtr_n_100_1000", [](TMeasZ8& m, std::vector<float>& x) { m.Filtr_N_100_1000(x); }},
      {"batter_05_1000", [](TMeasZ8& m, std::vector<float>& x) { m.Batter_05_1000(x); }},
      {"tadaptive_50", [](TMeasZ8& m, std::vector<float>& x) { m.TAdaptive1000(x, 50); }},
      {"tadaptive_35", [](TMeasZ8& m, std::vector<float>& x) { m.TAdaptive1000(x, 35); }},
      {"fhen", [](TMeasZ8& m, std::vector<float>& x) { m.FHen(x); }},
      {"filtr_n_ch_5_1000", [](TMeasZ8& m, std::vector<float>& x) { m.Filtr_N_CH_5_1000(x); }},
      {"f_median3", [](TMeasZ8& m, std::vector<float>& x) { m.F_Median3(x); }},
      {"filtr_ecs", [](TMeasZ8& m, std::vector<float>& x) { m.Filtr_ECS(x); }},
  };
  return cases;
}

// The arguments are part of each case: the golden output of filtrzag3, for example, belongs to the
// range 5 to size - 7. Changing one here requires new golden rows.
const std::map<std::string, IntFilter>& IntCases() {
  static const std::map<std::string, IntFilter> cases = {
      {"filtr_41", [](TMeasZ8& m, series& v) { m.Filtr_41(v, static_cast<int>(v.size())); }},
      {"fhenx", [](TMeasZ8& m, series& v) { m.FHenX(v, 20, static_cast<int>(v.size())); }},
      {"filtrzag3",
       [](TMeasZ8& m, series& v) { m.FiltrZag3(v, 5, static_cast<int>(v.size()) - 7); }},
      {"f_median_max_3",
       [](TMeasZ8& m, series& v) { m.F_Median_Max_3(v, 3, static_cast<int>(v.size()) - 1); }},
      {"corcomplex", [](TMeasZ8& m, series& v) { m.CorComplex(v, 0, 150); }},
  };
  return cases;
}

template <typename T>
void ExpectSameBits(const std::vector<T>& actual, const std::vector<double>& expected,
                    const std::string& what) {
  // Guards the indexing below. The assertion leaves only this helper, so the calling test goes on
  // to its next comparison.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (std::size_t i = 0; i < actual.size(); ++i)
    ASSERT_EQ(actual[i], static_cast<T>(expected[i])) << what << " differs at " << i;
}

class FilterGolden : public ::testing::TestWithParam<std::string> {};

TEST_P(FilterGolden, MatchesTheIndependentComputation) {
  const std::string name = GetParam();
  const Rows rows = ReadCase(name);
  // Checked first because rows.at() would throw on a missing row.
  ASSERT_TRUE(rows.count("in")) << "missing golden file " << name;
  const auto& in = rows.at("in");
  Object o(in.size());

  // The two tables serve filters that change a single vector in place. The branches after them
  // handle cases that need member state or give more than one result.
  if (auto it = FloatCases().find(name); it != FloatCases().end()) {
    std::vector<float> x = Floats(in);
    it->second(*o.m, x);
    ExpectSameBits(x, rows.at("out"), name);
  } else if (auto jt = IntCases().find(name); jt != IntCases().end()) {
    series v = Ints(in);
    jt->second(*o.m, v);
    ExpectSameBits(v, rows.at("out"), name);
  } else if (name.rfind("filtration", 0) == 0) {
    Signal sig;
    sig.samples = Ints(in);
    o.m->options = name == "filtration_opt7" ? 7 : 0;
    o.m->Filtration(&sig);
    EXPECT_EQ(o.m->amplitudeFactor, 0.1556257f);
    ExpectSameBits(sig.samples, rows.at("out"), name);
  } else if (name == "filtrhigh") {
    // The target starts at -1, so a sample that FiltrHigh leaves unwritten shows up in the
    // comparison. The return value and the source after the call are checked too.
    series source = Ints(in), target(in.size(), -1);
    const int result = o.m->FiltrHigh(static_cast<int>(in.size()), 8, source, target);
    EXPECT_EQ(result, static_cast<int>(rows.at("result")[0]));
    ExpectSameBits(source, rows.at("source"), "source");
    ExpectSameBits(target, rows.at("target"), "target");
  } else if (name.rfind("alignment", 0) == 0) {
    // Alignment takes a lead index and works in place on filtered[lead], so the input is put there
    // instead of being passed.
    o.m->filtered[3] = Ints(in);
    o.m->Alignment(3, 1000);
    ExpectSameBits(o.m->filtered[3], rows.at("out"), name);
  } else {
    // A name listed below without a runner fails here instead of passing unchecked.
    FAIL() << "no runner for " << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FilterGolden,
                         ::testing::Values("breath_new", "breath_0998", "filtr_n_100_1000",
                                           "batter_05_1000", "tadaptive_50", "tadaptive_35", "fhen",
                                           "filtr_n_ch_5_1000", "f_median3", "filtr_ecs",
                                           "filtration_opt0", "filtration_opt7", "filtr_41",
                                           "fhenx", "filtrzag3", "filtrhigh", "f_median_max_3",
                                           "corcomplex", "alignment_ecg", "alignment_ramp",
                                           "alignment_const", "alignment_square",
                                           "alignment_quartic", "alignment_cubic"),
                         [](const auto& info) { return info.param; });

class FilterBehaviour : public ::testing::Test {
 protected:
  // Must stay above m, whose initializer dereferences o.m.
  Object o{2000};
  TMeasZ8& m = *o.m;
};

TEST_F(FilterBehaviour, ConstantLeadLeavesTheChainAsZeros) {
  // All passes share one object, so a result carried over from the previous options would show
  // here.
  for (int options : {0, 1, 2, 3, 4, 7}) {
    Signal sig;
    sig.samples.assign(2000, 12345);
    m.options = options;
    m.Filtration(&sig);
    for (std::size_t i = 0; i < sig.samples.size(); ++i)
      ASSERT_EQ(sig.samples[i], 0) << "options " << options << " at " << i;
  }
}

TEST_F(FilterBehaviour, ConstantInputPassesTheSmoothersUnchanged) {
  const std::vector<float> constant(500, 731.0f);
  for (int f : {50, 35}) {
    std::vector<float> x = constant;
    m.TAdaptive1000(x, f);
    EXPECT_EQ(x, constant) << f;
  }
  std::vector<float> x = constant;
  m.FHen(x);
  EXPECT_EQ(x, constant);

  series v(500, -731);
  m.FiltrZag3(v, 0, 499);
  EXPECT_EQ(v, series(500, -731));

  m.FHenX(v, 20, 500);
  // With a half width of 20 and 500 samples, indexes 0 to 19 and 479 to 499 are zeroed; 20 to 478
  // keep the constant.
  for (int i = 0; i < 500; ++i) EXPECT_EQ(v[i], (i < 20 || i >= 500 - 21) ? 0 : -731) << i;
}

TEST_F(FilterBehaviour, ImpulseResponsesOfTheIntegerSmoothers) {
  series v(100, 0);
  // The weights are 1/4, 1/2, 1/4, so an impulse of 4 gives 1, 2, 1 without rounding.
  v[50] = 4;
  m.FiltrZag3(v, 40, 60);
  EXPECT_EQ(v[49], 1);
  EXPECT_EQ(v[50], 2);
  EXPECT_EQ(v[51], 1);

  series edge(100, 0);
  edge[40] = 400;
  edge[41] = 400;
  // Smoothing sample 41 would give (400 + 2 * 400 + 0) / 4 = 300, but it keeps 400. Sample 42
  // becomes (400 + 0 + 0) / 4 = 100.
  m.FiltrZag3(edge, 41, 60);  // the range's first sample stays, nothing before it moves
  EXPECT_EQ(edge[40], 400);
  EXPECT_EQ(edge[41], 400);
  EXPECT_EQ(edge[42], 100);

  series w(200, 0);
  w[100] = 40;
  m.FHenX(w, 20, 200);
  // The mean covers 40 samples, from j - 19 to j + 20, so the impulse at 100 is seen from j = 80
  // to 119 and contributes 40 / 40 = 1.
  for (int j = 0; j < 200; ++j) EXPECT_EQ(w[j], (j >= 80 && j <= 119) ? 1 : 0) << j;

  std::vector<float> x(40, 0.0f);
  // The taps lie two samples apart with weights 1, 2, 6, 2, 1 over 12. An impulse of 12 shows the
  // weights themselves, and sample 19 between the taps stays 0.
  x[20] = 12.0f;
  m.FHen(x);
  EXPECT_EQ(x[20], 6.0f);
  EXPECT_EQ(x[18], 2.0f);
  EXPECT_EQ(x[22], 2.0f);
  EXPECT_EQ(x[16], 1.0f);
  EXPECT_EQ(x[24], 1.0f);
  EXPECT_EQ(x[19], 0.0f);
}

TEST_F(FilterBehaviour, StepResponses) {
  // Drift high-pass: the step decays by 0.9997 per sample.
  std::vector<float> x(3000, 0.0f);
  for (std::size_t i = 1000; i < x.size(); ++i) x[i] = 1000.0f;
  std::vector<float> drift = x;
  m.Breath_new(drift);
  // The first step sample is already decayed once, 1000 * 0.9997 = 999.7, so sample 1999 has
  // decayed 1000 times, to about 741.
  EXPECT_NEAR(drift[1000], 999.7, 1e-3);
  EXPECT_NEAR(drift[1999], 1000 * std::pow(0.9997, 1000), 0.5);

  // Low-pass sections: unit gain at 0 Hz.
  std::vector<float> low = x;
  m.Filtr_N_100_1000(low);
  // Exactly 0 just before the step: the filter must not respond ahead of its input.
  EXPECT_EQ(low[999], 0.0f);
  EXPECT_NEAR(low[1300], 1000.0, 0.1);

  series v(2000, 0);
  for (std::size_t i = 500; i < v.size(); ++i) v[i] = 1000;
  m.Filtr_41(v, 2000);
  EXPECT_EQ(v[0], v[8]);
  EXPECT_EQ(v[7], v[8]);
  EXPECT_EQ(v[499], 0);
  EXPECT_NEAR(v[1500], 1000, 1);
}

TEST_F(FilterBehaviour, AlignmentRemovesAConstantAndAStraightBaseline) {
  // A constant K: the trend is K up to 2H samples before the end, where the
  // zero tail of the baseline pulls it toward 0.
  o.m->filtered[0].assign(2000, 250);
  o.m->Alignment(0, 1000);
  const series& c = o.m->filtered[0];
  // The check ends at 1500, so 2H is 500 samples. Past that point the trend falls below 250, and
  // subtracting it leaves the positive remainder expected at the last sample.
  for (int j = 0; j <= 2000 - 500; ++j) ASSERT_EQ(c[j], 0) << j;
  EXPECT_GT(c[1999], 0);

  // A ramp: the baseline follows the slope, the head included.
  series& r = o.m->filtered[0];
  // Overwrites the same vector that c refers to, so the checks on c must come first. The ramp runs
  // from -1500 to 4497 and crosses zero at j = 500, covering both signs.
  for (int j = 0; j < 2000; ++j) r[j] = 3 * j - 1500;
  o.m->Alignment(0, 1000);
  for (int j = 0; j <= 2000 - 500; ++j) ASSERT_EQ(r[j], 0) << j;
}

}  // namespace
