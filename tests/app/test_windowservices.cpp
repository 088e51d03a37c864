// The main window's helpers that every window uses: age, date parsing, rounding.

#include <gtest/gtest.h>

#include <cmath>

#include "app/errortexts.h"
#include "app/mainecgunit8.h"
#include "app/restext.h"
#include "model/datetime.h"
#include "resources/z8res.h"

namespace {

double Date(int y, int m, int d) { return z8::EncodeDate(y, m, d); }

struct YearsCase {
  const char* what;
  double birth;
  double reference;
  double expected;
};

TEST(WindowServices, YearsBetween) {
  // The program's calendar counts 365 days a year plus its own leap corrections,
  // so whole years come out close to, not exactly at, integers.
  const double d1990 = Date(1990, 6, 15);
  const YearsCase cases[] = {
      {"empty birth date", 0.0, Date(2020, 1, 1), -1},
      {"birth before 1900", Date(1899, 12, 31), Date(2020, 1, 1), -2},
      {"birth before the calendar", -700000.0, Date(2020, 1, 1), 0},
      {"reference before 1900", d1990, Date(1850, 1, 1), -1},
      {"birth on the reference date", d1990, d1990, 0},
      {"birth in February, same day", Date(2000, 2, 10), Date(2000, 2, 10), 0},
      {"one day", Date(2000, 3, 1), Date(2000, 3, 2), 1.0 / 365},
      {"one common year, from March", Date(2001, 3, 1), Date(2002, 3, 1), 1.0},
      {"across a leap day", Date(2004, 1, 1), Date(2005, 1, 1), 366.0 / 365},
      // Eight leap days, less one: the calendar's century rule counts from 1900
      // and so treats 2000 as a common year.
      {"thirty years", d1990, Date(2020, 6, 15), (365.0 * 30 + 7) / 365},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Day counts are single precision: a few thousandths of a day.
    EXPECT_NEAR(TMainECGForm8::YearsBetween(c.birth, c.reference), c.expected, 2e-5);
  }
}

TEST(WindowServices, YearsBetweenFollowsTheProgramsMarchFormula) {
  // From March on the day count subtracts 0.4 m + 2.3 as a fraction, not cut:
  // the 28th of February and the 1st of March 1901 lie half a day apart.
  EXPECT_NEAR(TMainECGForm8::YearsBetween(Date(1901, 2, 28), Date(1901, 3, 1)) * 365, 0.5, 1e-3);
}

struct DateCase {
  const char* text;
  double expected;
};

TEST(WindowServices, ParseDate) {
  const DateCase cases[] = {
      {"05-03-2020", Date(2020, 3, 5)},
      {"31-12-1999", Date(1999, 12, 31)},
      {"29-02-2020", Date(2020, 2, 29)},
      {"29-02-2019", 0},  // not a leap year
      {"31-02-2020", 0},
      {"  -  -    ", 0},  // the empty mask
      {"00-01-2020", 0},
      {"05-13-2020", 0},
      {"ab-03-2020", 0},
      {"05-03-20x0", 0},
      {"05-03", 0},
      {"", 0},
      {" 5-03-2020", Date(2020, 3, 5)},  // a leading blank, as the entry mask leaves it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TMainECGForm8::ParseDate(QString::fromUtf8(c.text)), c.expected);
  }
}

TEST(WindowServices, RoundToIntRoundsHalvesAwayFromZero) {
  const std::pair<float, int> cases[] = {
      {2.5f, 3}, {-2.5f, -3}, {-2.4f, -2}, {2.4f, 2}, {0.0f, 0}, {-0.5f, -1},
      {0.49999997f, 0}, {1e6f + 0.5f, 1000001}, {-7.5f, -8},
  };
  for (auto [x, expected] : cases) {
    SCOPED_TRACE(x);
    EXPECT_EQ(TMainECGForm8::RoundToInt(x), expected);
  }
}

// A failed connection's words in a box: the data module's text with plain line
// feeds, the cause a paragraph of its own, no carriage return left over.
TEST(WindowServices, NoArchiveConnectionTextIsTheDataModulesTextInLines) {
  const std::string cause = "Сервер не отвечает.";
  const std::string error = Z8res::_ConnectionError.Text() + cause;
  const QString heading = ResStr(Z8res::_NoArcConnect);
  ASSERT_TRUE(heading.contains(QLatin1Char('\n')));
  EXPECT_EQ(NoArchiveConnectionText(error), heading + QStringLiteral("\n\n") + QString::fromStdString(cause));
  EXPECT_EQ(NoArchiveConnectionText(error, true), QString::fromStdString(cause));
  EXPECT_EQ(NoArchiveConnectionText(error, false, z8::archive::ArchiveFault::ArchiveInUse),
            QString::fromStdString(cause));
  EXPECT_EQ(NoArchiveConnectionText(Z8res::_ConnectionError.Text(), true), heading);
  EXPECT_FALSE(NoArchiveConnectionText(error).contains(QLatin1Char('\r')));
}

}  // namespace
