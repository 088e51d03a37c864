/*
 * Turns the measured values of two entries into six marker texts, a point sum and a risk class,
 * and shows them in a modal window with a one-row table. The first show runs the scoring, hands
 * the texts to the model and writes the class into the label. The plus or zero mark inside a
 * cell's text also decides its colour, so scoring and model depend on the same two strings. Column
 * widths are kept as shares, taken once after the stored layout is restored and applied again on
 * each show and resize.
 */
#include "review/prognosisunit.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTableView>
#include <QToolTip>
#include <QVBoxLayout>

#include "app/formtexts.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/restext.h"
#include "records/archiveecg8.h"
#include "recording/raster.h"
#include "resources/formtextids_charts.h"
#include "resources/z8res.h"
#include "review/gridcolumns.h"

namespace {

using namespace FormText::Charts;

// Indexed by logical column, as are the titles, cells and norms; a new or reordered marker must
// change all of them together. The widths serve as proportions, since fitting rescales them.
constexpr int kColumnWidths[6] = {158, 96, 150, 117, 176, 139};
constexpr int kColumnTitles[6] = {ColumnFQrs, ColumnAngle, ColumnTwa, ColumnDqt, ColumnHrt, ColumnDc};
constexpr int kHintMs = 10000;

// Restoring and saving both build the key here, so what one run writes the next one finds.
QString PrognosisLayoutKey() { return QString::fromUtf8(Z8res::_MainKey) + QStringLiteral("PrognosisForm"); }

}  // namespace

PrognosisScore ScorePrognosis(const ExaminationEntry* entry12, const ExaminationEntry* entry1) {
  PrognosisScore r;
  const QString plus = ResStr(Z8res::_Plus), zero = ResStr(Z8res::_Zero), nd = ResStr(Z8res::_IsNotDefined);
  // A null entry reads as not defined, so its markers take the same path as markers that were not
  // measured.
  auto intOf = [](const ExaminationEntry* e, int EntryData7::*field) { return e ? e->data7.*field : NotDefined; };
  auto realOf = [](const ExaminationEntry* e, double EntryData7::*field) {
    return e ? e->data7.*field : z8::NotDefinedF;
  };
  // A marker over its threshold scores a point.
  auto scored = [&](bool point) {
    // Adds the point and returns the mark as one step, so it must run exactly once per measured
    // marker; the conditional expressions below evaluate only the chosen branch.
    r.points += point ? 1 : 0;
    return point ? plus : zero;
  };
  auto undefined = [&] {
    r.incomplete = true;
    return nd;
  };

  // A defined value other than 1 counts as no fragmentation and scores zero.
  const int fqrs = intOf(entry12, &EntryData7::FQRS);
  r.cells[0] = fqrs == NotDefined ? undefined()
               : fqrs == 1        ? FormStr(FQrsPresent) + scored(true)
                                  : ResStr(Z8res::_No) + scored(false);

  // The limit itself is still normal: 105 scores zero, 106 scores a point. The next two markers
  // compare in the same strict way.
  const int angle = intOf(entry12, &EntryData7::ALPHAQRS_T);
  r.cells[1] = angle == NotDefined ? undefined() : QString::number(angle) + FormStr(Degrees) + scored(angle > 105);

  const int twa = intOf(entry1, &EntryData7::VAR_T_AMP);
  r.cells[2] = twa == NotDefined ? undefined() : QString::number(twa) + FormStr(PercentUnit) + scored(twa > 50);

  const int dqt = intOf(entry12, &EntryData7::DQT_T);
  r.cells[3] = dqt == NotDefined ? undefined() : QString::number(dqt) + FormStr(MsUnit) + scored(dqt > 70);

  // Turbulence that could not be measured is no normal turbulence: like every
  // other marker it is shown undefined and leaves the risk undetermined.
  const double to = realOf(entry1, &EntryData7::T_ONSET), ts = realOf(entry1, &EntryData7::T_SLOPE);
  // Both values are needed. Only a negative onset together with a slope above 2.5 scores zero:
  // -1.0 with 3.0 is normal, while 0.5 with 3.0 scores a point.
  if (z8::IsNotDefined(to) || z8::IsNotDefined(ts))
    r.cells[4] = undefined();
  else
    r.cells[4] = FormatRes(ResStr(Z8res::_TOnset), {to}) + FormStr(And) + FormatRes(ResStr(Z8res::_TSlope), {ts}) +
                 scored(!(to < 0 && ts > 2.5));

  // Here a low value is the risk, so the comparison is reversed: 4.4 scores a point and 4.5 does
  // not.
  const double dc = realOf(entry1, &EntryData7::DC);
  r.cells[5] = z8::IsNotDefined(dc) ? undefined() : FormatRes(FormStr(DcValue), {dc}) + scored(dc < 4.5);

  // Tested before the sum, because a missing marker adds no point and would make the risk look
  // lower than it may be. With all six measured, 0-1, 2-3, 4-5 and 6 points give the four classes.
  if (r.incomplete)
    r.riskClass = FormStr(RiskIncomplete);
  else if (r.points <= 1)
    r.riskClass = FormStr(RiskLow);
  else if (r.points <= 3)
    r.riskClass = FormStr(RiskMedium);
  else if (r.points <= 5)
    r.riskClass = FormStr(RiskHigh);
  else
    r.riskClass = FormStr(RiskVeryHigh);
  return r;
}

// --- The table -----------------------------------------------------------------

void PrognosisModel::SetRow(const std::array<QString, 6>& cells) {
  // The row count changes along with the texts, so the views are told of a full reset rather than
  // of changed cells.
  beginResetModel();
  cells_ = cells;
  filled_ = true;
  endResetModel();
}

void PrognosisModel::Clear() {
  beginResetModel();
  cells_ = {};
  filled_ = false;
  endResetModel();
}

int PrognosisModel::rowCount(const QModelIndex& parent) const { return parent.isValid() || !filled_ ? 0 : 1; }

// Six columns are reported even while the table is empty; the window relies on this to set and
// restore widths before the row is filled.
int PrognosisModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 6; }

QVariant PrognosisModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() != 0 || index.column() < 0 || index.column() >= 6) return {};
  const QString& text = cells_[static_cast<std::size_t>(index.column())];
  switch (role) {
    case Qt::DisplayRole: return text;
    case Qt::TextAlignmentRole: return int(Qt::AlignCenter);
    case Qt::BackgroundRole: return CellColor(text);
    default: return {};
  }
}

QVariant PrognosisModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= 6) return {};
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
  if (role != Qt::DisplayRole) return {};
  // The title resource separates its lines with '|'; each part is trimmed and becomes a header
  // line of its own.
  const QStringList parts = FormStr(kColumnTitles[section]).split(QLatin1Char('|'));
  QStringList lines;
  for (const QString& p : parts) lines << p.trimmed();
  return lines.join(QLatin1Char('\n'));
}

Qt::ItemFlags PrognosisModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

// Searches the finished text for the mark that scoring appended. An undefined marker's text
// carries no mark from scoring and is meant to stay uncoloured. Plus is tested first and wins if
// both strings occur.
QVariant PrognosisModel::CellColor(const QString& text) {
  if (text.contains(ResStr(Z8res::_Plus))) return QVariant::fromValue(QColorOf(0xD5D8FF));
  if (text.contains(ResStr(Z8res::_Zero))) return QVariant::fromValue(QColorOf(0xCCFDD3));
  return {};
}

QString PrognosisModel::NormHint(int column) {
  // Slot 4 is only a placeholder: that column's norm comes from the form texts, so the 0 is not
  // looked up.
  static constexpr int kNorms[6] = {Z8res::_fQRS_norma, Z8res::_AlphaQRS_T_norma, Z8res::_TWA_norma,
                                    Z8res::_DQT_norma,  0,                         Z8res::_ACDC_Norma};
  if (column < 0 || column >= 6) return {};
  return ResStr(Z8res::_Norma) + (column == 4 ? FormStr(HrtNorm) : ResStr(kNorms[column]));
}

// Draws the whole cell without the base class, so no selection or focus decoration appears. The
// painter's state is saved and restored because the view shares it between cells.
void PrognosisDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  painter->save();
  const QVariant background = index.data(Qt::BackgroundRole);
  painter->fillRect(option.rect, background.isValid() ? background.value<QColor>()
                                                      : option.palette.color(QPalette::Base));
  painter->setPen(option.palette.color(QPalette::Text));
  painter->setFont(option.font);
  painter->drawText(option.rect.adjusted(2, 1, -2, -1), Qt::AlignCenter | Qt::TextWordWrap,
                    index.data(Qt::DisplayRole).toString());
  painter->restore();
}

QSize PrognosisDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QSize base = QStyledItemDelegate::sizeHint(option, index);
  // The same formula sets the default row height in the window's constructor; change both
  // together.
  return {base.width(), 4 * option.fontMetrics.height() + 6};
}

// --- The window ----------------------------------------------------------------

TPrognosisForm::TPrognosisForm(QWidget* owner, Examination* exam, ExaminationEntry* e12, ExaminationEntry* e1)
    : QDialog(owner), examination(exam), entry12(e12), entry1(e1) {
  setObjectName(QStringLiteral("PrognosisForm"));
  setWindowTitle(FormStr(PrognosisCaption));
  resize(953, 265);
  setMinimumWidth(800);
  setFixedHeight(265);

  auto* layout = new QVBoxLayout(this);
  Label1 = new QLabel(FormStr(PrognosisTitle), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setAlignment(Qt::AlignCenter);
  QFont big = Label1->font();
  big.setBold(true);
  big.setPointSize(16);
  Label1->setFont(big);
  layout->addWidget(Label1);

  TableRisk = new PrognosisModel(this);
  GridPrognosis = new QTableView(this);
  GridPrognosis->setObjectName(QStringLiteral("GridPrognosis"));
  // The model has to be in place before widths are set or the layout is restored, since the header
  // has no sections without it.
  GridPrognosis->setModel(TableRisk);
  GridPrognosis->setItemDelegate(new PrognosisDelegate(GridPrognosis));
  GridPrognosis->setEditTriggers(QAbstractItemView::NoEditTriggers);
  GridPrognosis->setSelectionMode(QAbstractItemView::NoSelection);
  GridPrognosis->setFocusPolicy(Qt::NoFocus);
  GridPrognosis->verticalHeader()->hide();
  GridPrognosis->verticalHeader()->setDefaultSectionSize(4 * GridPrognosis->fontMetrics().height() + 6);
  GridPrognosis->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  GridPrognosis->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  GridPrognosis->horizontalHeader()->setHighlightSections(false);
  GridPrognosis->horizontalHeader()->setSectionsMovable(true);
  for (int c = 0; c < 6; ++c) GridPrognosis->setColumnWidth(c, kColumnWidths[c]);
  // Tooltip events over cells arrive at the viewport, not at the view, so the filter is installed
  // there.
  GridPrognosis->viewport()->installEventFilter(this);
  layout->addWidget(GridPrognosis, 1);

  LabelRisk = new QLabel(FormStr(RiskLabel), this);
  LabelRisk->setObjectName(QStringLiteral("LabelRisk"));
  LabelRisk->setFont(big);
  layout->addWidget(LabelRisk);

  // The two buttons meet at the middle of the window, 10 pixels apart.
  auto* buttons = new QHBoxLayout;
  // The qualified name is needed because the member PrintButton hides the text id of the same
  // name; the same holds for ExitButton.
  PrintButton = new QPushButton(FormStr(FormText::Charts::PrintButton), this);
  PrintButton->setObjectName(QStringLiteral("PrintButton"));
  ExitButton = new QPushButton(FormStr(FormText::Charts::ExitButton), this);
  ExitButton->setObjectName(QStringLiteral("ExitButton"));
  for (QPushButton* b : {PrintButton, ExitButton}) {
    b->setMinimumWidth(90);
    // Buttons in a dialog are auto-default unless told otherwise; this keeps Enter from pressing
    // one.
    b->setAutoDefault(false);
  }
  buttons->addStretch(1);
  buttons->addWidget(PrintButton);
  buttons->addSpacing(10);
  buttons->addWidget(ExitButton);
  buttons->addStretch(1);
  layout->addLayout(buttons);

  connect(PrintButton, &QPushButton::clicked, this, &TPrognosisForm::PrintButtonClick);
  connect(ExitButton, &QPushButton::clicked, this, [this] { done(mrCancel); });

  if (MainECGForm8) MainECGForm8->RestoreFormPlacement(this, wsNormal);
  // Stored widths replace the design widths set above. The shares are read next, before any
  // fitting, so they hold the restored proportions.
  RestoreGridColumns(GridPrognosis, PrognosisLayoutKey());
  columnShares_ = GridColumnWidths(GridPrognosis);
}

// The child widgets are still alive in this body, as the base destructor deletes them later, so
// the grid can still be read and saved.
TPrognosisForm::~TPrognosisForm() { FormDestroy(); }

void TPrognosisForm::FormDestroy() {
  if (MainECGForm8) MainECGForm8->SaveFormPlacement(this);
  SaveGridColumns(GridPrognosis, PrognosisLayoutKey());
}

void TPrognosisForm::FormShow() {
  score = ScorePrognosis(entry12, entry1);
  TableRisk->SetRow(score.cells);
  LabelRisk->setText(FormStr(RiskLabel) + score.riskClass);
  ExitButton->setFocus();
}

void TPrognosisForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Scoring and focus belong to the first show only; a later show just fits the columns again.
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
  FitGridColumns(GridPrognosis, columnShares_);
}

void TPrognosisForm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // Fits from the kept shares rather than from the present widths, so rounding does not build up
  // over many resizes.
  FitGridColumns(GridPrognosis, columnShares_);
}

bool TPrognosisForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == GridPrognosis->viewport() && event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    // The event's position is relative to the viewport, which is what indexAt expects. The cell's
    // rectangle passed below lets the tip vanish when the mouse leaves that cell.
    const QModelIndex index = GridPrognosis->indexAt(help->pos());
    const QString hint = index.isValid() ? PrognosisModel::NormHint(index.column()) : QString();
    if (hint.isEmpty())
      QToolTip::hideText();
    else
      QToolTip::showText(help->globalPos(), hint, GridPrognosis->viewport(), GridPrognosis->visualRect(index),
                         kHintMs);
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

// Escape and the close box arrive here, so they give the same modal result as the exit button.
void TPrognosisForm::reject() { done(mrCancel); }

void TPrognosisForm::PrintButtonClick() {
  // The page prints the patient of the examination: without one there is no page.
  if (!examination) return;
  // The archive window's grids hold still while the page reads the examination.
  struct Lock {
    Lock() {
      if (ArchiveECG8Form) ArchiveECG8Form->ExamsStateLocked = true;
    }
    ~Lock() {
      if (ArchiveECG8Form) ArchiveECG8Form->ExamsStateLocked = false;
    }
  } lock;
  // Must precede the preview, which receives the examination by pointer. The text set here stays
  // on the examination after the preview closes.
  examination->SetConclusion(LabelRisk->text().toStdString());
  PrintRequest request;
  request.owner = this;
  request.examination = examination;
  request.entryIndex = 0;
  request.grid = GridPrognosis;
  request.pageKind = PK_Prognosis;
  runPreview(request);
}

int RunPrognosisForm(QWidget* owner, Examination* exam, ExaminationEntry* entry12, ExaminationEntry* entry1) {
  // The form lives on the stack, so its destructor stores placement and columns after exec has
  // returned and before the caller gets the result.
  TPrognosisForm form(owner, exam, entry12, entry1);
  return form.exec();
}
