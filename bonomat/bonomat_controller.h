#pragma once

// The queue of bonomat as one object: the job list, the polling thread that
// fills it and prints its entries, the hand-over of one job at a time, and
// the connection both use. The tray window shows it, the headless service
// runs it without windows; neither holds any logic of the queue. Every job
// is logged here (category orvan.bonomat: queued, handed over, its outcome,
// its row deleted or kept), so the journal is the same in both modes.
//
// Thread: create and use the controller in the main thread. Signals are
// emitted there, in this order for one job: jobsAdded() (the entry is in the
// list), jobStatusChanged(iid) (handed to the thread, later its progress),
// jobFinished(result), jobDone(iid) (the entry has left the list).

#include "bonomat_job.h"
#include "bonomat_printers.h"
#include "bonomat_settings.h"

#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>

namespace orvan {

Q_DECLARE_LOGGING_CATEGORY(lcBonomat)

class TBonomatDaten;
class TBonomatThread;
struct TPrinterWaitPolicy;

// What happens to jobs whose printer stays down (user settings "Orvan
// Bonomat", section "Drucker": "Wartezeit" in minutes, 0 or missing: wait for
// ever; "Ersatzdrucker": the path of a printer file to print them on after
// that; without it they are deleted with a log line).
TPrinterWaitPolicy LoadPrinterWaitPolicy(QString *warning = nullptr);

// Where the controller stands with its database.
enum class TBonomatConnectionState {
    None,      // no settings yet, or released
    Connected, // the thread holds an open connection
    Failed,    // settings given, but the database cannot be reached (ConnectionError())
};

class TBonomatController : public QObject
{
    Q_OBJECT
public:
    // The interval of the fallback poll: every job is polled within it, even
    // from stations that never pulse the wake endpoint.
    static constexpr std::chrono::milliseconds DefaultPollInterval{120000};

    explicit TBonomatController(QObject *parent = nullptr);
    // Stops the thread (after the job in hand) and releases the connection.
    ~TBonomatController() override;

    // Starts the polling thread. False (with ErrorString()) when its wait set
    // cannot be made; the program may go on without a poller.
    bool Start();
    // Asks the thread to stop after the job in hand and waits until it has
    // ended; emits stopped(). Safe to call twice.
    void Stop();
    // Asks the thread to stop and returns at once; stopped() follows.
    void RequestStop();
    bool Running() const;
    QString ErrorString() const { return m_error; }

    // Hands the settings to the thread, which drops its connection between
    // two jobs, opens the new one and polls. std::nullopt only releases.
    // Before Start() the settings are kept and opened when the thread starts.
    void Connect(const std::optional<TDatabaseSettings> &settings);
    // LoadSettings, then Connect with the record. False when the stored value
    // cannot be read: the controller stays unconnected and *error says why.
    bool ConnectStored(QString *error = nullptr);
    // The stored record (see bonomat_settings.h); the window edits it.
    // *readable: what could be read of it even when it is unreadable as a whole.
    std::optional<TBonomatSettings>
    LoadStoredConnection(QString *error = nullptr, TBonomatSettings *readable = nullptr) const;
    // Stores the record and connects with it.
    bool SaveStoredConnection(const TBonomatSettings &settings, QString *error = nullptr);

    // The settings given last (none before the first Connect). The password
    // is part of it: show Location() and UserName, never the password.
    std::optional<TDatabaseSettings> Connection() const;
    // For a status line: "local:/srv/kasse", "server:kasse:5432/shop (kellner)"
    // or "keine Datenbank".
    QString ConnectionText() const;
    TBonomatConnectionState ConnectionState() const;
    // German, empty unless ConnectionState() is Failed.
    QString ConnectionError() const;

    // The job list, in list order (the order the polls found the jobs).
    qint32 JobCount() const;
    std::optional<TBonomatJob> JobAt(qint32 index) const;
    std::optional<TBonomatJob> FindJob(qint32 iid) const;
    QList<TBonomatJob> Jobs() const;
    // The iid handed to the thread and not yet answered; 0 when none.
    qint32 CurrentJob() const { return m_handedIid; }

    // Pulses the thread's wake handle: it polls at once.
    void RequestPoll();

    // The printers that jobs wait for, longest first; and how many jobs wait
    // for each.
    QList<TPrinterState> DownPrinters() const;
    qint32 JobsWaitingFor(const QString &printer) const;
    // Where the state of the printers is written for `orvan station status`
    // ($XDG_RUNTIME_DIR/orvan-bonomat-drucker.json).
    static QString StateFileName();

    // What to do with jobs whose printer stays down, instead of the stored
    // settings (LoadPrinterWaitPolicy). Takes effect at Start().
    void SetWaitPolicy(const TPrinterWaitPolicy &policy);

    // Tests only: a shorter fallback interval. Takes effect at Start().
    void SetPollInterval(std::chrono::milliseconds interval) { m_interval = interval; }
    std::chrono::milliseconds PollInterval() const { return m_interval; }

Q_SIGNALS:
    // After every poll, also one that found nothing: JobCount() may have grown.
    void jobsAdded();
    // The entry's state, status text or progress changed.
    void jobStatusChanged(qint32 iid);
    // A job has left the thread; its entry is still in the list (FindJob
    // gives its zeit and kind name). A job that could not be printed comes
    // with Outcome Failed and the German Reason; result.Deleted says whether
    // its row is gone or stays to be printed later.
    void jobFinished(const orvan::TBonomatJobResult &result);
    // A job came back from the thread unprinted because its printer cannot
    // print now; its entry stays in the list, waiting.
    void jobWaiting(const orvan::TBonomatJobResult &result);
    // A printer went down (once per outage) or came back.
    void printerStateChanged(const QString &printer, bool down, const QString &problem);
    // The entry of the job is gone from the list.
    void jobDone(qint32 iid);
    // Connection(), ConnectionState() or ConnectionError() changed.
    void connectionChanged();
    // The polling thread has ended.
    void stopped();

private:
    // Called in this thread by the polling thread's posted messages.
    void onJobsAdded();
    void onJobDone(const TBonomatJobResult &result);
    void onProgress(qint32 iid, qint32 percent);
    void onConnected(bool ok, const QString &error);
    void onThreadEnded();
    void onPrinterState(const QString &printer, bool down, const QString &problem);
    // Hands the next job over when a printer's retry comes due.
    void ScheduleRetry();
    void WriteStateFile() const;
    // The hand-over: the first waiting entry in priority, then zeit order,
    // unless the thread holds one already.
    void StartNextJob();
    // The "eingereiht" line of every entry that has none yet.
    void LogQueuedJobs();
    TBonomatJob snapshot(qint32 index) const;

    std::unique_ptr<TBonomatDaten> m_list;
    TBonomatThread *m_thread = nullptr;
    TPrinterWatch *m_watch = nullptr;
    std::shared_ptr<TPrinterWaitPolicy> m_waitPolicy;
    QTimer *m_retryTimer = nullptr;
    // Looks again at jobs that another server held, so that the jobs of a
    // server that died are printed here within a second.
    QTimer *m_claimTimer = nullptr;
    static constexpr std::chrono::milliseconds ClaimRetry{300};
    // A job that met a database that did not answer pauses all jobs: one
    // try after a second, then after two, up to eight, until one goes
    // through (the polls reconnect meanwhile).
    QTimer *m_databaseTimer = nullptr;
    std::chrono::milliseconds m_databaseWait{0};
    bool m_databaseWarned = false;
    std::chrono::milliseconds m_interval = DefaultPollInterval;
    std::optional<TDatabaseSettings> m_connection;
    TBonomatConnectionState m_state = TBonomatConnectionState::None;
    QString m_connectionError;
    qint32 m_handedIid = 0;
    // Entries whose "eingereiht" line is written.
    QSet<qint32> m_queuedLogged;
    QString m_error;
    bool m_stopping = false;
};

} // namespace orvan
