/*
 * Assigns an identifier to each named text and offers two ways to reach it. A ResString holds just
 * its number, and its Text goes through LoadStr to whichever module ResourceModuleHandle returns
 * at that moment. The fixed names come from one macro list that is expanded three times: into
 * character constants and the kFixedNames array here, and into table rows in z8res.cpp.
 * SetCurrentResourceModule switches the source of the ResString texts at run time, while the
 * constants stay as compiled. The record count below is tied to the table in z8res.cpp by a check
 * at build time.
 */
#pragma once
// The program's named texts. Every user text, settings name, help-file name and
// stored-procedure parameter name has a numeric identifier (65248-65254 and
// 65264-65535 without 65411); a language module carries the same identifiers.
//
// User texts are records (`ResString`) read from the current resource module
// each time they are needed, so a loaded language module replaces them. Settings
// key and value names and SQL parameter names are fixed: they are compile-time
// constants here and are never looked up at run time, so a language module can
// never rename a setting or a parameter; they stay in the table under their
// identifiers all the same.
//
// Texts are UTF-8. A line break inside a text is a line feed followed by a
// carriage return ("\n\r"). Texts with printf-style placeholders ("%d", "%s",
// "%.1f", "%.0n", "%%") are stored as they stand and formatted type-safely by
// their callers.

#include <cstddef>
#include <memory>
#include <string>

#include "resources/stringtable.h"

namespace Z8res {

// A user text of the program.
struct ResString {
  // The record stores only the number, so it can be a compile-time constant and costs nothing to
  // copy. Nothing checks the number here: one without a table row compiles and reads as an empty
  // text from the program's own table.
  int id;
  // The text in the current resource module; empty when that module lacks it.
  std::string Text() const;
  // Lets a record stand where an identifier is expected, as in the rows of kZ8resStrings or in a
  // call such as LoadStr(_Yes). Being constexpr, it keeps that table a compile-time constant. It
  // yields the number, so call Text() where the words are wanted.
  constexpr operator int() const { return id; }
};

// The fixed names, as (identifier, name, text). Settings: `_MainKey` is the
// root of every key; a key is that root followed directly by a subkey.
#define Z8RES_FIXED_NAMES(X) \
  X(65264, _arg_SIGNAL_ID, "SIGNAL_ID") \
  X(65265, _arg_DOCTOR_ID, "DOCTOR_ID") \
  X(65266, _arg_MED_GROUP_ID, "MEDICAL_GROUP_ID") \
  X(65267, _arg_Name, "NAME") \
  X(65290, _arg_ID, "ID") \
  X(65291, _arg_PATIENT_ID, "PATIENT_ID") \
  X(65292, _arg_EXAM_ID, "EXAMINATION_ID") \
  X(65293, _arg_ENTRY_ID, "EXAMINATION_ENTRY_ID") \
  X(65294, _arg_REFPOINTS_ID, "REFPOINTS_ID") \
  X(65295, _arg_P_WAVE_ID, "P_WAVE_ID") \
  X(65488, _KeySplitter_Top, "Splitter_Top") \
  X(65489, _KeyDoctorUID, "DoctorUID") \
  X(65490, _KeyPatCard, "PatCard") \
  X(65491, _KeyPatCardState, "PatCardState") \
  X(65492, _KeyPersNumber, "PersNumber") \
  X(65493, _KeyF50, "F50") \
  X(65494, _KeyF35, "F35") \
  X(65495, _KeyFbr, "Fbr") \
  X(65496, _KeyPatNo, "PatNo") \
  X(65497, _KeyExamNo, "ExamNo") \
  X(65498, _KeyAutoAxis, "AutoAxis") \
  X(65499, _Setup, "Setup") \
  X(65500, _CurrentDB, "\\\\CurrentDB") \
  X(65504, _KeyLabelsVisible, "LabelsVisible") \
  X(65505, _KeyColorECG, "ColorECG") \
  X(65506, _KeyColorSlider, "ColorSlider") \
  X(65507, _KeyColorLabels, "ColorLabels") \
  X(65508, _KeyCardiographNumb, "CardiographNumb") \
  X(65509, _KeyColorComplexes, "ColorComplexes") \
  X(65510, _KeyColorTAmp, "ColorTAmp") \
  X(65511, _KeyColorTScat, "ColorTScat") \
  X(65512, _KeyColorTHist, "ColorTHist") \
  X(65513, _KeyColorHRT, "ColorHRT") \
  X(65514, _KeyLabels, "Labels") \
  X(65515, _KeySpeed_Prn, "Speed_Prn") \
  X(65516, _KeyScaleKMV, "ScaleKMV") \
  X(65517, _KeyPrintView, "PrintView") \
  X(65518, _KeyGridPrn, "GridPrn") \
  X(65519, _KeyPrintOrientation, "PrintOrientation") \
  X(65520, _MainKey, "Software\\Zelmora\\Zelmora8\\") \
  X(65521, _KeyWindowState, "WindowState") \
  X(65522, _KeyTop, "Top") \
  X(65523, _KeyLeft, "Left") \
  X(65524, _KeyWidth, "Width") \
  X(65525, _KeyHeight, "Height") \
  X(65526, _KeyLocalID, "LocalIdentifier") \
  X(65527, _KeySigScreen, "SigScreen") \
  X(65528, _KeyXIndex, "XIndex") \
  X(65529, _KeyYIndex, "YIndex") \
  X(65530, _KeyGridVisible, "GridVisible") \
  X(65531, _KeyPixPerCM_X, "PixPerCM_X") \
  X(65532, _KeyPixPerCM_Y, "PixPerCM_Y") \
  X(65533, _KeyColorBgnd, "ColorBgnd") \
  X(65534, _KeyGrid_Scr, "Grid_Scr") \
  X(65535, _KeyColorGrid, "ColorGrid")

// This expansion ignores the identifier and declares an array, not a pointer, so sizeof counts the
// closing zero: "ID" gives 3. An array can be initialised this way only from a string literal, so
// each text in the list has to be one. The inline keyword makes all source files share one object
// per name.
#define Z8RES_DECLARE_FIXED_NAME(id, name, text) inline constexpr char name[] = text;
// To add a fixed name, add one X row to the list: the constant, the table row and the kFixedNames
// entry all follow from it. Only kRecordCount must then be raised by hand, or the check in
// z8res.cpp stops the build.
Z8RES_FIXED_NAMES(Z8RES_DECLARE_FIXED_NAME)
#undef Z8RES_DECLARE_FIXED_NAME

// User texts.
inline constexpr ResString _F50{65248};
// A new user text needs three edits: a record here, a row with the Russian text in z8res.cpp and a
// higher kRecordCount. With the record alone the program still builds, but the text reads as
// empty.
inline constexpr ResString _F35{65249};
inline constexpr ResString _Fbr{65250};
inline constexpr ResString _P_s{65251};
inline constexpr ResString _PQ_s{65252};
inline constexpr ResString _QRS_s{65253};
inline constexpr ResString _QT_s{65254};
// Numbering jumps here from 65254 to 65268: 65255 to 65263 are unassigned, and 65264 to 65267
// belong to fixed names.
inline constexpr ResString _RegisterLabelCaption{65268};
// The label above offers two choices, and the button texts answer them in order: the first
// registers the patient as new, the second takes one already recorded. Keep a caption and its hint
// in step when rewording either.
inline constexpr ResString _RegisterButton1Caption{65269};
inline constexpr ResString _RegisterButton1Hint{65270};
inline constexpr ResString _RegisterButton2Caption{65271};
inline constexpr ResString _RegisterButton2Hint{65272};
// Same shape as the registration group: the first button updates the patient being edited, the
// second moves the examinations to a patient recorded earlier.
inline constexpr ResString _UpdateLabelCaption{65273};
inline constexpr ResString _UpdateButton1Caption{65274};
inline constexpr ResString _UpdateButton1Hint{65275};
inline constexpr ResString _UpdateButton2Caption{65276};
inline constexpr ResString _UpdateButton2Hint{65277};
inline constexpr ResString _ErrDBUpdate{65278};
inline constexpr ResString _OkDBUpdate{65279};
// The unit texts from here to _Percent begin with a space, so they can be joined directly to a
// number: "72" followed by this one gives "72 уд/мин". A translation without the space would run
// the two together.
inline constexpr ResString _BeatsPerMin{65280};
inline constexpr ResString _MSeconds{65281};
inline constexpr ResString _MkVolts{65282};
inline constexpr ResString _MVolts{65283};
inline constexpr ResString _Percent{65284};
// Takes three numbers in order: a part, a whole and a percentage, as in " 25 из 200 (12.5 %)". The
// "n" here stands for a number to print, whereas in C's printf %n stores a count through a
// pointer; this text must therefore not be handed to printf.
inline constexpr ResString _Total{65285};
inline constexpr ResString _Page{65286};
// Takes the page number first and the total second. _Page is only the leading word with a trailing
// space, ready for a number to follow.
inline constexpr ResString _PageOfTot{65287};
inline constexpr ResString _ErrCompress{65288};
inline constexpr ResString _ErrUnCompress{65289};
// The number in a _Footer_ name is not an offset that holds for the whole set: 7 to 13 occupy
// 65296 to 65302, ahead of 0 to 6 further down. Refer to the records by name instead of computing
// identifiers.
inline constexpr ResString _Footer_7{65296};
inline constexpr ResString _Footer_8{65297};
inline constexpr ResString _Footer_9{65298};
inline constexpr ResString _Footer_10{65299};
inline constexpr ResString _Footer_11{65300};
inline constexpr ResString _Footer_12{65301};
inline constexpr ResString _Footer_13{65302};
inline constexpr ResString _Yes{65303};
inline constexpr ResString _No{65304};
inline constexpr ResString _ChartsCaption{65305};
inline constexpr ResString _LowScale{65306};
inline constexpr ResString _ResOfAnalysis{65307};
inline constexpr ResString _DoctorConclusion{65308};
inline constexpr ResString _ECG_AandV{65309};
inline constexpr ResString _APSystDiast{65310};
inline constexpr ResString _MainIndexes{65311};
// The _Header_ names are split as well: 10 to 19 lie here at 65312 to 65321, and 0 to 9 at 65334
// to 65343. Counting on from _Header_0 fails at ten, since 65334 + 10 is 65344, which is
// _RemoteArc.
inline constexpr ResString _Header_10{65312};
inline constexpr ResString _Header_11{65313};
inline constexpr ResString _Header_12{65314};
inline constexpr ResString _Header_13{65315};
inline constexpr ResString _Header_14{65316};
inline constexpr ResString _Header_15{65317};
inline constexpr ResString _Header_16{65318};
inline constexpr ResString _Header_17{65319};
inline constexpr ResString _Header_18{65320};
inline constexpr ResString _Header_19{65321};
inline constexpr ResString _Footer_0{65322};
inline constexpr ResString _Footer_1{65323};
inline constexpr ResString _Footer_2{65324};
inline constexpr ResString _Footer_3{65325};
// There is no _Footer_4, so the identifiers close up from this point: 65322 + 5 is 65327, which is
// _Footer_6, while _Footer_5 is 65326.
inline constexpr ResString _Footer_5{65326};
inline constexpr ResString _Footer_6{65327};
inline constexpr ResString _APSystMoreDiast{65328};
inline constexpr ResString _APDyastError{65329};
// The limits, 20 to 200 here and 60 to 300 in _AcceptedAPSyst, are written into the words of the
// text. A change of the accepted range has to be made in these texts and in each language module
// too.
inline constexpr ResString _AcceptedAPDiast{65330};
inline constexpr ResString _APDiastLessSyst{65331};
inline constexpr ResString _NoAPDiast{65332};
inline constexpr ResString _NoAPSyst{65333};
inline constexpr ResString _Header_0{65334};
inline constexpr ResString _Header_1{65335};
inline constexpr ResString _Header_2{65336};
inline constexpr ResString _Header_3{65337};
inline constexpr ResString _Header_4{65338};
inline constexpr ResString _Header_5{65339};
inline constexpr ResString _Header_6{65340};
inline constexpr ResString _Header_7{65341};
inline constexpr ResString _Header_8{65342};
inline constexpr ResString _Header_9{65343};
inline constexpr ResString _RemoteArc{65344};
inline constexpr ResString _Male{65345};
inline constexpr ResString _Female{65346};
inline constexpr ResString _APNotMeasured{65347};
inline constexpr ResString _Standard{65348};
inline constexpr ResString _Additional{65349};
inline constexpr ResString _Standard_1{65350};
inline constexpr ResString _Additional_1{65351};
inline constexpr ResString _PatDataInput{65352};
// Russian has three forms for years after a number. This one goes with 0, 5 to 20 and 25 to 30,
// _Years2 with 1 and 21, _Years3 with 2 to 4 and 22 to 24; 11 to 14 take this form despite their
// last digit. All three start with a space, so 21 joined to _Years2 reads "21 год".
inline constexpr ResString _Years1{65353};
inline constexpr ResString _Years2{65354};
inline constexpr ResString _Years3{65355};
// Three values fill this text: the star takes an integer precision, then come the age as a
// floating-point number and a string. Precision 4 with 120.5 prints 120.5.
inline constexpr ResString _AgeError{65356};
inline constexpr ResString _AcceptedAge{65357};
inline constexpr ResString _APSystError{65358};
inline constexpr ResString _AcceptedAPSyst{65359};
inline constexpr ResString _FileExists{65360};
inline constexpr ResString _ArchiveExport{65361};
inline constexpr ResString _ArchiveImport{65362};
inline constexpr ResString _ExportError{65363};
inline constexpr ResString _ImportError{65364};
inline constexpr ResString _MarkPtsToRecalc{65365};
inline constexpr ResString _MarkPtsToExport{65366};
inline constexpr ResString _RecalcMarkedRecords{65367};
inline constexpr ResString _ExportMarkedRecords{65368};
inline constexpr ResString _ArchiveRecalc{65369};
inline constexpr ResString _MarkExamsToDelete{65370};
inline constexpr ResString _DelMarkedExams{65371};
inline constexpr ResString _ECG{65372};
inline constexpr ResString _MarkExamsToRecalc{65373};
inline constexpr ResString _RecalcMarkedExams{65374};
inline constexpr ResString _LocalArc{65375};
// This and _To_ carry a space on both sides, so they can be set between two values without adding
// any.
inline constexpr ResString _From{65376};
inline constexpr ResString _To_{65377};
inline constexpr ResString _Birthdate{65378};
inline constexpr ResString _NoArcConnect{65379};
inline constexpr ResString _IncompatArcFormat{65380};
inline constexpr ResString _ArcSelection{65381};
inline constexpr ResString _ArcCreation{65382};
inline constexpr ResString _ArcExists{65383};
inline constexpr ResString _NewArcCreation{65384};
inline constexpr ResString _ErrArcCreate{65385};
inline constexpr ResString _DeleteDoctor{65386};
inline constexpr ResString _InputDoctorName{65387};
inline constexpr ResString _InputMedGrName{65388};
inline constexpr ResString _DeleteMedGroup{65389};
inline constexpr ResString _MarkPtsToDelete{65390};
inline constexpr ResString _DelMarkedRecords{65391};
inline constexpr ResString _IntMeasureErr{65392};
inline constexpr ResString _ArchiveNotSaved{65393};
inline constexpr ResString _NoName{65394};
inline constexpr ResString _NoBirthdate{65395};
inline constexpr ResString _ArchiveCaption{65396};
inline constexpr ResString _PatientsList{65397};
inline constexpr ResString _Persons{65398};
inline constexpr ResString _ExaminationsList{65399};
// Two counts, patients first and examinations second. The placeholders look alike, so swapped
// arguments would go unnoticed.
inline constexpr ResString _Marked{65400};
inline constexpr ResString _Selected{65401};
inline constexpr ResString _All{65402};
inline constexpr ResString _SexF{65403};
inline constexpr ResString _SexM{65404};
inline constexpr ResString _GenderF{65405};
inline constexpr ResString _GenderM{65406};
inline constexpr ResString _Examined{65407};
// The sample count comes before the file name, the same order as in _CannotReadECG;
// _CannotCreateFile takes the name alone. The placeholders carry no position numbers, so a
// translation has to keep their order and kinds.
inline constexpr ResString _CannotWriteFile{65408};
inline constexpr ResString _RecordersAbsent{65409};
inline constexpr ResString _NoCalibration{65410};
inline constexpr ResString _BadCalibration{65412};
inline constexpr ResString _ECGRecord{65413};
inline constexpr ResString _XCaption{65414};
inline constexpr ResString _HRCaption{65415};
inline constexpr ResString _HRIsNotDefined{65416};
inline constexpr ResString _YCaption{65417};
inline constexpr ResString _NoMeasure{65418};
inline constexpr ResString _NoSignal{65419};
inline constexpr ResString _TooLittleComp{65420};
inline constexpr ResString _TooMuchComp{65421};
inline constexpr ResString _NoisySignal{65422};
inline constexpr ResString _LowSignal{65423};
inline constexpr ResString _Space{65424};
inline constexpr ResString _Colon{65425};
inline constexpr ResString _Comma{65426};
inline constexpr ResString _Dot{65427};
inline constexpr ResString _Slash{65428};
// This pattern and the blank date in _EmptyDate are both ten characters long with dashes in the
// same places. Change them together, in language modules as well, or a blank date no longer lines
// up with a filled one.
inline constexpr ResString _DateFormat{65429};
inline constexpr ResString _EmptyDate{65430};
inline constexpr ResString _NoExamDate{65431};
// Here "mm" stands for minutes, while in _DateFormat the same letters stand for the month.
inline constexpr ResString _TimeFormat{65432};
inline constexpr ResString _W{65433};
inline constexpr ResString _ECGProcessing{65434};
inline constexpr ResString _CannotOpenFile{65435};
inline constexpr ResString _ReadECG{65436};
inline constexpr ResString _WriteECG{65437};
inline constexpr ResString _CannotReadECG{65438};
inline constexpr ResString _CannotCreateFile{65439};
inline constexpr ResString _DJT_norma{65440};
inline constexpr ResString _TWA_norma{65441};
inline constexpr ResString _fQRS_norma{65442};
inline constexpr ResString _AlphaQRS_T_norma{65443};
inline constexpr ResString _Norma{65444};
inline constexpr ResString _HR_Norma{65445};
inline constexpr ResString _ACDC_Norma{65446};
inline constexpr ResString _Poincare_Norma{65447};
inline constexpr ResString _Var_PR_Norma{65448};
inline constexpr ResString _Poincare{65449};
// This and _Zero open with two line breaks, so when appended to a text they appear below it after
// an empty line.
inline constexpr ResString _Plus{65450};
inline constexpr ResString _Zero{65451};
inline constexpr ResString _Markers{65452};
inline constexpr ResString _ConnectionOK{65453};
inline constexpr ResString _ConnectionError{65454};
inline constexpr ResString _Defis{65455};
inline constexpr ResString _AnalysisECG7_1{65456};
inline constexpr ResString _AnalysisECG8_1{65457};
inline constexpr ResString _Z7_12{65458};
inline constexpr ResString _Z8_12{65459};
inline constexpr ResString _TWA{65460};
inline constexpr ResString _PR{65461};
inline constexpr ResString _IsNotDefined{65462};
inline constexpr ResString _NoHRT{65463};
inline constexpr ResString _TOnset{65464};
inline constexpr ResString _TO_norma{65465};
inline constexpr ResString _TO_norma1{65466};
inline constexpr ResString _TSlope{65467};
// The threshold is a placeholder here and in _TS_norma1, so it must be supplied: 2.5 gives
// "(норма: TS>2.5)". The limit in _TO_norma is zero and stands in the text itself.
inline constexpr ResString _TS_norma{65468};
inline constexpr ResString _TS_norma1{65469};
inline constexpr ResString _DQT_corrected{65470};
inline constexpr ResString _DQT_norma{65471};
// A path kept as a user text and not as a fixed name, so a language module can point to its own
// help file. A module without this entry yields an empty path.
inline constexpr ResString _HelpFile{65472};
inline constexpr ResString _NoMedCenter{65473};
inline constexpr ResString _PutElectrodes{65474};
inline constexpr ResString _NoPrognosis{65475};
inline constexpr ResString _SelectLead{65476};
inline constexpr ResString _NoConnection{65477};
inline constexpr ResString _RecorderError{65478};
inline constexpr ResString _NoRecorders{65479};
inline constexpr ResString _Caption{65480};
// The centre line of the footer of every report page.
inline constexpr ResString _CentreFooter{65481};
inline constexpr ResString _CardiorecorderDisconnected{65482};
inline constexpr ResString _CardiorecorderConnected{65483};
inline constexpr ResString _InputECG{65484};
inline constexpr ResString _RecordECG{65485};
inline constexpr ResString _AnalysisECG7_12{65486};
inline constexpr ResString _AnalysisECG8_12{65487};
// This and the next two identifiers lie between the fixed names 65500 and 65504, yet they are user
// texts: they are read from the current module, and a language module has to carry them or they
// come back empty.
inline constexpr ResString _LocalPort{65501};
inline constexpr ResString _Background{65502};
inline constexpr ResString _LoadData{65503};

// Every fixed name with its identifier, for the table of a module.
struct FixedName {
  // The number from the first column of the macro list, under which the program's table stores the
  // same text.
  int id;
  // Points to a string literal, so it is not null, stays valid for the whole run and must not be
  // freed. It need not have the same address as the constant of that name, so compare contents and
  // not pointers.
  const char* text;
};
// Uses the identifier and the text and leaves the name out, the reverse of the table expansion in
// z8res.cpp, which reaches the text through the named constant.
#define Z8RES_FIXED_NAME_ENTRY(id, name, text) FixedName{id, name},
// The entries keep the order of the macro list, which rises by identifier, and the compiler sets
// the size: 55 at present. The other 223 records of the table are user texts and are not found
// here.
inline constexpr FixedName kFixedNames[] = {Z8RES_FIXED_NAMES(Z8RES_FIXED_NAME_ENTRY)};
#undef Z8RES_FIXED_NAME_ENTRY

// Seven identifiers from 65248 to 65254, plus 272 from 65264 to 65535, less the unused 65411, make
// 278. The number is kept by hand and covers user texts and fixed names together, but not the
// phrase and archive texts that ProgramStringTable adds.
inline constexpr std::size_t kRecordCount = 278;
// Both ends of the range are inclusive. It spans 288 numbers for 278 records, because 65255 to
// 65263 and 65411 are unassigned; a loop over the range must therefore expect ten identifiers
// without a text.
inline constexpr int kFirstId = 65248;
// The largest value that fits in 16 unsigned bits, and itself in use for _KeyColorGrid.
inline constexpr int kLastId = 65535;

}  // namespace Z8res

// The module texts are read from: the loaded language module, else the
// program's own table. Safe to call from any thread.
std::shared_ptr<const StringModule> ResourceModuleHandle();
// Makes `module` the current resource module; null restores the program's own
// table. The previous module is released once no reader holds it.
void SetCurrentResourceModule(std::shared_ptr<const StringModule> module);

// The text of `id` in the current resource module, at most 1023 characters;
// empty when the module has none.
std::string LoadStr(int id);
