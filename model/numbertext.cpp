#include "model/numbertext.h"

#include <algorithm>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace z8 {
namespace {

// A decimal number: 0.digits times ten to the power `point`, digits without a
// leading zero (none for zero).
struct Decimal {
  bool negative = false;
  std::string digits;
  int point = 0;
};

// The value's shortest decimal text, at single precision where that holds the
// value exactly.
Decimal ShortestOf(double value) {
  char buf[64];
  std::to_chars_result res{};
  const double magnitude = std::fabs(value);
  if (magnitude <= FLT_MAX && static_cast<double>(static_cast<float>(magnitude)) == magnitude)
    res = std::to_chars(buf, buf + sizeof buf, static_cast<float>(magnitude), std::chars_format::scientific);
  else
    res = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  Decimal d;
  d.negative = value < 0;
  if (res.ec != std::errc()) return d;
  // "d.ddde+XX" or "de-XX".
  const std::string text(buf, res.ptr);
  const std::size_t e = text.find('e');
  for (std::size_t i = 0; i < e; ++i)
    if (text[i] != '.') d.digits += text[i];
  d.point = std::atoi(text.c_str() + e + 1) + 1;
  if (d.digits == "0") d.digits.clear();
  return d;
}

// Keeps `keep` leading digits, the first one dropped deciding: five or more
// rounds the magnitude up (a half away from zero).
void RoundTo(Decimal& d, int keep) {
  if (keep < 0) {
    d.digits.clear();
    return;
  }
  if (keep >= static_cast<int>(d.digits.size())) return;
  const bool up = d.digits[static_cast<std::size_t>(keep)] >= '5';
  d.digits.resize(static_cast<std::size_t>(keep));
  if (!up) return;
  int k = keep - 1;
  for (; k >= 0 && d.digits[static_cast<std::size_t>(k)] == '9'; --k) d.digits[static_cast<std::size_t>(k)] = '0';
  if (k >= 0) {
    ++d.digits[static_cast<std::size_t>(k)];
  } else {
    d.digits.insert(d.digits.begin(), '1');
    ++d.point;
  }
}

// The digit at position `i` of the decimal (0 the first before the point's
// ten-power), zero outside the digits.
char DigitAt(const Decimal& d, int i) {
  return i >= 0 && i < static_cast<int>(d.digits.size()) ? d.digits[static_cast<std::size_t>(i)] : '0';
}

std::string Written(const Decimal& d, int decimals, std::string_view separator) {
  std::string text;
  if (d.negative) text += '-';
  if (d.point <= 0 || d.digits.empty()) {
    text += '0';
  } else {
    for (int i = 0; i < d.point; ++i) text += DigitAt(d, i);
  }
  if (decimals > 0) {
    text += separator;
    const int first = d.digits.empty() ? 0 : d.point;
    for (int i = 0; i < decimals; ++i) text += d.digits.empty() ? '0' : DigitAt(d, first + i);
  }
  return text;
}

bool Special(double value, std::string& text) {
  if (std::isnan(value)) text = "nan";
  else if (std::isinf(value)) text = value < 0 ? "-inf" : "inf";
  else return false;
  return true;
}

}  // namespace

std::string FixedText(double value, int decimals, std::string_view separator) {
  if (std::string special; Special(value, special)) return special;
  decimals = decimals < 0 ? 0 : decimals > 20 ? 20 : decimals;
  Decimal d = ShortestOf(value);
  RoundTo(d, d.point + decimals);
  return Written(d, decimals, separator);
}

std::string SignificantText(double value, int digits, std::string_view separator) {
  if (std::string special; Special(value, special)) return special;
  digits = digits < 1 ? 1 : digits > 17 ? 17 : digits;
  Decimal d = ShortestOf(value);
  RoundTo(d, digits);
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  const int decimals = d.digits.empty() ? 0 : std::max(0, static_cast<int>(d.digits.size()) - d.point);
  return Written(d, decimals, separator);
}

}  // namespace z8
