/*
 * Shows the data module's P-wave data set in a modal window with one grid and one button. The
 * constructor builds the widgets, restores the stored column layout and attaches the grid last;
 * showing and resizing then refit the columns to the widths noted at that restore. Key presses on
 * the grid or button go through one handler, and closing runs through done(), which stores the
 * layout first.
 */
#include "review/showpwaveparams.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/formtexts.h"
#include "app/modalresult.h"
#include "app/windowplacement.h"
#include "archive/z8datamodule.h"
#include "records/datasetgrid.h"
#include "resources/formtextids_charts.h"
#include "resources/z8res.h"
#include "review/gridcolumns.h"

namespace {

using namespace FormText::Charts;

constexpr int kPWaveParamsHelpContext = 103400;

QString PWaveLayoutKey() { return QString::fromUtf8(Z8res::_MainKey) + QStringLiteral("ShowPWaveParamsForm"); }

// The starting widths add up to 510 pixels, within the window's 530.
std::vector<GridColumn> Columns() {
  const Qt::Alignment centre = Qt::AlignCenter;
  return {
      {"LeadString", FormStr(PWaveLead), 122, centre},
      {"P_Amp_1_String", FormStr(PWaveAmp1), 97, centre},
      {"P_Dur_1_String", FormStr(PWaveDur1), 105, centre},
      {"P_Amp_2_String", FormStr(PWaveAmp2), 85, centre},
      {"P_Dur_2_String", FormStr(PWaveDur2), 101, centre},
  };
}

}  // namespace

TShowPWaveParamsForm::TShowPWaveParamsForm(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("ShowPWaveParamsForm"));
  setWindowTitle(FormStr(PWaveCaption));
  setProperty("helpContext", kPWaveParamsHelpContext);
  // A dialog border with the system menu only.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setStyleSheet(QStringLiteral("#ShowPWaveParamsForm { background-color: #C0C0C0; }"));

  auto* layout = new QVBoxLayout(this);
  const std::vector<GridColumn> columns = Columns();
  GridPWaves = new DataSetGrid(columns, this);
  GridPWaves->setObjectName(QStringLiteral("GridPWaves"));
  GridPWaves->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  GridPWaves->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  GridPWaves->setFocusPolicy(Qt::NoFocus);
  // Titles of several lines, centred.
  QHeaderView* header = GridPWaves->horizontalHeader();
  // The two flags belong to different Qt enums, so they are joined as integers.
  header->setDefaultAlignment(Qt::Alignment::fromInt(int(Qt::AlignCenter) | int(Qt::TextWordWrap)));
  header->setMinimumHeight(3 * header->fontMetrics().height() + 8);
  header->setSectionsMovable(true);
  for (std::size_t c = 0; c < columns.size(); ++c) GridPWaves->setColumnWidth(static_cast<int>(c), columns[c].width);
  GridPWaves->installEventFilter(this);
  GridPWaves->viewport()->installEventFilter(this);
  layout->addWidget(GridPWaves, 1);

  BitBtn1 = new QPushButton(FormStr(PWaveOk), this);
  BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  BitBtn1->setToolTip(FormStr(PWaveOkHint));
  BitBtn1->setDefault(true);
  BitBtn1->setMinimumWidth(90);
  // The filter sees the button's keys before the button does, so Space does not click it.
  BitBtn1->installEventFilter(this);
  layout->addWidget(BitBtn1, 0, Qt::AlignHCenter);
  connect(BitBtn1, &QPushButton::clicked, this, [this] { done(mrOk); });

  // Five rows and the titles without a scroll bar.
  const int rows = 5 * GridPWaves->verticalHeader()->defaultSectionSize();
  // With a 53-pixel header, 30-pixel rows, a 25-pixel button and spacing 6, the height is 53 + 150
  // + 4 + 25 + 18 + 24 = 274.
  resize(530, header->minimumHeight() + rows + 4 + BitBtn1->sizeHint().height() + 3 * layout->spacing() + 24);
  // Must follow resize(), since the centring reads the window's size.
  FormCreate();
  if (Z8DataModule) GridPWaves->Attach(&Z8DataModule->DataSetPWaves);
}

// The data set belongs to the data module, so the grid lets go of it before QDialog's destructor
// deletes the grid.
TShowPWaveParamsForm::~TShowPWaveParamsForm() { GridPWaves->Detach(); }

void TShowPWaveParamsForm::FormCreate() {
  RestoreGridColumns(GridPWaves, PWaveLayoutKey());
  // Taken once, after the restore; refitting never writes back here, so repeated resizing cannot
  // make the proportions drift.
  columnShares_ = GridColumnWidths(GridPWaves);
  PlaceWithinScreen(this, AvailableAreaOf(this).center() - rect().center(), size());
}

void TShowPWaveParamsForm::FormClose() { SaveGridColumns(GridPWaves, PWaveLayoutKey()); }

// The title bar's close button also arrives here, through reject(), with a result other than mrOk.
void TShowPWaveParamsForm::done(int result) {
  FormClose();
  QDialog::done(result);
}

void TShowPWaveParamsForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FitGridColumns(GridPWaves, columnShares_);
}

void TShowPWaveParamsForm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  FitGridColumns(GridPWaves, columnShares_);
}

bool TShowPWaveParamsForm::FormKeyDown(int key) {
  if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) done(mrOk);
  // Every key ends here: the grid never moves its row by the keyboard.
  return true;
}

bool TShowPWaveParamsForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) return FormKeyDown(static_cast<QKeyEvent*>(event)->key());
  // Accepting the override makes Qt deliver the key as an ordinary press, which the branch above
  // handles, instead of triggering a shortcut.
  if (event->type() == QEvent::ShortcutOverride) {
    event->accept();
    return true;
  }
  return QDialog::eventFilter(watched, event);
}

// Skips QDialog's own handling, where Escape would reject; here it gives mrOk.
void TShowPWaveParamsForm::keyPressEvent(QKeyEvent* event) { FormKeyDown(event->key()); }

int RunShowPWaveParamsForm(QWidget* owner) {
  TShowPWaveParamsForm form(owner);
  return form.exec();
}
