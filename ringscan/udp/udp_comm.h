#pragma once

// Caller messages: one UDP datagram per accepted call, so that the shop's
// stations can open the caller's customer record. There is no answer, no
// acknowledgement and no repetition; a station that is not listening misses
// the call.

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

class QUdpSocket;

namespace orvan {

// One call to announce.
struct TISDNInCall
{
    QString CalledPartyNumber;  // the MSN (CAPI) or the called id of a line monitor
    QString CallingPartyNumber; // as detected, before any prefix was cut
    QString LookupNumber;       // prefixes cut, digits only; never empty when sent
    uint16_t CipValue = 1;
};

// "ringscanmess" + hex8(total length) + hex8(len)+called + hex8(len)+calling
// + hex8(len)+lookup + hex4(CIP). Lengths count bytes of the Latin-1 text
// that goes on the wire.
QByteArray BuildCallMessage(const TISDNInCall &call);

class TUDPComm : public QObject
{
    Q_OBJECT
public:
    static constexpr uint16_t DefaultPort = 6716;
    static constexpr const char *DefaultBroadcastAddress = "255.255.255.255";

    using CanCommunicate = std::function<bool()>;
    // (kind: 0 the sending socket, 1 a listener; default) -> port
    using GetPort = std::function<uint16_t(int, uint16_t)>;

    TUDPComm(CanCommunicate canCommunicate, GetPort getPort, QObject *parent = nullptr);
    ~TUDPComm() override;

    bool LocalOnly() const { return m_localOnly; }
    void SetLocalOnly(bool on) { m_localOnly = on; }
    // No listener is ever started in this system; the flag is kept so that
    // the owner's start-up reads the same as its design.
    bool ServerEnabled() const { return m_serverEnabled; }
    void SetServerEnabled(bool on) { m_serverEnabled = on; }
    // Where a datagram goes unless LocalOnly is set; a site whose stations sit
    // behind a directed broadcast (or one station) sets it.
    QString BroadcastAddress() const { return m_broadcastAddress; }
    void SetBroadcastAddress(const QString &address) { m_broadcastAddress = address; }

    // False with ErrorString() when the socket cannot be made.
    bool OpenSockets();
    void CloseSockets();
    bool ReopenSockets();
    // Sends data as one datagram; port 0 is the sending socket's port. False
    // with ErrorString() when the datagram could not be handed to the
    // network (nothing is retried or queued).
    bool SendText(const QByteArray &data, uint16_t port = 0);
    // The port the datagrams go to, 0 while no socket is open.
    uint16_t ClientPort() const;
    QString ErrorString() const { return m_errorString; }

private:
    CanCommunicate m_canCommunicate;
    GetPort m_getPort;
    std::unique_ptr<QUdpSocket> m_socket;
    uint16_t m_port = 0;
    bool m_localOnly = false;
    bool m_serverEnabled = true;
    QString m_broadcastAddress = QString::fromLatin1(DefaultBroadcastAddress);
    QString m_errorString;
};

} // namespace orvan
