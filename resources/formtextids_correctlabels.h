#pragma once
// Identifiers of the window texts of the reference-mark correction window, 41450 to 41499.
// Their Russian texts are in formtexts_correctlabels_ru.inc, the English ones in
// formtexts_correctlabels_enu.inc. Plain C++: language modules include it.

namespace FormText::CorrectLabels {
enum : int {
  First = 41450,
  Caption = 41451,
  ActOK = 41452,
  ActOKHint = 41453,
  ActAbort = 41454,
  ActAbortHint = 41455,
  PaintBoxHint = 41456,
  GroupP = 41457,
  DPTitle = 41458,
  DPHint = 41459,
  PCorrection = 41460,
  GridPHint = 41461,
  GroupT = 41462,
  DQTTitle = 41463,
  DQTHint = 41464,
  QCorrection = 41465,
  MoveLeft = 41466,
  MoveLeftHint = 41467,
  MoveRight = 41468,
  MoveRightHint = 41469,
  TCorrection = 41470,
  GridQTHint = 41471,
  ColumnLead = 41472,
  ColumnP = 41473,
  ColumnQT = 41474,
};
}  // namespace FormText::CorrectLabels
