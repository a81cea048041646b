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
inline constexpr double kForm1ClientWidth = 8325;
inline constexpr double kForm1ClientHeight = 6975;
inline constexpr double kForm1FrameWidth = 210;
inline constexpr double kForm1FrameHeight = 760;
// Below this outer width or height the window is set back to it in both directions.
inline constexpr double kForm1MinimumOuter = 4000;

struct Form1Controls {
  QGroupBox* Frame1;
  QLabel* Label1;
  QLineEdit* Text1;
  QPushButton* Command1;
  QCheckBox* SubDirectoryCheck;
  QLabel* Label3;
  QComboBox* Combo1;
  QLabel* Label2;
  QPushButton* Option1;
  QPushButton* Option2;
  QPushButton* Option3;
  QLineEdit* SheetName;
  QPushButton* Command2;
  QGroupBox* Frame2;
  QPushButton* FileInfoFlag;
  QCheckBox* ListCheckFlag;
  ReportListView* ListView1;
  QStatusBar* StatusBar1;
  QLabel* StatusText;  // the status bar's one simple text

  QMenu* mnFile;
  QAction* mnFolder;
  QAction* mnbd2;
  QAction* mnList;
  QAction* mnUndo;  // takes back the last write-back run kept in the undo journal
  QAction* mnbd3;
  QAction* mnEnd;
  QMenu* mnTExe;
  QAction* mnCancel;
  QAction* mnExe;
  QAction* mnbd4;
  QAction* mnClear;
  QAction* mnbd5;
  QAction* mnConfig;
  QAction* mnbd6;
  QAction* mnPreview;  // ticked: write-backs are listed and held back for the preview dialog
  QMenu* mnHelp;
  QAction* mnVer;
};

// Creates every control and menu of the main window in `window`, named and captioned as
// designed, in their design state (the menus equal the idle state: only mnCancel is ticked).
Form1Controls buildForm1(QMainWindow& window);

// The resize rule for an outer size in twips. At least kForm1MinimumOuter in both directions:
// the frames, the list, the two buttons, the folder box and the sheet name box follow the size,
// and true is returned. Otherwise nothing moves and false is returned.
bool arrangeForm1(Form1Controls& controls, double outerWidth, double outerHeight);

}  // namespace tablinor::gui
