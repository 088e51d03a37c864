#pragma once
// The value texts of the exchange file, shared by the export and the import:
// integers, floating values, dates, the sample digits, and the file's code
// page windows-1251 at the edge of the program's UTF-8 texts.
//
// Every conversion here is locale-independent: the file always carries "." as
// the decimal separator, whatever the regional settings of the workstation.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace z8::exchange {

// Decimal, a minus sign for negative values.
std::string IntText(std::int64_t value);
// The shortest text with at most 15 significant digits; fixed notation unless
// the magnitude is 1E15 or more or below 1E-4, then "1.5E-5" style. Values at
// or above the no-value marker are written as "999999999".
std::string FloatText(double value);
// "yyyy-mm-dd" and "yyyy-mm-dd hh:nn:ss" of a day number.
std::string DateText(double date);
std::string DateTimeText(double dateTime);
// 8 uppercase hexadecimal digits per sample, least significant byte first.
std::string SamplesToHexText(const std::vector<std::int32_t>& samples);

// Readers; std::nullopt for a text that is not such a value. Blanks around a
// number are allowed, nothing else.
std::optional<std::int32_t> ParseInt(std::string_view text);
std::optional<double> ParseFloat(std::string_view text);
// Digits taken by position (year 1-4, month 6-7, day 9-10, then hour 12-13,
// minute 15-16, second 18-19); the separators are not examined. Nullopt for a
// short text, a non-digit where a digit belongs or an impossible date or time.
std::optional<double> ParseDateTime(std::string_view text, bool withTime);
// Groups of 8 hexadecimal digits (either case); nullopt when the length is not
// a multiple of 8 or a character is not a hexadecimal digit.
std::optional<std::vector<std::int32_t>> HexToSamples(std::u16string_view text);

// The program's UTF-8 text in windows-1251; a character the code page lacks
// becomes "?" (texts read from the archive never hold one).
std::string Utf8ToCp1251(std::string_view utf8);
// Whether every character of a UTF-8 text exists in windows-1251.
bool RepresentableInCp1251(std::string_view utf8);
// UTF-16 (the parser's texts) to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view text);
// Number of characters of a UTF-8 text.
std::size_t CharCount(std::string_view utf8);

}  // namespace z8::exchange
