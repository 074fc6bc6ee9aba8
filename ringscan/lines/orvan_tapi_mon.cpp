/*
 * Builds a numbered list of call devices from configured routers and serial ports, opens one of
 * them at a time as a line, and passes that line's calls and problems on as signals. Callers set
 * routers, ports and timings, call InitTapi, read DeviceCount, DeviceName and DeviceID, choose one
 * with SetDeviceID and then call OpenLine(true). After that LineActive is true, or TapiErrorText
 * tells why not. Private holds the settings, the device list, the chosen id, the one open
 * TLineSource and the last error text. LineErrorText turns a line error code into its name, and
 * the sources use it for their error texts too.
 */
#include "orvan_tapi_mon.h"

#include "line_sources.h"

#include <QSerialPortInfo>

#include <algorithm>

namespace orvan {

namespace {

// The names of the line errors from 0x80000001 on; two values have none.
constexpr const char *LineErrNames[] = {
    "Allocated",
    "BadDeviceID",
    "BearerModeUnavail",
    nullptr, // 0x80000004
    "CallUnavail",
    "CompletionOverRun",
    "ConferenceFull",
    "DialBilling",
    "DialDialtone",
    "DialPrompt",
    "DialQuiet",
    "IncompatibleApiVersion",
    "IncompatibleExtVersion",
    "IniFileCorrupt",
    "InUse",
    "InvalAddress",
    "InvalAddressID",
    "InvalAddressMode",
    "InvalAddressState",
    "InvalAppHandle",
    "InvalAppName",
    "InvalBearerMode",
    "InvalCallComplMode",
    "InvalCallHandle",
    "InvalCallParams",
    "InvalCallPrivilege",
    "InvalCallSelect",
    "InvalCallState",
    "InvalCallStateList",
    "InvalCard",
    "InvalCompletionID",
    "InvalConfCallHandle",
    "InvalConsultCallHandle",
    "InvalCountryCode",
    "InvalDeviceClass",
    "InvalDeviceHandle",
    "InvalDialParams",
    "InvalDigitList",
    "InvalDigitMode",
    "InvalDigits",
    "InvalExtVersion",
    "InvalGroupID",
    "InvalLineHandle",
    "InvalLineState",
    "InvalLocation",
    "InvalMediaList",
    "InvalMediaMode",
    "InvalMessageID",
    nullptr, // 0x80000031
    "InvalParam",
    "InvalParkID",
    "InvalParkMode",
    "InvalPointer",
    "InvalPrivSelect",
    "InvalRate",
    "InvalRequestMode",
    "InvalTerminalID",
    "InvalTerminalMode",
    "InvalTimeout",
    "InvalTone",
    "InvalToneList",
    "InvalToneMode",
    "InvalTransferMode",
    "LineMapperFailed",
    "NoConference",
    "NoDevice",
    "NoDriver",
    "NoMem",
    "NoRequest",
    "NotOwner",
    "NotRegistered",
    "OperationFailed",
    "OperationUnavail",
    "RateUnavail",
    "ResourceUnavail",
    "RequestOverRun",
    "StructureTooSmall",
    "TargetNotFound",
    "TargetSelf",
    "Uninitialized",
    "UserUserInfoTooBig",
    "ReInit",
    "AddressBlocked",
    "BillingRejected",
    "InvalFeature",
    "NoMultipleInstance",
    "InvalAgentID",
    "InvalAgentGroup",
    "InvalPassword",
    "InvalAgentState",
    "InvalAgentActivity",
    "DialVoiceDetect",
};
// The table covers 0x80000001 through 0x8000005C, the same range LineErrorText accepts.
static_assert(std::size(LineErrNames) == 0x5C);

constexpr uint16_t DefaultRouterPort = 1012;
// Appended to every error text OpenLine leaves in errorText.
const QString OpenFailedSuffix = QStringLiteral("\rbeim Öffnen der Leitung.");

struct RouterAddress
{
    QString host;
    uint16_t port = DefaultRouterPort;
    bool valid = false;
};

// "host", "host:port", "[v6]", "[v6]:port" or a bare IPv6 address.
RouterAddress parseRouter(const QString &text)
{
    RouterAddress address;
    QString portText;
    // "[fe80::1]:5000" gives host "fe80::1" and port text "5000"; anything after the bracket other
    // than a colon leaves the address invalid.
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return address;
        address.host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':'))
                return address;
            portText = rest.mid(1);
        }
    } else if (text.count(u':') == 1) {
        address.host = text.section(u':', 0, 0);
        portText = text.section(u':', 1);
    } else {
        address.host = text;
    }
    if (!portText.isNull()) {
        bool ok = false;
        const uint port = portText.toUInt(&ok);
        // A port must be a number from 1 to 65535; every early return leaves valid false.
        if (!ok || port == 0 || port > 65535)
            return address;
        address.port = uint16_t(port);
    }
    address.valid = !address.host.isEmpty();
    return address;
}

QString routerLabel(const RouterAddress &address)
{
    const QString host = address.host.contains(u':') ? u'[' + address.host + u']' : address.host;
    return host + u':' + QString::number(address.port);
}

// ttyS2 before ttyS10: digits compare as numbers.
bool portNameLess(const QString &a, const QString &b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            // Without leading zeros, a longer run of digits is the larger number.
            const auto digits = [](const QString &s, qsizetype from, qsizetype to) {
                // Leading zeros are skipped but one digit is kept, so "007" and "7" compare equal
                // and "00" becomes "0".
                while (from + 1 < to && s[from] == u'0')
                    ++from;
                return s.mid(from, to - from);
            };
            const QString sa = digits(a, i, ei), sb = digits(b, j, ej);
            // Example: "ttyS2" and "ttyS10" share "ttyS", then the runs "2" and "10" differ in
            // length, so ttyS2 comes first.
            if (sa.size() != sb.size())
                return sa.size() < sb.size();
            if (sa != sb)
                return sa < sb;
            i = ei;
            j = ej;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    // When one name is a prefix of the other, the one with less left over comes first.
    return a.size() - i < b.size() - j;
}

} // namespace

QString LineErrorText(int32_t result)
{
    const uint32_t value = uint32_t(result);
    if (value >= 0x80000001u && value <= 0x8000005Cu) {
        // The gaps in the table fall back to the unknown text. Example: 0x80000002 gives index 1
        // and "LineErr_BadDeviceID"; 0x80000004 or 0 give "Unbekannter Fehler" with the signed
        // value.
        if (const char *name = LineErrNames[value - 0x80000001u])
            return QStringLiteral("LineErr_") + QLatin1String(name);
    }
    return QStringLiteral("Unbekannter Fehler ") + QString::number(result);
}

struct TOrvanTapiMon::Private
{
    enum class Kind {
        Router,
        Modem,
    };
    struct Device
    {
        TTapiDevItem item;
        Kind kind = Kind::Router;
        RouterAddress router;
        QString routerText; // as configured, for the error text
        QString serialPort; // name or path, as QSerialPort takes it
    };

    QStringList routers;
    QStringList serialPorts;
    bool listAllSerialPorts = true;
    TLineTimings timings;
    std::vector<Device> devices;
    uint32_t deviceId = 0;
    TLineSource *line = nullptr; // a child of the monitor
    QString errorText;
};

TOrvanTapiMon::TOrvanTapiMon(QObject *parent) : QObject(parent), d(std::make_unique<Private>()) {}

TOrvanTapiMon::~TOrvanTapiMon()
{
    // Closes any open line so no source outlives the monitor's signals.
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

void TOrvanTapiMon::SetListAllSerialPorts(bool on)
{
    d->listAllSerialPorts = on;
}

void TOrvanTapiMon::SetTimings(const TLineTimings &timings)
{
    d->timings = timings;
}

bool TOrvanTapiMon::InitTapi()
{
    // Rebuilt on each call: routers first, then modems, with ids assigned by position at the end.
    d->devices.clear();
    for (const QString &entry : std::as_const(d->routers)) {
        const QString text = entry.trimmed();
        if (text.isEmpty())
            continue;
        Private::Device device;
        device.router = parseRouter(text);
        device.routerText = text;
        // A mistyped entry stays in the list, so that the ids of the devices
        // after it do not move; opening it names the mistake.
        device.item.Name = QStringLiteral("Router-Anrufmonitor ") +
                           (device.router.valid ? routerLabel(device.router) : text);
        d->devices.push_back(device);
    }

    struct Port
    {
        QString name, location, description;
    };
    std::vector<Port> ports;
    const QList<QSerialPortInfo> known = QSerialPortInfo::availablePorts();
    // An explicit port list wins, even for ports that are not present now; every present port is
    // listed only when no list is given and listAllSerialPorts is on.
    if (!d->serialPorts.isEmpty()) {
        for (const QString &entry : std::as_const(d->serialPorts)) {
            const QString wanted = entry.trimmed();
            if (wanted.isEmpty())
                continue;
            const auto found = std::find_if(known.begin(), known.end(), [&](const auto &info) {
                return info.portName() == wanted || info.systemLocation() == wanted;
            });
            Port port;
            port.location = wanted;
            if (found != known.end()) {
                port.name = found->portName();
                port.description = found->description();
            } else {
                // An unknown path is shown by its name, so "/dev/ttyUSB0" becomes "ttyUSB0", but
                // it is opened by the path as given.
                port.name = wanted.startsWith(QLatin1String("/dev/")) ? wanted.mid(5) : wanted;
            }
            ports.push_back(port);
        }
    } else if (d->listAllSerialPorts) {
        for (const QSerialPortInfo &info : known)
            ports.push_back({info.portName(), info.systemLocation(), info.description()});
    }
    // Stable, so ports with equal names keep their configured order.
    std::stable_sort(ports.begin(), ports.end(),
                     [](const Port &a, const Port &b) { return portNameLess(a.name, b.name); });
    for (const Port &port : ports) {
        Private::Device device;
        device.kind = Private::Kind::Modem;
        device.serialPort = port.location;
        device.item.Name = QStringLiteral("Caller-ID-Modem ") + port.name;
        if (!port.description.isEmpty())
            device.item.Name += QStringLiteral(" (") + port.description + u')';
        d->devices.push_back(device);
    }

    for (size_t i = 0; i < d->devices.size(); ++i)
        d->devices[i].item.DeviceID = uint32_t(i);
    // False when neither a router nor a port is known.
    return !d->devices.empty();
}

int TOrvanTapiMon::DeviceCount() const
{
    return int(d->devices.size());
}

QString TOrvanTapiMon::DeviceName(int i) const
{
    return i >= 0 && i < DeviceCount() ? d->devices[size_t(i)].item.Name : QString();
}

uint32_t TOrvanTapiMon::DeviceID(int i) const
{
    return i >= 0 && i < DeviceCount() ? d->devices[size_t(i)].item.DeviceID : 0;
}

void TOrvanTapiMon::SetDeviceID(uint32_t id)
{
    d->deviceId = id;
}

void TOrvanTapiMon::OpenLine(bool aOpen)
{
    if (!aOpen) {
        if (!d->line)
            return;
        // The line is taken before anything else, so a Call that arrives during Close finds no
        // line in DoCall. Disconnecting also stops Close from reaching OnLineProblem.
        TLineSource *line = std::exchange(d->line, nullptr);
        line->disconnect(this);
        line->Close();
        // Not deleted here: OpenLine(false) may come from an OnCall handler
        // that the source itself is still inside.
        line->deleteLater();
        // The source can no longer report its problem clearing, so an empty problem is sent here;
        // the source still exists because deleteLater has not run.
        if (!line->Problem().isEmpty())
            Q_EMIT OnLineProblem(this, QString());
        return;
    }
    // A line is already open; the selected id and the error text are left as they are.
    if (d->line)
        return;
    const auto device = std::find_if(d->devices.begin(), d->devices.end(), [&](const auto &dev) {
        return dev.item.DeviceID == d->deviceId;
    });
    if (device == d->devices.end()) {
        d->errorText = LineErrorText(LineErr_BadDeviceID) + OpenFailedSuffix;
        return;
    }
    TLineSource *source = nullptr;
    if (device->kind == Private::Kind::Router) {
        if (!device->router.valid) {
            d->errorText = LineErrorText(LineErr_InvalAddress) + QStringLiteral(" (") +
                           device->routerText + u')' + OpenFailedSuffix;
            return;
        }
        source = new TRouterCallSource(device->router.host, device->router.port, d->timings, this);
    } else {
        source = new TModemCallSource(device->serialPort, d->timings, this);
    }
    // Connected before Open, because Open may already set a problem, such as a modem not found,
    // that must reach OnLineProblem.
    connect(source, &TLineSource::Call, this, &TOrvanTapiMon::DoCall);
    connect(source, &TLineSource::ProblemChanged, this,
            [this](const QString &problem) { Q_EMIT OnLineProblem(this, problem); });
    QString reason;
    if (!source->Open(&reason)) {
        // Deleted at once: a failed Open left no timer or handler of this source running.
        delete source;
        d->errorText = reason + OpenFailedSuffix;
        return;
    }
    d->line = source;
    d->errorText.clear();
}

bool TOrvanTapiMon::LineActive() const
{
    return d->line != nullptr;
}

QString TOrvanTapiMon::LineProblemText() const
{
    return d->line ? d->line->Problem() : QString();
}

QString TOrvanTapiMon::TapiErrorText() const
{
    return d->errorText;
}

void TOrvanTapiMon::DoCall(const QString &callerId, const QString &calledId)
{
    // Drops calls queued before the line was closed.
    if (d->line)
        Q_EMIT OnCall(this, callerId, calledId);
}

} // namespace orvan
