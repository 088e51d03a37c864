/*
 * Builds the messages shown to the user from text identifiers and arguments. Format fills in one
 * pattern, and SummaryText joins many such lines into the report of an import, formatting an inner
 * error first and passing the result as an argument of the outer line. The text source is handed
 * down through every call, so a whole report comes from one table.
 */
#include "exchange/exchangeui.h"

#include <algorithm>
#include <unordered_map>

namespace z8::exchange {

const TextSource& ProgramTexts() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // as a default argument.
  static const TextSource source = [](int id) -> std::string {
    static const std::unordered_map<int, const char*> texts = {
#include "resources/formtexts_exchange_ru.inc"
    };
    auto it = texts.find(id);
    // An unknown identifier gives an empty text, and Format then returns an empty string.
    return it == texts.end() ? std::string() : std::string(it->second);
  };
  return source;
}

std::string Format(const ExchangeText& text, const TextSource& source) {
  const std::string pattern = source(text.id);
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // Only one digit is read: "%12" is argument 1 followed by "2". A "%" without a digit from 1 to
    // 9 is copied as it is.
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
      const std::size_t n = std::size_t(pattern[i + 1] - '1');
      // A placeholder without an argument disappears. Inserted text is not scanned again, so a
      // "%1" inside a patient's name stays as written.
      if (n < text.args.size()) out += text.args[n];
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

std::string SummaryText(const ImportSummary& s, const TextSource& source) {
  using namespace FormText::Exchange;
  std::string out = Format({ImportSummaryHead, {s.fileName}}, source) + "\n";
  out += Format({ImportCounts,
                 {std::to_string(s.patientsStored), std::to_string(s.patientsMatched),
                  std::to_string(s.patientsSkipped), std::to_string(s.examinationsStored)}},
                source) +
         "\n";
  if (s.examinationsAlreadyThere > 0)
    out += Format({ImportAlreadyThere, {std::to_string(s.examinationsAlreadyThere)}}, source) + "\n";
  if (s.examinationsRefused > 0)
    out += Format({ImportExamsRefused, {std::to_string(s.examinationsRefused)}}, source) + "\n";
  // complete takes precedence over stopped; a run with neither flag gets the third text.
  out += Format({s.complete ? ImportComplete : s.stopped ? ImportIncomplete : ImportNotAllStored, {}}, source);
  if (s.firstError.id != 0) {
    out += "\n" + Format({ImportFirstError, {std::to_string(s.firstErrorLine), Format(s.firstError, source)}},
                         source);
  }
  // A message box holds a few lines; the first ones tell where to look.
  for (std::size_t i = 0; i < s.leftOut.size() && i < kListedLeftOut; ++i) {
    const LeftOut& l = s.leftOut[i];
    out += "\n" + Format({l.examination ? ImportExamLeftOut : ImportPatientLeftOut,
                          {l.patient, std::to_string(l.line), Format(l.why, source)}},
                         source);
  }
  // The remainder is counted against the lines really listed: with leftOutCount 14 and 10 entries
  // listed, the line says 4.
  const int listed = static_cast<int>(std::min(s.leftOut.size(), kListedLeftOut));
  if (s.leftOutCount > listed)
    out += "\n" + Format({ImportMoreLeftOut, {std::to_string(s.leftOutCount - listed)}}, source);
  if (s.stopError.id != 0)
    out += "\n" + Format({ImportStopError, {std::to_string(s.stopErrorLine), Format(s.stopError, source)}}, source);
  if (s.stoppedInPatient && !s.stoppedPatient.empty()) {
    // Two choices select one of four texts: whether the card had been handled, and whether the
    // last write is known to be stored. Only the texts for a handled card receive the number of
    // examinations.
    const bool unknown = s.stoppedOutcomeUnknown;
    out += "\n" + (s.stoppedAfterCard
                       ? Format({unknown ? ImportStoppedInPatientUnknown : ImportStoppedInPatient,
                                 {s.stoppedPatient, std::to_string(s.stoppedPatientExaminations)}},
                                source)
                       : Format({unknown ? ImportStoppedInCardUnknown : ImportStoppedInCard, {s.stoppedPatient}}, source));
  }
  if (s.replacements > 0) {
    out += "\n" + Format({ImportReplaced, {std::to_string(s.replacements), std::to_string(s.firstReplacementLine),
                                           Format(s.firstReplacement, source)}},
                         source);
  }
  return out;
}

}  // namespace z8::exchange
