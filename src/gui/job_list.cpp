#include "gui/job_list.h"

#include <algorithm>

#include <QHeaderView>

#include "gui/report_style.h"
#include "gui/twips.h"

namespace tablinor::gui {
namespace {

QString fromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string toUtf8(const QString& text) { return text.toUtf8().toStdString(); }

}  // namespace

JobList::JobList(QWidget* parent) : QTreeWidget(parent) {
  setObjectName(QStringLiteral("jobList"));
  setAccessibleName(QStringLiteral("抽出ジョブ一覧"));
  setColumnCount(3);
  setHeaderLabels({QStringLiteral("iniファイル名"), QString(), QStringLiteral("抽出ジョブ名")});
  applyReportStyle(*this);
  header()->setSectionsMovable(false);
  header()->setStretchLastSection(false);
  header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // A width of 0 hides the file-name column; the header's minimum section size would otherwise
  // keep it visible.
  setColumnHidden(kFileColumn, true);
  // The mark column is 400 twips (27 pixels at the standard scale): narrower than the minimum
  // section size Qt derives from the font, which would otherwise win.
  header()->setMinimumSectionSize(std::min(header()->minimumSectionSize(), twipsToPx(*this, 400)));
  setColumnWidth(kMarkColumn, twipsToPx(*this, 400));
  setColumnWidth(kNameColumn, twipsToPx(*this, 3000));
}

int JobList::rowCount() const { return topLevelItemCount(); }

void JobList::removeAllRows() { clear(); }

int JobList::appendRow(const jobs::CatalogueEntry& entry) {
  auto* item = new QTreeWidgetItem(this, {QString(), QString(), fromUtf8(entry.jobName)});
  item->setData(kFileColumn, kFileRole, fromUtf8(entry.jobFile));
  return indexOfTopLevelItem(item);
}

QString JobList::jobFile(int row) const { return topLevelItem(row)->data(kFileColumn, kFileRole).toString(); }

jobs::CatalogueEntry JobList::entry(int row) const {
  return {toUtf8(jobFile(row)), toUtf8(topLevelItem(row)->text(kNameColumn))};
}

std::vector<jobs::CatalogueEntry> JobList::entries() const {
  std::vector<jobs::CatalogueEntry> rows;
  rows.reserve(static_cast<std::size_t>(rowCount()));
  for (int row = 0; row < rowCount(); ++row) rows.push_back(entry(row));
  return rows;
}

bool JobList::isMarked(int row) const { return topLevelItem(row)->text(kMarkColumn) == kMark; }

void JobList::setMarked(int row, bool marked) { topLevelItem(row)->setText(kMarkColumn, marked ? kMark : QString()); }

void JobList::setJobName(int row, const std::string& jobName) {
  topLevelItem(row)->setText(kNameColumn, fromUtf8(jobName));
}

int JobList::findRow(const std::string& jobFile) const {
  const QString wanted = fromUtf8(jobFile);
  for (int row = 0; row < rowCount(); ++row)
    if (this->jobFile(row) == wanted) return row;
  return -1;
}

int JobList::selectedRow() const {
  const auto selected = selectedItems();
  return selected.isEmpty() ? -1 : indexOfTopLevelItem(selected.front());
}

void JobList::selectRow(int row) {
  // The current cell must be a visible one: the view finds the row to select by the place of
  // the current cell, and a hidden cell has none (the first row would be selected).
  QTreeWidgetItem* item = topLevelItem(row);
  setCurrentItem(item, kNameColumn);
  scrollToItem(item);
}

void JobList::exchangeRows(int a, int b) {
  QTreeWidgetItem* first = topLevelItem(a);
  QTreeWidgetItem* second = topLevelItem(b);
  const QVariant file = first->data(kFileColumn, kFileRole);
  first->setData(kFileColumn, kFileRole, second->data(kFileColumn, kFileRole));
  second->setData(kFileColumn, kFileRole, file);
  for (int column : {kMarkColumn, kNameColumn}) {
    const QString text = first->text(column);
    first->setText(column, second->text(column));
    second->setText(column, text);
  }
}

}  // namespace tablinor::gui
