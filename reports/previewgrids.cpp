/*
 * Lays out a table view as printed pages and shows them in a modal preview window. A change of
 * orientation calls BuildPage, the preview box answers with paintRequested, and PaintRequested
 * runs DrawGridPages on the printer it is given. DrawGridPages stores the page measures in the
 * shared page context, opens the page canvas and lets GridPrinter break the rows into pages. If
 * the canvas fails midway, GridPrinter throws PrintStopped, which becomes the text in printStopped
 * that the window reports after a print. The measures must be set before any drawing, because the
 * layout works in printer pixels derived from them.
 */
#include "reports/previewgrids.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPrintPreviewWidget>
#include <QStatusBar>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <vector>

#include "app/formtexts.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/restext.h"
#include "model/datetime.h"
#include "platform/regreader.h"
#include "reports/pagerange.h"
#include "reports/reportfont.h"
#include "reports/previewcontrols.h"
#include "reports/reportformat.h"
#include "resources/formtextids_archivefilter.h"
#include "resources/formtextids_reports.h"
#include "resources/z8res.h"

namespace R = FormText::Reports;

// ---- The pages -----------------------------------------------------------------------

namespace {

// Margins of the table on the page, millimetres from the printable area's edges.
constexpr float kLeftMarginMm = 15, kRightMarginMm = 6, kBottomMarginMm = 10;
constexpr double kCellPoints = 8, kFootPoints = 7;
// The resolution the view's column widths are measured in.
constexpr double kScreenDpi = 96;

// One visible column, kept in the order shown on the screen. `logical` addresses the model;
// `width` starts in screen pixels and is converted at the end of Columns().
struct PrintedColumn {
  int logical;
  int width;  // printer pixels
};

// Serves one run: it borrows the context, canvas and view, and gathers its columns once, so a
// second Print on the same object would add them twice.
class GridPrinter {
 public:
  // Dereferences the view's model, so the caller must have checked that there is one;
  // DrawGridPages does.
  GridPrinter(TPageContext& form, PageRangeCanvas& canvas, const QTableView& grid)
      : form_(form), canvas_(canvas), grid_(grid), model_(*grid.model()) {}

  // Returns the number of the last page laid out. When the pages chosen for printing end earlier,
  // that is less than the whole table would take.
  int Print(const QString& title) {
    // The line height comes from the font set before the call, the cell font, and not from the
    // title's font chosen below.
    const int h0 = TextHeightW(form_);
    DrawPageHeader(form_);
    const int L = MmToPixelsX(form_, 10);
    const int y1 = static_cast<int>(form_.penPos.y()) + h0 / 2;
    SetCanvasFont(form_, true, 9);
    const int boxLeft = static_cast<int>((2LL * h0 + L) * form_.FDpiX / form_.FDpiY) + h0 / 4;
    // A QRect made from two points includes both, hence the -1 terms, and bottom() + 1 is the
    // first free line. With y1 = 100 and h0 = 40 the box ends at 159, y2 is 180 and the table
    // starts at 260.
    const QRect box(QPoint(boxLeft, y1),
                    QPoint(MmToPixelsX(form_, form_.FPageWidthMm) - 1, static_cast<int>(std::trunc(y1 + 1.5 * h0)) - 1));
    if (!title.isEmpty()) {
      P().setPen(Qt::black);
      // One line: a title longer than the page ends in an ellipsis rather than past the edge.
      P().drawText(box, Qt::AlignCenter | Qt::TextSingleLine,
                  P().fontMetrics().elidedText(title, Qt::ElideRight, box.width()));
    }
    const int y2 = box.bottom() + 1 + h0 / 2;
    top_ = y2 + 2 * h0;  // the same on every page, so the head fits above the table
    left_ = MmToPixelsX(form_, kLeftMarginMm);
    right_ = form_.pageWidthPx - MmToPixelsX(form_, kRightMarginMm);
    // The strip below bottom_ is kept free for the foot.
    bottom_ = form_.pageHeightPx - MmToPixelsY(form_, kBottomMarginMm);

    SetCanvasFont(form_, false, kCellPoints);
    // At a low resolution a fraction of a millimetre can round to 0 pixels; padding and lines stay
    // at least one pixel.
    pad_ = std::max(1, MmToPixelsX(form_, 0.8f));
    lineWidth_ = std::max(1, MmToPixelsX(form_, 0.1f));
    // Must follow left_ and right_, which give the width the columns have to fit.
    Columns();
    int page = 1, y = top_;
    y = TitleRow(y);
    for (int row = 0; row < model_.rowCount(); ++row) {
      // Rows hidden in the view are left out and take no space.
      if (grid_.isRowHidden(row)) continue;
      const int height = RowHeight(row, false);
      // The second test lets a row taller than a page be drawn directly under the title row;
      // without it such a row would leave a page with nothing but titles. With bottom_ = 1000 and
      // y = 950, a row of 60 moves to the next page and one of 50 stays.
      if (y + height > bottom_ && y > top_ + titleHeight_) {
        // The foot belongs to the full page, so it is drawn before NextPage leaves that page.
        Foot(page);
        if (!canvas_.NextPage()) {
          // Every chosen page is printed: the rest of the list is not laid out.
          if (canvas_.Done()) return page;
          // Drawing on would put this page over the last one printed.
          throw PrintStopped{};
        }
        ++page;
        // Taken anew after each page change, since P() reads this pointer and the next page may
        // have another painter.
        form_.FPageCanvas = canvas_.Painter();
        // Besides repeating the titles, this sets the cell font on the new page's painter; the
        // rows depend on it.
        y = TitleRow(top_);
      }
      y = Row(row, y, height, false);
    }
    // Closes the last page. A table without visible rows still gives one page with titles and
    // foot.
    Foot(page);
    return page;
  }

 private:
  // The painter of the page being drawn (another one on pages left out of the print).
  QPainter& P() const { return *form_.FPageCanvas; }

  void Columns() {
    const QHeaderView& header = *grid_.horizontalHeader();
    double total = 0;
    for (int visual = 0; visual < header.count(); ++visual) {
      // Goes by visual position, so columns the user has moved print in the order seen on the
      // screen.
      const int logical = header.logicalIndex(visual);
      if (header.isSectionHidden(logical) || grid_.columnWidth(logical) <= 0) continue;
      columns_.push_back({logical, grid_.columnWidth(logical)});
      total += grid_.columnWidth(logical);
    }
    // Widths as on the screen, narrowed in proportion when the table is wider than the page.
    const double natural = form_.FDpiX / kScreenDpi;
    // At 600 dpi natural is 6.25, so 500 screen pixels become 3125. A table of 1000 would need
    // 6250; if 4500 are free, the scale drops to 4.5. Narrow tables are not stretched.
    const double scale = total * natural > right_ - left_ ? (right_ - left_) / total : natural;
    int x = 0;
    double edge = 0;
    for (PrintedColumn& c : columns_) {
      edge += c.width * scale;
      // Rounds the running edge, not each width, so errors do not add up. Three columns of 10.4
      // have edges 10.4, 20.8 and 31.2 and get widths 10, 11 and 10, 31 in all; rounded singly
      // they would make 30.
      c.width = static_cast<int>(std::lround(edge)) - x;
      x += c.width;
    }
  }

  QString Text(int row, int column, bool title) const {
    if (title) return model_.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
    return model_.data(model_.index(row, column), Qt::DisplayRole).toString();
  }

  Qt::Alignment Alignment(int row, const PrintedColumn& c, bool title) const {
    if (title) return Qt::AlignCenter;
    const QVariant a = model_.data(model_.index(row, c.logical), Qt::TextAlignmentRole);
    // A model that gives no alignment gets text on the left, centred vertically.
    if (!a.isValid()) return Qt::AlignLeft | Qt::AlignVCenter;
    // Models may return the flags as Qt::Alignment or as a plain number; both forms are read.
    if (a.metaType() == QMetaType::fromType<Qt::Alignment>()) return a.value<Qt::Alignment>();
    return Qt::Alignment(a.toInt());
  }

  // Rows grow to hold their wrapped texts.
  int RowHeight(int row, bool title) const {
    // One text line is the least height, so a row of empty cells does not collapse.
    int height = P().fontMetrics().height();
    for (const PrintedColumn& c : columns_) {
      // Measures with the font now set and the inner width Row draws in, so both must change
      // together. The width is at least 1 because padding can use up a narrow column; 1 << 20
      // leaves the height practically unlimited.
      const QRect r = P().fontMetrics().boundingRect(QRect(0, 0, std::max(1, c.width - 2 * pad_), 1 << 20),
                                                    Qt::TextWordWrap, Text(row, c.logical, title));
      height = std::max(height, r.height());
    }
    return height + 2 * pad_;
  }

  int TitleRow(int y) {
    // Bold goes on before measuring, as bold text is wider and may wrap into more lines. The cell
    // font is back before returning, since callers measure and draw rows next.
    SetCanvasFont(form_, true, kCellPoints);
    // Row -1 stands for the titles; with `title` true the model's rows are not asked. The height
    // is kept for the page-break test in Print.
    titleHeight_ = RowHeight(-1, true);
    y = Row(-1, y, titleHeight_, true);
    SetCanvasFont(form_, false, kCellPoints);
    return y;
  }

  // Draws one row at y with a height measured beforehand and returns the y below it. Cells go from
  // left to right, each starting where the one before ended.
  int Row(int row, int y, int height, bool title) {
    int x = left_;
    for (const PrintedColumn& c : columns_) {
      const QRect cell(x, y, c.width, height);
      QVariant background;
      if (title)
        background = QColor(0xE8, 0xE8, 0xE8);
      else
        background = model_.data(model_.index(row, c.logical), Qt::BackgroundRole);
      // The fill comes before the frame, or it would cover the lines. A model may give a colour or
      // a brush; QVariant turns a colour into a brush.
      if (background.isValid()) P().fillRect(cell, background.value<QBrush>());
      // Set again for each cell, because the text colour below replaces the pen.
      P().setPen(QPen(Qt::black, lineWidth_));
      P().drawRect(cell);
      QColor ink = Qt::black;
      if (!title) {
        const QVariant fg = model_.data(model_.index(row, c.logical), Qt::ForegroundRole);
        if (fg.isValid()) ink = fg.value<QBrush>().color();
      }
      P().setPen(ink);
      // Uses the same padding and word wrap as RowHeight, so the text fits the height measured
      // there.
      P().drawText(cell.adjusted(pad_, pad_, -pad_, -pad_), Alignment(row, c, title) | Qt::TextWordWrap,
                  Text(row, c.logical, title));
      x += c.width;
    }
    return y + height;
  }

  // The date and time of printing on the left, the page number on the right.
  void Foot(int page) {
    // The foot has its own smaller font; the earlier one is put back for whatever is drawn next
    // with this painter.
    const QFont remembered = P().font();
    SetCanvasFont(form_, false, kFootPoints);
    const int h = TextHeightW(form_);
    // Centres the line in the strip below the table: with a page of 7000, bottom_ at 6800 and a
    // text height of 100, y is 6850.
    const int y = bottom_ + (form_.pageHeightPx - bottom_ - h) / 2;
    // Read once, so date and time stay consistent when a foot is drawn around midnight.
    const double now = z8::Now();
    TextOut(form_, left_, y,
            DateText(now) + QLatin1Char(' ') +
                FormatDayNumber(ResStr(Z8res::_TimeFormat), now));
    const QString number = ResStr(Z8res::_Page) + QString::number(page);
    // The text is drawn from its left end, so its width is subtracted to make it end at the
    // table's right margin.
    TextOut(form_, right_ - TextWidth(form_, number), y, number);
    P().setFont(remembered);
  }

  TPageContext& form_;
  PageRangeCanvas& canvas_;
  const QTableView& grid_;
  const QAbstractItemModel& model_;
  std::vector<PrintedColumn> columns_;
  int left_ = 0, right_ = 0, top_ = 0, bottom_ = 0;
  int pad_ = 1, lineWidth_ = 1, titleHeight_ = 0;
};

}  // namespace

// Returns the pages laid out, or 0 when there is no printer or model, when the canvas cannot begin
// or when drawing stops. In the last two cases form.printStopped holds the reason.
int DrawGridPages(TPageContext& form, const QTableView& grid, const QString& title) {
  QPrinter* printer = form.printer;
  if (!printer || !grid.model()) return 0;
  // Comes before the page is measured and painting begins: turning the sheet swaps width and
  // height, and all sizes below depend on them.
  printer->setPageOrientation(form.FOrientation != 0 ? QPageLayout::Landscape : QPageLayout::Portrait);
  // Also comes before the millimetre conversions below, which need the resolution.
  GetPrinterResolution(form, printer, form.FDpiX, form.FDpiY);
  const QRect printable = printer->pageLayout().paintRectPixels(printer->resolution());
  form.pageWidthPx = printable.width();
  form.pageHeightPx = printable.height();
  form.FPageHeightMm = static_cast<float>(PixelsToMmY(form, printable.height()));
  form.FPageWidthMm = static_cast<float>(PixelsToMmX(form, printable.width()) - 1);
  form.FPageNumber = 1;
  form.printStopped.clear();
  // Only the pages chosen in the print dialog reach the printer.
  PageRangeCanvas canvas(*printer);
  if (!canvas.Begin()) {
    // Nothing was drawn, so the reason is stored and the painter is never taken.
    form.printStopped = canvas.Failure();
    return 0;
  }
  form.FPageCanvas = canvas.Painter();
  form.penPos = QPointF(0, 0);
  // GridPrinter takes its first line height from this font.
  SetCanvasFont(form, false, kCellPoints);
  int pages = 0;
  try {
    // If this throws, `pages` keeps its 0, so a stopped run does not pass off a partial count as
    // the total.
    pages = GridPrinter(form, canvas, grid).Print(title);
  } catch (const PrintStopped&) {
    form.printStopped = canvas.Failure();
  }
  // A file that did not take the pages whole is told like a page that failed.
  if (!canvas.End() && form.printStopped.isEmpty()) form.printStopped = canvas.Failure();
  // The painter belongs to the local canvas and must not be reachable through the form after the
  // return.
  form.FPageCanvas = nullptr;
  return pages;
}

// ---- The window ----------------------------------------------------------------------

namespace {

// Ends in this window's own name, so its view and orientation are saved apart from those of
// TPreviewForm.
QString GridsSettingsKey() { return QString::fromLatin1(Z8res::_MainKey) + QStringLiteral("PreviewGridsForm"); }

}  // namespace

// The view is borrowed, not copied: it must outlive the window, because each redraw reads its
// rows, widths and colours afresh.
TPreviewGridsForm::TPreviewGridsForm(QWidget* owner, const QTableView* grid, QString title)
    : QDialog(owner), grid_(grid), title_(std::move(title)) {
  setObjectName(QStringLiteral("PreviewGridsForm"));
  setWindowTitle(FormStr(FormText::ArchiveFilter::PreviewGridsCaption));
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint | Qt::WindowSystemMenuHint);
  resize(713, 540);
  setMinimumSize(660, 540);
  setProperty("helpContext", 103300);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* body = new QHBoxLayout;
  body->setSpacing(0);
  outer->addLayout(body, 1);

  PreviewBox1 = new QPrintPreviewWidget(&previewPrinter_, this);
  PreviewBox1->setObjectName(QStringLiteral("PreviewBox1"));
  SetPreviewHint(PreviewBox1, R::PreviewBoxHint);
  body->addWidget(PreviewBox1, 1);

  SpeedBar1 = new QWidget(this);
  SpeedBar1->setObjectName(QStringLiteral("SpeedBar1"));
  SpeedBar1->setMinimumWidth(108);
  auto* bar = new QVBoxLayout(SpeedBar1);
  bar->setContentsMargins(4, 4, 4, 9);
  body->addWidget(SpeedBar1);

  SBExit = PreviewButton(SpeedBar1, "SBExit", R::SBExit, R::SBExitHint);
  SBPrint = PreviewButton(SpeedBar1, "SBPrint", R::SBPrint, R::SBPrintHint);
  SBPrint->setCheckable(true);
  Label1 = new QLabel(FormStr(R::LabelView), SpeedBar1);
  CBView = PreviewViewCombo(SpeedBar1);
  Label2 = new QLabel(FormStr(R::LabelOrientation), SpeedBar1);
  CBOrientation = PreviewOrientationCombo(SpeedBar1);
  SBNextPage = PreviewButton(SpeedBar1, "SBNextPage", R::SBNextPage, R::SBNextPageHint);
  SBNextPage->setAutoRepeat(true);
  SBPrevPage = PreviewButton(SpeedBar1, "SBPrevPage", R::SBPrevPage, R::SBPrevPageHint);
  SBPrevPage->setAutoRepeat(true);
  for (QWidget* w : std::initializer_list<QWidget*>{SBExit, SBPrint, Label1, CBView, Label2, CBOrientation})
    bar->addWidget(w);
  // The page buttons keep to the bottom of the bar, the previous-page button lowest.
  bar->addStretch(1);
  bar->addWidget(SBNextPage);
  bar->addWidget(SBPrevPage);

  StatusBar = new QStatusBar(this);
  StatusBar->setSizeGripEnabled(false);
  StatusPanel0 = new QLabel(StatusBar);
  StatusPanel0->setMinimumWidth(500);
  StatusPanel1 = new QLabel(FormatRes(ResStr(Z8res::_PageOfTot), {1LL, 1LL}), StatusBar);
  StatusBar->addWidget(StatusPanel0, 1);
  StatusBar->addWidget(StatusPanel1);
  outer->addWidget(StatusBar);

  connect(SBExit, &QToolButton::clicked, this, [this] { done(mrOk); });
  connect(SBPrint, &QToolButton::clicked, this, [this] { SBPrintClick(); });
  connect(CBView, &QComboBox::currentIndexChanged, this, [this](int i) { CBViewChange(i); });
  connect(CBOrientation, &QComboBox::currentIndexChanged, this, [this](int i) { CBOrientationChange(i); });
  connect(SBNextPage, &QToolButton::clicked, this, [this] { SBNextPageClick(); });
  connect(SBPrevPage, &QToolButton::clicked, this, [this] { SBPrevPageClick(); });
  connect(PreviewBox1, &QPrintPreviewWidget::paintRequested, this, [this](QPrinter* p) { PaintRequested(p); });
  connect(PreviewBox1, &QPrintPreviewWidget::previewChanged, this, [this] { PreviewBox1PrinterPreviewChanged(); });

  // Runs after the controls are built and connected; filling_ keeps the handlers quiet while saved
  // values go in.
  FormCreate();

  // The window sees every key first; none reaches a control.
  installEventFilter(this);
  // Covers just the controls present now, so this stays the last step of the constructor.
  for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
}

// Runs before QWidget deletes the children, so the lists can still be read.
TPreviewGridsForm::~TPreviewGridsForm() { FormDestroy(); }

void TPreviewGridsForm::FormCreate() {
  if (MainECGForm8) MainECGForm8->RestoreFormPlacement(this, wsMaximized);
  filling_ = true;
  TRegReader reg(GridsSettingsKey());
  // Accepts 0 to count - 1: a stored view of 10 is out of range and becomes the whole-page view, a
  // stored orientation of 2 becomes portrait.
  auto index = [](int v, int count, int fallback) { return v >= 0 && v < count ? v : fallback; };
  CBView->setCurrentIndex(index(reg.ReadInteger(QString::fromLatin1(Z8res::_KeyPrintView), kPreviewViewPage), 10, kPreviewViewPage));
  CBOrientation->setCurrentIndex(index(reg.ReadInteger(QString::fromLatin1(Z8res::_KeyPrintOrientation), 0), 2, 0));
  filling_ = false;
}

void TPreviewGridsForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Later show events must not reset the zoom or lay out the table again.
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TPreviewGridsForm::FormShow() {
  // The handler ignored the index set in FormCreate, so the orientation is taken over here, before
  // the first pages are built.
  FOrientation = CBOrientation->currentIndex();
  ApplyView(CBView->currentIndex());
  BuildPage();
}

void TPreviewGridsForm::FormDestroy() {
  if (MainECGForm8) MainECGForm8->SaveFormPlacement(this);
  TRegWriter writer(GridsSettingsKey());
  writer.WriteInteger(Z8res::_KeyPrintView, CBView->currentIndex());
  writer.WriteInteger(Z8res::_KeyPrintOrientation, CBOrientation->currentIndex());
}

// Asks the box for a new document; the drawing itself happens in PaintRequested.
void TPreviewGridsForm::BuildPage() { PreviewBox1->updatePreview(); }

void TPreviewGridsForm::PaintRequested(QPrinter* target) {
  // DrawGridPages finds its printer through this field. It is cleared below because a PDF print
  // passes a printer that ends with that print.
  printer = target;
  const int pages = grid_ ? DrawGridPages(*this, *grid_, title_) : 0;
  // A print that stopped, or that ended with the last page chosen in the print
  // dialog, says nothing about how many pages the list has.
  if (printStopped.isEmpty() && PageRangeCanvas::LastChosen(*target) == 0) pageCount_ = pages;
  printer = nullptr;
}

// ---- The preview box -------------------------------------------------------------------

void TPreviewGridsForm::PreviewBox1PrinterPreviewChanged() { PreviewChanged(Bar(), printing_, filling_); }

// Filled by position: next page comes before previous page, as in PreviewBar.
PreviewBar TPreviewGridsForm::Bar() { return {this, PreviewBox1, SBExit, SBPrint, SBNextPage, SBPrevPage, CBView, StatusPanel1}; }

int TPreviewGridsForm::ViewIndexOfBox() const { return PreviewViewIndex(*PreviewBox1); }

void TPreviewGridsForm::ApplyView(int index) { ApplyPreviewView(*PreviewBox1, index); }

void TPreviewGridsForm::CBViewChange(int index) {
  if (filling_) return;
  // The box may already have this zoom; a zoom outside the list reads as -1 and gives way to any
  // choice.
  if (index != ViewIndexOfBox()) ApplyView(index);
}

void TPreviewGridsForm::CBOrientationChange(int index) {
  // After a real change the whole table is laid out again, since column scale and page breaks
  // depend on the sheet's width and height.
  if (filling_ || index == FOrientation) return;
  FOrientation = index;
  BuildPage();
}

void TPreviewGridsForm::SBNextPageClick() {
  StepPreviewPage(Bar(), 1);
  // Refreshes counter and buttons from the page the box shows after the step.
  PreviewBox1PrinterPreviewChanged();
}

void TPreviewGridsForm::SBPrevPageClick() {
  StepPreviewPage(Bar(), -1);
  PreviewBox1PrinterPreviewChanged();
}

void TPreviewGridsForm::SBPrintClick() {
  PrintPreviewPages(
      this, previewPrinter_, *PreviewBox1,
      [this](bool printing) {
        // Set before the refresh, which reads it to lock or free Exit and Print.
        printing_ = printing;
        PreviewBox1PrinterPreviewChanged();
      },
      [this] { return printStopped; });
  // The button is checkable and would otherwise stay pressed after the print or a cancelled
  // dialog.
  SBPrint->setChecked(false);
}

// ---- Keys and hints ----------------------------------------------------------------------

bool TPreviewGridsForm::eventFilter(QObject* watched, QEvent* event) {
  // Key events end here; everything else goes on to QDialog and the controls.
  return PreviewKeyEvent(Bar(), event) || QDialog::eventFilter(watched, event);
}

bool TPreviewGridsForm::event(QEvent* event) { return PreviewStatusTip(StatusPanel0, event) || QDialog::event(event); }

// Blocks until the window closes. The form is local, so its settings are saved on return and
// `grid` is not used afterwards.
int RunPreviewGridsForm(QWidget* owner, const QTableView* grid, const QString& title) {
  TPreviewGridsForm form(owner, grid, title);
  return form.exec();
}
