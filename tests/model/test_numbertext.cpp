// The one rounding rule of every number the program and the library show: a
// half away from zero on the value's shortest decimal text (at single
// precision where that holds the value), with the separator the caller gives.

#include <gtest/gtest.h>

#include <string>

#include "model/numbertext.h"

namespace {

struct FixedCase {
  double value;
  int decimals;
  const char* separator;
  const char* text;
};

TEST(NumberText, FixedPlaces) {
  const FixedCase cases[] = {
      // Exact halves in binary: away from zero (printf gives 13.2, -3.2, 0.12).
      {13.25, 1, ",", "13,3"},
      {-13.25, 1, ",", "-13,3"},
      {-3.25, 1, ".", "-3.3"},
      {0.125, 2, ".", "0.13"},
      {1.125, 2, ",", "1,13"},
      {4.75, 1, ".", "4.8"},
      {0.5, 0, ".", "1"},
      {-0.5, 0, ".", "-1"},
      {9.95f, 1, ".", "10.0"},   // the carry runs into a new digit
      {99.995, 2, ",", "100,00"},
      // Halves in decimal only, just below in binary (printf gives 13.3, 2.67, 1.1, 0.3).
      {13.35, 1, ",", "13,4"},
      {2.675, 2, ".", "2.68"},
      {1.15f, 1, ".", "1.2"},    // 1.14999998 as a float: read as 1.15
      {0.35f, 1, ",", "0,4"},
      {-1.35f, 1, ".", "-1.4"},
      // Not a half: the nearer digit.
      {13.2499, 1, ".", "13.2"},
      {0.456, 2, ",", "0,46"},
      {1234.56, 1, ",", "1234,6"},  // no grouping
      {-40.04f, 1, ",", "-40,0"},
      {0.004, 2, ".", "0.00"},
      {-0.04, 1, ".", "-0.0"},   // a value below zero keeps its sign, as printf's
      {0.0, 1, ",", "0,0"},
      {7.0, 1, ".", "7.0"},
      {12.0, 0, ".", "12"},
      {999999999.0, 1, ".", "999999999.0"},
      // Any separator the interface language has.
      {2.5, 1, "\u066B", "2\u066B5"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(z8::FixedText(c.value, c.decimals, c.separator), c.text) << c.value << " " << c.decimals;
}

TEST(NumberText, SignificantDigits) {
  const FixedCase cases[] = {
      // Two digits, as the P amplitudes in millivolts show: 145 µV and 105 µV are
      // halves (printf's "%.2g" gives 0.14 and 0.1).
      {145 / 1000.0, 2, ",", "0,15"},
      {105 / 1000.0, 2, ".", "0.11"},
      {125 / 1000.0, 2, ".", "0.13"},
      {-25 / 1000.0, 2, ".", "-0.025"},
      {150 / 1000.0, 2, ",", "0,15"},
      {100 / 1000.0, 2, ".", "0.1"},
      {1234 / 1000.0, 2, ".", "1.2"},
      {1250 / 1000.0, 2, ".", "1.3"},
      {0.0, 2, ".", "0"},
      {123.4, 2, ".", "120"},  // never an exponent
      // Six digits, as the conclusion writes the P amplitude and PTFV1.
      {109 / 1000.0, 6, ",", "0,109"},
      {-40.05f, 6, ",", "-40,05"},
      {4.2f, 6, ".", "4.2"},
      {1.000005, 6, ".", "1.00001"},
      {25.0, 4, ",", "25"},
      {12.5, 4, ",", "12,5"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(z8::SignificantText(c.value, c.decimals, c.separator), c.text) << c.value << " " << c.decimals;
}

}  // namespace
