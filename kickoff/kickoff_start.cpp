/*
 * Turns a start-list entry into a target and starts it through two replaceable callbacks. Resolve
 * sorts the program text into an address, a bare name found on the PATH, an executable file or a
 * document. Start hands programs with their split parameters to m_launch, and addresses and
 * documents to m_open. StartAll runs Start over the entries in order, logging and collecting every
 * failure and warning without stopping. Resolve and IsAddress are static and start nothing.
 */
#include "kickoff_start.h"

#include "kickoff_log.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace orvan {

bool TProgramStarter::IsAddress(const QString &text)
{
    // "C:" and other one-letter schemes are drive letters of Windows paths.
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme().size() > 1 && !text.startsWith(u'/');
}

TProgramStarter::TProgramStarter()
    : m_launch([](const QString &program, const QStringList &arguments, const QString &folder) {
          return QProcess::startDetached(program, arguments, folder);
      }),
      m_open([](const QUrl &url, const QString &folder) {
          // xdg-open starts the handler in our working folder; the desktop
          // service of Qt offers no folder.
          const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
          // Without xdg-open on the PATH, the desktop service opens the URL and the working folder
          // is not used.
          if (!opener.isEmpty())
              return QProcess::startDetached(
                  opener, {url.isLocalFile() ? url.toLocalFile() : url.toString()}, folder);
          return QDesktopServices::openUrl(url);
      })
{}

TProgramStarter::Target TProgramStarter::Resolve(const TStartEntry &entry)
{
    Target t;
    const QString &name = entry.Program;
    if (name.isEmpty())
        return t;
    // Addresses are tested first, so a URL with slashes is never taken for a path.
    if (IsAddress(name)) {
        t.kind = Kind::Address;
        t.url = QUrl(name);
        t.folder = QDir::homePath();
        return t;
    }
    // A name without a slash is looked up only on the PATH, never in the current folder; if it is
    // not found, the kind stays Missing with no file.
    if (!name.contains(u'/')) {
        t.file = QStandardPaths::findExecutable(name);
        if (!t.file.isEmpty()) {
            t.kind = Kind::PathProgram;
            t.folder = QDir::homePath();
        }
        return t;
    }
    const QFileInfo info(name);
    if (!info.exists())
        return t;
    t.file = info.absoluteFilePath();
    t.folder = info.absolutePath();
    // An existing file that is not executable, and also a directory, is opened as a document, with
    // the folder that holds it as the working folder.
    if (info.isFile() && info.isExecutable()) {
        t.kind = Kind::Program;
    } else {
        t.kind = Kind::Document;
        t.url = QUrl::fromLocalFile(t.file);
    }
    return t;
}

bool TProgramStarter::Start(const TStartEntry &entry, QString *error, QString *warning)
{
    const auto fail = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("%1 wurde nicht gestartet: %2")
                         .arg(QDir::toNativeSeparators(entry.Program), why);
        return false;
    };
    const Target t = Resolve(entry);
    switch (t.kind) {
    case Kind::Missing:
        // The reason follows Resolve's branches: an empty name or one with a slash failed as a
        // file, and a bare name failed the PATH lookup.
        return fail(entry.Program.contains(u'/') || entry.Program.isEmpty()
                        ? QStringLiteral("die Datei gibt es nicht")
                        : QStringLiteral("kein Programm dieses Namens im Suchpfad (PATH)"));
    case Kind::Program:
    case Kind::PathProgram:
        // splitCommand turns a line like: a "b c" into the two arguments a and b c; no shell sees
        // them.
        if (!m_launch(t.file, QProcess::splitCommand(entry.Parameters), t.folder))
            return fail(QStringLiteral("das Programm lässt sich nicht ausführen"));
        return true;
    case Kind::Address:
    case Kind::Document:
        if (!m_open(t.url, t.folder))
            return fail(t.kind == Kind::Address
                            ? QStringLiteral("kein Programm zum Öffnen dieser Adresse")
                            : QStringLiteral("kein Programm zum Öffnen dieser Datei"));
        // Parameters are reported only after a successful open, and a line of blanks counts as
        // none.
        if (!entry.Parameters.trimmed().isEmpty() && warning)
            *warning = QStringLiteral("%1 wurde geöffnet, die Parameter \"%2\" aber nicht "
                                      "übergeben: nur Programme nehmen Parameter")
                           .arg(QDir::toNativeSeparators(entry.Program), entry.Parameters);
        return true;
    }
    return false;
}

QStringList TProgramStarter::StartAll(const std::vector<TStartEntry> &entries, int *started)
{
    QStringList messages;
    int count = 0;
    for (const TStartEntry &e : entries) {
        QString error, warning;
        if (Start(e, &error, &warning)) {
            ++count;
            // Both successes and failures go to the log; only failures and warnings go into the
            // returned list.
            qCInfo(lcKickoff, "gestartet: %s %s", qUtf8Printable(e.Program),
                   qUtf8Printable(e.Parameters));
        } else {
            messages << error;
            qCWarning(lcKickoff, "%s", qUtf8Printable(error));
        }
        if (!warning.isEmpty()) {
            messages << warning;
            qCWarning(lcKickoff, "%s", qUtf8Printable(warning));
        }
    }
    // Counts only entries for which Start answered true.
    if (started)
        *started = count;
    return messages;
}

} // namespace orvan
