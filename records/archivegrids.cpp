#include "records/archivegrids.h"

#include <QBrush>
#include <QColor>
#include <QFont>
#include <QHeaderView>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QToolTip>
#include <algorithm>
#include <exception>

#include "app/serverwait.h"

namespace {

// How long a cell's hint stays up.
constexpr int kHintMs = 10000;

// Marked rows: the grid class's own highlight of a multi-selection.
const QColor kMarkedBackground(0x99, 0xC9, 0xFF);

}  // namespace

ArchiveGridModel::ArchiveGridModel(std::vector<GridColumn> columns, std::string keyField, QObject* parent)
    : DataSetModel(std::move(columns), parent), keyField(std::move(keyField)) {}

std::int64_t ArchiveGridModel::Key(int row) const {
  const BrowseDataSet* set = DataSet();
  if (!set || row < 0 || row >= rowCount()) return 0;
  const FieldValue& v = CellValue(row, set->FieldIndex(keyField));
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
  return 0;
}

QVariant ArchiveGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  if (role == Qt::BackgroundRole) {
    if (!marks.empty() && marks.count(Key(index.row()))) return QBrush(kMarkedBackground);
    return {};
  }
  if (role == Qt::FontRole) {
    if (!marks.empty() && marks.count(Key(index.row()))) {
      QFont bold;
      bold.setBold(true);
      return bold;
    }
    return {};
  }
  if (role == Qt::ToolTipRole) return hint ? QVariant(hint(index.row(), index.column())) : QVariant();
  return DataSetModel::data(index, role);
}

ArchiveGrid::ArchiveGrid(std::vector<GridColumn> columns, std::string keyField, QWidget* parent)
    : DataSetGrid(new ArchiveGridModel(std::move(columns), std::move(keyField)), parent) {
  horizontalHeader()->setSectionsMovable(true);
  horizontalHeader()->setSectionsClickable(true);
  horizontalHeader()->setSortIndicatorShown(false);
  connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int logical) {
    if (std::find(sortable_.begin(), sortable_.end(), logical) == sortable_.end()) return;
    QHeaderView* header = horizontalHeader();
    Qt::SortOrder order = Qt::AscendingOrder;
    if (header->isSortIndicatorShown() && header->sortIndicatorSection() == logical)
      order = header->sortIndicatorOrder() == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    header->setSortIndicatorShown(true);
    header->setSortIndicator(logical, order);
    Q_EMIT sortMarkingChanged(logical, order);
  });
  // Every reading of the rows anew, also one told only once the controls
  // were enabled again (as a reset), may have lost marked rows.
  connect(Model(), &QAbstractItemModel::modelReset, this, [this] { DropMarksLater(); });
}

void ArchiveGrid::SetSortableColumns(std::vector<int> columns) { sortable_ = std::move(columns); }

std::vector<int> ArchiveGrid::MarkedRows() const {
  std::vector<int> rows;
  const ArchiveGridModel* m = GridModel();
  if (m->marks.empty()) return rows;
  // Every row is looked at: a list read a page at a time reads the rest in one pass.
  if (BrowseDataSet* set = m->DataSet(); set && set->Active()) set->FetchAll();
  const int count = m->rowCount();
  for (int r = 0; r < count; ++r)
    if (m->marks.count(m->Key(r))) rows.push_back(r);
  return rows;
}

std::vector<std::int64_t> ArchiveGrid::MarkedKeys() const {
  std::vector<std::int64_t> keys;
  for (int r : MarkedRows()) keys.push_back(GridModel()->Key(r));
  return keys;
}

void ArchiveGrid::MarkRow(int row) {
  ArchiveGridModel* m = GridModel();
  if (row < 0 || row >= m->rowCount()) return;
  m->marks.insert(m->Key(row));
  RepaintMarks();
}

void ArchiveGrid::ToggleMark(int row) {
  ArchiveGridModel* m = GridModel();
  if (row < 0 || row >= m->rowCount()) return;
  const std::int64_t key = m->Key(row);
  if (!m->marks.erase(key)) m->marks.insert(key);
  RepaintMarks();
}

void ArchiveGrid::ClearMarks() {
  if (GridModel()->marks.empty()) return;
  GridModel()->marks.clear();
  RepaintMarks();
}

bool ArchiveGrid::DropMarksNotListed() {
  ArchiveGridModel* m = GridModel();
  BrowseDataSet* set = m->DataSet();
  if (m->marks.empty() || !set || !set->Active()) return false;
  const std::vector<std::int64_t> keys = MarkedKeys();
  std::set<std::int64_t> listed(keys.begin(), keys.end());
  if (listed.size() == m->marks.size()) return false;
  m->marks = std::move(listed);
  RepaintMarks();
  return true;
}

void ArchiveGrid::DropMarksLater() {
  if (dropPending_ || GridModel()->marks.empty()) return;
  dropPending_ = true;
  // Not inside the data set's telling of its new rows: reading every row
  // then would read the list again in the middle of that; nor inside a wait
  // on the server.
  PostOutsideServerWaits(
      this,
      [this] {
        dropPending_ = false;
        // A command that holds the lists still (or the whole window) acts on
        // what it took before it began and settles the marks itself.
        const BrowseDataSet* set = GridModel()->DataSet();
        if (!isEnabled() || (set && set->ControlsDisabled())) return;
        bool dropped = false;
        try {
          dropped = DropMarksNotListed();
        } catch (const std::exception&) {
          // A list that cannot be read now keeps its marks; the next command
          // that reads it counts only what it lists.
        }
        if (dropped) Q_EMIT marksChanged();
      });
}

void ArchiveGrid::RepaintMarks() { viewport()->update(); }

QByteArray ArchiveGrid::SaveLayout() const { return horizontalHeader()->saveState(); }

bool ArchiveGrid::RestoreLayout(const QByteArray& layout) {
  if (layout.isEmpty()) return false;
  return horizontalHeader()->restoreState(layout);
}

void ArchiveGrid::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier)) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid()) {
      ToggleMark(index.row());
      setCurrentIndex(index);
      Q_EMIT marksChanged();
      return;
    }
  }
  DataSetGrid::mousePressEvent(event);
}

void ArchiveGrid::mouseReleaseEvent(QMouseEvent* event) {
  DataSetGrid::mouseReleaseEvent(event);
  Q_EMIT marksChanged();
}

bool ArchiveGrid::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    const QString text = index.isValid() ? index.data(Qt::ToolTipRole).toString() : QString();
    if (text.isEmpty()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(help->globalPos(), text, viewport(), visualRect(index), kHintMs);
    }
    return true;
  }
  return DataSetGrid::viewportEvent(event);
}
