#pragma once
// Identifiers of the window texts of the conclusion text editor, 41400 to 41449.
// Their Russian texts are in formtexts_conclusion_ru.inc, the English ones in
// formtexts_conclusion_enu.inc. Plain C++: language modules include it.

namespace FormText::Conclusion {
enum : int {
  First = 41400,
  Caption = 41401,
  EditHint = 41402,
  OkHint = 41403,
  CancelHint = 41404,
};
}  // namespace FormText::Conclusion
