// The column click on the result list: the clicked header gets the sort marker ▲ (ascending) or,
// when it already shows ▲, ▼ (descending); every other marker is removed; the list sorts by that
// column. The header texts are the only record of the direction.
#pragma once

#include <QString>
#include <QStringList>

namespace tablinor::gui {

class ReportListView;

inline const QString kAscendingMarker = QStringLiteral("▲");
inline const QString kDescendingMarker = QStringLiteral("▼");

struct ColumnClick {
  QStringList headers;  // every header's new text
  int order = 0;        // 0 ascending, 1 descending
};

// The new header texts and the direction after a click on header `clicked` (from 1): every ▲ and
// ▼ removed from every header, then the marker appended to the clicked one.
ColumnClick columnClick(const QStringList& headers, int clicked);

// Applies a click on header `clicked` to the list: its headers, then Sorted on, SortKey
// clicked - 1 and SortOrder the direction.
void sortByColumnClick(ReportListView& list, int clicked);

}  // namespace tablinor::gui
