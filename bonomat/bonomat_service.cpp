#include "bonomat_service.h"

#include "bonomat_controller.h"
#include "bonomat_settings.h"
#include "service_notify.h"

#include <QCoreApplication>

#include <malloc.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace orvan {

THeadlessService::THeadlessService(TBonomatController &controller, bool untilEmpty, QObject *parent)
    : QObject(parent), m_controller(controller), m_untilEmpty(untilEmpty)
{
    // The jobs themselves are logged by the controller, in every mode.
    connect(&controller, &TBonomatController::jobsAdded, this, &THeadlessService::onJobsAdded);
    connect(&controller, &TBonomatController::jobFinished, this,
            [this](const TBonomatJobResult &result) {
                if (!result.Deleted && result.Outcome != TBonomatOutcome::Vanished)
                    m_undeleted = true;
            });
    connect(&controller, &TBonomatController::jobDone, this, &THeadlessService::onJobDone);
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
    if (m_untilEmpty && m_controller.JobCount() == 0) {
        qCInfo(lcBonomat) << "Warteschlange leer";
        m_controller.RequestStop();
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
        NotifyServiceManager("STOPPING=1");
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
        // The LSB's "not configured": the unit does not restart on it, since
        // no restart stores a connection.
        return 6;
    }
    if (!controller.Start())
        return 1;
    qCInfo(lcBonomat).noquote() << "gestartet, Datenbank" << stored->Database.Location();
    controller.Connect(stored->Database);
    // Ready once the queue runs: a database that is not up yet is reached
    // later, and the jobs wait in it meanwhile.
    NotifyServiceManager("READY=1");
    TServiceWatchdog watchdog;
    return app.exec();
}

void KeepSecretsOutOfCoreDumps()
{
    if (qEnvironmentVariableIntValue("ORVAN_CORE_DUMPS") == 1)
        return;
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

void KeepPrintMemory()
{
    // Blocks up to 4 MB come from the heap, and up to 32 MB of freed memory
    // stays with the process instead of going back after every job.
    ::mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
}

} // namespace orvan
