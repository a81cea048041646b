// The folder picker: the settings a caller fills in before each browse, browse() that shows the
// folder dialog and returns the chosen path, and the dialog's callback, which
// selects the initial folder and shows the selected folder's path in the status line. The same
// module holds closeAllWindows, which closes every window of the program.
#pragma once

#include <QString>

#include "common/result.h"
#include "gui/platform_prompts.h"

class QWidget;

namespace tablinor::gui {

class FolderPicker {
 public:
  explicit FolderPicker(PlatformPrompts& prompts) : prompts_(prompts) {}

  // The settings; each keeps its value until it is set again.
  void setTitle(const QString& title) { title_ = title; }
  void setOwner(QWidget* owner) { owner_ = owner; }
  void setRoot(const QString& root) { root_ = root; }
  void setInitialFolder(const QString& folder) { initDir_ = folder; }
  // 0 stands for kBifReturnOnlyFsDirs.
  void setFlags(unsigned flags) { flags_ = flags; }
  void setShowStatus(bool status) { status_ = status; }

  // The flags the dialog gets: the flags set, 0 as kBifReturnOnlyFsDirs, plus kBifStatusText
  // while the status line is on.
  unsigned effectiveFlags() const;

  // Shows the dialog. The chosen folder's path, or an empty text when the user cancelled; an
  // error when the dialog could not be shown.
  Result<QString> browse();

  // Initialized: select `initDir`. SelectionChanged, while the status line is on: it
  // shows `item`. Everything else: nothing. Returns 0.
  int browseCallback(BrowseDialog& dialog, BrowseMessage message, const QString& item, const QString& initDir) const;

 private:
  PlatformPrompts& prompts_;
  QString title_;
  QWidget* owner_ = nullptr;
  QString root_;
  QString initDir_;
  unsigned flags_ = 0;
  bool status_ = false;
};

// Closes every window of the program that exists at the time of the call (menus, tool tips and
// other pop-ups aside), one after the other, each through its own close handling. A window whose
// close is already under way is not closed again; a call made from inside another is a no-op, as
// the outer call closes every window anyway.
void closeAllWindows();

}  // namespace tablinor::gui
