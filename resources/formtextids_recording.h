#pragma once
// Identifiers of the window texts of the recording screens, the ECG screen and the electrode window,
// 40200 to 40399.
// Their Russian texts are in formtexts_recording_ru.inc, the English ones in
// formtexts_recording_enu.inc. Plain C++: language modules include it.

namespace FormText::Recording {
enum : int {
  First = 40200,
};
}  // namespace FormText::Recording
