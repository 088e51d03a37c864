/*
 * Checks the examination data model and the day-number clock functions. The model half has entries
 * create their per-lead parts on request, fills an examination, copies values into it and searches
 * doctor and country lists. The date half moves from fixed calendar days, through chosen
 * system_clock instants handed to LocalDayNumber, to Now() read in a loop. Tests share no state,
 * so they can run in any order, but the last one waits for the real clock to pass several seconds.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "model/datetime.h"
#include "model/examination.h"

TEST(ExaminationEntry, GetSignalCreatesNamedDefaultOnceAndReturnsItAgain) {
  ExaminationEntry entry;
  for (int lead = 0; lead < 12; ++lead) {
    Signal* s = entry.GetSignal(lead);
    ASSERT_NE(s, nullptr);
    // The name is the lead's index in decimal, so lead 3 is called "3", not by the label LeadName
    // gives.
    EXPECT_EQ(s->name, std::to_string(lead));
    EXPECT_EQ(s->sampling, 1000);
    EXPECT_EQ(s->status, 0);
    EXPECT_EQ(s->selectedLead, 0);
    EXPECT_TRUE(s->samples.empty());
    EXPECT_EQ(entry.GetSignal(lead), s);
  }
  // GetSignal ran twice for each of 12 leads, so 24 calls must leave 12 signals: the second call
  // finds the first one's object.
  EXPECT_EQ(entry.signals.size(), 12u);
  QRSData* q = entry.GetQRSData(3);
  EXPECT_EQ(entry.GetQRSData(3), q);
  EXPECT_TRUE(q->complexes.empty());
}

TEST(ExaminationEntry, NewEntryHasItsDefaults) {
  ExaminationEntry e;
  EXPECT_EQ(e.kind, EntryKindNew);
  EXPECT_FALSE(e.Is12Lead());
  EXPECT_EQ(e.systPressure, 0);
  EXPECT_EQ(e.diastPressure, 0);
  EXPECT_EQ(e.analysisKind, 1);
  // The values are copied into a list, so a failure shows the wrong number but not which field
  // held it.
  for (int v : {e.data7.HR7, e.data7.QT_T, e.data7.DQT_TIME_T, e.data7.DQT_T, e.data7.DJT_T,
                e.data7.DTPTE_T, e.data7.DQRS_T, e.data7.TPTE_T, e.data7.VAR_T_AMP,
                e.data7.VAR_T_DUR, e.data7.hrtCount, e.data7.FQRS, e.data7.ALPHAQRS_T,
                e.data8.HR8, e.data8.P_AMP_2, e.data8.IAB, e.data8.P_DISP, e.data8.P_ALPHA,
                e.data8.PR_T, e.data8.MVP_SCORE, e.data8.VAR_PR})
    EXPECT_EQ(v, NotDefined);
  // The floating-point fields are tested with IsNotDefined, not compared with the integer
  // NotDefined.
  for (double v : {e.data7.DC, e.data7.AC, e.data7.T_ONSET, e.data7.T_SLOPE, e.data8.P_TFV_V1,
                   e.data8.POINCARE})
    EXPECT_TRUE(z8::IsNotDefined(v));
  PWave* p = e.data8.GetPWave(6);
  EXPECT_EQ(e.data8.GetPWave(6), p);
  // Even lead is NotDefined after GetPWave(6): the index selects the wave but is not written into
  // it, so a caller that needs the lead stored must set it.
  for (int v : {p->lead, p->amp1, p->dur1, p->amp2, p->dur2}) EXPECT_EQ(v, NotDefined);
}

TEST(RefPoint, PositionsOfZeroOrLessAreNotDefined) {
  // The limit lies between 0 and 1: 0 and everything tested below it is stored as NotDefined,
  // while 1 is kept. The constructor and SetPosition must apply the same rule.
  struct Case { int in, stored; } cases[] = {{0, NotDefined}, {-1, NotDefined}, {-5000, NotDefined},
                                            {1, 1}, {734, 734}};
  for (const auto& c : cases) {
    RefPoint r(RP_QRSBeg, c.in, 7, 1, 0);
    EXPECT_EQ(r.position, c.stored) << c.in;
    // Starts from a valid 100, so a SetPosition that merely ignored a bad value would leave 100
    // and fail.
    RefPoint moved(RP_TEnd, 100, 0, 0, 0);
    moved.SetPosition(c.in);
    EXPECT_EQ(moved.position, c.stored) << c.in;
  }
  // The two points differ in all five fields, so an assignment that missed one would show.
  RefPoint a(RP_PBeg, 10, 20, 1, 1), b(RP_TEnd, 1, 2, 0, 0);
  b = a;
  EXPECT_EQ(b.kind, RP_PBeg);
  EXPECT_EQ(b.position, 10);
  EXPECT_EQ(b.value, 20);
  EXPECT_EQ(b.flag1, 1);
  EXPECT_EQ(b.flag2, 1);
}

// Destruction of a fully populated examination is checked for leaks and
// double frees by the sanitizer build of this test.
TEST(Examination, OwnsEntriesSignalsMarksAndPWaves) {
  auto exam = std::make_unique<Examination>();
  EXPECT_EQ(exam->leadSystem, 'S');
  EXPECT_EQ(exam->examType, 'R');
  EXPECT_EQ(exam->state, StateNewPatient);
  for (int e = 0; e < 2; ++e) {
    ExaminationEntry* entry = exam->AddEntry();
    for (int lead = 0; lead < 12; ++lead) {
      entry->GetSignal(lead)->samples.assign(100, lead);
      // Every lead gets one complex of seven points, which gives destruction nested vectors to
      // release as well as the signals and P waves.
      entry->GetQRSData(lead)->complexes.push_back(
          std::vector<RefPoint>(7, RefPoint(RP_PBeg, 1, 0, 0, 0)));
      entry->data8.GetPWave(lead)->lead = lead;
    }
  }
  EXPECT_EQ(exam->entries.size(), 2u);
  EXPECT_EQ(exam->Entry(1), exam->entries[1].get());
  // One past the last entry gives null, so callers can test the result instead of checking the
  // index first.
  EXPECT_EQ(exam->Entry(2), nullptr);
  exam.reset();
}

TEST(Examination, SetDoctorAndPatientCopyValues) {
  Examination exam;
  Doctor d(5, "Иванов И.И.");
  exam.SetDoctor(d);
  EXPECT_EQ(exam.doctor.id, 5);
  EXPECT_EQ(exam.doctor.name, d.name);
  Patient p;
  p.id = 9;
  p.name = "Петров";
  p.sex = 'M';
  p.birthDate = 25000;
  p.SetCity("Тверь");
  p.SetEmail("a@b.c");
  exam.SetPatient(p);
  EXPECT_EQ(exam.patient.id, 9);
  EXPECT_EQ(exam.patient.sex, 'M');
  EXPECT_EQ(exam.patient.GetCity(), "Тверь");
  EXPECT_EQ(exam.patient.GetEmail(), "a@b.c");
  EXPECT_EQ(exam.patient.birthDate, 25000);
}

TEST(Lookups, DoctorCountryByNameTrimAndAreCaseSensitive) {
  std::vector<Doctor> doctors{Doctor(1, "  Сидоров "), Doctor(2, "Smith"), Doctor(3, "Smith")};
  EXPECT_EQ(DoctorByName(doctors, "Сидоров").id, 1);
  // Two doctors are called Smith; the first in the list wins, so the id is 2, not 3.
  EXPECT_EQ(DoctorByName(doctors, " Smith  ").id, 2);
  // No match yields a doctor with id 0 rather than an error, so 0 has to stay unused as a real id.
  EXPECT_EQ(DoctorByName(doctors, "smith").id, 0);
  EXPECT_EQ(DoctorByName(doctors, "").name, "");
  EXPECT_EQ(DoctorById(doctors, 3).name, "Smith");
  EXPECT_EQ(DoctorById(doctors, 4).id, 0);

  // The stray spaces are deliberate: names and codes are trimmed on both the stored and the
  // searched side, so " BY" is found by "BY ".
  std::vector<Country> countries{{"RU", "Россия "}, {" BY", "Беларусь"}};
  EXPECT_EQ(CountryCodeByName(countries, " Россия"), "RU");
  EXPECT_EQ(CountryCodeByName(countries, "россия"), "");
  EXPECT_EQ(CountryNameByCode(countries, "BY "), "Беларусь");
  EXPECT_EQ(CountryNameByCode(countries, "UA"), "");
}

TEST(LeadNames, BothLeadSystems) {
  EXPECT_STREQ(LeadName('S', 0), "I");
  EXPECT_STREQ(LeadName('S', 11), "V6");
  EXPECT_STREQ(LeadName('A', 3), "Ab");
  EXPECT_STREQ(LeadName('A', 11), "Id*");
  // An index past the last lead gives an empty string, not null; EXPECT_STREQ would tell the two
  // apart.
  EXPECT_STREQ(LeadName('S', 12), "");
}

TEST(DateTime, DayNumbersCountFrom30December1899) {
  // 1900 was no leap year, so 1 March is 2 + 31 + 28 = 61. The last row lies before day 0 and must
  // be negative and still decode.
  struct Case { int y, m, d; double day; } cases[] = {
      {1899, 12, 30, 0}, {1899, 12, 31, 1}, {1900, 1, 1, 2}, {1900, 3, 1, 61},
      {2000, 1, 1, 36526}, {2024, 2, 29, 45351}, {1899, 12, 29, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(z8::EncodeDate(c.y, c.m, c.d), c.day) << c.y << "-" << c.m << "-" << c.d;
    z8::DateParts p = z8::DecodeDateTime(c.day);
    EXPECT_EQ(p.year, c.y);
    EXPECT_EQ(p.month, c.m);
    EXPECT_EQ(p.day, c.d);
  }
  // An impossible date throws instead of rolling over: 29 February 2023 does not become 1 March.
  EXPECT_THROW(z8::EncodeDate(2023, 2, 29), std::invalid_argument);
  EXPECT_THROW(z8::EncodeDate(2023, 13, 1), std::invalid_argument);

  // The time is a fraction of a day added to the whole day number: 7:30:15.250 is 27015.25 s of
  // 86400, about 0.3127.
  double t = z8::EncodeDate(2026, 12, 13) + z8::EncodeTime(7, 30, 15, 250);
  z8::DateParts p = z8::DecodeDateTime(t);
  EXPECT_EQ(p.hour, 7);
  EXPECT_EQ(p.minute, 30);
  EXPECT_EQ(p.second, 15);
  EXPECT_EQ(p.msec, 250);
  // The last millisecond of a day must not round into a wrong date.
  p = z8::DecodeDateTime(z8::EncodeDate(2026, 12, 13) + 0.99999999999);
  // The fraction is 0.00000000001 of a day, under a microsecond, short of midnight, so it rounds
  // to 0:00 and the date must carry to the 14th with it.
  EXPECT_EQ(p.day, 14);
  EXPECT_EQ(p.hour, 0);
  EXPECT_GT(z8::Now(), z8::EncodeDate(2020, 1, 1));
  EXPECT_EQ(z8::Today(), std::trunc(z8::Now()));
}

// A clock reading at any point of a second keeps that second and its own
// milliseconds, before 1970 as after.
TEST(DateTime, AReadingKeepsItsSecondAndMillisecondsAtASecondsTurn) {
  using std::chrono::milliseconds;
  using std::chrono::system_clock;
  // Two neighbouring seconds where the UTC hour turns, the epoch, and two seconds before it. For
  // negative times, division towards zero goes wrong: -1 s + 500 ms is -500 ms, which would land
  // in second 0 with negative milliseconds.
  const std::int64_t seconds[] = {1797494399, 1797494400, 0, -1, -86401};
  for (std::int64_t second : seconds) {
    const system_clock::time_point start{std::chrono::seconds{second}};
    double previous = z8::LocalDayNumber(start - milliseconds{1});
    EXPECT_EQ(z8::DecodeDateTime(previous).msec, 999) << second;
    // The offsets must stay in ascending order, since each reading has to exceed the one before.
    // The last, 1000, already belongs to the next second and so expects 0 ms.
    for (int ms : {0, 1, 500, 998, 999, 1000}) {
      const double now = z8::LocalDayNumber(start + milliseconds{ms});
      EXPECT_GT(now, previous) << "second " << second << " + " << ms << " ms";
      EXPECT_EQ(z8::DecodeDateTime(now).msec, ms % 1000) << "second " << second << " + " << ms << " ms";
      previous = now;
    }
    const z8::DateParts before = z8::DecodeDateTime(z8::LocalDayNumber(start - milliseconds{1}));
    const z8::DateParts after = z8::DecodeDateTime(z8::LocalDayNumber(start));
    // Adding 60 before the remainder handles the turn of a minute: from 59 to 0 gives (0 - 59 +
    // 60) % 60 = 1.
    EXPECT_EQ((after.second - before.second + 60) % 60, 1) << second;
  }
}

// Read back to back across several turns of the second, the program's clock
// never goes back: the dates of entries stored one after the other keep their
// order.
TEST(DateTime, NowReadBackToBackNeverGoesBack) {
  constexpr int kTurnsWanted = 3;
  // The deadline uses steady_clock, which is never set back, so a change to the system clock
  // cannot stretch the loop.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds{kTurnsWanted + 3};
  double previous = z8::Now();
  int turns = 0;
  while (turns < kTurnsWanted && std::chrono::steady_clock::now() < bound) {
    const double now = z8::Now();
    // Equal readings are allowed, because two calls can fall within the same clock step. The
    // message turns days into milliseconds.
    ASSERT_GE(now, previous) << "Now() went back by " << (previous - now) * 86400000.0 << " ms after "
                             << turns << " turns of the second";
    // A day number times 86400 counts seconds; a change in its whole part is one turn.
    if (std::trunc(now * 86400.0) != std::trunc(previous * 86400.0)) ++turns;
    previous = now;
  }
  // A clock that stood still would pass every comparison above, so the number of turns has to be
  // checked too.
  EXPECT_EQ(turns, kTurnsWanted) << "the clock did not turn its second " << kTurnsWanted
                                 << " times within " << kTurnsWanted + 3 << " s";
}
