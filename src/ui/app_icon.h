// The application's icon: a sheet of cells with a marked header row, drawn at the sizes the
// desktop asks for.
#pragma once

#include <QIcon>

namespace tablinor::ui {

QIcon applicationIcon();

}  // namespace tablinor::ui
