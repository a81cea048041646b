// Everything a person answers: message boxes, the save dialog, the folder picker, and opening
// a file in another program. The windows talk to these only through this interface, so tests
// answer them from a script; the real implementation (qt_platform_prompts.h) uses QMessageBox,
// QFileDialog, QDesktopServices and QProcess.
#pragma once

#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace tablinor::gui {

// What the save-file dialog insists on.
struct SaveFileOptions {
  bool folderMustExist = false;
  bool fileMustExist = false;
  bool askBeforeOverwrite = false;
};

// The save-file dialog's settings. `filter` pairs a description and a pattern, all joined by
// "|" ("CSVファイル(*.csv)|*.csv|..."); `fileName` is the path offered (the last one chosen).
struct SaveFileRequest {
  QString filter;
  QString fileName;
  SaveFileOptions options;
};

// The folder dialog's side of a folder browse: what the callback can tell the open dialog.
class BrowseDialog {
 public:
  virtual ~BrowseDialog() = default;
  // Selects `path` in the tree (a text that names no folder leaves the dialog's own choice).
  virtual void setSelection(const QString& path) = 0;
  // The text of the dialog's status line.
  virtual void setStatusText(const QString& text) = 0;
};

enum class BrowseMessage {
  Initialized = 1,       // the dialog has just been created
  SelectionChanged = 2,  // the selected item changed; `item` is its file-system path or empty
};

// Called by the dialog while it is open. `data` is the request's callbackData. Returns 0.
using BrowseCallbackFunction =
    std::function<int(BrowseDialog& dialog, BrowseMessage message, const QString& item, const QString& data)>;

inline constexpr unsigned kBifReturnOnlyFsDirs = 0x1;
inline constexpr unsigned kBifStatusText = 0x4;

// The folder dialog's record: owner, tree root (empty: the whole file system), the text above
// the tree, the flags (kBif*), the callback and the text handed to every call of it.
struct BrowseRequest {
  QWidget* owner = nullptr;
  QString root;
  QString title;
  unsigned flags = 0;
  BrowseCallbackFunction callback;
  QString callbackData;
};

enum class BrowseOutcome { Chosen, Cancelled, Failed };

struct BrowseResult {
  BrowseOutcome outcome = BrowseOutcome::Cancelled;
  QString path;  // the chosen folder, for Chosen
};

class PlatformPrompts {
 public:
  virtual ~PlatformPrompts() = default;

  // Message boxes carry no title of their own (the application's name stands there). Texts may
  // hold CR LF between lines.
  // Critical icon, OK button.
  virtual void critical(QWidget* owner, const QString& text) = 0;
  // Information icon, OK button.
  virtual void information(QWidget* owner, const QString& text) = 0;
  // Warning icon, OK button: a result that is partly a failure.
  virtual void warning(QWidget* owner, const QString& text) = 0;
  // Information icon, Yes and No buttons; true for Yes.
  virtual bool question(QWidget* owner, const QString& text) = 0;

  // The save-file dialog, modal to `owner`: the chosen path, or nullopt when it was cancelled.
  virtual std::optional<QString> saveFile(QWidget* owner, const SaveFileRequest& request) = 0;

  // The folder dialog, modal to request.owner; returns when it has closed.
  virtual BrowseResult browseForFolder(const BrowseRequest& request) = 0;

  // Opens the file in a new window of the spreadsheet application, on sheet `sheet` where the
  // application can be told one (empty: its own choice). False when it could not be started.
  virtual bool openInSpreadsheet(QWidget* owner, const QString& path, const QString& sheet) = 0;
  // Hands the file to the desktop's associated application; what happens then is the desktop's.
  virtual void openWithAssociatedApplication(QWidget* owner, const QString& path) = 0;
};

}  // namespace tablinor::gui
