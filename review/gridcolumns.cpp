/*
 * Copies a table view's column order and widths to and from a settings key, and scales the widths
 * to the viewport. The order is listed by visual position but the widths by logical column, so
 * either list can be applied when the other is rejected. Each public function returns early
 * without a grid or a model. A caller that wants the stored layout to fill the viewport restores
 * it first, reads the widths back as shares, then fits.
 */
#include "review/gridcolumns.h"

#include <QHeaderView>
#include <QStringList>
#include <QTableView>
#include <algorithm>

#include "platform/regreader.h"

namespace {

constexpr char kOrderValue[] = "ColumnOrder";
constexpr char kWidthsValue[] = "ColumnWidths";

// A list of non-negative integers "a,b,c"; empty when any item is not one.
std::vector<int> ParseList(const QString& text) {
  // Empty parts are dropped, so "3,,5" yields two values; callers compare the size with the column
  // count before they index.
  std::vector<int> values;
  for (const QString& item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    bool ok = false;
    const int v = item.trimmed().toInt(&ok);
    if (!ok || v < 0) return {};
    values.push_back(v);
  }
  return values;
}

}  // namespace

void RestoreGridColumns(QTableView* grid, const QString& key) {
  if (!grid || !grid->model()) return;
  QHeaderView* header = grid->horizontalHeader();
  const int count = header->count();
  const TRegReader reader(key);
  // The order: logical columns by visual position; a stored list that is not a
  // permutation of this grid's columns belongs to another design and is skipped.
  std::vector<int> order = ParseList(reader.ReadString(QString::fromLatin1(kOrderValue), {}));
  std::vector<int> sorted = order;
  std::sort(sorted.begin(), sorted.end());
  bool permutation = static_cast<int>(order.size()) == count;
  // The size test comes first and keeps the index in range. A duplicate shows up as a gap: 0,0,2
  // fails at i = 1.
  for (int i = 0; permutation && i < count; ++i) permutation = sorted[static_cast<std::size_t>(i)] == i;
  if (permutation) {
    // Filling from the left leaves finished positions alone. For "2,1,0", moving 2 to the front
    // gives 2,0,1, then moving 1 to position 1 gives 2,1,0.
    for (int visual = 0; visual < count; ++visual)
      header->moveSection(header->visualIndex(order[static_cast<std::size_t>(visual)]), visual);
  }
  const std::vector<int> widths = ParseList(reader.ReadString(QString::fromLatin1(kWidthsValue), {}));
  if (static_cast<int>(widths.size()) == count)
    for (int c = 0; c < count; ++c) grid->setColumnWidth(c, std::max(widths[static_cast<std::size_t>(c)], 10));
}

bool SaveGridColumns(const QTableView* grid, const QString& key) {
  if (!grid || !grid->model()) return false;
  const QHeaderView* header = grid->horizontalHeader();
  QStringList order, widths;
  for (int visual = 0; visual < header->count(); ++visual) order << QString::number(header->logicalIndex(visual));
  for (int c = 0; c < header->count(); ++c) widths << QString::number(grid->columnWidth(c));
  TRegWriter writer(key);
  writer.WriteString(QString::fromLatin1(kOrderValue), order.join(QLatin1Char(',')));
  writer.WriteString(QString::fromLatin1(kWidthsValue), widths.join(QLatin1Char(',')));
  return writer.Flush();
}

std::vector<int> GridColumnWidths(const QTableView* grid) {
  std::vector<int> widths;
  if (!grid || !grid->model()) return widths;
  for (int c = 0; c < grid->horizontalHeader()->count(); ++c) widths.push_back(grid->columnWidth(c));
  return widths;
}

void FitGridColumns(QTableView* grid, const std::vector<int>& shares) {
  if (!grid || !grid->model()) return;
  const int count = grid->horizontalHeader()->count();
  const int available = grid->viewport()->width();
  long long total = 0;
  for (int share : shares) total += std::max(share, 0);
  if (count == 0 || static_cast<int>(shares.size()) != count || total <= 0 || available <= 0) return;
  int used = 0;
  // Division rounds down: shares 1,1,1 over 100 pixels give 33, 33 and 34. The product is 64-bit
  // so that it cannot overflow an int.
  for (int c = 0; c < count; ++c) {
    // The last column takes what rounding left over, so the row ends at the edge.
    const int w = c == count - 1
                      ? available - used
                      : static_cast<int>(std::max(shares[static_cast<std::size_t>(c)], 0) * static_cast<long long>(available) / total);
    grid->setColumnWidth(c, std::max(w, 1));
    used += w;
  }
}
