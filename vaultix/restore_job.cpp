#include "restore_job.h"

#include "orvandb.h"
#include "stdtools.h"
#include "work_folder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace orvan::vaultix {

namespace {

namespace text {
const QString File = QStringLiteral("Sicherungsdatei: ");
const QString Description = QStringLiteral("Beschreibung: ");
const QString Target = QStringLiteral("Ziel: ");
const QString Failed = QStringLiteral("Fehler: ");
const QString RestoreFailed = QStringLiteral("Fehler bei der Wiederherstellung: ");
const QString NoTables = QStringLiteral("Die Sicherung enthält keine Tabellen.");
const QString NotADirectory = QStringLiteral("%1 ist kein Verzeichnis.");
const QString InUse =
    QStringLiteral("Die Datenbank %1 ist geöffnet (bonomat, eine Kasse oder ein anderes Programm). "
                   "Programme beenden, dann erneut versuchen; es wurde nichts geändert.");
const QString Table = QStringLiteral("  %1: %2 %3");
const QString Counter = QStringLiteral(", Zähler %1");
const QString Row = QStringLiteral("Zeile");
const QString Rows = QStringLiteral("Zeilen");
const QString Done = QStringLiteral("Wiederhergestellt: %1 Tabellen in %2");
const QString Kept = QStringLiteral("Die bisherige Datenbank liegt unter %1");
} // namespace text

constexpr char WorkPrefix[] = ".orvan-restore-";
constexpr char ReplacedSuffix[] = ".vor-wiederherstellung-";
// Every file SQLite keeps for one database: they belong together, and a
// journal left beside another database file would be played into it.
const QStringList Companions = {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"),
                                QStringLiteral("-journal")};
// SQLite's "dead man switch" byte in the shared-memory file: every
// connection in WAL mode holds a read lock on it for as long as it is open,
// and a write lock on it makes new connections back off with SQLITE_BUSY.
constexpr off_t ShmDmsByte = 128;

QString systemError(const QString &path)
{
    return path + QStringLiteral(": ") + qt_error_string(errno);
}

bool fsyncPath(const QString &path, bool directory, QString *error)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          (directory ? O_RDONLY | O_DIRECTORY : O_RDWR) | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        *error = systemError(path);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

bool renamePath(const QString &from, const QString &to, QString *error)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    *error = systemError(from);
    return false;
}

// Holds SQLite's open lock of a database for as long as it lives, so that
// no program opens the database while its files are swapped.
class TExclusiveUse
{
public:
    ~TExclusiveUse() { release(); }
    // Lets the database be opened again; a file made for the lock goes.
    void release()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
        dropMadeFile();
    }
    // A shared-memory file made only for the lock goes again when the run
    // fails: made by root with mode 0600 it would lock the programs out.
    void dropMadeFile()
    {
        if (!m_made.isEmpty())
            QFile::remove(m_made);
        m_made.clear();
    }
    bool madeFile() const { return !m_made.isEmpty(); }
    // False when another process has the database open, or the lock cannot
    // be taken (error then says why).
    bool take(const QString &databaseFile, QString *error)
    {
        const QString shm = databaseFile + QStringLiteral("-shm");
        m_fd = ::open(QFile::encodeName(shm).constData(), O_RDWR | O_CLOEXEC);
        if (m_fd < 0 && errno == ENOENT) {
            m_fd = ::open(QFile::encodeName(shm).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC,
                          0600);
            if (m_fd >= 0)
                m_made = shm;
        }
        if (m_fd < 0) {
            *error = systemError(shm);
            return false;
        }
        // An open-file-description lock, so that no other descriptor of
        // this process can drop it by closing.
        struct flock lock
        {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = ShmDmsByte;
        lock.l_len = 1;
        if (::fcntl(m_fd, F_OFD_SETLK, &lock) != 0) {
            if (errno != EAGAIN && errno != EACCES)
                *error = systemError(shm);
            return false;
        }
        return true;
    }

private:
    int m_fd = -1;
    QString m_made;
};

// Another process with a descriptor of the file; processes of other users
// stay unseen unless this one may look.
bool openedByAnotherProcess(const QString &file)
{
    struct stat target
    {};
    if (::stat(QFile::encodeName(file).constData(), &target) != 0)
        return false;
    const QString self = QString::number(::getpid());
    QDirIterator procs(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (procs.hasNext()) {
        procs.next();
        const QString pid = procs.fileName();
        if (pid == self || !pid.front().isDigit())
            continue;
        QDirIterator fds(procs.filePath() + QStringLiteral("/fd"), QDir::System | QDir::Files);
        while (fds.hasNext()) {
            fds.next();
            struct stat s
            {};
            if (::stat(QFile::encodeName(fds.filePath()).constData(), &s) == 0 &&
                s.st_dev == target.st_dev && s.st_ino == target.st_ino)
                return true;
        }
    }
    return false;
}

// The new file takes the mode and group of the one it replaces, so that the
// programs that could write the old one can write this one.
void takeAccessOf(const QString &file, const QString &old)
{
    struct stat s
    {};
    if (::stat(QFile::encodeName(old).constData(), &s) != 0)
        return;
    const QByteArray name = QFile::encodeName(file);
    if (::chown(name.constData(), uid_t(-1), s.st_gid) != 0) {
        // Not a member of that group: the mode still applies.
    }
    ::chmod(name.constData(), s.st_mode & 07777);
}

QString rowsText(const QString &table, qint64 rows)
{
    return text::Table.arg(table).arg(rows).arg(rows == 1 ? text::Row : text::Rows);
}

// The AUTOINC counters of a database, by lower-case table name.
QHash<QString, qint64> countersOf(TOrvanDatabase *database)
{
    QHash<QString, qint64> counters;
    TOrvanQuery q(database);
    q.setSQL(QStringLiteral("SELECT name, seq FROM sqlite_sequence"));
    if (q.Open()) {
        for (; !q.Eof(); q.Next())
            counters.insert(q.Fields(0).AsString().toLower(), q.Fields(1).AsLargeInt());
    }
    return counters;
}

// The counters of the database that is to be replaced; none when there is
// none or it cannot be read (the backup's then stand).
QHash<QString, qint64> countersOf(const QString &databaseDir)
{
    auto session = CreateSession(false, QString(), 0, {}, {}, QString(), QString());
    // Only read: the file's journal stays as its programs chose it.
    auto database = std::make_unique<TOrvanDatabase>();
    database->setSessionName(session->SessionName());
    database->setDatabaseName(QStringLiteral("replaced"));
    database->setDirectory(databaseDir);
    database->setKeepJournalMode(true);
    QHash<QString, qint64> counters;
    if (database->Open())
        counters = countersOf(database.get());
    FreeDatabase(database, true);
    return counters;
}

// What the restored database holds, one line per table.
QStringList summary(TOrvanDatabase *database, const QStringList &tables)
{
    const QHash<QString, qint64> counters = countersOf(database);
    QStringList lines;
    for (const QString &table : tables) {
        TOrvanQuery q(database);
        q.setSQL(QStringLiteral("SELECT COUNT(*) FROM ") +
                 TSqlDialect(TSqlEngine::SQLite).QuoteIdentifier(table));
        const qint64 rows = q.Open() ? q.Fields(0).AsLargeInt() : 0;
        QString line = rowsText(table, rows);
        const auto counter = counters.constFind(table.toLower());
        if (counter != counters.constEnd())
            line += text::Counter.arg(*counter);
        lines.append(line);
    }
    return lines;
}

// Builds the database in the work folder; answers the summary lines.
// A counter of the replaced database that went further than the backup's
// wins: the jobs numbered after the backup were printed, and their numbers
// are not handed out again.
bool keepHigherCounters(TOrvanDatabase *database, const QHash<QString, qint64> &replaced)
{
    const QHash<QString, qint64> restored = countersOf(database);
    for (auto it = replaced.begin(); it != replaced.end(); ++it) {
        const auto mine = restored.constFind(it.key());
        if (mine == restored.constEnd() || *mine >= it.value())
            continue;
        TOrvanQuery q(database);
        q.setSQL(QStringLiteral("UPDATE sqlite_sequence SET seq = :seq WHERE LOWER(name) = :name"));
        q.setParam(QStringLiteral("seq"), it.value());
        q.setParam(QStringLiteral("name"), it.key());
        if (!q.ExecSQL())
            return false;
    }
    return true;
}

bool restoreInto(const QString &folder, const QString &fileName, const QStringList &tables,
                 const QHash<QString, qint64> &replaced, QStringList &lines, QString *error)
{
    auto session = CreateSession(false, QString(), 0, {}, {}, QString(), QString());
    auto database = CreateDatabase(folder, false, session->SessionName());
    const bool ok = database->Connected() && database->Restore(tables, fileName) &&
                    keepHigherCounters(database.get(), replaced);
    if (!ok)
        *error = database->errorString();
    else
        lines = summary(database.get(), tables);
    // The last connection's close folds the WAL into the file and removes it:
    // what is moved into place is one complete file.
    FreeDatabase(database, true);
    session.reset();
    return ok &&
           fsyncPath(PathJoin(folder, QString::fromLatin1(LocalDatabaseFileName)), false, error);
}

int restore(const QString &fileName, const QString &databaseDir, const QDateTime &now,
            const TLineWriter &out)
{
    out(text::File + fileName);
    QString description, error;
    QStringList tables;
    if (!TOrvanDatabase::GetBackupInfo(fileName, description, tables, &error)) {
        out(text::Failed + error);
        return ecFailed;
    }
    out(text::Description + description);
    if (tables.isEmpty()) {
        out(text::Failed + text::NoTables);
        return ecFailed;
    }
    out(text::Target + databaseDir);

    const QFileInfo dirInfo(databaseDir);
    if (dirInfo.exists() && !dirInfo.isDir()) {
        out(text::Failed + text::NotADirectory.arg(databaseDir));
        return ecFailed;
    }
    const bool madeDir = !dirInfo.exists();
    if (madeDir && !QDir().mkpath(databaseDir)) {
        out(text::Failed + systemError(databaseDir));
        return ecFailed;
    }
    TExclusiveUse exclusive;
    // A new folder that could not be filled is taken away again, so that a
    // failed run leaves things as they were.
    const auto failed = [&](const QString &line) {
        out(line);
        exclusive.dropMadeFile();
        if (madeDir)
            QDir(databaseDir).removeRecursively();
        return int(ecFailed);
    };

    const QString target = PathJoin(databaseDir, QString::fromLatin1(LocalDatabaseFileName));
    bool existing = false;
    for (const QString &suffix : Companions)
        existing = existing || QFileInfo::exists(target + suffix);
    // The lock is taken before the work and held through the swap: an open
    // database is reported at once, and nothing opens it meanwhile.
    const auto closedByAll = [&] {
        return exclusive.take(target, &error) && !openedByAnotherProcess(target);
    };
    QHash<QString, qint64> replacedCounters;
    if (existing) {
        if (!closedByAll())
            return failed(text::Failed + (error.isEmpty() ? text::InUse.arg(target) : error));
        // Read only once nobody else has it open, and without the lock, which
        // keeps out this process's own connection as well.
        if (QFileInfo::exists(target)) {
            exclusive.release();
            replacedCounters = countersOf(databaseDir);
            if (!closedByAll())
                return failed(text::Failed + (error.isEmpty() ? text::InUse.arg(target) : error));
        }
    }

    TWorkFolder work(databaseDir, QLatin1String(WorkPrefix));
    if (!work.isValid())
        return failed(text::Failed + work.errorString());
    QStringList lines;
    if (!restoreInto(work.path(), fileName, tables, replacedCounters, lines, &error))
        return failed(text::RestoreFailed + error);
    const QString restored = work.filePath(QString::fromLatin1(LocalDatabaseFileName));

    QString kept;
    if (existing) {
        if (openedByAnotherProcess(target))
            return failed(text::Failed + text::InUse.arg(target));
        takeAccessOf(restored, target);
        // rename() would silently replace a database kept by an earlier
        // restore of the same second.
        kept = PathJoin(databaseDir, ReplacedDatabaseName(now));
        for (int n = 2; QFileInfo::exists(kept); ++n)
            kept = PathJoin(databaseDir, ReplacedDatabaseName(now)) + u'-' + QString::number(n);
    }
    // The main file first: should the run stop half-way, the old database is
    // whole under its new name as soon as its journals follow. A failed step
    // puts back what was moved.
    QStringList moved;
    const auto putBack = [&] {
        QString ignored;
        for (const QString &suffix : std::as_const(moved))
            renamePath(kept + suffix, target + suffix, &ignored);
    };
    for (const QString &suffix : existing ? Companions : QStringList()) {
        if (!QFileInfo::exists(target + suffix))
            continue;
        if (!renamePath(target + suffix, kept + suffix, &error)) {
            putBack();
            return failed(text::RestoreFailed + error);
        }
        moved.append(suffix);
    }
    if (!renamePath(restored, target, &error)) {
        putBack();
        return failed(text::RestoreFailed + error);
    }
    // The lock's own file holds nothing of the old database.
    if (exclusive.madeFile())
        QFile::remove(kept + QStringLiteral("-shm"));
    if (!fsyncPath(databaseDir, true, &error))
        return failed(text::RestoreFailed + error);

    for (const QString &line : std::as_const(lines))
        out(line);
    out(text::Done.arg(tables.size()).arg(databaseDir));
    if (!kept.isEmpty())
        out(text::Kept.arg(kept));
    return ecOk;
}

} // namespace

QString ReplacedDatabaseName(const QDateTime &now)
{
    return QLatin1String(LocalDatabaseFileName) + QLatin1String(ReplacedSuffix) +
           now.toString(QStringLiteral("yyyyMMdd-hhmmss"));
}

int RestoreBackupFile(const QString &fileName, const QString &databaseDir, const QDateTime &now,
                      const TLineWriter &out)
{
    return RunGuarded([&] { return restore(fileName, databaseDir, now, out); }, out);
}

} // namespace orvan::vaultix
