#pragma once
// A read-only grid over one of the archive's browse data sets: the model knows
// the columns and their display texts, the view follows the data set's current
// row and moves it when the user picks another row. The binding exists only
// while a window shows it (`Attach` ... `Detach`), because the data module may
// end before the long-lived windows that show its data sets.

#include <QAbstractTableModel>
#include <QString>
#include <QTableView>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/browsedataset.h"

struct GridColumn {
  GridColumn(std::string field, QString title, int width,
             Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter,
             std::function<QString(const FieldValue&)> text = {})
      : field(std::move(field)), title(std::move(title)), width(width), alignment(alignment), text(std::move(text)) {}

  std::string field;  // field of the data set
  QString title;
  int width;  // pixels
  Qt::Alignment alignment;
  // Display text of the field's value; empty function: the value as text.
  std::function<QString(const FieldValue&)> text;
};

class DataSetModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit DataSetModel(std::vector<GridColumn> columns, QObject* parent = nullptr);
  ~DataSetModel() override;

  // Shows `set` (not owned) until Detach; null shows nothing.
  void Attach(BrowseDataSet* set);
  void Detach() { Attach(nullptr); }
  BrowseDataSet* DataSet() const { return set_; }
  const std::vector<GridColumn>& Columns() const { return columns_; }

  // A value of the data set as the view reads it. A paged set that finds its
  // list changed while it is read is read afresh: the view then hears of it
  // once the read is over, not in the middle of its painting.
  const FieldValue& CellValue(int row, int field) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 Q_SIGNALS:
  // The data set's current row moved (or its rows were read anew).
  void currentRowChanged(int row);
  // The rows were read afresh because the archive changed under them; the
  // current row is the row shown as current before, wherever it stands now.
  void rowsRefreshed(int row);

 private:
  void ShowReset();
  std::vector<GridColumn> columns_;
  std::vector<int> fieldIndex_;
  BrowseDataSet* set_ = nullptr;
  std::weak_ptr<const void> setLifetime_;
  int subscription_ = 0;
  mutable int reading_ = 0;
  bool resetPending_ = false;
  bool refreshPending_ = false;
};

// A read-only view with whole-row selection over a DataSetModel.
class DataSetGrid : public QTableView {
  Q_OBJECT
 public:
  DataSetGrid(std::vector<GridColumn> columns, QWidget* parent = nullptr);
  // Over a model of the caller's making (a model that adds roles of its own);
  // the grid takes it over.
  explicit DataSetGrid(DataSetModel* model, QWidget* parent = nullptr);

  DataSetModel* Model() const { return model_; }
  void Attach(BrowseDataSet* set) { model_->Attach(set); }
  void Detach() { model_->Detach(); }

 protected:
  // Ctrl+Home and Ctrl+End go to the list's own ends, which a paged list
  // finds only by reading them (another workstation may have stored patients
  // past the end the grid knows).
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

 private:
  void ShowCurrentRow(int row);
  void ShowRefreshedRow(int row);
  void SetCurrentRowQuietly(int row);
  DataSetModel* model_;
  bool syncing_ = false;
  // The scroll position and current row just before the rows were read anew.
  int valueBeforeReset_ = 0;
  int rowBeforeReset_ = -1;
};

// The value of a field as the grids show it: integers as decimal numbers, dates
// as the program writes them (DateText) when whole days, texts as they stand; empty for null.
QString FieldText(const FieldValue& value);
