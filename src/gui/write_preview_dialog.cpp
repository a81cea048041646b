/*
 * Shows pending cell writes in a sortable table and either runs the given write function or closes
 * without it. The model takes over the writes and their notes, paired by position, and adds a
 * sixth column only when some note has text. The dialog counts files and cells before handing the
 * writes over and afterwards reads the rows through the model. The copy button and the copy key
 * share one path that turns the selected rows, or all rows when none is selected, into
 * tab-separated text.
 */
#include "gui/write_preview_dialog.h"

#include "gui/failure_texts.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <numeric>
#include <set>

namespace tablinor::gui {
namespace {

constexpr int kWriteColumns = 5;
// The notes follow the write columns 0 to 4, so this index has to equal kWriteColumns.
constexpr int kNoteColumn = 5;

// Returns a reference into `write`. Column 4 and anything beyond it give the new value, so callers
// must deal with the note column first.
const std::string& field(const extract::PendingWrite& write, int column) {
  switch (column) {
    case 0: return write.path;
    case 1: return write.sheet;
    case 2: return write.cell;
    case 3: return write.before;
    default: return write.after;
  }
}

QString headerText(int column) {
  static const QString headers[kWriteColumns + 1] = {QStringLiteral("ファイル"), QStringLiteral("シート"),
                                                     QStringLiteral("セル"),     QStringLiteral("変更前"),
                                                     QStringLiteral("変更後"),   QStringLiteral("備考")};
  // The column is not checked; callers keep it from 0 to 5.
  return headers[column];
}

// Ctrl+C copies whole rows, not the one cell a plain view would.
class RowCopyingTable : public QTableView {
 public:
  RowCopyingTable(std::function<void()> copyRows, QWidget* parent)
      : QTableView(parent), copyRows_(std::move(copyRows)) {}

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->matches(QKeySequence::Copy)) {
      copyRows_();
      event->accept();
      // Returning here keeps the base view from putting its single cell on the clipboard
      // afterwards.
      return;
    }
    QTableView::keyPressEvent(event);
  }

 private:
  std::function<void()> copyRows_;
};

}  // namespace

PendingWriteModel::PendingWriteModel(std::vector<extract::PendingWrite> writes, std::vector<QString> notes,
                                     QObject* parent)
    : QAbstractTableModel(parent) {
  rows_.reserve(writes.size());
  for (std::size_t i = 0; i < writes.size(); ++i) {
    // Fewer notes than writes is allowed; the remaining rows get an empty one.
    QString note = i < notes.size() ? std::move(notes[i]) : QString();
    if (!note.isEmpty()) hasNotes_ = true;
    rows_.push_back(Row{std::move(writes[i]), std::move(note)});
  }
}

int PendingWriteModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int PendingWriteModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kWriteColumns + (hasNotes_ ? 1 : 0);
}

QString PendingWriteModel::text(int row, int column) const {
  const Row& r = rows_[static_cast<std::size_t>(row)];
  if (column == kNoteColumn) return r.note;
  const std::string& text = field(r.write, column);
  // Only the path is converted for display; sorting compares it as stored.
  return column == 0 ? shownPath(text) : QString::fromStdString(text);
}

QVariant PendingWriteModel::data(const QModelIndex& index, int role) const {
  // The tool tip repeats the cell's text in full, for cells too narrow to show it.
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
  return text(index.row(), index.column());
}

QVariant PendingWriteModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal) return section >= 0 && section < columnCount() ? headerText(section) : QVariant();
  // Row numbers count places on screen from 1 and do not travel with the rows when sorted.
  return section + 1;
}

void PendingWriteModel::sort(int column, Qt::SortOrder order) {
  // Column -1 arrives when sorting is enabled with no column chosen; ignoring it keeps the given
  // order.
  if (column < 0 || column >= columnCount()) return;
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const QModelIndexList before = persistentIndexList();
  std::vector<std::size_t> permutation(rows_.size());
  std::iota(permutation.begin(), permutation.end(), 0);
  auto less = [&](std::size_t a, std::size_t b) {
    if (column == kNoteColumn) return rows_[a].note < rows_[b].note;
    // Compares bytes, so upper case comes before lower case and "10" before "9".
    return field(rows_[a].write, column) < field(rows_[b].write, column);
  };
  // Descending swaps the arguments instead of reversing the result, so equal rows keep their
  // relative order in both directions.
  std::stable_sort(permutation.begin(), permutation.end(),
                   [&](std::size_t a, std::size_t b) { return order == Qt::AscendingOrder ? less(a, b) : less(b, a); });
  std::vector<Row> sorted;
  sorted.reserve(rows_.size());
  std::vector<int> newRow(rows_.size());
  for (std::size_t i = 0; i < permutation.size(); ++i) {
    // Comparing is finished by now, so the rows can be moved out. For the texts c, a, b the
    // permutation is 1, 2, 0 and newRow is 2, 0, 1: an index on row 0 ("c") follows it to row 2.
    sorted.push_back(std::move(rows_[permutation[i]]));
    newRow[permutation[i]] = static_cast<int>(i);
  }
  rows_ = std::move(sorted);
  QModelIndexList after;
  for (const QModelIndex& index : before)
    after << this->index(newRow[static_cast<std::size_t>(index.row())], index.column());
  // Carries the selection and the current cell along; without it they would stay on the old row
  // numbers and point to other writes.
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

WritePreviewDialog::WritePreviewDialog(std::vector<extract::PendingWrite> writes, std::function<void()> writeNow,
                                       QWidget* parent)
    : WritePreviewDialog(std::move(writes), {}, std::move(writeNow), parent) {}

WritePreviewDialog::WritePreviewDialog(std::vector<extract::PendingWrite> writes, std::vector<QString> notes,
                                       std::function<void()> writeNow, QWidget* parent)
    : QDialog(parent), writeNow_(std::move(writeNow)) {
  setObjectName(QStringLiteral("WritePreview"));
  setWindowTitle(kPreviewTitle);
  // Files and cells are counted before the move into the model empties `writes`. The set counts
  // each path once: three cells in two files give 2 and 3.
  std::set<std::string> books;
  for (const auto& write : writes) books.insert(write.path);
  const auto cells = writes.size();

  model_ = new PendingWriteModel(std::move(writes), std::move(notes), this);
  summary_ = new QLabel(kPreviewSummary.arg(books.size()).arg(cells), this);
  summary_->setObjectName(QStringLiteral("summary"));
  table_ = new RowCopyingTable([this] { copySelection(); }, this);
  table_->setObjectName(QStringLiteral("writes"));
  table_->setModel(model_);
  // Every path starts with the same folders: what tells the rows apart is at their end.
  table_->setTextElideMode(Qt::ElideMiddle);
  table_->setWordWrap(false);  // a wrapped text is cut at its end whatever the elide mode
  // The run's order until a column is clicked.
  table_->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  // Enabling sorts at once by the indicator's column, so the indicator has to be at -1 before this
  // call.
  table_->setSortingEnabled(true);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->horizontalHeader()->setStretchLastSection(true);

  write_ = new QPushButton(kPreviewWriteCaption, this);
  write_->setObjectName(QStringLiteral("writeNow"));
  discard_ = new QPushButton(kPreviewDiscardCaption, this);
  discard_->setObjectName(QStringLiteral("discard"));
  copy_ = new QPushButton(kPreviewCopyCaption, this);
  copy_->setObjectName(QStringLiteral("copy"));
  // Nothing is written by pressing Enter by mistake.
  write_->setAutoDefault(false);
  discard_->setDefault(true);
  connect(write_, &QPushButton::clicked, this, &WritePreviewDialog::writeAll);
  connect(discard_, &QPushButton::clicked, this, &QDialog::reject);
  connect(copy_, &QPushButton::clicked, this, &WritePreviewDialog::copySelection);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(copy_);
  buttons->addStretch(1);
  buttons->addWidget(write_);
  buttons->addWidget(discard_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(summary_);
  layout->addWidget(table_, 1);
  layout->addLayout(buttons);
  // The notes take the room they need beside the five columns of every preview.
  resize(model_->columnCount() > kWriteColumns ? 960 : 720, 400);
}

void WritePreviewDialog::writeAll() {
  // Records that writing was chosen, not that it succeeded.
  writeChosen_ = true;
  // Both buttons go dead before the write starts, so if the function lets events run, a second
  // click can neither start it again nor discard.
  write_->setEnabled(false);
  discard_->setEnabled(false);
  write_->setText(kPreviewWritingCaption);
  if (writeNow_) writeNow_();
  // The function returns nothing, so the dialog closes as accepted whenever it returns.
  accept();
}

QString WritePreviewDialog::selectedText() const {
  std::vector<int> rows;
  if (const QItemSelectionModel* selection = table_->selectionModel())
    for (const QModelIndex& index : selection->selectedRows()) rows.push_back(index.row());
  // The selection lists rows in no promised order; sorting copies them from top to bottom as
  // shown.
  std::sort(rows.begin(), rows.end());
  if (rows.empty()) {
    rows.resize(static_cast<std::size_t>(model_->rowCount()));
    std::iota(rows.begin(), rows.end(), 0);
  }
  // The last line also ends in CR LF.
  auto line = [](const QStringList& fields) { return fields.join(QLatin1Char('\t')) + QStringLiteral("\r\n"); };
  // As spreadsheets paste it: a text with a tab, a line end or a quote goes in quotes.
  auto quoted = [](QString text) {
    if (!text.contains(QLatin1Char('\t')) && !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')) &&
        !text.contains(QLatin1Char('"')))
      return text;
    // Inner quotes are doubled before the outer ones are added: a"b becomes "a""b".
    text.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
  };
  QStringList header;
  const int columns = model_->columnCount();
  for (int c = 0; c < columns; ++c) header << headerText(c);
  QString out = line(header);
  for (int row : rows) {
    QStringList fields;
    // Takes the text as displayed, so a copied path matches the one in the table.
    for (int c = 0; c < columns; ++c) fields << quoted(model_->text(row, c));
    out += line(fields);
  }
  return out;
}

void WritePreviewDialog::copySelection() const { QGuiApplication::clipboard()->setText(selectedText()); }

}  // namespace tablinor::gui
