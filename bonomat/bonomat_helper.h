#pragma once

// The job queue of the print server: the list of jobs not yet finished, and
// the polling thread that finds new rows in tblbonomatdata, prints the job it
// is handed and deletes its row.
//
// Two threads meet here. The window (or the headless controller) reads the
// list, decides which job is next and hands it over; the polling thread
// appends entries and prints. Every access to the entry array and to an
// entry's fields holds the list's one lock. The thread talks to its owner
// only through TBonomatThreadEvents (called in the thread; the owner queues
// them into its own); the owner talks to the thread only through the
// handles of its wait set.

#include "bonomat_job.h"
#include "bonomat_printers.h"
#include "db_settings.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvan {

Q_DECLARE_LOGGING_CATEGORY(lcBonomatQueue)

class TOrvanSession;
class TOrvanDatabase;
class TPrintData;
class TPrintListData;
class TTavoPrint;
class TTavoPrintDaten;

// The messages of the thread, as the window once received them.
inline constexpr int WM_USER = 0x0400;
inline constexpr int WM_JOBS_ADDED = WM_USER + 1; // after every poll
inline constexpr int WM_JOB_DONE = WM_USER + 2;   // after every print step, with the iid
inline constexpr int WM_CONNECT_DB = WM_USER + 100;

// The most copies a job may ask for, as many as a printer file may.
inline constexpr qint32 MaxJobCopies = 999;
// The limit of a job's print data and of its layout text, in millions of
// characters (the value "Auftragsgrenze" of the section "Drucker").
inline constexpr qint32 DefaultMaxJobMegabytes = 4;
inline constexpr char JobSizeValue[] = "Auftragsgrenze";

// The status texts of an entry while it is in the list.
inline constexpr char StatusWaiting[] = "waiting...";
inline constexpr char StatusPrinting[] = "printing...";

// One queued job in memory: created by a poll, owned by the list.
struct TPrintEntry
{
    qint32 iid = 0;
    qint32 priority = 0;
    QDateTime zeit;
    // The row's zeit could not be read; zeit is then the time the poll found
    // the job, so that it waits behind the jobs queued before it.
    bool zeitUnreadable = false;
    qint32 typ = 0;
    // The row's typ as written when it is not a whole number: a bad job.
    std::optional<QString> typUnreadable;
    // Filled just before printing.
    qint32 copies = 0;
    QString daten;
    QString layout;
    // 0 waiting, 1 handed to the thread.
    qint32 state = 0;
    QString statusText;
    qint32 progress = 0;
    // Known after the first try: the printer (printerTarget()), and while
    // the job waits for it, why and since when.
    QString target;
    QString waitProblem;
    QDateTime waitingSince;
    // A printer file that replaces the job's own (the fallback printer of a
    // job that waited too long).
    std::optional<QByteArray> printerOverride;
    // Another print server held the job at the last try: passed over until then.
    std::chrono::steady_clock::time_point claimedElsewhereUntil{};
};

// The entries and the connection that window and thread share.
//
// The connection's session and database belong to the polling thread (Qt SQL
// connections live in the thread that opened them): Connect only records the
// settings and signals the thread, which drops the old connection between two
// steps and opens the new one. So a reconnection can never pull the
// connection from under a running poll or print step.
class TBonomatDaten
{
public:
    TBonomatDaten();
    // Connect(std::nullopt) first.
    ~TBonomatDaten();
    TBonomatDaten(const TBonomatDaten &) = delete;
    TBonomatDaten &operator=(const TBonomatDaten &) = delete;

    qint32 Count() const;
    // Copies taken under the lock; std::nullopt when there is no such entry.
    std::optional<TPrintEntry> GetEntry(qint32 index) const;
    std::optional<TPrintEntry> FindEntry(qint32 iid) const;
    // The highest iid among the entries, 0 for an empty list.
    qint32 MaxIid() const;
    void Append(std::unique_ptr<TPrintEntry> entry);
    // Removes (and frees) the first entry with that iid; false when none.
    bool Remove(qint32 iid);
    // Runs change on the entry with that iid under the lock; false when none.
    bool Update(qint32 iid, const std::function<void(TPrintEntry &)> &change);
    // The iid of the first waiting entry in printing order: priority
    // ascending, then zeit ascending, then list order; 0 when none waits.
    // Entries whose printer is down are passed over until its next try.
    qint32 NextWaiting() const;
    // Whether an entry waits for a printer that is down.
    bool AnyBlocked() const;
    // How long a job may wait for its printer (zero: for ever). A job past
    // it is handed over at once, whenever its printer's next try would be,
    // so that it goes to the fallback printer on time.
    void SetGiveUpAfter(std::chrono::seconds limit);
    // When the first waiting job reaches that limit; none without one.
    std::optional<QDateTime> NextGiveUp() const;
    // Whether an entry waits because another print server held it.
    bool AnyClaimedElsewhere() const;
    // How many entries go to that printer (printerTarget()).
    qint32 CountFor(const QString &target) const;
    TBonomatPrinters &Printers() { return m_printers; }
    const TBonomatPrinters &Printers() const { return m_printers; }

    // Records the settings (std::nullopt: release) for the thread and signals
    // its connect handle, then its wake handle. Without a thread the
    // connection is changed at once, in the calling thread.
    void Connect(const std::optional<TDatabaseSettings> &settings);
    // Whether a connection was made from settings (whether or not the
    // database answered). Polls and prints need one.
    bool HasSession() const { return m_hasSession.load(); }
    // Whether other servers may print from the same table (a database
    // server): then most jobs that vanish were printed by one of them.
    bool SharedQueue() const { return m_sharedQueue.load(); }
    TOrvanSession *Session() const { return m_session.get(); }
    TOrvanDatabase *Database() const { return m_database.get(); }

    // The list-data handler of the print driver: the layout text of the
    // entry whose iid is listId, as print data; nullptr for no entry or a
    // text that is not a job layout.
    std::unique_ptr<TPrintData> GetListData(qint32 listId) const;

private:
    friend class TBonomatThread;

    // Thread side of Connect: takes the recorded settings, if any.
    bool TakePendingConnection(std::optional<TDatabaseSettings> &settings);
    // Drops the connection and, with settings, opens the new one. In the
    // thread that will use it.
    void ApplyConnection(const std::optional<TDatabaseSettings> &settings);
    // Gives the print driver the connection: catalogue tables, document
    // kinds, the layouts of the jobs. Again after every reconnection.
    void AttachDriver();
    void ReleaseConnection();

    mutable QMutex m_lock; // the entries and every field of them
    std::vector<std::unique_ptr<TPrintEntry>> m_entries;
    std::chrono::seconds m_giveUpAfter{0};
    TBonomatPrinters m_printers;

    QMutex m_pendingLock;
    bool m_pendingSet = false;
    std::optional<TDatabaseSettings> m_pending;

    std::unique_ptr<TOrvanSession> m_session;
    std::unique_ptr<TOrvanDatabase> m_database;
    std::atomic<bool> m_hasSession{false};
    std::atomic<bool> m_sharedQueue{false};

    // Set by the thread while it lives; the list only signals them.
    std::atomic<int> m_wakeEvent{-1};
    std::atomic<int> m_connectEvent{-1};
    TTavoPrint *m_driver = nullptr;
};

// What the polling thread reports, called in the polling thread. An owner
// with an event loop queues each call into its own thread.
struct TBonomatThreadEvents
{
    // WM_JOBS_ADDED: after every poll, also one that found nothing or failed.
    std::function<void()> JobsAdded;
    // WM_JOB_DONE: after every print step, with how it went.
    std::function<void(const TBonomatJobResult &result)> JobDone;
    // The percentage of the records printed so far, while printing.
    std::function<void(qint32 iid, qint32 percent)> Progress;
    // After a connection was made or lost, and when polls start to fail or
    // work again: whether the database answers, and why not.
    std::function<void(bool ok, const QString &error)> ConnectionState;
    // A printer went down (once per outage) or is back.
    std::function<void(const QString &printer, bool down, const QString &problem)> PrinterState;
};

// What happens to a job whose printer stays down: after GiveUpAfter (zero:
// never) it is printed on the fallback printer file when one is given, else
// deleted with a log line.
struct TPrinterWaitPolicy
{
    std::chrono::seconds GiveUpAfter{0};
    QString FallbackFile; // for the log
    QByteArray Fallback;  // the printer file's bytes
    // The folders below which file targets may write (see
    // OutputTargetAllowed); empty: the defaults.
    QStringList OutputFolders;
    // The longest print data and layout text a job may have, in characters;
    // a longer one is the job's fault and never read.
    qint64 MaxJobChars = DefaultMaxJobMegabytes * 1024 * 1024;
};

// The polling thread. Its wait set, in priority order: the interval timer
// (a timerfd), the wake endpoint (and, on PostgreSQL, the LISTEN connection's
// socket), the connect, print and stop handles (eventfds).
//
// Timer rules: the timer is armed for one interval at the start of every
// round; a wake cancels it and polls; a connect or print request cancels it
// while the step runs and then re-arms it for the rest of the round, so a
// poll comes at least once per interval whatever the stations do (stations
// on other machines cannot reach the local wake endpoint). A poll that fails
// shortens the next round (2 s, doubling up to the interval), so that a
// database that went away, or never answered since the connect, is found
// again soon; until it answers, a poll only looks whether it is back.
class TBonomatThread : public QThread
{
    Q_OBJECT
public:
    TBonomatThread(TBonomatDaten *list, TBonomatThreadEvents events,
                   std::chrono::milliseconds interval = std::chrono::minutes(2),
                   QObject *parent = nullptr);
    // Stops and waits for the body, closes the handles and clears the list's
    // references to them.
    ~TBonomatThread() override;

    // Makes the wait set and binds the wake endpoint (its name from
    // WakeEndpointName() unless given). False with ErrorString() when the
    // timer or an event cannot be made; a wake endpoint held by another
    // process is only logged (the timer and NOTIFY still wake the thread).
    bool Init(const QString &wakeEndpoint = {});
    QString ErrorString() const { return m_error; }
    bool WakeEndpointBound() const { return m_wakeFd >= 0; }

    void RequestStop();
    // The caller sets Current first.
    void RequestPrint();
    // What a station's wake does: a poll at once.
    void RequestPoll();

    void SetCurrent(qint32 iid) { m_current.store(iid); }
    qint32 Current() const { return m_current.load(); }
    bool Busy() const { return m_busy.load(); }

    // Tests: slows every print step down by this long, between the fetch and
    // the print, so that a test can kill the process in the middle.
    void SetPrintDelay(std::chrono::milliseconds delay) { m_printDelay = delay; }
    // Before Start().
    void SetWaitPolicy(TPrinterWaitPolicy policy) { m_waitPolicy = std::move(policy); }

protected:
    void run() override;

private:
    struct Listener;

    void DoPoll();
    void DoPrint();
    void DoConnect();
    // After the database failed: true when it answers again (opened anew
    // where needed), else false with why. Logs nothing either way.
    bool Reconnect(QString *why);
    // A poll that did not reach the database: sooner retries, one log line.
    void PollFailed(const QString &why);
    TBonomatJobResult PrintEntry(qint32 iid);
    // Prints the job unless its printer is down and not due; a failure of
    // the printer leaves r Waiting and marks the printer down.
    void PrintOnItsPrinter(TBonomatJobResult &r, const TPrintListData &list,
                           std::unique_ptr<TTavoPrintDaten> document, qint32 copies);
    // Whether the owner asked the thread to stop (the request stays set).
    bool StopRequested() const;
    // Writes how many copies the job still owes into its row.
    bool CountCopiesLeft(qint32 iid, qint32 left, QString *why);
    // *wasThere: whether the row was still there to delete.
    static bool DeleteJobRow(TOrvanDatabase *db, qint32 iid, QString *why,
                             bool *wasThere = nullptr);
    // Server databases only (true elsewhere). The claim of a job: held by
    // this session from before the fetch until after the delete, so that
    // several print servers on one queue print each job once. *claimed is
    // false when another session holds it; false on a failed statement.
    static bool ClaimJob(TOrvanDatabase *db, qint32 iid, bool *claimed, QString *why);
    // Whether the claim is still ours; if the session was cut and mended
    // since, claims it anew, which fails while another server has the job.
    static bool StillOurs(TOrvanDatabase *db, qint32 iid, QString *why);
    // Releases the claim; wake: tells the other servers that the job is
    // free again (its row stays).
    static void ReleaseJob(TOrvanDatabase *db, qint32 iid, bool wake);
    // Local databases: one print server per database file, whichever user
    // runs it. False with a German reason when another holds the folder.
    bool HoldLocalLock(QString *why);
    void DropLocalLock();
    void DeleteUndeletedRows(TOrvanDatabase *db);
    void ArmTimer(std::chrono::steady_clock::time_point due);
    void CancelTimer();
    void ReportConnection(bool ok, const QString &error);
    void OpenListener();
    void CloseListener();

    TBonomatDaten *m_list;
    TBonomatThreadEvents m_events;
    std::chrono::milliseconds m_interval;
    std::chrono::milliseconds m_retry{0};
    std::chrono::steady_clock::time_point m_due;
    std::chrono::milliseconds m_printDelay{0};
    // Printed jobs whose rows could not be deleted yet.
    std::vector<qint32> m_undeleted;

    int m_timerFd = -1;
    int m_wakeFd = -1;
    int m_pollFd = -1; // our own wakes: Connect, RequestPoll
    int m_connectFd = -1;
    int m_printFd = -1;
    int m_stopFd = -1;
    int m_localLockFd = -1;
    std::unique_ptr<Listener> m_listener;

    TDatabaseSettings m_connection; // for the LISTEN connection
    std::unique_ptr<TTavoPrint> m_driver;
    TPrinterWaitPolicy m_waitPolicy;
    // What the print in hand wrote, and how far it got; whether its printer
    // failed it (rather than the job itself), and why.
    bool m_printerFault = false;
    QString m_printerProblem;
    qint32 m_pages = 0;
    QStringList m_files;
    qint32 m_records = 0;
    // The job in hand: its copies, and how many of them are out.
    qint32 m_printing = 0;
    bool m_trimAfterJob = false;
    qint32 m_copiesWanted = 0;
    qint32 m_copiesPrinted = 0;
    bool m_copiesStopped = false; // a stop ended the job between two copies
    qint32 m_percent = -1;
    QElapsedTimer m_progressClock;
    static constexpr qint64 ProgressIntervalMs = 100;
    std::atomic<qint32> m_current{0};
    std::atomic<bool> m_busy{false};
    // The last state reported, so that a failing poll is logged once.
    std::optional<bool> m_reportedOk;
    bool m_listenerWarned = false;
    // Why the wake endpoint could not be bound, until it has been logged.
    std::optional<QString> m_wakeUnbound;
    QString m_error;
};

} // namespace orvan
