// How the job dialogs are shown modally. The program runs each dialog's own event loop (exec),
// which returns once the dialog is hidden or closed. Tests substitute a runner that shows the
// dialog window-modal without blocking, then click its controls as a user would.
#pragma once

class QDialog;

namespace tablinor::gui {

class ModalRunner {
 public:
  virtual ~ModalRunner() = default;
  // Shows `dialog` modally over its owner; returns when it is hidden or closed (the program's
  // runner) or at once (a test's runner).
  virtual void runModal(QDialog& dialog) = 0;
};

// The program's runner: QDialog::exec.
ModalRunner& execModalRunner();

}  // namespace tablinor::gui
