// The About box: the program's name and version beside its icon, and a notice of its maker.
// Modeless and without an owner window. OK hides it (it stays loaded); its close box unloads
// every window of the program first (closeAllWindows), then itself.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace tablinor::gui {

// The caption carries the project's version ("Tablinor ver2.0").
inline const QString kProgramTitle = QStringLiteral("Tablinor ver" TABLINOR_VERSION);

class AboutBox : public QWidget {
  Q_OBJECT

 public:
  AboutBox();

  QLabel* iconLabel;
  QLabel* titleLabel;
  QLabel* makerLabel;
  QPushButton* okButton;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace tablinor::gui
