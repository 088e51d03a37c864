#pragma once
// The printing of a list of the archive window, in practice the patient list:
// the report's page head (emblem, medical centre) and a title line on the first
// page, then the list's visible columns and rows as a printed table whose
// column titles repeat on every page, and on every page a foot with the date
// and time of printing and the page number. The window previews the pages,
// changes zoom and orientation, and prints through the print dialog.

#include <QDialog>
#include <QPrinter>
#include <QString>

#include "reports/conclusionunit.h"
#include "reports/previewcontrols.h"

class QComboBox;
class QLabel;
class QPrintPreviewWidget;
class QStatusBar;
class QTableView;
class QToolButton;

// Draws the pages of `grid` (its model's rows that the view does not hide, its
// visible columns in the order shown, widths as shown, narrowed to the page
// when wider) on `form.printer` in `form.FOrientation`. Returns the number of
// pages laid out: every page of the list, or up to the last page chosen in the
// print dialog when pages are chosen; 0 when the printer cannot be drawn on or a
// page could not be opened (`form.printStopped` then says why; the pages before
// it stay printed).
int DrawGridPages(TPageContext& form, const QTableView& grid, const QString& title);

class TPreviewGridsForm : public QDialog, public TPageContext {
  Q_OBJECT
 public:
  // `grid` is not owned and must outlive the window.
  TPreviewGridsForm(QWidget* owner, const QTableView* grid, QString title);
  ~TPreviewGridsForm() override;

  // Builds the pages anew in the preview (at showing and after a change of orientation).
  void BuildPage();
  // Pages of the last build.
  int PageCount() const { return pageCount_; }

  QPrintPreviewWidget* PreviewBox1;
  QStatusBar* StatusBar;
  QLabel* StatusPanel0;
  QLabel* StatusPanel1;
  QWidget* SpeedBar1;
  QToolButton* SBExit;
  QToolButton* SBPrint;
  QLabel* Label1;
  QComboBox* CBView;
  QLabel* Label2;
  QComboBox* CBOrientation;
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
  void SBPrintClick();
  void SBNextPageClick();
  void SBPrevPageClick();
  PreviewBar Bar();

  const QTableView* grid_;
  QString title_;
  QPrinter previewPrinter_{QPrinter::HighResolution};
  int pageCount_ = 0;
  bool shown_ = false;
  bool printing_ = false;
  bool filling_ = false;  // controls are being set from settings, not by the user
};

// Shows the print preview of `grid` with `title` modally over `owner`; returns
// the modal result (OK on leaving).
int RunPreviewGridsForm(QWidget* owner, const QTableView* grid, const QString& title);
