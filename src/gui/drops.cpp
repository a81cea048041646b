/*
 * Takes the local file paths out of dropped data, giving nullopt when there are none.
 */
#include "gui/drops.h"

#include <QDir>
#include <QMimeData>
#include <QUrl>

namespace tablinor::gui {

std::optional<QStringList> droppedPaths(const QMimeData* data) {
  if (!data || !data->hasUrls()) return std::nullopt;
  QStringList paths;
  for (const QUrl& url : data->urls()) {
    // Web links among the files are skipped without refusing the drop.
    if (!url.isLocalFile()) continue;
    QString path = QDir::cleanPath(url.toLocalFile());
    if (!path.isEmpty()) paths << path;
  }
  if (paths.isEmpty()) return std::nullopt;
  return paths;
}

}  // namespace tablinor::gui
