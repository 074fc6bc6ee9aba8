#include "bonomat_controller.h"

#include "bonomat_helper.h"
#include "bonomat_output_folders.h"
#include "orvan_registry.h"
#include "output.h"
#include "ovgastro_print.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QPointer>
#include <QSaveFile>

namespace orvan {

Q_LOGGING_CATEGORY(lcBonomat, "orvan.bonomat", QtInfoMsg)

namespace {

QString pagesText(qint32 pages)
{
    return pages == 1 ? QStringLiteral("1 Seite") : QStringLiteral("%1 Seiten").arg(pages);
}

QString copiesText(qint32 copies)
{
    return copies == 1 ? QStringLiteral("1 Kopie") : QStringLiteral("%1 Kopien").arg(copies);
}

QString kindText(qint32 typ)
{
    const QString name = TavoPrint().Kinds().KindName(typ);
    return name.isEmpty() ? QStringLiteral("Belegart %1").arg(typ)
                          : QStringLiteral("%1 (Belegart %2)").arg(name).arg(typ);
}

// The lines of one finished job. The shop reads them in the journal, in
// whichever mode bonomat runs; scripts grep "Auftrag N gedruckt" and
// "Auftrag N nicht gedruckt".
void logOutcome(const TBonomatJobResult &result)
{
    const QString kind = kindText(result.Typ);
    switch (result.Outcome) {
    case TBonomatOutcome::Printed: {
        QString line = QStringLiteral("Auftrag %1 gedruckt: %2, %3, %4, %5 ms")
                           .arg(result.Iid)
                           .arg(kind, copiesText(result.Copies), pagesText(result.Pages))
                           .arg(result.Milliseconds);
        if (!result.Host.isEmpty())
            line += QStringLiteral(", gedruckt von ") + result.Host;
        if (!result.Files.isEmpty())
            line += QStringLiteral(" -> ") + result.Files.join(QStringLiteral(", "));
        qCInfo(lcBonomat).noquote() << line;
        for (const QString &w : result.Warnings)
            qCInfo(lcBonomat).noquote()
                << QStringLiteral("Auftrag %1 Hinweis: %2").arg(result.Iid).arg(w);
        break;
    }
    case TBonomatOutcome::Vanished:
        if (result.Shared) {
            // Printed and deleted by another server: its log has the job.
            qCDebug(lcBonomat).noquote()
                << QStringLiteral("Auftrag %1 von einem anderen Druckserver erledigt")
                       .arg(result.Iid);
            return;
        }
        [[fallthrough]];
    case TBonomatOutcome::Skipped:
        qCInfo(lcBonomat).noquote() << QStringLiteral("Auftrag %1 übersprungen: %2, %3")
                                           .arg(result.Iid)
                                           .arg(kind, result.Reason);
        break;
    case TBonomatOutcome::Failed:
        qCWarning(lcBonomat).noquote() << QStringLiteral("Auftrag %1 nicht gedruckt: %2, %3")
                                              .arg(result.Iid)
                                              .arg(kind, result.Reason);
        break;
    case TBonomatOutcome::Waiting:
    case TBonomatOutcome::Claimed:
        // Never here: a waiting job has not finished, and its printer's
        // outage is logged once by the polling thread.
        return;
    }
    if (result.Deleted)
        qCInfo(lcBonomat).noquote() << QStringLiteral("Auftrag %1 gelöscht").arg(result.Iid);
    else if (result.Outcome != TBonomatOutcome::Vanished)
        qCWarning(lcBonomat).noquote()
            << QStringLiteral("Auftrag %1 bleibt in der Tabelle").arg(result.Iid);
}

} // namespace

TBonomatController::TBonomatController(QObject *parent)
    : QObject(parent), m_list(std::make_unique<TBonomatDaten>())
{
    qRegisterMetaType<orvan::TBonomatJob>();
    qRegisterMetaType<orvan::TBonomatJobResult>();
    m_retryTimer = new QTimer(this);
    m_retryTimer->setSingleShot(true);
    connect(m_retryTimer, &QTimer::timeout, this, &TBonomatController::StartNextJob);
    m_claimTimer = new QTimer(this);
    m_claimTimer->setSingleShot(true);
    connect(m_claimTimer, &QTimer::timeout, this, &TBonomatController::StartNextJob);
    m_databaseTimer = new QTimer(this);
    m_databaseTimer->setSingleShot(true);
    connect(m_databaseTimer, &QTimer::timeout, this, &TBonomatController::StartNextJob);
}

TPrinterWaitPolicy LoadPrinterWaitPolicy(QString *warning)
{
    TOrvanRegistry store;
    store.SetStorage(arRegistry);
    store.SetRegRootKey(Current_User);
    store.SetRegSubKey(QString::fromLatin1(BonomatTitle));
    TPrinterWaitPolicy policy;
    const qint32 minutes =
        store.ReadSectionInteger(QStringLiteral("Drucker"), QStringLiteral("Wartezeit"), 0);
    policy.GiveUpAfter = std::chrono::minutes(std::max(0, minutes));
    policy.FallbackFile = store.ReadSectionString(QStringLiteral("Drucker"),
                                                  QStringLiteral("Ersatzdrucker"), true, {});
    const qint32 megabytes = store.ReadSectionInteger(
        QStringLiteral("Drucker"), QLatin1String(JobSizeValue), DefaultMaxJobMegabytes);
    policy.MaxJobChars = qint64(std::clamp(megabytes, 1, 1024)) * 1024 * 1024;
    policy.OutputFolders = ParseOutputFolders(store.ReadSectionString(
        QLatin1String(OutputFoldersSection), QLatin1String(OutputFoldersValue), true, {}));
    if (!policy.FallbackFile.isEmpty()) {
        QFile f(policy.FallbackFile);
        QString why;
        if (!f.open(QIODevice::ReadOnly))
            why = f.errorString();
        else if (policy.Fallback = f.readAll(); !PrinterSettings::load(policy.Fallback, &why))
            policy.Fallback.clear();
        if (!why.isEmpty() && warning)
            *warning = QStringLiteral("Ersatzdrucker %1 unbrauchbar (%2): Aufträge, die zu lange "
                                      "warten, werden gelöscht")
                           .arg(policy.FallbackFile, why);
    }
    return policy;
}

TBonomatController::~TBonomatController()
{
    Stop();
    // The thread has ended: what it left of the connection goes with the list.
    m_list.reset();
}

bool TBonomatController::Start()
{
    if (m_thread)
        return true;
    // The thread's reports come in its own thread; each is queued into this
    // one, and dropped if the controller has gone meanwhile.
    QPointer<TBonomatController> self(this);
    TBonomatThreadEvents events;
    events.JobsAdded = [self] {
        QMetaObject::invokeMethod(
            self,
            [self] {
                if (self)
                    self->onJobsAdded();
            },
            Qt::QueuedConnection);
    };
    events.JobDone = [self](const TBonomatJobResult &result) {
        QMetaObject::invokeMethod(
            self,
            [self, result] {
                if (self)
                    self->onJobDone(result);
            },
            Qt::QueuedConnection);
    };
    events.Progress = [self](qint32 iid, qint32 percent) {
        QMetaObject::invokeMethod(
            self,
            [self, iid, percent] {
                if (self)
                    self->onProgress(iid, percent);
            },
            Qt::QueuedConnection);
    };
    events.ConnectionState = [self](bool ok, const QString &error) {
        QMetaObject::invokeMethod(
            self,
            [self, ok, error] {
                if (self)
                    self->onConnected(ok, error);
            },
            Qt::QueuedConnection);
    };
    events.PrinterState = [self](const QString &printer, bool down, const QString &problem) {
        QMetaObject::invokeMethod(
            self,
            [self, printer, down, problem] {
                if (self)
                    self->onPrinterState(printer, down, problem);
            },
            Qt::QueuedConnection);
    };
    auto thread = std::make_unique<TBonomatThread>(m_list.get(), std::move(events), m_interval);
    QString warning;
    const TPrinterWaitPolicy policy =
        m_waitPolicy ? *m_waitPolicy : LoadPrinterWaitPolicy(&warning);
    // Said once, so that a shop whose PDFs are refused sees what is allowed.
    qCInfo(lcBonomat).noquote() << "Ausgabeordner für Dateien:"
                                << (policy.OutputFolders.isEmpty() ? DefaultOutputFolders()
                                                                   : policy.OutputFolders)
                                       .join(QStringLiteral(", "));
    m_list->SetGiveUpAfter(policy.GiveUpAfter);
    thread->SetWaitPolicy(policy);
    if (!warning.isEmpty())
        qCWarning(lcBonomat).noquote() << warning;
    if (!thread->Init()) {
        m_error = thread->ErrorString();
        qCCritical(lcBonomat).noquote() << "Abfrage-Thread nicht gestartet:" << m_error;
        return false;
    }
    m_thread = thread.release();
    connect(m_thread, &QThread::finished, this, &TBonomatController::onThreadEnded);
    m_stopping = false;
    m_thread->start();
    m_watch = new TPrinterWatch(&m_list->Printers(), [self](const QString &) {
        QMetaObject::invokeMethod(
            self,
            [self] {
                if (self)
                    self->StartNextJob();
            },
            Qt::QueuedConnection);
    });
    m_watch->start();
    WriteStateFile();
    // Settings given before the start: the thread opens them now, in its own
    // thread, where the connection will be used.
    if (m_connection)
        m_list->Connect(m_connection);
    return true;
}

void TBonomatController::RequestStop()
{
    if (!m_thread || m_stopping)
        return;
    m_stopping = true;
    m_thread->RequestStop();
}

void TBonomatController::Stop()
{
    if (!m_thread)
        return;
    RequestStop();
    m_thread->wait();
    // What the thread posted before it ended (the job it finished last)
    // still reaches the signals, in order, before stopped().
    QCoreApplication::sendPostedEvents(this);
    onThreadEnded();
}

bool TBonomatController::Running() const
{
    return m_thread != nullptr && !m_stopping;
}

void TBonomatController::onThreadEnded()
{
    if (!m_thread)
        return;
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    delete m_watch; // stops and waits for it
    m_watch = nullptr;
    m_retryTimer->stop();
    QFile::remove(StateFileName());
    m_handedIid = 0;
    if (m_state != TBonomatConnectionState::None) {
        m_state = TBonomatConnectionState::None;
        Q_EMIT connectionChanged();
    }
    Q_EMIT stopped();
}

void TBonomatController::Connect(const std::optional<TDatabaseSettings> &settings)
{
    m_connection = settings;
    m_connectionError.clear();
    m_state = TBonomatConnectionState::None;
    if (m_thread)
        m_list->Connect(settings);
    Q_EMIT connectionChanged();
}

bool TBonomatController::ConnectStored(QString *error)
{
    QString why;
    const std::optional<TBonomatSettings> stored = LoadSettings(&why);
    if (!stored) {
        qCWarning(lcBonomat).noquote() << why;
        if (error)
            *error = why;
        return false;
    }
    Connect(stored->Database);
    return true;
}

std::optional<TBonomatSettings>
TBonomatController::LoadStoredConnection(QString *error, TBonomatSettings *readable) const
{
    return LoadSettings(error, readable);
}

bool TBonomatController::SaveStoredConnection(const TBonomatSettings &settings, QString *error)
{
    if (!SaveSettings(settings, error))
        return false;
    Connect(settings.Database);
    return true;
}

std::optional<TDatabaseSettings> TBonomatController::Connection() const
{
    return m_connection;
}

QString TBonomatController::ConnectionText() const
{
    if (!m_connection)
        return QStringLiteral("keine Datenbank");
    if (m_connection->Remote && !m_connection->UserName.isEmpty())
        return QStringLiteral("%1 (%2)").arg(m_connection->Location(), m_connection->UserName);
    return m_connection->Location();
}

TBonomatConnectionState TBonomatController::ConnectionState() const
{
    return m_state;
}

QString TBonomatController::ConnectionError() const
{
    return m_state == TBonomatConnectionState::Failed ? m_connectionError : QString();
}

void TBonomatController::onConnected(bool ok, const QString &error)
{
    if (!m_connection)
        return;
    m_state = ok ? TBonomatConnectionState::Connected : TBonomatConnectionState::Failed;
    m_connectionError = ok ? QString() : error;
    Q_EMIT connectionChanged();
    // No hand-over from here: this report can arrive while a poll is still
    // appending rows, and the first job must be chosen from the whole poll.
    // Every poll ends with jobsAdded, which hands the next job over.
}

TBonomatJob TBonomatController::snapshot(qint32 index) const
{
    TBonomatJob job;
    const std::optional<TPrintEntry> e = m_list->GetEntry(index);
    if (!e)
        return job;
    job.Iid = e->iid;
    job.Priority = e->priority;
    job.Zeit = e->zeit;
    job.ZeitUnknown = e->zeitUnreadable;
    job.Typ = e->typ;
    job.KindName = TavoPrint().Kinds().KindName(e->typ);
    job.State = e->state;
    job.StatusText = e->statusText;
    job.Progress = e->progress;
    job.Printer = e->target;
    if (!e->target.isEmpty() && m_list->Printers().IsDown(e->target)) {
        job.WaitProblem = e->waitProblem;
        job.WaitingSince = e->waitingSince;
    }
    return job;
}

qint32 TBonomatController::JobCount() const
{
    return m_list->Count();
}

std::optional<TBonomatJob> TBonomatController::JobAt(qint32 index) const
{
    if (index < 0 || index >= m_list->Count())
        return std::nullopt;
    TBonomatJob job = snapshot(index);
    if (job.Iid == 0)
        return std::nullopt;
    return job;
}

std::optional<TBonomatJob> TBonomatController::FindJob(qint32 iid) const
{
    const qint32 n = m_list->Count();
    for (qint32 i = 0; i < n; ++i) {
        TBonomatJob job = snapshot(i);
        if (job.Iid == iid)
            return job;
    }
    return std::nullopt;
}

QList<TBonomatJob> TBonomatController::Jobs() const
{
    QList<TBonomatJob> jobs;
    const qint32 n = m_list->Count();
    for (qint32 i = 0; i < n; ++i) {
        TBonomatJob job = snapshot(i);
        if (job.Iid != 0)
            jobs.append(job);
    }
    return jobs;
}

void TBonomatController::RequestPoll()
{
    if (m_thread)
        m_thread->RequestPoll();
}

void TBonomatController::onJobsAdded()
{
    LogQueuedJobs();
    Q_EMIT jobsAdded();
    StartNextJob();
}

void TBonomatController::LogQueuedJobs()
{
    // Polls append, and an entry leaves the list and this set together: the
    // entries without their line are the last ones.
    const QLocale german(QLocale::German, QLocale::Germany);
    const qint32 n = m_list->Count();
    for (qint32 i = qint32(m_queuedLogged.size()); i < n; ++i) {
        const std::optional<TPrintEntry> e = m_list->GetEntry(i);
        if (!e || m_queuedLogged.contains(e->iid))
            continue;
        m_queuedLogged.insert(e->iid);
        qCInfo(lcBonomat).noquote()
            << QStringLiteral("Auftrag %1 eingereiht: %2, Priorität %3, %4")
                   .arg(e->iid)
                   .arg(kindText(e->typ))
                   .arg(e->priority)
                   .arg(e->zeitUnreadable
                            ? QStringLiteral("Zeit unlesbar")
                            : german.toString(e->zeit, QStringLiteral("dd.MM.yyyy HH:mm:ss")));
    }
}

void TBonomatController::onJobDone(const TBonomatJobResult &result)
{
    if (result.Outcome == TBonomatOutcome::Claimed) {
        // Another server prints it; if that server dies, the claim goes with
        // its session and the next look here takes the job over.
        m_list->Update(result.Iid, [&](TPrintEntry &e) {
            e.state = 0;
            e.statusText = result.Reason;
            e.progress = 0;
            e.claimedElsewhereUntil = std::chrono::steady_clock::now() + ClaimRetry;
        });
        if (m_handedIid == result.Iid)
            m_handedIid = 0;
        qCDebug(lcBonomat).noquote()
            << QStringLiteral("Auftrag %1: %2").arg(result.Iid).arg(result.Reason);
        Q_EMIT jobStatusChanged(result.Iid);
        if (!m_claimTimer->isActive())
            m_claimTimer->start(ClaimRetry + std::chrono::milliseconds(10));
        StartNextJob();
        return;
    }
    if (result.Outcome == TBonomatOutcome::Failed && result.DatabaseDown) {
        // Nothing was printed and the row is still there: the job keeps its
        // place instead of leaving the list with a warning of its own, as
        // every other job would a moment later.
        m_list->Update(result.Iid, [&](TPrintEntry &e) {
            e.state = 0;
            e.statusText = QStringLiteral("wartet auf die Datenbank");
            e.progress = 0;
        });
        if (m_handedIid == result.Iid)
            m_handedIid = 0;
        if (!m_databaseWarned) {
            m_databaseWarned = true;
            qCWarning(lcBonomat).noquote()
                << QStringLiteral("Aufträge warten auf die Datenbank: %1").arg(result.Reason);
        }
        m_databaseWait = m_databaseWait.count() == 0
                             ? std::chrono::milliseconds(1000)
                             : std::min(m_databaseWait * 2, std::chrono::milliseconds(8000));
        m_databaseTimer->start(m_databaseWait);
        Q_EMIT jobStatusChanged(result.Iid);
        return;
    }
    if (m_databaseWarned) {
        m_databaseWarned = false;
        qCInfo(lcBonomat).noquote() << QStringLiteral("Aufträge werden wieder gedruckt");
    }
    m_databaseWait = std::chrono::milliseconds(0);
    if (result.Outcome == TBonomatOutcome::Waiting) {
        m_list->Update(result.Iid, [&](TPrintEntry &e) {
            e.state = 0;
            e.statusText = QStringLiteral("wartet: %1").arg(result.PrinterProblem);
            e.progress = 0;
        });
        if (m_handedIid == result.Iid)
            m_handedIid = 0;
        Q_EMIT jobStatusChanged(result.Iid);
        Q_EMIT jobWaiting(result);
        StartNextJob();
        return;
    }
    if (result.Outcome == TBonomatOutcome::Printed && !result.Host.isEmpty()) {
        m_list->Update(result.Iid, [&](TPrintEntry &e) {
            e.statusText = QStringLiteral("gedruckt von %1").arg(result.Host);
            e.progress = 100;
        });
        Q_EMIT jobStatusChanged(result.Iid);
    } else if (!result.Reason.isEmpty()) {
        m_list->Update(result.Iid, [&](TPrintEntry &e) {
            e.statusText = result.Reason;
            e.progress = 0;
        });
        Q_EMIT jobStatusChanged(result.Iid);
    }
    logOutcome(result);
    Q_EMIT jobFinished(result);
    m_list->Remove(result.Iid);
    m_queuedLogged.remove(result.Iid);
    if (m_handedIid == result.Iid)
        m_handedIid = 0;
    Q_EMIT jobDone(result.Iid);
    StartNextJob();
}

void TBonomatController::SetWaitPolicy(const TPrinterWaitPolicy &policy)
{
    m_waitPolicy = std::make_shared<TPrinterWaitPolicy>(policy);
}

void TBonomatController::ScheduleRetry()
{
    if (!m_list->AnyBlocked())
        return;
    const std::optional<TBonomatPrinters::Clock::time_point> next = m_list->Printers().NextRetry();
    std::optional<qint64> waitMs;
    if (next)
        waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                     *next - TBonomatPrinters::Clock::now())
                     .count();
    // A job that reaches its limit between two tries of its printer goes to
    // the fallback printer then, not at the next try, up to a minute late.
    if (const std::optional<QDateTime> giveUp = m_list->NextGiveUp()) {
        const qint64 ms = QDateTime::currentDateTime().msecsTo(*giveUp);
        waitMs = waitMs ? std::min(*waitMs, ms) : ms;
    }
    if (!waitMs)
        return;
    m_retryTimer->start(int(std::clamp<qint64>(*waitMs + 10, 10, 24 * 3600 * 1000)));
}

void TBonomatController::onPrinterState(const QString &printer, bool down, const QString &problem)
{
    WriteStateFile();
    Q_EMIT printerStateChanged(printer, down, problem);
}

QList<TPrinterState> TBonomatController::DownPrinters() const
{
    return m_list->Printers().Down();
}

qint32 TBonomatController::JobsWaitingFor(const QString &printer) const
{
    return m_list->CountFor(printer);
}

QString TBonomatController::StateFileName()
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return folder + u"/orvan-bonomat-drucker.json";
}

// What `orvan station status` shows of the printers: only this process
// knows which are down. Replaced whole, so a reader never sees half of it.
void TBonomatController::WriteStateFile() const
{
    QJsonArray printers;
    for (const TPrinterState &p : DownPrinters()) {
        printers.append(QJsonObject{{QStringLiteral("drucker"), p.Target},
                                    {QStringLiteral("seit"), p.Since.toString(Qt::ISODate)},
                                    {QStringLiteral("problem"), p.Problem},
                                    {QStringLiteral("meldung"), p.Detail},
                                    {QStringLiteral("wartend"), JobsWaitingFor(p.Target)}});
    }
    const QJsonObject state{
        {QStringLiteral("pid"), qint64(QCoreApplication::applicationPid())},
        {QStringLiteral("stand"), QDateTime::currentDateTime().toString(Qt::ISODate)},
        {QStringLiteral("nicht_bereit"), printers}};
    QSaveFile f(StateFileName());
    if (!f.open(QIODevice::WriteOnly) || f.write(QJsonDocument(state).toJson()) < 0 || !f.commit())
        qCWarning(lcBonomat).noquote()
            << "Druckerzustand nicht gespeichert:" << StateFileName() << f.errorString();
}

void TBonomatController::onProgress(qint32 iid, qint32 percent)
{
    if (m_list->Update(iid, [percent](TPrintEntry &e) { e.progress = percent; }))
        Q_EMIT jobStatusChanged(iid);
}

void TBonomatController::StartNextJob()
{
    // One job in the thread's hands at a time: the next is handed over only
    // after the answer to the previous one has arrived here.
    if (!m_thread || m_stopping || m_handedIid != 0 || m_thread->Busy() || !m_list->HasSession() ||
        m_databaseTimer->isActive())
        return;
    const qint32 iid = m_list->NextWaiting();
    if (iid == 0) {
        ScheduleRetry();
        if (m_list->AnyClaimedElsewhere() && !m_claimTimer->isActive())
            m_claimTimer->start(ClaimRetry);
        return;
    }
    m_list->Update(iid, [](TPrintEntry &e) {
        e.state = 1;
        e.statusText = QString::fromLatin1(StatusPrinting);
        e.progress = 0;
    });
    m_handedIid = iid;
    // A poll may have appended the job after the last report of one reached
    // us: its queued line comes first all the same.
    LogQueuedJobs();
    // A job that waits for its printer is tried again and again: the log
    // hears of the outage once, from the thread, not of every try.
    const std::optional<TPrintEntry> handed = m_list->FindEntry(iid);
    if (handed && handed->waitingSince.isValid())
        qCDebug(lcBonomat).noquote() << QStringLiteral("Auftrag %1: neuer Versuch").arg(iid);
    else
        // Another server may hold it or have printed it, or its printer may
        // be down: the thread says "wird gedruckt" once it knows.
        qCDebug(lcBonomat).noquote() << QStringLiteral("Auftrag %1 wird versucht").arg(iid);
    Q_EMIT jobStatusChanged(iid);
    m_thread->SetCurrent(iid);
    m_thread->RequestPrint();
}

} // namespace orvan
