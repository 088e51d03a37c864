#pragma once
// The report pages. Every page is laid out in millimetres from the top-left
// corner of the printer's printable area and converted to printer pixels only
// when it is drawn, so one page looks the same at any printer resolution and in
// the preview. A page builder opens a document on the page context's printer,
// draws the head (emblem, caption, patient table, study title), its own content
// and the foot (printing date, footer text, page numbers of multi-page
// documents), and closes the document.
//
// The page context keeps the state of the page being drawn; the print preview
// is one (it carries what is printed), tests build one over a PDF printer.

#include <QPoint>
#include <QRect>
#include <QString>
#include <memory>
#include <vector>

#include "model/examination.h"

class QChartView;
class QFont;
class PageRangeCanvas;
class QPainter;
class QPrinter;
class QTableView;
class TSigScreen;

// The page kinds of the print preview.
enum PrintPageKind : int {
  PK_Conclusion = 0,
  PK_Leads12 = 1,
  PK_SingleLead = 2,
  PK_Complexes = 3,
  PK_Charts = 4,
  PK_Prognosis = 5,
};

// The printed document and the state of the page being drawn.
class TPageContext {
 public:
  TPageContext();
  virtual ~TPageContext();
  TPageContext(const TPageContext&) = delete;
  TPageContext& operator=(const TPageContext&) = delete;

  // --- What is printed (set by the preview; none owned) ----------------------
  QPrinter* printer = nullptr;          // the printer the pages are drawn on
  Examination* FExamination = nullptr;
  ExaminationEntry* FEntry = nullptr;
  int FPageKind = PK_Conclusion;
  TSigScreen* FScreen = nullptr;        // the analysis screen's surface; null for charts and prognosis
  Signal* FComplexes = nullptr;         // the averaged complexes, one per lead; may be null
  std::vector<QChartView*> FCharts;     // charts of a charts page, in print order
  QTableView* FGrid = nullptr;          // the table of a prognosis page
  bool scaleMVDown = false;             // automatic reduction to 5 mm/mV allowed (12-lead page)

  // --- The page being drawn --------------------------------------------------
  QPainter* FPageCanvas = nullptr;      // painter on the current page; valid between open and close
  int FDpiX = 0, FDpiY = 0;
  float FPageHeightMm = 0, FPageWidthMm = 0;  // printable area
  int FPageNumber = 1;
  bool FPageBroken = false;
  int FGridMode = 2;                    // 0 none, 1 every 1 mm, 2 every 5 mm, 3 1 mm and 5 mm
  int FOrientation = 0;                 // 0 portrait, 1 landscape
  QPointF penPos;                       // the canvas's current position, printer pixels
  int pageWidthPx = 0, pageHeightPx = 0;  // printable area in printer pixels
  // Where the last framed box wrote its title and note: the paper grid leaves it
  // free and the calibration pulse stands below it.
  QRect boxTextRect;
  // Why the last document drawn stopped before its end (a page could not be
  // opened on the device it needed); empty when every page was drawn.
  QString printStopped;

  // The medical centre's name, the country list and the patient's groups come
  // from the archive when it is connected; these hooks replace that source (tests).
  QString (*medicalCenterName)() = nullptr;
  QString (*countryName)(const std::string& code) = nullptr;
  QString (*groupNames)(int patientId) = nullptr;

 private:
  friend bool OpenPage(TPageContext&);
  friend void ClosePage(TPageContext&);
  friend void StartNewPrinterPage(TPageContext&);
  std::unique_ptr<PageRangeCanvas> canvas_;
};

// --- Geometry and primitives --------------------------------------------------
void GetPrinterResolution(TPageContext& form, QPrinter* device, int& dpiX, int& dpiY);
int MmToPixelsX(const TPageContext& form, float mm);
int MmToPixelsY(const TPageContext& form, float mm);
double PixelsToMmX(const TPageContext& form, int pixels);
double PixelsToMmY(const TPageContext& form, int pixels);
// The conversion itself: trunc(dpi * mm / 25.4 + 0.5) in extended precision.
int MmToPixels(int dpi, float mm);

// Opens a page document: orientation, resolution, printable size, painter.
// False when the printer cannot be drawn on (nothing is drawn then, and
// `printStopped` says why when the reason is known).
bool OpenPage(TPageContext& form);
// Draws the foot (page number on a document of several pages) and ends the document.
void ClosePage(TPageContext& form);

void DrawGridDot(TPageContext& form, bool large, float x, float y);
void DrawPaperGrid(TPageContext& form, int mode, float xFrom, float yFrom, float xTo, float yTo);
void DrawFramedBox(TPageContext& form, const QString& title, const QString& note, float left,
                   float top, float right, float bottom);
void DrawCalibrationPulse(TPageContext& form, float x, float y, float divisor);
using MarkSet = std::vector<std::vector<RefPoint>>;
void DrawTrace(TPageContext& form, const Signal* signal, int start, float speed, int count, float x0,
               float baselineY, float xLimit, int level, float penWidth, float countsPerMm,
               const MarkSet* marks, int firstComplex, int complexCount, bool releaseClip);

// Text helpers: the report face on the canvas, "W"'s height, text with its top-left corner at (x, y).
void SetCanvasFont(TPageContext& form, bool bold, double points);
int TextHeightW(const TPageContext& form);
int TextWidth(const TPageContext& form, const QString& text);
void TextOut(TPageContext& form, int x, int y, const QString& text);

// --- Head, tables and foot ----------------------------------------------------
// What every page builder does first: page number 1 without a break, the page
// opened, the patient table under the page header and the study title. False
// when the printer cannot be drawn on.
bool OpenPageWithHead(TPageContext& form);
void DrawPageHeader(TPageContext& form);
void DrawPatientTable(TPageContext& form);
void DrawStudyTitle(TPageContext& form);
void DrawMainIndexes12(TPageContext& form);
void DrawMainIndexes1(TPageContext& form);
void DrawIndexes12Ventricular(TPageContext& form);
void DrawIndexes12Atrial(TPageContext& form);
void DrawIndexes1Ventricular(TPageContext& form);
void DrawIndexes1Atrial(TPageContext& form);
QString FormatScaleLine(TPageContext& form, int reduction);
QString FormatAgeText(TPageContext& form, double entryDate, double birthDate);
void DrawPageNumberFooter(TPageContext& form, bool newPage);
void DrawDateFooter(TPageContext& form);
void DrawCentreFooter(TPageContext& form);

// The patient table's rows: caption and value of every row, and which are shown.
struct PatientTableRow {
  QString caption;
  QString value;
  bool shown = false;
};
std::vector<PatientTableRow> PatientTableRows(TPageContext& form);
// Which of the patient rows 0..13 a "PatCardState" value shows (rows 14..19 always show).
bool PatientRowShown(int patCardState, int row);

// --- ECG pages ----------------------------------------------------------------
void Draw12LeadPage(TPageContext& form);
// The 12-lead page's boxes: width (mm), columns (1 or 2), first sample and
// samples per box, for a record of N samples at R Hz printed at S mm/s from the
// screen's scroll position (pixels at 200 mm/s, `pixelsPerCmX` of the screen).
struct Layout12 {
  float boxWidth = 0;
  int columns = 1;
  int start = 0;
  int count = 0;
};
Layout12 Get12LeadLayout(float pageWidthMm, int N, int R, float S, int scrollPos, float pixelsPerCmX);
void DrawSingleLeadPage(TPageContext& form);
void DrawComplexesPage(TPageContext& form);
float GetStripAreaHeight(TPageContext& form, const std::vector<float>& heights, int from, float top);
void DrawAmplitudeMarks(TPageContext& form, const Signal* signal, int start, float speed, float x0,
                        float baselineY, float xLimit, int level, float countsPerMm,
                        const MarkSet* marks, int firstComplex);

// --- Conclusion, charts and prognosis pages -----------------------------------
void DrawConclusionPage(TPageContext& form);
void DrawConclusionText(TPageContext& form);
void DrawChartsPage(TPageContext& form, std::vector<QChartView*> charts);
void DrawPrognosisPage(TPageContext& form);
void DrawPrognosisTable(TPageContext& form);

// Thrown from a page break after which nothing more is drawn: its new page
// cannot be opened (`printStopped` says why), or it lies after the last page
// chosen for the print (`printStopped` stays empty: the print is complete). The
// document is closed by then. DrawPageKind catches it.
struct PrintStopped {};

// Renders the page kind on the context's printer: one complete document (up to
// the last page chosen for the print), or, when a page cannot be opened, the
// pages before it and `printStopped` set.
void DrawPageKind(TPageContext& form, int pageKind);
