#include "bonomat_controller.h"

#include "bonomat_helper.h"
#include "ovgastro_print.h"

#include <QCoreApplication>
#include <QPointer>

namespace orvan {

Q_LOGGING_CATEGORY(lcBonomat, "orvan.bonomat", QtInfoMsg)

TBonomatController::TBonomatController(QObject *parent)
    : QObject(parent), m_list(std::make_unique<TBonomatDaten>())
{
    qRegisterMetaType<orvan::TBonomatJob>();
    qRegisterMetaType<orvan::TBonomatJobResult>();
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
    auto thread = std::make_unique<TBonomatThread>(m_list.get(), std::move(events), m_interval);
    if (!thread->Init()) {
        m_error = thread->ErrorString();
        qCCritical(lcBonomat).noquote() << "Abfrage-Thread nicht gestartet:" << m_error;
        return false;
    }
    m_thread = thread.release();
    connect(m_thread, &QThread::finished, this, &TBonomatController::onThreadEnded);
    m_stopping = false;
    m_thread->start();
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
    Q_EMIT jobsAdded();
    StartNextJob();
}

void TBonomatController::onJobDone(const TBonomatJobResult &result)
{
    if (!result.Reason.isEmpty()) {
        m_list->Update(result.Iid, [&](TPrintEntry &e) {
            e.statusText = result.Reason;
            e.progress = 0;
        });
        Q_EMIT jobStatusChanged(result.Iid);
    }
    Q_EMIT jobFinished(result);
    m_list->Remove(result.Iid);
    if (m_handedIid == result.Iid)
        m_handedIid = 0;
    Q_EMIT jobDone(result.Iid);
    StartNextJob();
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
    if (!m_thread || m_stopping || m_handedIid != 0 || m_thread->Busy() || !m_list->HasSession())
        return;
    const qint32 iid = m_list->NextWaiting();
    if (iid == 0)
        return;
    m_list->Update(iid, [](TPrintEntry &e) {
        e.state = 1;
        e.statusText = QString::fromLatin1(StatusPrinting);
        e.progress = 0;
    });
    m_handedIid = iid;
    Q_EMIT jobStatusChanged(iid);
    m_thread->SetCurrent(iid);
    m_thread->RequestPrint();
}

} // namespace orvan
