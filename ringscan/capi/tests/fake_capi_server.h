#pragma once

// A remote CAPI server on loopback, standing in for an ISDN card: the real
// libcapi20 talks to it through its network back-end ("REMOTE rcapi" in
// ~/.capi20rc).
//
// Frames are a 2-byte big-endian total length (counting itself) and a CAPI
// message. A connection that asks for profile, manufacturer, version or
// serial number is answered with this server's values; a connection whose
// first message is a registration (F2 FF) becomes an application connection
// and carries plain CAPI messages both ways. Listen, alert and disconnect
// requests are confirmed at once; everything else waits for the test.
//
// The server runs a thread of its own. Every public function may be called
// from any thread.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace orvan::test {

struct TFakeCapiEvent
{
    enum Kind { Registered, Message, Closed };
    Kind kind = Message;
    int connection = 0; // numbered from 1 in order of acceptance
    QByteArray bytes;   // the CAPI message (Message), the request (Registered)

    uint16_t Cmd() const;
    uint16_t MessageNumber() const;
    uint32_t DWordAt(int offset) const;
    uint16_t WordAt(int offset) const;
};

class TFakeCapiServer
{
public:
    TFakeCapiServer();
    ~TFakeCapiServer();

    // Listens on 127.0.0.1 (port 0: any free port).
    bool Start(uint16_t port = 0);
    uint16_t Port() const;
    // Server down: closes the listener and every connection.
    void StopListening();
    // Server back on the same port.
    bool Resume();
    // Closes the application connections only.
    void DropApplications();

    // Writes a CAPI message to the newest application connection; false
    // when there is none.
    bool Send(const QByteArray &capiMessage);
    // Writes raw bytes (a whole frame or a broken one).
    bool SendRaw(const QByteArray &frame);
    // When the last Send or SendRaw began to write (steady clock).
    std::chrono::steady_clock::time_point LastSendTime() const;

    std::vector<TFakeCapiEvent> Events() const;
    void ClearEvents();
    // Controllers that exist (1..n): a listen request for another one is
    // confirmed with Info 0x2002.
    void SetControllers(int count);
    // Info of the registration answer (0 accepts).
    void SetRegisterInfo(uint16_t info);
    // A server that hangs: connections are still accepted and read, but no
    // request gets an answer.
    void SetMuted(bool muted);
    // Called in the server thread for every message received, after it is
    // recorded and confirmed.
    void SetMessageHook(std::function<void(const QByteArray &)> hook);

    // Writes ~/.capi20rc for this server into `home`.
    bool WriteCapiConfig(const QString &home) const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Builders for what the server sends.
QByteArray CapiMessage(uint8_t command, uint8_t subCommand, uint16_t messageNumber,
                       const QByteArray &parameters);
QByteArray ConnectInd(uint32_t plci, uint16_t cip, const QByteArray &called, uint8_t octet1,
                      const QByteArray &calling, uint16_t messageNumber);
QByteArray DisconnectInd(uint32_t plci, uint16_t reason, uint16_t messageNumber);

} // namespace orvan::test
