#include "bonomat_output_folders.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

namespace orvan {

namespace {

QString settingName()
{
    return QStringLiteral("\"%1\" (Abschnitt \"%2\" der Einstellungen von bonomat)")
        .arg(QLatin1String(OutputFoldersValue), QLatin1String(OutputFoldersSection));
}

// A file that an earlier job of this kind wrote starts as every file of the
// kind does; a database, a program or a text never does.
bool looksLikeOutput(const QString &file, PrinterSettings::Backend backend)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(8);
    return backend == PrinterSettings::Backend::Png ? head == QByteArray("\x89PNG\r\n\x1a\n", 8)
                                                    : head.startsWith("%PDF-");
}

} // namespace

QStringList DefaultOutputFolders()
{
    QStringList folders{QStringLiteral("/var/spool/orvan")};
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty())
        folders << documents;
    folders << PrinterSettings::defaultFolder();
    return folders;
}

QStringList ParseOutputFolders(const QString &setting)
{
    QStringList folders;
    for (const QString &part : setting.split(u':', Qt::SkipEmptyParts)) {
        const QString folder = part.trimmed();
        if (!folder.isEmpty() && QDir::isAbsolutePath(folder))
            folders << QDir::cleanPath(folder);
    }
    return folders.isEmpty() ? DefaultOutputFolders() : folders;
}

bool OutputTargetAllowed(const PrinterSettings &settings, const QStringList &allowedFolders,
                         QString *why)
{
    if (!settings.writesFiles())
        return true;
    const QStringList allowed = allowedFolders.isEmpty() ? DefaultOutputFolders() : allowedFolders;
    const QString target = settings.target.isEmpty()
                               ? QString(PrinterSettings::defaultFolder() + u'/')
                               : settings.target;
    if (QDir::isRelativePath(target)) {
        // Counted from the server's private copy of the layout's folder, a
        // relative target writes where nobody looks, and the copy is gone
        // right after the print.
        *why =
            QStringLiteral("Druckziel \"%1\" ist relativ: Druckerdateien in Aufträgen brauchen "
                           "einen absoluten Pfad in einem der Ausgabeordner (%2, Einstellung %3)")
                .arg(target, allowed.join(QStringLiteral(", ")), settingName());
        return false;
    }
    // ".." is taken away by the text, not by the file system, so that no
    // folder on the way can lead elsewhere.
    const QString clean = QDir::cleanPath(target);
    QString root;
    for (const QString &folder : allowed) {
        const QString f = QDir::cleanPath(folder);
        if (clean == f || clean.startsWith(f == u"/" ? f : QString(f + u'/'))) {
            root = f;
            break;
        }
    }
    if (root.isEmpty()) {
        *why = QStringLiteral("Druckziel \"%1\" liegt außerhalb der Ausgabeordner (%2): für diesen "
                              "Ordner die Einstellung %3 erweitern")
                   .arg(target, allowed.join(QStringLiteral(", ")), settingName());
        return false;
    }
    // Below the allowed folder every part that exists must be a real folder,
    // and the last, for a file target, a file it may replace.
    const bool intoFolder = target.endsWith(u'/');
    const QStringList parts = clean.mid(root.size()).split(u'/', Qt::SkipEmptyParts);
    QString path = root;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        path = path == u"/" ? QString(path + parts[i]) : QString(path + u'/' + parts[i]);
        struct stat st
        {};
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            break; // made by the print, below folders already checked
        const bool last = i == parts.size() - 1;
        if (S_ISLNK(st.st_mode)) {
            *why = QStringLiteral("Druckziel \"%1\" führt über den symbolischen Link \"%2\"; "
                                  "Ausgaben folgen keinen Links")
                       .arg(target, path);
            return false;
        }
        if (S_ISDIR(st.st_mode))
            continue;
        if (!last || intoFolder) {
            *why = QStringLiteral("Druckziel \"%1\": \"%2\" ist kein Ordner").arg(target, path);
            return false;
        }
        if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || !looksLikeOutput(path, settings.backend)) {
            *why = QStringLiteral("Druckziel \"%1\" ist keine frühere Ausgabe dieses Druckers und "
                                  "wird nicht überschrieben")
                       .arg(target);
            return false;
        }
    }
    return true;
}

} // namespace orvan
