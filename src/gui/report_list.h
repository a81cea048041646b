// The report list view (the result list): column headers with texts and widths in
// twips (a width of 0 hides the column), rows of plain strings (the row's text and its
// sub-items), one selected row, and a text sort by one column with the list's own settings
// Sorted, SortKey and SortOrder.
//
// Headers are numbered from 1 (header 1 is the column of the rows' text, header n + 1 that of
// sub-item n); rows are numbered from 0 in list order.
//
// A run adds rows one at a time and lets events run between them; announcing every row to the
// view would repaint it each time. Added rows are therefore held back and announced in one batch
// at most every 100 ms. Every reading member (itemCount, item, the sort, ...) takes the held-back
// rows in first, so whoever reads the list always sees all the rows added so far.
#pragma once

#include <QAbstractTableModel>
#include <QMimeData>
#include <QString>
#include <QTimer>
#include <QTreeView>
#include <cstdint>
#include <string>
#include <vector>

namespace tablinor::gui {

// One row: cells[0] is the row's text, cells[n] sub-item n (missing ones count as empty). The
// note, when not empty, is shown as the row's tool tip and marks the row with a warning icon.
struct ReportRow {
  std::vector<std::string> cells;
  std::string note;
};

// Sort settings of the list. key 0 orders by the rows' text, key n by sub-item n; order 0 is
// ascending, 1 descending.
struct SortSettings {
  bool sorted = false;
  int key = 0;
  int order = 0;
};

// True when text `a` comes before `b` in the list's sort: letters compared without regard to
// ASCII case, everything else by code point (so "10" before "9").
bool sortsBefore(const std::string& a, const std::string& b);

class ReportListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit ReportListModel(QObject* parent = nullptr);

  // Columns, numbered from 0 here.
  void clearColumns();
  void addColumn(const QString& text);
  QString columnText(int column) const;
  void setColumnText(int column, const QString& text);

  // Rows in list order. addRow holds the row back until the next batch; the others take the
  // held-back rows in first.
  void addRow(ReportRow row);
  int itemCount();
  const ReportRow& item(int row);
  void clearRows();
  // Announces the held-back rows now (in their sorted places while sorting is on).
  void commitPending();

  SortSettings sortSettings() const { return sort_; }
  void setSortSettings(const SortSettings& settings);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  const std::string& cell(std::uint32_t stored, int column) const;
  bool storedBefore(std::uint32_t a, std::uint32_t b) const;
  void sortAll();
  // Moves the persistent indexes (selection, current row) along when order_ was `before`.
  void followToNewPlaces(const std::vector<std::uint32_t>& before);

  std::vector<QString> columns_;
  std::vector<ReportRow> rows_;       // in the order they were added
  std::vector<std::uint32_t> order_;  // announced rows in list order, as indexes into rows_
  std::size_t pendingFrom_ = 0;       // rows_ from here on are held back
  SortSettings sort_;
  QTimer batchTimer_;
};

class ReportListView : public QTreeView {
  Q_OBJECT

 public:
  explicit ReportListView(QWidget* parent = nullptr);

  // Column headers, numbered from 1; widths in twips.
  void clearHeaders();
  void addHeader(const QString& text, double widthTwips);
  int headerCount() const;
  QString headerText(int header) const;
  void setHeaderText(int header, const QString& text);
  // The width in twips; 0 while the column is hidden.
  double headerWidth(int header) const;
  // A width of 0 hides the column; any other width shows it that wide.
  void setHeaderWidth(int header, double widthTwips);

  void addItem(ReportRow row) { model_.addRow(std::move(row)); }
  int itemCount() { return model_.itemCount(); }
  const ReportRow& item(int row) { return model_.item(row); }
  // Sub-item n of a row (n = 0: the row's text); empty when the row has none.
  QString subItemText(int row, int n);
  void clearItems() { model_.clearRows(); }
  // The selected row, or -1 when none is selected.
  int selectedItem();
  void commitPending() { model_.commitPending(); }

  SortSettings sortSettings() const { return model_.sortSettings(); }
  void setSortSettings(const SortSettings& settings) { model_.setSortSettings(settings); }

  ReportListModel& listModel() { return model_; }

 signals:
  // A click on header `header` (from 1).
  void columnClicked(int header);
  // A double-click anywhere on the list's rows area.
  void listDoubleClicked();
  // Something was dropped; the data lives only during the call.
  void dropReceived(const QMimeData* data);

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void applyWidth(int header);

  ReportListModel model_;
  std::vector<double> widths_;  // nominal width of each header in twips, kept while hidden
  bool settingWidth_ = false;
};

}  // namespace tablinor::gui
