/*
 * Checks CalcDerivedLeads on small examinations built in memory, against expected samples worked
 * out by hand. A test records a few leads, runs the calculation on that same object and reads the
 * leads back by number. The lead system letter decides which leads are taken as source pairs and
 * which are computed from them. Beyond the plain formulas, the tests pin down rounding,
 * saturation, unequal lengths, repeated runs and input without entries.
 */
#include <gtest/gtest.h>

#include <climits>

#include "archive/derivedleads.h"
#include "model/examination.h"

namespace {

std::unique_ptr<Examination> ExamWith(char leadSystem, std::map<int, std::vector<std::int32_t>> leads) {
  auto exam = std::make_unique<Examination>();
  exam->leadSystem = leadSystem;
  ExaminationEntry* e = exam->AddEntry();
  for (auto& [lead, samples] : leads) e->GetSignal(lead)->samples = samples;
  return exam;
}

// Returns a copy, so a result kept from one calculation cannot change with the next. The
// examination must have an entry, since entries[0] is read unchecked.
std::vector<std::int32_t> Lead(Examination& exam, int lead) {
  return exam.entries[0]->GetSignal(lead)->samples;
}

}  // namespace

// One sample per case: I, II and the expected III, aVR, aVL, aVF.
TEST(DerivedLeads, StandardSystemRelations) {
  // With half() rounding toward zero, III = II - I, aVR = half(-(I + II)), aVL = I - half(II) and
  // aVF = II - half(I). For -4 and 4 that gives 8, 0, -4 - 2 = -6 and 4 + 2 = 6.
  struct Case { int i, ii, iii, avr, avl, avf; } cases[] = {
      {100, 300, 200, -200, -50, 250},
      {1, 0, -1, 0, 1, 0},      // half(-1) truncates toward zero
      {-3, -3, 0, 3, -2, -2},   // half(-3) = -1
      {3, 0, -3, -1, 3, -1},    // aVR = half(-3) = -1, not -2
      {-4, 4, 8, 0, -6, 6},
  };
  for (const auto& c : cases) {
    auto exam = ExamWith('S', {{0, {c.i}}, {1, {c.ii}}});
    CalcDerivedLeads(exam.get());
    EXPECT_EQ(Lead(*exam, 2), std::vector<std::int32_t>{c.iii}) << c.i << "," << c.ii;
    EXPECT_EQ(Lead(*exam, 3), std::vector<std::int32_t>{c.avr}) << c.i << "," << c.ii;
    EXPECT_EQ(Lead(*exam, 4), std::vector<std::int32_t>{c.avl}) << c.i << "," << c.ii;
    EXPECT_EQ(Lead(*exam, 5), std::vector<std::int32_t>{c.avf}) << c.i << "," << c.ii;
  }
}

TEST(DerivedLeads, AdditionalSystemKeepsItsPairsApart) {
  // Leads 0 and 1 feed 2, 6, 7 and 8, while 3 and 4 feed 5, 9, 10 and 11. One pair is zero in each
  // half of the test, so a mix-up would show as a non-zero value.
  auto exam = ExamWith('A', {{0, {10}}, {1, {30}}, {3, {0}}, {4, {0}}});
  CalcDerivedLeads(exam.get());
  EXPECT_EQ(Lead(*exam, 2)[0], 20);
  EXPECT_EQ(Lead(*exam, 6)[0], -20);
  EXPECT_EQ(Lead(*exam, 7)[0], -5);
  EXPECT_EQ(Lead(*exam, 8)[0], 25);
  for (int lead : {5, 9, 10, 11}) EXPECT_EQ(Lead(*exam, lead)[0], 0) << lead;

  exam = ExamWith('A', {{0, {0}}, {1, {0}}, {3, {-7}}, {4, {5}}});
  CalcDerivedLeads(exam.get());
  for (int lead : {2, 6, 7, 8}) EXPECT_EQ(Lead(*exam, lead)[0], 0) << lead;
  EXPECT_EQ(Lead(*exam, 5)[0], 12);
  EXPECT_EQ(Lead(*exam, 9)[0], 1);   // half(2)
  EXPECT_EQ(Lead(*exam, 10)[0], -9); // -7 - half(5)
  EXPECT_EQ(Lead(*exam, 11)[0], 8);  // 5 - half(-7)
}

TEST(DerivedLeads, RecomputingReplacesAndCopiesSamplingAndStatus) {
  // Lead 3 starts with 50 old samples; its final size of 3 shows that they are replaced as a
  // whole.
  auto exam = ExamWith('S', {{0, {1, 2, 3}}, {1, {4, 5, 6}}, {3, std::vector<std::int32_t>(50, 9)}});
  Signal* l0 = exam->entries[0]->GetSignal(0);
  l0->sampling = 500;
  l0->status = StatusMainsFilter | StatusPacemaker;
  CalcDerivedLeads(exam.get());
  auto first = Lead(*exam, 3);
  CalcDerivedLeads(exam.get());
  EXPECT_EQ(Lead(*exam, 3), first);
  EXPECT_EQ(first.size(), 3u);
  for (int lead = 0; lead < 12; ++lead) {
    EXPECT_EQ(exam->entries[0]->GetSignal(lead)->sampling, 500);
    EXPECT_EQ(exam->entries[0]->GetSignal(lead)->status, l0->status);
  }
  EXPECT_EQ(Lead(*exam, 0), (std::vector<std::int32_t>{1, 2, 3}));
}

TEST(DerivedLeads, OtherLeadSystemsDeriveNothingButCreateAllLeads) {
  for (char system : {'6', '3'}) {
    // Lead 2 is recorded here, so its 7 must survive instead of being computed from the others.
    auto exam = ExamWith(system, {{0, {1, 2}}, {2, {7}}});
    exam->entries[0]->GetSignal(0)->status = 16;
    CalcDerivedLeads(exam.get());
    EXPECT_EQ(exam->entries[0]->signals.size(), 12u);
    EXPECT_EQ(Lead(*exam, 2), std::vector<std::int32_t>{7});
    EXPECT_TRUE(Lead(*exam, 3).empty());
    EXPECT_EQ(exam->entries[0]->GetSignal(11)->status, 16);
  }
  Examination empty;
  CalcDerivedLeads(&empty);  // no entry: nothing to do
  EXPECT_TRUE(empty.entries.empty());
  CalcDerivedLeads(nullptr);
}

TEST(DerivedLeads, FullScaleSamplesSaturateInsteadOfWrapping) {
  // The sum for lead 3 is INT_MIN + INT_MAX = -1, and half(1) is 0.
  auto exam = ExamWith('S', {{0, {INT_MIN, INT_MAX}}, {1, {INT_MAX, INT_MIN}}});
  CalcDerivedLeads(exam.get());
  EXPECT_EQ(Lead(*exam, 2), (std::vector<std::int32_t>{INT_MAX, INT_MIN}));
  EXPECT_EQ(Lead(*exam, 3), (std::vector<std::int32_t>{0, 0}));
  // I - II/2 with I = INT_MIN, II = INT_MAX: -3221225471 saturates.
  EXPECT_EQ(Lead(*exam, 4)[0], INT_MIN);
  EXPECT_EQ(Lead(*exam, 5)[0], INT_MAX);
}

TEST(DerivedLeads, ShortRecordedLeadIsNotReadPastItsEnd) {
  // The shorter source sets the length: 5 - 1 and 6 - 2 both give 4, and samples 3 and 4 have no
  // partner.
  auto exam = ExamWith('S', {{0, {1, 2, 3, 4}}, {1, {5, 6}}});
  CalcDerivedLeads(exam.get());
  for (int lead = 2; lead <= 5; ++lead) EXPECT_EQ(Lead(*exam, lead).size(), 2u) << lead;
  EXPECT_EQ(Lead(*exam, 2), (std::vector<std::int32_t>{4, 4}));

  auto none = ExamWith('S', {{0, {}}, {1, {1, 2}}});
  CalcDerivedLeads(none.get());
  for (int lead = 2; lead <= 5; ++lead) EXPECT_TRUE(Lead(*none, lead).empty());
}
