// The job management state that the job list dialog and the job editor share. It lives as long
// as the job list dialog, which lives as long as the main window.
#pragma once

#include <string>

namespace tablinor::gui {

// Editor modes, the only two values of editMode.
inline constexpr int kAddJob = 0;
inline constexpr int kChangeJob = 1;

struct JobEditState {
  // kAddJob or kChangeJob; set by the job list dialog's 追加 and 変更, read by the editor's OK.
  int editMode = kAddJob;
  // File name of the job being changed (set by 変更); the editor's OK sets it to the new file
  // name when it adds a job.
  std::string jobFile;
  // The job file's text as loaded for the editor by 変更: every line followed by CR LF.
  std::string jobText;
};

}  // namespace tablinor::gui
