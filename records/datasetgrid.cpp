#include "records/datasetgrid.h"

#include "app/errortexts.h"
#include "app/serverwait.h"
#include "app/restext.h"
#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>
#include <algorithm>
#include <cmath>


QString FieldText(const FieldValue& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) return QString::number(*i);
  if (const auto* s = std::get_if<std::string>(&value)) return QString::fromStdString(*s);
  if (const auto* d = std::get_if<double>(&value)) {
    if (*d == std::floor(*d)) return DateText(*d);
    return QString::number(*d);
  }
  return {};
}

DataSetModel::DataSetModel(std::vector<GridColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns)) {}

// A model on its way out tells no view: the grid that owns it is being
// destroyed too and may already be past its own part of that.
DataSetModel::~DataSetModel() {
  if (set_ && subscription_ && !setLifetime_.expired()) set_->Unsubscribe(subscription_);
}

void DataSetModel::Attach(BrowseDataSet* set) {
  if (set == set_) return;
  beginResetModel();
  // The data module may end before the window that shows its set: a set
  // destroyed already has no subscription left to end.
  if (set_ && subscription_ && !setLifetime_.expired()) set_->Unsubscribe(subscription_);
  subscription_ = 0;
  set_ = set;
  setLifetime_.reset();
  fieldIndex_.clear();
  if (set_) {
    setLifetime_ = set_->Lifetime();
    for (const GridColumn& c : columns_) fieldIndex_.push_back(set_->FieldIndex(c.field));
    subscription_ = set_->Subscribe([this](BrowseDataSet& s, BrowseDataSet::Change change) {
      const bool refreshed = change == BrowseDataSet::Change::Refreshed;
      if (reading_ > 0) {
        if (change != BrowseDataSet::Change::Scroll) {
          refreshPending_ = refreshPending_ || refreshed;
          if (!resetPending_) {
            resetPending_ = true;
            PostOutsideServerWaits(this, [this] { ShowReset(); });
          }
        }
        return;
      }
      if (change != BrowseDataSet::Change::Scroll) {
        resetPending_ = false;
        refreshPending_ = false;
        beginResetModel();
        endResetModel();
      }
      if (refreshed)
        Q_EMIT rowsRefreshed(s.RecNo());
      else
        Q_EMIT currentRowChanged(s.RecNo());
    });
  }
  endResetModel();
  if (set_) Q_EMIT currentRowChanged(set_->RecNo());
}

void DataSetModel::ShowReset() {
  if (!resetPending_) return;
  resetPending_ = false;
  const bool refreshed = refreshPending_;
  refreshPending_ = false;
  beginResetModel();
  endResetModel();
  if (!set_) return;
  if (refreshed)
    Q_EMIT rowsRefreshed(set_->RecNo());
  else
    Q_EMIT currentRowChanged(set_->RecNo());
}

const FieldValue& DataSetModel::CellValue(int row, int field) const {
  struct Reading {
    int& depth;
    explicit Reading(int& d) : depth(d) { ++depth; }
    ~Reading() { --depth; }
  } reading(reading_);
  return set_->Value(row, field);
}

int DataSetModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() || !set_ || !set_->Active()) return 0;
  return set_->RecordCount();
}

int DataSetModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant DataSetModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || !set_ || index.row() >= rowCount()) return {};
  const GridColumn& column = columns_[static_cast<std::size_t>(index.column())];
  if (role == Qt::TextAlignmentRole) return QVariant::fromValue(column.alignment);
  if (role != Qt::DisplayRole) return {};
  const int field = fieldIndex_[static_cast<std::size_t>(index.column())];
  if (field < 0) return {};
  const FieldValue& value = CellValue(index.row(), field);
  return column.text ? column.text(value) : FieldText(value);
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section < 0 || section >= static_cast<int>(columns_.size())) return {};
  return columns_[static_cast<std::size_t>(section)].title;
}

DataSetGrid::DataSetGrid(std::vector<GridColumn> columns, QWidget* parent)
    : DataSetGrid(new DataSetModel(std::move(columns)), parent) {}

DataSetGrid::DataSetGrid(DataSetModel* model, QWidget* parent) : QTableView(parent), model_(model) {
  model_->setParent(this);
  // The design's widths are minimums: a title never ends cut off.
  std::vector<int> widths;
  const QFontMetrics header(horizontalHeader()->font());
  for (const GridColumn& c : model_->Columns())
    widths.push_back(std::max(c.width, header.horizontalAdvance(c.title) + 20));
  setModel(model_);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setTabKeyNavigation(false);
  verticalHeader()->hide();
  verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
  horizontalHeader()->setHighlightSections(false);
  for (std::size_t i = 0; i < widths.size(); ++i) setColumnWidth(static_cast<int>(i), widths[i]);
  connect(model_, &DataSetModel::currentRowChanged, this, &DataSetGrid::ShowCurrentRow);
  connect(model_, &DataSetModel::rowsRefreshed, this, &DataSetGrid::ShowRefreshedRow);
  connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
    valueBeforeReset_ = verticalScrollBar()->value();
    rowBeforeReset_ = currentIndex().row();
  });
  connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            BrowseDataSet* set = model_->DataSet();
            if (syncing_ || !set || !current.isValid() || set->RecNo() == current.row()) return;
            // A step that fails (the archive no longer answers) must not
            // leave the grid deaf to the rows it is shown afterwards.
            struct Syncing {
              bool& flag;
              explicit Syncing(bool& f) : flag(f) { flag = true; }
              ~Syncing() { flag = false; }
            } syncing(syncing_);
            try {
              set->SetRecNo(current.row());
            } catch (const std::exception& e) {
              // Told here, before the error would cross the view's own frames.
              if (!TellServerLost(e)) throw;
            }
          });
}

void DataSetGrid::SetCurrentRowQuietly(int row) {
  // The view's own scrolling to a new current row is left out: the caller places the rows.
  const bool autoScrolling = hasAutoScroll();
  setAutoScroll(false);
  if (row >= 0 && row < model_->rowCount())
    selectionModel()->setCurrentIndex(model_->index(row, 0),
                                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  else
    selectionModel()->clearSelection();
  setAutoScroll(autoScrolling);
}

void DataSetGrid::ShowCurrentRow(int row) {
  if (syncing_) return;
  syncing_ = true;
  if (verticalScrollBar()->isSliderDown()) {
    // The user is dragging the scroll bar: the rows stay where the bar is.
    const int value = verticalScrollBar()->value();
    SetCurrentRowQuietly(row);
    verticalScrollBar()->setValue(value);
  } else if (row >= 0 && row < model_->rowCount()) {
    const QModelIndex index = model_->index(row, 0);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index, QAbstractItemView::PositionAtCenter);
  } else {
    selectionModel()->clearSelection();
  }
  syncing_ = false;
}

// Rows read afresh under the user's eyes: the current patient stays where he
// was on the screen (the rows stored or deleted elsewhere move the others),
// and a scroll bar being dragged stays where the user holds it.
void DataSetGrid::ShowRefreshedRow(int row) {
  if (syncing_) return;
  syncing_ = true;
  SetCurrentRowQuietly(row);
  QScrollBar* bar = verticalScrollBar();
  if (bar->isSliderDown())
    bar->setValue(valueBeforeReset_);
  else if (rowBeforeReset_ >= 0 && row >= 0)
    bar->setValue(valueBeforeReset_ + row - rowBeforeReset_);
  else if (row >= 0 && row < model_->rowCount())
    scrollTo(model_->index(row, 0), QAbstractItemView::PositionAtCenter);
  syncing_ = false;
}

QModelIndex DataSetGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  BrowseDataSet* set = model_->DataSet();
  const bool end = action == MoveEnd || action == MoveHome;
  if (!set || !set->Active() || !end || !(modifiers & Qt::ControlModifier))
    return QTableView::moveCursor(action, modifiers);
  if (action == MoveHome)
    set->First();
  else
    set->Last();
  const int row = set->RecNo();
  if (row < 0 || row >= model_->rowCount()) return {};
  return model_->index(row, std::max(currentIndex().column(), 0));
}
