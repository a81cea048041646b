/*
 * Gives callers one shared runner, made at the first call, that blocks in QDialog::exec.
 */
#include "gui/modal_runner.h"

#include <QDialog>

namespace tablinor::gui {
namespace {

class ExecModalRunner : public ModalRunner {
 public:
  void runModal(QDialog& dialog) override { dialog.exec(); }
};

}  // namespace

ModalRunner& execModalRunner() {
  static ExecModalRunner runner;
  return runner;
}

}  // namespace tablinor::gui
