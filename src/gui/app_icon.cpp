#include "gui/app_icon.h"

#include <QDir>

// The icon's resources live in the same static library: naming them keeps the linker from
// dropping them. Q_INIT_RESOURCE declares a global function, so it is used outside any namespace.
static void initIconResources() { Q_INIT_RESOURCE(app_icon); }

namespace tablinor::gui {

QIcon applicationIcon() {
  initIconResources();
  // The resource folder holds one PNG per size, named by its size ("16.png").
  QIcon icon;
  const QDir sizes(QStringLiteral(":/icons"));
  for (const QString& file : sizes.entryList(QDir::Files)) icon.addFile(sizes.filePath(file));
  return icon;
}

}  // namespace tablinor::gui
