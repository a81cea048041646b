#include "jobs/gui/modal_runner.h"

#include <QDialog>

namespace tablinor::jobs::gui {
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

}  // namespace tablinor::jobs::gui
