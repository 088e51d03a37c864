#pragma once
// Identifiers of the window texts of the single-lead analysis screen and its commands, 41200 to 41299.
// Their Russian texts are in formtexts_analysis1_ru.inc, the English ones in
// formtexts_analysis1_enu.inc. Plain C++: language modules include it.

namespace FormText::Analysis1 {
enum : int {
  First = 41200,
  Caption = 41201,
  ActCharts = 41202,
  ActChartsHint = 41203,
  SaveFailed = 41204,
  ScrollHint = 41205,
};
}  // namespace FormText::Analysis1
