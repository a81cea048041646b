/*
 * Turns a click on a list header into new header texts with a sort marker, then applies those
 * texts and the sort to the list.
 */
#include "gui/column_sort.h"

#include "gui/report_list.h"

namespace tablinor::gui {

ColumnClick columnClick(const QStringList& headers, int clicked) {
  ColumnClick click;
  // Read before the loop strips the markers: "A▲", "B" clicked at 1 give "A▼", "B" and order 1;
  // clicked at 2, "A", "B▲" and order 0.
  const bool wasAscending =
      clicked >= 1 && clicked <= headers.size() && headers[clicked - 1].contains(kAscendingMarker);
  click.order = wasAscending ? 1 : 0;
  for (QString text : headers) {
    text.remove(kAscendingMarker);
    text.remove(kDescendingMarker);
    click.headers << text;
  }
  if (clicked >= 1 && clicked <= click.headers.size())
    click.headers[clicked - 1] += wasAscending ? kDescendingMarker : kAscendingMarker;
  return click;
}

void sortByColumnClick(ReportListView& list, int clicked) {
  QStringList headers;
  for (int i = 1; i <= list.headerCount(); ++i) headers << list.headerText(i);
  const ColumnClick click = columnClick(headers, clicked);
  for (int i = 1; i <= list.headerCount(); ++i)
    if (list.headerText(i) != click.headers[i - 1]) list.setHeaderText(i, click.headers[i - 1]);
  list.setSortSettings({true, clicked - 1, click.order});
}

}  // namespace tablinor::gui
