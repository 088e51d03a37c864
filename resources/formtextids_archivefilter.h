#pragma once
// Identifiers of the window texts of the archive filter and the patient-list printing, 41700 to 41799.
// Their Russian texts are in formtexts_archivefilter_ru.inc, the English ones in
// formtexts_archivefilter_enu.inc. Plain C++: language modules include it.

namespace FormText::ArchiveFilter {
enum : int {
  First = 41700,
};
}  // namespace FormText::ArchiveFilter
