/*
 * Holds the report's rows and shows them in a tree view used as a flat table. Rows stay in arrival
 * order in one store, while a list of indexes gives the order on screen, so sorting moves only
 * indexes. New rows wait in the store until the timer or a reading call commits them, which
 * announces them as one block and, while sorting is on, merges them into place. The view keeps a
 * nominal width in twips for each model column, so the two lists must grow and be cleared
 * together.
 */
#include "gui/report_list.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QStyle>
#include <algorithm>

#include "gui/report_style.h"
#include "gui/twips.h"

namespace tablinor::gui {
namespace {

constexpr int kBatchMilliseconds = 100;

// Folds to upper case, which decides where the signs between the two alphabets go: "a" becomes 65
// and sorts before "_" (95).
unsigned char folded(unsigned char c) { return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c; }

}  // namespace

bool sortsBefore(const std::string& a, const std::string& b) {
  // UTF-8 byte order is code point order, so only ASCII letters need folding.
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could compare as negative and
    // sort before ASCII.
    const unsigned char x = folded(static_cast<unsigned char>(a[i]));
    const unsigned char y = folded(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  // A text that begins the other comes first. "AB" and "ab" come before neither, so the stable
  // sorts leave such rows in their previous order.
  return a.size() < b.size();
}

ReportListModel::ReportListModel(QObject* parent) : QAbstractTableModel(parent) {
  batchTimer_.setSingleShot(true);
  batchTimer_.setInterval(kBatchMilliseconds);
  connect(&batchTimer_, &QTimer::timeout, this, &ReportListModel::commitPending);
}

void ReportListModel::clearColumns() {
  // With no columns the removal would be announced as 0 to -1, a range Qt does not allow.
  if (columns_.empty()) return;
  beginRemoveColumns(QModelIndex(), 0, static_cast<int>(columns_.size()) - 1);
  columns_.clear();
  endRemoveColumns();
}

void ReportListModel::addColumn(const QString& text) {
  const int at = static_cast<int>(columns_.size());
  beginInsertColumns(QModelIndex(), at, at);
  columns_.push_back(text);
  endInsertColumns();
}

QString ReportListModel::columnText(int column) const {
  return column >= 0 && column < static_cast<int>(columns_.size()) ? columns_[column] : QString();
}

void ReportListModel::setColumnText(int column, const QString& text) {
  if (column < 0 || column >= static_cast<int>(columns_.size())) return;
  columns_[column] = text;
  emit headerDataChanged(Qt::Horizontal, column, column);
}

void ReportListModel::addRow(ReportRow row) {
  rows_.push_back(std::move(row));
  // A running timer is not restarted; otherwise a steady flow of rows would keep putting the batch
  // off.
  if (!batchTimer_.isActive()) batchTimer_.start();
}

int ReportListModel::itemCount() {
  commitPending();
  return static_cast<int>(order_.size());
}

const ReportRow& ReportListModel::item(int row) {
  commitPending();
  // The reference points into rows_, so it holds only until the next addRow or clearRows. A row
  // out of range makes at() throw.
  return rows_[order_.at(row)];
}

void ReportListModel::clearRows() {
  batchTimer_.stop();
  // Only announced rows are reported as removed; the view never heard of the held-back ones. The
  // flag below is taken before order_ is emptied because the end call must match this one.
  if (!order_.empty()) beginRemoveRows(QModelIndex(), 0, static_cast<int>(order_.size()) - 1);
  const bool announced = !order_.empty();
  order_.clear();
  rows_.clear();
  rows_.shrink_to_fit();
  pendingFrom_ = 0;
  if (announced) endRemoveRows();
}

const std::string& ReportListModel::cell(std::uint32_t stored, int column) const {
  // Gives the reference something lasting to point to when a row has fewer cells than the column
  // asked for.
  static const std::string empty;
  const auto& cells = rows_[stored].cells;
  return column >= 0 && column < static_cast<int>(cells.size()) ? cells[column] : empty;
}

bool ReportListModel::storedBefore(std::uint32_t a, std::uint32_t b) const {
  const std::string& x = cell(a, sort_.key);
  const std::string& y = cell(b, sort_.key);
  // Descending swaps the arguments instead of negating the result: a negation would put equal
  // texts before each other, which the standard sorts do not allow. An order other than 1 sorts
  // ascending.
  return sort_.order == 1 ? sortsBefore(y, x) : sortsBefore(x, y);
}

void ReportListModel::commitPending() {
  batchTimer_.stop();
  if (pendingFrom_ == rows_.size()) return;
  const int first = static_cast<int>(order_.size());
  const int count = static_cast<int>(rows_.size() - pendingFrom_);
  // With 5 rows announced and 3 held back, rows 5 to 7 are inserted and order_ gains the indexes
  // 5, 6 and 7.
  beginInsertRows(QModelIndex(), first, first + count - 1);
  for (std::size_t i = pendingFrom_; i < rows_.size(); ++i) order_.push_back(static_cast<std::uint32_t>(i));
  pendingFrom_ = rows_.size();
  endInsertRows();
  if (!sort_.sorted) return;

  // The new rows were appended; move them to their sorted places, a merge of two sorted runs.
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const std::vector<std::uint32_t> before = order_;
  auto less = [this](std::uint32_t a, std::uint32_t b) { return storedBefore(a, b); };
  // Only the new tail needs a full sort. On equal texts the merge keeps rows already listed ahead
  // of new ones.
  std::stable_sort(order_.begin() + first, order_.end(), less);
  std::inplace_merge(order_.begin(), order_.begin() + first, order_.end(), less);
  followToNewPlaces(before);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Must run between the two layout signals with no row held back. It inverts the order: with
// `before` 0, 1, 2 and order_ now 2, 0, 1, placeOf is 1, 2, 0, so an index on row 0 moves to row 1
// and the selection stays on its data.
void ReportListModel::followToNewPlaces(const std::vector<std::uint32_t>& before) {
  std::vector<int> placeOf(rows_.size());
  for (std::size_t i = 0; i < order_.size(); ++i) placeOf[order_[i]] = static_cast<int>(i);
  const QModelIndexList persistent = persistentIndexList();
  QModelIndexList moved;
  moved.reserve(persistent.size());
  for (const QModelIndex& index : persistent)
    moved.push_back(this->index(placeOf[before[index.row()]], index.column()));
  changePersistentIndexList(persistent, moved);
}

void ReportListModel::setSortSettings(const SortSettings& settings) {
  sort_ = settings;
  // Switching sorting off leaves the rows where they are; later ones are appended.
  if (sort_.sorted) sortAll();
}

void ReportListModel::sortAll() {
  // Done before the layout change is announced, as a row insertion must not be nested inside one.
  commitPending();
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const std::vector<std::uint32_t> before = order_;
  std::stable_sort(order_.begin(), order_.end(),
                   [this](std::uint32_t a, std::uint32_t b) { return storedBefore(a, b); });
  followToNewPlaces(before);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

int ReportListModel::rowCount(const QModelIndex& parent) const {
  // Counts announced rows only. A valid parent has no children, which keeps the tree flat.
  return parent.isValid() ? 0 : static_cast<int>(order_.size());
}

int ReportListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant ReportListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(order_.size())) return {};
  const std::uint32_t stored = order_[index.row()];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return QString::fromStdString(cell(stored, index.column()));
    case Qt::ToolTipRole:
      return rows_[stored].note.empty() ? QVariant() : QVariant(QString::fromStdString(rows_[stored].note));
    case Qt::DecorationRole:
      // A row with a note is marked where the eye starts, at its number.
      if (index.column() != 0 || rows_[stored].note.empty()) return {};
      return QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning);
    case Qt::TextAlignmentRole: return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    default: return {};
  }
}

QVariant ReportListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return columnText(section);
  if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
  return {};
}

ReportListView::ReportListView(QWidget* parent) : QTreeView(parent) {
  setModel(&model_);
  applyReportStyle(*this);
  setAcceptDrops(true);
  // An item view receives its drag and drop events through the viewport.
  viewport()->setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DropOnly);
  setDropIndicatorShown(false);
  header()->setStretchLastSection(false);
  header()->setSectionsMovable(false);
  header()->setSectionsClickable(true);
  header()->setSortIndicatorShown(false);
  header()->setSectionResizeMode(QHeaderView::Interactive);
  connect(header(), &QHeaderView::sectionClicked, this, [this](int section) { emit columnClicked(section + 1); });
  connect(header(), &QHeaderView::sectionResized, this, [this](int section, int, int size) {
    // Only the user's resizing is stored. A width set by the program would come back rounded: at
    // 96 DPI, 100 twips become 7 pixels, which read back as 105. Sections without an entry in
    // widths_ yet are passed over too.
    if (settingWidth_ || section < 0 || section >= static_cast<int>(widths_.size())) return;
    if (!header()->isSectionHidden(section)) widths_[section] = pxToTwips(*this, size);
  });
}

void ReportListView::clearHeaders() {
  model_.clearColumns();
  widths_.clear();
}

void ReportListView::addHeader(const QString& text, double widthTwips) {
  // The column comes first, because applyWidth needs its section to exist; the new size of widths_
  // is then the header's number counted from 1.
  model_.addColumn(text);
  widths_.push_back(widthTwips);
  applyWidth(static_cast<int>(widths_.size()));
}

int ReportListView::headerCount() const { return static_cast<int>(widths_.size()); }

QString ReportListView::headerText(int header) const { return model_.columnText(header - 1); }

void ReportListView::setHeaderText(int header, const QString& text) { model_.setColumnText(header - 1, text); }

double ReportListView::headerWidth(int header) const {
  if (header < 1 || header > headerCount()) return 0;
  return widths_[header - 1];
}

void ReportListView::setHeaderWidth(int header, double widthTwips) {
  if (header < 1 || header > headerCount()) return;
  widths_[header - 1] = widthTwips < 0 ? 0 : widthTwips;
  applyWidth(header);
}

void ReportListView::applyWidth(int header) {
  const int section = header - 1;
  const double width = widths_[section];
  settingWidth_ = true;
  if (width <= 0) {
    // A zero-sized section is clamped to the header's minimum size, so a width of 0 hides it.
    setColumnHidden(section, true);
  } else {
    setColumnHidden(section, false);
    // The parameter hides the member function of the same name, hence this->.
    this->header()->resizeSection(section, twipsToPx(*this, width));
  }
  settingWidth_ = false;
}

QString ReportListView::subItemText(int row, int n) {
  const ReportRow& r = model_.item(row);
  return n >= 0 && n < static_cast<int>(r.cells.size()) ? QString::fromStdString(r.cells[n]) : QString();
}

int ReportListView::selectedItem() {
  // Taking in held-back rows can shift the selected one, so this comes before its row number is
  // read.
  model_.commitPending();
  const QModelIndexList rows = selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

void ReportListView::mouseDoubleClickEvent(QMouseEvent* event) {
  // The base class goes first, so the selection is up to date when listeners hear of the
  // double-click.
  QTreeView::mouseDoubleClickEvent(event);
  if (event->button() == Qt::LeftButton) emit listDoubleClicked();
}

void ReportListView::dragEnterEvent(QDragEnterEvent* event) { event->acceptProposedAction(); }

// The base handler would ask the model, which has no drop support of its own. Any drag is accepted
// here and the receiver of dropReceived sorts out the content.
void ReportListView::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void ReportListView::dropEvent(QDropEvent* event) {
  event->acceptProposedAction();
  emit dropReceived(event->mimeData());
}

}  // namespace tablinor::gui
