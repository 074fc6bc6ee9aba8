#include "bonomat_helper.h"
#include "bonomat_station.h"
#include "bonomat_thread_support.h"
#include "bonomat_wake.h"

#include "expression.h"
#include "orvandb.h"
#include "ovgastro_print.h"
#include "print_ll_engine.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocale>
#include <QScopeGuard>
#include <QSysInfo>

#include <libpq-fe.h>
#include <openssl/crypto.h>

#include <malloc.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>

#include <algorithm>
#include <exception>

namespace orvan {

Q_LOGGING_CATEGORY(lcBonomatQueue, "orvan.bonomat.queue", QtInfoMsg)

namespace {

using Clock = std::chrono::steady_clock;

// The first retry after a failed poll; it doubles up to the interval.
constexpr std::chrono::milliseconds FirstRetry{2000};

ExpressionLocale expressionLocale(const QLocale &locale)
{
    // Receipts print neither Qt's two-digit German year nor a zone name.
    if (locale.name() == QLatin1String("de_DE"))
        return ExpressionLocale::german();
    return ExpressionLocale::fromLocale(locale);
}

// A column that stations fill with a number; std::nullopt for anything
// else (text, a fraction, NULL), which would otherwise read as 0.
std::optional<qint32> wholeNumber(const TOrvanField &field)
{
    const QVariant value = field.Value();
    if (value.isNull())
        return std::nullopt;
    bool ok = false;
    const qint32 n = value.toString().trimmed().toInt(&ok);
    return ok ? std::optional<qint32>(n) : std::nullopt;
}

QDateTime dateTimeOf(const TOrvanField &field)
{
    const QVariant value = field.Value();
    QDateTime t = value.toDateTime();
    if (!t.isValid())
        t = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    return t;
}

} // namespace

// ---------------------------------------------------------------------------
// Server connections of our own, through libpq directly: the LISTEN
// connection, whose socket must sit in our wait set beside the timer and the
// events (Qt's notification support needs an event loop in the thread), and
// the quiet look whether a server that was away is back.

namespace {

// The server's notices (a LISTEN renewed, a role about to expire) into the
// log, with its time and category; libpq would write them raw to stderr.
void logServerNotice(void *, const char *message)
{
    qCInfo(lcBonomatQueue).noquote() << "PostgreSQL:" << QString::fromUtf8(message).trimmed();
}

// A connection with the stored login, or nullptr with libpq's reason.
PGconn *connectServer(const TDatabaseSettings &s, QString *error)
{
    const QByteArray host = s.Server.toUtf8(), port = QByteArray::number(s.Port),
                     db = s.DatabaseName.toUtf8(), user = s.UserName.toUtf8(),
                     password = s.Password.toUtf8();
    const char *keys[] = {"host",
                          "port",
                          "dbname",
                          "user",
                          "password",
                          "connect_timeout",
                          "keepalives",
                          "keepalives_idle",
                          "application_name",
                          nullptr};
    const char *values[] = {host.constData(),
                            port.constData(),
                            db.constData(),
                            user.constData(),
                            password.constData(),
                            "10",
                            "1",
                            "60",
                            "bonomat",
                            nullptr};
    PGconn *conn = PQconnectdbParams(keys, values, 0);
    if (conn)
        PQsetNoticeProcessor(conn, logServerNotice, nullptr);
    if (!conn || PQstatus(conn) != CONNECTION_OK) {
        *error = conn ? QString::fromUtf8(PQerrorMessage(conn)).trimmed()
                      : QStringLiteral("kein Speicher");
        if (conn)
            PQfinish(conn);
        return nullptr;
    }
    return conn;
}

// Whether the database of the settings can be opened now, found out without
// a line in the log: the foundation logs every connect and statement that
// fails, and a database that stays away for an hour would fill the journal
// with the same line at every retry.
bool databaseAnswers(const TDatabaseSettings &s, QString *error)
{
    if (!s.Remote) {
        // The folder is all that can be missing (not yet mounted, say); the
        // database file in it is made by the first connect.
        if (QFileInfo(s.DataFolder).isDir())
            return true;
        *error = QStringLiteral("Datenverzeichnis %1 nicht vorhanden").arg(s.DataFolder);
        return false;
    }
    PGconn *conn = connectServer(s, error);
    if (!conn)
        return false;
    PQfinish(conn);
    return true;
}

} // namespace

struct TBonomatThread::Listener
{
    PGconn *conn = nullptr;

    ~Listener() { close(); }

    void close()
    {
        if (conn)
            PQfinish(conn);
        conn = nullptr;
    }

    bool open(const TDatabaseSettings &s, QString *error)
    {
        close();
        conn = connectServer(s, error);
        if (!conn)
            return false;
        const QByteArray listen = QByteArray(QByteArray("LISTEN ") + WakeChannel);
        PGresult *r = PQexec(conn, listen.constData());
        const bool ok = r && PQresultStatus(r) == PGRES_COMMAND_OK;
        if (!ok)
            *error = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
        PQclear(r);
        if (!ok || PQsetnonblocking(conn, 1) != 0) {
            close();
            return false;
        }
        return true;
    }

    int socket() const { return conn ? PQsocket(conn) : -1; }

    // Reads what arrived. True when a notification came or the connection
    // broke (*broken): either way, a poll is due.
    bool consume(bool *broken)
    {
        *broken = false;
        if (!conn)
            return false;
        if (!PQconsumeInput(conn) || PQstatus(conn) != CONNECTION_OK) {
            *broken = true;
            return true;
        }
        bool notified = false;
        while (PGnotify *n = PQnotifies(conn)) {
            notified = true;
            PQfreemem(n);
        }
        return notified;
    }
};

// ---------------------------------------------------------------------------
// TBonomatThread

TBonomatThread::TBonomatThread(TBonomatDaten *list, TBonomatThreadEvents events,
                               std::chrono::milliseconds interval, QObject *parent)
    : QThread(parent), m_list(list), m_events(std::move(events)), m_interval(interval),
      m_listener(std::make_unique<Listener>())
{
#ifdef ORVAN_BONOMAT_TEST_HOOKS
    if (const int ms = qEnvironmentVariableIntValue("ORVAN_BONOMAT_TEST_PRINT_DELAY_MS"); ms > 0)
        m_printDelay = std::chrono::milliseconds(ms);
#endif
}

TBonomatThread::~TBonomatThread()
{
    RequestStop();
    wait();
    m_list->m_wakeEvent = -1;
    m_list->m_connectEvent = -1;
    closeFd(m_timerFd);
    closeFd(m_wakeFd);
    closeFd(m_pollFd);
    closeFd(m_connectFd);
    closeFd(m_printFd);
    closeFd(m_stopFd);
}

bool TBonomatThread::Init(const QString &wakeEndpoint)
{
    m_timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (m_timerFd < 0) {
        m_error = QStringLiteral("Intervall-Zeitgeber nicht verfügbar: %1").arg(errnoText());
        return false;
    }
    for (int *fd : {&m_pollFd, &m_connectFd, &m_printFd, &m_stopFd}) {
        *fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (*fd < 0) {
            m_error = QStringLiteral("Ereignis nicht verfügbar: %1").arg(errnoText());
            return false;
        }
    }
    const QString name = wakeEndpoint.isEmpty() ? WakeEndpointName() : wakeEndpoint;
    QString why;
    m_wakeFd = BindWakeEndpoint(name, &why);
    // Said once the database is known: a server database wakes us by
    // NOTIFY, and there a wake endpoint held by another server is no loss.
    if (m_wakeFd < 0)
        m_wakeUnbound = why;
    m_list->m_wakeEvent = m_pollFd;
    m_list->m_connectEvent = m_connectFd;
    return true;
}

void TBonomatThread::RequestStop()
{
    signalEvent(m_stopFd);
}

void TBonomatThread::RequestPrint()
{
    signalEvent(m_printFd);
}

void TBonomatThread::RequestPoll()
{
    signalEvent(m_pollFd);
}

void TBonomatThread::ArmTimer(Clock::time_point due)
{
    m_due = due;
    const auto left = std::max<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(1));
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    itimerspec when{};
    when.it_value.tv_sec = time_t(ns / 1000000000);
    when.it_value.tv_nsec = long(ns % 1000000000);
    ::timerfd_settime(m_timerFd, 0, &when, nullptr);
}

void TBonomatThread::CancelTimer()
{
    itimerspec when{};
    ::timerfd_settime(m_timerFd, 0, &when, nullptr);
    takeEvent(m_timerFd);
}

void TBonomatThread::run()
{
    if (m_timerFd < 0)
        return; // Init failed or was not called: no poller, as with a failed timer
    QuietDatabaseWarningsInThisThread();
    m_driver = std::make_unique<TTavoPrint>();
    m_driver->SetEngineSetup([this](TLLPrintEngine &engine) {
        engine.setLocale(expressionLocale(QLocale::system()));
        engine.setOutputFactory([this](const PrinterSettings &settings, int job,
                                       QString *error) -> std::unique_ptr<ReportOutput> {
            std::unique_ptr<ReportOutput> inner = ReportOutput::create(settings, job, error);
            if (!inner)
                return nullptr;
            return std::make_unique<CountingOutput>(
                std::move(inner),
                CountingOutput::Report{&m_pages, &m_files, &m_printerFault, &m_printerProblem});
        });
        // Each copy is counted in the row as it comes out, so that a restart
        // prints only the copies still owed, and a stop ends between two.
        engine.ONCopyDone = [this](TLLPrintEngine &, qint32, qint32 done) {
            m_copiesPrinted = done;
            const qint32 iid = m_printing;
            if (QString why; !CountCopiesLeft(iid, m_copiesWanted - done, &why))
                qCWarning(lcBonomatQueue).noquote()
                    << QStringLiteral("Auftrag %1: gedruckte Kopien nicht vermerkt (%2); nach "
                                      "einem Neustart kämen sie noch einmal")
                           .arg(iid)
                           .arg(why);
            if (StopRequested()) {
                m_copiesStopped = true;
                return false;
            }
            if (m_printDelay.count() > 0)
                QThread::msleep(quint64(m_printDelay.count()));
            return true;
        };
        // Progress for the list: the records handed to the layout so far.
        const auto count = engine.ONGetDataCount;
        engine.ONGetDataCount = [this, count](TLLPrintEngine &e, qint32 kind, qint32 &n) {
            if (count)
                count(e, kind, n);
            m_records = n;
            m_percent = -1;
            m_progressClock.start();
        };
        const auto fields = engine.ONFieldDataRequired;
        engine.ONFieldDataRequired = [this, fields](TLLPrintEngine &e, qint32 kind, qint32 pos) {
            if (fields)
                fields(e, kind, pos);
            if (m_records > 0 && pos > 0 && m_events.Progress) {
                // A report per record cost the window as much as the print
                // of a receipt; nobody reads a bar that changes faster.
                const qint32 percent = std::clamp(pos * 100 / m_records, 0, 100);
                if (percent != m_percent && m_progressClock.elapsed() >= ProgressIntervalMs) {
                    m_progressClock.start();
                    m_percent = percent;
                    m_events.Progress(m_current.load(), percent);
                }
            }
        };
    });
    m_list->m_driver = m_driver.get();

    enum { Timer, Wake, Poll, Notify, Connect, Print, Stop, Count };
    bool stopSeen = false;
    while (!stopSeen && !isInterruptionRequested()) {
        ArmTimer(Clock::now() + (m_retry.count() > 0 ? m_retry : m_interval));
        bool pollDue = false;
        while (!pollDue && !stopSeen) {
            pollfd fds[Count] = {};
            fds[Timer].fd = m_timerFd;
            fds[Wake].fd = m_wakeFd;
            fds[Poll].fd = m_pollFd;
            fds[Notify].fd = m_listener->socket();
            fds[Connect].fd = m_connectFd;
            fds[Print].fd = m_printFd;
            fds[Stop].fd = m_stopFd;
            for (pollfd &p : fds)
                p.events = POLLIN;
            const int n = ::poll(fds, Count, -1);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                qCCritical(lcBonomatQueue).noquote()
                    << "Warten des Abfrage-Threads fehlgeschlagen:" << errnoText();
                CancelTimer();
                stopSeen = true;
                break;
            }
            const auto ready = [&fds](int i) {
                return fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
            };
            // One handle per wait, in the order of the set: that order is
            // the priority among handles signalled together.
            if (ready(Timer)) {
                takeEvent(m_timerFd);
                pollDue = true;
            } else if (ready(Wake) || ready(Poll) || ready(Notify)) {
                bool woken = ready(Wake) || ready(Poll);
                if (ready(Wake))
                    DrainWakeEndpoint(m_wakeFd);
                if (ready(Poll))
                    takeEvent(m_pollFd);
                if (ready(Notify)) {
                    // Anything else the server sends (a part of a message)
                    // is no reason to poll; a lost connection is.
                    bool broken = false;
                    woken = m_listener->consume(&broken) || woken;
                    if (broken) {
                        // The poll it causes says whether the database is gone.
                        qCInfo(lcBonomatQueue)
                            << "Verbindung für Benachrichtigungen getrennt; neuer Versuch bei der "
                               "nächsten Abfrage";
                        CloseListener();
                    }
                }
                if (woken) {
                    CancelTimer();
                    pollDue = true;
                }
            } else if (ready(Connect)) {
                takeEvent(m_connectFd);
                const Clock::time_point due = m_due;
                CancelTimer();
                DoConnect();
                ArmTimer(due);
            } else if (ready(Print)) {
                takeEvent(m_printFd);
                const Clock::time_point due = m_due;
                CancelTimer();
                DoPrint();
                // The fault this mends: left cancelled, the timer would only
                // come back with the next wake, and jobs of stations that
                // cannot wake us would wait for ever.
                ArmTimer(due);
            } else if (ready(Stop)) {
                takeEvent(m_stopFd);
                CancelTimer();
                stopSeen = true;
            }
        }
        if (stopSeen || isInterruptionRequested() || !pollDue)
            continue;
        // Connect signals its connect handle before the wake, but the wake
        // comes first in the set: the new connection must be in place before
        // the poll it asks for.
        DoConnect();
        if (m_list->HasSession())
            DoPoll();
    }

    // The connection belongs to this thread: it is closed here, before the
    // thread ends, and never under a poll or a print.
    CloseListener();
    DropLocalLock();
    m_list->m_driver = nullptr;
    m_list->ReleaseConnection();
    m_driver.reset();
    // libpq's logins leave OpenSSL state in this thread (the random
    // generators of the SCRAM nonce). OpenSSL frees it only when the thread
    // is gone, after our owner's wait has returned, so a program ending at
    // once raced it; freed here, it is gone before the wait returns.
    OPENSSL_thread_stop();
}

void TBonomatThread::ReportConnection(bool ok, const QString &error)
{
    if (m_reportedOk == ok)
        return;
    m_reportedOk = ok;
    if (ok)
        qCInfo(lcBonomatQueue) << "Datenbank erreichbar";
    else
        qCWarning(lcBonomatQueue).noquote() << "Datenbank nicht erreichbar:" << error;
    if (m_events.ConnectionState)
        m_events.ConnectionState(ok, error);
}

void TBonomatThread::OpenListener()
{
    TOrvanDatabase *db = m_list->Database();
    if (m_listener->conn || !db || db->Engine() != TSqlEngine::PostgreSQL)
        return;
    QString why;
    if (m_listener->open(m_connection, &why)) {
        m_listenerWarned = false;
    } else if (!m_listenerWarned) {
        // Once per outage: the polls that follow say whether the database
        // answers at all.
        m_listenerWarned = true;
        qCWarning(lcBonomatQueue).noquote()
            << "LISTEN" << WakeChannel << "nicht möglich, neuer Versuch bei jeder Abfrage:" << why;
    }
}

void TBonomatThread::CloseListener()
{
    m_listener->close();
}

void TBonomatThread::DoConnect()
{
    std::optional<TDatabaseSettings> settings;
    if (!m_list->TakePendingConnection(settings))
        return;
    CloseListener();
    DropLocalLock();
    if (settings)
        qCInfo(lcBonomatQueue).noquote() << "Verbinde mit" << settings->Location();
    m_list->ApplyConnection(settings);
    m_undeleted.clear(); // rows of the database we leave
    m_reportedOk.reset();
    m_retry = std::chrono::milliseconds(0);
    if (!settings) {
        qCInfo(lcBonomatQueue) << "Verbindung getrennt";
        return;
    }
    m_connection = *settings;
    if (m_wakeUnbound) {
        if (settings->Remote)
            qCInfo(lcBonomatQueue).noquote()
                << "Weckpunkt nicht gebunden, Aufträge wecken den Server über NOTIFY:"
                << *m_wakeUnbound;
        else
            qCWarning(lcBonomatQueue).noquote()
                << "Weckpunkt nicht gebunden, Aufträge werden nur im Intervall gefunden:"
                << *m_wakeUnbound;
        m_wakeUnbound.reset();
    }
    TOrvanDatabase *db = m_list->Database();
    ReportConnection(db->Connected(), db->errorString());
    if (db->Connected())
        OpenListener();
}

bool TBonomatThread::Reconnect(QString *why)
{
    TOrvanDatabase *db = m_list->Database();
    if (!databaseAnswers(m_connection, why))
        return false;
    // A server connection that broke mends itself at its next statement. A
    // database that never connected must be opened now; so is a SQLite file
    // again, because the old handle may hold a file that a late mount has
    // since covered.
    if (db->Connected() && db->Engine() == TSqlEngine::PostgreSQL)
        return true;
    db->Close();
    if (!db->Open()) {
        *why = db->errorString();
        return false;
    }
    m_list->AttachDriver();
    return true;
}

void TBonomatThread::PollFailed(const QString &why)
{
    // The next round comes sooner, so that a database that went away is
    // found again without a wake.
    m_retry = m_retry.count() == 0 ? FirstRetry : std::min(m_retry * 2, m_interval);
    m_retry = std::min(m_retry, m_interval);
    CloseListener();
    ReportConnection(false, why);
}

void TBonomatThread::DoPoll()
{
    TOrvanDatabase *db = m_list->Database();
    // While the database is away, a look that logs nothing comes first; the
    // first connect failing is no different from a connection lost later.
    if (!db->Connected() || m_reportedOk == false) {
        QString why;
        if (!Reconnect(&why)) {
            PollFailed(why);
            qCDebug(lcBonomatQueue) << "poll skipped, the database does not answer";
            if (m_events.JobsAdded)
                m_events.JobsAdded();
            return;
        }
    }
    // After the look whether the folder is there: the lock file lives in it.
    if (QString why; !HoldLocalLock(&why)) {
        // Looked at again at every poll: the server that holds the folder
        // may end, and then this one takes over.
        PollFailed(why);
        if (m_events.JobsAdded)
            m_events.JobsAdded();
        return;
    }
    DeleteUndeletedRows(db);
    // LISTEN first: a job queued between the poll and a later LISTEN would
    // otherwise wait for the timer.
    OpenListener();
    TOrvanQuery query(db);
    query.setSQL(QStringLiteral("SELECT iid, priority, zeit, typ FROM %1 WHERE iid > :maxiid "
                                "ORDER BY iid")
                     .arg(QLatin1String(JobTableName)));
    query.setParam(QStringLiteral("maxiid"), m_list->MaxIid());
    bool ok = query.Open();
    qint32 found = 0;
    while (ok && !query.Eof()) {
        auto entry = std::make_unique<TPrintEntry>();
        entry->iid = query.FieldByName(QStringLiteral("iid")).AsInteger();
        entry->priority = query.FieldByName(QStringLiteral("priority")).AsInteger();
        entry->zeit = dateTimeOf(query.FieldByName(QStringLiteral("zeit")));
        if (!entry->zeit.isValid()) {
            // An invalid time sorts before every valid one and would put the
            // job ahead of the whole queue.
            entry->zeitUnreadable = true;
            entry->zeit = QDateTime::currentDateTime();
            qCWarning(lcBonomatQueue).noquote()
                << QStringLiteral("Auftrag %1: Zeit '%2' unlesbar, eingereiht als neuester")
                       .arg(entry->iid)
                       .arg(query.FieldByName(QStringLiteral("zeit")).AsString());
        }
        if (const std::optional<qint32> typ = wholeNumber(query.FieldByName(QStringLiteral("typ"))))
            entry->typ = *typ;
        else
            entry->typUnreadable = query.FieldByName(QStringLiteral("typ")).AsString();
        entry->statusText = QString::fromLatin1(StatusWaiting);
        // Printed already; only its row is left to delete.
        if (std::find(m_undeleted.begin(), m_undeleted.end(), entry->iid) == m_undeleted.end()) {
            m_list->Append(std::move(entry));
            ++found;
        }
        if (!query.Next() && !query.errorString().isEmpty())
            ok = false;
    }
    if (ok) {
        m_retry = std::chrono::milliseconds(0);
        ReportConnection(true, {});
    } else {
        // Entries appended so far stay.
        PollFailed(query.errorString());
    }
    qCDebug(lcBonomatQueue) << "poll found" << found << "jobs";
    if (m_events.JobsAdded)
        m_events.JobsAdded();
}

void TBonomatThread::DoPrint()
{
    const qint32 iid = m_current.exchange(0);
    if (iid == 0)
        return;
    TBonomatJobResult result;
    result.Iid = iid;
    if (m_list->HasSession()) {
        m_busy = true;
        result = PrintEntry(iid);
        // The texts were only needed while printing; a large job's memory
        // goes back to the system instead of staying with an idle server.
        m_list->Update(iid, [](TPrintEntry &e) {
            e.daten = QString();
            e.layout = QString();
        });
        if (m_trimAfterJob) {
            m_trimAfterJob = false;
            ::malloc_trim(0);
        }
        m_busy = false;
    } else {
        result.Outcome = TBonomatOutcome::Failed;
        result.Reason = QStringLiteral("keine Datenbankverbindung");
    }
    if (m_events.JobDone)
        m_events.JobDone(result);
}

TBonomatJobResult TBonomatThread::PrintEntry(qint32 iid)
{
    QElapsedTimer clock;
    clock.start();
    TBonomatJobResult r;
    r.Iid = iid;
    r.Shared = m_list->SharedQueue();
    const std::optional<TPrintEntry> entry = m_list->FindEntry(iid);
    if (entry)
        r.Typ = entry->typ;
    TOrvanDatabase *db = m_list->Database();

    // The claim comes before the fetch: a job whose row is gone by then was
    // printed and deleted by whoever held it.
    bool claimed = false;
    if (QString why; !ClaimJob(db, iid, &claimed, &why)) {
        r.Outcome = TBonomatOutcome::Failed;
        r.Reason = QStringLiteral("Auftrag nicht beanspruchbar: %1").arg(why);
        r.DatabaseDown = true;
        r.Milliseconds = clock.elapsed();
        return r;
    }
    if (!claimed) {
        r.Outcome = TBonomatOutcome::Claimed;
        r.Reason = QStringLiteral("in Arbeit bei einem anderen Druckserver");
        r.Milliseconds = clock.elapsed();
        return r;
    }
    // Released on every way out, and a row that stays wakes the other
    // servers; kept only while a printed job's row waits to be deleted.
    bool rowGone = false, keepClaim = false;
    const auto release = qScopeGuard([&] {
        if (!keepClaim)
            ReleaseJob(db, iid, !rowGone);
    });

    // The two large columns are read only now, once, for the job in hand,
    // and only when they are within the limit: a row of any size must not
    // decide how much memory the server takes, so their lengths come first,
    // in the same statement.
    bool found = false, fetched = false;
    QString daten, layout;
    qint32 copies = 0;
    qint64 datenLength = 0, layoutLength = 0;
    std::optional<QString> copiesUnreadable;
    const qint64 limit = m_waitPolicy.MaxJobChars;
    {
        TOrvanQuery fetch(db);
        // A job without layout or data (NULL) must still bring the other
        // text: NULL lengths count as empty.
        fetch.setSQL(QStringLiteral("SELECT copies, COALESCE(length(daten), 0) AS dlen, "
                                    "COALESCE(length(layout), 0) AS llen, "
                                    "CASE WHEN COALESCE(length(daten), 0) <= %2 AND "
                                    "COALESCE(length(layout), 0) <= %2 THEN daten END AS daten, "
                                    "CASE WHEN COALESCE(length(daten), 0) <= %2 AND "
                                    "COALESCE(length(layout), 0) <= %2 THEN layout END AS layout "
                                    "FROM %1 WHERE iid = :iid")
                         .arg(QLatin1String(JobTableName))
                         .arg(limit));
        fetch.setParam(QStringLiteral("iid"), iid);
        fetched = fetch.Open();
        if (fetched && !fetch.Eof()) {
            found = true;
            const std::optional<qint32> n =
                wholeNumber(fetch.FieldByName(QStringLiteral("copies")));
            copies = n.value_or(0);
            if (!n)
                copiesUnreadable = fetch.FieldByName(QStringLiteral("copies")).AsString();
            datenLength = fetch.FieldByName(QStringLiteral("dlen")).AsLargeInt();
            layoutLength = fetch.FieldByName(QStringLiteral("llen")).AsLargeInt();
            daten = fetch.FieldByName(QStringLiteral("daten")).AsString();
            layout = fetch.FieldByName(QStringLiteral("layout")).AsString();
        }
        if (!fetched)
            r.Reason = QStringLiteral("Auftrag nicht lesbar: %1").arg(fetch.errorString());
    }
    m_list->Update(iid, [&](TPrintEntry &e) {
        e.copies = copies;
        e.daten = daten;
        e.layout = layout;
    });
    r.Copies = copies;
    m_trimAfterJob = datenLength + layoutLength > 1024 * 1024;

    if (!fetched) {
        // Unlike a job that is gone, a job we could not read is still in the
        // table: it keeps its row and its place in the list, and is tried
        // again as when the database went away, instead of leaving the list
        // and coming back at the next poll behind newer jobs.
        r.Outcome = TBonomatOutcome::Failed;
        r.DatabaseDown = true;
        r.Milliseconds = clock.elapsed();
        return r;
    }
    // On a shared table the job is ours only now, and only now is its
    // printer known: the line that says so comes from here, not from the
    // hand-over (see StartNextJob), and not for a job whose printer is down,
    // which only waits.
    if (found && !(entry && entry->waitingSince.isValid())) {
        const std::unique_ptr<TPrintListData> parsed = ParseLayoutText(layout);
        const QString printer = parsed ? PrinterTargetOf(parsed->PrinterStream) : QString();
        if (printer.isEmpty() || !m_list->Printers().IsDown(printer))
            qCInfo(lcBonomatQueue).noquote() << QStringLiteral("Auftrag %1 wird gedruckt").arg(iid);
    }
    if (!found) {
        rowGone = true;
        r.Outcome = TBonomatOutcome::Vanished;
        r.Reason = QStringLiteral("Auftrag nicht mehr in der Tabelle");
    } else if (entry && entry->typUnreadable) {
        r.Outcome = TBonomatOutcome::Failed;
        r.Reason = QStringLiteral("Belegart '%1' ist keine Zahl").arg(*entry->typUnreadable);
    } else if (copiesUnreadable) {
        r.Outcome = TBonomatOutcome::Failed;
        r.Reason = QStringLiteral("Kopienzahl '%1' ist keine Zahl").arg(*copiesUnreadable);
    } else if (copies <= 0) {
        r.Outcome = TBonomatOutcome::Skipped;
        r.Reason = QStringLiteral("Kopienzahl %1: nicht gedruckt").arg(copies);
    } else if (datenLength > limit || layoutLength > limit) {
        const bool data = datenLength > limit;
        r.Outcome = TBonomatOutcome::Failed;
        r.Reason = QStringLiteral("%1 zu groß (%2 Zeichen, höchstens %3; Einstellung "
                                  "\"%4\" im Abschnitt \"Drucker\")")
                       .arg(data ? QStringLiteral("Druckdaten") : QStringLiteral("Layout"))
                       .arg(data ? datenLength : layoutLength)
                       .arg(limit)
                       .arg(QLatin1String(JobSizeValue));
    } else if (copies > MaxJobCopies) {
        // One row must not hold the printer, and every job behind it, for
        // days.
        r.Outcome = TBonomatOutcome::Failed;
        r.Reason =
            QStringLiteral("Kopienzahl %1 zu groß (höchstens %2)").arg(copies).arg(MaxJobCopies);
    } else {
        try {
            std::unique_ptr<TTavoPrintDaten> document = CreatePrintDaten(r.Typ);
            QString why;
            if (!document) {
                r.Outcome = TBonomatOutcome::Skipped;
                r.Reason = QStringLiteral("Belegart %1 wird nicht gedruckt").arg(r.Typ);
            } else if (const QByteArray xml = daten.toUtf8();
                       !document->LoadFromXML(xml, m_driver->Settings(), &why)) {
                r.Outcome = TBonomatOutcome::Failed;
                r.Reason = QStringLiteral("Druckdaten unlesbar: %1").arg(why);
            } else if (!LoadFirmendaten(m_driver->Firmendaten(), xml, &why)) {
                r.Outcome = TBonomatOutcome::Failed;
                r.Reason = QStringLiteral("Firmendaten unlesbar: %1").arg(why);
            } else if (const std::unique_ptr<TPrintListData> list = ParseLayoutText(layout, &why);
                       !list) {
                // The driver would find no print data and print nothing;
                // saying why belongs in the log.
                r.Outcome = TBonomatOutcome::Failed;
                r.Reason = QStringLiteral("Layout unbrauchbar: %1").arg(why);
            } else {
                // A slow printer, for tests and benchmarks: only a print
                // takes the time, not a job found gone.
                if (m_printDelay.count() > 0)
                    QThread::msleep(quint64(m_printDelay.count()));
                PrintOnItsPrinter(r, *list, std::move(document), copies);
            }
        } catch (const std::exception &e) {
            r.Outcome = TBonomatOutcome::Failed;
            r.Reason = QStringLiteral("Druck abgebrochen: %1").arg(QString::fromUtf8(e.what()));
        } catch (...) {
            r.Outcome = TBonomatOutcome::Failed;
            r.Reason = QStringLiteral("Druck abgebrochen");
        }
    }

    if (r.Outcome == TBonomatOutcome::Waiting) {
        // The row stays: the job is not broken, its printer is.
        m_list->Update(iid, [&](TPrintEntry &e) {
            if (!e.waitingSince.isValid())
                e.waitingSince = QDateTime::currentDateTime();
            e.waitProblem = r.PrinterProblem;
        });
        r.Milliseconds = clock.elapsed();
        return r;
    }

    // Deleted whatever the print did: a bad job must not come back on every
    // poll and hold up the queue. Only now, after the print, so that a
    // server killed while printing prints the job again on restart.
    // Stations writing hard can keep the table locked past the lock wait; a
    // printed job whose row stays would print again after a restart, so the
    // delete is tried again, and after that at every poll.
    if (r.Outcome == TBonomatOutcome::Printed)
        r.Host = QSysInfo::machineHostName();
    QString why;
    // A session that was cut lost the claim with it: another server may be
    // printing the job by now, and its row is that server's to delete.
    if (!StillOurs(db, iid, &why)) {
        if (!why.isEmpty()) {
            // The database does not answer: whether the claim can be had
            // again is asked at a later poll, which deletes the row then
            // instead of printing the job a second time.
            qCWarning(lcBonomatQueue).noquote() << "Auftrag" << iid << "nicht gelöscht:" << why
                                                << "- wird beim nächsten Abruf gelöscht";
            m_undeleted.push_back(iid);
            r.Milliseconds = clock.elapsed();
            return r;
        }
        qCWarning(lcBonomatQueue).noquote()
            << "Auftrag" << iid
            << "nicht gelöscht: sein Anspruch ging mit der Verbindung verloren (ein anderer "
               "Druckserver hat ihn übernommen)";
        r.Milliseconds = clock.elapsed();
        return r;
    }
    for (const int pauseMs : {0, 100, 400}) {
        if (pauseMs > 0)
            QThread::msleep(quint64(pauseMs));
        r.Deleted = DeleteJobRow(db, iid, &why);
        if (r.Deleted)
            break;
    }
    rowGone = r.Deleted;
    if (!r.Deleted) {
        qCWarning(lcBonomatQueue).noquote() << "Auftrag" << iid << "nicht gelöscht:" << why
                                            << "- wird beim nächsten Abruf gelöscht";
        m_undeleted.push_back(iid);
        keepClaim = true;
    }
    r.Milliseconds = clock.elapsed();
    return r;
}

bool TBonomatThread::StopRequested() const
{
    pollfd p{m_stopFd, POLLIN, 0};
    return isInterruptionRequested() || (m_stopFd >= 0 && ::poll(&p, 1, 0) > 0);
}

bool TBonomatThread::CountCopiesLeft(qint32 iid, qint32 left, QString *why)
{
    TOrvanQuery update(m_list->Database());
    update.setSQL(QStringLiteral("UPDATE %1 SET copies = :copies WHERE iid = :iid")
                      .arg(QLatin1String(JobTableName)));
    update.setParam(QStringLiteral("copies"), left);
    update.setParam(QStringLiteral("iid"), iid);
    if (update.ExecSQL())
        return true;
    *why = update.errorString();
    return false;
}

bool TBonomatThread::DeleteJobRow(TOrvanDatabase *db, qint32 iid, QString *why, bool *wasThere)
{
    TOrvanQuery remove(db);
    remove.setSQL(
        QStringLiteral("DELETE FROM %1 WHERE iid = :iid").arg(QLatin1String(JobTableName)));
    remove.setParam(QStringLiteral("iid"), iid);
    if (remove.ExecSQL()) {
        if (wasThere)
            *wasThere = remove.RowsAffected() != 0;
        return true;
    }
    if (why)
        *why = remove.errorString();
    return false;
}

void TBonomatThread::DeleteUndeletedRows(TOrvanDatabase *db)
{
    // The poll passes over these rows: they are printed and only have to go.
    std::erase_if(m_undeleted, [&](qint32 iid) {
        // Printed here, and still claimed unless the session was cut; a
        // server that holds it now prints it again anyway, and its row is
        // that server's to delete.
        QString why;
        if (!StillOurs(db, iid, &why))
            return why.isEmpty();
        bool wasThere = true;
        const bool deleted = DeleteJobRow(db, iid, nullptr, &wasThere);
        ReleaseJob(db, iid, false);
        if (!deleted)
            return false;
        // Gone already: another server took the job over after our session
        // was cut, printed it and deleted its row.
        if (wasThere)
            qCInfo(lcBonomatQueue).noquote() << "Auftrag" << iid << "nachträglich gelöscht";
        else
            qCDebug(lcBonomatQueue).noquote()
                << "Auftrag" << iid << "schon von einem anderen Druckserver gelöscht";
        return true;
    });
}

} // namespace orvan
