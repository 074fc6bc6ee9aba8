#pragma once

// The line monitor: the second way of detecting incoming calls, next to CAPI.
// It lists "devices", opens the one the user chose and reports, for every
// call offered on it, the caller id and the called id.
//
// Windows' telephony API does not exist here, so its loader fails as on a
// machine without it; the devices of the list are the call sources that
// Linux shops have: a router's call monitor over TCP and caller-ID modems on
// serial ports.
//
// Main thread only.

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

namespace orvan {

struct TLineTimings;

// The line errors that the monitor reports, by their telephony names.
inline constexpr int32_t LineErr_BadDeviceID = int32_t(0x80000002u);
inline constexpr int32_t LineErr_InUse = int32_t(0x8000000Fu);
inline constexpr int32_t LineErr_InvalAddress = int32_t(0x80000010u);
inline constexpr int32_t LineErr_NoDevice = int32_t(0x80000042u);
inline constexpr int32_t LineErr_OperationFailed = int32_t(0x80000048u);
inline constexpr int32_t LineErr_ResourceUnavail = int32_t(0x8000004Bu);

// "LineErr_<Name>" for a line error, "Unbekannter Fehler <n>" for any other
// value.
QString LineErrorText(int32_t result);

struct TTapiDevItem
{
    QString Name;
    uint32_t DeviceID = 0;
};

class TOrvanTapiMon : public QObject
{
    Q_OBJECT
public:
    explicit TOrvanTapiMon(QObject *parent = nullptr);
    ~TOrvanTapiMon() override;

    // Router call monitors to list as devices, "host" or "host:port" (port
    // 1012 when missing). Set before InitTapi.
    void SetRouters(const QStringList &routers);
    // Serial ports to list as caller-ID modems, by name or path ("ttyUSB0",
    // "/dev/ttyACM0"); empty lists every port the system knows. Set before
    // InitTapi. Listing never opens a port: only the chosen device is opened.
    void SetSerialPorts(const QStringList &ports);

    // Lists the devices: first one per router, in the order given, then one
    // per serial port, sorted by port name. Device ids are 0..N-1 in that
    // order. True when at least one exists; with none, false and
    // TapiErrorText stays as it was (empty on a new monitor), as on a
    // machine without any telephony device.
    bool InitTapi();
    int DeviceCount() const;
    QString DeviceName(int i) const;
    uint32_t DeviceID(int i) const;
    void SetDeviceID(uint32_t id);
    // Opens (true) or closes (false) the chosen device. Opening while a line
    // is open does nothing. When the device cannot be opened, LineActive
    // stays false and TapiErrorText says why ("LineErr_<Name>", a reason,
    // "\r", "beim Öffnen der Leitung."). A router line is active from the
    // start: a router that is not there yet, or drops the connection, is
    // tried again until it answers; a modem that disappears likewise.
    void OpenLine(bool aOpen);
    bool LineActive() const;
    QString TapiErrorText() const;

    // What keeps the open line from hearing calls right now, in German (the
    // router is not reachable, the modem was pulled out; the line stays
    // open and is tried again); empty while all is well or no line is open.
    // OnLineProblem reports each change.
    QString LineProblemText() const;

    // When false, an empty port list of SetSerialPorts lists no port at all
    // (a shop without modem). Default true.
    void SetListAllSerialPorts(bool on);
    // Pauses for reconnecting and for telling calls apart; tests shorten them.
    void SetTimings(const TLineTimings &timings);

    // Raises OnCall while a line is open.
    virtual void DoCall(const QString &callerId, const QString &calledId);

Q_SIGNALS:
    void OnCall(orvan::TOrvanTapiMon *sender, const QString &callerId, const QString &calledId);
    void OnLineProblem(orvan::TOrvanTapiMon *sender, const QString &problem);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace orvan
