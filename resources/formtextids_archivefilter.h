#pragma once
// Identifiers of the window texts of the archive filter and the patient-list printing, 41700 to 41799.
// Their Russian texts are in formtexts_archivefilter_ru.inc, the English ones in
// formtexts_archivefilter_enu.inc. Plain C++: language modules include it.

namespace FormText::ArchiveFilter {
enum : int {
  First = 41700,
  // The filter window.
  Caption = 41700,
  Gender = 41701,
  AnySex = 41702,
  ExamPeriod = 41703,
  FromTo = 41704,
  Groups = 41705,
  Doctors = 41706,
  BornPeriod = 41707,
  Address = 41708,
  PostalCode = 41709,
  Phone = 41710,
  Apply = 41711,
  ApplyHint = 41712,
  Cancel = 41713,
  CancelHint = 41714,
  DateInvalid = 41715,
  // The patient-list printing.
  PreviewGridsCaption = 41750,
};
}  // namespace FormText::ArchiveFilter
