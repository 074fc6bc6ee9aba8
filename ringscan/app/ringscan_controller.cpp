/*
 * Ties together the stored settings, the CAPI monitor, the line monitor and the UDP sender of the
 * caller messages. Start loads the settings and opens the sender, InitMonitors builds the line
 * monitor and probes CAPI, and StartMonitors and StopMonitors switch the sources on and off. Calls
 * reach ProcessCall from the CAPI callback, from the line monitor's OnCall signal through
 * TapiCall, and from TestCall. The CAPI state lives in m_capiAvailable, m_capiRunning and
 * m_capiOutage plus a single-shot retry timer. Failures enter an outage through capiFailed, and
 * capiRelisten ends the outage once a registration succeeds.
 */
#include "ringscan_controller.h"

#include "cp_dll.h"
#include "cp_hand.h"
#include "cp_moni.h"
#include "orvan_tapi_mon.h"
#include "ringscan_texts.h"
#include "line_sources.h"
#include "udp_comm.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

namespace orvan {

Q_LOGGING_CATEGORY(lcRingscan, "orvan.ringscan", QtInfoMsg)

TRingscanController::TRingscanController(QObject *parent)
    : QObject(parent), m_capi(std::make_unique<TCapiMonitor>())
{
    // The item ProcessCall returns is dropped here; listeners receive it through callProcessed.
    m_capi->OnIncomingCall = [this](const QString &calling, const QString &called, uint16_t cip,
                                    const QString &cipText) {
        ProcessCall(calling, called, cip, cipText, CallSourceCapi);
    };
    // The port lambda reads m_settings when it is called, not when it is built, so it sees
    // settings applied later.
    m_sender = std::make_unique<TUDPComm>([] { return true; },
                                          [this](int, uint16_t) { return m_settings.ServerPort; });
    // No listener: ringscan only sends.
    m_sender->SetServerEnabled(false);
    m_capi->OnDoResetCapi = [this](QObject *) { capiReset(); };
    // The timer is single-shot, and each failure arms it once, so retries never pile up.
    m_capiRetry.setSingleShot(true);
    connect(&m_capiRetry, &QTimer::timeout, this, &TRingscanController::capiRelisten);
}

void TRingscanController::capiReset()
{
    // With CAPI neither listening nor being waited for, as after StopMonitors or Shutdown, a reset
    // request changes nothing.
    if (!m_capiRunning && !m_capiOutage)
        return;
    if (m_capi->Error() != CapiErrConnectionLost)
        return;
    m_capiRunning = false;
    // A new loss starts the pause over from its first length.
    m_capiRetryDelayMs = TLineTimings().reconnectFirstMs;
    capiFailed(QStringLiteral("CAPI: Verbindung zum CAPI-Server verloren; neue Anmeldung wird "
                              "versucht, bis der CAPI-Server wieder antwortet"));
}

void TRingscanController::capiFailed(const QString &warning, bool notify)
{
    m_capiError = QString::fromUtf8(texts::CapiStartFailed).arg(m_capi->ErrorString());
    // While m_capiOutage is set, later failures skip the warning and the signal and only rearm the
    // timer.
    if (!m_capiOutage) {
        m_capiOutage = true;
        qCWarning(lcRingscan).noquote() << warning;
        if (notify)
            Q_EMIT capiProblemChanged(m_capiError);
    }
    // A delay of 0 means no backoff is running; both a success and StartMonitors reset it to 0.
    if (m_capiRetryDelayMs <= 0)
        m_capiRetryDelayMs = TLineTimings().reconnectFirstMs;
    m_capiRetry.start(m_capiRetryDelayMs);
    const TLineTimings timings;
    // The timer has already started with the current pause, so only the next one grows. Say the
    // first pause is 1000 ms and the maximum 60000 ms: the pauses run 1000, 2000, 4000 and so on
    // up to 32000, which exceeds half the maximum, so every later pause is 60000.
    m_capiRetryDelayMs = m_capiRetryDelayMs > timings.reconnectMaxMs / 2
                             ? timings.reconnectMaxMs
                             : m_capiRetryDelayMs * 2;
}

bool TRingscanController::capiWorthRetrying() const
{
    const uint32_t error = m_capi->Error();
    // Without the library, no retry can help.
    if (error == CapiErrLoaderBase + CapiStateNotFound)
        return false;
    if (error != CapiErrLoaderBase + CapiStateNotInstalled)
        return true;
    // Not installed: a CAPI server named in the library's configuration may
    // come up later; with no configuration and no card nothing will change.
    const QString home = QDir::homePath();
    // Any one of the three paths is enough to keep retrying.
    return QFileInfo::exists(home + QStringLiteral("/.capi20rc")) ||
           QFileInfo::exists(QStringLiteral("/etc/capi20.conf")) ||
           QFileInfo::exists(QStringLiteral("/dev/capi20"));
}

void TRingscanController::capiRelisten()
{
    // The timer can fire after the outage has ended or after CAPI was switched off; either case is
    // ignored.
    if (!m_capiOutage || !m_settings.UseCapi)
        return;
    RetryCapiLoader();
    if (m_capi->Listen(CapiController, CapiRingSeconds)) {
        qCInfo(lcRingscan).noquote() << "CAPI: überwacht wieder Controller" << CapiController;
        m_capiOutage = false;
        m_capiRunning = true;
        m_capiAvailable = true;
        m_capiError.clear();
        // Resetting the delay makes the next outage start at the first pause again.
        m_capiRetryDelayMs = 0;
        Q_EMIT capiProblemChanged(QString());
        return;
    }
    qCDebug(lcRingscan).noquote() << "CAPI: neue Anmeldung fehlgeschlagen:" << m_capi->ErrorString();
    // The outage is still set, so this rearms the timer with a longer pause and refreshes
    // m_capiError without logging again.
    capiFailed({});
}

TRingscanController::~TRingscanController()
{
    Shutdown();
}

void TRingscanController::Shutdown()
{
    if (m_tapi && m_tapi->LineActive())
        m_tapi->OpenLine(false);
    // Clearing both flags before Release makes capiReset return at its first check, should a reset
    // be requested during or after the release.
    m_capiRunning = false;
    m_capiOutage = false;
    m_capiRetry.stop();
    m_capi->Release();
}

bool TRingscanController::Start(bool firstRun)
{
    m_settings = LoadRingscanSettings(firstRun);
    openSender();
    // Success is judged by the sender having a client port, not by the return value of
    // ReopenSockets.
    return m_sender->ClientPort() != 0;
}

void TRingscanController::openSender()
{
    m_sender->SetLocalOnly(m_settings.LocalBroadcast);
    m_sender->SetBroadcastAddress(m_settings.BroadcastAddress);
    if (!m_sender->ReopenSockets())
        qCWarning(lcRingscan).noquote() << "UDP-Sender nicht geöffnet:" << m_sender->ErrorString();
}

QString TRingscanController::SenderError() const
{
    return m_sender->ErrorString();
}

bool TRingscanController::ApplySettings(const TRingscanSettings &settings, QString *error)
{
    // Only the port or the local-only flag forces a reopen; the broadcast address is set directly
    // on the open sender.
    const bool reopen = settings.ServerPort != m_settings.ServerPort ||
                        settings.LocalBroadcast != m_settings.LocalBroadcast;
    m_settings = settings;
    m_sender->SetBroadcastAddress(m_settings.BroadcastAddress);
    if (reopen)
        openSender();
    return SaveRingscanSettings(m_settings, error);
}

int TRingscanController::StartDelayMs() const
{
    // Example: StartInt 5 gives 5000 ms, while 0 or a negative value gives 1000 ms.
    return m_settings.StartInt > 0 ? m_settings.StartInt * 1000 : 1000;
}

void TRingscanController::InitMonitors()
{
    m_tapi = std::make_unique<TOrvanTapiMon>();
    m_tapi->SetRouters(SplitSettingList(m_settings.CallMonitorRouters));
    const QStringList modemPorts = SplitSettingList(m_settings.ModemPorts);
    // A single entry equal to NoModemPorts, in any case, turns off listing the serial ports; any
    // other list, even an empty one, is handed over as it is.
    if (modemPorts.size() == 1 &&
        modemPorts.first().compare(QLatin1String(NoModemPorts), Qt::CaseInsensitive) == 0)
        m_tapi->SetListAllSerialPorts(false);
    else
        m_tapi->SetSerialPorts(modemPorts);
    m_tapiAvailable = m_tapi->InitTapi();
    if (m_tapiAvailable) {
        connect(m_tapi.get(), &TOrvanTapiMon::OnCall, this, &TRingscanController::TapiCall);
        connect(m_tapi.get(), &TOrvanTapiMon::OnLineProblem, this,
                [this](TOrvanTapiMon *, const QString &problem) {
                    Q_EMIT lineProblemChanged(problem);
                });
        m_tapiError.clear();
    } else {
        m_tapiError = QString::fromUtf8(texts::TapiNotAvailable);
    }

    m_capiError.clear();
    // When CAPI is switched off and not probed, it is left untouched, and both flags stay false.
    if (!m_settings.UseCapi && !m_probeSwitchedOffCapi) {
        m_capiAvailable = m_capiRunning = false;
        return;
    }
    // When CAPI is switched off but answers, it moves to the silent controller: m_capiAvailable
    // stays true so the page can be shown, while m_capiRunning stays false.
    m_capiAvailable = m_capi->Listen(CapiController, CapiRingSeconds);
    m_capiRunning = m_capiAvailable;
    if (m_capiAvailable && !m_settings.UseCapi) {
        m_capi->Listen(CapiSilentController, CapiRingSeconds);
        m_capiRunning = false;
    }
}

bool TRingscanController::TapiRunning() const
{
    return m_tapi && m_tapi->LineActive();
}

QString TRingscanController::StartMonitors(bool aCapi, bool aTapi)
{
    QString tapiText, capiText;
    if (aTapi && m_tapiAvailable && m_settings.UseTapi) {
        m_tapi->SetDeviceID(m_settings.TapiDeviceID);
        m_tapi->OpenLine(true);
        if (!m_tapi->LineActive()) {
            tapiText = m_tapi->TapiErrorText();
            m_tapiError = tapiText;
        } else {
            m_tapiError.clear();
        }
    }
    // A CAPI that has never answered is still tried, but only when a retry could help.
    if (aCapi && m_settings.UseCapi && (m_capiAvailable || capiWorthRetrying())) {
        // A CAPI server that is down at the start (both boxes booting after
        // a power failure) is waited for like a router.
        m_capiRetry.stop();
        // Clearing the outage first lets capiFailed start a new one, and wasOutage records whether
        // a success has to announce the end of the old one.
        const bool wasOutage = std::exchange(m_capiOutage, false);
        m_capiRetryDelayMs = 0;
        m_capiRunning = m_capi->Listen(CapiController, CapiRingSeconds);
        if (m_capiRunning) {
            m_capiAvailable = true;
            m_capiError.clear();
            if (wasOutage)
                Q_EMIT capiProblemChanged(QString());
        } else {
            // Without a retry, the failure stands until the next StartMonitors.
            if (capiWorthRetrying())
                capiFailed(QStringLiteral("CAPI: Anmeldung fehlgeschlagen (%1); neue Anmeldung "
                                          "wird versucht, bis der CAPI-Server wieder antwortet")
                               .arg(m_capi->ErrorString()),
                           false);
            // CAPI that never answered since the start counts as not there
            // (its page stays hidden, the caption unaffected) until it does.
            if (m_capiAvailable)
                capiText = QString::fromUtf8(texts::CapiStartFailed).arg(m_capi->ErrorString());
            // This replaces the text capiFailed wrote, leaving it empty for a CAPI that was never
            // available.
            m_capiError = capiText;
        }
    }
    QString message = tapiText;
    if (!capiText.isEmpty()) {
        if (!message.isEmpty())
            message += u'\n';
        message += capiText;
    }
    return message;
}

void TRingscanController::StopMonitors(bool aCapi, bool aTapi)
{
    if (aTapi && m_tapi && m_tapi->LineActive())
        m_tapi->OpenLine(false);
    // A CAPI that is waited for in an outage counts as running here too.
    if (aCapi && (m_capiRunning || m_capiOutage)) {
        // Not running from here on: the silent registration's own reset
        // requests change nothing.
        const bool wasOutage = std::exchange(m_capiOutage, false);
        m_capiRunning = false;
        m_capiRetry.stop();
        m_capiError.clear();
        // After an outage, only the end of the problem is reported; otherwise CAPI is registered
        // on the silent controller, where it reports no calls.
        if (wasOutage)
            Q_EMIT capiProblemChanged(QString());
        else
            m_capi->Listen(CapiSilentController, CapiRingSeconds);
    }
}

QString TRingscanController::LineProblemText() const
{
    return m_tapi ? m_tapi->LineProblemText() : QString();
}

QString TRingscanController::Destination() const
{
    const QString host =
        m_sender->LocalOnly() ? QStringLiteral("127.0.0.1") : m_sender->BroadcastAddress();
    return host + u':' + QString::number(m_settings.ServerPort);
}

std::optional<TCallerItem> TRingscanController::ProcessCall(const QString &calling,
                                                            const QString &called,
                                                            uint16_t cipValue,
                                                            const QString &cipText, int source)
{
    // A call that is not a voice call produces no entry and no signal, and it is only logged at
    // debug level.
    if (!IsVoiceCall(cipValue)) {
        qCDebug(lcRingscan).noquote()
            << "kein Sprachanruf, übergangen:" << calling << cipValue << cipText;
        return std::nullopt;
    }
    TCallerItem item;
    item.Time = QDateTime::currentDateTime();
    item.Calling = calling;
    item.Called = called;
    item.Lookup = LookupNumber(calling, m_settings.Prefixes);
    item.Source = source;

    QString outcome;
    bool failed = false;
    // An empty lookup number is checked first. The MSN filter applies only to CAPI calls and only
    // when an MSN is set: with MSN "41" and a called number of "42", the call is not sent.
    if (item.Lookup.isEmpty()) {
        outcome = QStringLiteral("nicht gesendet: keine Rufnummer");
    } else if (source == CallSourceCapi && !m_settings.InCommingMSN.isEmpty() &&
               m_settings.InCommingMSN != called) {
        outcome = QStringLiteral("nicht gesendet: nicht an MSN %1").arg(m_settings.InCommingMSN);
    } else {
        TISDNInCall call;
        call.CalledPartyNumber = called;
        call.CallingPartyNumber = calling;
        call.LookupNumber = item.Lookup;
        call.CipValue = cipValue;
        // The message is kept even when sending fails, so LastMessage still shows what was built.
        m_lastMessage = BuildCallMessage(call);
        // A datagram the network did not take is not shown as sent.
        item.Sent = m_sender->SendText(m_lastMessage, 0);
        failed = !item.Sent;
        outcome = item.Sent ? QStringLiteral("gesendet an %1").arg(Destination())
                            : QStringLiteral("NICHT gesendet an %1: %2")
                                  .arg(Destination(), m_sender->ErrorString());
    }
    // The port and the local-only flag are recorded for every entry, whether it was sent or not.
    item.Port = m_sender->ClientPort();
    item.LocalOnly = m_sender->LocalOnly();

    static const char *const sources[] = {"CAPI", "Leitung", "Test"};
    // The numbers come from the line: nothing in them may break the log's
    // one line per call.
    const auto printable = [](QString text) {
        for (QChar &c : text) {
            if (c.category() == QChar::Other_Control)
                c = QChar::ReplacementCharacter;
        }
        return text;
    };
    const QString line =
        QStringLiteral("Anruf (%1) von \"%2\" an \"%3\", Suchnummer \"%4\": %5")
            .arg(QString::fromLatin1(sources[source >= 0 && source <= 2 ? source : 2]),
                 printable(calling), printable(called), item.Lookup, outcome);
    // Only a failed send is logged as a warning; calls that were filtered out are logged as info.
    if (failed)
        qCWarning(lcRingscan).noquote() << line;
    else
        qCInfo(lcRingscan).noquote() << line;
    // The signal goes out before the return, so the window and any direct caller both get the
    // entry.
    Q_EMIT callProcessed(item);
    return item;
}

void TRingscanController::TapiCall(TOrvanTapiMon *, const QString &callerId,
                                   const QString &calledId)
{
    // CIP value 1 lets every line call pass IsVoiceCall.
    ProcessCall(callerId, calledId, 1, QStringLiteral("Speech"), CallSourceTapi);
}

std::optional<TCallerItem> TRingscanController::TestCall()
{
    // The test call takes the same path as real calls, but its Test source means the MSN filter
    // never applies; only the prefixes can stop it.
    return ProcessCall(QString::fromLatin1(TestCalling), QString::fromLatin1(TestCalled), 1,
                       QStringLiteral("Speech"), CallSourceTest);
}

} // namespace orvan
