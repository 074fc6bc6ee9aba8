/*
 * Desktop helpers for the suite's window programs: a folder picker, folder deletion with an
 * optional progress dialog, QApplication start-up with a platform fallback, a stderr line for an
 * unreachable display, a system-tray check, and icons painted in code. CreateDesktopApplication
 * and dropPlatformMessages share g_platformMessages. The filter handler is installed only around
 * the QApplication constructor and is removed again right after it. SystemTrayAvailable reads the
 * running application's platform name, so it is meaningful only after that application exists.
 */
#include "gui_tools.h"

#include "stdtools.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>
#include <QProgressDialog>
#include <QSystemTrayIcon>

#include <cstdio>
#include <limits>

namespace orvan {

QString BrowseForFolder(const QString &title, const QString &startFolder)
{
    // A path that names a file or a missing folder opens the dialog with no start folder.
    const QString start = QFileInfo(startFolder).isDir() ? startFolder : QString();
    return QFileDialog::getExistingDirectory(QApplication::activeWindow(), title, start,
                                             QFileDialog::ShowDirsOnly);
}

bool DeleteFolder(QWidget *owner, const QString &folder, const QString &progressTitle)
{
    // Without a title, no dialog is built and the callback-free overload does the work.
    if (progressTitle.isEmpty())
        return DeleteFolder(folder);

    QProgressDialog dialog(owner);
    dialog.setWindowTitle(progressTitle);
    dialog.setWindowModality(Qt::WindowModal);
    // Small folders go without a flashing dialog.
    dialog.setMinimumDuration(500);
    // With these off, reaching the maximum neither resets nor hides the dialog; it closes when it
    // goes out of scope on return.
    dialog.setAutoReset(false);
    dialog.setAutoClose(false);

    // QProgressDialog counts in int; scale huge trees down to fit.
    const auto toBar = [](qint64 value, qint64 total) {
        constexpr qint64 Max = std::numeric_limits<int>::max();
        // Totals up to INT_MAX pass through unchanged. For total 3,000,000,000 and value
        // 1,500,000,000, the result is 0.5 × 2,147,483,647, about 1,073,741,823.
        return static_cast<int>(total > Max ? double(value) / double(total) * Max : value);
    };
    const bool ok = DeleteFolder(folder, [&](qint64 done, qint64 total) {
        // The maximum is set on every call, so the bar follows whatever total this call receives;
        // toBar(total, total) never exceeds INT_MAX.
        dialog.setMaximum(toBar(total, total));
        // setValue also keeps the dialog painted and its Cancel button live.
        dialog.setValue(toBar(done, total));
        // A cancel is reported back to DeleteFolder as false.
        return !dialog.wasCanceled();
    });
    // Fills the bar whether the run finished, failed or was cancelled.
    dialog.setValue(dialog.maximum());
    return ok;
}

namespace {

// The handler that was active before dropPlatformMessages; messages that pass the filter are
// forwarded to it.
QtMessageHandler g_platformMessages = nullptr;

// Qt's words about a display it could not reach, while the platform starts.
void dropPlatformMessages(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // The six-character prefix matches every platform-plugin category, such as "qt.qpa.xcb".
    // Messages from other categories are forwarded.
    if (context.category && qstrncmp(context.category, "qt.qpa", 6) == 0)
        return;
    // Qt hands back its default handler when none was installed.
    if (g_platformMessages)
        g_platformMessages(type, context, text);
}

} // namespace

std::unique_ptr<QApplication> CreateDesktopApplication(int &argc, char **argv, bool *reached)
{
    // Only when the user has not chosen a platform does the code pick a list and filter messages.
    const bool choose = qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    QtMessageHandler previous = nullptr;
    if (choose) {
        // Qt tries the plugins in list order. Wayland is listed only when WAYLAND_DISPLAY is set,
        // and offscreen comes last, so a stale DISPLAY ends in offscreen instead of an abort.
        qputenv("QT_QPA_PLATFORM", qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
                                       ? "xcb;offscreen"
                                       : "wayland;xcb;offscreen");
        g_platformMessages = qInstallMessageHandler(dropPlatformMessages);
        previous = g_platformMessages;
    }
    auto application = std::make_unique<QApplication>(argc, argv);
    if (choose) {
        // The handler is restored and the variable cleared, so only start-up messages are filtered
        // and later child processes do not inherit the list.
        qInstallMessageHandler(previous);
        qunsetenv("QT_QPA_PLATFORM");
    }
    *reached = !choose || QGuiApplication::platformName() != u"offscreen";
    return application;
}

void SayDisplayUnreachable(const char *program, const char *instead)
{
    std::fprintf(stderr, "%s: die Anzeige \"%s\" ist nicht erreichbar; %s\n", program,
                 qgetenv("DISPLAY").constData(), instead);
}

bool SystemTrayAvailable()
{
    const QString platform = QGuiApplication::platformName();
    // An empty name, or a platform without a real display, returns false before QSystemTrayIcon is
    // asked.
    if (platform.isEmpty() || platform == u"offscreen" || platform == u"minimal")
        return false;
    return QSystemTrayIcon::isSystemTrayAvailable();
}

QIcon DrawnIcon(const std::function<void(QPainter &painter, bool small)> &draw)
{
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64, 128}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // Scales the 64 × 64 drawing grid to the pixmap, so size 16 uses a factor of 0.25.
        p.scale(size / 64.0, size / 64.0);
        // True for 16, 22 and 24.
        draw(p, size < 32);
        // Painting is ended before the pixmap is copied into the icon.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace orvan
