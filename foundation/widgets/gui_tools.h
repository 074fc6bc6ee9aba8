#pragma once

#include <QIcon>
#include <QString>

#include <functional>
#include <memory>

class QApplication;
class QPainter;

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

// The QApplication of a window program. A display that is named but cannot
// be reached (an ssh session's stale DISPLAY) would end the program in Qt's
// platform start with an abort: "offscreen" is then the last choice, Qt's
// English complaint about the display is kept out of the log, and *reached
// tells the caller, which says in its own words what it does instead. A
// platform chosen in QT_QPA_PLATFORM is left as it is. argc must outlive the
// application, as for QApplication itself.
std::unique_ptr<QApplication> CreateDesktopApplication(int &argc, char **argv, bool *reached);

// The line on standard error when the display was not reached:
// "<program>: die Anzeige "<DISPLAY>" ist nicht erreichbar; <instead>".
void SayDisplayUnreachable(const char *program, const char *instead);

// Whether a tray program can run here: a real display (not the offscreen or
// minimal platform) with a system tray.
bool SystemTrayAvailable();

// An icon drawn in code at every size a desktop asks for (16 to 128
// pixels), so no image file has to travel with a program. draw paints on a
// 64 x 64 grid, scaled to the size, antialiased on a transparent ground;
// small is true below 32 pixels, where fine detail only blurs. Needs a
// QGuiApplication.
QIcon DrawnIcon(const std::function<void(QPainter &painter, bool small)> &draw);

} // namespace orvan
