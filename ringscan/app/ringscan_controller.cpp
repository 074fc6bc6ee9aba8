#include "ringscan_controller.h"

#include "cp_hand.h"
#include "cp_moni.h"
#include "orvan_tapi_mon.h"
#include "ringscan_texts.h"
#include "udp_comm.h"

namespace orvan {

Q_LOGGING_CATEGORY(lcRingscan, "orvan.ringscan", QtInfoMsg)

TRingscanController::TRingscanController(QObject *parent)
    : QObject(parent), m_capi(std::make_unique<TCapiMonitor>())
{
    m_capi->OnIncomingCall = [this](const QString &calling, const QString &called, uint16_t cip,
                                    const QString &cipText) {
        ProcessCall(calling, called, cip, cipText, CallSourceCapi);
    };
    m_sender = std::make_unique<TUDPComm>([] { return true; },
                                          [this](int, uint16_t) { return m_settings.ServerPort; });
    // No listener: ringscan only sends.
    m_sender->SetServerEnabled(false);
    m_capi->OnDoResetCapi = [this](QObject *) { capiReset(); };
    m_capiRetry.setSingleShot(true);
    connect(&m_capiRetry, &QTimer::timeout, this, &TRingscanController::capiRelisten);
}

namespace {
constexpr std::chrono::milliseconds CapiFirstRetry{1000};
constexpr std::chrono::milliseconds CapiLongestRetry{30000};
} // namespace

void TRingscanController::capiReset()
{
    if (!m_capiRunning)
        return;
    if (m_capi->Error() == CapiErrConnectionLost && !m_capiOutage) {
        m_capiOutage = true;
        qCWarning(lcRingscan).noquote()
            << "CAPI: neue Anmeldung wird versucht, bis der CAPI-Server wieder antwortet";
    }
    m_capiRetryDelay = CapiFirstRetry;
    capiRelisten();
}

void TRingscanController::capiRelisten()
{
    if (!m_capiRunning)
        return;
    if (m_capi->Listen(CapiController, CapiRingSeconds)) {
        if (m_capiOutage)
            qCInfo(lcRingscan).noquote() << "CAPI: überwacht wieder Controller" << CapiController;
        m_capiOutage = false;
        m_capiError.clear();
        return;
    }
    // The monitor logs each failed registration; the waits grow so that
    // a long outage does not fill the log.
    m_capiError = QString::fromUtf8(texts::CapiStartFailed).arg(m_capi->ErrorString());
    if (!m_capiOutage) {
        m_capiOutage = true;
        qCWarning(lcRingscan).noquote()
            << "CAPI: neue Anmeldung wird versucht, bis der CAPI-Server wieder antwortet";
    }
    m_capiRetry.start(m_capiRetryDelay);
    m_capiRetryDelay = std::min(m_capiRetryDelay * 2, CapiLongestRetry);
}

TRingscanController::~TRingscanController()
{
    StopMonitors(true, true);
}

bool TRingscanController::Start()
{
    m_settings = LoadRingscanSettings();
    openSender();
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
    return m_settings.StartInt > 0 ? m_settings.StartInt * 1000 : 1000;
}

void TRingscanController::InitMonitors()
{
    m_tapi = std::make_unique<TOrvanTapiMon>();
    m_tapi->SetRouters(SplitSettingList(m_settings.CallMonitorRouters));
    const QStringList modemPorts = SplitSettingList(m_settings.ModemPorts);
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
    if (aCapi && m_capiAvailable && m_settings.UseCapi) {
        m_capiRetry.stop();
        m_capiOutage = false;
        m_capiRunning = m_capi->Listen(CapiController, CapiRingSeconds);
        if (!m_capiRunning)
            capiText = QString::fromUtf8(texts::CapiStartFailed).arg(m_capi->ErrorString());
        m_capiError = capiText;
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
    if (aCapi && m_capiRunning) {
        // Not running from here on: the silent registration's own reset
        // requests change nothing.
        m_capiRunning = false;
        m_capiRetry.stop();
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
        m_lastMessage = BuildCallMessage(call);
        // A datagram the network did not take is not shown as sent.
        item.Sent = m_sender->SendText(m_lastMessage, 0);
        failed = !item.Sent;
        outcome = item.Sent ? QStringLiteral("gesendet an %1").arg(Destination())
                            : QStringLiteral("NICHT gesendet an %1: %2")
                                  .arg(Destination(), m_sender->ErrorString());
    }
    item.Port = m_sender->ClientPort();
    item.LocalOnly = m_sender->LocalOnly();

    static const char *const sources[] = {"CAPI", "Leitung", "Test"};
    const QString line =
        QStringLiteral("Anruf (%1) von \"%2\" an \"%3\", Suchnummer \"%4\": %5")
            .arg(QString::fromLatin1(sources[source >= 0 && source <= 2 ? source : 2]), calling,
                 called, item.Lookup, outcome);
    if (failed)
        qCWarning(lcRingscan).noquote() << line;
    else
        qCInfo(lcRingscan).noquote() << line;
    Q_EMIT callProcessed(item);
    return item;
}

void TRingscanController::TapiCall(TOrvanTapiMon *, const QString &callerId,
                                   const QString &calledId)
{
    ProcessCall(callerId, calledId, 1, QStringLiteral("Speech"), CallSourceTapi);
}

std::optional<TCallerItem> TRingscanController::TestCall()
{
    return ProcessCall(QString::fromLatin1(TestCalling), QString::fromLatin1(TestCalled), 1,
                       QStringLiteral("Speech"), CallSourceTest);
}

} // namespace orvan
