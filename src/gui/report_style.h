// The look and feel of a report list (the result list and the job list): flat rows selected
// whole, one at a time, never edited in place, never sorted by the view itself.
#pragma once

#include <QAbstractItemView>
#include <QTreeView>

namespace tablinor::gui {

inline void applyReportStyle(QTreeView& view) {
  view.setRootIsDecorated(false);
  view.setItemsExpandable(false);
  view.setUniformRowHeights(true);
  view.setAllColumnsShowFocus(true);
  view.setSelectionMode(QAbstractItemView::SingleSelection);
  view.setSelectionBehavior(QAbstractItemView::SelectRows);
  view.setEditTriggers(QAbstractItemView::NoEditTriggers);
  view.setSortingEnabled(false);
}

}  // namespace tablinor::gui
