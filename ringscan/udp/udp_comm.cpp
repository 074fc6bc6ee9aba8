#include "udp_comm.h"

#include <QLoggingCategory>
#include <QUdpSocket>

Q_LOGGING_CATEGORY(lcUdp, "orvan.ringscan.udp", QtWarningMsg)

namespace orvan {

namespace {

QByteArray hex(uint32_t value, int width)
{
    return QByteArray::number(value, 16).toUpper().rightJustified(width, '0');
}

QByteArray field(const QString &text)
{
    const QByteArray bytes = text.toLatin1();
    return hex(uint32_t(bytes.size()), 8) + bytes;
}

} // namespace

QByteArray BuildCallMessage(const TISDNInCall &call)
{
    const QByteArray body = field(call.CalledPartyNumber) + field(call.CallingPartyNumber) +
                            field(call.LookupNumber) + hex(call.CipValue, 4);
    return QByteArrayLiteral("ringscanmess") + hex(uint32_t(12 + 8 + body.size()), 8) + body;
}

TUDPComm::TUDPComm(CanCommunicate canCommunicate, GetPort getPort, QObject *parent)
    : QObject(parent), m_canCommunicate(std::move(canCommunicate)), m_getPort(std::move(getPort))
{}

TUDPComm::~TUDPComm()
{
    CloseSockets();
}

bool TUDPComm::OpenSockets()
{
    if (m_canCommunicate && !m_canCommunicate())
        return true;
    if (m_socket)
        return true;
    auto socket = std::make_unique<QUdpSocket>();
    // Any free local port: the configured port is where the stations
    // listen, not where we send from.
    if (!socket->bind(QHostAddress::AnyIPv4, 0)) {
        m_errorString = socket->errorString();
        qCWarning(lcUdp) << "UDP socket cannot be opened:" << m_errorString;
        return false;
    }
    m_port = m_getPort ? m_getPort(0, DefaultPort) : DefaultPort;
    m_socket = std::move(socket);
    m_errorString.clear();
    return true;
}

void TUDPComm::CloseSockets()
{
    m_socket.reset();
    m_port = 0;
}

bool TUDPComm::ReopenSockets()
{
    CloseSockets();
    return OpenSockets();
}

uint16_t TUDPComm::ClientPort() const
{
    return m_socket ? m_port : 0;
}

bool TUDPComm::SendText(const QByteArray &data, uint16_t port)
{
    if (m_canCommunicate && !m_canCommunicate())
        return true;
    if (!m_socket) {
        m_errorString = tr("Der UDP-Sender ist nicht geöffnet.");
        return false;
    }
    if (port == 0)
        port = m_port;
    QHostAddress target;
    if (m_localOnly) {
        target = QHostAddress::LocalHost;
    } else if (!target.setAddress(m_broadcastAddress)) {
        // A name would need a lookup at every call, which can hang for
        // seconds while the other sources wait.
        m_errorString = tr("Ungültige Broadcast-Adresse: %1 (BroadcastAddress braucht eine "
                           "IPv4-Adresse wie 192.168.1.255 oder die Adresse einer Kasse, "
                           "keinen Rechnernamen)")
                            .arg(m_broadcastAddress);
        qCWarning(lcUdp) << m_errorString;
        return false;
    }
    // Qt's UDP sockets are made with SO_BROADCAST set, so the limited and
    // a directed broadcast address both go out without more ado.
    const qint64 sent = m_socket->writeDatagram(data, target, port);
    if (sent != data.size()) {
        m_errorString = m_socket->errorString();
        // The limited broadcast needs a default route; a shop network
        // without one refuses it with no more than Qt's English words.
        if (!m_localOnly && target == QHostAddress(QHostAddress::Broadcast))
            m_errorString = tr("das Netz nimmt den allgemeinen Broadcast 255.255.255.255 nicht an "
                               "(keine Standard-Route). BroadcastAddress auf die Broadcast-Adresse "
                               "des Netzes (etwa 192.168.1.255) oder die Adresse einer Kasse "
                               "setzen, oder LocalBroadcast=1 für eine Kasse auf diesem Rechner");
        qCWarning(lcUdp) << "caller message not sent to" << target.toString() << port << ":"
                         << m_errorString;
        return false;
    }
    m_errorString.clear();
    return true;
}

} // namespace orvan
