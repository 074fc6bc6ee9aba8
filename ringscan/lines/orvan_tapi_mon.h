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

    // Lists the devices; true when at least one exists.
    bool InitTapi();
    int DeviceCount() const;
    QString DeviceName(int i) const;
    uint32_t DeviceID(int i) const;
    void SetDeviceID(uint32_t id);
    // Opens (true) or closes (false) the chosen device. Opening while a line
    // is open does nothing.
    void OpenLine(bool aOpen);
    bool LineActive() const;
    QString TapiErrorText() const;

    // Raises OnCall while a line is open.
    virtual void DoCall(const QString &callerId, const QString &calledId);

Q_SIGNALS:
    void OnCall(orvan::TOrvanTapiMon *sender, const QString &callerId, const QString &calledId);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace orvan
