// The double-click on a row of the result list: which file it names and where it is opened. The
// path is the folder box's text, "/", and the row's file name (the row holds no folder of its
// own); xls and csv files go to the spreadsheet application on the row's sheet, any other file
// to the desktop's associated application.
#pragma once

#include <QString>

class QWidget;

namespace tablinor::gui {

class PlatformPrompts;

enum class OpenRoute { Spreadsheet, Associated };

struct ListedFile {
  QString path;
  OpenRoute route = OpenRoute::Associated;
  QString sheet;  // the row's sheet, for the spreadsheet route
};

inline const QString kOpenFailedMessage = QStringLiteral("ファイルを開くことができませんでした。");

// The text after the last "." of the whole path, upper-cased; the whole path upper-cased when it
// holds no ".".
QString openingExtension(const QString& path);

ListedFile listedFile(const QString& folderText, const QString& fileName, const QString& sheet);

// Opens the file by its route. The spreadsheet route reports a file that is not there, or an
// application that did not start, with kOpenFailedMessage and the path; what the associated
// application does is the desktop's.
void openListedFile(PlatformPrompts& prompts, QWidget* owner, const ListedFile& file);

}  // namespace tablinor::gui
