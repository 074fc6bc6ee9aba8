#include "ringscan_service.h"

#include "cp_hand.h"
#include "orvan_tapi_mon.h"
#include "process_tools.h"
#include "ringscan_controller.h"
#include "ringscan_texts.h"
#include "service_notify.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace orvan {

namespace {

// Which source listens, for whoever reads the log after a start.
void logSources(const TRingscanController &controller)
{
    const TRingscanSettings &s = controller.Settings();
    QString capi;
    if (!s.UseCapi)
        capi = QStringLiteral("ausgeschaltet");
    else if (controller.CapiRunning())
        capi = QStringLiteral("überwacht Controller 1");
    else if (!controller.CapiErrorText().isEmpty())
        capi = controller.CapiErrorText();
    else
        capi = QStringLiteral("nicht verfügbar");
    QString line;
    if (!controller.TapiAvailable()) {
        line = QStringLiteral("keine Router und keine Modems");
    } else if (!s.UseTapi) {
        line = QStringLiteral("ausgeschaltet");
    } else {
        const TOrvanTapiMon *tapi = controller.TapiMonitor();
        QString name = QStringLiteral("Gerät %1").arg(s.TapiDeviceID);
        for (int i = 0; i < tapi->DeviceCount(); ++i) {
            if (tapi->DeviceID(i) == s.TapiDeviceID)
                name = tapi->DeviceName(i);
        }
        // The line error names its step after a CR, for a message box; the
        // log keeps one line.
        line = controller.TapiRunning()
                   ? name
                   : name + QStringLiteral(": ") +
                         QString(controller.TapiErrorText()).replace(u'\r', u' ');
    }
    qCInfo(lcRingscan).noquote() << "CAPI:" << capi << "- Leitung:" << line;
    if (!(controller.CapiRunning() || controller.TapiRunning()))
        qCWarning(lcRingscan) << "keine Anrufquelle läuft: es werden keine Anrufe gemeldet";
}

} // namespace

int RunHeadless(QCoreApplication &app, TRingscanController &controller)
{
    TStopSignals stopSignals;
    QObject::connect(&stopSignals, &TStopSignals::stopRequested, &app, [](int n) {
        qCInfo(lcRingscan).noquote() << QStringLiteral("Signal %1: beende").arg(n);
        NotifyServiceManager("STOPPING=1");
        QCoreApplication::quit();
    });
    // A wait for a silent CAPI server ends as soon as a stop is asked for.
    SetCapiStopDescriptor(stopSignals.Descriptor());
    // Without a window there is no CAPI page to fill: a switched-off CAPI
    // is not touched at all.
    controller.SetProbeSwitchedOffCapi(false);
    if (!controller.Start()) {
        qCCritical(lcRingscan).noquote()
            << "der UDP-Sender öffnet nicht:" << controller.SenderError();
        return 1;
    }
    qCInfo(lcRingscan).noquote() << QStringLiteral("gestartet: Anrufe gehen an %1, Überwachung "
                                                   "beginnt in %2 s")
                                        .arg(controller.Destination())
                                        .arg(controller.StartDelayMs() / 1000);
    QTimer::singleShot(controller.StartDelayMs(), &controller, [&controller] {
        controller.InitMonitors();
        const QString message = controller.StartMonitors(true, true);
        if (message.isEmpty())
            qCInfo(lcRingscan).noquote() << texts::CaptionActive;
        else
            qCWarning(lcRingscan).noquote()
                << texts::CaptionInactive << "-" << QString(message).replace(u'\r', u' ');
        logSources(controller);
    });
    // Ready once the sender is open: the sources that are not there yet are
    // reached later by themselves. A hung event loop misses the watchdog's
    // keep-alive and the unit restarts the service.
    NotifyServiceManager("READY=1");
    TServiceWatchdog watchdog;
    const int code = app.exec();
    controller.Shutdown();
    SetCapiStopDescriptor(-1);
    qCInfo(lcRingscan) << "beendet";
    return code;
}

int RunTestCall(TRingscanController &controller)
{
    if (!controller.Start(false)) {
        std::fprintf(stderr,
                     "ringscan: Testanruf nicht gesendet: der UDP-Sender öffnet nicht (%s)\n",
                     qPrintable(controller.SenderError()));
        return 1;
    }
    const std::optional<TCallerItem> item = controller.TestCall();
    if (!item || !item->Sent) {
        const QString why = item && item->Lookup.isEmpty()
                                ? QStringLiteral("die Vorwahlen lassen von %1 keine Ziffer übrig")
                                      .arg(QString::fromLatin1(TRingscanController::TestCalling))
                                : controller.SenderError();
        std::fprintf(stderr, "ringscan: Testanruf an %s nicht gesendet: %s\n",
                     qPrintable(controller.Destination()), qPrintable(why));
        return 1;
    }
    std::printf("Testanruf gesendet an %s:\n%s\n", qPrintable(controller.Destination()),
                controller.LastMessage().constData());
    return 0;
}

} // namespace orvan
