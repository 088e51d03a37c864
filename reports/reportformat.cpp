/*
 * Turns numbers, ages and dates into report text. The number functions delegate rounding to the z8
 * helpers and take only the decimal point from the locale; AgeText and FormatReport build on them,
 * so a number inside a pattern looks the same as one printed alone.
 */
#include "reports/reportformat.h"

#include <cmath>

#include "app/restext.h"
#include "model/datetime.h"
#include "model/numbertext.h"
#include "resources/z8res.h"

QString FormatGeneral(double value, int precision, const QLocale& locale) {
  // printf treats a precision of 0 as 1.
  return QString::fromStdString(
      z8::SignificantText(value, precision < 1 ? 1 : precision, locale.decimalPoint().toStdString()));
}

QString FormatIndicator(double value, const QLocale& locale) { return FormatGeneral(value, 2, locale); }

QString FormatFixed(double value, int decimals, const QLocale& locale) {
  return QString::fromStdString(z8::FixedText(value, decimals, locale.decimalPoint().toStdString()));
}

QString AgeText(double years, const QLocale& locale) {
  // Written as a negation so that a NaN age also gives an empty text.
  if (!(years >= 0)) return {};
  // Digits grow with the age to keep at most one decimal: 0.5 takes 1 digit, 7.5 takes 2, 45.25
  // takes 3 and prints as 45.3.
  const int precision = years < 1 ? 1 : years < 10 ? 2 : years < 100 ? 3 : 4;
  QString word;
  if ((years > 4 && years < 20) || years == 0) {
    word = ResStr(Z8res::_Years1);
  } else {
    // The word follows the last digit of the rounded age: 21.3 gives 1 and _Years2, 33 gives 3 and
    // _Years3, 25 gives 5 and _Years1.
    const int d = static_cast<int>(std::trunc(years + 0.5)) % 10;
    word = d == 1 ? ResStr(Z8res::_Years2) : (d >= 2 && d <= 4) ? ResStr(Z8res::_Years3) : ResStr(Z8res::_Years1);
  }
  return QStringLiteral(" (") + FormatGeneral(years, precision, locale) + QLatin1Char(' ') + word +
         QLatin1Char(')');
}

QString FormatDayNumber(const QString& pattern, double dateTime) {
  return QString::fromStdString(z8::FormatDayNumber(pattern.toStdString(), dateTime));
}

QString FormatReport(const QString& pattern, std::initializer_list<ResArg> args, const QLocale& locale) {
  QString out;
  auto next = args.begin();
  for (int i = 0; i < pattern.size();) {
    if (pattern[i] != QLatin1Char('%')) {
      out += pattern[i++];
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == QLatin1Char('%')) {
      out += QLatin1Char('%');
      i += 2;
      continue;
    }
    // %[width][.precision]conversion
    int j = i + 1;
    // A precision of -1 means none was written and becomes 6 below, while a bare point means 0.
    int width = 0, precision = -1;
    while (j < pattern.size() && pattern[j].isDigit()) width = width * 10 + pattern[j++].digitValue();
    if (j < pattern.size() && pattern[j] == QLatin1Char('.')) {
      precision = 0;
      ++j;
      while (j < pattern.size() && pattern[j].isDigit()) precision = precision * 10 + pattern[j++].digitValue();
    }
    const QChar conversion = j < pattern.size() ? pattern[j] : QChar();
    const QString placeholder = pattern.mid(i, j - i + 1);
    QString piece;
    bool filled = false;
    if (next != args.end()) {
      const ResArg& arg = *next;
      if (conversion == QLatin1Char('d') && std::holds_alternative<long long>(arg)) {
        piece = QString::number(std::get<long long>(arg));
        filled = true;
      } else if (conversion == QLatin1Char('s') && std::holds_alternative<QString>(arg)) {
        piece = std::get<QString>(arg);
        filled = true;
      } else if ((conversion == QLatin1Char('f') || conversion == QLatin1Char('g')) &&
                 !std::holds_alternative<QString>(arg)) {
        const double v = std::holds_alternative<double>(arg) ? std::get<double>(arg)
                                                             : double(std::get<long long>(arg));
        piece = conversion == QLatin1Char('f') ? FormatFixed(v, precision < 0 ? 6 : precision, locale)
                                               : FormatGeneral(v, precision < 0 ? 6 : precision, locale);
        filled = true;
      }
    }
    if (filled) {
      // Only a filled placeholder uses up its argument: with the single text "x", "%d %s" becomes
      // "%d x".
      ++next;
      // Width pads on the left and never cuts: "%5.1f" with 3.14159 gives two spaces and 3.1.
      out += piece.rightJustified(width, QLatin1Char(' '));
    } else {
      out += placeholder;
    }
    i = j + 1;
  }
  return out;
}
