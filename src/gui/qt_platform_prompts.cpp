/*
 * Puts each question to the user with Qt widgets and returns the answer as a plain value, blocking
 * in a nested event loop while a box or dialog is open. The message boxes share one helper for
 * line ends and text format. The save and folder dialogs are Qt's own widgets, which lets the
 * folder browse add a status line and listen to the inner views, while a small adapter lets the
 * caller's callback steer the open dialog. Files are opened through a detached LibreOffice process
 * when a windowed build is found, otherwise through the desktop's handler.
 */
#include "gui/qt_platform_prompts.h"

#include <QAbstractItemView>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace tablinor::gui {
namespace {

// Message texts join their lines with CR LF; Qt breaks lines at LF alone.
QString displayText(const QString& text) {
  QString out = text;
  out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return out;
}

QMessageBox::StandardButton showBox(QWidget* owner, QMessageBox::Icon icon, const QString& text,
                                    QMessageBox::StandardButtons buttons) {
  QMessageBox box(icon, QGuiApplication::applicationDisplayName(), displayText(text), buttons, owner);
  // With automatic detection a text holding something like <b> would be shown as rich text and
  // lose those characters.
  box.setTextFormat(Qt::PlainText);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

// The folder dialog as the callback sees it.
class FileDialogBrowse : public BrowseDialog {
 public:
  FileDialogBrowse(QFileDialog& dialog, QLabel* status) : dialog_(dialog), status_(status) {}

  void setSelection(const QString& path) override {
    const QFileInfo folder(path);
    if (path.isEmpty() || !folder.isDir()) return;
    // Opening the parent with the folder selected shows it highlighted, not entered.
    QDir parent(folder.absoluteFilePath());
    // At the root there is no parent to show the folder in, whether cdUp() fails or stays in
    // place, so the root is entered instead. For /home/data the dialog opens /home with "data"
    // selected.
    if (parent.cdUp() && parent.absolutePath() != folder.absoluteFilePath()) {
      dialog_.setDirectory(parent);
      dialog_.selectFile(folder.fileName());
    } else {
      dialog_.setDirectory(folder.absoluteFilePath());
    }
  }

  void setStatusText(const QString& text) override {
    // Without a status label (flag not set, or no grid layout to put it in) the text is dropped.
    if (status_) status_->setText(text);
  }

 private:
  QFileDialog& dialog_;
  QLabel* status_;
};

// The LibreOffice program when a desktop build of it is installed (the headless packages
// cannot show a window).
QString visibleCalcProgram() {
  const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
  if (soffice.isEmpty()) return {};
  // Resolves links, so that the plugins are looked for beside the real program and not beside a
  // link to it on the PATH.
  const QFileInfo program(QFileInfo(soffice).canonicalFilePath());
  const QStringList plugins = program.dir().entryList({QStringLiteral("libvclplug_*")}, QDir::Files);
  // One plugin other than svp is enough. With svp alone, or no plugin at all, the result is empty
  // and the caller falls back to the desktop.
  for (const QString& plugin : plugins)
    if (!plugin.startsWith(QStringLiteral("libvclplug_svp"))) return program.absoluteFilePath();
  return {};
}

}  // namespace

void QtPlatformPrompts::critical(QWidget* owner, const QString& text) {
  showBox(owner, QMessageBox::Critical, text, QMessageBox::Ok);
}

void QtPlatformPrompts::information(QWidget* owner, const QString& text) {
  showBox(owner, QMessageBox::Information, text, QMessageBox::Ok);
}

void QtPlatformPrompts::warning(QWidget* owner, const QString& text) {
  showBox(owner, QMessageBox::Warning, text, QMessageBox::Ok);
}

bool QtPlatformPrompts::question(QWidget* owner, const QString& text) {
  // Closing the box with Escape counts as No, the only button in the No role.
  return showBox(owner, QMessageBox::Information, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

QStringList nameFiltersOf(const QString& filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList out;
  // Steps by pairs; a last description without a pattern is dropped, so "A|*.a|B" gives one
  // filter.
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    const QString& description = parts[i];
    const QString& pattern = parts[i + 1];
    const QString bracketed = QLatin1Char('(') + pattern + QLatin1Char(')');
    // Qt reads the pattern from the brackets: "Text|*.txt" becomes "Text (*.txt)", while
    // "CSV(*.csv)|*.csv" keeps its description unchanged.
    out << (description.endsWith(bracketed) ? description : description + QLatin1Char(' ') + bracketed);
  }
  return out;
}

std::optional<QString> QtPlatformPrompts::saveFile(QWidget* owner, const SaveFileRequest& request) {
  QFileDialog dialog(owner);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  QFileDialog::Options options = QFileDialog::DontUseNativeDialog;
  // Qt asks before overwriting unless told not to, so the request's flag is applied in reverse.
  if (!request.options.askBeforeOverwrite) options |= QFileDialog::DontConfirmOverwrite;
  dialog.setOptions(options);
  dialog.setNameFilters(nameFiltersOf(request.filter));
  if (!request.fileName.isEmpty()) dialog.selectFile(request.fileName);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return std::nullopt;
  return QDir::toNativeSeparators(chosen.first());
}

BrowseResult QtPlatformPrompts::browseForFolder(const BrowseRequest& request) {
  QFileDialog dialog(request.owner, request.title);
  dialog.setObjectName(QStringLiteral("FolderBrowser"));
  dialog.setFileMode(QFileDialog::Directory);
  // Set before the layout and the inner views are looked up below, since a native dialog need not
  // have them.
  dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  if (!request.root.isEmpty()) dialog.setDirectory(request.root);

  QLabel* status = nullptr;
  if (request.flags & kBifStatusText) {
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
      status = new QLabel(&dialog);
      status->setObjectName(QStringLiteral("browseStatus"));
      status->setAccessibleName(QStringLiteral("選択されているフォルダ"));
      status->setTextInteractionFlags(Qt::TextSelectableByMouse);
      // rowCount() is the first row below the existing ones; the label spans the full width there.
      grid->addWidget(status, grid->rowCount(), 0, 1, grid->columnCount());
    }
  }
  FileDialogBrowse browse(dialog, status);
  if (request.callback) {
    // The item the dialog would return now: the selected folder, or the folder shown.
    auto tell = [&] {
      request.callback(browse, BrowseMessage::SelectionChanged, dialog.selectedFiles().value(0), request.callbackData);
    };
    // One click can raise several of these signals, so the callback must cope with repeated
    // reports of the same folder.
    QObject::connect(&dialog, &QFileDialog::currentChanged, &dialog, tell);
    QObject::connect(&dialog, &QFileDialog::directoryEntered, &dialog, tell);
    // A selection made by the program (the initial folder) raises no currentChanged.
    for (auto* view : dialog.findChildren<QAbstractItemView*>())
      if (view->selectionModel())
        QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, &dialog, tell);
    // Sent after the signals are connected, so a selection the callback makes now is already
    // reported back as SelectionChanged.
    request.callback(browse, BrowseMessage::Initialized, QString(), request.callbackData);
  }

  if (dialog.exec() != QDialog::Accepted) return {BrowseOutcome::Cancelled, QString()};
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return {BrowseOutcome::Cancelled, QString()};
  return {BrowseOutcome::Chosen, QDir::toNativeSeparators(chosen.first())};
}

bool QtPlatformPrompts::openInSpreadsheet(QWidget*, const QString& path, const QString& sheet) {
  const QString calc = visibleCalcProgram();
  // The desktop's handler gets the file alone; the sheet name is not passed on this path.
  if (calc.isEmpty()) return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
  QUrl url = QUrl::fromLocalFile(path);
  if (!sheet.isEmpty()) url.setFragment(sheet);
  // True means the process was started, not that it could open the file.
  return QProcess::startDetached(calc, {QStringLiteral("--calc"), url.toString(QUrl::FullyEncoded)});
}

void QtPlatformPrompts::openWithAssociatedApplication(QWidget*, const QString& path) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

}  // namespace tablinor::gui
