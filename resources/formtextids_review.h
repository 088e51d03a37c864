#pragma once
// Identifiers of the window texts of the analysis screens, the measurement worker, charts, prognosis
// and P-wave table, 40400 to 40599.
// Their Russian texts are in formtexts_review_ru.inc, the English ones in
// formtexts_review_enu.inc. Plain C++: language modules include it.

namespace FormText::Review {
enum : int {
  First = 40400,
  // ---- 12-lead analysis screen (40400-40469) ----
  MenuECG = 40401,
  MenuECGHint = 40402,
  MenuViewHint = 40403,
  ActOK = 40404,
  ActOKHint = 40405,
  ActShowPatient = 40406,
  ActShowPatientHint = 40407,
  ActShowInitData = 40408,
  ActShowInitDataHint = 40409,
  ActShowConclusion = 40410,
  ActShowConclusionHint = 40411,
  ActShowPWave = 40412,
  ActShowPWaveHint = 40413,
  ActPrint = 40414,
  ActPrintHint = 40415,
  ActSaveToArc = 40416,
  ActSaveToArcHint = 40417,
  ActService = 40418,
  ActServiceHint = 40419,
  ActCorrectLabels = 40420,
  ActCorrectLabelsHint = 40421,
  ActEscape = 40422,
  ActEscapeHint = 40423,
  ActToLeft = 40424,
  ActToLeftHint = 40425,
  ActToRight = 40426,
  ActToRightHint = 40427,
  ActGrid = 40428,
  ActGridHint = 40429,
  ActLabels = 40430,
  ActLabelsHint = 40431,
  PaintBoxHint = 40432,
  StripHint = 40433,
  LeadsGroup = 40434,
  LeadsHint = 40435,
  LeadsAll = 40436,
};
}  // namespace FormText::Review
