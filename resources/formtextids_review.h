#pragma once
// Identifiers of the window texts of the analysis screens, the measurement worker, charts, prognosis
// and P-wave table, 40400 to 40599.
// Their Russian texts are in formtexts_review_ru.inc, the English ones in
// formtexts_review_enu.inc. Plain C++: language modules include it.

namespace FormText::Review {
enum : int {
  First = 40400,
};
}  // namespace FormText::Review
