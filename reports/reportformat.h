#pragma once
// Numbers as the report pages print them. Every number goes through an explicit
// locale (the user's decimal separator); the process-wide locale is never touched.
// Every number is rounded by the rule the lists and the conclusions share
// (model/numbertext.h: a half away from zero), and none in exponent form.

#include <QLocale>
#include <QString>

// printf's "%.*g" without its exponent form: `precision` significant digits,
// trailing zeros dropped.
QString FormatGeneral(double value, int precision, const QLocale& locale = QLocale());
// A value printed with the indicator tables' general pattern: two significant
// digits (0.15 stays 0.15, not 0.1 as an empty precision would give).
QString FormatIndicator(double value, const QLocale& locale = QLocale());
// `decimals` places, as printf's "%.*f".
QString FormatFixed(double value, int decimals, const QLocale& locale = QLocale());
// The age text appended to the birth date, " (%.*g %s)", from the age in years;
// empty for a negative age (an empty or impossible birth date).
QString AgeText(double years, const QLocale& locale = QLocale());
// A day number (days since 30-12-1899, the fraction the time) by a date or time
// pattern of the resource table: dd, mm, yyyy, yy, hh, nn and ss, where an "mm"
// that follows an hour means minutes (as "hh:mm:ss").
QString FormatDayNumber(const QString& pattern, double dateTime);

#include <initializer_list>
#include "app/restext.h"

// Fills a resource pattern's placeholders in order, type-safely: %d (an
// integer), %s (a text), %[width].[precision]f and %[width].[precision]g (a
// number), %% (a percent sign). A placeholder whose value is missing or of
// another kind stays as it stands, so a language module's text can never make
// the program read what it was not given.
QString FormatReport(const QString& pattern, std::initializer_list<ResArg> args,
                     const QLocale& locale = QLocale());
