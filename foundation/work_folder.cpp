#include "work_folder.h"

#include "orvandb.h"
#include "stdtools.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace orvan {

namespace {

constexpr char LockName[] = "lock";
// A folder without its lock is one being made or being removed this moment,
// or one whose process was killed in between: then it is empty, and after
// this long surely nobody's.
constexpr qint64 UnlockedGraceSeconds = 600;

std::unique_ptr<QLockFile> makeLock(const QString &folder)
{
    auto lock = std::make_unique<QLockFile>(QDir(folder).filePath(QLatin1String(LockName)));
    // Only a process that is gone makes a lock stale, however long the work
    // takes.
    lock->setStaleLockTime(0);
    return lock;
}

bool removeTree(const QString &folder)
{
    return DeleteFolder(folder) || !QFileInfo::exists(folder);
}

} // namespace

TWorkFolder::TWorkFolder(const QString &parent, const QString &prefix)
{
    RemoveStale(parent, prefix);
    QByteArray name = QFile::encodeName(QDir(parent).filePath(prefix + QStringLiteral("XXXXXX")));
    if (!::mkdtemp(name.data())) {
        m_error = parent + QStringLiteral(": ") + qt_error_string(errno);
        return;
    }
    const QString path = QFile::decodeName(name);
    auto lock = makeLock(path);
    if (!lock->tryLock(0)) {
        m_error = path + QStringLiteral(": cannot lock the folder");
        removeTree(path);
        return;
    }
    m_path = path;
    m_lock = std::move(lock);
}

TWorkFolder::~TWorkFolder()
{
    remove();
}

QString TWorkFolder::filePath(const QString &name) const
{
    return QDir(m_path).filePath(name);
}

bool TWorkFolder::remove()
{
    if (m_path.isEmpty())
        return true;
    // The work first, the lock last: a folder without its lock holds nothing.
    const QDir dir(m_path);
    bool ok = true;
    for (const QFileInfo &entry :
         dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if (entry.fileName() == QLatin1String(LockName))
            continue;
        ok = (entry.isDir() && !entry.isSymLink() ? removeTree(entry.filePath())
                                                  : QFile::remove(entry.filePath())) &&
             ok;
    }
    m_lock.reset();
    ok = removeTree(m_path) && ok;
    if (!ok)
        qCWarning(lcOrvanDb).noquote()
            << "cannot remove the work folder" << m_path << "- remove it by hand";
    m_path.clear();
    return ok;
}

int TWorkFolder::RemoveStale(const QString &parent, const QString &prefix)
{
    int removed = 0;
    const QDir dir(parent);
    const QStringList names =
        dir.entryList({prefix + QLatin1Char('*')},
                      QDir::Dirs | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QString path = dir.filePath(name);
        struct stat st;
        // Only folders of this user: another's are not ours to judge.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        auto lock = makeLock(path);
        if (QFileInfo::exists(lock->fileName())) {
            // Taken only when the process that holds it is gone.
            if (!lock->tryLock(0))
                continue;
            lock->unlock();
        } else if (QFileInfo(path).lastModified().secsTo(QDateTime::currentDateTime()) <
                   UnlockedGraceSeconds) {
            continue;
        }
        if (removeTree(path)) {
            ++removed;
            qCInfo(lcOrvanDb).noquote() << "removed the work folder of an ended run:" << path;
        } else {
            qCWarning(lcOrvanDb).noquote()
                << "cannot remove the work folder of an ended run:" << path;
        }
    }
    return removed;
}

} // namespace orvan
