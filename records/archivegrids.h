#pragma once
// The grids of the archive window: a browse data set's rows that the user can
// mark (Ctrl + click, a multi-selection apart from the current row), with a
// hint per cell and a column layout (order, widths, sort marker) that is kept
// in the settings.
//
// A mark is the key of its row (PATIENT_ID, EXAMINATION_ENTRY_ID), so that it
// keeps to its row when the data set is read again. Only marks on rows the
// data set holds now count: a command never acts on a row the user cannot see.
// Whenever the rows are read anew (the archive changed under them: rows
// deleted at another workstation), the marks of rows no longer listed are
// dropped and the grid says its marks changed, so that a count of marks shown
// is the count of marked rows listed.

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "records/datasetgrid.h"

class ArchiveGridModel : public DataSetModel {
  Q_OBJECT
 public:
  // The hint of a cell: row of the data set and column number of the design.
  using HintFn = std::function<QString(int row, int column)>;

  ArchiveGridModel(std::vector<GridColumn> columns, std::string keyField, QObject* parent = nullptr);

  QVariant data(const QModelIndex& index, int role) const override;

  // The key of a row; 0 when the row or its key is missing.
  std::int64_t Key(int row) const;

  std::string keyField;
  std::set<std::int64_t> marks;
  HintFn hint;
};

class ArchiveGrid : public DataSetGrid {
  Q_OBJECT
 public:
  ArchiveGrid(std::vector<GridColumn> columns, std::string keyField, QWidget* parent = nullptr);

  ArchiveGridModel* GridModel() const { return static_cast<ArchiveGridModel*>(Model()); }
  void SetHint(ArchiveGridModel::HintFn hint) { GridModel()->hint = std::move(hint); }

  // Marks on rows of the data set, in row order.
  std::vector<int> MarkedRows() const;
  std::vector<std::int64_t> MarkedKeys() const;
  int MarkCount() const { return static_cast<int>(MarkedRows().size()); }
  void MarkRow(int row);
  void ToggleMark(int row);
  void ClearMarks();
  // Drops the marks of rows the data set no longer lists (it reads every row
  // for that); true when there were any. A set that is not open keeps them.
  bool DropMarksNotListed();

  // Column order, widths and sort marker as one value for the settings.
  QByteArray SaveLayout() const;
  bool RestoreLayout(const QByteArray& layout);

  // The columns whose titles sort the list; others do not answer a title click.
  void SetSortableColumns(std::vector<int> columns);
  const std::vector<int>& SortableColumns() const { return sortable_; }

 Q_SIGNALS:
  // The marks changed through the user (a mouse click or a key), or marks of
  // rows gone from a list read afresh were dropped.
  void marksChanged();
  // A sortable title was clicked: the marker moved or turned.
  void sortMarkingChanged(int column, Qt::SortOrder order);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void RepaintMarks();
  // After the rows were read anew, once the reading is over.
  void DropMarksLater();
  std::vector<int> sortable_;
  bool dropPending_ = false;
};
