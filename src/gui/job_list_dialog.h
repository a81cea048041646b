// The job list dialog `Form2` ("抽出セル設定..."): the job catalogue in `List1`, the buttons
// 追加 / 変更 / 削除 / 閉じる (`Command1`(0..3)), ↑ / ↓ (`Command2`(0..1)) and 設定
// (`Command3`(0)), the default button. Elements of a control array carry the object name
// "Command1(0)" and so on; each array has one click handler that takes the index.
//
// Lifecycle: loaded at its first opening, it stays loaded while hidden (its own buttons only
// hide it). Closing it with the close box unloads it, and so does unload() when the program
// unloads its windows; every unload first writes the catalogue from the list (ConfigSave).
// Esc does nothing: there is no cancel button.
#pragma once

#include <QDialog>
#include <filesystem>

#include "gui/job_edit_state.h"
#include "gui/modal_runner.h"

class QPushButton;

namespace tablinor::gui {

class Prompts;
class Form4;
class JobDialogHost;
class JobList;

class Form2 : public QDialog {
  Q_OBJECT

 public:
  // `owner` is the main window; the settings folder holds "config.ini", "default.ini" and the
  // folder "config". Both dialogs are shown through `runner` (exec in the program).
  Form2(JobDialogHost& host, Prompts& prompts, const std::filesystem::path& settingsFolder, QWidget* owner,
        ModalRunner& runner = execModalRunner());
  // Unloads first when still loaded, so the catalogue is written on every way out.
  ~Form2() override;

  // Refills the list from "default.ini" and "config.ini" (the current job's row marked "○" and
  // selected) and shows the dialog modally over the main window.
  void mnConfig_Click();

  // The unload of the dialog: ConfigSave, then the list is discarded and the dialog hidden.
  // Does nothing when it is not loaded.
  void unload();
  bool isLoaded() const { return loaded_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Command1_Click(int Index);
  void Command2_Click(int Index);
  void Command3_Click(int Index);
  void ConfigSave();
  void refill();
  void addJob();
  void changeJob();
  void deleteJob();
  void moveJob(int step);
  void makeCurrent();
  void arrange();

  JobDialogHost& host_;
  Prompts& prompts_;
  std::filesystem::path settingsFolder_;
  ModalRunner& runner_;
  // EditMode, IniName, IniText: shared with the editor.
  JobEditState state_;
  bool loaded_ = false;

  JobList* List1_;
  QWidget* Picture1_;
  QPushButton* Command1_[4];
  QPushButton* Command2_[2];
  QPushButton* Command3_[1];
  Form4* form4_;
};

}  // namespace tablinor::gui
