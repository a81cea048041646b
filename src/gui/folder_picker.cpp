/*
 * Gathers the picker's settings into one request, runs the platform's folder dialog with it and
 * turns the outcome into a Result. While the dialog is up it reports back through browseCallback.
 * closeAllWindows is independent of the picker.
 */
#include "gui/folder_picker.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>
#include <vector>

namespace tablinor::gui {

unsigned FolderPicker::effectiveFlags() const {
  unsigned flags = flags_ == 0 ? kBifReturnOnlyFsDirs : flags_;
  if (status_) flags |= kBifStatusText;
  return flags;
}

Result<QString> FolderPicker::browse() {
  BrowseRequest request;
  request.owner = owner_;
  request.root = root_;
  request.title = title_;
  request.flags = effectiveFlags();
  // The lambda holds `this`, so the picker must outlive the dialog.
  request.callback = [this](BrowseDialog& dialog, BrowseMessage message, const QString& item, const QString& data) {
    return browseCallback(dialog, message, item, data);
  };
  request.callbackData = initDir_;
  const BrowseResult result = prompts_.browseForFolder(request);
  switch (result.outcome) {
    case BrowseOutcome::Chosen: return result.path;
    // Cancelling counts as success, so callers must test for an empty path as well as for an
    // error.
    case BrowseOutcome::Cancelled: return QString();
    case BrowseOutcome::Failed: break;
  }
  return makeError(ErrorCode::Io, "the folder dialog could not be shown");
}

int FolderPicker::browseCallback(BrowseDialog& dialog, BrowseMessage message, const QString& item,
                                 const QString& initDir) const {
  switch (message) {
    case BrowseMessage::Initialized: dialog.setSelection(initDir); break;
    case BrowseMessage::SelectionChanged:
      if (status_) dialog.setStatusText(item);
      break;
  }
  return 0;
}

void closeAllWindows() {
  // A window's close handling may call this function again; the flag turns that inner call into a
  // no-op.
  static bool unloading = false;
  if (unloading) return;
  unloading = true;
  // Closing one window can delete others, and a QPointer then becomes null instead of dangling.
  std::vector<QPointer<QWidget>> windows;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    const Qt::WindowType type = widget->windowType();
    if (type == Qt::Window || type == Qt::Dialog || type == Qt::Tool || type == Qt::Sheet) windows.emplace_back(widget);
  }
  for (const QPointer<QWidget>& window : windows)
    if (window) window->close();
  unloading = false;
}

}  // namespace tablinor::gui
