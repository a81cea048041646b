// Everything a person answers: message boxes, the save dialog, the folder picker, and opening
// a file in another program. The windows talk to these only through this interface, so tests
// answer them from a script; the real implementation uses QMessageBox, QFileDialog and
// QDesktopServices.
#pragma once

#include <QString>

class QWidget;

namespace tablinor::shell {

class Prompts {
 public:
  virtual ~Prompts() = default;

  // Message boxes carry no title of their own (the application's name stands there).
  // Critical icon, OK button.
  virtual void critical(QWidget* owner, const QString& text) = 0;
  // Information icon, OK button.
  virtual void information(QWidget* owner, const QString& text) = 0;
  // Information icon, Yes and No buttons; true for Yes.
  virtual bool question(QWidget* owner, const QString& text) = 0;
};

}  // namespace tablinor::shell
