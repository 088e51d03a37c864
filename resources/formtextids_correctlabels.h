#pragma once
// Identifiers of the window texts of the reference-mark correction window, 41450 to 41499.
// Their Russian texts are in formtexts_correctlabels_ru.inc, the English ones in
// formtexts_correctlabels_enu.inc. Plain C++: language modules include it.

namespace FormText::CorrectLabels {
enum : int {
  First = 41450,
};
}  // namespace FormText::CorrectLabels
