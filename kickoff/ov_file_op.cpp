#include "ov_file_op.h"

#include "kickoff_log.h"
#include "stdtools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvan {

namespace {

// The rename is only durable once the folder's entry is on disk too.
void syncFolder(const QString &folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

bool CopyFileAtomic(const QString &from, const QString &to, QString *error)
{
    const auto fail = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("%1 konnte nicht nach %2 kopiert werden: %3")
                         .arg(QDir::toNativeSeparators(from), QDir::toNativeSeparators(to), why);
        return false;
    };
    QFile source(from);
    if (!source.open(QIODevice::ReadOnly))
        return fail(source.errorString());
    struct stat st
    {};
    if (::fstat(source.handle(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(QStringLiteral("keine gewöhnliche Datei"));
    const QString folder = QFileInfo(to).absolutePath();
    if (!QDir().mkpath(folder))
        return fail(QStringLiteral("der Ordner %1 kann nicht angelegt werden")
                        .arg(QDir::toNativeSeparators(folder)));

    QSaveFile target(to);
    if (!target.open(QIODevice::WriteOnly))
        return fail(target.errorString());
    QByteArray chunk;
    while (!source.atEnd()) {
        chunk = source.read(1 << 20);
        if (chunk.isEmpty() && source.error() != QFileDevice::NoError)
            break;
        if (target.write(chunk) != chunk.size())
            break;
    }
    if (source.error() != QFileDevice::NoError || target.error() != QFileDevice::NoError) {
        const QString why =
            source.error() != QFileDevice::NoError ? source.errorString() : target.errorString();
        target.cancelWriting();
        return fail(why);
    }
    // A new program must stay executable; a replaced one keeps what the
    // update brings.
    if (!target.flush() || ::fchmod(target.handle(), st.st_mode & 07777) != 0 ||
        ::fsync(target.handle()) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        target.cancelWriting();
        return fail(why);
    }
    if (!target.commit())
        return fail(target.errorString());
    syncFolder(folder);
    return true;
}

namespace {

QString freeName(const QString &path)
{
    if (!QFileInfo::exists(path))
        return path;
    const QFileInfo info(path);
    const QString suffix = info.suffix().isEmpty() ? QString() : u'.' + info.suffix();
    const QString base = info.absolutePath() + u'/' + info.completeBaseName();
    for (int n = 2;; ++n) {
        const QString candidate = QStringLiteral("%1 (%2)%3").arg(base).arg(n).arg(suffix);
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

bool deleteFile(const QString &path, bool toTrash, QString *error)
{
    const QFileInfo info(path);
    bool done = false;
    if (!info.exists() && !info.isSymLink())
        done = false;
    else if (toTrash)
        done = QFile::moveToTrash(path);
    else if (info.isDir() && !info.isSymLink())
        done = DeleteFolder(path);
    else
        done = QFile::remove(path);
    if (!done && error)
        *error =
            QStringLiteral("%1 konnte nicht gelöscht werden").arg(QDir::toNativeSeparators(path));
    return done;
}

// A rename within one file system replaces the target atomically; across
// file systems the move is a copy, then the source is removed.
bool moveFile(const QString &from, const QString &to, QString *error)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (errno != EXDEV) {
        if (error)
            *error = QStringLiteral("%1 konnte nicht nach %2 verschoben werden: %3")
                         .arg(QDir::toNativeSeparators(from), QDir::toNativeSeparators(to),
                              QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return CopyFileAtomic(from, to, error) && deleteFile(from, false, error);
}

} // namespace

bool TOVFileOp::Execute(const Progress &progress)
{
    m_aborted = false;
    m_copied.clear();
    m_failures.clear();
    QStringList from = FromFiles, to = ToFiles;
    if (from.isEmpty() && !FromFile.isEmpty())
        from = {FromFile};
    if (to.isEmpty() && !ToFile.isEmpty())
        to = {ToFile};
    if (from.isEmpty())
        return true;
    if (Operation == TFileOp::foDelete) {
        to = from;
    } else if (from.size() != to.size()) {
        m_failures << QStringLiteral("%1 Quellen, aber %2 Ziele").arg(from.size()).arg(to.size());
        return false;
    }
    const int total = int(from.size());
    bool previousFailed = false;
    for (int i = 0; i < total; ++i) {
        if (progress && !progress(i, total, to.at(i))) {
            m_aborted = true;
            qCWarning(lcKickoff, "Kopieren nach %d von %d Dateien abgebrochen", i, total);
            return false;
        }
        if (previousFailed && to.at(i) == from.at(i - 1)) {
            const QString why =
                QStringLiteral("%1 wurde nicht ersetzt, weil die Sicherung nicht angelegt werden "
                               "konnte")
                    .arg(QDir::toNativeSeparators(to.at(i)));
            m_failures << why;
            qCWarning(lcKickoff, "%s", qUtf8Printable(why));
            previousFailed = true;
            continue;
        }
        QString error;
        QString target = to.at(i);
        if ((OpFlags & fofRenameOnCollision) && Operation != TFileOp::foDelete)
            target = freeName(target);
        switch (Operation) {
        case TFileOp::foCopy:
            previousFailed = !CopyFileAtomic(from.at(i), target, &error);
            break;
        case TFileOp::foMove:
        case TFileOp::foRename:
            previousFailed = !moveFile(from.at(i), target, &error);
            break;
        case TFileOp::foDelete:
            previousFailed = !deleteFile(from.at(i), OpFlags & fofAllowUndo, &error);
            break;
        }
        if (previousFailed) {
            m_failures << error;
            qCWarning(lcKickoff, "%s", qUtf8Printable(error));
        } else {
            if (Operation != TFileOp::foDelete)
                m_copied << target;
            qCInfo(lcKickoff, "%s -> %s", qUtf8Printable(from.at(i)), qUtf8Printable(target));
        }
    }
    if (progress)
        progress(total, total, {});
    return m_failures.isEmpty();
}

} // namespace orvan
