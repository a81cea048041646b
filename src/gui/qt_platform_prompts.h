// The real prompts: Qt's message boxes, its own (non-native) file dialogs, LibreOffice Calc or the
// desktop's associated application.
#pragma once

#include "gui/platform_prompts.h"

namespace tablinor::gui {

class QtPlatformPrompts : public PlatformPrompts {
 public:
  void critical(QWidget* owner, const QString& text) override;
  void information(QWidget* owner, const QString& text) override;
  void warning(QWidget* owner, const QString& text) override;
  bool question(QWidget* owner, const QString& text) override;
  std::optional<QString> saveFile(QWidget* owner, const SaveFileRequest& request) override;
  BrowseResult browseForFolder(const BrowseRequest& request) override;
  bool openInSpreadsheet(QWidget* owner, const QString& path, const QString& sheet) override;
  void openWithAssociatedApplication(QWidget* owner, const QString& path) override;
};

// The save dialog's "description|pattern|..." filter as Qt name filters ("description
// (pattern)"; a description that already ends in its pattern in brackets is kept as it is).
QStringList nameFiltersOf(const QString& filter);

}  // namespace tablinor::gui
