#pragma once
// Identifiers of the window texts of the report pages, print preview and print menus, 40900 to 41099.
// Their Russian texts are in formtexts_reports_ru.inc, the English ones in
// formtexts_reports_enu.inc. Plain C++: language modules include it.

namespace FormText::Reports {
enum : int {
  First = 40900,
};
}  // namespace FormText::Reports
