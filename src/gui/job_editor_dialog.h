// The job editor ("抽出セル情報作成"): the job name, the cell specifications (one per line) and
// OK / キャンセル. Opened modally by the job list dialog, which sets the edit mode, the job file
// and both boxes first. OK writes the job file, updates the job list and
// rewrites the catalogue (and, while the catalogue holds exactly one job, "default.ini").
// キャンセル and the close box write nothing. Enter does not confirm and Esc does not cancel.
#pragma once

#include <QDialog>
#include <filesystem>

#include "gui/job_edit_state.h"

class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace tablinor::gui {

class PlatformPrompts;
class JobList;

class JobEditorDialog : public QDialog {
  Q_OBJECT

 public:
  JobEditorDialog(JobEditState& state, JobList& jobList, PlatformPrompts& prompts,
                  const std::filesystem::path& settingsFolder, QWidget* owner);

  // What the job list dialog puts into the boxes before each opening. The cell-specification text
  // holds its lines separated (and, after 変更, ended) by CR LF.
  void setJobNameText(const QString& name);
  void setSpecificationText(const QString& text);

  // The cell-specification box's text as the job file stores it: its lines joined by CR LF.
  std::string specificationText() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void okButtonClicked();
  void cancelButtonClicked();
  void arrange();

  JobEditState& state_;
  JobList& jobList_;
  PlatformPrompts& prompts_;
  std::filesystem::path settingsFolder_;

  QGroupBox* jobNameFrame_;
  QLineEdit* jobNameEdit_;
  QGroupBox* specificationFrame_;
  QPlainTextEdit* specificationEdit_;
  QWidget* buttonPanel_;
  QPushButton* okButton_;
  QPushButton* cancelButton_;
};

}  // namespace tablinor::gui
