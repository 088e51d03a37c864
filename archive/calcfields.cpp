/*
 * Turns raw stored values into the texts that the archive's lists display. The functions keep no
 * state between calls. Where one tests for NotDefined, it does so before comparing, scaling or
 * indexing, so the later steps see only real values. Fixed words come from Z8res directly, or for
 * ArchiveText ids through ValueText. No formatter here shortens its result, so CutToField has to
 * be applied to the finished text.
 */
#include "archive/calcfields.h"

#include <QLocale>
#include <QString>

#include <cmath>

#include "model/datetime.h"
#include "model/examination.h"
#include "model/notdefined.h"
#include "model/numbertext.h"
#include "resources/formtextids_archive.h"
#include "resources/stringtable.h"
#include "resources/z8res.h"

namespace z8::calc {
namespace {

bool Undefined(std::int64_t v) { return v == NotDefined; }
bool Undefined(double v) { return IsNotDefined(v); }

std::string NotDefinedText() { return Z8res::_IsNotDefined.Text(); }

// A value text (ArchiveText) in the interface language; the program's own where
// the language module lacks it.
std::string ValueText(int id) {
  std::string text = LoadStr(id);
  return text.empty() ? ProgramStringTable().Text(id) : text;
}

// The display locale's decimal separator (the interface language's).
std::string SeparatorOf(const QLocale& locale) { return locale.decimalPoint().toStdString(); }

}  // namespace

std::string CutToField(const std::string& text, int size) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation byte
    // Compares the count before this character, so the cut falls on the first byte of the
    // character after the last one kept and never splits a multi-byte one. With size 3, "н/оx" is
    // cut at byte 5, leaving "н/о".
    if (chars++ == std::size_t(size)) return text.substr(0, i);
  }
  return text;
}

std::string IntOrNotDefined(std::int64_t v) { return Undefined(v) ? NotDefinedText() : std::to_string(v); }

std::string FixedOrNotDefined(double v, int decimals, const QLocale& locale) {
  if (Undefined(v)) return NotDefinedText();
  return FixedText(v, decimals, SeparatorOf(locale));
}

// Makes no NotDefined test of its own; PAmp2 and PWaveAmp test before they scale and call it.
std::string General2(double v, const QLocale& locale) { return SignificantText(v, 2, SeparatorOf(locale)); }

std::string Address(const std::string& city, const std::string& line1, const std::string& line2) {
  std::string text;
  for (const std::string* part : {&city, &line1, &line2}) {
    if (part->empty()) continue;
    // Joining only onto existing text keeps empty parts from leaving stray commas: "Town", "",
    // "Flat 2" gives "Town, Flat 2".
    if (!text.empty()) text += ", ";
    text += *part;
  }
  return text;
}

std::string Gender(const std::string& sex) {
  return sex == "M" ? Z8res::_GenderM.Text() : Z8res::_GenderF.Text();
}

std::string DateText(double dayNumber) {
  return FormatDayNumber(Z8res::_DateFormat.Text(), std::floor(dayNumber));
}

std::string ExamDate(double dateTime) { return DateText(dateTime); }

std::string ExamTime(double dateTime) { return FormatDayNumber(Z8res::_TimeFormat.Text(), dateTime); }

std::string LeadSystem(const std::string& leadSystem) {
  return leadSystem == "S" ? Z8res::_Standard.Text() : Z8res::_Additional.Text();
}

std::string BloodPressure(std::int64_t syst, std::int64_t dyast) {
  // Zero means not measured only when both values are zero; 120 with 0 is still printed as a pair.
  if (Undefined(syst) || Undefined(dyast) || (syst == 0 && dyast == 0)) return Z8res::_APNotMeasured.Text();
  return std::to_string(syst) + Z8res::_Slash.Text() + std::to_string(dyast);
}

std::string Fqrs(std::int64_t v) {
  if (Undefined(v)) return NotDefinedText();
  return ValueText(v == 1 ? ArchiveText::FqrsPresent : ArchiveText::FqrsAbsent);
}

std::string PAmp2(std::int64_t microvolts, const QLocale& locale) {
  // Must come before the division: 999999999 / 1000 falls below the NotDefined threshold and would
  // be shown as an ordinary number.
  if (Undefined(microvolts)) return NotDefinedText();
  return General2(double(microvolts) / 1000.0, locale);
}

std::string Iab(std::int64_t v) {
  if (Undefined(v)) return NotDefinedText();
  // The code is an offset from IabCode0, so the ten text ids must stay consecutive and in code
  // order. A code outside 0 to 9 gives an empty text.
  return v >= 0 && v <= 9 ? ValueText(ArchiveText::IabCode0 + static_cast<int>(v)) : std::string();
}

std::string PTfvV1(double v, const QLocale& locale) {
  if (Undefined(v)) return NotDefinedText();
  // Tests the unrounded value, so 0.04 is not taken for zero and goes on to be shown with one
  // decimal.
  if (v == 0.0) return ValueText(ArchiveText::PTfvMonophasic);
  return FixedOrNotDefined(v, 1, locale);
}

std::string PAlpha(std::int64_t v) {
  if (Undefined(v)) return NotDefinedText();
  switch (v) {
    case 1: return ValueText(ArchiveText::PAlphaNormal);
    case 2: return ValueText(ArchiveText::PAlphaLeft);
    case 3: return ValueText(ArchiveText::PAlphaRight);
    default: return {};
  }
}

std::string MvpScore(std::int64_t v) {
  if (Undefined(v)) return NotDefinedText();
  // Scores 0 to 3 read as low, 4 as medium and 5 upwards as high.
  const int word = v >= 0 && v <= 3 ? ArchiveText::MvpLow : v == 4 ? ArchiveText::MvpMedium : ArchiveText::MvpHigh;
  return ValueText(word) + " (" + std::to_string(v) + ")";
}

std::string VarTAmp(std::int64_t v) {
  if (Undefined(v)) return NotDefinedText();
  // A second special value besides NotDefined, caught here so that it is not printed as a number.
  if (v == 1999999999) return Z8res::_No.Text();
  return std::to_string(v);
}

// Integer division drops the unfinished minute: 119999 samples give 1.
int RecordMinutes(std::int64_t sampleLength) { return static_cast<int>(sampleLength / 60000); }

std::string PWaveLead(std::int64_t lead) {
  // The range test precedes the narrowing cast; NotDefined fails it too and gives an empty text.
  return lead >= 0 && lead < 12 ? LeadName('S', static_cast<int>(lead)) : std::string();
}

std::string PWaveAmp(std::int64_t microvolts, const QLocale& locale) {
  if (Undefined(microvolts)) return NotDefinedText();
  if (microvolts == 0) return Z8res::_No.Text();
  // 1234 becomes 1.234 and is shown with two significant digits, as 1.2.
  return General2(double(microvolts) / 1000.0, locale);
}

std::string PWaveDur(std::int64_t v) {
  if (Undefined(v)) return NotDefinedText();
  if (v == 0) return Z8res::_No.Text();
  return std::to_string(v);
}

}  // namespace z8::calc
