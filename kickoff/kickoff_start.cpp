#include "kickoff_start.h"

#include "kickoff_log.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace orvan {

TProgramStarter::TProgramStarter()
    : m_launch([](const QString &program, const QStringList &arguments, const QString &folder) {
          return QProcess::startDetached(program, arguments, folder);
      }),
      m_open([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{}

bool TProgramStarter::Start(const TStartEntry &entry, QString *error)
{
    const auto fail = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("%1 wurde nicht gestartet: %2")
                         .arg(QDir::toNativeSeparators(entry.Program), why);
        return false;
    };
    const QFileInfo info(entry.Program);
    if (entry.Program.isEmpty() || !info.exists())
        return fail(QStringLiteral("die Datei gibt es nicht"));
    if (info.isFile() && info.isExecutable()) {
        if (!m_launch(info.absoluteFilePath(), QProcess::splitCommand(entry.Parameters),
                      info.absolutePath()))
            return fail(QStringLiteral("das Programm lässt sich nicht ausführen"));
        return true;
    }
    if (!m_open(QUrl::fromLocalFile(info.absoluteFilePath())))
        return fail(QStringLiteral("kein Programm zum Öffnen dieser Datei"));
    return true;
}

int TProgramStarter::StartAll(const std::vector<TStartEntry> &entries)
{
    int started = 0;
    for (const TStartEntry &e : entries) {
        QString error;
        if (Start(e, &error)) {
            ++started;
            qCInfo(lcKickoff, "gestartet: %s %s", qUtf8Printable(e.Program),
                   qUtf8Printable(e.Parameters));
        } else {
            qCWarning(lcKickoff, "%s", qUtf8Printable(error));
        }
    }
    return started;
}

} // namespace orvan
