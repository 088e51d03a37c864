#pragma once
// Identifiers of the window texts of the XML export and import, 41100 to 41199.
// Their Russian texts are in formtexts_exchange_ru.inc, the English ones in
// formtexts_exchange_enu.inc. Plain C++: language modules include it.
// Placeholders %1, %2, ... are filled in order.

namespace FormText::Exchange {
enum : int {
  First = 41100,
  // Export
  ExportNotWritten = 41101,
  ExportCancelled = 41102,
  ExportCannotCreate = 41103,
  ExportWriteFailed = 41104,
  ExportExamUnreadable = 41105,
  // Import summary
  ImportSummaryHead = 41110,
  ImportCounts = 41111,
  ImportComplete = 41112,
  ImportIncomplete = 41113,
  ImportFirstError = 41114,
  ImportStoppedInCard = 41115,
  ImportAlreadyThere = 41116,
  ImportStoppedInPatient = 41117,
  ImportReplaced = 41118,
  ReplacedValue = 41119,
  // Import refusals
  ErrFileOpen = 41120,
  ErrFileTooLarge = 41121,
  ErrDoctype = 41122,
  ErrParse = 41123,
  ErrTextTooLong = 41124,
  ErrNotNumber = 41125,
  ErrBadValue = 41126,
  ErrBadDate = 41127,
  ErrBadCharacter = 41128,
  ErrOutOfOrder = 41129,
  ErrMarkOutside = 41130,
  ErrMissingMarks = 41131,
  ErrSizeMismatch = 41132,
  ErrMissingSignal = 41133,
  ErrArchive = 41134,
  ErrBadSamples = 41135,
  ErrMixedRates = 41136,
  ErrMarkupInValue = 41137,
  // Import summary: what was left out and why
  ImportNotAllStored = 41138,
  ImportPatientLeftOut = 41139,
  ImportExamLeftOut = 41140,
  ImportMoreLeftOut = 41141,
  SkipNoName = 41142,
  SkipNoBirthDate = 41143,
  SkipCancelled = 41144,
  ImportStopError = 41145,
  ImportExamsRefused = 41146,
  // The archive's server (%1) stopped answering while the import stored: the
  // import waits there for "Повтор" (connect again and go on) or "Отмена"
  // (stop); and a commit the network cut, not known yet whether stored.
  ImportServerLost = 41147,
  ImportCommitUnknown = 41148,
  // Why the import stopped there: the cut commit is not known yet to be stored.
  ImportNotKnownYet = 41149,
  // Where the run stopped when that write was the patient's card (%1 the
  // patient), or one of his examinations (%2 of them stored before it).
  ImportStoppedInCardUnknown = 41150,
  ImportStoppedInPatientUnknown = 41151,
};
}  // namespace FormText::Exchange
