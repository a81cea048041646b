// The preview of a write-back run: every cell the run would have written (file, sheet, cell,
// the text before and after, and a 備考 column when a write has a note, such as what a replace
// loses of a cell) in a table that sorts by a column click and copies its selected
// rows (all rows when none is selected) as tab-separated text, with the choice to write them
// all now or to discard them. Closing the dialog discards.
#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <functional>
#include <vector>

#include "extract/pending_write.h"

class QLabel;
class QPushButton;
class QTableView;

namespace tablinor::gui {

inline const QString kPreviewTitle = QStringLiteral("書き戻しの確認");
inline const QString kPreviewSummary = QStringLiteral("%1 個のブックの %2 個のセルへの書き戻しを保留しています。");
inline const QString kPreviewWriteCaption = QStringLiteral("すべて書き込む(&W)");
inline const QString kPreviewDiscardCaption = QStringLiteral("破棄(&D)");
inline const QString kPreviewCopyCaption = QStringLiteral("コピー(&C)");
inline const QString kPreviewWritingCaption = QStringLiteral("書き込み中...");

// The pending writes as a table of five text columns, a sixth for the notes when any write has
// one, sorted in place (stable, by code point).
class PendingWriteModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // `notes`: none, or one per write (an empty text for a write without a note).
  PendingWriteModel(std::vector<extract::PendingWrite> writes, std::vector<QString> notes, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

  // The text of `row` in `column` (0 file, 1 sheet, 2 cell, 3 before, 4 after, 5 note).
  QString text(int row, int column) const;

 private:
  struct Row {
    extract::PendingWrite write;
    QString note;
  };
  std::vector<Row> rows_;
  bool hasNotes_ = false;
};

class WritePreviewDialog : public QDialog {
  Q_OBJECT

 public:
  // `writeNow` runs when the user chooses to write: the dialog waits for it with its buttons
  // off, then closes.
  WritePreviewDialog(std::vector<extract::PendingWrite> writes, std::function<void()> writeNow, QWidget* parent);
  // With a note for each write (none: as above).
  WritePreviewDialog(std::vector<extract::PendingWrite> writes, std::vector<QString> notes,
                     std::function<void()> writeNow, QWidget* parent);

  bool writeChosen() const { return writeChosen_; }
  // Tab-separated, a header line first, each line ending in CR LF.
  QString selectedText() const;
  void copySelection() const;

  QTableView* table() const { return table_; }
  QPushButton* writeButton() const { return write_; }
  QPushButton* discardButton() const { return discard_; }
  QPushButton* copyButton() const { return copy_; }

 private:
  void writeAll();

  PendingWriteModel* model_;
  QTableView* table_;
  QLabel* summary_;
  QPushButton* write_;
  QPushButton* discard_;
  QPushButton* copy_;
  std::function<void()> writeNow_;
  bool writeChosen_ = false;
};

}  // namespace tablinor::gui
