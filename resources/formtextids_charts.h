#pragma once
// Identifiers of the window texts of the charts window, the prognosis window and the P-wave table, 41300 to 41399.
// Their Russian texts are in formtexts_charts_ru.inc, the English ones in
// formtexts_charts_enu.inc. Plain C++: language modules include it.

namespace FormText::Charts {
enum : int {
  First = 41300,
};
}  // namespace FormText::Charts
