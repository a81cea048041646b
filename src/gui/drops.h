// What a drop from the desktop's file manager carries: its list of file system paths.
#pragma once

#include <QStringList>
#include <optional>

class QMimeData;

namespace tablinor::gui {

// The local paths of the dropped items in the drop's order (files and folders alike, without a
// trailing "/"), or nullopt when the data holds no list of local paths.
std::optional<QStringList> droppedPaths(const QMimeData* data);

}  // namespace tablinor::gui
