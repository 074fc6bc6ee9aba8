#pragma once

#include <QIcon>

namespace orvan {

// ringscan's icon, for the tray and the window: a telephone receiver with a
// ring. Drawn in code at every size the desktop asks for. Needs a
// QGuiApplication.
QIcon RingscanIcon();

} // namespace orvan
