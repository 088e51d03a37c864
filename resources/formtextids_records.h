#pragma once
// Identifiers of the window texts of the archive window, patient records, groups and the settings
// dialog, 40600 to 40899.
// Their Russian texts are in formtexts_records_ru.inc, the English ones in
// formtexts_records_enu.inc. Plain C++: language modules include it.

namespace FormText::Records {
enum : int {
  First = 40600,
};
}  // namespace FormText::Records
