/*
 * Turns a row of the result list into a path and a route, then opens it; only the opening step
 * looks at the disk.
 */
#include "gui/open_listed_file.h"

#include <QFileInfo>

#include "gui/platform_prompts.h"

namespace tablinor::gui {

QString openingExtension(const QString& path) {
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  return (dot < 0 ? path : path.mid(dot + 1)).toUpper();
}

ListedFile listedFile(const QString& folderText, const QString& fileName, const QString& sheet) {
  ListedFile file;
  file.path = folderText + QLatin1Char('/') + fileName;
  const QString extension = openingExtension(file.path);
  // Whole extensions are compared, so "book.xlsx" gives XLSX, matches none and keeps the default
  // Associated route with an empty sheet.
  if (extension == QLatin1String("XLS") || extension == QLatin1String("CSV") || extension == QLatin1String("ODS")) {
    file.route = OpenRoute::Spreadsheet;
    file.sheet = sheet;
  }
  return file;
}

void openListedFile(PlatformPrompts& prompts, QWidget* owner, const ListedFile& file) {
  if (file.route == OpenRoute::Associated) {
    prompts.openWithAssociatedApplication(owner, file.path);
    return;
  }
  // The file test comes first, so a missing file never reaches the spreadsheet application.
  if (!QFileInfo(file.path).isFile() || !prompts.openInSpreadsheet(owner, file.path, file.sheet))
    prompts.critical(owner, kOpenFailedMessage + QStringLiteral("\r\n") + file.path);
}

}  // namespace tablinor::gui
