#pragma once
// The prognosis window: the electrical instability of the myocardium scored
// from six markers of two measured entries of one patient — fragmentation of
// QRS, the QRS–T angle and the QT dispersion of a 12-lead entry, T-wave
// alternans, heart-rate turbulence and deceleration capacity of a single-lead
// entry. Each marker scores 0 or 1 point; the sum is the overall risk class.
// One table row shows the six markers, each cell coloured by its score, with
// the marker's norm as a hint; the table prints as the prognosis page.

#include <QAbstractTableModel>
#include <QDialog>
#include <QStyledItemDelegate>
#include <array>
#include <functional>
#include <vector>

#include "model/examination.h"
#include "reports/preview.h"

class QLabel;
class QPushButton;
class QTableView;

// The six cell texts and the score of two entries (either may be null: its
// markers are then undefined).
struct PrognosisScore {
  std::array<QString, 6> cells;
  int points = 0;
  bool incomplete = false;  // a marker that counts was not measured
  QString riskClass;        // what follows "Обобщённый риск: "
};
PrognosisScore ScorePrognosis(const ExaminationEntry* entry12, const ExaminationEntry* entry1);

// The prognosis table: one row of the six marker cells once it is filled.
class PrognosisModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit PrognosisModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  // Empties the table and puts the row in.
  void SetRow(const std::array<QString, 6>& cells);
  void Clear();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  // The group title above the column title, on two lines.
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Background of a cell: light red when it scored a point, light green when it
  // scored none, none otherwise.
  static QVariant CellColor(const QString& text);
  // "Норма: " and the column's norm; empty outside the six columns.
  static QString NormHint(int column);

 private:
  bool filled_ = false;
  std::array<QString, 6> cells_;
};

// Paints a cell's lines centred in its coloured rectangle; a row is four lines high.
class PrognosisDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class TPrognosisForm : public QDialog {
  Q_OBJECT
 public:
  TPrognosisForm(QWidget* owner, Examination* exam, ExaminationEntry* entry12, ExaminationEntry* entry1);
  ~TPrognosisForm() override;

  void FormShow();
  void PrintButtonClick();
  void reject() override;

  Examination* examination;  // not owned; printing sets its conclusion text
  ExaminationEntry* entry12;
  ExaminationEntry* entry1;
  PrognosisScore score;
  // The preview the print button opens (tests record the request instead).
  std::function<int(PrintRequest)> runPreview = RunPreviewForm;

  QLabel* Label1;
  QLabel* LabelRisk;
  QTableView* GridPrognosis;
  PrognosisModel* TableRisk;
  QPushButton* PrintButton;
  QPushButton* ExitButton;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormDestroy();
  bool shown_ = false;
  std::vector<int> columnShares_;  // the widths the columns keep in proportion
};

// Shows the prognosis of the two entries modally and returns the modal result.
int RunPrognosisForm(QWidget* owner, Examination* exam, ExaminationEntry* entry12, ExaminationEntry* entry1);
