#include "orvan_tapi_mon.h"

namespace orvan {

struct TOrvanTapiMon::Private
{
    QStringList routers;
    QStringList serialPorts;
    std::vector<TTapiDevItem> devices;
    uint32_t deviceId = 0;
    bool open = false;
    QString errorText;
};

TOrvanTapiMon::TOrvanTapiMon(QObject *parent) : QObject(parent), d(std::make_unique<Private>()) {}

TOrvanTapiMon::~TOrvanTapiMon()
{
    OpenLine(false);
}

void TOrvanTapiMon::SetRouters(const QStringList &routers)
{
    d->routers = routers;
}

void TOrvanTapiMon::SetSerialPorts(const QStringList &ports)
{
    d->serialPorts = ports;
}

bool TOrvanTapiMon::InitTapi()
{
    return !d->devices.empty();
}

int TOrvanTapiMon::DeviceCount() const
{
    return int(d->devices.size());
}

QString TOrvanTapiMon::DeviceName(int i) const
{
    return i >= 0 && i < DeviceCount() ? d->devices[size_t(i)].Name : QString();
}

uint32_t TOrvanTapiMon::DeviceID(int i) const
{
    return i >= 0 && i < DeviceCount() ? d->devices[size_t(i)].DeviceID : 0;
}

void TOrvanTapiMon::SetDeviceID(uint32_t id)
{
    d->deviceId = id;
}

void TOrvanTapiMon::OpenLine(bool aOpen)
{
    d->open = aOpen && !d->devices.empty();
}

bool TOrvanTapiMon::LineActive() const
{
    return d->open;
}

QString TOrvanTapiMon::TapiErrorText() const
{
    return d->errorText;
}

void TOrvanTapiMon::DoCall(const QString &callerId, const QString &calledId)
{
    if (d->open)
        Q_EMIT OnCall(this, callerId, calledId);
}

} // namespace orvan
