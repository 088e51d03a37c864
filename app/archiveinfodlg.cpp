#include "app/archiveinfodlg.h"

#include <QDateTime>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QStorageInfo>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>
#include <algorithm>

#include "app/formtexts.h"
#include "app/mainecgunit8.h"
#include "app/modalresult.h"
#include "app/restext.h"
#include "app/windowplacement.h"
#include "archive/fbsettings.h"
#include "archive/z8datamodule.h"
#include "model/datetime.h"
#include "platform/regreader.h"
#include "resources/z8res.h"

namespace {

constexpr int kArchiveInfoHelpContext = 106600;
enum Row { RowLastUpdate, RowPatients, RowEntries, RowSize, RowFree };

// A reading of a count of the module's (taken in a snapshot: read committed,
// a count met rows another workstation's commit changed halfway and told a
// number the archive never held); -1 when the archive cannot be asked.
long long ReadCount(int (TZ8DataModule::*count)()) {
  TZ8DataModule* module = Z8DataModule;
  if (!module || !module->Connected()) return -1;
  try {
    return (module->*count)();
  } catch (const std::exception&) {
    return -1;
  }
}

// The counts: the patients' and the examinations', their rows and readings.
// They are read again after the window opens, not before it opens: the
// pauses between the readings made the window open five times slower. A
// count is shown once its readings agree, never a first reading that a miss
// of the engine's may have made short.
constexpr Row kCountRows[2] = {RowPatients, RowEntries};
constexpr int (TZ8DataModule::*kCountReadings[2])() = {&TZ8DataModule::ReadPatientCount,
                                                      &TZ8DataModule::ReadEntryCount};

// The width `edit` needs to show its whole text without scrolling it: the
// text, the text cursor after it, what the style and the edit keep around the
// text (its frame and margins, 2 pixels a side inside them), and a little room
// so that the last character does not touch the frame.
constexpr int kRoomPx = 6;
int WidthForWholeText(const QLineEdit* edit) {
  QStyleOptionFrame option;
  option.initFrom(edit);
  option.rect = edit->rect();
  option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
  option.midLineWidth = 0;
  option.state |= QStyle::State_Sunken;
  const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
  const QMargins margins = edit->textMargins();
  const int around = edit->width() - contents.width() + margins.left() + margins.right() + 2 * 2;
  return edit->fontMetrics().horizontalAdvance(edit->text()) + 1 + around + kRoomPx;
}

// Thousands separated as the user's locale writes them, no decimals.
QString Grouped(double value) {
  QLocale locale;
  locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
  return locale.toString(value, 'f', 0);
}

}  // namespace

TArchiveInfoDlg::TArchiveInfoDlg(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName("ArchiveInfoDlg");
  setWindowTitle(FormStr(FormText::InfoCaption));
  setProperty("helpContext", kArchiveInfoHelpContext);
  resize(470, 260);

  Bevel1 = new QFrame(this);
  Bevel1->setObjectName("Bevel1");
  Bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
  const int labels[5] = {FormText::InfoLastUpdate, FormText::InfoPatients, FormText::InfoExaminations,
                         FormText::InfoSizeKb, FormText::InfoFreeKb};
  for (int i = 0; i < 5; ++i) {
    Labels[i] = new QLabel(FormStr(labels[i]), this);
    Labels[i]->setObjectName(QStringLiteral("Label%1").arg(i + 1));
    Labels[i]->setProperty("tag", 1);
    Values[i] = new QLineEdit(this);
    Values[i]->setObjectName(QStringLiteral("Edit%1").arg(i + 1));
    Values[i]->setReadOnly(true);
  }
  OKButton = new QPushButton(FormStr(FormText::Ok), this);
  OKButton->setObjectName("OKButton");
  OKButton->setDefault(true);
  diskSpaceOf = [](const QString& folder) -> std::optional<DiskSpace> {
    const QStorageInfo storage(folder);
    if (!storage.isValid() || storage.bytesTotal() <= 0) return std::nullopt;
    return DiskSpace{storage.bytesAvailable(), storage.bytesTotal()};
  };
  connect(OKButton, &QPushButton::clicked, this, [this] { done(mrOk); });
  confirm_ = new QTimer(this);
  confirm_->setSingleShot(true);
  confirm_->setInterval(z8::archive::kAbsenceConfirmedAfter);
  connect(confirm_, &QTimer::timeout, this, &TArchiveInfoDlg::ConfirmCounts);
  FormCreate();
}

TArchiveInfoDlg::~TArchiveInfoDlg() { FormDestroy(); }

void TArchiveInfoDlg::FormCreate() {
  if (MainECGForm8) MainECGForm8->RestoreFormPlacement(this, wsNormal);
  PlaceWithinScreen(this, CentredOver(AvailableAreaOf(this), size()), size());
  FormResize();
}

void TArchiveInfoDlg::FormDestroy() {
  if (MainECGForm8) MainECGForm8->SaveFormPlacement(this);
}

void TArchiveInfoDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TArchiveInfoDlg::FormShow() {
  TRegIniView ini(QString::fromUtf8(Z8res::_MainKey));
  FBSettings settings(ini, CurrentDbSection());
  const QString path = QString::fromStdString(settings.Alias);
  const bool local = settings.Server.empty();
  for (Row row : {RowLastUpdate, RowSize, RowFree}) {
    Labels[row]->setVisible(local);
    Values[row]->setVisible(local);
    Values[row]->clear();
  }
  Values[RowPatients]->clear();
  Values[RowEntries]->clear();
  confirm_->stop();
  for (auto& readings : counts_) readings.reset();

  QFileInfo file(path);
  const bool exists = !path.isEmpty() && file.isFile();
  if (local && exists) {
    const QDateTime changed = file.lastModified();
    const QDate day = changed.date();
    Values[RowLastUpdate]->setText(" " + DateText(z8::EncodeDate(day.year(), day.month(), day.day())) + ",   " +
                                   changed.toString("HH:mm"));
    Values[RowSize]->setText(" " + Grouped(double(file.size()) / 1024.0));
    const std::optional<DiskSpace> space = diskSpaceOf ? diskSpaceOf(file.absolutePath()) : std::nullopt;
    if (space && space->totalBytes > 0) {
      const double free = double(space->freeBytes);
      const double total = double(space->totalBytes);
      Values[RowFree]->setText(FormatRes(ResStr(Z8res::_Total), {free / 1024.0, total / 1024.0, free * 100.0 / total}));
    }
  }
  if (exists) {
    for (int i = 0; i < 2; ++i) {
      const long long first = ReadCount(kCountReadings[i]);
      if (first < 0) continue;
      counts_[i].emplace(first);
    }
    if (!CountsSettled()) confirm_->start();
  }
  FitValues();
  OKButton->setFocus();
}

bool TArchiveInfoDlg::CountsSettled() const {
  return std::none_of(std::begin(counts_), std::end(counts_),
                      [](const auto& readings) { return readings && !readings->Settled(); });
}

void TArchiveInfoDlg::ConfirmCounts() {
  for (int i = 0; i < 2; ++i) {
    std::optional<z8::archive::CountReadings>& readings = counts_[i];
    if (!readings || readings->Settled()) continue;
    QLineEdit* value = Values[kCountRows[i]];
    const long long reading = ReadCount(kCountReadings[i]);
    if (reading < 0) {
      readings.reset();
      continue;
    }
    readings->Add(reading);
    if (readings->Settled()) value->setText(" " + QString::number(readings->Value()));
  }
  FitValues();
  if (!CountsSettled()) confirm_->start();
}

// A value longer than its edit scrolls the edit to the text's end (the cursor
// goes there with the text): the first digits of the free space were cut off
// and it read ten times smaller. The window grows by what the longest value
// lacks, about its middle, within the screen; where the screen is too narrow
// still, each value shows from its start.
void TArchiveInfoDlg::FitValues() {
  FormResize();
  int lacking = 0;
  for (QLineEdit* value : Values)
    if (!value->text().isEmpty()) lacking = std::max(lacking, WidthForWholeText(value) - value->width());
  if (lacking > 0) {
    PlaceWithinScreen(this, frameGeometry().topLeft() - QPoint(lacking / 2, 0), QSize(width() + lacking, height()));
    FormResize();
  }
  for (QLineEdit* value : Values) value->setCursorPosition(0);
}

void TArchiveInfoDlg::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  FormResize();
}

void TArchiveInfoDlg::FormResize() {
  const int w = width();
  OKButton->resize(90, 28);
  OKButton->move((w - OKButton->width()) / 2, height() - OKButton->height() - 12);
  Bevel1->setGeometry(12, 12, w - 24, OKButton->y() - 24);
  int widest = 0;
  for (QLabel* label : Labels)
    if (label->property("tag").toInt() == 1) widest = std::max(widest, fontMetrics().horizontalAdvance(label->text()));
  const int left = widest + 36;
  const int rowHeight = std::max(26, Values[0]->sizeHint().height() + 4);
  for (int i = 0; i < 5; ++i) {
    const int top = Bevel1->y() + 12 + i * rowHeight;
    Labels[i]->setGeometry(24, top, widest + 4, rowHeight - 4);
    Values[i]->setGeometry(left, top, Bevel1->geometry().right() - 12 - left, rowHeight - 4);
  }
}

void TArchiveInfoDlg::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter: done(mrOk); return;
    default: QDialog::keyPressEvent(event);
  }
}

int ShowArchiveInfo(QWidget* owner) {
  TArchiveInfoDlg dialog(owner);
  return dialog.exec();
}
