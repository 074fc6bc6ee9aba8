#include "bonomat_service.h"

#include "bonomat_controller.h"
#include "bonomat_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace orvan {

namespace {

int g_signalFds[2] = {-1, -1};

extern "C" void onStopSignal(int number)
{
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // Nothing else is safe in a signal handler; a full pipe already holds a
    // stop request.
    [[maybe_unused]] const ssize_t n = ::write(g_signalFds[0], &byte, 1);
    errno = saved;
}

QString pagesText(qint32 pages)
{
    return pages == 1 ? QStringLiteral("1 Seite") : QStringLiteral("%1 Seiten").arg(pages);
}

QString copiesText(qint32 copies)
{
    return copies == 1 ? QStringLiteral("1 Kopie") : QStringLiteral("%1 Kopien").arg(copies);
}

QString kindText(const QString &name, qint32 typ)
{
    return name.isEmpty() ? QStringLiteral("Belegart %1").arg(typ)
                          : QStringLiteral("%1 (Belegart %2)").arg(name).arg(typ);
}

} // namespace

// ---------------------------------------------------------------------------

TSingleInstance::TSingleInstance() = default;

QString TSingleInstance::FileName() const
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir + u'/' + QLatin1String(BonomatTitle) + QStringLiteral(".lock");
}

bool TSingleInstance::TryLock()
{
    m_lock = std::make_unique<QLockFile>(FileName());
    // Only a dead owner makes a lock stale, never its age: a print server
    // runs for months.
    m_lock->setStaleLockTime(0);
    return m_lock->tryLock(0);
}

// ---------------------------------------------------------------------------

TStopSignals::TStopSignals(QObject *parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalFds) != 0)
        return;
    m_notifier = new QSocketNotifier(g_signalFds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TStopSignals::readSignal);
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(number, &action, nullptr);
}

TStopSignals::~TStopSignals()
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    for (int number : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(number, &action, nullptr);
    for (int &fd : g_signalFds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void TStopSignals::readSignal()
{
    unsigned char byte = 0;
    while (::read(g_signalFds[1], &byte, 1) == 1)
        Q_EMIT stopRequested(byte);
}

// ---------------------------------------------------------------------------

THeadlessService::THeadlessService(TBonomatController &controller, bool untilEmpty, QObject *parent)
    : QObject(parent), m_controller(controller), m_untilEmpty(untilEmpty)
{
    connect(&controller, &TBonomatController::jobsAdded, this, &THeadlessService::onJobsAdded);
    connect(&controller, &TBonomatController::jobFinished, this, &THeadlessService::onJobFinished);
    connect(&controller, &TBonomatController::jobDone, this, [this](qint32 iid) {
        m_known.remove(iid);
        onJobDone();
    });
    connect(&controller, &TBonomatController::jobStatusChanged, this, [this](qint32 iid) {
        // Handed over: the progress updates that follow are not worth a line.
        if (iid == m_started)
            return;
        const std::optional<TBonomatJob> job = m_controller.FindJob(iid);
        if (job && job->State == 1) {
            m_started = iid;
            qCInfo(lcBonomat).noquote() << QStringLiteral("Auftrag %1 wird gedruckt").arg(iid);
        }
    });
    connect(&controller, &TBonomatController::connectionChanged, this, [this] {
        if (m_controller.ConnectionState() == TBonomatConnectionState::Failed)
            qCWarning(lcBonomat).noquote() << "Datenbank" << m_controller.ConnectionText()
                                           << "nicht erreichbar:" << m_controller.ConnectionError();
        else if (m_controller.ConnectionState() == TBonomatConnectionState::Connected)
            qCInfo(lcBonomat).noquote() << "verbunden mit" << m_controller.ConnectionText();
    });
}

void THeadlessService::onJobsAdded()
{
    const QLocale german(QLocale::German, QLocale::Germany);
    for (const TBonomatJob &job : m_controller.Jobs()) {
        if (m_known.contains(job.Iid))
            continue;
        m_known.insert(job.Iid);
        qCInfo(lcBonomat).noquote()
            << QStringLiteral("Auftrag %1 eingereiht: %2, Priorität %3, %4")
                   .arg(job.Iid)
                   .arg(kindText(job.KindName, job.Typ))
                   .arg(job.Priority)
                   .arg(job.ZeitUnknown
                            ? QStringLiteral("Zeit unlesbar")
                            : german.toString(job.Zeit, QStringLiteral("dd.MM.yyyy HH:mm:ss")));
    }
    if (m_untilEmpty && m_controller.JobCount() == 0) {
        qCInfo(lcBonomat) << "Warteschlange leer";
        m_controller.RequestStop();
    }
}

void THeadlessService::onJobFinished(const TBonomatJobResult &result)
{
    const std::optional<TBonomatJob> job = m_controller.FindJob(result.Iid);
    const QString kind = kindText(job ? job->KindName : QString(), result.Typ);
    switch (result.Outcome) {
    case TBonomatOutcome::Printed: {
        QString line = QStringLiteral("Auftrag %1 gedruckt: %2, %3, %4, %5 ms")
                           .arg(result.Iid)
                           .arg(kind, copiesText(result.Copies), pagesText(result.Pages))
                           .arg(result.Milliseconds);
        if (!result.Files.isEmpty())
            line += QStringLiteral(" -> ") + result.Files.join(QStringLiteral(", "));
        qCInfo(lcBonomat).noquote() << line;
        for (const QString &w : result.Warnings)
            qCInfo(lcBonomat).noquote()
                << QStringLiteral("Auftrag %1 Hinweis: %2").arg(result.Iid).arg(w);
        break;
    }
    case TBonomatOutcome::Skipped:
    case TBonomatOutcome::Vanished:
        qCInfo(lcBonomat).noquote() << QStringLiteral("Auftrag %1 übersprungen: %2, %3")
                                           .arg(result.Iid)
                                           .arg(kind, result.Reason);
        break;
    case TBonomatOutcome::Failed:
        qCWarning(lcBonomat).noquote() << QStringLiteral("Auftrag %1 nicht gedruckt: %2, %3")
                                              .arg(result.Iid)
                                              .arg(kind, result.Reason);
        break;
    }
    if (result.Deleted) {
        qCInfo(lcBonomat).noquote() << QStringLiteral("Auftrag %1 gelöscht").arg(result.Iid);
    } else if (result.Outcome != TBonomatOutcome::Vanished) {
        m_undeleted = true;
        qCWarning(lcBonomat).noquote()
            << QStringLiteral("Auftrag %1 bleibt in der Tabelle").arg(result.Iid);
    }
}

void THeadlessService::onJobDone()
{
    if (!m_untilEmpty || m_controller.JobCount() != 0)
        return;
    // The table may have filled while the list emptied: look again, and end
    // only when a poll finds nothing.
    if (m_undeleted) {
        qCInfo(lcBonomat) << "Warteschlange abgearbeitet";
        m_controller.RequestStop();
        return;
    }
    m_controller.RequestPoll();
}

// ---------------------------------------------------------------------------

int RunHeadless(QCoreApplication &app, TBonomatController &controller, bool untilEmpty)
{
    TStopSignals stopSignals;
    THeadlessService service(controller, untilEmpty);
    QObject::connect(&stopSignals, &TStopSignals::stopRequested, &controller, [&controller](int n) {
        qCInfo(lcBonomat).noquote()
            << QStringLiteral("Signal %1: beende nach dem laufenden Auftrag").arg(n);
        controller.RequestStop();
    });
    QObject::connect(&controller, &TBonomatController::stopped, &app, [] {
        qCInfo(lcBonomat) << "beendet";
        QCoreApplication::quit();
    });

    QString why;
    const std::optional<TBonomatSettings> stored = controller.LoadStoredConnection(&why);
    if (!stored) {
        qCCritical(lcBonomat).noquote() << why;
        return 1;
    }
    if (!stored->Database.Remote && stored->Database.DataFolder.isEmpty()) {
        qCCritical(lcBonomat).noquote()
            << "keine Datenbank eingestellt; 'bonomat --database local:VERZEICHNIS' oder "
               "'bonomat --database server:RECHNER:PORT/NAME --user NAME' speichert eine";
        return 1;
    }
    if (!controller.Start())
        return 1;
    qCInfo(lcBonomat).noquote() << "gestartet, Datenbank" << stored->Database.Location();
    controller.Connect(stored->Database);
    return app.exec();
}

void KeepPrintMemory()
{
    // Blocks up to 4 MB come from the heap, and up to 32 MB of freed memory
    // stays with the process instead of going back after every job.
    ::mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
}

} // namespace orvan
