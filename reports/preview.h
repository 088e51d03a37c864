#pragma once
// The print preview: every report page of the program is shown and printed
// through this one modal window. It renders one page kind on its printer, lets
// the user zoom, page through, change orientation, paper grid, paper speed,
// reference marks and the automatic scale reduction, and prints through the
// print dialog. Changes of speed, grid and marks are handed to the analysis
// screen that asked for the print (through its `PrintScreenHandlers`), so that
// screen and paper stay alike, and the page is rendered again.

#include <QDialog>
#include <QPrinter>
#include <memory>
#include <vector>

#include "reports/conclusionunit.h"
#include "reports/previewcontrols.h"

class QChartView;
class QComboBox;
class QLabel;
class QPrintPreviewWidget;
class QStatusBar;
class QTableView;
class QToolButton;
class TSigScreen;

// The analysis screen behind a print menu, as the preview drives it.
class PrintScreenHandlers {
 public:
  virtual ~PrintScreenHandlers() = default;
  // The screen's speed box takes the speed step and the screen changes its
  // surface's speed and repaints.
  virtual void CBSpeedChange(int speedIndex) = 0;
  // Toggles the screen's grid.
  virtual void GridExecute() = 0;
  // Toggles the screen's reference marks.
  virtual void LabelsExecute() = 0;
  // The preview has closed: the 12-lead screen frames the printable part of the
  // record again (it depends on the orientation and speed just chosen).
  virtual void PreviewClosed() {}
  // A print preview or the charts window of the print menu has closed: the
  // 12-lead screen repaints its curve area and overview strip.
  virtual void RepaintScreen() {}
  // The single-lead screen's charts window in print-only mode, owned by `menu`.
  virtual void ShowChartsToPrint(QWidget* menu) { (void)menu; }
};

// What a window hands to the print preview.
struct PrintRequest {
  QWidget* owner = nullptr;              // the print menu, the charts or the prognosis window
  Examination* examination = nullptr;    // not owned
  int entryIndex = 0;
  TSigScreen* screen = nullptr;          // the analysis screen's surface; null for charts and prognosis
  Signal* complexes = nullptr;           // the averaged complexes, one per lead; may be null
  std::vector<QChartView*> charts;       // the charts of a charts page; the caller's
  QTableView* grid = nullptr;            // the table of a prognosis page
  int pageKind = PK_Conclusion;
  PrintScreenHandlers* handlers = nullptr;  // the analysis screen behind a print menu; else null
};

class TPreviewForm : public QDialog, public TPageContext {
  Q_OBJECT
 public:
  explicit TPreviewForm(const PrintRequest& request);
  ~TPreviewForm() override;

  // Renders the page kind into the preview (a complete new document).
  void DrawPage(int pageKind);

  // Components.
  QPrintPreviewWidget* PreviewBox1;
  QStatusBar* StatusBar;
  QLabel* StatusPanel0;
  QLabel* StatusPanel1;
  QWidget* SpeedBar1;
  QToolButton* SBExit;
  QToolButton* SBPrint;
  QLabel* LabelView;
  QComboBox* CBView;
  QLabel* LabelOrientation;
  QComboBox* CBOrientation;
  QLabel* LabelSpeed;
  QComboBox* CBSpeed;
  QLabel* LabelGrid;
  QComboBox* CBGrid;
  QToolButton* SBLabels;
  QToolButton* SBScaleMV;
  QToolButton* SBNextPage;
  QToolButton* SBPrevPage;

 protected:
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormCreate();
  void FormShow();
  void FormDestroy();
  void PreviewBox1PrinterPreviewChanged();
  void PaintRequested(QPrinter* target);
  void ApplyView(int index);
  int ViewIndexOfBox() const;
  void CBViewChange(int index);
  void CBOrientationChange(int index);
  void CBSpeedChange(int index);
  void CBGridChange(int index);
  void SBLabelsClick();
  void SBScaleMVClick();
  void SBPrintClick();
  void SBNextPageClick();
  void SBPrevPageClick();
  PreviewBar Bar();

  QPrinter previewPrinter_{QPrinter::HighResolution};
  PrintScreenHandlers* handlers_ = nullptr;
  bool shown_ = false;
  bool printing_ = false;
  bool filling_ = false;  // controls are being set from settings, not by the user
};

// Shows the preview of a request modally and returns its modal result.
int RunPreviewForm(PrintRequest request);
