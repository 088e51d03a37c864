/*
 * Supplies the parts that preview windows share: making the bar's controls, translating between
 * the view list and the box's zoom, printing, and handling keys and status tips. The functions
 * keep no state; a window passes its controls in a PreviewBar and its printing and stop state
 * through callbacks or arguments. Data flows both ways between list and box: ApplyPreviewView
 * sends a choice to the box, and PreviewChanged brings the box's page and zoom back to the bar.
 * PrintPreviewPages relies on the window's paintRequested slot to draw the pages and then asks why
 * drawing stopped.
 */
#include "reports/previewcontrols.h"

#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QStatusTipEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPageRanges>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrintPreviewWidget>
#include <QToolButton>
#include <algorithm>

#include "app/application.h"
#include "app/formtexts.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/restext.h"
#include "resources/formtextids_reports.h"
#include "resources/z8res.h"

namespace R = FormText::Reports;

namespace {
// Position is the view-list index, so the order must match the ids in PreviewViewCombo: index 3 is
// 1.0, the 100% entry. Indexes 8 and 9 are fit modes and have no factor here.
constexpr double kViewZoom[8] = {5.0, 2.0, 1.5, 1.0, 0.75, 0.5, 0.25, 0.1};
}  // namespace

void SetPreviewHint(QWidget* w, int hintId) {
  QString hint = FormStr(hintId);
  // Line ends are unified first; otherwise a carriage return would be left in the status text when
  // its line feeds turn into spaces.
  hint.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  w->setToolTip(hint);
  w->setStatusTip(QString(hint).replace(QLatin1Char('\n'), QLatin1Char(' ')));
}

QToolButton* PreviewButton(QWidget* parent, const char* name, int captionId, int hintId) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setText(FormStr(captionId));
  b->setToolButtonStyle(Qt::ToolButtonTextOnly);
  b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  b->setMinimumHeight(25);
  SetPreviewHint(b, hintId);
  return b;
}

// The order of itemIds fixes the indexes that handlers compare and settings store, so reordering a
// list changes the meaning of saved values.
QComboBox* PreviewCombo(QWidget* parent, const char* name, std::initializer_list<int> itemIds, int hintId) {
  auto* c = new QComboBox(parent);
  c->setObjectName(QString::fromLatin1(name));
  for (int id : itemIds) c->addItem(FormStr(id));
  SetPreviewHint(c, hintId);
  return c;
}

QComboBox* PreviewViewCombo(QWidget* parent) {
  return PreviewCombo(parent, "CBView",
                      {R::View500, R::View200, R::View150, R::View100, R::View75, R::View50, R::View25, R::View10,
                       R::ViewWidth, R::ViewPage},
                      R::CBViewHint);
}

QComboBox* PreviewOrientationCombo(QWidget* parent) {
  // Index 0 is portrait and 1 landscape; the grid pages take any nonzero orientation as landscape.
  return PreviewCombo(parent, "CBOrientation", {R::Portrait, R::Landscape}, R::CBOrientationHint);
}

int PreviewViewIndex(const QPrintPreviewWidget& box) {
  switch (box.zoomMode()) {
    case QPrintPreviewWidget::FitToWidth:
      return kPreviewViewWidth;
    case QPrintPreviewWidget::FitInView:
      return kPreviewViewPage;
    default:
      // Factors are floating point, so they are compared with a tolerance. A box at 0.75 gives 4,
      // one at 0.8 matches nothing and gives -1.
      for (int i = 0; i < 8; ++i)
        if (qFuzzyCompare(box.zoomFactor(), kViewZoom[i])) return i;
      return -1;
  }
}

// An index outside 0 to 9, such as the -1 of an empty list, leaves the zoom as it is.
void ApplyPreviewView(QPrintPreviewWidget& box, int index) {
  if (index == kPreviewViewWidth)
    box.setZoomMode(QPrintPreviewWidget::FitToWidth);
  else if (index == kPreviewViewPage)
    box.setZoomMode(QPrintPreviewWidget::FitInView);
  else if (index >= 0 && index < 8)
    box.setZoomFactor(kViewZoom[index]);
}

void PrintPreviewPages(QWidget* owner, QPrinter& printer, QPrintPreviewWidget& box,
                       const std::function<void(bool)>& printing, const std::function<QString()>& stopped) {
  QPrintDialog dialog(&printer, owner);
  dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
  // An empty document counts 0 pages; the upper bound is kept at 1 so that the range is never 1 to
  // 0.
  dialog.setMinMax(1, std::max(1, box.pageCount()));
  // Cancelling leaves before printing(true), so the window's state never changes.
  if (dialog.exec() != QDialog::Accepted) return;
  printing(true);
  // A file this print makes and does not write whole is removed: a short PDF
  // left under the chosen name would pass for the printed pages. A file that
  // was there before is the user's and stays as the print left it.
  QString madeFile;
  if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty()) {
    const QFileInfo before(printer.outputFileName());
    // exists() follows links, so a link to a missing target looks absent; the second test keeps
    // such a link from counting as made by this print.
    if (!before.exists() && !before.isSymLink()) madeFile = before.absoluteFilePath();
    // Qt's PDF engine keeps a failed write for good: every file the same
    // printer wrote after a full disk would come out empty. Each print to a
    // file gets a printer of its own with the settings chosen.
    QPrinter file(QPrinter::HighResolution);
    file.setOutputFormat(QPrinter::PdfFormat);
    file.setOutputFileName(printer.outputFileName());
    file.setResolution(printer.resolution());
    file.setFullPage(printer.fullPage());
    file.setPageLayout(printer.pageLayout());
    // The chosen pages travel with the printer, because the drawing code gets nothing but the
    // target it is handed.
    file.setPrintRange(printer.printRange());
    file.setPageRanges(printer.pageRanges());
    file.setColorMode(printer.colorMode());
    file.setPdfVersion(printer.pdfVersion());
    file.setDocName(printer.docName());
    file.setCreator(printer.creator());
    // Emitting the box's own signal runs the window's drawing slot on this printer. The slot has
    // returned before `file` goes out of scope, which completes the document.
    Q_EMIT box.paintRequested(&file);
  } else {
    box.print();
  }
  // Read at once, since the next drawing of the preview clears the reason.
  const QString why = stopped();
  // The range was this print's: the preview and the next print start from every page.
  printer.setPrintRange(QPrinter::AllPages);
  printer.setPageRanges(QPageRanges());
  printing(false);
  if (why.isEmpty()) return;
  // madeFile is empty when the file existed before. The path is checked again so that just a
  // regular file is removed, not a link or folder that now has that name.
  if (!madeFile.isEmpty() && QFileInfo(madeFile).isFile() && !QFileInfo(madeFile).isSymLink()) QFile::remove(madeFile);
  const QString text = FormStr(FormText::Reports::PrintStopped).arg(why);
  if (MainECGForm8) {
    MainECGForm8->ShowMessageDlg(text, mtError, 0, mbOK, QString(), owner);
  } else {
    QMessageBox message(QMessageBox::Critical, ApplicationTitle(), text, QMessageBox::Ok, owner);
    message.exec();
  }
}

void PreviewChanged(const PreviewBar& bar, bool printing, bool& filling) {
  bar.exit->setEnabled(!printing);
  bar.print->setEnabled(!printing);
  // Pages count from 1. On page 1 of 3 Previous is off and Next on; a document of one page
  // disables both.
  const int page = bar.box->currentPage(), count = bar.box->pageCount();
  bar.prevPage->setEnabled(page > 1);
  bar.nextPage->setEnabled(page < count);
  bar.pageCounter->setText(FormatRes(ResStr(Z8res::_PageOfTot), {(long long)page, (long long)count}));
  const int boxIndex = PreviewViewIndex(*bar.box);
  // A zoom outside the list (-1) leaves the list on its last entry.
  if (boxIndex >= 0 && boxIndex != bar.view->currentIndex()) {
    // `filling` is the window's own flag, passed by reference: its view handler sees it and does
    // not send the zoom back to the box.
    filling = true;
    bar.view->setCurrentIndex(boxIndex);
    filling = false;
  }
}

void StepPreviewPage(const PreviewBar& bar, int step) {
  // A step past either end is dropped: from page 3 of 3, a step of 1 gives 4 and nothing moves.
  const int page = bar.box->currentPage() + step;
  if (page >= 1 && page <= bar.box->pageCount()) bar.box->setCurrentPage(page);
}

void PreviewKeyDown(const PreviewBar& bar, int key) {
  switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // click() takes the same route as the mouse and does nothing on a disabled button, so Enter
      // cannot start a second print during one.
      bar.print->click();
      break;
    case Qt::Key_Escape:
      bar.window->done(mrOk);
      break;
    case Qt::Key_PageUp:
      if (bar.prevPage->isEnabled()) bar.prevPage->click();
      break;
    case Qt::Key_PageDown:
      if (bar.nextPage->isEnabled()) bar.nextPage->click();
      break;
    default:
      break;
  }
}

bool PreviewKeyEvent(const PreviewBar& bar, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    PreviewKeyDown(bar, static_cast<QKeyEvent*>(event)->key());
    // Keys without a meaning here are swallowed too, so Tab and the arrows do not move focus or
    // change a list.
    return true;
  }
  // Releases and shortcut overrides are held back as well, so a control gets no part of a key
  // stroke.
  return event->type() == QEvent::KeyRelease || event->type() == QEvent::ShortcutOverride;
}

bool PreviewStatusTip(QLabel* panel, QEvent* event) {
  if (event->type() != QEvent::StatusTip) return false;
  // Qt sends an empty tip when the mouse leaves a control, which clears the panel.
  panel->setText(static_cast<QStatusTipEvent*>(event)->tip());
  return true;
}
