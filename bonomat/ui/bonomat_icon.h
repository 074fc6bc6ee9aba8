#pragma once

#include <QIcon>

namespace orvan {

// bonomat's icon, for the tray and the window: a receipt coming out of a
// printer. Drawn in code at every size the desktop asks for, so no image
// file has to travel with the program. Needs a QGuiApplication.
QIcon BonomatIcon();

} // namespace orvan
