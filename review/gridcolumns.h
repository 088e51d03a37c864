#pragma once
// The column layout of a window's grid kept in the settings: the order in which
// the user arranged the columns and their widths, under the window's own key.
// A layout that cannot be read or written is ignored: the grid keeps its design.

#include <QString>
#include <vector>

class QTableView;

// Applies the layout stored under `key`, when there is one; creates nothing.
void RestoreGridColumns(QTableView* grid, const QString& key);
// Stores the layout under `key` (created when missing). False when it could not be written.
bool SaveGridColumns(const QTableView* grid, const QString& key);
// The present widths of the grid's columns, by logical column.
std::vector<int> GridColumnWidths(const QTableView* grid);
// Sets the column widths in proportion to `shares` (by logical column) so that
// together they fill the grid's viewport.
void FitGridColumns(QTableView* grid, const std::vector<int>& shares);
