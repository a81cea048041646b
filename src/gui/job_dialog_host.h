#pragma once

namespace tablinor::gui {

// What the job dialogs need from the window that owns them (the main window).
class JobDialogHost {
 public:
  virtual ~JobDialogHost() = default;
  // Re-reads the current job and redraws the main window for it.
  virtual void reset() = 0;
  // Number of rows in the result list; a job change asks first when it is not zero.
  virtual int resultRowCount() = 0;
};

}  // namespace tablinor::gui
