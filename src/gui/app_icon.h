// The application's icon: a sheet of cells with a marked header row, at the sizes rendered at
// build time from the same SVG as the installed icon files.
#pragma once

#include <QIcon>

namespace tablinor::gui {

QIcon applicationIcon();

}  // namespace tablinor::gui
