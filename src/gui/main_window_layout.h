// The main window's controls and menus, created and placed as designed (twips), and the rule by
// which they follow the window's size.
#pragma once

#include <QString>

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMenu;
class QPushButton;
class QStatusBar;

namespace tablinor::gui {

class ReportListView;

// The client area the layout was drawn for, and what the window's frame, caption and menu bar
// add to it (the outer size minus the client size): the outer size is 8535 × 7735 at design.
inline constexpr double kMainWindowClientWidth = 8325;
inline constexpr double kMainWindowClientHeight = 6975;
inline constexpr double kMainWindowFrameWidth = 210;
inline constexpr double kMainWindowFrameHeight = 760;
// Below this outer width or height the window is set back to it in both directions.
inline constexpr double kMainWindowMinimumOuter = 4000;

struct MainWindowControls {
  QGroupBox* folderFrame;
  QLabel* folderLabel;
  QLineEdit* folderEdit;
  QPushButton* browseButton;
  QCheckBox* subfoldersCheck;
  QLabel* extensionLabel;
  QComboBox* extensionCombo;
  QLabel* sheetLabel;
  QPushButton* activeSheetOption;
  QPushButton* allSheetsOption;
  QPushButton* namedSheetOption;
  QLineEdit* sheetNameEdit;
  QPushButton* runButton;
  QGroupBox* listFrame;
  QPushButton* detailsToggle;
  QCheckBox* offerSaveCheck;
  ReportListView* resultList;
  QStatusBar* statusBar;
  QLabel* statusLabel;  // the status bar's one simple text

  QMenu* fileMenu;
  QAction* openFolderAction;
  QAction* afterOpenFolderSeparator;
  QAction* saveListAction;
  QAction* cellSearchAction;  // the dialog セル検索と置換 (Ctrl+F)
  QAction* undoAction;        // takes back the last write-back run kept in the undo journal
  QAction* beforeExitSeparator;
  QAction* exitAction;
  QMenu* optionsMenu;
  QAction* cancelAction;
  QAction* runAction;
  QAction* afterRunSeparator;
  QAction* clearAction;
  QAction* afterClearSeparator;
  QAction* jobsAction;
  QAction* beforePreviewSeparator;
  QAction* previewAction;  // ticked: write-backs are listed and held back for the preview dialog
  QMenu* helpMenu;
  QAction* aboutAction;
  QAction* aboutQtAction;
};

// Creates every control and menu of the main window in `window`, named and captioned as
// designed, in their design state (the menus equal the idle state: only cancelAction is ticked).
MainWindowControls buildMainWindow(QMainWindow& window);

// The resize rule for an outer size in twips. At least kMainWindowMinimumOuter in both directions:
// the frames, the list, the two buttons, the folder box and the sheet name box follow the size,
// and true is returned. Otherwise nothing moves and false is returned.
bool arrangeMainWindow(MainWindowControls& controls, double outerWidth, double outerHeight);

}  // namespace tablinor::gui
