#pragma once
// Resource strings as window text, and the type-safe filling of their
// printf-style placeholders.

#include <QLocale>
#include <QString>
#include <initializer_list>
#include <variant>

// The text of a resource-string identifier in the current resource module, with
// the table's line breaks ("\n\r") made plain line feeds; empty when missing.
QString ResStr(int id);

// One value for a placeholder of a resource text.
using ResArg = std::variant<long long, double, QString>;

// Fills the placeholders of a resource text with `args` in order: %d (an
// integer), %s (a text), %.Nf (a number with N decimals), %.Nn (a number with
// the user's thousands separators and N decimals) and %% (a percent sign). A
// placeholder without a value of its kind, or of a kind not listed, stays as it
// stands: a text from a language module cannot make the program read what it
// was not given.
QString FormatRes(const QString& format, std::initializer_list<ResArg> args);

// The locale of the interface language (LanguageIdentifier: Russian for 1049,
// English for 1033, the system's for any other): the decimal separator of every
// number the program writes into its texts, so that a number reads as the words
// around it do.
QLocale InterfaceLocale();

// An amplitude in microvolts as every window and page writes one: the number
// and the unit of the interface language (`_MkVolts`).
QString MicrovoltsText(int microvolts);

// A date (a day number, its time part left out) as every window and page shows
// one: by the resource format `_DateFormat` (z8::calc::DateText).
QString DateText(double dayNumber);
