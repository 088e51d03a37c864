#pragma once
// What the export and the import tell the user, and the small interface
// through which they do it: the window layer implements `ExchangeUi` with its
// progress window and message boxes; this layer opens no window itself.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "resources/formtextids_exchange.h"

namespace z8::exchange {

// A text of FormText::Exchange with its arguments, which replace %1, %2, ... in order.
struct ExchangeText {
  int id = 0;
  std::vector<std::string> args;
};

// Gives the text of an identifier in the user's language (the window layer
// passes its FormStr); `ProgramTexts()` is the program's own Russian table.
using TextSource = std::function<std::string(int id)>;
const TextSource& ProgramTexts();
std::string Format(const ExchangeText& text, const TextSource& source = ProgramTexts());

// A patient or an examination of the file that was not stored while the run
// went on: whose, why, and the line of the file where that was decided.
struct LeftOut {
  bool examination = false;  // false: a patient
  std::string patient;       // the patient's name as far as it was read
  ExchangeText why;
  int line = 0;
};

// How many patients and examinations left out the summary lists, with why and
// where; the rest it counts.
constexpr std::size_t kListedLeftOut = 10;

// The outcome of one import run.
struct ImportSummary {
  std::string fileName;
  int patientsStored = 0;   // new patients written to the archive
  int patientsMatched = 0;  // patients of the file taken as archived ones
  int patientsSkipped = 0;  // not stored: duplicate check cancelled, no name or birth date
  int examinationsStored = 0;
  int examinationsAlreadyThere = 0;  // the patient held them already: not stored again
  int examinationsRefused = 0;       // left out for an error in the file, the run going on
  bool complete = false;    // the whole file was read and everything in it handled
  bool stopped = false;     // the run ended before the end of the file
  // The first error and the line of the file where it was found (0: none).
  ExchangeText firstError;
  int firstErrorLine = 0;
  // What stopped the run, when an error that left something out came before it.
  ExchangeText stopError;
  int stopErrorLine = 0;
  // The first patients counted as skipped and examinations refused, in file
  // order: those the summary lists (at most kListedLeftOut), whatever the file
  // holds, so that a run's memory does not grow with what it leaves out.
  std::vector<LeftOut> leftOut;
  int leftOutCount = 0;  // every patient skipped and examination refused
  // Where the run stopped, when it stopped inside a patient: its name (as far
  // as it was read), whether its card had been handled (stored, matched or
  // skipped), and how many of its examinations were stored before the error.
  bool stoppedInPatient = false;
  std::string stoppedPatient;
  bool stoppedAfterCard = false;
  int stoppedPatientExaminations = 0;
  // The run stopped at a write whose commit the network cut: whether that
  // card or examination is stored is not known yet.
  bool stoppedOutcomeUnknown = false;
  // Values of the file that the archive keeps replaced (a sex other than
  // 'M'/'F', an unknown lead system): how many, and the first with its line.
  int replacements = 0;
  ExchangeText firstReplacement;
  int firstReplacementLine = 0;
};
// The summary as the user reads it: heading, counts, and the error when there was one.
std::string SummaryText(const ImportSummary& summary, const TextSource& source = ProgramTexts());

class ExchangeUi {
 public:
  virtual ~ExchangeUi() = default;
  // Lets the window layer serve pending events (progress window, Cancel, repainting).
  virtual void ProcessMessages() {}
  // The export's file was not written; `why` says what happened.
  virtual void ShowExportNotWritten(const ExchangeText& message) = 0;
  // An import that stopped early, failed or left patients out (a complete
  // import of every patient is not reported).
  virtual void ShowImportSummary(const ImportSummary& summary) = 0;
  // The archive's server stopped answering while the import stored (`text`
  // says so, `detail` holds the engine's words): true ("Повтор") connects
  // again and goes on from there, false stops the import.
  virtual bool AskRetryServerLost(const ExchangeText& text, const std::string& detail) {
    (void)text;
    (void)detail;
    return false;
  }
};

}  // namespace z8::exchange
