// The main window: the run and its commands (run, finish, cancel, clear, the drop run), loading
// the current job into the result list, the save command and the list's column click and
// double-click, the folder picker and the folder box lock, start-up ("path.ini", the
// command-line run) and shut-down. It is the ScanHost of every run it starts.
//
// The window's thread runs the walk of a run and pumps events once per file (in
// processPendingEvents), so the window's handlers run nested inside a run; each file is read on
// the BackgroundReader's worker thread while this thread keeps handling events, and its rows,
// messages and status are shown here when it is done. The run state, the cell list and the
// remembered column widths belong to this window.
#pragma once

#include <QMainWindow>
#include <QMimeData>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/cancellation.h"
#include "extract/pending_write.h"
#include "extract/scan_host.h"
#include "gui/background_reader.h"
#include "gui/folder_picker.h"
#include "gui/job_dialog_host.h"
#include "gui/main_window_layout.h"
#include "gui/modal_runner.h"
#include "gui/platform_prompts.h"
#include "history/journal.h"
#include "spreadsheet/workbook.h"

namespace tablinor::gui {

class JobListDialog;
class AboutBox;
class CellSearchDialog;

inline const QString kCaption = QStringLiteral("Tablinor ver2.0");
inline const QString kRunCaption = QStringLiteral("実行");
inline const QString kCancelCaption = QStringLiteral("ｷｬﾝｾﾙ");
inline const QString kDoneStatus = QStringLiteral("完了");
inline const QString kReadingStatusPrefix = QStringLiteral("読込中：");
inline const QString kClearedStatus = QStringLiteral("クリア");
inline const QString kJobCaptionPrefix = QStringLiteral("抽出ジョブ名：");
inline const QString kEmptyFolderMessage = QStringLiteral("フォルダパスを入力してください。");
inline const QString kClearQuestion = QStringLiteral("本当にリスト一覧をクリアしても宜しいですか?");
inline const QString kDropFailureMessage =
    QStringLiteral("ファイルを取得することができません\r\n存在するフォルダを指定してください。");
inline const QString kCloseRefusalMessage =
    QStringLiteral("処理中は終了できません！\r\nｷｬﾝｾﾙを押して中断してから終了してください");
inline const QString kBrowseTitle = QStringLiteral("フォルダ参照");
inline const QString kBrowseFailureMessage = QStringLiteral("何かしらエラーが発生しました。(フォルダ参照）");
// The list's file types; a name ending in .xlsx is saved as a workbook, any other as the csv.
inline const QString kSaveFilter = QStringLiteral(
    "CSVファイル(*.csv)|*.csv|txtファイル(*.txt)|*.txt|全てのファイル(*.*)|*.*|Excelブック (*.xlsx)|*.xlsx");
// The folder and the file must exist; no overwrite question.
inline constexpr SaveFileOptions kSaveOptions{
    .folderMustExist = true, .fileMustExist = true, .askBeforeOverwrite = false};
inline const QString kSaveFailureMessage = QStringLiteral("リスト一覧データのファイル書き込みに失敗しました。");
inline const QString kWriteBackFailureMessage =
    QStringLiteral("ブックへの書き込みに失敗しました。ファイルは元のままです。");
inline constexpr const char* kWindowStateFile = "path.ini";
// The undo of a write-back run: %1 its time, %2 its folder, %3 the files it replaced.
inline const QString kUndoQuestion = QStringLiteral("%1 に %2 で行った書き戻し（%3 ファイル）を元に戻しますか?");
inline const QString kUndoRestored = QStringLiteral("元に戻したファイル：%1");
inline const QString kUndoRefused = QStringLiteral("元に戻せなかったファイル：%1");
inline const QString kUndoFailureMessage = QStringLiteral("書き戻しを元に戻せませんでした。");
// After the preview's "write them all now".
inline const QString kWritten = QStringLiteral("書き込んだブック：%1");
inline const QString kWriteRefused = QStringLiteral("書き込まなかったブック：%1");
// A summary names at most this many files, then how many more.
inline constexpr int kSummaryFilesNamed = 20;
inline const QString kSummaryMore = QStringLiteral("ほか %1 件");

// What the run, idle and cleared states set: the tick and enabled state of the clear, run and
// cancel commands, and whether the idle-only group is enabled.
struct MenuState {
  bool clearChecked;
  bool clearEnabled;
  bool runChecked;
  bool runEnabled;
  bool cancelChecked;
  bool cancelEnabled;
  bool idle;
};
inline constexpr MenuState kRunningState{.clearChecked = false,
                                         .clearEnabled = false,
                                         .runChecked = true,
                                         .runEnabled = false,
                                         .cancelChecked = false,
                                         .cancelEnabled = true,
                                         .idle = false};
inline constexpr MenuState kIdleState{.clearChecked = false,
                                      .clearEnabled = true,
                                      .runChecked = false,
                                      .runEnabled = true,
                                      .cancelChecked = true,
                                      .cancelEnabled = true,
                                      .idle = true};
inline constexpr MenuState kClearedState{.clearChecked = true,
                                         .clearEnabled = true,
                                         .runChecked = false,
                                         .runEnabled = true,
                                         .cancelChecked = false,
                                         .cancelEnabled = true,
                                         .idle = true};

// The command-line text as one folder: the arguments joined by one blank, every double quote
// removed.
QString commandLineFolder(const QStringList& arguments);

class MainWindow : public QMainWindow, public extract::ScanHost, public JobDialogHost {
  Q_OBJECT

 public:
  // `settingsFolder` holds "path.ini", "default.ini", "config.ini" and the folder "config". The
  // job list dialog is shown modally through `runner`.
  MainWindow(PlatformPrompts& prompts, std::filesystem::path settingsFolder, ModalRunner& runner = execModalRunner());
  ~MainWindow() override;

  // Start-up (the load of the window), before it is shown. `commandLine` is the whole argument
  // text; empty for none.
  void startUp(const QString& commandLine);

  // Resets the window for a new run and loads the current job.
  void reset() override;
  int resultRowCount() override;
  // Writes the saved list to `path` and reports the outcome.
  void saveList(const QString& path);
  // Writes "path.ini" from the window.
  void saveWindowState();
  // The job list dialog: filled from the catalogue and shown modally.
  void showJobList();
  JobListDialog* jobListDialog() const { return jobListDialog_; }

  // Commands and handlers, as the controls and menu items invoke them.
  void browseButtonClicked();
  void runButtonClicked();
  void runActionTriggered();
  void cancelActionTriggered();
  void clearActionTriggered();
  void saveListActionTriggered();
  void exitActionTriggered();
  void aboutActionTriggered();
  void undoActionTriggered();
  // The dialog セル検索と置換 over this window's folder, targets and sheet mode.
  void cellSearchActionTriggered();
  CellSearchDialog* cellSearchDialog() const { return cellSearchDialog_; }
  void detailsToggleClicked();
  void activeSheetOptionClicked();
  void allSheetsOptionClicked();
  void namedSheetOptionClicked();
  void resultListColumnClicked(int header);
  void resultListDoubleClicked();
  // A marked row (not read, or not written back) says why in the status line when selected.
  void resultListRowSelected(int row);
  // The drop on the list: takes the dropped paths now and runs over them once the drop is over.
  void resultListDropped(const QMimeData* data);
  // The drop run over `paths` (nullopt: the drop held no list of paths).
  void dropRun(const std::optional<QStringList>& paths);

  MainWindowControls& controls() { return c_; }
  const extract::RunState& runStateNow() const { return runState_; }
  float extColumnWidth() const { return extColumnWidth_; }
  float dateColumnWidth() const { return dateColumnWidth_; }
  // The status text as last set (the bar itself is repainted at most every 100 ms during a run).
  const QString& statusText() const { return statusText_; }
  spreadsheet::Application* spreadsheetApp() const { return spreadsheetApp_.get(); }
  // The worker that reads the files of every run (tests hold a read there).
  BackgroundReader& fileReader() { return reader_; }
  AboutBox* aboutBox() const;

  // The outer size in twips: the client area (below the menu bar) plus the frame allowance.
  double outerWidth() const;
  double outerHeight() const;
  void setOuterSize(double width, double height);

  // ScanHost.
  bool includeSubfolders() override;
  std::string targetText() override;
  extract::SheetMode sheetMode() override;
  std::string sheetName() override;
  const std::vector<std::string>& cellList() override { return cellList_; }
  extract::RunState& runState() override { return runState_; }
  void addRow(extract::ResultRow row) override;
  void setStatusText(const std::string& text) override;
  void processPendingEvents() override;
  void finish() override { cancelActionTriggered(); }
  void showListingFailure(const std::string& message) override;
  void reportWriteFailure(const std::filesystem::path& file, const Error& failure) override;
  bool saveWriteBacks() override;
  history::RunJournal* writeBackJournal() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void connectControls();
  void buildColumns(const std::filesystem::path& jobFile);
  void applyMenuState(const MenuState& state);
  void restoreWindowState();
  void arrangeControls();
  void offerAfterRun();
  // What a run does with its write-backs: journaled as they are made, or held back for the
  // preview (the pipeline keeps them).
  struct RunWrites {
    history::RunJournal* journal = nullptr;
    bool preview = false;
  };
  // The write-backs a preview run held back over one folder, to be written as one run.
  struct HeldBackWrites {
    std::string folder;
    std::string job;
    std::vector<extract::PendingWrite> writes;
  };

  void scan(const QString& folder);
  // Reads one file of the walk on the worker and delivers what it gave, as FileDataGet would.
  void readListedFile(extract::RunPipeline& pipeline, const std::string& path);
  // The preview dialog over what the runs since the last one held back.
  void offerHeldBackWrites();
  std::optional<history::RunRecord> undoableRun() const;
  void updateUndoCommand(bool idle);
  std::string jobText() const;
  void showReadingStatus();
  void setStatus(const QString& text);
  void showStatusNow();
  void focusRunButton();

  PlatformPrompts& prompts_;
  ModalRunner& runner_;
  std::filesystem::path settingsFolder_;
  MainWindowControls c_;
  FolderPicker folderPicker_;
  std::unique_ptr<spreadsheet::Application> spreadsheetApp_;
  BackgroundReader reader_;
  // The stop of the file being read (null between files); reset and the finish command request it.
  std::shared_ptr<CancellationToken> readStop_;
  // Counts the resets: a file whose read began before the last one belongs to a list now gone.
  std::uint64_t listGeneration_ = 0;
  bool fileDoneInList_ = false;  // a file's count has been shown since the last reset
  QString readingStatus_;
  std::vector<HeldBackWrites> heldBack_;
  const RunWrites* currentRun_ = nullptr;  // of the innermost run in progress; null between runs
  QTimer readingStatusTimer_;
  JobListDialog* jobListDialog_;                  // a child window: unloaded by closeAllWindows, deleted with this one
  CellSearchDialog* cellSearchDialog_ = nullptr;  // made at its first use, owned by this window
  QPointer<AboutBox> aboutBox_;

  extract::RunState runState_;
  std::vector<std::string> cellList_;
  std::string loadedJobName_;  // of the job buildColumns loads, for its messages
  float extColumnWidth_ = 0;
  float dateColumnWidth_ = 0;
  QString saveFileName_;  // the save dialog's file name, offered again at the next save
  QString statusText_;
  QTimer statusTimer_;
  bool arranging_ = false;
};

}  // namespace tablinor::gui
