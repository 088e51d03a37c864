#pragma once
// Identifiers of the window texts of the new-examination road, 41500 to 41549.
// Their Russian texts are in formtexts_road_ru.inc, the English ones in
// formtexts_road_enu.inc. Plain C++: language modules include it.

namespace FormText::Road {
enum : int {
  First = 41500,
};
}  // namespace FormText::Road
