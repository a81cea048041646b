// The job list dialog ("抽出セル設定..."): the job catalogue in its job list, the buttons
// 追加 / 変更 / 削除 / 閉じる, ↑ / ↓ and 設定, the default button.
//
// Lifecycle: loaded at its first opening, it stays loaded while hidden (its own buttons only
// hide it). Closing it with the close box unloads it, and so does unload() when the program
// unloads its windows; every unload first writes the catalogue from the list (saveCatalogue).
// Esc does nothing: there is no cancel button.
#pragma once

#include <QDialog>
#include <filesystem>

#include "gui/job_edit_state.h"
#include "gui/modal_runner.h"

class QPushButton;

namespace tablinor::gui {

class PlatformPrompts;
class JobEditorDialog;
class JobDialogHost;
class JobList;

class JobListDialog : public QDialog {
  Q_OBJECT

 public:
  // `owner` is the main window; the settings folder holds "config.ini", "default.ini" and the
  // folder "config". Both dialogs are shown through `runner` (exec in the program).
  JobListDialog(JobDialogHost& host, PlatformPrompts& prompts, const std::filesystem::path& settingsFolder,
                QWidget* owner, ModalRunner& runner = execModalRunner());
  // Unloads first when still loaded, so the catalogue is written on every way out.
  ~JobListDialog() override;

  // Refills the list from "default.ini" and "config.ini" (the current job's row marked "○" and
  // selected) and shows the dialog modally over the main window.
  void showJobList();

  // The unload of the dialog: saveCatalogue, then the list is discarded and the dialog hidden.
  // Does nothing when it is not loaded.
  void unload();
  bool isLoaded() const { return loaded_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void saveCatalogue();
  void refill();
  void addJob();
  void changeJob();
  void deleteJob();
  void moveJob(int step);
  void makeCurrent();
  void arrange();

  JobDialogHost& host_;
  PlatformPrompts& prompts_;
  std::filesystem::path settingsFolder_;
  ModalRunner& runner_;
  // The edit mode, the job file and its text: shared with the editor.
  JobEditState state_;
  bool loaded_ = false;

  JobList* jobList_;
  QWidget* buttonPanel_;
  QPushButton* addButton_;
  QPushButton* changeButton_;
  QPushButton* deleteButton_;
  QPushButton* upButton_;
  QPushButton* downButton_;
  QPushButton* closeButton_;
  QPushButton* makeCurrentButton_;
  JobEditorDialog* jobEditor_;
};

}  // namespace tablinor::gui
