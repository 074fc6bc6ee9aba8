#include "bonomat_helper.h"
#include "bonomat_thread_support.h"
#include "bonomat_wake.h"

#include "orvandb.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace orvan {

namespace {

// The first key of the job claims; the second is the iid. Other users of
// advisory locks on the same database pick other first keys.
constexpr qint32 ClaimKey = 0x626f6e6f;

bool isServer(TOrvanDatabase *db)
{
    return db && db->Engine() == TSqlEngine::PostgreSQL;
}

// A single boolean answer; std::nullopt with why on failure.
std::optional<bool> askServer(TOrvanDatabase *db, const QString &sql, qint32 iid, QString *why)
{
    TOrvanQuery query(db);
    query.setSQL(sql);
    query.setParam(QStringLiteral("iid"), iid);
    if (!query.Open() || query.Eof()) {
        if (why)
            *why = query.errorString();
        return std::nullopt;
    }
    return query.FieldByName(QStringLiteral("answer")).AsBoolean();
}

} // namespace

bool TBonomatThread::ClaimJob(TOrvanDatabase *db, qint32 iid, bool *claimed, QString *why)
{
    *claimed = true;
    if (!isServer(db))
        return true;
    // The server gives up on a session whose machine died (power cut,
    // network gone) within about two seconds instead of hours, and its
    // claims with it; a killed process closes its socket at once. Set with
    // every claim, because a mended session starts with the defaults.
    const QString claim =
        QStringLiteral("SELECT set_config('tcp_keepalives_idle', '1', false) AS a, "
                       "set_config('tcp_keepalives_interval', '1', false) AS b, "
                       "set_config('tcp_keepalives_count', '2', false) AS c, "
                       "set_config('tcp_user_timeout', '2000', false) AS d, "
                       "pg_try_advisory_lock(%1, :iid) AS answer")
            .arg(ClaimKey);
    // A session that the server ended fails its next statement and is
    // mended by it: the claim is tried once more on the new session.
    std::optional<bool> answer = askServer(db, claim, iid, why);
    if (!answer)
        answer = askServer(db, claim, iid, why);
    if (!answer)
        return false;
    *claimed = *answer;
    return true;
}

bool TBonomatThread::StillOurs(TOrvanDatabase *db, qint32 iid, QString *why)
{
    if (!isServer(db))
        return true;
    const std::optional<bool> held = askServer(
        db,
        QStringLiteral("SELECT EXISTS (SELECT 1 FROM pg_locks WHERE locktype = 'advisory' AND "
                       "pid = pg_backend_pid() AND granted AND classid = %1 AND objid = :iid "
                       "AND objsubid = 2) AS answer")
            .arg(ClaimKey),
        iid, why);
    if (held.value_or(false))
        return true;
    if (why)
        why->clear();
    bool claimed = false;
    return ClaimJob(db, iid, &claimed, why) && claimed;
}

void TBonomatThread::ReleaseJob(TOrvanDatabase *db, qint32 iid, bool wake)
{
    if (!isServer(db))
        return;
    // A session that was cut holds nothing any more: nothing to release.
    askServer(db, QStringLiteral("SELECT pg_advisory_unlock(%1, :iid) AS answer").arg(ClaimKey),
              iid, nullptr);
    if (wake)
        NotifyWakeChannel(db, nullptr);
}

bool TBonomatThread::HoldLocalLock(QString *why)
{
    if (m_connection.Remote || m_localLockFd >= 0)
        return true;
    const QString name = QDir(m_connection.DataFolder).filePath(QStringLiteral(".bonomat.lock"));
    const QByteArray path = QFile::encodeName(name);
    // Any user who may print from the folder must be able to open it.
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0)
        ::fchmod(fd, 0666);
    else
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *why = QStringLiteral("Sperrdatei %1 nicht zu öffnen: %2").arg(name, errnoText());
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        ::close(fd);
        *why = code == EWOULDBLOCK
                   ? QStringLiteral("Ein anderer Druckserver druckt bereits aus der Datenbank in "
                                    "%1. Aus einer lokalen Datenbank darf nur einer drucken; "
                                    "mehrere Druckserver brauchen eine Server-Datenbank.")
                         .arg(m_connection.DataFolder)
                   : QStringLiteral("Sperrdatei %1 nicht zu sperren: %2")
                         .arg(name, QString::fromLocal8Bit(std::strerror(code)));
        return false;
    }
    m_localLockFd = fd;
    return true;
}

void TBonomatThread::DropLocalLock()
{
    closeFd(m_localLockFd);
}

} // namespace orvan
