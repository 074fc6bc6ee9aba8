#include "kickoff_runlog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QSysInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace orvan {

namespace {

const QByteArray RunMark = "=== ";
const QByteArray NewRun = "\n=== ";

QString hostPart()
{
    QString host = QSysInfo::machineHostName();
    host.replace(u'/', u'_');
    return host.isEmpty() ? QStringLiteral("kasse") : host;
}

QtMessageHandler previousHandler = nullptr;
QFile *logFile = nullptr;

void copyToLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The admin's file holds what kickoff did, not the toolkit's remarks.
    const bool ours = context.category && qstrncmp(context.category, "orvan", 5) == 0;
    if (logFile && (ours || type == QtCriticalMsg || type == QtFatalMsg)) {
        static const char *const Levels[] = {"Debug", "Warnung", "Kritisch", "Fehler", "Info"};
        const char *level = type >= 0 && type < 5 ? Levels[type] : "";
        const QByteArray line = QDateTime::currentDateTime().toString(u"HH:mm:ss").toUtf8() + ' ' +
                                level + ": " + message.toUtf8() + '\n';
        logFile->write(line);
        logFile->flush();
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

QString RunFolder(const QString &listFolder)
{
    QDir().mkpath(listFolder);
    // Only trying tells: permission bits do not show a read-only mount.
    QFile probe(QDir(listFolder).filePath(QStringLiteral(".kickoff-probe-%1").arg(::getpid())));
    if (probe.open(QIODevice::WriteOnly)) {
        probe.remove();
        return listFolder;
    }
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) +
           QStringLiteral("/orvan/kickoff");
}

QString RunLogFile(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("kickoff-%1.log").arg(hostPart()));
}

QString RunLockFile(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("kickoff-%1.lock").arg(hostPart()));
}

bool StartRunLog(const QString &folder, const QString &heading)
{
    const QString path = RunLogFile(folder);
    QByteArray kept;
    {
        QFile old(path);
        if (old.open(QIODevice::ReadOnly)) {
            if (old.size() > kickoff::MaxLogBytes)
                old.seek(old.size() - kickoff::MaxLogBytes);
            kept = old.readAll();
        }
    }
    // Keep the last runs but one, so that with this run there are KeptRuns.
    // cut is where the oldest kept run begins.
    qsizetype cut = kept.size();
    for (int runs = 0; runs < kickoff::KeptRuns - 1 && cut > 0; ++runs) {
        // a run that begins before the one at cut (a negative start would
        // search from the end)
        const qsizetype at = cut >= 2 ? kept.lastIndexOf(NewRun, cut - 2) : -1;
        if (at >= 0)
            cut = at + 1;
        else
            cut = kept.startsWith(RunMark) ? 0 : -1;
        if (cut < 0)
            break;
    }
    if (cut < 0) // a file cut in the middle of a run: from its first whole run
        cut = std::max<qsizetype>(0, kept.indexOf(NewRun) + 1);
    kept = kept.mid(cut);
    kept += RunMark + heading.toUtf8() + ' ' +
            QDateTime::currentDateTime().toString(Qt::ISODate).toUtf8() + '\n';

    QDir().mkpath(folder);
    QSaveFile rewrite(path);
    if (!rewrite.open(QIODevice::WriteOnly) || rewrite.write(kept) != kept.size() ||
        !rewrite.commit())
        return false;
    auto *file = new QFile(path);
    if (!file->open(QIODevice::Append)) {
        delete file;
        return false;
    }
    logFile = file; // kept for the life of the process
    previousHandler = qInstallMessageHandler(copyToLog);
    return true;
}

TRunLock::TRunLock() = default;

TRunLock::~TRunLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // drops the lock
}

bool TRunLock::TryLock(const QString &file, QString *error)
{
    QDir().mkpath(QFileInfo(file).absolutePath());
    m_fd = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                  0644);
    if (m_fd < 0) {
        if (error)
            *error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(file),
                                                  QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        m_busy = errno == EWOULDBLOCK;
        if (error)
            *error = QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(file),
                                                  QString::fromLocal8Bit(std::strerror(errno)));
        ::close(m_fd);
        m_fd = -1;
        return false;
    }
    return true;
}

} // namespace orvan
