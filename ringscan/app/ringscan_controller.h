#pragma once

// ringscan's logic without a window: the settings, the CAPI monitor, the line
// monitor, the sender of the caller messages, and what happens to a call.
// The tray window is a view over it; the headless service and the test call
// use it alone.
//
// Main thread only. The CAPI monitor's receiver thread hands every message
// over to the main thread before the monitor sees it, and the line monitor
// lives on the main thread, so calls arrive here one at a time.

#include "ringscan_calls.h"
#include "ringscan_settings.h"

#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

namespace orvan {

class TCapiMonitor;
class TOrvanTapiMon;
class TUDPComm;

Q_DECLARE_LOGGING_CATEGORY(lcRingscan)

class TRingscanController : public QObject
{
    Q_OBJECT
public:
    // The ring time of CAPI calls before they are left to the telephones,
    // and the controllers listened on: 1 to report calls, 55 (which no card
    // has) to report none.
    static constexpr int CapiRingSeconds = 10;
    static constexpr uint32_t CapiController = 1;
    static constexpr uint32_t CapiSilentController = 55;
    static constexpr char TestCalling[] = "070049381726";
    static constexpr char TestCalled[] = "41";

    explicit TRingscanController(QObject *parent = nullptr);
    ~TRingscanController() override;

    // Reads the stored settings and opens the sender with them; false with
    // SenderError() when the sender cannot be opened. firstRun false leaves
    // the first-run rule for the next real start (the test call).
    bool Start(bool firstRun = true);
    const TRingscanSettings &Settings() const { return m_settings; }
    // Takes new settings and stores them (false with the reason when the
    // file could not be written; they are in use all the same). The sender
    // is reopened when the port or the local-only flag changed.
    bool ApplySettings(const TRingscanSettings &settings, QString *error = nullptr);
    // The wait before monitoring starts: StartInt seconds, 0 (or less)
    // waits one second.
    int StartDelayMs() const;

    // Probes both monitors: the line monitor lists its devices, CAPI
    // registers and listens (on the silent controller when it is switched
    // off, so that it reports nothing).
    void InitMonitors();
    // Starts the switched-on monitors of the two kinds asked for; the
    // returned message is empty when all of them started, else their
    // errors, one a line.
    QString StartMonitors(bool aCapi, bool aTapi);
    // Stops the monitors of the two kinds asked for that run, switched on
    // or not: a monitor switched off and saved stops at once.
    void StopMonitors(bool aCapi, bool aTapi);
    // The end of the program: closes the line and releases CAPI without
    // registering anew.
    void Shutdown();
    // Whether InitMonitors asks CAPI at all when UseCapi is off: the window
    // does, to show its page; the headless service has no page to show and
    // leaves CAPI alone. Default true.
    void SetProbeSwitchedOffCapi(bool on) { m_probeSwitchedOffCapi = on; }

    bool TapiAvailable() const { return m_tapiAvailable; }
    bool CapiAvailable() const { return m_capiAvailable; }
    bool CapiRunning() const { return m_capiRunning; }
    bool TapiRunning() const;
    // The texts of the two error labels.
    QString TapiErrorText() const { return m_tapiError; }
    // What keeps the open line from hearing calls right now (a router that
    // does not answer, a modem pulled out); empty while all is well.
    QString LineProblemText() const;
    // The CAPI error while CAPI should listen but does not (a server that is
    // down or does not answer, tried again by itself); empty otherwise.
    QString CapiErrorText() const { return m_capiError; }
    // The line monitor; null until InitMonitors.
    TOrvanTapiMon *TapiMonitor() const { return m_tapi.get(); }
    TCapiMonitor &CapiMonitor() const { return *m_capi; }
    TUDPComm &Sender() const { return *m_sender; }
    QString SenderError() const;

    // One call: filtered, cleaned, sent when it should be, and reported by
    // callProcessed. Nothing (no entry) for a call that is not a voice call.
    std::optional<TCallerItem> ProcessCall(const QString &calling, const QString &called,
                                           uint16_t cipValue, const QString &cipText, int source);
    // The line monitor's calls: speech calls.
    void TapiCall(TOrvanTapiMon *monitor, const QString &callerId, const QString &calledId);
    // The test button's call.
    std::optional<TCallerItem> TestCall();
    // The caller message last sent (or built, when sending failed).
    QByteArray LastMessage() const { return m_lastMessage; }
    // Where a caller message goes now, "127.0.0.1:6716" or "255.255.255.255:6716".
    QString Destination() const;

Q_SIGNALS:
    void callProcessed(const orvan::TCallerItem &item);
    // The line's problem began (the text) or ended (empty). Once per change,
    // not once per try to reach the device again.
    void lineProblemChanged(const QString &problem);
    // CAPI stopped listening (the text, as CapiErrorText) or listens again
    // (empty); once per change, not per try. CAPI may also become available
    // here for the first time.
    void capiProblemChanged(const QString &problem);

private:
    void openSender();
    // The CAPI layer asks for a new registration after every call and after
    // a lost connection to the CAPI server. Only the lost connection needs
    // one: the registration of a call that ended still listens, and a new
    // one would leave a gap in which the next call is lost.
    void capiReset();
    void capiRelisten();
    // A failed registration while CAPI should listen: said once, tried
    // again with the routers' growing pause.
    void capiFailed(const QString &warning, bool notify = true);
    // Whether trying again can help: not without the library, nor on a box
    // that has no CAPI set up at all.
    bool capiWorthRetrying() const;

    TRingscanSettings m_settings;
    std::unique_ptr<TCapiMonitor> m_capi;
    std::unique_ptr<TOrvanTapiMon> m_tapi;
    std::unique_ptr<TUDPComm> m_sender;
    bool m_tapiAvailable = false;
    bool m_capiAvailable = false;
    bool m_capiRunning = false;
    QTimer m_capiRetry;
    int m_capiRetryDelayMs = 0;
    bool m_capiOutage = false;
    bool m_probeSwitchedOffCapi = true;
    QString m_tapiError;
    QString m_capiError;
    QByteArray m_lastMessage;
};

} // namespace orvan
