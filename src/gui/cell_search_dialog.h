// The dialog "セル検索と置換": a find over every cell of the target workbooks under the main
// window's folder (its folder box, target extensions, subfolders and sheet mode), read on the
// worker thread and stopped by 中止, with the hits in a list that sorts by a column click and
// opens a hit's file on its sheet at a double-click; 置換 lists what a replace would write in the
// "書き戻しの確認" dialog and writes it only from there, as one undoable run; 保存 writes the hits
// as the list shows them to a csv file or an xlsx workbook.
#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/cancellation.h"
#include "extract/cell_search.h"
#include "extract/scan_host.h"
#include "gui/platform_prompts.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace tablinor::spreadsheet {
class Application;
}

namespace tablinor::gui {

class BackgroundReader;
class ModalRunner;

inline const QString kCellSearchTitle = QStringLiteral("セル検索と置換");
inline const QString kCellSearchFound = QStringLiteral("%1 個のセルが見つかりました。");
inline const QString kCellSearchNothing = QStringLiteral("見つかりませんでした。");
inline const QString kCellSearchStopped = QStringLiteral("検索を中止しました。");
inline const QString kCellSearchReading = QStringLiteral("検索中：%1");
inline const QString kCellSearchUnread = QStringLiteral("読めなかったファイル：%1");
inline const QString kCellSearchNothingToWrite = QStringLiteral("書き換えるセルはありません。");
// The hits' file types; a name ending in .xlsx is saved as a workbook, any other as csv.
inline const QString kCellSearchSaveFilter =
    QStringLiteral("CSV (カンマ区切り) (*.csv)|*.csv|Excelブック (*.xlsx)|*.xlsx");
inline constexpr SaveFileOptions kCellSearchSaveOptions{
    .folderMustExist = true, .fileMustExist = false, .askBeforeOverwrite = true};
inline const QString kCellSearchSaved = QStringLiteral("検索結果を %1 に保存しました。");
inline const QString kCellSearchSaveFailed = QStringLiteral("検索結果を保存できませんでした。");

// What the dialog takes from the main window, read when a search starts.
struct CellSearchScope {
  std::function<QString()> folder;
  std::function<std::string()> targetText;
  std::function<bool()> includeSubfolders;
  std::function<extract::SheetMode()> sheetMode;
  std::function<std::string()> sheetName;
};

// The hits as a table of four text columns (ファイル, シート, セル, 内容), sorted in place. The
// 内容 of a replace's hit is the text, its text after the replace, and its note in brackets.
class CellHitModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  struct Row {
    std::string path;
    extract::CellHit hit;
  };
  using QAbstractTableModel::QAbstractTableModel;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

  void clear();
  void add(const std::string& path, const std::vector<extract::CellHit>& hits);
  const Row& row(int index) const { return rows_[static_cast<std::size_t>(index)]; }
  QString text(int row, int column) const;
  // The 内容 of a row without its note, and the note (empty when it has none).
  QString content(int row) const;
  QString note(int row) const;

 private:
  std::vector<Row> rows_;
};

class CellSearchDialog : public QDialog, private extract::ScanHost {
  Q_OBJECT

 public:
  // `afterWrite` runs once a replace has written (the main window offers its undo then).
  CellSearchDialog(CellSearchScope scope, spreadsheet::Application* app, BackgroundReader& reader,
                   PlatformPrompts& prompts, ModalRunner& runner, std::filesystem::path settingsFolder,
                   std::function<void()> afterWrite, QWidget* parent);
  ~CellSearchDialog() override;

  // The search of the current texts and options over the scope (a replace when `replace`);
  // returns once it is done or stopped.
  void search(bool replace = false);
  void stop();
  bool searching() const { return searching_; }

  QLineEdit* findEdit() const { return findEdit_; }
  QLineEdit* replaceEdit() const { return replaceEdit_; }
  QCheckBox* foldCheck() const { return fold_; }
  QCheckBox* wholeCheck() const { return whole_; }
  QCheckBox* regexCheck() const { return regex_; }
  QCheckBox* formulasCheck() const { return formulas_; }
  QPushButton* findButton() const { return findButton_; }
  QPushButton* replaceButton() const { return replaceButton_; }
  QPushButton* stopButton() const { return stopButton_; }
  QPushButton* saveButton() const { return saveButton_; }
  QTableView* table() const { return table_; }
  CellHitModel* hits() const { return model_; }
  QLabel* status() const { return status_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // ScanHost: the walk of a search.
  bool includeSubfolders() override { return scope_.includeSubfolders(); }
  std::string targetText() override { return targetText_; }
  extract::SheetMode sheetMode() override { return scope_.sheetMode(); }
  std::string sheetName() override { return scope_.sheetName(); }
  const std::vector<std::string>& cellList() override { return noCells_; }
  extract::RunState& runState() override { return state_; }
  void addRow(extract::ResultRow) override {}
  void setStatusText(const std::string&) override {}
  void processPendingEvents() override;
  void finish() override;
  void showListingFailure(const std::string& message) override;
  void reportWriteFailure(const std::filesystem::path& file, const Error& failure) override;

  void searchFile(const extract::CellSearch& search, const std::string& path);
  void offerReplace(const std::string& folder);
  void openHit(const QModelIndex& index);
  void saveHits();
  void saveHitsTo(const QString& path);
  void setSearching(bool on);

  CellSearchScope scope_;
  spreadsheet::Application* app_;
  BackgroundReader& reader_;
  PlatformPrompts& prompts_;
  ModalRunner& runner_;
  std::filesystem::path settingsFolder_;
  std::function<void()> afterWrite_;

  QLineEdit* findEdit_;
  QLineEdit* replaceEdit_;
  QCheckBox* fold_;
  QCheckBox* whole_;
  QCheckBox* regex_;
  QCheckBox* formulas_;
  QPushButton* findButton_;
  QPushButton* replaceButton_;
  QPushButton* stopButton_;
  QPushButton* saveButton_;
  QTableView* table_;
  CellHitModel* model_;
  QLabel* status_;

  const std::vector<std::string> noCells_;
  extract::RunState state_;
  std::string targetText_;
  std::shared_ptr<CancellationToken> stop_;
  std::vector<extract::PendingWrite> writes_;
  std::vector<QString> writeNotes_;  // one for each of writes_, as the preview shows it
  QString saveFileName_;             // the save dialog's file name, offered again at the next save
  std::vector<std::string> unread_;
  bool searching_ = false;
};

}  // namespace tablinor::gui
