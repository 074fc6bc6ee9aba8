#pragma once

#include <QString>

class QWidget;

namespace orvan {

// The system's folder dialog, directories only, modal over the application's
// active window. The start folder is preselected only when it exists. Empty
// when the user cancels.
QString BrowseForFolder(const QString &title, const QString &startFolder = {});

// DeleteFolder of stdtools; with a progress title a progress dialog with that
// title is shown over owner while it works, and cancelling it stops the
// deletion (the result is then false). Without a title it works silently.
bool DeleteFolder(QWidget *owner, const QString &folder, const QString &progressTitle = {});

} // namespace orvan
