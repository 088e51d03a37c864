#pragma once
// Display texts that the archive's browse data sets compute for every row
// (the "calculated fields" of the patient, examination and P-wave lists).
//
// NotDefined (999999999; floating values at or above it) shows as "н/о".
// Floating values use the decimal separator of the display locale and no digit
// grouping, and are rounded by the rule every window, page and conclusion
// shares (model/numbertext.h: a half away from zero); times its long time format. Dates are written as everywhere in the
// program (DateText). Every text is
// cut to the width of its field by the data set (CutToField), counted in characters.

#include <cstdint>
#include <string>

class QLocale;

namespace z8::calc {

// The text cut to `size` characters (UTF-8).
std::string CutToField(const std::string& text, int size);

// "н/о" for NotDefined, else the decimal integer.
std::string IntOrNotDefined(std::int64_t v);
// "н/о" for NotDefined, else `decimals` places with the locale's separator.
std::string FixedOrNotDefined(double v, int decimals, const QLocale& locale);
// Two significant digits, no trailing zeros, with the locale's separator.
std::string General2(double v, const QLocale& locale);

// A date (a day number; its time part is left out) as every window and page of
// the program shows one: by the resource format `_DateFormat`, whatever the
// system's locale, so that the lists, the cards and the pages agree.
std::string DateText(double dayNumber);

// Patients.
std::string Address(const std::string& city, const std::string& line1, const std::string& line2);
std::string Gender(const std::string& sex);

// Examinations.
std::string ExamDate(double dateTime);
// The time of day whole, 24-hour, by the resource format `_TimeFormat`: one
// format in every language, the list's column sized for it.
std::string ExamTime(double dateTime);
std::string LeadSystem(const std::string& leadSystem);
std::string BloodPressure(std::int64_t syst, std::int64_t dyast);
std::string Fqrs(std::int64_t v);
std::string PAmp2(std::int64_t microvolts, const QLocale& locale);
std::string Iab(std::int64_t v);
std::string PTfvV1(double v, const QLocale& locale);
std::string PAlpha(std::int64_t v);
std::string MvpScore(std::int64_t v);
std::string VarTAmp(std::int64_t v);
// Whole minutes of a recording at 1000 samples per second.
int RecordMinutes(std::int64_t sampleLength);

// P waves.
std::string PWaveLead(std::int64_t lead);
std::string PWaveAmp(std::int64_t microvolts, const QLocale& locale);
std::string PWaveDur(std::int64_t v);

}  // namespace z8::calc
