#pragma once
// The measurement object of the library MeasZ_8: built on one entry of an
// examination, run once through Z8_ECG_12 (12-lead recording) or Z8_ECG_1
// (single-lead recording), then deleted by its creator. It writes its results,
// reference marks and conclusion texts into the entry it was built on.
//
// One class split over the source units of its algorithm families; each block of
// method declarations below names the unit (file measure/<unit>.cpp) that defines
// it. All members are public: the algorithms share them, and the measurement
// worker reads `filtered` after the run.
//
// Units: positions and durations are sample indices of the lead. `rateFactor` is
// the sampling rate / 250, so a limit written k * rateFactor is k * 4 ms at any
// rate; bare sample counts and every amplitude limit are tuned for 1000 samples
// per second. After Filtration a lead is in units of 0.1556257 of the recorded unit.
//
// A per-beat series holds `maxBeats` elements: element 0 belongs to the averaged
// complex, elements 1..beatCount to the beats in time order. The detection results
// rPeak, fiducial and rr are numbered from 0.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "measure/measz8_export.h"
#include "model/examination.h"
#include "model/stringmodule.h"

// Refusal codes of a measurement (the status of the entry operations).
enum MeasureResult : int {
  MR_NoSignal = 0,
  MR_Success = 1,
  MR_TooManyQRS = 2,
  MR_FewTypicalQRS = 3,
  MR_Noisy = 4,
  MR_LowAmplitude = 5,
  // The library measures recordings of 1000 samples per second only: its
  // intervals are sample counts read as milliseconds. Every measured lead must
  // have that rate.
  MR_UnsupportedRate = 6,
  MR_InternalError = 77,
};

enum MeasureMode : int {
  MM_Full = 1,           // full measurement with conclusion
  MM_KeepMarks = 2,      // keep the averaged complexes' marks, no conclusion texts
  MM_Remeasure = 3,      // keep hand-corrected marks, write the conclusion
};

class MEASZ_8_EXPORT TMeasZ8 {
 public:
  using series = std::vector<std::int32_t>;

  // Size of the phrase table; a 12-lead run fills slots 0..109, a single-lead run 0..72.
  static constexpr int kPhraseSlots = 250;
  // The units and the "not measured" mark written after the numbers of the
  // conclusions: phrases too, so that a language module translates them.
  static constexpr int kUnitMs12 = 1104;          // " мс"
  static constexpr int kUnitBeatsPerMin12 = 1105; // " уд/мин"
  static constexpr int kNotMeasured12 = 1106;     // " н/о"
  static constexpr int kUnitMvMs12 = 1107;        // " мВ*мс."
  static constexpr int kUnitScore12 = 1108;       // " (балл)"
  static constexpr int kUnitMsStop1 = 2069;       // " мс."
  static constexpr int kUnitBeatsPerMin1 = 2070;  // " уд/мин"
  static constexpr int kNotMeasured1 = 2071;      // " н/о"
  // The decimal separator of every number the conclusions write, a phrase of
  // each table as well: the language module that gives the words gives the
  // separator that goes with them ("," in the program's Russian table, "." in
  // the English module). The library never asks the process locale, and a
  // program built against an earlier release of the library, whose entry
  // operations take no separator, gets it with the module it already passes.
  static constexpr int kDecimalSeparator12 = 1109;
  static constexpr int kDecimalSeparator1 = 2072;
  // The one sampling rate the library's limits and intervals are written for.
  static constexpr int kSupportedRate = 1000;

  // Builds the object on exam.entries[entryIndex] (std::out_of_range when there is
  // none) and allocates every buffer at the recording's size, zero-filled. The
  // full-length buffers come from objects deleted earlier on the same thread
  // where there are any (measure/buffercache.h): a bounded cache of at most
  // 24 MB per thread that ran a measurement. The object neither owns nor copies
  // the examination.
  TMeasZ8(Examination& exam, int entryIndex);
  TMeasZ8(const TMeasZ8&) = delete;
  TMeasZ8& operator=(const TMeasZ8&) = delete;
  ~TMeasZ8();

  // ---- Object and phrase table (measz8.cpp) -------------------------------------
  // Loads the phrase table from `module` (string ids 1000..1109 for table 0, else
  // 2000..2072) and empties both conclusion-line lists. A null module leaves
  // every slot empty.
  void Filldiagn(const StringModule* module, int table);
  // The unit phrase `id` of the loaded table; `own`, the library's Russian
  // text, where the module has none (a module made before the units were phrases).
  // The decimal separator is read the same way with "." as `own`: a module made
  // before it was a phrase gets the numbers the library wrote then.
  std::string UnitText(int id, const char* own) const;

  // ---- Meas_8_12: 12-lead entry, driver and lead checks (meas_8_12.cpp) ---------
  // complexesOut: null or leadCount consecutive Signals owned by the caller.
  // status and done are passed in as 0 (MeasureResult, done flag).
  void Z8_ECG_12(const StringModule* module, Signal* complexesOut, int& status, int& done,
                 int mode);
  void Meas_8_12(Signal* complexesOut, int& status, int& done, int mode);
  // Refills every per-run buffer with zeros at its constructed size.
  void Clear_mas();
  // 0: the filtered lead is flat; 1: it carries a signal.
  int Zer_mas(Signal& lead);
  // 0: the filtered lead is noisy; 1: accepted.
  int Shum_otkaz(Signal& lead);
  // 12-lead measurement pipeline: returns a MeasureResult.
  int Measure_8_12(int mode);
  // Every lead 0..leadCount-1 is in the entry and lead 0 has samples.
  bool leadsPresent() const;

  // ---- Meas_8_1: single-lead entry and driver (meas_8_1.cpp) --------------------
  void Z8_ECG_1(const StringModule* module, int& status, int& done, int mode);
  void Meas_8_1(int& status, int& done, int mode);
  // Single-lead measurement pipeline: returns a MeasureResult.
  int Measure_8_1();
  // Replaces the marks of lead 0 by complexes 0..beatCount in the single-lead
  // layout (eight marks each).
  void writeSingleLeadMarks();

  // ---- Diagnosis_8: 12-lead conclusion rules (diagnosis_8.cpp) ------------------
  // Appends the conclusion lines to lines7/lines8; returns the done value (1).
  int Diagnosis_8_12(int mode);
  // The ventricular sections into lines7, from dispQT, dispJT, fqrsTerritory,
  // qrsTAngle and the entry's QT_T, FQRS, DQRS_T and DTPTE_T.
  void writeVentricularSections();
  // The QRS-T angle in whole degrees as the entry stores it (ALPHAQRS_T):
  // truncated toward zero, NotDefined when undefined. The conclusion writes and
  // judges this same number, so that the risk score read back from the archive
  // never contradicts the printed verdict.
  int QrsTAngleDegrees() const;
  // The atrial sections and the MVP score into lines8 and the entry's EntryData8,
  // from the members Diagnostics_P fills.
  void writeAtrialSections();
  // MVP score 0..6 of the P waves of the averaged complexes.
  int mvpScoreOf() const;
  // 60000 / meanRR (beats per minute at 1000 samples per second); NotDefined for an
  // undefined or non-positive mean RR.
  static int HeartRateOf(int meanRR);

  // ---- Diag_8_1: single-lead analyses and conclusion rules (diag_8_1.cpp) -------
  // Appends the conclusion lines to lines7/lines8; returns the done value (1).
  int Diagnosis_8_1();
  // a / b rounded to the nearest integer, an exact half toward zero. b must not be 0.
  int RoundDiv(int a, int b);
  // The single-lead rules in the order Diagnosis_8_1 runs them, for callers that
  // set the members by hand; the write* steps append one section each.
  // Ectopic beats: T ends kept in tEnd[1] and repaired, QRS areas and their classes,
  // meanRR1; a beat whose QRS area and the RR interval that ends on it are both off
  // is flagged in ectopicMarks[beat - 1] and loses its P, QRS and T points.
  void screenEctopicBeats();
  void writeAlternansSection(int pathMean, int otherMean, float pathShare, float otherShare);
  // `analysed` is the result of TurboSRAnalysis; reads T_ONSET, T_SLOPE, hrtCount.
  void writeTurbulenceSection(int analysed);
  // From dcValue and acValue; the acceleration capacity is shown and judged as the
  // entry stores it (-acValue).
  void writeCapacitySection();
  // From prVarPercent and poincareIndex, into lines8.
  void writePrSections();

  // ---- Diag_8_1: RR series, heart-rate turbulence, PR variability (diag_8_1_hrt.cpp) ----
  // Works on the rr series as AC_DC leaves it: rr[k] is the interval from beat k + 1
  // to beat k + 2 and ectopicMarks[k] flags beat k + 1.
  // rrSeries (ms), meanRR1 and heartRate; both scalars kept with fewer than 2 beats.
  void GetRRData();
  // Turbulence onset and slope into the entry's T_ONSET, T_SLOPE, hrtTachogram and
  // hrtCount, the event intervals into hrtEvents. 1 when an event was used, else 0.
  int TurboSRAnalysis();
  // PR variability (prVarPercent, VAR_PR) and the Poincare index of the PR
  // intervals (poincareIndex, POINCARE); NotDefined when they cannot be computed.
  void Diagnostics_PR_1();

  // ---- Diag_8_1: T-wave alternans (diag_8_1_twa.cpp) -------------------------------
  // Alternans of every 15000-sample segment of lead 0 into the entry's VAR_T_AMP,
  // VAR_T_DUR and twaSegments, the verdict into twaStatus (1..5, or 6, 7, 9, 10 when
  // there is no analysis; the outputs are then left as they were, except after two
  // zero means). Outputs: mean of the pathological segments, mean of the others
  // (amplitude units), and their shares in percent. Returns 1.
  int AlternationT(int* pathMean, int* otherMean, float* pathShare, float* otherShare);
  // The last steps of AlternationT: classes the segment values (recording order)
  // against 45 units, leaving out values above twice their median, and sets the
  // outputs, twaStatus and the entry's fields.
  void classifyAlternans(const series& segmentValues, int* pathMean, int* otherMean,
                         float* pathShare, float* otherShare);
  // Moves the template (odd or even beats) toward beat b by a modified moving
  // average over *length samples from the beat's J point; writes the template's
  // T-peak position to *peak.
  void T_Mediana(series& tmpl, int b, int* length, int* peak);

  // ---- Filtration: filters (filtration.cpp) --------------------------------------
  // Conditioning chain of one lead, in place; sets amplitudeFactor.
  void Filtration(Signal* sig);
  // Subtracts the mid-range of samples 20..N-21 from every sample.
  void CentLead(Signal* sig);
  void Breath_new(std::vector<float>& x);          // drift high-pass, k = 0.9997
  void Breath_(std::vector<float>& x, float k);    // drift high-pass, caller's k
  void Filtr_N_100_1000(std::vector<float>& x);    // 4th-order low-pass, ~105 Hz
  void Batter_05_1000(std::vector<float>& x);      // 2nd-order high-pass, ~0.009 Hz
  void TAdaptive1000(std::vector<float>& x, int f);  // canceller of an f Hz sinusoid
  void FHen(std::vector<float>& x);                // 9-sample symmetric smoothing
  // 8th-order ~41 Hz low-pass of v[0..count).
  void Filtr_41(series& v, int count);
  // Moving average over 2n samples of v[0..count).
  void FHenX(series& v, int n, int count);
  // 1-2-1 smoothing of v[first..last]; the ends stay. Goes through `work`.
  void FiltrZag3(series& v, int first, int last);
  void CentLead_typ(series& v);                    // CentLead over complexLength samples
  void Filtr_typ(series& v);                       // short chain for a typical complex
  void FHenX_op(series& v, int n);                 // FHenX with count = complexLength
  // Squared high-pass of source into target; returns count - m.
  int FiltrHigh(int count, int m, series& source, series& target);
  void Filtr_N_CH_5_1000(std::vector<float>& x);   // cancels half the sampling rate
  void Filtr_ECS(std::vector<float>& x);           // removes short spikes
  void F_Median3(std::vector<float>& x);           // 3-point median
  void F_Median_Max_3(series& v, int n, int last); // running maximum over 2n samples

  // ---- Cumulate: averaging, statistics and alignment (cumulate.cpp) -------------
  // RR intervals, mean RR and the beat masks from `fiducial`.
  void RR_Int();
  // Rounded mean of v[start..end) over the entries whose mask is 1.
  int AverageParam2(const series& v, int start, int end, const series& mask);
  // Rounded mean of v[start..end) without every occurrence of its extremes.
  int AverageParam(const series& v, int start, int end);
  // Rounded mean of v[start..end); v[start] when the range is empty.
  int AvrValInt(const series& v, int start, int end);
  // Mean of the non-zero values of v[0..count) inside one-sided 95 % Student-t
  // limits; writes the limits. 0 and the limits untouched with fewer than 2 values.
  int student(const series& v, int count, int* lower, int* upper);
  // Nearest integer; an exact half stays at the truncated value.
  int Round0_5(float x);
  // Level of v[first..last]: the middle modal value.
  int FuncLevel(const series& v, int first, int last);
  // Sum of |v[from..to)|; those magnitudes replace work[0..to-from).
  int Square(const series& v, int from, int to);
  // QRS area of every beat into qrsArea[0].
  void SquareQRS(const series& s, const series& onsets, const series& ends);
  // Removes the baseline wander of filtered[lead]; rate is the lead's sampling rate.
  void Alignment(int lead, int rate);
  // Fills missing T ends of lead 0 from the neighbouring beats.
  void Korr_t_end();
  void Korr_q(int lead, int end, int* count, int start);

  // ---- Borderqrs: QRS boundaries (borderqrs.cpp) ---------------------------------
  // Removes the straight line through v[first] and v[last] from v[0..last].
  void CorComplex(series& v, int first, int last);

  // ---- Borderqrs: QRS detection, QRS boundaries and wide complexes (borderqrs.cpp) ----
  // QRS detection on the filtered, checked and aligned leads. 0 detected; 1 mean RR
  // above 420 * rateFactor; 2 below 62 * rateFactor; 4 detection failed or too few
  // beats; 6 too many beats. Flattens the first and last 5 * rateFactor samples of
  // every valid lead.
  int UsGran();
  // The steps of UsGran after S_Lead: fiducial points, RR intervals, the rhythm
  // limits, the QRS-width filter and the beat-count limits. Same result codes.
  int checkDetectedBeats();
  // Detection function of the valid leads and the beats found on it: 0 detected,
  // 4 detection failed or too few beats, 6 too many beats.
  int S_Lead();
  // Peak search on detFunction; fills rPeak (0-based) and the detection windows
  // detQrsOnset/detQrsEnd (1-based). scratchA holds at least sampleCount
  // elements, scratchB at least sampleCount / 4; both are overwritten. 0 when
  // exactly one beat was found.
  int r_wave(series& scratchA, series& scratchB);
  // Drops edge and degenerate beats of `peaks` (rPeak) and the windows with them;
  // sets beatCount. 0 accepted, 1 rejected.
  int an_r(series& peaks);
  // A level read off the histogram of the values 0..299 of v.
  void Levels(series& v, int* level);
  // Exported for the interface; has no effect.
  void GrT();
  // QRS onset and end of every beat in every valid lead; rejected leads get
  // NotDefined. 0 done, 4 more than three noisy complexes. Overwrites detFunction
  // and work.
  int GranQRS();
  // QRS onset and end from the detection window: d the detection lead, s the
  // lead's samples, onset/end written at slots 1..beatCount (slot 1 only once
  // refComplexReady is set), peak the 0-based detection peaks.
  void TgGran(series& d, series& s, series& onset, series& end, series& peak);
  // Moves *onset and *end past ripple at the boundaries of a complex whose zero
  // crossings are points[0..*count) and whose samples from *onset are `complex`.
  void corr_gran_vawe(series& points, int* count, int* onset, int* end, series& complex);
  // Re-examines the marks of a complex wider than 25 * rateFactor; overwrites work.
  void rsr_q_s(series& s, int* onset, int* end, int peak);

  // ---- Meas_8_12: typical beats and reference marks (meas_8_12.cpp) -------------
  // Clears atypical beats (QRS area or RR interval off the median by a quarter) in
  // leadBeatMask[0]; a beat without an area takes no part in the area test.
  void rait_compl();
  // Replaces the marks of lead k by complexes first..beatCount in the 12-lead
  // layout (seven marks each).
  void writeLeadMarks12(int k, int first);

  // ---- Opor_complex_ecg: reference complex (opor_complex_ecg.cpp) ---------------
  // Averaged complex of `lead` from its typical beats into avgComplex[lead] (and
  // its valid part into avgComplex2[lead]); sets complexLength and
  // refComplexReady and the QRS onset and end of element 0. Clears in
  // leadBeatMask[0] the beats whose QRS swing exceeds 100000 units.
  void Opor_complex(int lead);

  // ---- Wavet: T-wave boundaries (wavet.cpp) --------------------------------------
  // T start (tPoint2) and T end of every beat of every accepted lead.
  void WaveT();
  // One lead: `samples` the filtered lead, `averaged` its averaged complex; writes
  // tStarts and tEnds for elements 0..beatCount.
  void GranT(series& samples, series& averaged, series& onsets, series& ends,
             series& tStarts, series& tEnds);
  // Refines a T window [*tStart, *tEnd] of s in place.
  void ttt(series& s, int* tStart, int* tEnd);

  // ---- Wave_p: P-wave boundaries (wave_p.cpp) ------------------------------------
  // P onset and end of every beat of every accepted lead, then the trimming of
  // flat, short and long P waves. Overwrites work and detLead[5].
  void WaveP();
  // One lead's P points of elements 0..beatCount, each searched in a window that
  // ends at the QRS onset.
  void GranP(series& samples, series& averaged, series& pOnsets, series& pEnds,
             series& qrsOnsets, series& qrsEnds, series& tEnds);
  // Angle coordinates of s[first..last) into `angles` (at least 1000 * rateFactor
  // entries); *len = last - first.
  void Bild_sph(series& s, series& angles, int last, int first, int* len);
  // Copies s[first..last] into `buffer` (1000 * rateFactor entries, zeroed first)
  // and levels a window lying almost wholly on one side of zero.
  void rec_buf(series& s, series& buffer, int last, int first);
  // Removes the line through the start and end levels of buffer[0..w), then the
  // mean of its last 5 * rateFactor values. `side` has no effect.
  void iz_sid(series& buffer, int w, int side);
  // angles[i] = 5732 * atan(|buffer[i]|) for i < w (hundredths of a degree).
  void sph_coo(series& buffer, series& angles, int w);
  // P onset and end of the window [first, last) of s from its angle buffer.
  void sph_an(series& angles, series& s, int* pOnset, int* pEnd, int last, int first, int len);
  // Modal angle of angles[from .. to - rateFactor) below 150, into *level.
  void Lev_coo(series& angles, int from, int to, int* level);
  // Clears (to 0) the a/b points of a beat that overlap the previous beat's c/d.
  void corgran_pt3(series& a, series& b, series& c, series& d);

  // ---- Tgran: cross-lead synchronisation of the wave points (tgran.cpp) ---------
  // One QRS onset and end per beat common to every accepted lead.
  void sinhr_q_j();
  // Common P onset and end and common T start and end per beat; fills isoLevel
  // and ptAux first.
  void sinhr_p_t();
  // Each lead's own P, T and QRS points on its averaged complex (element 0).
  void de_sinhr_p_t();

  // ---- Dimension_8: isoline levels (dimension_8_levels.cpp) ----------------------
  // Level before the QRS of every element (from 0 once refComplexReady is set):
  // NotDefined without an onset or P end, 0 with an onset of 0.
  void LevelsQRS(const series& signal, const series& avg, series& levels,
                 const series& qrsOnsets, const series& pEnds);
  // Level just before the P onset of elements 0..beatCount; the QRS level when the
  // onset lies within 7 samples of the start.
  void LevelsP(const series& signal, const series& avg, series& pLevels, const series& levels,
               const series& pOnsets);

  // ---- Analysiswave: P- and T-wave analysis (analysiswave.cpp) ------------------
  // -1 when the non-positive samples of v[first..last] outweigh the positive ones, else 1.
  int WaveSign(const series& v, int first, int last);
  // The per-beat vectors are those of one lead (element 0 the averaged complex,
  // measured on `avg`; elements 1..beatCount on `signal`); amplitudes are taken
  // from the beat's level in `levels`.
  // P phases of lead `lead` into pPhaseAmp/pPhaseDur[2 * lead], [2 * lead + 1].
  void AnalizWaveP(const series& signal, const series& avg, const series& onsets,
                   const series& ends, const series& levels, int lead);
  // T phases of lead `lead` into tPhaseAmp[2 * lead], [2 * lead + 1]; tPeak[lead] =
  // the T peak of the averaged complex (0 when it has no T wave).
  void AnalizWaveT_12(const series& signal, const series& avg, const series& starts,
                      const series& ends, const series& levels, int lead);
  // Single lead (lead 0, every element on `signal`): T phases, tPeak and tAmplitude
  // per beat; a beat without a T wave gets NotDefined in starts, ends, tPeak and
  // tAmplitude.
  void AnalizWaveT(const series& signal, series& starts, series& ends, const series& levels);
  // Single lead: rAmplitude and rPosition per beat, and T peaks moved to the middle
  // of a flat top.
  void Amplitude_R_T(const series& signal, const series& levels, const series& onsets,
                     const series& ends, const series& tEnds);

  // ---- Analysiswave: QRS waves and complex type (analysiswave_qrs.cpp) ----------
  // Position of the first local maximum (minimum) of v in (first + 4 .. last - 4);
  // first when there is none.
  int CurrentMaximum(const series& v, int first, int last);
  int CurrentMinimum(const series& v, int first, int last);
  // Q, R, S, R' and S' of lead `lead` into qrsWaveAmp/qrsWaveDur[5 * lead + w], on
  // the averaged complex and every beat. `areas` is the lead's QRS-area series.
  void QRS_Wave(const series& signal, const series& avg, const series& onsets,
                const series& ends, const series& pEnds, const series& areas,
                const series& levels, int lead);
  // First to fourth wave of a QRS segment starting at `segmentStart` (y holds the
  // detrended, smoothed segment from there) between waveStart and waveEnd.
  void Vawe1(const series& source, const series& y, int segmentStart, int element, int level,
             int waveStart, int waveEnd, int lead);
  void Vawe2(const series& source, const series& y, int segmentStart, int element, int level,
             int waveStart, int waveEnd, int lead);
  void Vawe3(const series& source, const series& y, int segmentStart, int element, int level,
             int waveStart, int waveEnd, int lead);
  void Vawe4(const series& source, const series& y, int segmentStart, int element, int level,
             int waveStart, int waveEnd, int lead);
  // QRS form code of every accepted lead below `leads` (averaged complex) into types.
  void ComplexType(series& types, int leads);

  // ---- Wave_p: P-wave diagnostics (wave_p_diagnostics.cpp) -----------------------
  // pHighI, pHighII, iabCode, pDispersion, ptfV1, pAxisCode and prAvg from the
  // P waves of the averaged complexes.
  void Diagnostics_P();

  // ---- Dimension_8: dispersions and markers (dimension_8.cpp) --------------------
  // Selection sort of v[0..n) in descending order.
  void Sort_array(series& v, int n);
  // QT and JT dispersion of the averaged complexes into dispQT, dispJT (NotDefined
  // with fewer than 5 measured leads).
  void Disp_QT_JT();
  // QRS-duration dispersion into dispQRS.
  void Disp_QRS();
  // Latest T end minus latest T peak of the averaged complexes into tpTe.
  void Disp_Tp_Te();
  // Mean QT over the beats and leads in samples; 0 when no beat has both points.
  int T_QT_sr();
  // Fragmented QRS by territory (fqrsTerritory) and the spatial QRS-T angle
  // (qrsTAngle). *result: 1 fragmentation found, NotDefined when it cannot be
  // judged, else left as the caller set it.
  void f_QRS_SRRP(int* result);
  // Deceleration and acceleration capacity of the RR series (single lead) into
  // dcValue, acValue; shifts rr left by one element.
  void AC_DC();

  // ==== Members ===================================================================
  std::array<series, 12> filtered;      // filtered samples of each lead (sampleCount, kept)
  std::array<series, 12> avgComplex;    // averaged complex of each lead (400 * rateFactor)
  int leadCount = 0;                    // number of leads measured
  int beatCount = 0;                    // number of detected beats
  int meanRR = NotDefined;              // mean RR interval in samples (kept)
  std::array<series, 12> qrsOnset;      // per beat
  std::array<series, 12> qrsEnd;        // per beat (J point)
  std::array<series, 12> pOnset;        // per beat
  std::array<series, 12> pEnd;          // per beat
  std::array<series, 12> tEnd;          // per beat
  series tPeak;                         // by lead (12-lead run) or by beat (single lead)
  series tAmplitude;                    // per beat of a single-lead run
  std::vector<bool> tPeakFlags;         // per beat, never set
  int complexLength = 0;                // valid samples of each averaged complex (kept)
  std::vector<std::string> lines7;      // conclusion lines of CONCLUSION7
  std::vector<std::string> lines8;      // conclusion lines of CONCLUSION8
  Examination* exam = nullptr;          // the examination measured (not owned)
  ExaminationEntry* entry = nullptr;    // the entry measured (not owned)
  std::array<series, 12> raw;           // unfiltered copy of each lead (sampleCount, kept)
  series leadValid;                     // leadCount: 1 accepted, 0 flat or noisy
  series complexType;                   // leadCount: QRS complex type per lead
  std::array<series, 12> detLead;       // detection signal of each lead (sampleCount)
  series work;                          // scratch (sampleCount)
  series beatMask;                      // beats counted in the RR statistics
  series detFunction;                   // QRS detection function (sampleCount)
  series rPeak;                         // detected R positions (first beat at 0)
  series detQrsOnset;                   // per beat, on the detection function
  series detQrsEnd;                     // per beat, on the detection function
  std::array<series, 12> tPoint2;       // second T point per beat
  std::array<series, 12> isoLevel;      // isoline level per beat
  std::array<series, 12> ptAux;         // working vector of the P-T synchronisation
  std::array<series, 12> qrsArea;       // QRS area per beat; only series 0 is used
  std::array<series, 12> avgComplex2;   // second averaged-complex buffer (400 * rateFactor)
  series fiducial;                      // fiducial point per beat (first beat at 0)
  series rr;                            // RR interval per beat
  std::array<series, 60> qrsWaveAmp;    // five QRS-wave amplitudes per lead (5k..5k+4)
  std::array<series, 60> qrsWaveDur;    // five QRS-wave durations per lead
  std::array<series, 12> leadBeatMask;  // typical-beat mask; series 0 is the one read
  series ectopicMarks;                  // marks of the ectopic beats
  series qrsAreaClass;                  // QRS-area class per beat
  std::array<series, 24> pPhaseDur;     // two P phases per lead (2k, 2k+1)
  std::array<series, 24> tPhaseAmp;     // two T phases per lead
  std::array<series, 24> pPhaseAmp;     // two P phases per lead
  series rAmplitude;                    // per beat (single lead)
  series rPosition;                     // per beat (single lead)
  series hrtEvents;                     // beat numbers of turbulence events, ascending
  series rrSeries;                      // RR series of the single-lead analyses
  int acdcHalfWindow = 16;              // half width of the DC/AC window
  series acdcSumDC;                     // 2 * acdcHalfWindow + 1
  series acdcSumAC;                     // 2 * acdcHalfWindow + 1
  float dcValue = 0;                    // deceleration capacity
  float acValue = 0;                    // acceleration value
  std::vector<std::string> phrases;     // the phrase table, kPhraseSlots after Filldiagn
  int refComplexReady = 0;              // 1 once a reference complex is chosen
  int maxBeats = 0;                     // upper beat limit, size of every per-beat series
  int minBeats = 0;                     // lower beat limit
  int options = 0;                      // recording options word of lead 0
  int rateFactor = 0;                   // sampling rate of lead 0 / 250; 0 at an unsupported rate
  int sampleCount = 0;                  // number of samples of lead 0
  // False when a measured lead is not at kSupportedRate: the object is then sized
  // empty and both drivers report MR_UnsupportedRate.
  bool rateSupported = false;
  float amplitudeFactor = 0;            // amplitude scale of the filtered samples
  int dispQT = NotDefined;
  int dispJT = NotDefined;
  int tpTe = NotDefined;
  int dispQRS = NotDefined;
  char patientSex = 'F';
  int rrScale = 1;                      // ms per sample by which rr becomes rrSeries
  int heartRate = NotDefined;
  int twaStatus = 0;
  int meanRR1 = NotDefined;
  std::array<int, 3> fqrsTerritory{};   // fragmented QRS per coronary territory
  double qrsTAngle = z8::NotDefinedF;
  int pHighI = NotDefined;
  int pHighII = NotDefined;
  int iabCode = 0;
  int pDispersion = NotDefined;
  float ptfV1 = 0;
  int pAxisCode = 0;
  int prAvg = NotDefined;
  int qtc = 0;
  int mvpScore = 0;
  int prVarPercent = NotDefined;
  double poincareIndex = z8::NotDefinedF;
};

// Version of the library, "major.minor.patch".
MEASZ_8_EXPORT const char* MeasZ8Version();
